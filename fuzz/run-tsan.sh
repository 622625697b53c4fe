#!/usr/bin/env bash
# Builds vek with ThreadSanitizer and runs `vek index` on generated
# Maildirs: from empty, unchanged, after renames, removals and additions,
# with 1, 4 and 16 reading threads, in parts (a small batch) and stopped by
# SIGINT and SIGTERM while it reads, commits and merges; `vek find` runs
# beside it; then the indexer's tests. Any report fails the run. Takes
# several minutes: it is not part of the normal suite.
#
# TSAN_BUILDDIR names the build directory (default: build-tsan); the
# reports stay in its tsan-reports/. MESSAGES sets the size of the large
# Maildir (default 20000).
set -euo pipefail
cd "$(dirname "$0")/.."

builddir=${TSAN_BUILDDIR:-build-tsan}
messages=${MESSAGES:-20000}
if [ ! -f "$builddir/build.ninja" ]; then
	meson setup "$builddir" -Db_sanitize=thread -Dbuildtype=debugoptimized
fi
meson compile -C "$builddir"

reports=$(realpath "$builddir")/tsan-reports
rm -rf "$reports"
mkdir -p "$reports"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# GLib and GMime are not instrumented, so their own locks and atomics are
# invisible and every object that they share between threads under those
# locks (GObject classes, GMime's charset cache, GLib's time zones) looks
# raced: the accesses of uninstrumented code are left out, ours are all
# checked. GSlice hands memory between threads through its own caches. A
# report ends no program: the runs go on, and any report fails the whole.
export TSAN_OPTIONS="halt_on_error=0 exitcode=0 ignore_noninstrumented_modules=1 log_path=$reports/tsan"
export G_SLICE=always-malloc

vek=$builddir/tools/vek
index() { "$vek" index --quiet "$@"; }
# A run that a signal may stop: it ends well, or by the signal (timeout
# says 124 when it sent one).
stoppable() { "$@" || [ $? -ge 124 ]; }

python3 bench/gen-maildir.py -n 2000 "$work/small" >/dev/null
python3 bench/gen-maildir.py -n "$messages" "$work/large" >/dev/null

# A few changes of every kind that an incremental run meets.
change_maildir() {
	local md=$1 n=0 f
	for f in "$md"/cur/*; do
		case $((n++ % 30)) in
		0) mv "$f" "${f%%:2,*}:2,FRS" ;;               # flags changed
		1) rm "$f" ;;                                   # removed
		2) cp "$f" "$md/new/added.$n.host" ;;           # added
		3) mv "$f" "$md/archive/2023/cur/" ;;           # moved
		esac
	done
}

for jobs in 1 4 16; do
	db=$work/db-small-$jobs
	index --maildir="$work/small" --db="$db" -j "$jobs"
	index --maildir="$work/small" --db="$db" -j "$jobs"
done
# Small batches: the parts and the merge run, and an incremental run.
index --maildir="$work/small" --db="$work/db-parts" -j 16 --batch=50
change_maildir "$work/small"
index --maildir="$work/small" --db="$work/db-parts" -j 4 --batch=20
index --maildir="$work/small" --db="$work/db-small-4" -j 4

# Stopped while reading, after a given message, and then finished.
for signal in INT TERM; do
	db=$work/db-stop-$signal
	VEK_INDEX_TEST_KILL_AFTER=300:$signal stoppable index --maildir="$work/small" --db="$db" -j 4 --batch=100
	index --maildir="$work/small" --db="$db" -j 4
done
# A batch of one commits after every message, so that a signal lands in a
# commit; at the end of the large run the merge takes seconds.
for delay in 2 5 9 14; do
	db=$work/db-commit-$delay
	stoppable timeout -s INT "$delay" "$vek" index --quiet --maildir="$work/small" --db="$db" -j 4 --batch=1
	index --maildir="$work/small" --db="$db" -j 4
done

# The large Maildir from empty in parts, with vek find beside it; then
# unchanged; then stopped at several moments, the merge among them.
index --maildir="$work/large" --db="$work/db-large" -j 16 --batch=500 &
pid=$!
find_errors=0
while kill -0 "$pid" 2>/dev/null; do
	# Exit status 2 is an error; before the first commit there is no index.
	if [ -e "$work/db-large/XAPIANDB" ]; then
		"$vek" find --db="$work/db-large" --count subject:the >/dev/null || [ $? -eq 1 ] ||
			find_errors=$((find_errors + 1))
	fi
	sleep 1
done
wait "$pid"
index --maildir="$work/large" --db="$work/db-large" -j 16
for delay in 20 40 60 80; do
	db=$work/db-large-stop-$delay
	stoppable timeout -s TERM "$delay" "$vek" index --quiet --maildir="$work/large" --db="$db" -j 16 --batch=1000
	index --maildir="$work/large" --db="$db" -j 16
done

status=0
if [ "$find_errors" -gt 0 ]; then
	echo "vek find failed $find_errors times while vek index ran"
	status=1
fi
MESON_TESTTHREADS=${MESON_TESTTHREADS:-4} meson test -C "$builddir" --no-rebuild --print-errorlogs \
	test-vek-index test-vek-message test-vek-maildir test-vek-database test-vek-record \
	test-vek-words test-vek-html test-vek-search-proc || status=$?

if [ -n "$(ls -A "$reports")" ]; then
	echo "ThreadSanitizer reports (kept in $reports):"
	cat "$reports"/*
	status=1
fi
exit "$status"
