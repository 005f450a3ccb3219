#!/bin/sh
# startup.sh REFERENCE LEVEL...: whole-process instruction counts under
# callgrind, each level beside a C program that writes the same message
# through stdio, and each level for a 1-byte and a 131,071-byte candidate
# (the longest one argument Linux takes).
set -eu

if ! command -v valgrind >/dev/null 2>&1; then
	echo "startup.sh: valgrind not found: the counts come from its callgrind" \
	    "(Debian: valgrind)" >&2
	exit 1
fi

# A count, or the end of the benchmark: no figure is better than a wrong one.
count() {
	n=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
	    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p')
	case $n in
	''|*[!0-9]*|0)
		echo "startup.sh: callgrind counted nothing for $1" >&2
		exit 1 ;;
	esac
	echo "$n"
}

reference=$1
shift
long=$(head -c 131071 /dev/zero | tr '\0' A)
ref=$(count "$reference")
printf '%-20s %12s %12s %10s %10s\n' program 1-byte 131071-byte 'x ref' 'long/short'
printf '%-20s %12s %12s %10s %10s\n' "reference (C stdio)" "$ref" - 1.000 -
for level in "$@"; do
	short=$(count "$level" A)
	longc=$(count "$level" "$long")
	awk -v n="$(basename "$level")" -v s="$short" -v l="$longc" -v r="$ref" 'BEGIN {
		printf "%-20s %12d %12d %10.3f %+9.3f%%\n", n, s, l, s / r, (l - s) * 100 / s
	}'
done
