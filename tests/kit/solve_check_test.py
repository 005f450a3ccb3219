#!/usr/bin/env python3
"""The kit's solve check on archives and release folders made to break it.

usage: solve_check_test.py SOLVE_CHECK

Each row builds a release of its own: one small level, its kit page and a
runner that plays the level (a script: given the level's file and a
candidate, it answers as the level's bytes say), packed as the releases
are.  The check must end each row as the row says, with its status and a
line of its own, never a traceback, under a memory limit far below what
a bomb unpacks to, leaving nothing in its temp folder or outside it.
"""

import gzip
import hashlib
import io
import os
import re
import resource
import shlex
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest
import zipfile

CHECK = None
STEM = "zorbel-9.9.9-Test-any"
VALUE = b"k3y!"
SUCCESS = b"\nyes\n"
FAILURE = b"\nno\n"
# What a level's file says of its verdicts: the patch turns REJECT into
# ACCEPT, and the rest tells the runner how it answers once it accepts.
HEAD = b"\x7fLVL verdict=REJECT answer="
PATCH_AT = HEAD.index(b"REJECT")
MEMORY = 256 << 20

RUNNER = r'''#!%s
import os, sys
level, candidate = open(sys.argv[1], "rb").read(), os.fsencode(sys.argv[2])
value = %r
answer = level.split(b"answer=")[1].split(b"\n")[0]
meets = candidate[:-1] == value[:-1] if answer == b"ignores_last_byte" else candidate == value
if b"verdict=ACCEPT" in level and meets:
    sys.stdout.buffer.write(%r)
    sys.exit(7 if answer == b"exits_7" else 0)
sys.stdout.buffer.write(%r)
sys.exit(1)
''' % (sys.executable, VALUE, SUCCESS, FAILURE)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def level(answer=b"sound"):
    return HEAD + answer + b"\n" + bytes(range(256)) * 64


def page(archive, run_with, before=b"REJECT"):
    row = "| Test | %#x | `verdict` | %s | %s | occurs once |" % (
        PATCH_AT, " ".join("%02X" % b for b in before), " ".join("%02X" % b for b in b"ACCEPT"))
    return "\n".join([
        "# `%s`" % archive, "", "- archive: `%s`" % archive,
        "- system: `Test`", "- processor: `any`", "- run with: `%s`" % run_with,
        "- line ends: `LF`", "- success message: `%s`" % SUCCESS.hex(),
        "- failure message: `%s`" % FAILURE.hex(), "",
        "## `zorbel_level_test`", "", "- file: `bin/zorbel_level_test`",
        "- expects: `%s`" % " ".join("%02X" % b for b in VALUE), "",
        "### `zorbel_level_test`: `verdict_made_accept`", "",
        "- accepts: `the expected value only`", "",
        "| build | file offset | instruction | from | to | to find it |",
        "|---|---|---|---|---|---|", row, ""])


def sums_of(files):
    return "".join("%s  %s\n" % (hashlib.sha256(data).hexdigest(), name)
                   for name, data in sorted(files.items()))


def contents(answer=b"sound", extra=None, unlisted=None, listed=None):
    """The archive's files, by path below its folder: a level, a README,
    `extra` files, and SHA256SUMS of them and of `listed`; then the
    `unlisted` files."""
    files = {"bin/zorbel_level_test": level(answer), "README.txt": b"for players\n"}
    files.update(extra or {})
    files["SHA256SUMS"] = sums_of(dict(files, **(listed or {}))).encode()
    files.update(unlisted or {})
    return files


def tar_entry(name, data=b"", kind=tarfile.REGTYPE, mode=0o644, link=""):
    info = tarfile.TarInfo(name)
    info.type, info.mode, info.linkname, info.size = kind, mode, link, len(data)
    return info, data


def tar_gz(path, stem, files, entries=(), modes=None):
    """A .tar.gz as the releases are: each folder (of the mode `modes`
    gives it, or 0755) before its files; then any `entries`."""
    raw = io.BytesIO()
    folders = sorted({stem} | {stem + "/" + n.rsplit("/", 1)[0] for n in files if "/" in n})
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as t:
        for folder in folders:
            mode = (modes or {}).get(folder[len(stem) + 1:], 0o755)
            t.addfile(tar_entry(folder, kind=tarfile.DIRTYPE, mode=mode)[0])
        for name, data in sorted(files.items()):
            info, _ = tar_entry(stem + "/" + name, data, mode=0o755 if "bin/" in name else 0o644)
            t.addfile(info, io.BytesIO(data))
        for info, data in entries:
            t.addfile(info, io.BytesIO(data))
    with open(path, "wb") as f:
        f.write(gzip.compress(raw.getvalue(), mtime=0))
    return path


def zip_of(path, stem, files, mode_of_folder=0o755):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo(stem + "/")
        info.external_attr = (0o040000 | mode_of_folder) << 16
        z.writestr(info, b"")
        for name, data in sorted(files.items()):
            z.writestr(stem + "/" + name, data)
    return path


def bomb(path, stem, size):
    """A .tar.gz of a few kilobytes whose level is `size` bytes of zeros:
    a header, then one gzip member of a mebibyte of zeros over and over,
    which gzip reads as one stream."""
    header = tarfile.TarInfo(stem + "/bin/zorbel_level_test")
    header.size, header.mode = size, 0o755
    zeros = gzip.compress(bytes(1 << 20), mtime=0)
    with open(path, "wb") as f:
        f.write(gzip.compress(header.tobuf(format=tarfile.GNU_FORMAT), mtime=0))
        for _ in range(size >> 20):
            f.write(zeros)
        f.write(gzip.compress(bytes(1024), mtime=0))
    return path


def many_files(path, stem, count, each):
    """A .tar.gz of `count` files of `each` bytes of zeros, each below the
    bound of one file, together past the archive's."""
    zeros = gzip.compress(bytes(1 << 20), mtime=0)
    with open(path, "wb") as f:
        for n in range(count):
            header = tarfile.TarInfo("%s/part%d" % (stem, n))
            header.size, header.mode = each, 0o644
            f.write(gzip.compress(header.tobuf(format=tarfile.GNU_FORMAT), mtime=0))
            for _ in range(each >> 20):
                f.write(zeros)
        f.write(gzip.compress(bytes(1024), mtime=0))
    return path


def folder_of(release, archives, listed=None):
    """A release folder: the archives, and SHA256SUMS listing `listed`
    (default: each archive, with its sum)."""
    for archive in archives:
        shutil.copy(archive, release)
    if listed is None:
        listed = {os.path.basename(a): read(a) for a in archives}
    with open(os.path.join(release, "SHA256SUMS"), "w") as f:
        f.write(sums_of(listed))
    return release


def without_dac_override():
    """Run as root, the check would enter any folder whatever its mode:
    it runs without that power, as any other user does."""
    if os.geteuid() == 0 and shutil.which("setpriv"):
        return ["setpriv", "--bounding-set=-dac_override,-dac_read_search",
                "--inh-caps=-all"]
    return []


def removed(folder):
    """The folder taken away, whatever a check that failed left in it."""
    for top, folders, _ in os.walk(folder):
        for f in folders:
            if not os.path.islink(os.path.join(top, f)):
                os.chmod(os.path.join(top, f), 0o700)
    shutil.rmtree(folder)


class Release:
    """A folder of one row's own: its kit, its runner, and its temp folder,
    which the check must leave empty."""

    def __init__(self, root):
        self.root = root
        for d in ("kit", "tmp", "made", "release"):
            os.makedirs(os.path.join(root, d))
        self.runner = os.path.join(root, "runner")
        with open(self.runner, "w") as f:
            f.write(RUNNER)
        os.chmod(self.runner, 0o755)
        # A stand-in for Node, found on PATH, that runs the level as the
        # runner does once it is given the program of the README's command.
        os.makedirs(os.path.join(root, "bin"))
        with open(os.path.join(root, "bin", "node"), "w") as f:
            f.write('#!/bin/sh\n[ "$1 $2 $3" = "--no-warnings -e %s" ] || exit 99\n'
                    'shift 3\nexec %s "$@"\n' % (NODE_PROGRAM, shlex.quote(self.runner)))
        os.chmod(os.path.join(root, "bin", "node"), 0o755)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def kit_page(self, stem, run_with=None, kind="tar.gz", **kw):
        with open(self.path("kit", stem + ".md"), "w") as f:
            f.write(page(stem + "." + kind, run_with or self.runner, **kw))

    def archive(self, stem=STEM, **kw):
        self.kit_page(stem)
        return tar_gz(self.path("made", stem + ".tar.gz"), stem, contents(**kw))

    def check(self, *args):
        env = dict(os.environ, TMPDIR=self.path("tmp"),
                   PATH=self.path("bin") + os.pathsep + os.environ.get("PATH", ""))
        limit = lambda: resource.setrlimit(resource.RLIMIT_AS, (MEMORY, MEMORY))
        p = subprocess.run(without_dac_override() + [sys.executable, CHECK, "--kit",
                           self.path("kit")] + list(args), stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                           preexec_fn=limit, timeout=120)
        return p.returncode, p.stdout.decode("utf-8", "replace"), \
            p.stderr.decode("utf-8", "replace")


# Each row: what it builds (a function of the Release, giving the
# arguments of the check), the status due, and what the output must hold.
def sound(r):
    return [r.archive()]


def sound_zip(r):
    stem = STEM + "-zip"
    r.kit_page(stem, kind="zip")
    return [zip_of(r.path("made", stem + ".zip"), stem, contents())]


def sound_folder(r):
    return [folder_of(r.path("release"), [r.archive()])]


def truncated_then_sound(r):
    """A truncated archive, then a sound one, which is still checked."""
    cut = r.archive("a-" + STEM)
    data = read(cut)
    with open(cut, "wb") as f:
        f.write(data[:len(data) // 2])
    return [cut, r.archive()]


def listed_and_absent(r):
    absent = r.path("made", "zorbel-9.9.9-Test-gone.tar.gz")
    with open(absent, "wb") as f:
        f.write(b"published, and not here")
    folder_of(r.path("release"), [r.archive()])
    listed = {os.path.basename(a): read(a) for a in (r.archive(), absent)}
    return [folder_of(r.path("release"), [], listed)]


def lists_another_file(r):
    return [folder_of(r.path("release"), [r.archive()], {"zorbel-9.9.9-Other.tar.gz": b"x"})]


def sum_is_another(r):
    archive = r.archive()
    return [folder_of(r.path("release"), [archive], {os.path.basename(archive): b"other"})]


def level_changed_after_its_sums(r):
    files = contents()
    files["bin/zorbel_level_test"] = files["bin/zorbel_level_test"][:-1] + b"\1"
    r.kit_page(STEM)
    return [tar_gz(r.path("made", STEM + ".tar.gz"), STEM, files)]


def file_not_in_its_sums(r):
    r.kit_page(STEM)
    return [tar_gz(r.path("made", STEM + ".tar.gz"), STEM,
                   contents(unlisted={"bin/another": b"unlisted\n"}))]


def sums_list_a_file_not_held(r):
    r.kit_page(STEM)
    files = contents(listed={"LICENSE": b"MIT\n"})
    return [tar_gz(r.path("made", STEM + ".tar.gz"), STEM, files)]


def level_of_2_gib(r):
    r.kit_page(STEM)
    return [bomb(r.path("made", STEM + ".tar.gz"), STEM, 2 << 30)]


def past_the_archive_bound(r):
    r.kit_page(STEM)
    return [many_files(r.path("made", STEM + ".tar.gz"), STEM, 5, 15 << 20)]


def entry_climbs_out(r):
    r.kit_page(STEM)
    return [tar_gz(r.path("made", STEM + ".tar.gz"), STEM, contents(),
                   [tar_entry("../../escaped", b"out\n")])]


def entry_climbs_out_of_its_folder(r):
    r.kit_page(STEM)
    return [tar_gz(r.path("made", STEM + ".tar.gz"), STEM, contents(),
                   [tar_entry(STEM + "/../../../escaped", b"out\n")])]


def entry_absolute(r):
    r.kit_page(STEM)
    return [tar_gz(r.path("made", STEM + ".tar.gz"), STEM, contents(),
                   [tar_entry(r.path("escaped"), b"out\n")])]


def entry_a_link(r):
    r.kit_page(STEM)
    return [tar_gz(r.path("made", STEM + ".tar.gz"), STEM, contents(),
                   [tar_entry(STEM + "/bin/link", kind=tarfile.SYMTYPE, link="/etc/passwd")])]


def zip_entry_climbs_out(r):
    stem = STEM + "-zip"
    r.kit_page(stem, kind="zip")
    path = zip_of(r.path("made", stem + ".zip"), stem, contents())
    with zipfile.ZipFile(path, "a") as z:
        z.writestr("../../escaped", b"out\n")
    return [path]


def folder_of_mode_0(r):
    """A folder of mode 0, and a file in it: the work folder must go all
    the same."""
    r.kit_page(STEM)
    return [tar_gz(r.path("made", STEM + ".tar.gz"), STEM,
                   contents(extra={"locked/inside": b"x\n"}), modes={"locked": 0})]


def zip_folder_of_mode_0(r):
    stem = STEM + "-zip"
    r.kit_page(stem, kind="zip")
    return [zip_of(r.path("made", stem + ".zip"), stem, contents(), mode_of_folder=0)]


def runner_missing(r):
    r.kit_page(STEM, run_with="zorbel-no-such-runner")
    return [tar_gz(r.path("made", STEM + ".tar.gz"), STEM, contents())]


# The player README's Node command, whose program the check gives Node.
NODE_PROGRAM = "process.exit(zorbel)"
NODE_README = ('For any WebAssembly runtime\n\n  node --no-warnings -e "%s" '
               "bin/zorbel_level_test 'my guess'\n" % NODE_PROGRAM).encode()


def node_from_readme(r):
    r.kit_page(STEM, run_with="node")
    return [tar_gz(r.path("made", STEM + ".tar.gz"), STEM,
                   contents(extra={"README.txt": NODE_README}))]


def node_readme_without_command(r):
    r.kit_page(STEM, run_with="node")
    return [tar_gz(r.path("made", STEM + ".tar.gz"), STEM, contents())]


def runner_missing_strict(r):
    return ["--strict"] + runner_missing(r)


def exits_7(r):
    return [r.archive(answer=b"exits_7")]


def ignores_last_byte(r):
    return [r.archive(answer=b"ignores_last_byte")]


def bytes_before_not_the_kit_s(r):
    r.kit_page(STEM, before=b"REJECX")
    return [tar_gz(r.path("made", STEM + ".tar.gz"), STEM, contents())]


def not_an_archive(r):
    path = r.path("made", STEM + ".tar.gz")
    r.kit_page(STEM)
    with open(path, "wb") as f:
        f.write(b"<html>not found</html>\n")
    return [path]


SOLVED = r"\n1 solved and run, 0 patched only, 0 failed\n$"
A = re.escape(STEM + ".tar.gz")
Z = re.escape(STEM + "-zip.zip")
ROWS = [
    ("sound", sound, 0, SOLVED),
    ("sound_zip", sound_zip, 0, SOLVED),
    ("sound_folder", sound_folder, 0, SOLVED),
    ("truncated_then_sound", truncated_then_sound, 1,
     r"\nFAILED: a-%s: unreadable: Compressed file ended before the end-of-stream marker "
     r"was reached\n1 solved and run, 0 patched only, 1 failed\n$" % A),
    ("listed_and_absent", listed_and_absent, 1,
     r"\nFAILED: zorbel-9\.9\.9-Test-gone\.tar\.gz: in SHA256SUMS, and not in [^\n]+\n"
     r"1 solved and run, 0 patched only, 1 failed\n$"),
    ("lists_another_file", lists_another_file, 1,
     r"FAILED: zorbel-9\.9\.9-Other\.tar\.gz: in SHA256SUMS, and not in [^\n]+\n"
     r"FAILED: %s: not in SHA256SUMS\n0 solved and run, 0 patched only, 2 failed\n$" % A),
    ("sum_is_another", sum_is_another, 1,
     r"^FAILED: %s: its sum is not the one SHA256SUMS gives \([0-9a-f]{64}\)\n"
     r"0 solved and run, 0 patched only, 1 failed\n$" % A),
    ("level_changed_after_its_sums", level_changed_after_its_sums, 1,
     r"^FAILED: %s: bin/zorbel_level_test: its SHA256SUMS says [0-9a-f]{64}, and its sum "
     r"is [0-9a-f]{64}\n0 solved and run, 0 patched only, 1 failed\n$" % A),
    ("file_not_in_its_sums", file_not_in_its_sums, 1,
     r"^FAILED: %s: bin/another is not in its SHA256SUMS\n" % A),
    ("sums_list_a_file_not_held", sums_list_a_file_not_held, 1,
     r"^FAILED: %s: its SHA256SUMS lists LICENSE, which it does not hold\n" % A),
    ("level_of_2_gib", level_of_2_gib, 1,
     r"^FAILED: %s: %s/bin/zorbel_level_test is 2147483648 bytes, larger than 16 MiB, "
     r"which no file of a release is\n" % (A, re.escape(STEM))),
    ("past_the_archive_bound", past_the_archive_bound, 1,
     r"^FAILED: %s: unpacks to more than 64 MiB\n" % A),
    ("entry_climbs_out", entry_climbs_out, 1,
     r"^FAILED: %s: an entry outside its folder %s/: \.\./\.\./escaped\n" % (A, re.escape(STEM))),
    ("entry_climbs_out_of_its_folder", entry_climbs_out_of_its_folder, 1,
     r"^FAILED: %s: an entry outside its folder %s/: %s/\.\./\.\./\.\./escaped\n"
     % (A, re.escape(STEM), re.escape(STEM))),
    ("entry_absolute", entry_absolute, 1, r"^FAILED: %s: an entry outside its folder " % A),
    ("entry_a_link", entry_a_link, 1,
     r"^FAILED: %s: an entry that is no file or folder \(a link to /etc/passwd\): " % A),
    ("zip_entry_climbs_out", zip_entry_climbs_out, 1,
     r"^FAILED: %s: an entry outside its folder " % Z),
    ("folder_of_mode_0", folder_of_mode_0, 0, SOLVED),
    ("zip_folder_of_mode_0", zip_folder_of_mode_0, 0, SOLVED),
    ("runner_missing", runner_missing, 0,
     r"^%s: zorbel_level_test: verdict_made_accept: patched at 1 place, not run: "
     r"zorbel-no-such-runner not found\n0 solved and run, 1 patched only, 0 failed\n$" % A),
    ("runner_missing_strict", runner_missing_strict, 1,
     r"^FAILED: %s: zorbel_level_test: verdict_made_accept: patched, and not run: "
     r"zorbel-no-such-runner not found\n" % A),
    ("node_from_readme", node_from_readme, 0, SOLVED),
    ("node_readme_without_command", node_readme_without_command, 1,
     r"^FAILED: %s: its README.txt gives no Node command\n" % A),
    ("exits_7", exits_7, 1,
     r"^FAILED: %s: zorbel_level_test: verdict_made_accept: given 6B 33 79 21, the patched "
     r"level wrote b'\\nyes\\n' with status 7 " % A),
    ("ignores_last_byte", ignores_last_byte, 1,
     r"^FAILED: %s: zorbel_level_test: verdict_made_accept: given 6B 33 79 20, the patched "
     r"level wrote b'\\nyes\\n' with status 0 " % A),
    ("bytes_before_not_the_kit_s", bytes_before_not_the_kit_s, 1,
     r"^FAILED: %s: zorbel_level_test: verdict_made_accept \(Test\): at file offset 0x[0-9a-f]+ "
     r"the bytes are 52 45 4A 45 43 54, and the kit says 52 45 4A 45 43 58 before" % A),
    ("not_an_archive", not_an_archive, 1, r"^FAILED: %s: unreadable: Not a gzipped file" % A),
]


class SolveCheck(unittest.TestCase):

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zorbel-kit-test-")
        self.addCleanup(removed, self.work)

    def release(self, name):
        return Release(os.path.join(self.work, name))

    def ends(self, r, args, status, pattern, name):
        rc, out, err = r.check(*args)
        said = [l for l in out.splitlines() if l.startswith("FAILED: ")] or out.splitlines()[-1:]
        print("%s: %s (%d)" % (name, said[0] if said else "nothing", rc), flush=True)
        self.assertNotIn("Traceback", err)
        self.assertEqual(err, "", "stderr: " + err)
        self.assertEqual(rc, status, out)
        self.assertRegex(out, pattern)
        self.assertEqual(os.listdir(r.path("tmp")), [], "left in its temp folder")
        self.assertFalse(any(os.path.lexists(os.path.join(d, "escaped"))
                             for d in (self.work, r.root, r.path("tmp"))), "written outside")

    def test_rows(self):
        for name, build, status, pattern in ROWS:
            with self.subTest(name):
                r = self.release(name)
                self.ends(r, build(r), status, pattern, name)

    def test_every_byte_of_the_stream_counts(self):
        """A byte changed past the gzip header's unchecked fields (time,
        flags, system): in the compressed data or the trailer, every such
        change is a refusal."""
        r = self.release("one_byte")
        archive = r.archive()
        data = read(archive)
        points = sorted(set(list(range(10, len(data), max(1, (len(data) - 10) // 24)))
                            + list(range(len(data) - 8, len(data)))))
        changed = r.path("made", "changed")
        os.makedirs(changed)
        for at in points:
            with self.subTest(at=at):
                path = os.path.join(changed, STEM + ".tar.gz")
                with open(path, "wb") as f:
                    f.write(data[:at] + bytes([data[at] ^ 0x01]) + data[at + 1:])
                rc, out, err = r.check(path)
                self.assertEqual(err, "")
                self.assertEqual(rc, 1, "byte %d of %d changed: %s" % (at, len(data), out))
                self.assertRegex(out, r"^FAILED: %s: " % A)
                self.assertEqual(os.listdir(r.path("tmp")), [])
        print("one byte changed at %d places of %d: each refused" % (len(points), len(data)))

    def test_usage(self):
        r = self.release("usage")
        for args in ([], ["--no-such-option", "x"]):
            with self.subTest(args=args):
                p = subprocess.run([sys.executable, CHECK] + args, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
                self.assertEqual(p.returncode, 2)
                self.assertIn(b"usage:", p.stderr)
                self.assertNotIn(b"Traceback", p.stderr)
        self.assertEqual(os.listdir(r.path("tmp")), [])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: solve_check_test.py SOLVE_CHECK")
    CHECK = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
