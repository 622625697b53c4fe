#!/usr/bin/env bash
# Builds the fuzz targets (clang, -Dfuzzing=true) twice and runs each, as
# many runs at once as there are cores:
#
# - against a sanitized library (-Db_sanitize=address,undefined), from its
#   seeds in fuzz/corpus/;
# - against a library built without the sanitizers, only the targets
#   sanitized: from nothing, and over each seed once. Code in the installed
#   headers that differs under the sanitizers then meets the library's
#   other half, as it does in a program that links the library as
#   installed; a fault that shows only so, such as memory taken by one
#   rule and given back by the other, fails here.
#
# Both libraries are built for coverage (-fsanitize=fuzzer-no-link), so
# that a run from nothing is steered by the library's code too, not only
# by the target's.
#
# A run fails on a crash, a failed check, a leak, a sanitizer report, an
# input slower than TimeoutSeconds or memory beyond RssLimitMb. Prints one
# line per run (executions and result) and "N passed, N failed" last.
#
#   fuzz/run-fuzzers.sh [SECONDS]    each timed run's time, default 60
#
# With the default, 2 cores take about 16 minutes: 2 for both builds, 14
# for the 28 timed runs.
#
# FUZZ_BUILDDIR names the sanitized build's directory (default:
# build-fuzz), and the other's with "-plain" after it. Crashing inputs are
# kept in fuzz/artifacts/, each run's log and new inputs in its build
# directory's fuzz-runs/. Run it after ./build.sh has installed the build's
# packages; it installs clang itself.
set -euo pipefail
cd "$(dirname "$0")/.."
source ./debian-packages.sh

# An input that takes longer is a hang: the seeds, the deep ones included,
# take well under a tenth of this under the sanitizers.
TimeoutSeconds=2
# Far above what the largest seed needs, far below what a 2-core CI machine
# has.
RssLimitMb=2048
# Coverage instrumentation for the libraries; the targets add libFuzzer.
Coverage=-fsanitize=fuzzer-no-link

seconds=${1:-60}
builddir=${FUZZ_BUILDDIR:-build-fuzz}
plaindir=$builddir-plain
jobs=$(nproc)

install_missing clang libclang-rt-14-dev

# build DIR MESON-OPTIONS...: sets DIR up once and builds the targets.
build() {
	local dir=$1
	shift
	if [ ! -f "$dir/build.ninja" ]; then
		CC=clang CXX=clang++ meson setup "$dir" -Dfuzzing=true \
			-Dc_args="$Coverage" -Dcpp_args="$Coverage" "$@" ${CI:+-Dwerror=true}
	fi
	meson compile -C "$dir" fuzzers
}
build "$builddir" -Db_sanitize=address,undefined
# The library's coverage hooks come with the targets, so it links with
# them undefined.
build "$plaindir" -Db_lundef=false

# Reports end the program, which libFuzzer then records as a crash.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

artifacts=$PWD/fuzz/artifacts
for dir in "$builddir" "$plaindir"; do
	rm -rf "$dir/fuzz-runs"
	mkdir -p "$dir/fuzz-runs"
done
mkdir -p "$artifacts"

targets=()
for exe in "$builddir"/fuzz/fuzz-*; do
	[ -f "$exe" ] && [ -x "$exe" ] && targets+=("${exe##*/fuzz-}")
done

# Each run, "DIR NAME FROM": the target NAME of build DIR, for SECONDS from
# its seeds or from nothing, or over each seed once.
runs=()
for name in "${targets[@]}"; do
	runs+=("$builddir $name seeds" "$plaindir $name nothing" "$plaindir $name once")
done

# Where a run keeps its log, status and corpus.
work_of() {
	echo "$1/fuzz-runs/$2-$3"
}

# New inputs go to the first corpus directory, so the seeds stay as they
# are. libFuzzer's max_len defaults to the largest seed, so the large ones
# are read whole.
fuzz_one() {
	local dir=$1 name=$2 from=$3 work status=0 seeds=() limit=(-max_total_time="$seconds")
	work=$(work_of "$@")
	mkdir -p "$work/corpus"
	[ "$from" != nothing ] && seeds=("fuzz/corpus/$name")
	[ "$from" = once ] && limit=(-runs=0)
	"$dir/fuzz/fuzz-$name" "$work/corpus" "${seeds[@]}" "${limit[@]}" \
		-timeout="$TimeoutSeconds" \
		-rss_limit_mb="$RssLimitMb" -print_final_stats=1 \
		-artifact_prefix="$artifacts/$name-${dir##*/}-$from-" >"$work/log" 2>&1 || status=$?
	echo "$status" >"$work/status"
}

# What went wrong, in libFuzzer's or a sanitizer's words.
failure_of() {
	grep -m 1 -o -E 'fuzz check failed: .*|ERROR: libFuzzer: [a-z0-9 -]*[a-z]|ERROR: [A-Za-z]+Sanitizer: [a-z-]+|runtime error: .*' "$1" ||
		echo "exit status $2"
}

summarize() {
	local dir=$1 name=$2 from=$3 work status execs label library=asan what="from $3"
	work=$(work_of "$@")
	[ "$dir" = "$plaindir" ] && library=plain
	[ "$from" = once ] && what="each seed once"
	label=$(printf '%-14s %-5s %-14s' "$name" "$library" "$what")
	if [ ! -d "fuzz/corpus/$name" ]; then
		echo "$label FAILED: no seeds in fuzz/corpus/$name"
		return 1
	fi
	status=$(cat "$work/status")
	execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
	if [ "$status" -eq 0 ]; then
		if [ "$from" = once ]; then
			printf '%s %10s runs: ok\n' "$label" "${execs:-?}"
		else
			printf '%s %10s runs in %ss: ok\n' "$label" "${execs:-?}" "$seconds"
		fi
		return 0
	fi
	printf '%s %10s runs: FAILED: %s\n' "$label" "${execs:-?}" "$(failure_of "$work/log" "$status")"
	sed 's/^/    /' "$work/log" | tail -n 40
	return 1
}

for run in "${runs[@]}"; do
	read -r dir name from <<<"$run"
	while (($(jobs -rp | wc -l) >= jobs)); do
		wait -n
	done
	if [ -d "fuzz/corpus/$name" ]; then
		fuzz_one "$dir" "$name" "$from" &
	fi
done
wait

passed=0 failed=0
for run in "${runs[@]}"; do
	read -r dir name from <<<"$run"
	if summarize "$dir" "$name" "$from"; then
		passed=$((passed + 1))
	else
		failed=$((failed + 1))
	fi
done
echo "$passed passed, $failed failed"
((failed == 0))
