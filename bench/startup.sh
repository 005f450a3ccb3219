#!/bin/sh
# startup.sh REFERENCE LEVEL...: whole-process instruction counts under
# callgrind, each level beside a C program that writes the same message
# through stdio, and each level for a 1-byte and a 131,071-byte candidate
# (the longest one argument Linux takes).
set -eu

count() {
	valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
	    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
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
