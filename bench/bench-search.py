#!/usr/bin/env python3
"""Benchmarks `vek index` and `vek find` against notmuch on the same Maildir,
in the same run, and prints each figure beside notmuch's with the ratio and
whether the goal holds; mairix, where installed, beside them where it can
answer (indexing, flag changes, database size, all paths of a word).

Both tools work in a temporary directory: notmuch with a config written
there (database there too, no hooks), vek with its database there. The
Maildir is read once before the first run, so that neither tool pays for
cold disk reads that the other does not.
"""

import argparse
import collections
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
GOAL_INDEX_RATE = 20.0     # at least this many times notmuch's messages/s
GOAL_INDEX_RATE_FEW = 10.0  # the same on FEW_CORES cores or fewer
FEW_CORES = 2
GOAL_CPU_PER_MESSAGE = 0.42e-3  # seconds of user and system time a message
GOAL_UNCHANGED = 0.2       # at most this fraction of notmuch's time
GOAL_DB_SIZE = 0.4         # at most this fraction of notmuch's size
GOAL_DB_GROWTH = 1.2       # at most this times the fresh size after changes
GOAL_QUERY = 1.0           # no slower than notmuch
GOAL_MEMORY = 1 * GIB      # peak resident memory of `vek index`
GOAL_FIRST50 = 0.01        # seconds for a common word, by date, first 50
GOAL_RENAMES = 0.8         # seconds for RENAMES flag changes (at 100,000)
GOAL_PER_MATCH = 1e-6      # seconds a path of all those of a common word
RENAMES = 1000             # files whose flags change between two runs
# One file in this many is deleted, and another changed: 1%.
CHANGE_EVERY = 100
COMMON_WORD = "patch"      # about a quarter of the generated messages


def load_generator():
    found = importlib.util.spec_from_file_location(
        "gen_maildir", os.path.join(HERE, "gen-maildir.py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


class Tools:
    """The two programs, each with its database in the work directory."""

    def __init__(self, vek, maildir, work, cores, mairix):
        self.vek = vek
        self.maildir = maildir
        # Every program, notmuch's and mairix's too, on the same cores.
        self.pin = ["taskset", "-c", cores] if cores else []
        self.vek_db = os.path.join(work, "vek-db")
        self.nm_db = os.path.join(work, "notmuch-db")
        self.mairix_db = os.path.join(work, "mairix-db")
        self.mairix = mairix
        self.mairix_rc = self.write_mairix_config(work)
        # vek find answers a line a message, --files a line a file.
        self.vek_files = self.vek_has_files()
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
                    f"database={self.mairix_db}\n")
        return path

    def vek_has_files(self):
        out = subprocess.run([self.vek, "find", "--help"], stdout=subprocess.PIPE).stdout
        return b"--files" in out

    def mairix_update(self):
        return [*self.pin, "mairix", "--rcfile", self.mairix_rc]

    def mairix_search(self, query):
        return [*self.pin, "mairix", "--rcfile", self.mairix_rc, "--raw-output", query]

    def notmuch_new(self):
        return [*self.pin, "notmuch", "new", "--quiet"]

    def vek_index(self):
        return [*self.pin, self.vek, "index", "--quiet", f"--maildir={self.maildir}",
                f"--db={self.vek_db}"]

    def notmuch_search(self, query, extra=()):
        return [*self.pin, "notmuch", "search", "--output=files", *extra, query]

    def notmuch_count(self, query):
        return ["notmuch", "count", query]

    def vek_find(self, query, extra=(), files=True):
        """All paths of the matches (a line a file), or with files false a
        line a message."""
        every = ["--files"] if files and self.vek_files else []
        return [*self.pin, self.vek, "find", f"--db={self.vek_db}", "--format=path",
                *every, *extra, query]

    def vek_count(self, query):
        return [self.vek, "find", f"--db={self.vek_db}", "--count", query]

    def empty_databases(self, names):
        """Removes the databases of the tools named."""
        if "vek" in names:
            shutil.rmtree(self.vek_db, ignore_errors=True)
        if "notmuch" in names:
            shutil.rmtree(self.nm_db, ignore_errors=True)
            os.makedirs(self.nm_db)
        if "mairix" in names and os.path.exists(self.mairix_db):
            os.remove(self.mairix_db)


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


class Measured:
    """A run under /usr/bin/time -v: wall time, user and system time, and
    peak resident bytes."""

    def __init__(self, cmd, env, work):
        report = os.path.join(work, "time-report")
        self.wall, _ = run(["/usr/bin/time", "-v", "-o", report, *cmd], env)
        fields = {}
        with open(report) as f:
            for line in f:
                key, _, value = line.strip().rpartition(": ")
                fields[key] = value
        self.cpu = (float(fields["User time (seconds)"])
                    + float(fields["System time (seconds)"]))
        self.peak = int(fields["Maximum resident set size (kbytes)"]) * 1024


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
    elif unit == "ms":
        value *= 1e3
        text = f"{value:.3f}"
    elif unit == "µs":
        value *= 1e6
        text = f"{value:.2f}"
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
        self.queries = Table(("query", "vek", "notmuch", "vek messages", "notmuch messages",
                              "vek files", "notmuch files", "vek time", "notmuch time",
                              "ratio", "goal", "holds"))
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


class Runs:
    """The runs of one measurement, a list for each tool."""

    def __init__(self):
        self.of = {"vek": [], "notmuch": [], "mairix": []}

    def add(self, tool, value):
        self.of[tool].append(value)

    @property
    def vek(self):
        return self.of["vek"]

    @property
    def notmuch(self):
        return self.of["notmuch"]

    @property
    def mairix(self):
        return self.of["mairix"]


class Bench:
    def __init__(self, args, tools, count, work):
        self.args = args
        self.tools = tools
        self.count = count
        self.work = work
        self.report = Report()
        self.names = (["vek"] + ([] if args.no_notmuch else ["notmuch"])
                      + (["mairix"] if tools.mairix else []))
        self.fresh = {}
        # What changes() moved away or rewrote, for restore().
        self.stash = os.path.join(work, "stash")
        self.deleted, self.changed, self.marked = [], [], []

    def rotated(self, r, names=None):
        """The tools, each first in turn, so that none always finds the
        caches that another warmed."""
        names = names or self.names
        shift = r % len(names)
        return names[shift:] + names[:shift]

    def update(self, tool):
        t = self.tools
        return {"vek": t.vek_index, "notmuch": t.notmuch_new,
                "mairix": t.mairix_update}[tool]()

    def index_from_empty(self):
        """Every tool from empty, in turn, runs times (notmuch its own
        number); the last databases stay."""
        t = self.tools
        wall, cpu, peak = Runs(), Runs(), Runs()
        for r in range(self.args.index_runs):
            names = [n for n in self.names
                     if n != "notmuch" or r < self.args.notmuch_index_runs]
            t.empty_databases(names)
            for tool in self.rotated(r, names):
                m = Measured(self.update(tool), t.env, self.work)
                wall.add(tool, m.wall)
                cpu.add(tool, m.cpu)
                peak.add(tool, m.peak)
            log(f"from empty, run {r + 1}: "
                + ", ".join(f"{n} {wall.of[n][-1]:.1f} s" for n in names)
                + f"; load {os.getloadavg()[0]:.1f}")
        return wall, cpu, peak

    def unchanged(self):
        times = Runs()
        for r in range(self.args.runs):
            for tool in self.rotated(r):
                times.add(tool, run(self.update(tool), self.tools.env)[0])
        return times

    def flagged_files(self, flags):
        """Up to RENAMES files of cur/ with just these flags, the first by
        path: a mail reader marking them."""
        names = []
        for dirpath, _, files in os.walk(self.tools.maildir):
            if os.path.basename(dirpath) == "cur":
                names += [os.path.join(dirpath, f) for f in files
                          if f.endswith(":2," + flags)]
        return sorted(names)[:RENAMES]

    def toggle_flags(self, seen, flags_from, flags_to):
        for path in seen:
            stem = path[:-len("S")]
            os.rename(stem + flags_from, stem + flags_to)
        # What restore() renames back, should the run stop here.
        self.marked = seen if flags_to != "S" else []

    def flag_renames(self):
        """Every tool's update after the same files' flags changed (S to RS,
        and back), each first in turn; the Maildir ends as it began."""
        times = Runs()
        seen = self.flagged_files("S")
        for r in range(self.args.runs):
            for flags_from, flags_to in (("S", "RS"), ("RS", "S")):
                self.toggle_flags(seen, flags_from, flags_to)
                for tool in self.rotated(r):
                    times.add(tool, run(self.update(tool), self.tools.env)[0])
        return times, len(seen)

    def sizes(self):
        t = self.tools
        paths = {"vek": t.vek_db, "notmuch": t.nm_db, "mairix": t.mairix_db}
        return {tool: du(paths[tool]) for tool in self.names}

    def add_index_row(self, name, runs, unit, goal_text="", goal_ratio=None,
                      at_least=False, holds=None, cells=None):
        """A row of the figures: each tool's runs (or cells, its text), the
        ratio of vek's median to notmuch's and whether the goal holds."""
        vek, nm = runs.vek, runs.notmuch
        ratio = None
        if goal_ratio is not None:
            ratio, holds = judge(vek, nm, goal_ratio, at_least)
        elif vek and nm:
            ratio = statistics.median(vek) / statistics.median(nm)
        cells = cells or {tool: summary(runs.of[tool], unit) for tool in runs.of}
        self.report.index.rows.append(
            (name, cells["vek"], cells["notmuch"], cells["mairix"], ratio_text(ratio),
             goal_text, self.report.mark(holds)))

    def indexing(self):
        wall, cpu, peak = self.index_from_empty()
        rate, per_message = Runs(), Runs()
        for tool in wall.of:
            rate.of[tool] = [self.count / s for s in wall.of[tool]]
            per_message.of[tool] = [s / self.count for s in cpu.of[tool]]
        goal_rate = GOAL_INDEX_RATE_FEW if self.args.few_cores else GOAL_INDEX_RATE
        self.add_index_row("index from empty (messages/s)", rate, "msg/s",
                           f">= {goal_rate:g}x", goal_rate, True)
        self.add_index_row("index from empty (time)", wall, "s")
        self.add_index_row("index from empty, CPU a message (user and system)",
                           per_message, "ms", f"<= {GOAL_CPU_PER_MESSAGE * 1e3:g} ms",
                           holds=statistics.median(per_message.vek) <= GOAL_CPU_PER_MESSAGE)
        self.add_index_row("index peak memory", peak, "B", "< 1 GB (at 1,000,000)",
                           holds=max(peak.vek) < GOAL_MEMORY)
        self.add_index_row("unchanged Maildir (time)", self.unchanged(), "s",
                           f"<= {GOAL_UNCHANGED:g}x", GOAL_UNCHANGED)
        self.fresh = self.sizes()
        self.add_index_row("database size, fresh", self.size_runs(self.fresh), "B",
                           f"<= {GOAL_DB_SIZE:g}x", GOAL_DB_SIZE)
        renames, changed = self.flag_renames()
        holds = statistics.median(renames.vek) < GOAL_RENAMES
        if renames.mairix:
            holds = holds and statistics.median(renames.vek) <= statistics.median(renames.mairix)
        self.add_index_row(f"{changed} flag changes (S to RS and back)", renames, "s",
                           f"<= mairix, < {GOAL_RENAMES:g} s (at 100,000)", holds=holds)
        self.add_growth_row(f"database after the {2 * self.args.runs} rounds of flag changes",
                            self.sizes(), None)

    def size_runs(self, sizes):
        runs = Runs()
        for tool, size in sizes.items():
            runs.add(tool, size)
        return runs

    def add_growth_row(self, name, sizes, goal):
        """Each tool's database size, and how many times its fresh size
        that is; the ratio is vek's growth."""
        cells = {tool: "-" for tool in ("vek", "notmuch", "mairix")}
        for tool, size in sizes.items():
            cells[tool] = f"{fmt(size, 'B')} ({size / self.fresh[tool]:.2f}x)"
        growth = sizes["vek"] / self.fresh["vek"]
        holds = None if goal is None else growth <= goal
        self.report.index.rows.append(
            (name, cells["vek"], cells["notmuch"], cells["mairix"], f"{growth:.2f}x",
             f"<= {goal:g}x fresh" if goal else "", self.report.mark(holds)))

    def long_answers(self):
        """All paths of a common word, the time over the paths printed."""
        t = self.tools
        per_match = Runs()
        commands = {"vek": lambda: t.vek_find(COMMON_WORD),
                    "notmuch": lambda: t.notmuch_search(COMMON_WORD),
                    "mairix": lambda: t.mairix_search(f"bs:{COMMON_WORD}")}
        lines = {}
        for r in range(self.args.runs):
            for tool in self.rotated(r):
                # vek find and mairix exit 1 when nothing matches.
                s, out = run(commands[tool](), t.env, (0, 1))
                lines[tool] = out.count(b"\n")
                per_match.add(tool, s / max(1, lines[tool]))
        self.add_index_row(f"all paths of a common word (`{COMMON_WORD}`), time a path",
                           per_match, "µs", f"<= {GOAL_PER_MATCH * 1e6:g} µs",
                           holds=statistics.median(per_match.vek) <= GOAL_PER_MATCH)
        log("all paths of a common word: " + ", ".join(f"{n} {lines[n]}" for n in self.names))

    def message_files(self):
        names = []
        for dirpath, _, files in os.walk(self.tools.maildir):
            if os.path.basename(dirpath) in ("cur", "new"):
                names += [os.path.join(dirpath, f) for f in files]
        return sorted(names)

    def updates_after(self, what):
        times = Runs()
        for tool in self.names:
            times.add(tool, run(self.update(tool), self.tools.env)[0])
        self.add_index_row(f"update after {what} (time)", times, "s")

    def changes(self):
        """Deletes one message file in CHANGE_EVERY, then changes another
        one in CHANGE_EVERY in place (a word added to its subject, as a
        tool that rewrites mail leaves it: same name, new time and size),
        each followed by every tool's update; the databases' sizes against
        the fresh ones. restore() puts the Maildir back."""
        os.makedirs(self.stash, exist_ok=True)
        files = self.message_files()
        for n, path in enumerate(files[::CHANGE_EVERY]):
            kept = os.path.join(self.stash, f"deleted-{n}")
            shutil.move(path, kept)
            self.deleted.append((path, kept))
        self.updates_after(f"deleting {len(self.deleted)} files (1%)")
        self.add_growth_row("database after deleting 1%", self.sizes(), GOAL_DB_GROWTH)

        folders = set()
        for n, path in enumerate(files[CHANGE_EVERY // 2::CHANGE_EVERY]):
            kept = os.path.join(self.stash, f"changed-{n}")
            shutil.copy2(path, kept)
            self.changed.append((path, kept))
            with open(path, "rb") as f:
                data = f.read()
            edited = data.replace(b"\nSubject: ", b"\nSubject: edited ", 1)
            replace_file(path, edited if edited != data else b"X-Edited: yes\n" + data)
            folders.add(os.path.dirname(path))
        # A rewrite leaves the directory's times alone; mail tools look at
        # those first.
        for folder in folders:
            os.utime(folder)
        self.updates_after(f"changing {len(self.changed)} more (1%)")
        found = run(self.tools.vek_count("subject:edited"), self.tools.env, (0, 1))[1]
        log(f"vek finds {found.decode().strip()} of the {len(self.changed)} changed files")
        self.add_growth_row("database after changing 1% too", self.sizes(), GOAL_DB_GROWTH)

    def restore(self):
        self.toggle_flags(self.marked, "RS", "S")
        for path, kept in self.deleted:
            shutil.move(kept, path)
        for path, kept in self.changed:
            with open(kept, "rb") as f:
                replace_file(path, f.read())
            shutil.copystat(kept, path)
        self.deleted, self.changed = [], []

    def time_query(self, query):
        """Times of both tools over runs, alternating which goes first, and
        the number of lines each printed."""
        t = self.tools
        times = {"vek": [], "notmuch": []}
        counts = {"vek": None, "notmuch": None}
        for r in range(self.args.runs):
            pair = [("vek", t.vek_find(query.vek, query.vek_options, query.per_file))]
            if not self.args.no_notmuch:
                pair.append(("notmuch", t.notmuch_search(query.notmuch, query.notmuch_options)))
            if r % 2:
                pair.reverse()
            for tool, cmd in pair:
                # vek find exits 1 when nothing matches, as grep does.
                s, out = run(cmd, t.env, (0, 1) if tool == "vek" else (0,))
                times[tool].append(s)
                counts[tool] = out.count(b"\n")
        return times, counts

    def message_counts(self, query):
        """The matching messages as each tool counts them (None where it
        cannot say)."""
        t = self.tools
        vek = nm = None
        if t.vek_files:
            # The lines a message, which the count should say too.
            out = run(t.vek_find(query.vek, files=False), t.env, (0, 1))[1]
            vek = out.count(b"\n")
            said = int(run(t.vek_count(query.vek), t.env, (0, 1))[1])
            if said != vek:
                log(f"{query.label}: vek find --count says {said}, "
                    f"but vek find writes {vek} messages")
        if not self.args.no_notmuch:
            nm = int(run(t.notmuch_count(query.notmuch), t.env)[1])
        return vek, nm

    def queries(self, queries):
        for query in queries:
            try:
                times, counts = self.time_query(query)
                messages = self.message_counts(query) if query.per_file else (None, None)
            except Failed as e:
                log(f"{query.label}: {e}")
                times, counts = {"vek": [], "notmuch": []}, {"vek": None, "notmuch": None}
                messages = (None, None)
            vek, nm = times["vek"], times["notmuch"]
            ratio, holds = judge(vek, nm, GOAL_QUERY, False)
            goal = f"<= {GOAL_QUERY:g}x"
            if query.bound is not None:
                goal = f"< {query.bound:g} s (at 1,000,000)"
                holds = statistics.median(vek) < query.bound if vek else None
            options = lambda extra: (" " + " ".join(extra)) if extra else ""
            # A line a message where the row is not per file.
            files = counts if query.per_file else {"vek": None, "notmuch": None}
            if not query.per_file:
                messages = (counts["vek"], counts["notmuch"])
            self.report.queries.rows.append(
                (query.label, f"`{query.vek}`{options(query.vek_options)}",
                 f"`{query.notmuch}`{options(query.notmuch_options)}",
                 fmt_count(messages[0]), fmt_count(messages[1]),
                 fmt_count(files["vek"]), fmt_count(files["notmuch"]),
                 summary(vek, "s"), summary(nm, "s"), ratio_text(ratio), goal,
                 self.report.mark(holds)))


def replace_file(path, data):
    """Writes data in the folder's tmp/ and renames it over the message file
    path, as mail is delivered: a link to the old file elsewhere (a copy of
    the Maildir made with cp -al) keeps the old bytes."""
    fresh = os.path.join(os.path.dirname(os.path.dirname(path)), "tmp",
                         "bench-" + os.path.basename(path))
    with open(fresh, "wb") as f:
        f.write(data)
    os.replace(fresh, path)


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


class Query(collections.namedtuple(
        "Query", "label vek notmuch vek_options notmuch_options bound per_file",
        defaults=((), (), None, True))):
    """A query that both tools can say, in each one's words: its options,
    an absolute bound in seconds (else the goal is notmuch's time), and
    whether vek lists every file of a match (else a line a message)."""


def make_queries(gen, seed, count):
    world = gen.World(seed, count)
    rare = world.words[3000]
    sender_name, sender_addr = world.people[5]
    first_name = world.people[1][0].split()[0]
    # A phrase from a thread's subject: two words that stand side by side.
    _, subject = gen.thread_place(world, count // 3)
    words = [w for w in subject.split() if w.isalpha() and w.isascii()]
    phrase = " ".join(words[:2]) if len(words) >= 2 else "the patch"
    return [
        Query("a rare word", rare, rare),
        Query("a common word", COMMON_WORD, COMMON_WORD),
        Query("a word in every message", "the", "the"),
        Query("a sender's address", f"from:{sender_addr}", f"from:{sender_addr}"),
        Query("a sender's name", f"from:{first_name.lower()}", f"from:{first_name.lower()}"),
        Query("a subject phrase", f'subject:"{phrase}"', f'subject:"{phrase}"'),
        Query("a body phrase", '"the patch"', '"the patch"'),
        Query("a date range", "date:2021-01-01..2021-06-30", "date:2021-01-01..2021-06-30"),
        Query("a word and not another", "patch and not thanks", "patch and not thanks"),
        Query("a word in a date range", "review and date:2022..2023",
              "review and date:2022..2023"),
        Query("either of two words", f"{rare} or merge", f"{rare} or merge"),
        Query("a folder", "maildir:/lists/devel", "folder:lists/devel"),
        Query("a flag", "flag:flagged", "tag:flagged"),
        Query("an accented word", "Zürich", "Zürich"),
        Query("a common word, by date, first 50", COMMON_WORD, COMMON_WORD,
              ["--sort=date", "--limit=50"], ["--sort=newest-first", "--limit=50"],
              GOAL_FIRST50, False),
    ]


def cpu_count(cores):
    """The CPUs of a taskset list such as 0,1 or 0-3,8."""
    n = 0
    for part in cores.split(","):
        low, _, high = part.partition("-")
        n += int(high) - int(low) + 1 if high else 1
    return n


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--messages", type=int, default=20000,
                    help="messages of the generated Maildir (default 20000)")
    ap.add_argument("--seed", default="1", help="seed of the generated Maildir (default 1)")
    ap.add_argument("--maildir", help="a Maildir made by gen-maildir.py with --seed "
                    "(default: make one in the work directory); it ends as it began")
    ap.add_argument("--vek", default=os.path.join(REPO, "build-rel", "tools", "vek"),
                    help="the vek program (default: build-rel/tools/vek, a release build)")
    ap.add_argument("--runs", type=int, default=7,
                    help="runs of each query and of the unchanged index (default 7)")
    ap.add_argument("--index-runs", type=int, default=3,
                    help="runs of each index from empty (default 3)")
    ap.add_argument("--notmuch-index-runs", type=int,
                    help="notmuch's runs from empty, the first ones (default: --index-runs; "
                    "notmuch takes minutes for 100,000 messages)")
    ap.add_argument("--cores", help="run every program on these CPUs only "
                    "(taskset -c, such as 0,1); the index goal is then "
                    f"{GOAL_INDEX_RATE_FEW:g}x on {FEW_CORES} cores or fewer")
    ap.add_argument("--no-notmuch", action="store_true",
                    help="measure vek alone (and mairix), for the goals of 1,000,000 messages")
    ap.add_argument("--no-mairix", action="store_true", help="leave mairix out")
    ap.add_argument("--work", help="work directory, kept (default: a temporary one, removed)")
    ap.add_argument("--markdown", action="store_true", help="print the table in Markdown")
    args = ap.parse_args()

    if not os.access(args.vek, os.X_OK):
        ap.error(f"{args.vek}: no such program; build it with "
                 "'meson setup build-rel -Dbuildtype=release && meson compile -C build-rel'")
    needed = (["/usr/bin/time"] + ([] if args.no_notmuch else ["notmuch"])
              + (["taskset"] if args.cores else []))
    for prog in needed:
        if not shutil.which(prog):
            ap.error(f"{prog} is missing (Debian packages: time, notmuch, util-linux)")
    if args.runs < 1 or args.index_runs < 1:
        ap.error("--runs and --index-runs must be positive")
    if args.notmuch_index_runs is None:
        args.notmuch_index_runs = args.index_runs
    if not 1 <= args.notmuch_index_runs <= args.index_runs:
        ap.error("--notmuch-index-runs must be between 1 and --index-runs")
    cores = os.cpu_count()
    if args.cores:
        try:
            cores = cpu_count(args.cores)
        except ValueError:
            ap.error(f"--cores={args.cores}: not a list of CPUs such as 0,1 or 0-3")
    args.few_cores = cores <= FEW_CORES

    work = args.work or tempfile.mkdtemp(prefix="vek-bench-")
    os.makedirs(work, exist_ok=True)
    bench = None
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
        mairix = bool(shutil.which("mairix")) and not args.no_mairix
        tools = Tools(os.path.abspath(args.vek), maildir, work, args.cores, mairix)
        bench = Bench(args, tools, count, work)
        load_before = os.getloadavg()[0]
        bench.indexing()
        bench.long_answers()
        bench.queries(make_queries(gen, args.seed, count))
        # Last: the Maildir is put back, but not the databases.
        bench.changes()
        base = Runs()
        for _ in range(args.runs):
            base.add("vek", run(["true"], tools.env)[0])
        bench.add_index_row("starting a program (true), for scale", base, "s")
        # Other work on the machine slows vek's threads more than notmuch's
        # one: say how busy it was.
        where = f"cores {args.cores} (taskset)" if args.cores else f"{cores} cores"
        print(f"{count} messages ({size / 1e6:.0f} MB), median (lowest-highest) of "
              f"{args.index_runs} runs from empty ({args.notmuch_index_runs} of notmuch) "
              f"and {args.runs} of the others; {where}, load average {load_before:.1f} "
              f"at the start, {os.getloadavg()[0]:.1f} at the end\n")
        bench.report.print(args.markdown)
    except Failed as e:
        log(f"bench-search: {e}")
        return 1
    finally:
        if bench:
            bench.restore()
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
