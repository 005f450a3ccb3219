#!/usr/bin/env python3
"""Solve a release's levels from its authors' kit, as a player would.

usage: solve_check.py [--strict] [--kit FOLDER] (RELEASE_FOLDER | ARCHIVE)...

For each archive (every .tar.gz and .zip of a release folder, whose
SHA256SUMS is checked first), its page of the kit (<archive's stem>.md, in
the kit folder) gives the intended patches of exactly its files.  Each patch
is made on a copy of the level unpacked from the archive, the bytes before
checked at each offset first, and the copy is run where it can run here: the
expected value must get the success message and status 0, and a wrong one
the failure message and status 1.  A file that nothing here runs (macOS) is
patched and its bytes checked; with --strict, one whose runner is missing
here (qemu-user, Wine, Node) fails the check.

Python 3's standard library is all it needs, beside what runs the levels.
Exit status: 0 when every patch solved its level, 1 when one did not, 2 on
a usage error.
"""

import argparse
import hashlib
import os
import platform
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile

KIT = os.path.dirname(os.path.abspath(__file__))
TIMEOUT = 60

# The player README's command: Node's WASI, the module and its arguments.
NODE_WASI = ("const{WASI}=require('node:wasi'),w=new WASI({version:'preview1',"
             "args:process.argv.slice(1)});process.exit(w.start(new WebAssembly."
             "Instance(new WebAssembly.Module(require('fs').readFileSync("
             "process.argv[1])),{wasi_snapshot_preview1:w.wasiImport})))")


class Failed(Exception):
    """A fault of the archive or of its kit page, said in full."""


def spaced(data):
    return " ".join("%02X" % b for b in data)


def unhex(text):
    return bytes.fromhex(text.replace(" ", ""))


def read_page(path):
    """The kit page: its lines `- key: `value``, per level and per patch,
    and each patch's rows (offset, bytes before, bytes after)."""
    page = {"levels": []}
    level = patch = None
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    for line in lines:
        m = re.match(r"^### `([^`]+)`: `([^`]+)`$", line)
        if m:
            if level is None or m.group(1) != level["name"]:
                raise Failed("%s: patch %s of no level before it" % (path, m.group(2)))
            patch = {"name": m.group(2), "rows": []}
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
            continue
        if patch is not None and line.startswith("| ") and not line.startswith("| build |"):
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if len(cells) != 6:
                raise Failed("%s: a row of %d cells, not 6: %s" % (path, len(cells), line))
            patch["rows"].append((cells[0], int(cells[1], 16), unhex(cells[3]), unhex(cells[4])))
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


def safe_name(name):
    parts = name.replace("\\", "/").split("/")
    return not name.startswith("/") and ".." not in parts


def unpack(archive, into):
    """The archive's files, refusing any entry outside its folder or of
    another kind than a file or a folder."""
    if archive.endswith(".zip"):
        with zipfile.ZipFile(archive) as z:
            for name in z.namelist():
                if not safe_name(name):
                    raise Failed("%s: an entry outside the folder: %s" % (archive, name))
            z.extractall(into)
        return
    with tarfile.open(archive, "r:gz") as t:
        members = t.getmembers()
        for m in members:
            if not safe_name(m.name) or not (m.isfile() or m.isdir()):
                raise Failed("%s: an entry of its own kind or outside the folder: %s"
                             % (archive, m.name))
        t.extractall(into, members)


def runner(page):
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
        return [tool, "--no-warnings", "-e", NODE_WASI], None, False
    return [tool], None, False


def wine_environment(home):
    """A Wine of its own: a prefix made for this check and gone after it,
    a UTF-8 locale, so that the candidate's bytes reach the level as they
    are, and none of Wine's chatter."""
    env = dict(os.environ)
    env.update(WINEDEBUG="-all", LC_ALL="C.UTF-8")
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env.setdefault("XDG_RUNTIME_DIR", runtime)
    env.setdefault("WINEPREFIX", os.path.join(home, "prefix"))
    # Wine 10's wineserver aborts when TMPDIR is set ("free(): invalid
    # pointer").
    env.pop("TMPDIR", None)
    return env


def forget_wine_server(prefix):
    """Takes away the folder a stopped wineserver worked in, which Wine
    leaves in the temp folder: named by the prefix's device and inode, in
    the folder Debian's Wine names in <prefix>/wineserver, or in .wine-<uid>
    as Wine itself has it."""
    try:
        st = os.stat(prefix)
    except OSError:
        return
    want = "server-%x-%x" % (st.st_dev, st.st_ino)
    parents = [os.path.join("/tmp", ".wine-%d" % os.getuid())]
    try:
        with open(os.path.join(prefix, "wineserver")) as f:
            mine = f.read().strip()
        if re.fullmatch(r"wine-[A-Za-z0-9]{6}", mine):
            parents.append(os.path.join("/tmp", mine))
    except OSError:
        pass
    for parent in parents:
        shutil.rmtree(os.path.join(parent, want), ignore_errors=True)
        try:
            os.rmdir(parent)
        except OSError:
            pass


def run(command, env):
    try:
        p = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, env=env, timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, b"", b"no end after %d s" % TIMEOUT
    return p.returncode, p.stdout, p.stderr


def check_archive(archive, kit, strict, say):
    """Solves every level of one archive; returns (solved and run, patched
    only, failures)."""
    name = os.path.basename(archive)
    stem = re.sub(r"\.(tar\.gz|zip)$", "", name)
    page_path = os.path.join(kit, stem + ".md")
    if not os.path.isfile(page_path):
        raise Failed("%s: the kit has no page of it (%s)" % (name, page_path))
    page = read_page(page_path)
    if page["archive"] != name:
        raise Failed("%s: its kit page is of %s" % (name, page["archive"]))
    ran = patched_only = 0
    failures = []
    work = tempfile.mkdtemp(prefix="zorbel-kit-")
    try:
        unpack(archive, os.path.join(work, "x"))
        root = os.path.join(work, "x", stem)
        before, why, forgiven = runner(page)
        env = dict(os.environ)
        if page["run with"] == "wine" and before is not None:
            env = wine_environment(work)
            # Wine fails to set itself up once in some thousands of starts.
            for _ in range(3):
                if subprocess.run([before[0], "wineboot", "--init"], env=env, timeout=300,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL).returncode == 0:
                    break
        newline = b"\r\n" if page["line ends"] == "CRLF" else b"\n"
        success = unhex(page["success message"]).replace(b"\n", newline)
        failure = unhex(page["failure message"]).replace(b"\n", newline)
        for level in page["levels"]:
            shipped = os.path.join(root, level["file"])
            if not os.path.isfile(shipped):
                failures.append("%s: %s: no %s in the archive" % (name, level["name"], level["file"]))
                continue
            with open(shipped, "rb") as f:
                original = f.read()
            value = unhex(level["expects"])
            wrong = value[:-1] + bytes([value[-1] ^ 1])
            for patch in level["patches"]:
                where = "%s: %s: %s" % (name, level["name"], patch["name"])
                data = bytearray(original)
                fault = None
                for build, offset, old, new in patch["rows"]:
                    there = bytes(data[offset:offset + len(old)])
                    if there != old:
                        fault = ("%s (%s): at file offset %#x the bytes are %s, and the kit "
                                 "says %s before the patch" % (where, build, offset,
                                                              spaced(there), spaced(old)))
                        break
                    data[offset:offset + len(new)] = new
                if fault:
                    failures.append(fault)
                    continue
                rows = len(patch["rows"])
                if before is None:
                    if strict and not forgiven:
                        failures.append("%s: patched, and not run: %s" % (where, why))
                    else:
                        say("%s: patched at %d place%s, not run: %s"
                            % (where, rows, "" if rows == 1 else "s", why))
                        patched_only += 1
                    continue
                copy = os.path.join(work, patch["name"], os.path.basename(level["file"]))
                os.makedirs(os.path.dirname(copy), exist_ok=True)
                with open(copy, "wb") as f:
                    f.write(data)
                os.chmod(copy, 0o755)
                anyone = patch.get("accepts") == "any candidate"
                cases = [(value, success, 0), (wrong, success if anyone else failure, 0 if anyone else 1)]
                for candidate, out, status in cases:
                    got = run(before + [copy, candidate], env)
                    # Wine that failed to start the program at all: once more.
                    if page["run with"] == "wine" and got[0] not in (0, 1) and not got[1]:
                        got = run(before + [copy, candidate], env)
                    if got[0] != status or got[1] != out:
                        fault = ("%s: given %s, the patched level wrote %r with status %s "
                                 "(stderr %r), where %r with status %d was due"
                                 % (where, spaced(candidate), got[1], got[0], got[2][-300:],
                                    out, status))
                        break
                if fault:
                    failures.append(fault)
                    continue
                say("%s: patched at %d place%s, run with %s: accepts %s, %s %s"
                    % (where, rows, "" if rows == 1 else "s", page["run with"], spaced(value),
                       "accepts" if anyone else "rejects", spaced(wrong)))
                ran += 1
    finally:
        if page["run with"] == "wine":
            server = shutil.which("wineserver")
            if server and "WINEPREFIX" not in os.environ:
                env = wine_environment(work)
                subprocess.run([server, "-k"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                forget_wine_server(env["WINEPREFIX"])
        shutil.rmtree(work, ignore_errors=True)
    return ran, patched_only, failures


def archives_of(folder):
    """A release folder's archives, each held to its SHA256SUMS line."""
    found = sorted(f for f in os.listdir(folder) if re.search(r"\.(tar\.gz|zip)$", f))
    if not found:
        raise Failed("%s: no archive (.tar.gz or .zip)" % folder)
    sums_path = os.path.join(folder, "SHA256SUMS")
    if not os.path.isfile(sums_path):
        raise Failed("%s: no SHA256SUMS" % folder)
    sums = {}
    with open(sums_path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^([0-9a-f]{64})  (\S.*)$", line.rstrip("\n"))
            if not m:
                raise Failed("%s: a line that is no sum: %r" % (sums_path, line))
            sums[m.group(2)] = m.group(1)
    for name in found:
        with open(os.path.join(folder, name), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        if sums.get(name) != digest:
            raise Failed("%s: its SHA256SUMS says %s, and its sum is %s"
                         % (name, sums.get(name, "nothing of it"), digest))
    return [os.path.join(folder, name) for name in found]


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

    ran = patched_only = 0
    failures = []
    for path in args.paths:
        try:
            archives = archives_of(path) if os.path.isdir(path) else [path]
            for archive in archives:
                r, p, f = check_archive(archive, args.kit, args.strict, say)
                ran, patched_only, failures = ran + r, patched_only + p, failures + f
        except (Failed, OSError, tarfile.TarError, zipfile.BadZipFile) as e:
            failures.append(str(e))
    for failure in failures:
        print("FAILED: " + failure, flush=True)
    print("%d solved and run, %d patched only, %d failed" % (ran, patched_only, len(failures)))
    return 1 if failures or ran + patched_only == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
