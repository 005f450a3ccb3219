#!/bin/sh
# wine_server_gone.sh WINE_SH: nothing is left of the tests' Wine prefix's
# server: no process works in its folder (gone or not), and no such folder
# is left in the temp folder.
folders=$(sh "$1" folders)
[ -n "$folders" ] || { echo "no prefix at $WINEPREFIX"; exit 1; }
want=${folders##*/}
for try in $(seq 30); do
	left=
	for p in /proc/[0-9]*; do
		case $(readlink "$p/cwd" 2>/dev/null) in
		*/"$want"|*/"$want"" (deleted)") left="$left ${p#/proc/}";;
		esac
	done
	[ -z "$left" ] && break
	sleep 1
done
[ -z "$left" ] || { echo "a wineserver of $WINEPREFIX ($want) still runs:$left"; exit 1; }
for f in $folders; do
	[ ! -e "$f" ] || { echo "the server's folder $f is left in the temp folder"; exit 1; }
done
echo "no wineserver of $WINEPREFIX runs, and its folder is gone"
