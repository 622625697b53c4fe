#!/usr/bin/env python3
"""Makes the hostile inputs that vek's bounds are for: huge queries and huge
or oddly shaped messages, each at a size given on the command line, so that
the tests can make them small and bench/run-attacks.sh large.

  gen-attack.py query KIND N       a query, one line per argument
  gen-attack.py message KIND N     one message on standard output
  gen-attack.py words N            N distinct words of letters only

Query kinds: or-held (an or of the words that `message held` holds),
or-absent (an or of words no message holds), and (an and of N held
words), phrase (a phrase of N common words), body-phrase (the same in the
body alone). Message kinds: header (a
Subject of N bytes of words), body (N bytes of words), held (a body of the
first N held words, then the common words the phrases use), siblings (a
multipart of N parts, each a multipart/alternative of its own word),
quoted (a body that quotes N Content-Type lines), deep (multiparts nested
N deep).
"""

import sys

# The words of `phrase`, all in the body of `message held`.
COMMON = "the to of and a in is it you that for on this be with are".split()

LETTERS = "bcdfghjklmnpqrstvwxz"

# Bytes of one line of a query: the kernel takes at most 128 KiB in one
# argument.
MAX_ARGUMENT = 100000


def word(i, first="q"):
    """The i-th word of letters only, starting with first: digits would be
    words of their own and the same for every prefix."""
    text = ""
    while True:
        text = LETTERS[i % len(LETTERS)] + text
        i //= len(LETTERS)
        if i == 0:
            return first + text


def words(n, first="q"):
    return (word(i, first) for i in range(n))


def query(kind, n):
    if kind == "or-held":
        parts = words(n)
        joint = " or "
    elif kind == "or-absent":
        parts = words(n, "y")
        joint = " or "
    elif kind == "and":
        # Juxtaposed words are an and; a million distinct words would not
        # fit in the arguments of a command, so a thousand come in turn.
        parts = (word(i % 1000) for i in range(n))
        joint = " "
    elif kind in ("phrase", "body-phrase"):
        parts = (COMMON[i % len(COMMON)] for i in range(n))
        joint = " "
    else:
        sys.exit(f"gen-attack.py: no query kind {kind}")
    # vek find joins its arguments with blanks: one argument a line, each
    # below the kernel's bound on one argument's length.
    out = sys.stdout
    line = {"phrase": '"', "body-phrase": 'body:"'}.get(kind, "")
    for i, w in enumerate(parts):
        line += (joint if i else "") + w
        if len(line) > MAX_ARGUMENT:
            out.write(line + "\n")
            line = ""
    out.write(line + ('"' if "phrase" in kind else "") + "\n")


def filler(size):
    """size bytes of lines of words."""
    line = " ".join(COMMON) + "\n"
    whole, rest = divmod(size, len(line))
    return line * whole + line[:rest]


def headers(extra=""):
    return ("From: Attacker <a@example.com>\n"
            "To: Victim <v@example.com>\n"
            "Date: Sat, 02 Jan 2027 10:00:00 +0000\n"
            "Message-ID: <attack@example.com>\n" + extra)


def message(kind, n):
    out = sys.stdout
    if kind == "header":
        # One folded Subject: lines of words, each line a continuation.
        line = " " + " ".join(COMMON) + "\n"
        out.write(headers())
        out.write("Subject: big\n")
        out.write(line * max(1, n // len(line)))
        out.write("\nbody\n")
    elif kind == "body":
        out.write(headers("Subject: big body\n\n"))
        out.write(filler(n))
    elif kind == "held":
        out.write(headers("Subject: held words\n\n"))
        for i, w in enumerate(words(n)):
            out.write(w + ("\n" if i % 16 == 15 else " "))
        out.write("\n" + " ".join(COMMON) + "\n")
    elif kind == "siblings":
        out.write(headers("Subject: siblings\nMIME-Version: 1.0\n"
                          "Content-Type: multipart/mixed; boundary=outer\n\n"))
        for i in range(n):
            out.write("--outer\n"
                      "Content-Type: multipart/alternative; boundary=inner\n\n"
                      "--inner\nContent-Type: text/plain\n\n"
                      f"sib{word(i, 'z')}\n--inner--\n")
        out.write("--outer--\n")
    elif kind == "quoted":
        out.write(headers("Subject: quoted\n\n"))
        for i in range(n):
            out.write(f"Content-Type: multipart/mixed; boundary=b{i}\n"
                      f"line {word(i, 'z')}\n")
        out.write("lastword\n")
    elif kind == "deep":
        out.write(headers("Subject: deep\nMIME-Version: 1.0\n"))
        for i in range(n):
            out.write(f"Content-Type: multipart/mixed; boundary=b{i}\n\n--b{i}\n")
        out.write("Content-Type: text/plain\n\ndeepest\n")
        for i in reversed(range(n)):
            out.write(f"--b{i}--\n")
    else:
        sys.exit(f"gen-attack.py: no message kind {kind}")


def main():
    if len(sys.argv) != 4 and not (len(sys.argv) == 3 and sys.argv[1] == "words"):
        sys.exit(__doc__)
    if sys.argv[1] == "words":
        for w in words(int(sys.argv[2])):
            print(w)
    elif sys.argv[1] == "query":
        query(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "message":
        message(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
