#!/usr/bin/env bash
# Runs the hostile inputs of gen-attack.py at full size against a release
# build and prints, for each, the exit status, wall time and peak memory
# (/usr/bin/time -v). The tests run the same inputs at the sizes that show
# each bound; this is for the figures.
#
#   bench/run-attacks.sh BUILDDIR WORKDIR [TIMEOUT_SECONDS]
#
# WORKDIR receives a Maildir (bench/gen-maildir.py, 20,000 messages, plus
# the attack messages) and its index; it is made once and then reused.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=$2
limit=${3:-120}
vek=$build/tools/vek
gen=$here/gen-attack.py
mkdir -p "$work"
cd "$work"

# A query of a million words is some megabytes of arguments: the kernel
# allows a quarter of the stack limit.
ulimit -s 262144

# Prints "NAME: exit STATUS, S s, RSS MB" for the command after NAME.
measure() {
	local name=$1
	shift
	local status=0
	rm -f time.out
	timeout "$limit" /usr/bin/time -v -o time.out "$@" >out.txt 2>err.txt || status=$?
	local secs rss
	secs=$(awk -F': ' '/Elapsed/ { n = split($2, t, ":"); s = 0;
		for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' time.out 2>/dev/null || true)
	rss=$(awk '/Maximum resident/ { printf "%.0f", $NF / 1024 }' time.out 2>/dev/null || true)
	[ "$status" = 124 ] && secs=">$limit"
	printf '%-28s exit %3s  %8s s  %6s MB  %s\n' "$name" "$status" "${secs:-?}" "${rss:-?}" \
		"$(head -c 150 err.txt | tr '\n' ' ')"
}

if [ ! -d md ]; then
	python3 "$here/gen-maildir.py" -n 20000 md >/dev/null
	mkdir -p md/attack/{cur,new,tmp}
	python3 "$gen" message held 300000 >md/attack/cur/held:2,S
	python3 "$gen" message siblings 10000 >md/attack/cur/siblings:2,S
	python3 "$gen" message quoted 10000 >md/attack/cur/quoted:2,S
	python3 "$gen" message deep 100000 >md/attack/cur/deep:2,S
fi
rm -rf db
measure "index 20,000 + attacks" "$vek" index -q -m md -d db

for attack in "or-held 300000" "or-absent 600000" "and 1000000" "phrase 10000" \
	"phrase 300000" "or-held 12000" "body-phrase 9000"; do
	set -- $attack
	python3 "$gen" query "$1" "$2" >query.txt
	mapfile -t words <query.txt
	measure "find $1 $2" "$vek" find --count -d db "${words[@]}"
done

# Large messages: one alone, and eight at once.
for attack in "header 10000000" "body 25000000"; do
	set -- $attack
	rm -rf big bigdb
	mkdir -p big/{cur,new,tmp}
	python3 "$gen" message "$1" "$2" >big/cur/one:2,S
	measure "index one $1 $2" "$vek" index -q -m big -d bigdb
done
rm -rf big bigdb
mkdir -p big/{cur,new,tmp}
python3 "$gen" message body 25000000 >big/cur/0:2,S
for i in 1 2 3 4 5 6 7; do cp big/cur/0:2,S "big/cur/$i:2,S"; done
measure "index eight body 25000000" "$vek" index -q -m big -d bigdb

# A sparse file beyond 4 GiB: skipped before it is read.
truncate -s 5G big/cur/sparse:2,S
measure "index sparse 5 GiB" "$vek" index -q -m big -d bigdb
rm -rf big bigdb
