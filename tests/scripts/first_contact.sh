#!/bin/sh
# first_contact.sh [SUITE...]: what a newcomer does with README.md alone, on
# a fresh Debian of each suite (default: bookworm trixie, Debian 12 and 13):
# a minbase root with empty package lists, then README's install block,
# its clone and its two commands, as they stand there, run as root under
# `env -i` (PATH and HOME only, no LANG) from a folder whose name has a
# space; then the two commands again in a `git archive` of HEAD, a source
# without history.  The clone is of this checkout's HEAD, given in place
# of the repository's address.
#
# Needs root (chroot, mount), debootstrap and a Debian mirror: $MIRROR, or
# the first one of this system's apt sources.  The minbase roots are kept
# in $FIRST_CONTACT_CACHE (default: ${TMPDIR:-/tmp}/first-contact).
# Prints a line per suite, passed with the packages installed and the
# time, or failed with its log; exits 1 if any failed.
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
cache=${FIRST_CONTACT_CACHE:-${TMPDIR:-/tmp}/first-contact}
[ $# -gt 0 ] || set -- bookworm trixie
[ "$(id -u)" = 0 ] || { echo "first_contact.sh: needs root (chroot, mount)" >&2; exit 2; }
command -v debootstrap >/dev/null ||
	{ echo "first_contact.sh: needs debootstrap (Debian: debootstrap)" >&2; exit 2; }
mirror=${MIRROR:-$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null)}
[ -n "$mirror" ] || mirror=$(awk '/^deb / {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
[ -n "$mirror" ] || { echo "first_contact.sh: no Debian mirror: set MIRROR" >&2; exit 2; }

# The README's fenced block that follows the line matching $1 in its
# "From nothing to green" section, as it stands.
block() {
	awk -v after="$1" '
		/^## / { in_section = ($0 == "## From nothing to green") }
		in_section && $0 ~ after { armed = 1; next }
		armed && /^```$/ { if (open) exit; open = 1; next }
		open { print }
	' "$here/README.md"
}
install=$(block '^On a fresh Debian')
clone=$(block '^Get the source')
level=$(block '^Build and run a level')
tests=$(block '^Build and run every test')
for b in install clone level tests; do
	eval "text=\$$b"
	[ -n "$text" ] || { echo "first_contact.sh: README.md has no $b block under \"From nothing to green\"" >&2; exit 2; }
done
# The level's failure message, byte for byte, as tests/facts.cmake writes
# it for every test (its \n escapes made line feeds).
failure=$(sed -n 's/^set(ZORBEL_FAILURE_MESSAGE "\(.*\)")$/\1/p' "$here/tests/facts.cmake")
[ -n "$failure" ] || { echo "first_contact.sh: tests/facts.cmake sets no ZORBEL_FAILURE_MESSAGE" >&2; exit 2; }
mkdir -p "$cache"
printf '%b' "$failure" >"$cache/failure"
case $clone in
*"<the repository's address>"*) ;;
*) echo "first_contact.sh: README's clone block names no <the repository's address>: $clone" >&2; exit 2 ;;
esac

inroot() {
	r=$1; shift
	chroot "$r" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}
unmount() {
	for m in sys dev/pts dev proc; do umount "$1/$m" 2>/dev/null; done
}

status=0
for suite in "$@"; do
	base=$cache/$suite/base root=$cache/$suite/root log=$cache/$suite/log
	mkdir -p "$cache/$suite"
	if [ ! -f "$base/.ready" ]; then
		rm -rf "$base"
		debootstrap --variant=minbase "$suite" "$base" "$mirror" >"$log" 2>&1 ||
			{ echo "$suite: debootstrap failed, see $log"; status=1; continue; }
		printf 'Types: deb\nURIs: %s\nSuites: %s %s-updates\nComponents: main\n' \
			"$mirror" "$suite" "$suite" >"$base/etc/apt/sources.list.d/debian.sources"
		rm -f "$base/etc/apt/sources.list"
		touch "$base/.ready"
	fi
	unmount "$root"
	if findmnt -rn -o TARGET | grep -q "^$root/"; then
		echo "$suite: $root still has mounts"; status=1; continue
	fi
	rm -rf "$root"
	cp -a "$base" "$root"
	# A fresh system has fetched no package list yet.
	rm -rf "$root"/var/lib/apt/lists/*
	[ -e "$root/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n' >"$root/etc/hosts"
	git -C "$here" bundle create "$root/root/zorbel.bundle" HEAD >/dev/null 2>&1 &&
		git clone -q --bare "$root/root/zorbel.bundle" "$root/root/zorbel.git" ||
		{ echo "$suite: cannot copy HEAD into the root"; status=1; continue; }
	mkdir -p "$root/root/from an archive"
	git -C "$here" archive HEAD | tar -x -C "$root/root/from an archive"
	before=$(ls "$root/var/lib/dpkg/info/"*.list | wc -l)
	mount -t proc proc "$root/proc" && mount --bind /dev "$root/dev" &&
		mount --bind /dev/pts "$root/dev/pts" && mount -t sysfs sysfs "$root/sys"
	t0=$(date +%s)
	clone_here=$(printf '%s\n' "$clone" | sed "s|<the repository's address>|/root/zorbel.git|")
	# The first command plays a wrong guess: the level's failure, status 1.
	inroot "$root" sh -c "
		set -e
		$install
		mkdir -p '/root/first contact' && cd '/root/first contact'
		$clone_here
		set +e
		sh -c \"\$1\" sh >/root/level.out 2>/root/level.err
		echo \$? >/root/level.status
		set -e
		$tests
		cd '/root/from an archive'
		$tests
	" sh "$level" >"$log" 2>&1 </dev/null
	rc=$?
	unmount "$root"
	after=$(ls "$root/var/lib/dpkg/info/"*.list | wc -l)
	t=$(( $(date +%s) - t0 ))
	said=$(tail -c 200 "$root/root/level.out" 2>/dev/null)
	got=$(cat "$root/root/level.status" 2>/dev/null)
	if [ $rc -ne 0 ]; then
		echo "$suite: failed ($rc), see $log"; status=1
	elif [ "$got" != 1 ] || ! tail -c "$(wc -c <"$cache/failure")" "$root/root/level.out" |
	    cmp -s - "$cache/failure"; then
		echo "$suite: the level said \"$said\" with status $got, not its failure, see $log"; status=1
	else
		echo "$suite: passed in $t s, $((after - before)) packages installed by the README's block"
	fi
done
exit $status
