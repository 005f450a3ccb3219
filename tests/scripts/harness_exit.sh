#!/bin/sh
# harness_exit.sh HARNESS LEVEL_FILE LEVEL: the harness leaves nothing
# behind, however it ends.  Its files go in a folder of its own under
# TMPDIR, gone when it returns and when SIGTERM, SIGINT or SIGHUP stops it,
# which it does at once; and no program it started outlives it, SIGKILL
# included.  The level runs through a
# launcher that writes its process id and waits, so that the harness is
# stopped while a program of its own runs.
set -u
harness=$1 exe=$2 level=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/zorbel-exit-XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
fail() {
	echo "FAILED: $*"
	exit 1
}
cat >"$work/launcher" <<'LAUNCHER'
#!/bin/sh
echo $$ >"$ZORBEL_PID_FILE.new" && mv "$ZORBEL_PID_FILE.new" "$ZORBEL_PID_FILE"
exec sleep 300
LAUNCHER
chmod +x "$work/launcher"

# It returns: its folder is gone with it.
mkdir "$work/returned"
TMPDIR="$work/returned" "$harness" --exe="$exe" --level="$level" --suites=solve \
	>"$work/log" 2>&1 || { cat "$work/log"; fail "its solve tests failed"; }
[ -z "$(ls -A "$work/returned")" ] || fail "a run that returned left $(ls -A "$work/returned")"
echo "returned: its folder is gone"

# Stopped by each signal it takes, and by SIGKILL, which it cannot: it
# ends at once, within a deadline far above what ending takes and far
# below the launcher's wait, and no program it started outlives it; but
# for SIGKILL, its folder goes with it too.
for sig in TERM INT HUP KILL; do
	mkdir "$work/$sig"
	ZORBEL_PID_FILE="$work/$sig.pid" TMPDIR="$work/$sig" "$harness" --exe="$exe" \
		--level="$level" --suites=solve --launcher="$work/launcher" >"$work/log" 2>&1 &
	run=$!
	# Limits on a hang, not on a slow machine: a healthy run takes a
	# fraction of either.
	for _ in $(seq 600); do
		[ -e "$work/$sig.pid" ] && break
		sleep 0.1
	done
	[ -e "$work/$sig.pid" ] || { cat "$work/log"; fail "SIG$sig: the launcher never ran"; }
	child=$(cat "$work/$sig.pid")
	[ -n "$(ls -A "$work/$sig")" ] || fail "SIG$sig: no folder of the harness in TMPDIR as it runs"
	kill -"$sig" "$run"
	for _ in $(seq 300); do
		kill -0 "$run" 2>/dev/null || break
		sleep 0.1
	done
	if kill -0 "$run" 2>/dev/null; then
		kill -9 "$run" "$child" 2>/dev/null
		fail "SIG$sig: the harness still ran 30 s after it"
	fi
	wait "$run"
	for _ in $(seq 300); do
		kill -0 "$child" 2>/dev/null || break
		sleep 0.1
	done
	if kill -0 "$child" 2>/dev/null; then
		kill -9 "$child"
		fail "SIG$sig: the program it ran (process $child) outlived the harness"
	fi
	if [ "$sig" != KILL ] && [ -n "$(ls -A "$work/$sig")" ]; then
		fail "SIG$sig: the harness left $(ls -A "$work/$sig") in TMPDIR"
	fi
	echo "SIG$sig: the harness ended, and the program it ran with it"
done
for sig in TERM INT HUP; do
	[ -z "$(ls -A "$work/$sig")" ] && echo "SIG$sig: its folder is gone"
done
echo "the harness leaves nothing behind"
