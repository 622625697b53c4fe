#!/usr/bin/env python3
"""Makes a Maildir of synthetic mail for the search benchmark, the same bytes
for the same seed and count, whatever the number of worker processes.

Every message draws from its own random stream (seed and message number), so
workers can make any slice of the Maildir on their own; the thread structure
(who replies to whom) is drawn once, up front, from the seed alone.
"""

import argparse
import base64
import bisect
import itertools
import math
import multiprocessing
import os
import quopri
import random
import sys
import time

# The first day of the mail and how many years it covers: several years, so
# that date ranges select real slices.
START_TIME = 1546300800  # 2019-01-01 00:00:00 UTC
SPAN_SECONDS = 6 * 365 * 86400

# Real words at the top of the frequency table, so that the common words of a
# query (with thousands of matches) read like mail. Their order is their rank.
COMMON_WORDS = """
the to of and a in is it you that for on this be with are not have i as
we at can if or but from will so an was what by all they there one my
about do more just would which when your has out also some like should me
get up any our new no use time only how been other then them now than
could make see work way here well file code patch version release test
build change list problem thanks need because think know into first want
issue data user support server system message mail email option update
still run since good same where using after before something please help
review fix bug error thread report branch commit merge project team call
""".split()

# Words with accents and other scripts, for the UTF-8 and ISO-8859-1 bodies.
# Those marked latin-1 fit ISO-8859-1.
LATIN1_WORDS = ("café naïve Zürich über straße résumé año façade "
                "déjà coördinate Mötley crème brûlée señor fiancée "
                "Ångström smörgåsbord garçon élève").split()
UNICODE_WORDS = LATIN1_WORDS + ("привет Mötørhęåđ 日本語 Łódź Ελλάδα "
                                "Dvořák ŽIŽKA ﬁnance naïveté Œuvre").split()

# Syllables of the invented vocabulary: the long tail of rare words.
ONSETS = "b c d f g h j k l m n p r s t v w z br cr dr fl gr pl st tr ch sh th".split()
VOWELS = "a e i o u ai ea ou io".split()
CODAS = [""] * 6 + "n r s t l m x nd st rk".split()

VOCABULARY_SIZE = 60000
# Zipf's exponent: about 1 for natural language.
ZIPF_EXPONENT = 1.05

FIRST_NAMES = ("Alice Bob Carol Dave Erin Frank Grace Heidi Ivan Judy Mallory "
               "Niaj Olivia Peggy Rupert Sybil Trent Victor Walter Yolanda "
               "Zoë José Łukasz Søren Françoise Jürgen Ana Björn Chloé Dmitri "
               "Émile Hiroshi Ingrid Kofi Lars María Noël Oskar Priya Raúl "
               "Siobhán Tomás Uma Wei Xavier Yusuf Zeynep").split()
LAST_NAMES = ("Smith Jones Müller García Novák Kowalski Rossi Dubois Larsen "
              "Nakamura Okafor Schmidt Johansson Fernández Petrović Brown "
              "O'Neill Weiß Lindqvist Moreau Kim Tanaka Silva Costa Horváth "
              "Nguyen Patel Andersson Ødegaard Çelik Walsh Murphy Bauer Keller "
              "Fischer Wagner Becker Hoffmann Schulz Koch Richter Klein").split()
DOMAINS = ("example.com example.org example.net mail.example.de post.example.fr "
           "uni.example.edu corp.example.co.uk dev.example.io").split()
PEOPLE = 4000

LISTS = ("devel announce users security build docs i18n kernel desktop "
         "packaging infra design release testing web mobile").split()

# The mailbox owner: the personal mail goes to them.
OWNER = ("Pat Owner", "pat@home.example.net")

ATTACHMENT_TYPES = [
    ("application/pdf", "pdf"),
    ("image/png", "png"),
    ("image/jpeg", "jpg"),
    ("application/zip", "zip"),
    ("application/octet-stream", "bin"),
    ("application/vnd.oasis.opendocument.text", "odt"),
]
ATTACHMENT_STEMS = ("report invoice screenshot photo minutes slides backup "
                    "draft-proposal budget_2021 logs résumé Übersicht").split()

# Attachment sizes: most are small, a few are large, the largest a few MB.
ATTACHMENT_MEDIAN = 16 * 1024
ATTACHMENT_MAX = 4 * 1024 * 1024
# One message in this many carries an attachment of 1-4 MB.
HUGE_ONE_IN = 400

LINE_WORDS = 11  # about 70 columns of text per line


def build_vocabulary(rng):
    """The vocabulary in rank order."""
    words = list(COMMON_WORDS)
    seen = set(words)
    while len(words) < VOCABULARY_SIZE:
        parts = [rng.choice(ONSETS) + rng.choice(VOWELS)
                 for _ in range(rng.choice((1, 2, 2, 2, 3, 3)))]
        parts.append(rng.choice(CODAS))
        word = "".join(parts)
        if word not in seen:
            seen.add(word)
            words.append(word)
    return words


class Zipf:
    """Draws items by rank: the item of rank r with a weight of 1 / r^s."""

    def __init__(self, items, exponent):
        self.items = items
        self.cum = list(itertools.accumulate(
            1.0 / (rank ** exponent) for rank in range(1, len(items) + 1)))

    def draw(self, rng):
        return self.items[bisect.bisect(self.cum, rng.random() * self.cum[-1])]


class World:
    """What every message shares: vocabulary, people, lists, threads."""

    def __init__(self, seed, count):
        rng = random.Random(f"{seed}:world")
        self.seed = seed
        self.count = count
        self.words = build_vocabulary(rng)
        self.vocabulary = Zipf(self.words, ZIPF_EXPONENT)
        self.people = []
        for n in range(PEOPLE):
            first, last = rng.choice(FIRST_NAMES), rng.choice(LAST_NAMES)
            local = f"{ascii_fold(first)}.{ascii_fold(last)}{n}".lower()
            self.people.append((f"{first} {last}", f"{local}@{rng.choice(DOMAINS)}"))
        self.senders = Zipf(self.people, 0.8)
        self.lists = Zipf(LISTS, 1.0)
        self.parent = self.draw_threads(rng)

    def draw_threads(self, rng):
        """parent[i] is the message i replies to, or -1."""
        parent = [-1] * self.count
        for i in range(1, self.count):
            if rng.random() < 0.45:
                parent[i] = max(0, i - 1 - int(rng.expovariate(1 / 40)))
        return parent

    def root(self, i):
        while self.parent[i] >= 0:
            i = self.parent[i]
        return i

    def ancestors(self, i):
        """The message ids of References, oldest first (the root and the
        last ten, as mail readers keep them)."""
        chain = []
        j = self.parent[i]
        while j >= 0:
            chain.append(j)
            j = self.parent[j]
        chain.reverse()
        if len(chain) > 11:
            chain = chain[:1] + chain[-10:]
        return [message_id(self.seed, j) for j in chain]

    def person(self, rng):
        return self.senders.draw(rng)

    def text_words(self, rng, n):
        return rng.choices(self.words, cum_weights=self.vocabulary.cum, k=n)


def ascii_fold(name):
    table = str.maketrans("üöäéèçñøåáíóúëłŁšžÉÖÜØÅ'ßÇőŠŽ", "uoaeecnoaaiouelLszEOUOA_sCoSZ")
    return "".join(c for c in name.translate(table) if c.isascii() and c.isalnum())


def message_id(seed, i):
    rng = random.Random(f"{seed}:id:{i}")
    return f"{rng.getrandbits(48):012x}.{i}@{rng.choice(DOMAINS)}"


def thread_place(world, i):
    """The list of a thread (None for personal mail) and its subject."""
    root = world.root(i)
    rng = random.Random(f"{world.seed}:thread:{root}")
    mailing_list = world.lists.draw(rng) if rng.random() < 0.7 else None
    n = rng.randint(2, 8)
    words = world.text_words(rng, n)
    if rng.random() < 0.08:
        words.insert(rng.randrange(len(words) + 1), rng.choice(UNICODE_WORDS))
    if rng.random() < 0.15:
        words.insert(0, rng.choice(("[PATCH]", "[RFC]", "[ANN]", "Fwd:", "Q:")))
    if rng.random() < 0.1:
        words.append(f"v{rng.randint(1, 9)}.{rng.randint(0, 20)}")
    subject = " ".join(words)
    return mailing_list, subject[:1].upper() + subject[1:]


def paragraphs(world, rng, n_words, extra_words):
    """Body text: n_words in lines and paragraphs, sprinkled with words from
    extra_words (accents, other scripts), numbers and links."""
    words = world.text_words(rng, n_words)
    for _ in range(n_words // 60):
        pos = rng.randrange(len(words))
        r = rng.random()
        if extra_words and r < 0.4:
            words[pos] = rng.choice(extra_words)
        elif r < 0.6:
            words[pos] = str(rng.randint(0, 99999))
        elif r < 0.7:
            words[pos] = f"https://www.{rng.choice(DOMAINS)}/{words[pos]}/{rng.randint(1, 999)}"
        elif r < 0.8:
            words[pos] = words[pos] + "-" + rng.choice(world.words[:2000])
        else:
            words[pos] = words[pos].capitalize() + rng.choice(".,;:?!")
    paras, lines, line = [], [], []
    for w in words:
        line.append(w)
        if len(line) >= LINE_WORDS:
            lines.append(" ".join(line))
            line = []
            if rng.random() < 0.2:
                paras.append(lines)
                lines = []
    if line:
        lines.append(" ".join(line))
    if lines:
        paras.append(lines)
    return paras


def body_length(rng):
    """Words of a body: a log-normal around 150, a few thousand at most."""
    return max(100, min(6000, int(rng.lognormvariate(math.log(150), 0.8))))


def quoted_parent(world, i, body_rng_of):
    """The first lines of the parent's body, quoted."""
    j = world.parent[i]
    if j < 0:
        return []
    rng = body_rng_of(j)
    paras = paragraphs(world, rng, body_length(rng), None)
    lines = [line for para in paras for line in para][:6]
    return ["> " + line for line in lines]


def to_html(paras, rng, charset):
    out = [f"<html><head><meta charset=\"{charset}\"><style>p {{ margin: 0 }}</style>"
           "</head><body>"]
    for para in paras:
        text = " ".join(para)
        text = text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
        if rng.random() < 0.3:
            ws = text.split(" ")
            k = rng.randrange(len(ws))
            ws[k] = f"<b>{ws[k]}</b>"
            text = " ".join(ws)
        out.append(f"<p>{text}</p>")
    out.append("</body></html>")
    return "\n".join(out)


# Characters per encoded word, so that each stays below RFC 2047's 75 bytes.
ENCODED_WORD_CHARS = 12


def encode_words(text, charset):
    """RFC 2047 encoded words for a header that is not plain ASCII: B or Q,
    one word per few characters."""
    if text.isascii():
        return text
    use_b = charset == "utf-8" and len(text) % 2 == 0
    words = []
    for start in range(0, len(text), ENCODED_WORD_CHARS):
        data = text[start:start + ENCODED_WORD_CHARS].encode(charset)
        if use_b:
            words.append(f"=?UTF-8?B?{base64.b64encode(data).decode()}?=")
        else:
            qp = "".join(chr(b) if chr(b).isascii() and chr(b).isalnum() else
                         "_" if b == 32 else "=%02X" % b for b in data)
            words.append(f"=?{charset.upper()}?Q?{qp}?=")
    return " ".join(words)


def rfc2231(name):
    """An RFC 2231 parameter value: the name in UTF-8, percent-encoded."""
    return "UTF-8''" + "".join(chr(b) if chr(b).isascii() and (chr(b).isalnum() or chr(b) in ".-_")
                               else "%%%02X" % b for b in name.encode("utf-8"))


def header_charset(text, body_charset):
    """ISO-8859-1 for the headers of such a message where the text fits it,
    else UTF-8."""
    if body_charset == "iso-8859-1":
        try:
            text.encode(body_charset)
            return body_charset
        except UnicodeEncodeError:
            pass
    return "utf-8"


def address(name, addr, charset):
    if name.isascii():
        if "'" in name or "." in name:
            return f"\"{name}\" <{addr}>"
        return f"{name} <{addr}>"
    return f"{encode_words(name, header_charset(name, charset))} <{addr}>"


class Part:
    """A MIME part as lines of header and body."""

    def __init__(self, headers, body):
        self.headers = headers
        self.body = body  # str, ASCII or already encoded

    def render(self):
        return "\n".join(self.headers) + "\n\n" + self.body


def text_part(subtype, text, charset, rng):
    """A text part, its transfer encoding drawn: 7bit/8bit, quoted-printable
    or (rarely) base64."""
    data = text.encode(charset, errors="replace")
    r = rng.random()
    if r < 0.05:
        cte, body = "base64", base64.encodebytes(data).decode()
    elif r < 0.35 or (not data.isascii() and r < 0.6):
        cte, body = "quoted-printable", quopri.encodestring(data).decode("ascii")
    else:
        cte = "7bit" if data.isascii() else "8bit"
        body = data.decode("latin-1")  # the bytes, one char each
    headers = [f"Content-Type: text/{subtype}; charset=\"{charset}\"",
               f"Content-Transfer-Encoding: {cte}"]
    return Part(headers, body)


def attachment_part(rng, stem_index, big):
    ctype, ext = ATTACHMENT_TYPES[rng.randrange(len(ATTACHMENT_TYPES))]
    stem = ATTACHMENT_STEMS[stem_index % len(ATTACHMENT_STEMS)]
    name = f"{stem}-{rng.randint(1, 999)}.{ext}"
    if big:
        size = rng.randint(1024 * 1024, ATTACHMENT_MAX)
    else:
        size = min(ATTACHMENT_MAX // 4,
                   int(rng.lognormvariate(math.log(ATTACHMENT_MEDIAN), 1.0)))
    data = rng.randbytes(size)
    if name.isascii() or rng.random() < 0.5:
        # Most mail programs put encoded words in quotes, against the RFCs.
        header_name = encode_words(name, "utf-8")
        disposition = f"attachment; filename=\"{header_name}\""
    else:
        header_name = encode_words(name, "utf-8")
        disposition = f"attachment; filename*={rfc2231(name)}"
    headers = [f"Content-Type: {ctype}; name=\"{header_name}\"",
               "Content-Transfer-Encoding: base64",
               f"Content-Disposition: {disposition}"]
    return Part(headers, base64.encodebytes(data).decode())


def multipart(subtype, parts, boundary):
    body = []
    for part in parts:
        body.append(f"--{boundary}\n{part.render()}")
    text = "This is a multi-part message in MIME format.\n\n" + \
        "\n".join(body) + f"\n--{boundary}--\n"
    return Part([f"Content-Type: multipart/{subtype}; boundary=\"{boundary}\""], text)


def body_part(world, rng, i, text, charset):
    """The message's body: plain, plain + HTML, HTML only, or any of those
    with attachments."""
    paras = text
    plain = "\n\n".join("\n".join(p) for p in paras) + "\n"
    r = rng.random()
    if r < 0.45:
        part = text_part("plain", plain, charset, rng)
    elif r < 0.70:
        part = multipart("alternative",
                         [text_part("plain", plain, charset, rng),
                          text_part("html", to_html(paras, rng, charset), charset, rng)],
                         f"=_alt_{i}_{rng.getrandbits(32):08x}")
    elif r < 0.88:
        part = text_part("html", to_html(paras, rng, charset), charset, rng)
    else:
        big = rng.randrange(HUGE_ONE_IN) == 0
        attachments = [attachment_part(rng, rng.randrange(1000), big and k == 0)
                       for k in range(1 if rng.random() < 0.8 else rng.randint(2, 4))]
        if rng.random() < 0.3:
            first = multipart("alternative",
                              [text_part("plain", plain, charset, rng),
                               text_part("html", to_html(paras, rng, charset), charset, rng)],
                              f"=_alt_{i}_{rng.getrandbits(32):08x}")
        else:
            first = text_part("plain", plain, charset, rng)
        part = multipart("mixed", [first] + attachments,
                         f"=_mix_{i}_{rng.getrandbits(32):08x}")
    return part


def format_date(t, offset_minutes):
    t += offset_minutes * 60
    tm = time.gmtime(t)
    sign = "+" if offset_minutes >= 0 else "-"
    off = abs(offset_minutes)
    return time.strftime("%a, %d %b %Y %H:%M:%S ", tm) + f"{sign}{off // 60:02d}{off % 60:02d}"


TIMEZONES = [0, 0, 60, 120, -300, -420, 330, 540, -180, 600]


def message_time(world, i, rng):
    step = SPAN_SECONDS / world.count
    return int(START_TIME + (i + 0.9 * rng.random()) * step)


def make_message(world, i):
    """The message's folder, file name (below the folder), mtime and bytes."""
    seed = world.seed
    rng = random.Random(f"{seed}:msg:{i}")

    def body_rng_of(j):
        return random.Random(f"{seed}:body:{j}")

    mailing_list, subject = thread_place(world, i)
    if world.parent[i] >= 0 and not subject.startswith("Re:"):
        subject = "Re: " + subject
    sender = world.person(rng)
    r = rng.random()
    charset = "utf-8" if r < 0.8 else ("iso-8859-1" if r < 0.95 else "us-ascii")
    extra = {"utf-8": UNICODE_WORDS, "iso-8859-1": LATIN1_WORDS}.get(charset)

    brng = body_rng_of(i)
    paras = paragraphs(world, brng, body_length(brng), extra)
    quote = quoted_parent(world, i, body_rng_of)
    if quote:
        paras.insert(0, [f"On an earlier day, someone wrote:"] + quote)
    if rng.random() < 0.6:
        paras.append(["-- ", sender[0]])
    if charset == "us-ascii":
        paras = [[line.encode("ascii", "replace").decode() for line in p] for p in paras]

    t = message_time(world, i, rng)
    if mailing_list:
        folder = f"lists/{mailing_list}"
        to = f"{mailing_list}@lists.example.org"
    else:
        year = time.gmtime(t).tm_year
        sent = rng.random() < 0.15
        folder = "sent" if sent else ("" if year >= 2024 else f"archive/{year}")
        if sent:
            sender = OWNER
            to_person = world.person(rng)
            to = address(*to_person, charset)
        else:
            to = address(*OWNER, charset)

    subj_charset = header_charset(subject, charset)
    headers = [
        f"Return-Path: <{sender[1]}>",
        f"Received: from mx.{DOMAINS[i % len(DOMAINS)]} by home.example.net; {format_date(t + 7, 0)}",
        f"Date: {format_date(t, rng.choice(TIMEZONES))}",
        f"From: {address(*sender, charset)}",
        f"To: {to}",
    ]
    if rng.random() < 0.25:
        ccs = [world.person(rng) for _ in range(rng.randint(1, 3))]
        headers.append("Cc: " + ",\n ".join(address(*p, charset) for p in ccs))
    # A few senders write 8-bit headers without encoding them.
    raw_subject = rng.random() < 0.02
    headers.append("Subject: " + (subject if raw_subject else encode_words(subject, subj_charset)))
    headers.append(f"Message-ID: <{message_id(seed, i)}>")
    if world.parent[i] >= 0:
        refs = world.ancestors(i)
        headers.append(f"In-Reply-To: <{message_id(seed, world.parent[i])}>")
        headers.append("References: " + "\n ".join(f"<{r}>" for r in refs))
    if mailing_list:
        headers.append(f"List-Id: {mailing_list.capitalize()} discussion <{mailing_list}.lists.example.org>")
        headers.append(f"List-Post: <mailto:{mailing_list}@lists.example.org>")
    headers.append("User-Agent: gen-maildir")

    mime = charset != "us-ascii" or rng.random() < 0.5
    if mime:
        part = body_part(world, rng, i, paras, charset)
        headers.append("MIME-Version: 1.0")
        headers += part.headers
        body = part.body
    else:
        body = "\n\n".join("\n".join(p) for p in paras) + "\n"

    new = rng.random() < 0.08
    uniq = f"{t}.M{i}P{rng.randint(1000, 99999)}.gen"
    if new:
        name = f"new/{uniq}"
    else:
        flags = "S" if rng.random() < 0.85 else ""
        flags += "".join(f for f, p in (("F", 0.06), ("R", 0.2), ("P", 0.03), ("T", 0.01))
                         if rng.random() < p)
        if folder == "sent":
            flags += "S" if "S" not in flags else ""
        name = f"cur/{uniq}:2,{''.join(sorted(set(flags)))}"
    # The headers are ASCII but for a raw subject (in UTF-8); the body's
    # characters are its bytes.
    data = ("\n".join(headers) + "\n\n").encode("utf-8") + body.encode("latin-1")
    return folder, name, t, data


def ensure_folders(root):
    folders = {"", "sent"} | {f"lists/{l}" for l in LISTS} | \
        {f"archive/{y}" for y in range(2019, 2024)}
    for folder in folders:
        for sub in ("cur", "new", "tmp"):
            os.makedirs(os.path.join(root, folder, sub), exist_ok=True)


_world = None


def write_range(args):
    root, start, stop = args
    written = 0
    for i in range(start, stop):
        folder, name, t, data = make_message(_world, i)
        path = os.path.join(root, folder, name)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (t, t))
        written += len(data)
    return stop - start, written


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("maildir", help="the Maildir to make (must not exist or be empty)")
    ap.add_argument("-n", "--messages", type=int, default=20000,
                    help="number of messages (default 20000)")
    ap.add_argument("-s", "--seed", default="1", help="random seed (default 1)")
    ap.add_argument("-j", "--jobs", type=int, default=min(8, os.cpu_count() or 1),
                    help="worker processes (default: up to 8); the Maildir does not depend on it")
    args = ap.parse_args()
    if args.messages < 1:
        ap.error("--messages must be positive")
    if os.path.exists(args.maildir) and os.listdir(args.maildir):
        ap.error(f"{args.maildir}: exists and is not empty")

    global _world
    begin = time.monotonic()
    _world = World(args.seed, args.messages)
    ensure_folders(args.maildir)
    chunk = 500
    ranges = [(args.maildir, s, min(s + chunk, args.messages))
              for s in range(0, args.messages, chunk)]
    total_bytes = 0
    with multiprocessing.get_context("fork").Pool(max(1, args.jobs)) as pool:
        for n, b in pool.imap_unordered(write_range, ranges):
            total_bytes += b
    print(f"{args.messages} messages, {total_bytes / 1e6:.1f} MB in {args.maildir} "
          f"({time.monotonic() - begin:.1f} s)", file=sys.stderr)


if __name__ == "__main__":
    main()
