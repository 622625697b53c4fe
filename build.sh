#!/usr/bin/env bash
# Builds vek and runs its checks, installing the Debian packages it needs
# first when they are missing.
#
#   ./build.sh demo    build, then index a sample Maildir and search it
#   ./build.sh check   build, then run test-parser (the four parser checks)
#   ./build.sh test    build, then run the whole test suite
#
# BUILDDIR names the build directory (default: build). With CI set, the
# build treats warnings as errors.
set -euo pipefail
cd "$(dirname "$0")"

# tzdata: the date tests run under a time zone with daylight saving time;
# Xapian, GMime, libxml2 and ICU: the search library; man-db: the manual pages' test;
# json-glib: the tests that read the programs' JSON; locales:
# the vek-query tests make locales of other character sets; xapian-tools:
# the shard tests serve databases with xapian-tcpsrv; python3-jsonschema:
# the tests hold the programs' JSON to its schemas in doc/schema/; neomutt,
# mutt and tmux: a test drives both clients over a results folder.
packages=(meson ninja-build g++ pkg-config libglib2.0-dev tzdata
	libxapian-dev libgmime-3.0-dev libxml2-dev libicu-dev man-db libjson-glib-dev
	locales xapian-tools python3-jsonschema neomutt mutt tmux)

source ./debian-packages.sh

# Meson's summary as one line: "N passed, N failed".
print_totals() {
	awk '/^Ok:/ { ok = $2 }
	     /^Fail:/ || /^Unexpected Pass:/ || /^Timeout:/ { failed += $NF }
	     END { printf "%d passed, %d failed\n", ok, failed }' "$1"
}

install_missing "${packages[@]}"
# The demo's mail generator.
if [ "${1-}" = demo ] && ! command -v python3 >/dev/null; then
	install_missing python3
fi
builddir=${BUILDDIR:-build}
if [ ! -f "$builddir/build.ninja" ]; then
	meson setup "$builddir" ${CI:+-Dwerror=true}
fi
meson compile -C "$builddir"

case "${1:-check}" in
demo)
	tools/vek-demo.sh "$builddir"
	;;
check)
	"$builddir/test-parser"
	;;
test)
	log=$(mktemp)
	trap 'rm -f "$log"' EXIT
	status=0
	meson test -C "$builddir" --print-errorlogs | tee "$log" || status=$?
	print_totals "$log"
	exit "$status"
	;;
*)
	echo "usage: $0 [demo|check|test]" >&2
	exit 2
	;;
esac
