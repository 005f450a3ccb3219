#!/bin/sh
# wine_prefix.sh WINE_SH WINESERVER WINE: the tests' Wine prefix
# ($WINEPREFIX), made anew, and its server started, persistent, for every
# run to share.  The server, and Wine's own processes that wineboot
# starts, outlive this script: their output goes to a file, not to CTest,
# which would wait for them to close it.  Wine's rare failure to map its
# shared user data (see tests/harness/run.cpp) can strike wineboot too,
# half-making the prefix: made anew, at most three times.
wine_sh=$1 server=$2 wine=$3
log="$WINEPREFIX.log"
for try in 1 2 3; do
	sh "$wine_sh" stop "$server" 2>/dev/null
	rm -rf "$WINEPREFIX"
	mkdir -p "$WINEPREFIX" && sh "$wine_sh" run "$server" -p >"$log" 2>&1 &&
		sh "$wine_sh" run "$wine" wineboot --init >>"$log" 2>&1 </dev/null &&
		exit 0
	grep -q '^err:virtual:' "$log" || break
	echo "wineboot failed to start, try $try of 3:"; cat "$log"
done
cat "$log"
exit 1
