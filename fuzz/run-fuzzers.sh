#!/usr/bin/env bash
# Builds the fuzz targets (clang, -Dfuzzing=true, the library sanitized too)
# and runs each from its seeds in fuzz/corpus/ for a bounded time, as many at
# once as there are cores. A target fails on a crash, a failed check, a
# leak, a sanitizer report, an input slower than TimeoutSeconds or memory
# beyond RssLimitMb. Prints one line per target (executions and result)
# and "N passed, N failed" last.
#
#   fuzz/run-fuzzers.sh [SECONDS]    each target's time, default 30
#
# FUZZ_BUILDDIR names the build directory (default: build-fuzz). Crashing
# inputs are kept in fuzz/artifacts/, each run's log and new inputs in the
# build directory's fuzz-runs/. Run it after ./build.sh has installed the
# build's packages; it installs clang itself.
set -euo pipefail
cd "$(dirname "$0")/.."
source ./debian-packages.sh

# An input that takes longer is a hang: the seeds, the deep ones included,
# take well under a tenth of this under the sanitizers.
TimeoutSeconds=2
# Far above what the largest seed needs, far below what a 2-core CI machine
# has.
RssLimitMb=2048

seconds=${1:-30}
builddir=${FUZZ_BUILDDIR:-build-fuzz}
jobs=$(nproc)

install_missing clang libclang-rt-14-dev
if [ ! -f "$builddir/build.ninja" ]; then
	CC=clang CXX=clang++ meson setup "$builddir" -Dfuzzing=true \
		-Db_sanitize=address,undefined ${CI:+-Dwerror=true}
fi
meson compile -C "$builddir" fuzzers

# Reports end the program, which libFuzzer then records as a crash.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

runs=$(realpath "$builddir")/fuzz-runs
artifacts=$PWD/fuzz/artifacts
rm -rf "$runs"
mkdir -p "$runs" "$artifacts"

targets=()
for exe in "$builddir"/fuzz/fuzz-*; do
	[ -f "$exe" ] && [ -x "$exe" ] && targets+=("${exe##*/fuzz-}")
done

# New inputs go to the first corpus directory, so the seeds stay as they
# are. libFuzzer's max_len defaults to the largest seed, so the large ones
# are read whole.
fuzz_one() {
	local name=$1 work="$runs/$1" status=0
	mkdir -p "$work/corpus"
	"$builddir/fuzz/fuzz-$name" "$work/corpus" "fuzz/corpus/$name" \
		-max_total_time="$seconds" -timeout="$TimeoutSeconds" \
		-rss_limit_mb="$RssLimitMb" -print_final_stats=1 \
		-artifact_prefix="$artifacts/$name-" >"$work/log" 2>&1 || status=$?
	echo "$status" >"$work/status"
}

# What went wrong, in libFuzzer's or a sanitizer's words.
failure_of() {
	grep -m 1 -o -E 'fuzz check failed: .*|ERROR: libFuzzer: [a-z0-9 -]*[a-z]|ERROR: [A-Za-z]+Sanitizer: [a-z-]+|runtime error: .*' "$1" ||
		echo "exit status $2"
}

summarize() {
	local name=$1 work="$runs/$1" status execs
	if [ ! -d "fuzz/corpus/$name" ]; then
		printf '%-14s FAILED: no seeds in fuzz/corpus/%s\n' "$name" "$name"
		return 1
	fi
	status=$(cat "$work/status")
	execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
	if [ "$status" -eq 0 ]; then
		printf '%-14s %10s runs in %ss: ok\n' "$name" "${execs:-?}" "$seconds"
		return 0
	fi
	printf '%-14s %10s runs: FAILED: %s\n' "$name" "${execs:-?}" "$(failure_of "$work/log" "$status")"
	sed 's/^/    /' "$work/log" | tail -n 40
	return 1
}

for name in "${targets[@]}"; do
	while (($(jobs -rp | wc -l) >= jobs)); do
		wait -n
	done
	if [ -d "fuzz/corpus/$name" ]; then
		fuzz_one "$name" &
	fi
done
wait

passed=0 failed=0
for name in "${targets[@]}"; do
	if summarize "$name"; then
		passed=$((passed + 1))
	else
		failed=$((failed + 1))
	fi
done
echo "$passed passed, $failed failed"
((failed == 0))
