#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer and
# UndefinedBehaviorSanitizer, leak detection on, and runs it with the
# README's test command. A sanitizer report fails the run, also one from a
# subprocess whose failure a test expected. Prints "N passed, N failed" last.
#
# SANITIZE_BUILDDIR names the build directory (default: build-asan); the
# reports stay in its sanitizer-reports/. Run it after ./build.sh has installed the
# build's packages.
set -euo pipefail
cd "$(dirname "$0")/.."

builddir=${SANITIZE_BUILDDIR:-build-asan}

# With the sanitizers' instrumentation GCC warns falsely that <regex> may
# use uninitialized members; the plain build still has that warning.
if [ ! -f "$builddir/build.ninja" ]; then
	meson setup "$builddir" -Db_sanitize=address,undefined \
		-Dcpp_args=-Wno-maybe-uninitialized ${CI:+-Dwerror=true}
fi

reports=$(realpath "$builddir")/sanitizer-reports
rm -rf "$reports"
mkdir -p "$reports"
# Every report ends its program, with a stack trace, and goes to a file of
# its own, so that a test that expects a subprocess to fail cannot hide it.
# The leak checker's record of dynamic thread-local storage, kept through
# __tls_get_addr, goes wrong in the modules that load GMime and crashes its
# scan ("Tracer caught signal 11"); without it the scan still reads each
# thread's static storage.
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=1:intercept_tls_get_addr=0:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
BUILDDIR="$builddir" ./build.sh test | tee "$log" || status=$?

if [ -n "$(ls -A "$reports")" ]; then
	echo "sanitizer reports (kept in $reports):"
	cat "$reports"/*
	# At least one failure: the test that made them may have passed, when
	# it expected its subprocess to fail.
	tail -n 1 "$log" | awk '{ printf "%d passed, %d failed\n", $1, ($3 > 0 ? $3 : 1) }'
	status=1
fi
exit "$status"
