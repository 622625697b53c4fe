#!/usr/bin/env python3
"""Benchmarks `vek index` and `vek find` against notmuch on the same Maildir,
in the same run, and prints each figure beside notmuch's with the ratio and
whether the goal holds; mairix, where installed, beside them for the flag
changes.

Both tools work in a temporary directory: notmuch with a config written
there (database there too, no hooks), vek with its database there. The
Maildir is read once before the first run, so that neither tool pays for
cold disk reads that the other does not.
"""

import argparse
import importlib.util
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

GIB = 1024 ** 3
# The goals: vek's figure against notmuch's, or against an absolute bound.
GOAL_INDEX_RATE = 5.0      # at least this many times notmuch's messages/s
GOAL_UNCHANGED = 0.2       # at most this fraction of notmuch's time
GOAL_DB_SIZE = 0.6         # at most this fraction of notmuch's size
GOAL_QUERY = 1.0           # no slower than notmuch
GOAL_MEMORY = 1 * GIB      # peak resident memory of `vek index`
GOAL_FIRST50 = 0.1         # seconds for a common word, by date, first 50
GOAL_RENAMES = 0.8         # seconds for RENAMES flag changes (at 100,000)
RENAMES = 1000             # files whose flags change between two runs


def load_generator():
    found = importlib.util.spec_from_file_location(
        "gen_maildir", os.path.join(HERE, "gen-maildir.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


class Tools:
    """The two programs, each with its database in the work directory."""

    def __init__(self, vek, maildir, work):
        self.vek = vek
        self.maildir = maildir
        self.vek_db = os.path.join(work, "vek-db")
        self.nm_db = os.path.join(work, "notmuch-db")
        self.mairix_rc = self.write_mairix_config(work)
        self.env = dict(os.environ, TZ="UTC", LC_ALL="C.UTF-8",
                        XDG_CACHE_HOME=os.path.join(work, "cache"),
                        XDG_CONFIG_HOME=os.path.join(work, "config"),
                        NOTMUCH_CONFIG=self.write_notmuch_config(work))
        self.env.pop("NOTMUCH_PROFILE", None)
        self.env.pop("MAILDIR", None)

    def write_notmuch_config(self, work):
        hooks = os.path.join(work, "no-hooks")
        os.makedirs(hooks, exist_ok=True)
        path = os.path.join(work, "notmuch-config")
        with open(path, "w") as f:
            # synchronize_flags: notmuch turns the Maildir flags into tags,
            # as vek indexes them.
            f.write(f"""[database]
path={self.nm_db}
mail_root={self.maildir}
hook_dir={hooks}

[user]
name=Pat Owner
primary_email=pat@home.example.net

[new]
tags=inbox;unread;
ignore=

[search]
exclude_tags=

[maildir]
synchronize_flags=true
""")
        return path

    def write_mairix_config(self, work):
        path = os.path.join(work, "mairixrc")
        with open(path, "w") as f:
            # "...": the root and every folder below it.
            f.write(f"base={self.maildir}\nmaildir=...\n"
                    f"mfolder={os.path.join(work, 'mairix-found')}\n"
                    f"database={os.path.join(work, 'mairix-db')}\n")
        return path

    def mairix_update(self):
        return ["mairix", "--rcfile", self.mairix_rc]

    def notmuch_new(self):
        return ["notmuch", "new", "--quiet"]

    def vek_index(self):
        return [self.vek, "index", "--quiet", f"--maildir={self.maildir}",
                f"--db={self.vek_db}"]

    def notmuch_search(self, query, extra=()):
        return ["notmuch", "search", "--output=files", *extra, query]

    def vek_find(self, query, extra=()):
        return [self.vek, "find", f"--db={self.vek_db}", "--format=path", *extra, query]

    def empty_databases(self):
        for db in (self.vek_db, self.nm_db):
            shutil.rmtree(db, ignore_errors=True)
        os.makedirs(self.nm_db)


class Failed(Exception):
    pass


def run(cmd, env, ok_codes=(0,)):
    """Runs cmd; its wall time in seconds and its standard output."""
    start = time.perf_counter()
    proc = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if proc.returncode not in ok_codes:
        raise Failed(f"{' '.join(cmd)}: exit {proc.returncode}: "
                     f"{proc.stderr.decode(errors='replace').strip()[:400]}")
    return elapsed, proc.stdout


def run_measured(cmd, env, work):
    """Runs cmd under /usr/bin/time -v: wall time and peak resident bytes."""
    report = os.path.join(work, "time-report")
    elapsed, _ = run(["/usr/bin/time", "-v", "-o", report, *cmd], env)
    peak = 0
    with open(report) as f:
        for line in f:
            if "Maximum resident set size" in line:
                peak = int(line.rsplit(":", 1)[1]) * 1024
    return elapsed, peak


class Figure:
    """Runs of one measurement, for both tools."""

    def __init__(self, name):
        self.name = name
        self.vek, self.notmuch = [], []
        self.error = None

    @staticmethod
    def median(values):
        return statistics.median(values) if values else None


def summary(values, unit):
    """The median and the spread (lowest-highest) of the runs."""
    if not values:
        return "-"
    med = statistics.median(values)
    text = fmt(med, unit)
    if len(values) > 1:
        text += f" ({fmt(min(values), unit, False)}-{fmt(max(values), unit, False)})"
    return text


def fmt(value, unit, with_unit=True):
    if unit == "s":
        # Four decimals below 0.1 s: the fastest runs take about 2 ms.
        text = f"{value:.4f}" if value < 0.1 else f"{value:.3f}" if value < 10 else f"{value:.1f}"
    elif unit == "msg/s":
        text = f"{value:.0f}"
    elif unit == "B":
        return f"{value / 1e6:.1f} MB" if with_unit else f"{value / 1e6:.1f}"
    else:
        text = f"{value}"
    return f"{text} {unit}" if with_unit and unit else text


class Table:
    """Rows under a header, printed aligned or as Markdown."""

    def __init__(self, header):
        self.header = header
        self.rows = []

    def print(self, markdown):
        if markdown:
            print("| " + " | ".join(self.header) + " |")
            print("|" + "---|" * len(self.header))
            for row in self.rows:
                print("| " + " | ".join(c.replace("|", "\\|") for c in row) + " |")
        else:
            rows = [self.header] + self.rows
            widths = [max(len(r[i]) for r in rows) for i in range(len(self.header))]
            for row in rows:
                print("  ".join(c.ljust(w) for c, w in zip(row, widths)).rstrip())
        print()


class Report:
    """The figures of indexing and of the queries, and the goals they meet."""

    def __init__(self):
        self.index = Table(("figure", "vek", "notmuch", "mairix", "ratio", "goal", "holds"))
        self.queries = Table(("query", "vek", "notmuch", "vek files", "notmuch files",
                              "vek time", "notmuch time", "ratio", "goal", "holds"))
        self.held = self.checked = 0

    def mark(self, holds):
        if holds is None:
            return ""
        self.checked += 1
        self.held += bool(holds)
        return "yes" if holds else "NO"

    def print(self, markdown):
        self.index.print(markdown)
        self.queries.print(markdown)
        print(f"goals held: {self.held} of {self.checked}")


def ratio_text(r):
    return "-" if r is None else f"{r:.2f}x"


def judge(vek, nm, goal_ratio, at_least):
    """The ratio of the medians and whether it meets the goal (None when a
    side has no figure)."""
    if not vek or not nm:
        return None, None
    ratio = statistics.median(vek) / statistics.median(nm)
    return ratio, ratio >= goal_ratio if at_least else ratio <= goal_ratio


class Bench:
    def __init__(self, args, tools, count, work):
        self.args = args
        self.tools = tools
        self.count = count
        self.work = work
        self.report = Report()

    def index_from_empty(self):
        """Both from empty, in turn, runs times; the last databases stay."""
        t = self.tools
        nm, vek, vek_peak, nm_peak = [], [], [], []
        for r in range(self.args.index_runs):
            t.empty_databases()
            # Alternate which goes first, so that neither always finds the
            # caches the other warmed.
            order = ("notmuch", "vek") if r % 2 == 0 else ("vek", "notmuch")
            for tool in order:
                if tool == "notmuch" and not self.args.no_notmuch:
                    s, p = run_measured(t.notmuch_new(), t.env, self.work)
                    nm.append(s)
                    nm_peak.append(p)
                elif tool == "vek":
                    s, p = run_measured(t.vek_index(), t.env, self.work)
                    vek.append(s)
                    vek_peak.append(p)
            log(f"from empty, run {r + 1}: vek {vek[-1]:.1f} s"
                + (f", notmuch {nm[-1]:.1f} s" if nm else ""))
        return nm, vek, nm_peak, vek_peak

    def unchanged(self):
        t = self.tools
        nm, vek = [], []
        for _ in range(self.args.runs):
            if not self.args.no_notmuch:
                nm.append(run(t.notmuch_new(), t.env)[0])
            vek.append(run(t.vek_index(), t.env)[0])
        return nm, vek

    def renamed(self, flags_from, flags_to):
        """Renames up to RENAMES files of cur/ from the flags flags_from to
        flags_to, the same files each time: a mail reader marking them."""
        names = []
        for dirpath, _, files in os.walk(self.tools.maildir):
            if os.path.basename(dirpath) == "cur":
                names += [os.path.join(dirpath, f) for f in files
                          if f.endswith(":2," + flags_from)]
        names.sort()
        for path in names[:RENAMES]:
            os.rename(path, path[:-len(flags_from)] + flags_to)
        return min(len(names), RENAMES)

    def flag_renames(self):
        """Both tools' updates after files' flags changed (S to RS, and
        back), in turns; the Maildir ends as it began."""
        t = self.tools
        nm, vek, mx = [], [], []
        tools = ["vek"] + ([] if self.args.no_notmuch else ["notmuch"])
        if shutil.which("mairix"):
            run(t.mairix_update(), t.env)
            tools.append("mairix")
        changed = 0
        for r in range(self.args.runs):
            for flags_from, flags_to in (("S", "RS"), ("RS", "S")):
                changed = self.renamed(flags_from, flags_to)
                # Each tool first in turn.
                shift = r % len(tools)
                for tool in tools[shift:] + tools[:shift]:
                    if tool == "notmuch":
                        nm.append(run(t.notmuch_new(), t.env)[0])
                    elif tool == "mairix":
                        mx.append(run(t.mairix_update(), t.env)[0])
                    else:
                        vek.append(run(t.vek_index(), t.env)[0])
        return nm, vek, mx, changed

    def add_index_row(self, name, vek, nm, unit, goal_text="", goal_ratio=None,
                      at_least=False, holds=None, mx=()):
        ratio = None
        if goal_ratio is not None:
            ratio, holds = judge(vek, nm, goal_ratio, at_least)
        elif vek and nm:
            ratio = statistics.median(vek) / statistics.median(nm)
        self.report.index.rows.append(
            (name, summary(vek, unit), summary(nm, unit), summary(mx, unit), ratio_text(ratio),
             goal_text, self.report.mark(holds)))

    def indexing(self):
        nm, vek, nm_peak, vek_peak = self.index_from_empty()
        self.add_index_row("index from empty (messages/s)",
                           [self.count / s for s in vek], [self.count / s for s in nm],
                           "msg/s", f">= {GOAL_INDEX_RATE:g}x", GOAL_INDEX_RATE, True)
        self.add_index_row("index from empty (time)", vek, nm, "s")
        self.add_index_row("index peak memory", vek_peak, nm_peak, "B",
                           "< 1 GB (at 200,000)", holds=max(vek_peak) < GOAL_MEMORY)
        nm_u, vek_u = self.unchanged()
        self.add_index_row("unchanged Maildir (time)", vek_u, nm_u, "s",
                           f"<= {GOAL_UNCHANGED:g}x", GOAL_UNCHANGED)
        nm_size = [] if self.args.no_notmuch else [du(self.tools.nm_db)]
        self.add_index_row("database size", [du(self.tools.vek_db)], nm_size, "B",
                           f"<= {GOAL_DB_SIZE:g}x", GOAL_DB_SIZE)
        # After the size: each change leaves the database a little larger.
        nm_r, vek_r, mx_r, changed = self.flag_renames()
        self.add_index_row(f"{changed} flag changes (S to RS and back)", vek_r, nm_r, "s",
                           f"< {GOAL_RENAMES:g} s (at 100,000)",
                           holds=statistics.median(vek_r) < GOAL_RENAMES, mx=mx_r)
        base = [run(["true"], self.tools.env)[0] for _ in range(self.args.runs)]
        self.add_index_row("starting a program (true), for scale", base, [], "s")

    def time_query(self, vq, nq, extra_v, extra_n):
        """Times of both tools over runs, alternating which goes first, and
        the number of files each printed."""
        t = self.tools
        times = {"vek": [], "notmuch": []}
        counts = {"vek": None, "notmuch": None}
        for r in range(self.args.runs):
            pair = [("vek", t.vek_find(vq, extra_v))]
            if not self.args.no_notmuch:
                pair.append(("notmuch", t.notmuch_search(nq, extra_n)))
            if r % 2:
                pair.reverse()
            for tool, cmd in pair:
                # vek find exits 1 when nothing matches, as grep does.
                s, out = run(cmd, t.env, (0, 1) if tool == "vek" else (0,))
                times[tool].append(s)
                counts[tool] = out.count(b"\n")
        return times, counts

    def queries(self, queries):
        for label, vq, nq, extra_v, extra_n, absolute in queries:
            try:
                times, counts = self.time_query(vq, nq, extra_v, extra_n)
            except Failed as e:
                log(f"{label}: {e}")
                times, counts = {"vek": [], "notmuch": []}, {"vek": None, "notmuch": None}
            vek, nm = times["vek"], times["notmuch"]
            ratio, holds = judge(vek, nm, GOAL_QUERY, False)
            goal = f"<= {GOAL_QUERY:g}x"
            if absolute is not None:
                goal = f"< {absolute:g} s (at 200,000)"
                holds = statistics.median(vek) < absolute if vek else None
            options = lambda extra: (" " + " ".join(extra)) if extra else ""
            self.report.queries.rows.append(
                (label, f"`{vq}`{options(extra_v)}", f"`{nq}`{options(extra_n)}",
                 fmt_count(counts["vek"]), fmt_count(counts["notmuch"]),
                 summary(vek, "s"), summary(nm, "s"), ratio_text(ratio), goal,
                 self.report.mark(holds)))


def fmt_count(n):
    return "-" if n is None else str(n)


def du(path):
    out = subprocess.run(["du", "-sb", path], stdout=subprocess.PIPE, check=True).stdout
    return int(out.split()[0])


def log(text):
    print(text, file=sys.stderr, flush=True)


def warm(maildir):
    """Reads every file once, so that both tools start with it cached."""
    total = 0
    for dirpath, _, files in os.walk(maildir):
        for name in files:
            with open(os.path.join(dirpath, name), "rb") as f:
                while chunk := f.read(1 << 20):
                    total += len(chunk)
    return total


def count_messages(maildir):
    n = 0
    for dirpath, _, files in os.walk(maildir):
        if os.path.basename(dirpath) in ("cur", "new"):
            n += len(files)
    return n


def make_queries(gen, seed, count):
    """(label, vek query, notmuch query, vek options, notmuch options,
    absolute bound or None) of queries that both tools can say."""
    world = gen.World(seed, count)
    rare = world.words[3000]
    sender_name, sender_addr = world.people[5]
    first_name = world.people[1][0].split()[0]
    # A phrase from a thread's subject: two words that stand side by side.
    _, subject = gen.thread_place(world, count // 3)
    words = [w for w in subject.split() if w.isalpha() and w.isascii()]
    phrase = " ".join(words[:2]) if len(words) >= 2 else "the patch"
    first50 = (["--sort=date", "--limit=50"], ["--sort=newest-first", "--limit=50"])
    return [
        ("a rare word", rare, rare, [], [], None),
        ("a common word", "patch", "patch", [], [], None),
        ("a word in every message", "the", "the", [], [], None),
        ("a sender's address", f"from:{sender_addr}", f"from:{sender_addr}", [], [], None),
        ("a sender's name", f"from:{first_name.lower()}", f"from:{first_name.lower()}",
         [], [], None),
        ("a subject phrase", f'subject:"{phrase}"', f'subject:"{phrase}"', [], [], None),
        ("a body phrase", '"the patch"', '"the patch"', [], [], None),
        ("a date range", "date:2021-01-01..2021-06-30", "date:2021-01-01..2021-06-30",
         [], [], None),
        ("a word and not another", "patch and not thanks", "patch and not thanks",
         [], [], None),
        ("a word in a date range", "review and date:2022..2023",
         "review and date:2022..2023", [], [], None),
        ("either of two words", f"{rare} or merge", f"{rare} or merge", [], [], None),
        ("a folder", "maildir:/lists/devel", "folder:lists/devel", [], [], None),
        ("a flag", "flag:flagged", "tag:flagged", [], [], None),
        ("an accented word", "Zürich", "Zürich", [], [], None),
        ("a common word, by date, first 50", "patch", "patch", *first50, GOAL_FIRST50),
    ]


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--messages", type=int, default=20000,
                    help="messages of the generated Maildir (default 20000)")
    ap.add_argument("--seed", default="1", help="seed of the generated Maildir (default 1)")
    ap.add_argument("--maildir", help="a Maildir made by gen-maildir.py with --seed "
                    "(default: make one in the work directory)")
    ap.add_argument("--vek", default=os.path.join(REPO, "build-rel", "tools", "vek"),
                    help="the vek program (default: build-rel/tools/vek, a release build)")
    ap.add_argument("--runs", type=int, default=7,
                    help="runs of each query and of the unchanged index (default 7)")
    ap.add_argument("--index-runs", type=int, default=3,
                    help="runs of each index from empty (default 3)")
    ap.add_argument("--no-notmuch", action="store_true",
                    help="measure vek alone (for the goals of 200,000 messages)")
    ap.add_argument("--work", help="work directory, kept (default: a temporary one, removed)")
    ap.add_argument("--markdown", action="store_true", help="print the table in Markdown")
    args = ap.parse_args()

    if not os.access(args.vek, os.X_OK):
        ap.error(f"{args.vek}: no such program; build it with "
                 "'meson setup build-rel -Dbuildtype=release && meson compile -C build-rel'")
    for prog in (["/usr/bin/time"] + ([] if args.no_notmuch else ["notmuch"])):
        if not shutil.which(prog):
            ap.error(f"{prog} is missing (Debian packages: time, notmuch)")
    if args.runs < 1 or args.index_runs < 1:
        ap.error("--runs and --index-runs must be positive")

    work = args.work or tempfile.mkdtemp(prefix="vek-bench-")
    os.makedirs(work, exist_ok=True)
    try:
        gen = load_generator()
        maildir = args.maildir
        if not maildir:
            maildir = os.path.join(work, "Maildir")
            if not os.path.isdir(maildir):
                subprocess.run([sys.executable, os.path.join(HERE, "gen-maildir.py"),
                                "--messages", str(args.messages), "--seed", args.seed,
                                maildir], check=True)
        maildir = os.path.abspath(maildir)
        count = count_messages(maildir)
        size = warm(maildir)
        log(f"{count} messages, {size / 1e6:.1f} MB in {maildir}")
        tools = Tools(os.path.abspath(args.vek), maildir, work)
        bench = Bench(args, tools, count, work)
        load_before = os.getloadavg()[0]
        bench.indexing()
        bench.queries(make_queries(gen, args.seed, count))
        # Other work on the machine slows vek's threads more than notmuch's
        # one: say how busy it was.
        print(f"{count} messages ({size / 1e6:.0f} MB), median (lowest-highest) of "
              f"{args.index_runs} runs from empty and {args.runs} of the others; "
              f"{os.cpu_count()} cores, load average {load_before:.1f} at the start, "
              f"{os.getloadavg()[0]:.1f} at the end\n")
        bench.report.print(args.markdown)
    except Failed as e:
        log(f"bench-search: {e}")
        return 1
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
