#!/bin/sh
# Wine as the kit's solve check and the tests run it, on the prefix
# $WINEPREFIX:
#
#   wine.sh run PROGRAM [ARGUMENT...]   runs wine, wineserver or wineboot
#   wine.sh stop WINESERVER             stops the prefix's server, and
#                                       takes its folder away
#   wine.sh folders                     where the prefix's server works
#
# Wine 10's wineserver aborts when TMPDIR is set at all ("free(): invalid
# pointer"), so nothing of Wine's is run with one, and its server works in
# /tmp.  There, in a folder that Debian's Wine makes for the prefix and
# names in $WINEPREFIX/wineserver, or else in .wine-<uid> as Wine itself
# has it, the server's folder is named by the prefix's device and inode.
# Wine leaves it behind when the server stops: stop takes it away, and
# its parent once empty, so that nothing is left in the shared temp
# folder.
set -u
unset TMPDIR

folders() {
	[ -d "$WINEPREFIX" ] || return 0
	set -- $(stat -c '%d %i' "$WINEPREFIX")
	want=$(printf 'server-%x-%x' "$1" "$2")
	mine=$(cat "$WINEPREFIX/wineserver" 2>/dev/null)
	case $mine in
	wine-[A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9][A-Za-z0-9])
		echo "/tmp/$mine/$want";;
	esac
	echo "/tmp/.wine-$(id -u)/$want"
}

case ${1-} in
run)
	shift
	exec "$@";;
stop)
	"$2" -k
	rc=$?
	for f in $(folders); do
		rm -rf "$f" && rmdir "${f%/*}" 2>/dev/null
	done
	exit $rc;;
folders)
	folders;;
*)
	echo "usage: wine.sh run PROGRAM [ARGUMENT...] | stop WINESERVER | folders" >&2
	exit 64;;
esac
