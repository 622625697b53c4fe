#!/usr/bin/env bash
# vek at work on mail of its own: makes a sample Maildir with the search
# benchmark's generator, indexes it and runs a few searches, each shown as
# the command a user would type and what it prints. `./build.sh demo` runs
# it on the build; the demo's test on a few hundred messages.
#
#   tools/vek-demo.sh [-n MESSAGES] BUILDDIR [DIR]
#
# DIR (default: BUILDDIR/demo) is made anew, and holds the Maildir and the
# database afterwards, for searches of your own.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)

# A few thousand messages: enough for every search below to find some,
# made and indexed in a few seconds.
messages=2000
if [ "${1-}" = -n ]; then
	messages=$2
	shift 2
fi
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
	echo "usage: $0 [-n MESSAGES] BUILDDIR [DIR]" >&2
	exit 2
fi
vek=$(cd "$1" && pwd)/tools/vek
dir=${2:-$1/demo}
if [ ! -x "$vek" ]; then
	echo "$0: no vek in $1/tools: build first (./build.sh)" >&2
	exit 2
fi

rm -rf "$dir"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
maildir=$dir/Maildir
db=$dir/db

# Shows a command as a user would type it (the database aside), then runs
# it on the demo's database.
show() {
	local word line='$ vek'
	for word in "$@"; do
		if [[ $word =~ ^[A-Za-z0-9:=/._@-]+$ ]]; then
			line+=" $word"
		else
			line+=" '$word'"
		fi
	done
	printf '\n%s\n' "$line"
	"$vek" "$@" --db="$db"
}

# A search that finds nothing says so; only an error stops the demo.
search() {
	local status=0
	show find "$@" || status=$?
	if ((status == 1)); then
		echo "(no match)"
	elif ((status != 0)); then
		exit "$status"
	fi
}

echo "Making $messages messages of sample mail in $maildir"
python3 "$source_dir/bench/gen-maildir.py" --messages "$messages" "$maildir" 2>&1
echo
echo "Indexing it into $db; each command below is given --db=$db."
show index --maildir="$maildir" 2>&1
echo
echo "Indexing again: nothing changed, so nothing is read."
show index --maildir="$maildir" 2>&1

echo
echo "Searching (date, sender, subject and path of each match, newest first):"
search --count patch
search --limit=3 from:alice
search --limit=3 'subject:release and not flag:seen'
search --limit=3 --sort=relevance '"the patch"'
search --count 'date:2022 and maildir:/lists/devel'
search --limit=3 --format=path Zürich

echo
echo "The sample stays in $dir: try"
echo "  $vek find --db=$db QUERY"
