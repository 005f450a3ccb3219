#!/usr/bin/env python3
"""Solve a release's levels from its authors' kit, as a player would.

usage: solve_check.py [--strict] [--kit FOLDER] (RELEASE_FOLDER | ARCHIVE)...

For each archive (every archive a release folder's SHA256SUMS lists, each
held to its sum there first), its page of the kit (<archive's stem>.md, in
the kit folder) gives the intended patches of exactly its files.  The
archive is read whole, its compression's own check included, and its files
are held to the SHA256SUMS inside it before anything is patched.  Each patch
is made on a copy of the level unpacked from the archive, the bytes before
checked at each offset first, and the copy is run where it can run here: the
expected value must get the success message and status 0, and the value
with its last byte changed the failure message and status 1.  A file that
nothing here runs (macOS) is patched and its bytes checked; with --strict,
one whose runner is missing here (qemu-user, Wine, Node) fails the check.

An archive is refused, and nothing of it written, past the first file of
more than 16 MiB or past 64 MiB unpacked in all: no level, page or text of
a release comes near either (the largest, a static Linux level, is under
1 MiB).  Every file is unpacked with a mode of the check's own, so that its
work folder is removed whatever the archive's modes say.

Python 3's standard library is all it needs, beside what runs the levels.
Exit status: 0 when every patch solved its level, 1 when one did not or an
archive was refused, 2 on a usage error.
"""

import argparse
import gzip
import hashlib
import os
import platform
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import zipfile
import zlib

# Run from a release's kit folder, it leaves nothing in it.
sys.dont_write_bytecode = True
from solutions import Failed, spaced, unhex  # noqa: E402
import solutions  # noqa: E402

KIT = os.path.dirname(os.path.abspath(__file__))
# What runs Wine's programs, as the tests run them.
WINE_SH = os.path.join(KIT, "wine.sh")
TIMEOUT = 60
# The most an archive may unpack to: one file, and all of them together.
LARGEST_FILE = 16 << 20
LARGEST_ARCHIVE = 64 << 20
CHUNK = 1 << 16

# The player README's command for Node: its program (Node's WASI), then
# the module and its arguments.
NODE_COMMAND = re.compile(r'^  node --no-warnings -e "([^"]+)" ', re.M)

# What reading a hostile archive may raise: each is the archive's fault.
UNREADABLE = (OSError, EOFError, tarfile.TarError, zipfile.BadZipFile, zlib.error,
              UnicodeError, RuntimeError, NotImplementedError)


def read_page(path):
    """The kit page: its lines `- key: `value``, per level and per patch,
    and each patch's rows (build, offset, bytes before, bytes after), its
    table read as the solutions table is read everywhere."""
    page = {"levels": []}
    level = patch = None
    with open(path, encoding="utf-8", newline="") as f:
        lines = solutions.lines_of(f.read())
    patches = {s.heading: s for s in solutions.sections(lines)}
    for i, line in enumerate(lines):
        line = line.rstrip("\r\n")
        if i in patches:
            section = patches[i]
            if level is None or section.level != level["name"]:
                raise Failed("%s: patch %s of no level before it" % (path, section.patch))
            patch = {"name": section.patch,
                     "rows": [row_of(r, path) for _, r in section.rows(lines)]}
            level["patches"].append(patch)
            continue
        m = re.match(r"^## `([^`]+)`$", line)
        if m:
            level = {"name": m.group(1), "patches": []}
            page["levels"].append(level)
            patch = None
            continue
        m = re.match(r"^- ([a-z ]+): `([^`]*)`$", line)
        if m:
            (patch or level or page)[m.group(1)] = m.group(2)
    for key in ("archive", "run with", "line ends", "system", "processor",
                "success message", "failure message"):
        if key not in page:
            raise Failed("%s: no line \"- %s:\"" % (path, key))
    if not page["levels"]:
        raise Failed("%s: no level" % path)
    for level in page["levels"]:
        for key in ("file", "expects"):
            if key not in level:
                raise Failed("%s: %s has no line \"- %s:\"" % (path, level["name"], key))
        if not level["patches"]:
            raise Failed("%s: %s has no patch" % (path, level["name"]))
        for patch in level["patches"]:
            if not patch["rows"]:
                raise Failed("%s: %s: %s has no row" % (path, level["name"], patch["name"]))
    return page


def row_of(row, path):
    cells = solutions.cells_of(row, path)
    try:
        return cells[0], int(cells[1], 16), unhex(cells[3]), unhex(cells[4])
    except ValueError:
        raise Failed("%s: a row whose offset or bytes are not hex: %s" % (path, row.strip()))


class Bounded:
    """A stream that refuses to give more than `most` bytes in all."""

    def __init__(self, stream, most, name):
        self.stream, self.left, self.most, self.name = stream, most, most, name

    def read(self, n=-1):
        data = self.stream.read(CHUNK if n is None or n < 0 else n)
        self.left -= len(data)
        if self.left < 0:
            raise Failed("%s: unpacks to more than %d MiB" % (self.name, self.most >> 20))
        return data


def member_path(name, stem, archive):
    """Where an entry of the archive goes, below the folder it unpacks to:
    inside the one folder named like the archive, never elsewhere."""
    parts = name.replace("\\", "/").rstrip("/").split("/")
    if name.startswith(("/", "\\")) or ".." in parts or "" in parts or parts[0] != stem:
        raise Failed("%s: an entry outside its folder %s/: %s" % (archive, stem, name))
    return "/".join(parts)


def write_member(source, path, executable, archive, name):
    """One file, copied in pieces and hashed as it goes, with a mode of the
    check's own; its sum."""
    digest = hashlib.sha256()
    left = LARGEST_FILE
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_NOFOLLOW", 0),
                 0o755 if executable else 0o644)
    with os.fdopen(fd, "wb") as out:
        while True:
            data = source.read(CHUNK)
            if not data:
                break
            left -= len(data)
            if left < 0:
                raise Failed("%s: %s is larger than %d MiB, which no file of a release is"
                             % (archive, name, LARGEST_FILE >> 20))
            digest.update(data)
            out.write(data)
    return digest.hexdigest()


class Unpacked:
    """What an archive unpacked to: its files' sums, by path."""

    def __init__(self, archive, into, stem):
        self.archive, self.into, self.stem = os.path.basename(archive), into, stem
        self.sums = {}
        self.folders = set()

    def entry(self, name, kind, size, mode):
        """Where entry `name` goes, once it is known to be a file or a
        folder of bounded size inside the archive's folder."""
        path = member_path(name, self.stem, self.archive)
        if path in self.sums or path in self.folders:
            raise Failed("%s: a second entry %s" % (self.archive, name))
        if kind not in ("file", "folder"):
            raise Failed("%s: an entry that is no file or folder (%s): %s"
                         % (self.archive, kind, name))
        if size > LARGEST_FILE:
            raise Failed("%s: %s is %d bytes, larger than %d MiB, which no file of a "
                         "release is" % (self.archive, name, size, LARGEST_FILE >> 20))
        where = os.path.join(self.into, *path.split("/"))
        os.makedirs(where if kind == "folder" else os.path.dirname(where), mode=0o755,
                    exist_ok=True)
        if kind == "folder":
            self.folders.add(path)
        return path, where

    def file(self, source, name, size, mode):
        path, where = self.entry(name, "file", size, mode)
        self.sums[path] = write_member(source, where, mode & 0o111, self.archive, name)


def unpack_tar(archive, unpacked):
    # Read as a stream through gzip's own reader, to its very end: the
    # trailer's CRC and length are what tell a changed or missing byte.
    with open(archive, "rb") as raw, gzip.GzipFile(fileobj=raw, mode="rb") as gz:
        stream = Bounded(gz, LARGEST_ARCHIVE, unpacked.archive)
        with tarfile.open(fileobj=stream, mode="r|") as t:
            for m in t:
                kind = "file" if m.isfile() else "folder" if m.isdir() else tarfile_kind(m)
                if kind == "file":
                    unpacked.file(t.extractfile(m), m.name, m.size, m.mode)
                else:
                    unpacked.entry(m.name, kind, m.size, m.mode)
        while stream.read(CHUNK):
            pass


def tarfile_kind(m):
    if m.issym() or m.islnk():
        return "a link to %s" % m.linkname
    return "type %r" % m.type


def unpack_zip(archive, unpacked):
    with zipfile.ZipFile(archive) as z:
        infos = z.infolist()
        total = sum(i.file_size for i in infos)
        if total > LARGEST_ARCHIVE:
            raise Failed("%s: unpacks to more than %d MiB" % (unpacked.archive,
                                                             LARGEST_ARCHIVE >> 20))
        for i in infos:
            mode = i.external_attr >> 16
            if i.is_dir():
                unpacked.entry(i.filename, "folder", 0, mode)
            elif stat.S_ISLNK(mode):
                unpacked.entry(i.filename, "a link", 0, mode)
            else:
                # The size its header gives, which the reader holds the
                # entry to; its CRC is checked as its end is read.
                with z.open(i) as source:
                    unpacked.file(source, i.filename, i.file_size, mode)


def unpack(archive, into, stem):
    """The archive's files, each held to the archive's own SHA256SUMS; their
    folder.  Refuses any entry outside the archive's folder or of another
    kind than a file or a folder, and a file that the sums do not hold."""
    unpacked = Unpacked(archive, into, stem)
    if archive.endswith(".zip"):
        unpack_zip(archive, unpacked)
    else:
        unpack_tar(archive, unpacked)
    check_inner_sums(unpacked)
    return os.path.join(into, stem)


def read_sums(text, where):
    """A SHA256SUMS file's lines: each name and its sum."""
    sums = {}
    for line in text.splitlines():
        m = re.match(r"^([0-9a-f]{64}) [ *](\S.*)$", line.rstrip("\r"))
        if not m:
            raise Failed("%s: a line that is no sum: %r" % (where, line))
        if m.group(2) in sums:
            raise Failed("%s: %s twice" % (where, m.group(2)))
        sums[m.group(2)] = m.group(1)
    return sums


def check_inner_sums(unpacked):
    name, stem = unpacked.archive, unpacked.stem
    inner = stem + "/SHA256SUMS"
    if inner not in unpacked.sums:
        raise Failed("%s: no SHA256SUMS in %s/" % (name, stem))
    with open(os.path.join(unpacked.into, stem, "SHA256SUMS"), "rb") as f:
        text = f.read(LARGEST_FILE).decode("utf-8", "replace")
    listed = read_sums(text, "%s: %s" % (name, inner))
    for path, digest in sorted(unpacked.sums.items()):
        if path == inner:
            continue
        file = path[len(stem) + 1:]
        if file not in listed:
            raise Failed("%s: %s is not in its SHA256SUMS" % (name, file))
        if listed[file] != digest:
            raise Failed("%s: %s: its SHA256SUMS says %s, and its sum is %s"
                         % (name, file, listed[file], digest))
    for file in sorted(listed):
        if stem + "/" + file not in unpacked.sums:
            raise Failed("%s: its SHA256SUMS lists %s, which it does not hold" % (name, file))


def node_program(root, name):
    """The program the archive's player README gives Node, which the check
    runs each level with as a player does."""
    try:
        with open(os.path.join(root, "README.txt"), encoding="utf-8", errors="replace") as f:
            m = NODE_COMMAND.search(f.read(LARGEST_FILE))
    except OSError as e:
        raise Failed("%s: its README.txt: %s" % (name, e.strerror))
    if not m:
        raise Failed("%s: its README.txt gives no Node command" % name)
    return m.group(1)


def runner(page, root, name):
    """The command that runs a level of this archive here, or a reason why
    nothing here does (and whether --strict may forgive that)."""
    how = page["run with"]
    if how == "none":
        return None, "nothing here runs %s programs" % page["system"], True
    if how == "native":
        if platform.system() == page["system"] and platform.machine() == page["processor"]:
            return [], None, False
        return None, "this is %s on %s" % (platform.system(), platform.machine()), False
    tool = shutil.which(how)
    if tool is None:
        return None, "%s not found" % how, False
    if how == "node":
        return [tool, "--no-warnings", "-e", node_program(root, name)], None, False
    if how == "wine":
        return ["sh", WINE_SH, "run", tool], None, False
    return [tool], None, False


def wine_environment(home):
    """A Wine of its own: a prefix made for this check and gone after it,
    a UTF-8 locale, so that the candidate's bytes reach the level as they
    are, none of Wine's chatter, and no menu entries or file associations
    written into the user's home."""
    env = dict(os.environ)
    env.update(WINEDEBUG="-all", LC_ALL="C.UTF-8",
               WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d")
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env.setdefault("XDG_RUNTIME_DIR", runtime)
    env.setdefault("WINEPREFIX", os.path.join(home, "prefix"))
    return env


def run(command, env):
    try:
        p = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=env, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, b"", b"no end after %d s" % TIMEOUT
    return p.returncode, p.stdout, p.stderr


def wine_booted(before, env):
    # Wine fails to set itself up once in some thousands of starts.
    for _ in range(3):
        if subprocess.run(before + ["wineboot", "--init"], env=env, timeout=300,
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            return


def stop_wine(work):
    """Stops the server of the check's own prefix, and takes its folder
    away (wine.sh beside this script, as the tests stop theirs)."""
    server = shutil.which("wineserver")
    if server and "WINEPREFIX" not in os.environ:
        subprocess.run(["sh", WINE_SH, "stop", server], env=wine_environment(work),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def patched(original, patch, where):
    """The level with the patch made, each row's bytes before checked
    first; or the fault."""
    data = bytearray(original)
    for build, offset, old, new in patch["rows"]:
        there = bytes(data[offset:offset + len(old)])
        if there != old:
            return None, ("%s (%s): at file offset %#x the bytes are %s, and the kit says %s "
                          "before the patch" % (where, build, offset, spaced(there), spaced(old)))
        data[offset:offset + len(new)] = new
    return data, None


def run_patched(copy, level, patch, page, before, env, where):
    """The patched level given the value and a wrong candidate: the fault,
    or None when each gets what it must."""
    value = unhex(level["expects"])
    wrong = value[:-1] + bytes([value[-1] ^ 1])
    newline = b"\r\n" if page["line ends"] == "CRLF" else b"\n"
    success = unhex(page["success message"]).replace(b"\n", newline)
    failure = unhex(page["failure message"]).replace(b"\n", newline)
    anyone = patch.get("accepts") == "any candidate"
    cases = [(value, success, 0),
             (wrong, success if anyone else failure, 0 if anyone else 1)]
    for candidate, out, status in cases:
        got = run(before + [copy, candidate], env)
        # Wine that failed to start the program at all: once more.
        if page["run with"] == "wine" and got[0] not in (0, 1) and not got[1]:
            got = run(before + [copy, candidate], env)
        if got[0] != status or got[1] != out:
            return ("%s: given %s, the patched level wrote %r with status %s (stderr %r), "
                    "where %r with status %d was due"
                    % (where, spaced(candidate), got[1], got[0], got[2][-300:], out, status))
    return None


def solve_level(name, root, work, level, page, how, strict, say, tally):
    before, why, forgiven, env = how
    shipped = os.path.join(root, level["file"])
    if not os.path.isfile(shipped):
        tally["failures"].append("%s: %s: no %s in the archive" % (name, level["name"],
                                                                  level["file"]))
        return
    with open(shipped, "rb") as f:
        original = f.read()
    for patch in level["patches"]:
        where = "%s: %s: %s" % (name, level["name"], patch["name"])
        data, fault = patched(original, patch, where)
        rows = len(patch["rows"])
        places = "%d place%s" % (rows, "" if rows == 1 else "s")
        if fault is None and before is None:
            if strict and not forgiven:
                fault = "%s: patched, and not run: %s" % (where, why)
            else:
                say("%s: patched at %s, not run: %s" % (where, places, why))
                tally["patched only"] += 1
                continue
        if fault is None:
            copy = os.path.join(work, "patched", patch["name"], os.path.basename(level["file"]))
            os.makedirs(os.path.dirname(copy), exist_ok=True)
            with open(copy, "wb") as f:
                f.write(data)
            os.chmod(copy, 0o755)
            fault = run_patched(copy, level, patch, page, before, env, where)
        if fault:
            tally["failures"].append(fault)
            continue
        value = unhex(level["expects"])
        wrong = value[:-1] + bytes([value[-1] ^ 1])
        anyone = patch.get("accepts") == "any candidate"
        say("%s: patched at %s, run with %s: accepts %s, %s %s"
            % (where, places, page["run with"], spaced(value),
               "accepts" if anyone else "rejects", spaced(wrong)))
        tally["ran"] += 1


def removed(work):
    """Takes the work folder away, each folder in it made the check's to
    enter first; what could not be removed, and why, or None."""
    for top, folders, _ in os.walk(work):
        for folder in folders:
            path = os.path.join(top, folder)
            if not os.path.islink(path):
                os.chmod(path, 0o700)
    try:
        shutil.rmtree(work)
    except OSError as e:
        return "%s: %s" % (e.filename or work, e.strerror)
    return None


def check_archive(archive, kit, strict, say, tally):
    """Solves every level of one archive, adding to the tally."""
    name = os.path.basename(archive)
    stem = re.sub(r"\.(tar\.gz|zip)$", "", name)
    page_path = os.path.join(kit, stem + ".md")
    if not os.path.isfile(page_path):
        raise Failed("%s: the kit has no page of it (%s)" % (name, page_path))
    page = read_page(page_path)
    if page["archive"] != name:
        raise Failed("%s: its kit page is of %s" % (name, page["archive"]))
    work = tempfile.mkdtemp(prefix="zorbel-kit-")
    try:
        try:
            root = unpack(archive, os.path.join(work, "x"), stem)
        except UNREADABLE as e:
            raise Failed("%s: unreadable: %s" % (name, e))
        before, why, forgiven = runner(page, root, name)
        env = dict(os.environ)
        if page["run with"] == "wine" and before is not None:
            env = wine_environment(work)
            wine_booted(before, env)
        for level in page["levels"]:
            solve_level(name, root, work, level, page, (before, why, forgiven, env),
                        strict, say, tally)
    finally:
        if page["run with"] == "wine":
            stop_wine(work)
        left = removed(work)
        if left:
            tally["failures"].append("%s: its work folder could not be removed: %s"
                                     % (name, left))


def sha256_of(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for data in iter(lambda: f.read(CHUNK), b""):
            digest.update(data)
    return digest.hexdigest()


def archives_of(folder, tally):
    """A release folder's archives that its SHA256SUMS lists and that hold
    to it; each that does not is a failure."""
    sums_path = os.path.join(folder, "SHA256SUMS")
    if not os.path.isfile(sums_path):
        raise Failed("%s: no SHA256SUMS" % folder)
    with open(sums_path, "rb") as f:
        sums = read_sums(f.read(LARGEST_FILE).decode("utf-8", "replace"), sums_path)
    found = sorted(f for f in os.listdir(folder) if re.search(r"\.(tar\.gz|zip)$", f))
    good = []
    for name in sorted(set(found) | set(sums)):
        if "/" in name or "\\" in name or name in (".", ".."):
            tally["failures"].append("%s: names %s, which is no file of the folder"
                                     % (sums_path, name))
        elif name not in sums:
            tally["failures"].append("%s: not in SHA256SUMS" % name)
        elif not os.path.isfile(os.path.join(folder, name)):
            tally["failures"].append("%s: in SHA256SUMS, and not in %s" % (name, folder))
        elif sha256_of(os.path.join(folder, name)) != sums[name]:
            tally["failures"].append("%s: its sum is not the one SHA256SUMS gives (%s)"
                                     % (name, sums[name]))
        elif re.search(r"\.(tar\.gz|zip)$", name):
            good.append(os.path.join(folder, name))
    if not found and not tally["failures"]:
        raise Failed("%s: no archive (.tar.gz or .zip)" % folder)
    return good


def main():
    parser = argparse.ArgumentParser(
        description="Solve a release's levels from its authors' kit.")
    parser.add_argument("--strict", action="store_true",
                        help="fail for a level that could run here and did not")
    parser.add_argument("--kit", default=KIT,
                        help="the folder of the kit's pages (default: this script's)")
    parser.add_argument("paths", nargs="+", metavar="RELEASE_FOLDER_OR_ARCHIVE")
    args = parser.parse_args()

    def say(text):
        print(text, flush=True)

    tally = {"ran": 0, "patched only": 0, "failures": []}
    for path in args.paths:
        try:
            archives = archives_of(path, tally) if os.path.isdir(path) else [path]
        except (Failed, OSError) as e:
            tally["failures"].append(str(e))
            continue
        for archive in archives:
            try:
                check_archive(archive, args.kit, args.strict, say, tally)
            except (Failed, OSError) as e:
                tally["failures"].append(str(e))
    for failure in tally["failures"]:
        print("FAILED: " + failure, flush=True)
    failed = len(tally["failures"])
    print("%d solved and run, %d patched only, %d failed"
          % (tally["ran"], tally["patched only"], failed))
    return 1 if failed or tally["ran"] + tally["patched only"] == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
