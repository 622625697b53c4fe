#!/usr/bin/env bash
# Builds the Debian packages (libvek0, libvek-dev, vek) and the source
# package from a copy of the working tree and checks them with lintian.
# Installs the packages it needs first when they are missing. Prints "N
# passed, N failed" last: one check each for the build and lintian.
#
# DEB_BUILDDIR names the directory that holds the copy and the packages
# (default: build-deb). Extra arguments go to dpkg-buildpackage, for
# instance -j2.
set -euo pipefail
cd "$(dirname "$0")/.."

source ./debian-packages.sh

outdir=$(realpath -m "${DEB_BUILDDIR:-build-deb}")
version=$(dpkg-parsechangelog -S Version 2>/dev/null || sed -n '1s/.*(\(.*\)).*/\1/p' debian/changelog)
srcdir=$outdir/vek-$version

# The build dependencies that dpkg-checkbuilddeps finds unmet, without
# their versions.
unmet_build_depends() {
	dpkg-checkbuilddeps 2>&1 | sed -n 's/.*Unmet build dependencies: //p' |
		sed 's/([^)]*)//g; s/|[^ ]*//g'
}

install_missing dpkg-dev debhelper lintian fakeroot
# shellcheck disable=SC2046
install_missing $(unmet_build_depends)

passed=0 failed=0
build() {
	rm -rf "$outdir"
	mkdir -p "$srcdir"
	# The working tree as git sees it (untracked files too, ignored ones not).
	git ls-files -z --cached --others --exclude-standard |
		tar --null -T - -cf - | tar -xf - -C "$srcdir"
	# The source package too, from the clean copy, for lintian to check.
	(cd "$outdir" && dpkg-source -b "$(basename "$srcdir")")
	(cd "$srcdir" && dpkg-buildpackage -us -uc -b "$@")
}
if build "$@"; then
	passed=$((passed + 1))
	# Errors fail the check; warnings are shown for a look.
	if lintian --fail-on error --display-info --tag-display-limit 0 "$outdir"/vek_"$version"_*.changes \
		"$outdir"/vek_"$version".dsc; then
		passed=$((passed + 1))
	else
		failed=$((failed + 1))
	fi
else
	failed=$((failed + 2))
fi
ls "$outdir"/*.deb 2>/dev/null || true
echo "$passed passed, $failed failed"
((failed == 0))
