#!/bin/sh
# build_time.sh: seconds that the README's test command takes from a fresh
# clone of this repository's HEAD, beside the same configure, build and
# tests run with one job, and the ratio of the two, on this many cores.
set -eu

top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

seconds() {
	dir=$1
	shift
	git clone -q "$top" "$work/$dir"
	start=$(date +%s.%N)
	(cd "$work/$dir" && sh -c "$*") >"$work/$dir.log" 2>&1 ||
	    { cat "$work/$dir.log"; exit 1; }
	end=$(date +%s.%N)
	echo "$start $end" | awk '{ printf "%.1f\n", $2 - $1 }'
}

parallel=$(seconds parallel 'cmake --workflow --preset dev')
serial=$(seconds serial 'cmake --preset dev && cmake --build --preset dev --parallel 1 &&
    ctest --preset dev --parallel 1')
echo "$parallel $serial $(nproc)" | awk '{
	printf "cores:               %6d\nREADME test command: %6.1f s\none job:             %6.1f s\nratio:               %6.2f\n",
	    $3, $1, $2, $1 / $2
}'
