#!/bin/sh
# ci_time.sh [CORES] [LOAD]: seconds that all of .ci/run takes, as CI runs
# it (CI=true, no standard input), in a fresh clone of this repository's
# HEAD, held to the first CORES cores of the machine (default 2) with
# taskset, while LOAD busy loops (default: one per other core) keep the
# rest of the machine busy.  It runs as .ci/run does: as root where
# packages are missing, which it installs first.
set -eu

cores=${1:-2}
all=$(nproc --all)
[ "$cores" -ge 1 ] && [ "$cores" -le "$all" ] ||
    { echo "ci_time.sh: CORES is from 1 to $all" >&2; exit 2; }
load=${2:-$((all - cores))}
top=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
work=$(mktemp -d)
pids=
trap 'for p in $pids; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
git clone -q "$top" "$work/clone"

# The rest of the machine busy, one loop a core outside those CI has.
i=0
while [ "$i" -lt "$load" ]; do
	core=$((cores + i % (all - cores > 0 ? all - cores : 1)))
	taskset -c "$core" sh -c 'while :; do :; done' &
	pids="$pids $!"
	i=$((i + 1))
done

start=$(date +%s)
rc=0
(cd "$work/clone" && CI=true taskset -c "0-$((cores - 1))" bash .ci/run </dev/null) \
    >"$work/ci.log" 2>&1 || rc=$?
end=$(date +%s)
[ "$rc" -eq 0 ] || { tail -50 "$work/ci.log"; echo "ci_time.sh: .ci/run failed ($rc)" >&2; }
echo "cores: $cores of $all, busy loops beside: $load"
echo ".ci/run: $((end - start)) s ($(( (end - start) / 60 )) min $(( (end - start) % 60 )) s), status $rc"
exit "$rc"
