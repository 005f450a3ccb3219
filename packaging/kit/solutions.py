#!/usr/bin/env python3
"""The solutions table: read, written from what a build's solve tests
patched, and held to the files that ship.

usage: solutions.py write|check|kit [options]

A solutions document (docs/SOLUTIONS.md, and each page of the authors'
kit) gives each level's patch a section of its own, headed "### `<level>`:
`<patch>`", with a table of one row per patched instruction and build:

  | build | file offset | instruction | from | to | to find it |

What a build's solve tests patched comes in found/*.txt, a line per
instruction, fields between tabs: level, patch, format, processor, file
offset, bytes before, bytes after, the instructions replaced (between
"; "), the nth occurrence of the bytes before of how many, and the run
from them that occurs once.

write puts this build's rows into each section of --solutions, in place
of the ones it had, and adds the section of a level or patch that has
none.  check requires the document to be what write would make of it,
naming the row that differs and the command that writes it, and holds
every row of this build to the files themselves: the bytes before stand
at the file offset, and the "to find it" column counts right.  kit writes
this build's rows alone to --out, a page of the authors' kit, beside what
its solve check needs to make and run each patch.

Python 3's standard library is all it needs.  Exit status: 0 when done,
1 when the document, the found lines or the files are not as they must
be (said in full), 2 on a usage error.
"""

import argparse
import glob
import os
import re
import sys

HEADER = "| build | file offset | instruction | from | to | to find it |\n"
RULE = "|---|---|---|---|---|---|\n"
HEADING = re.compile(r"^### `([^`]+)`: `([^`]+)`")
FOUND_FIELDS = 11


class Failed(Exception):
    """A fault of a document, of what was found, of a file or of an archive,
    said in full."""


def spaced(data):
    """Bytes as the table writes them: "B8 00 00 00 00 5D"."""
    return " ".join("%02X" % b for b in data)


def unhex(text):
    return bytes.fromhex(text.replace(" ", ""))


def ordinal(n):
    if n % 100 in (11, 12, 13):
        return "%dth" % n
    return "%d%s" % (n, {1: "st", 2: "nd", 3: "rd"}.get(n % 10, "th"))


def build_of(row):
    """The build a row is of: its first cell."""
    return row.strip().strip("|").split("|")[0].strip()


def cells_of(row, where):
    """A row's six cells, each stripped."""
    cells = [c.strip() for c in row.strip().strip("|").split("|")]
    if len(cells) != 6:
        raise Failed("%s: a row of %d cells, not 6: %s" % (where, len(cells), row.strip()))
    return cells


class Section:
    """A patch's section: its heading's line, the line after its last, and
    its table's header and the line after its last row (None and None
    where it has no table), as indexes into the document's lines."""

    def __init__(self, level, patch, heading):
        self.level, self.patch, self.heading = level, patch, heading
        self.end = heading + 1
        self.table = self.stop = None

    def rows(self, lines):
        """Its table's rows: each line's index and text."""
        if self.table is None:
            return []
        return [(i, lines[i]) for i in range(self.table + 2, self.stop)]


def sections(lines):
    """Every patch's section of a document given as lines, each with its
    line end, in the document's order.  Any heading of two #s or more ends
    a section; its table is the header and the lines after it that begin
    with "|"."""
    found = []
    current = None
    for i, line in enumerate(lines):
        if line.startswith("##"):
            current = None
            m = HEADING.match(line)
            if m:
                current = Section(m.group(1), m.group(2), i)
                found.append(current)
            continue
        if current is None:
            continue
        current.end = i + 1
        if current.table is None and line == HEADER:
            current.table = i
            current.stop = i + 1
        elif current.stop == i and line.startswith("|"):
            current.stop = i + 1
    return found


def lines_of(text):
    """A text's lines, each with its line end, the last given one."""
    if not text.endswith("\n"):
        text += "\n"
    return re.findall(r"[^\n]*\n", text)


# What this build gives: its rows, from its found lines.

class Build:
    """This build's rows, by level and patch (key), in the order its solve
    tests patched them, and the labels of the builds they are of."""

    def __init__(self):
        self.keys = []
        self.rows = {}
        self.labels = []


def found_row(fields, label):
    """The table's row of one patched instruction."""
    offset, before, after, insns, nth, of, once = fields[4:]
    insns = ", then ".join("`%s`" % i for i in insns.split("; ") if i)
    find = "occurs once"
    if int(of) != 1:
        find = "the %s of %s" % (ordinal(int(nth)), of)
        if once:
            find += "; `%s` occurs once" % spaced(unhex(once))
    return "| %s | %s | %s | %s | %s | %s |\n" % (
        label, offset, insns, spaced(unhex(before)), spaced(unhex(after)), find)


def read_found(folder, levels, labels, preset):
    """The rows of found/*.txt of the levels that ship (the document tells
    of those, not of the tests' own)."""
    build = Build()
    for path in sorted(glob.glob(os.path.join(folder, "*.txt"))):
        with open(path, encoding="utf-8", newline="") as f:
            text = f.read()
        for line in text.split("\n"):
            if not line:
                continue
            fields = line.split("\t")
            if len(fields) != FOUND_FIELDS:
                raise Failed("%s: not a patched instruction (%d fields between tabs): %s"
                             % (path, FOUND_FIELDS, line))
            level, patch, form, machine = fields[:4]
            if level not in levels:
                continue
            label = labels.get("%s_%s" % (form, machine))
            if label is None:
                raise Failed("%s: the document names no build %s %s" % (path, form, machine))
            key = (level, patch)
            if key not in build.rows:
                build.keys.append(key)
                build.rows[key] = []
            try:
                build.rows[key].append(found_row(fields, label))
            except ValueError:
                raise Failed("%s: a count or bytes that are no number: %s" % (path, line))
            if label not in build.labels:
                build.labels.append(label)
    if not build.keys:
        raise Failed("no solve test wrote what it patched in %s: run the workflow first "
                     "(cmake --workflow --preset %s)" % (folder, preset))
    return build


# write: the document with this build's rows in place.

def place_section(lines, key, rows):
    """Adds a section's table, or the section itself, where it has none: a
    section without a table gets one at its end, a patch without a section
    one after the last of its level, or of any.  Whether it did."""
    level, patch = key
    all_sections = sections(lines)
    mine = [s for s in all_sections if (s.level, s.patch) == key]
    if mine and mine[0].table is not None:
        return False
    if mine:
        lines[mine[0].end:mine[0].end] = [HEADER, RULE] + rows + ["\n"]
        return True
    after = [s.end for s in all_sections if s.level == level] or \
        [s.end for s in all_sections] or [len(lines)]
    heading = "### `%s`: `%s`\n" % (level, patch)
    lines[after[-1]:after[-1]] = [heading, "\n", HEADER, RULE] + rows + ["\n"]
    return True


def put_rows(lines, key, build, labels, where):
    """The section's table: the rows of other builds kept, this build's
    made anew, in the order of the builds."""
    if place_section(lines, key, build.rows[key]):
        return
    section = [s for s in sections(lines) if (s.level, s.patch) == key][0]
    old = [row for _, row in section.rows(lines)]
    for row in old:
        if build_of(row) not in labels:
            raise Failed("%s: in \"### `%s`: `%s`\", a row of no build it knows (%s): %s"
                         % (where, key[0], key[1], ", ".join(labels), row.strip()))
    rows = []
    for label in labels:
        source = build.rows[key] if label in build.labels else old
        rows += [row for row in source if build_of(row) == label]
    lines[section.table:section.stop] = [HEADER, RULE] + rows


def drop_gone(lines, build, files, where):
    """The document without this build's rows of a section no solve test of
    it patched: the patch is no more, or was renamed."""
    gone = set()
    for s in sections(lines):
        if (s.level, s.patch) in build.keys:
            continue
        for i, row in s.rows(lines):
            label = build_of(row)
            if label not in build.labels:
                continue
            # Rows of this build that no file is given for would go unheld.
            if s.level not in files:
                raise Failed("%s: a row of %s of `%s`, and no --file gives its file (%s): %s"
                             % (where, label, s.level, files_said(files), row.strip()))
            gone.add(i)
    return [line for i, line in enumerate(lines) if i not in gone]


def written(lines, build, labels, files, where):
    lines = list(lines)
    for key in build.keys:
        put_rows(lines, key, build, labels, where)
    return drop_gone(lines, build, files, where)


# check: the document as it stands, and each row of this build on its file.

def first_difference(had, made, command, where):
    """The first line that differs, named by its section and row."""
    section = "the top"
    i = 0
    while i < len(had) and i < len(made) and had[i] == made[i]:
        m = re.match(r"^(##+ [^\n]*)", had[i])
        if m:
            section = m.group(1)
        i += 1
    a = had[i].strip() if i < len(had) else "(none)"
    b = made[i].strip() if i < len(made) else "(none)"
    return Failed("%s: line %d, in \"%s\": it says\n  %s\nand this build gives\n  %s\n"
                  "Run `%s` to write this build's rows, and commit the document."
                  % (where, i + 1, section, a, b, command))


def occurrences(data, pattern, nth):
    """How often the bytes stand in the file, at any byte, overlaps
    counted, and where the nth of them stands (or -1)."""
    n, at, where = 0, data.find(pattern), -1
    while at >= 0:
        n += 1
        if n == nth:
            where = at
        at = data.find(pattern, at + 1)
    return n, where


ORDINAL_CLAUSE = re.compile(r"^the ([0-9]+)(st|nd|rd|th) of ([0-9]+)$")
ONCE_CLAUSE = re.compile(r"^(`([0-9A-F ]+)` )?occurs once$")


def held_clause(clause, data, offset, before, elsewhere, where, file):
    """Whether a clause of "to find it" holds the row on this file (True
    where it is a pattern that occurs once, False where it is a count that
    holds on the documented release alone); or the fault."""
    m = ORDINAL_CLAUSE.match(clause)
    if m and elsewhere:
        return False
    if m:
        nth, of = int(m.group(1)), int(m.group(3))
        n, pos = occurrences(data, before, nth)
        if n != of or pos != offset:
            raise Failed("%s: \"%s\", and the bytes before stand %d times in %s, and the %s "
                         "of them at %d, not at %#x" % (where, clause, n, file, ordinal(nth),
                                                        pos, offset))
        return False
    m = ONCE_CLAUSE.match(clause)
    if not m:
        raise Failed("%s: \"to find it\" says what cannot be checked: \"%s\""
                     % (where, clause))
    pattern = unhex(m.group(2)) if m.group(2) else before
    n, pos = occurrences(data, pattern, 1)
    # On another release, where the pattern stands there, its start.
    at = pos if elsewhere and n == 1 else offset
    there = data[at:at + len(pattern)]
    if n != 1 or there != pattern or there[:len(before)] != before:
        raise Failed("%s: \"%s\", and %s stands %d times in %s, the first at %d"
                     % (where, clause, pattern.hex(), n, file, pos))
    return True


def held_row(section, row, data, elsewhere, file, where):
    """One row of this build held to its file: what the document tells a
    player to look for stands where it says, as often as it says.
    Whether a pattern of it held (not a count alone)."""
    _, offset_cell, _, from_cell, _, find = cells_of(row, where)
    where = "%s: %s: %s, %s at %s" % (where, section.level, section.patch, build_of(row),
                                       offset_cell)
    try:
        offset, before = int(offset_cell, 16), unhex(from_cell)
    except ValueError:
        raise Failed("%s: an offset or bytes that are not hex" % where)
    there = data[offset:offset + len(before)]
    if not elsewhere and there != before:
        raise Failed("%s: the bytes before are %s, and %s holds %s there"
                     % (where, before.hex(), file, there.hex()))
    clauses = [c.strip() for c in find.split(";") if c.strip()]
    if not clauses:
        raise Failed("%s: \"to find it\" is empty" % where)
    held = [held_clause(c, data, offset, before, elsewhere, where, file) for c in clauses]
    return any(held) or not elsewhere


def check_rows(lines, build, files, elsewhere, where):
    """Every row of this build held to its file; how many held there, and
    how many give a count that holds on the documented release alone."""
    checked = counted = 0
    data = {}
    for s in sections(lines):
        if s.level not in files:
            continue
        for _, row in s.rows(lines):
            if build_of(row) not in build.labels:
                continue
            if s.level not in data:
                with open(files[s.level], "rb") as f:
                    data[s.level] = f.read()
            if held_row(s, row, data[s.level], elsewhere, files[s.level], where):
                checked += 1
            else:
                counted += 1
    if checked == 0:
        raise Failed("%s: no row of this build (%s) holds on its files"
                     % (where, ", ".join(build.labels)))
    return checked, counted


def documented_system(text, where):
    m = re.search(r"built on `([^`]+)`", text)
    if not m:
        raise Failed("%s: it does not say where the files whose offsets it gives are built "
                     "(\"built on `<system>`\")" % where)
    return m.group(1)


def write_or_check(args, files, labels, build):
    where = args.solutions
    with open(where, encoding="utf-8", newline="") as f:
        text = f.read()
    lines = lines_of(text)
    text = "".join(lines)
    documented = documented_system(text, where)
    # On another release the offsets and counts are not this build's, and
    # write refuses to put them here; check holds each row's pattern that
    # is meant to hold anywhere ("`...` occurs once") to this build's files.
    elsewhere = documented != args.system
    if elsewhere and args.mode == "write":
        raise Failed("%s: it gives the offsets of files built on %s, and this build runs on "
                     "%s: one document holds the offsets of one release, and the authors' "
                     "kit of a release holds those of its own files"
                     % (where, documented, args.system))
    made = written(lines, build, list(labels.values()), files, where)
    if args.mode == "write":
        with open(where, "w", encoding="utf-8", newline="") as f:
            f.write("".join(made))
        print("-- %s: this build's rows written (%s)" % (where, ", ".join(build.labels)))
        return
    if not elsewhere and "".join(made) != text:
        raise first_difference(lines, made, "cmake --build --preset %s --target solutions"
                               % args.preset, where)
    checked, counted = check_rows(lines, build, files, elsewhere, where)
    if elsewhere:
        print("-- %s: built on %s; of this build's rows, the %d patterns hold on its files, "
              "built on %s, and %d give a count only, which holds on %s's"
              % (where, documented, checked, args.system, counted, documented))
    else:
        print("-- %s: this build's %d rows, as the build gives them and its files hold them"
              % (where, checked))


# kit: this build's rows alone, a page of the authors' kit.

def kit_page(args, files, build):
    """The head (the archive's lines: its name, where it was built, what
    runs it, its messages), then per level its file in the archive and its
    value, and per patch what it accepts and its rows."""
    with open(args.head, encoding="utf-8", newline="") as f:
        made = f.read() + "\n"
    values = dict(pair(v, "--value") for v in args.value)
    for level in files:
        if not re.fullmatch(r"[0-9a-fA-F]+", values.get(level, "")):
            raise Failed("--value gives no value of %s: %s" % (level, " ".join(args.value)))
        made += "## `%s`\n\n- file: `bin/%s`\n- expects: `%s`\n\n" % (
            level, os.path.basename(files[level]), spaced(unhex(values[level])))
        for key in build.keys:
            if key[0] != level:
                continue
            accepts = "any candidate" if "%s@%s" % key in args.any else "the expected value only"
            made += "### `%s`: `%s`\n\n- accepts: `%s`\n\n%s%s%s\n" % (
                level, key[1], accepts, HEADER, RULE, "".join(build.rows[key]))
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w", encoding="utf-8", newline="") as f:
        f.write(made)
    print("-- %s: this build's rows (%s)" % (args.out, ", ".join(build.labels)))


def pair(text, option):
    name, equals, value = text.partition("=")
    if not equals or not name:
        raise Failed("%s %s: not name=value" % (option, text))
    return name, value


def files_said(files):
    return ";".join("%s=%s" % f for f in files.items())


def main():
    parser = argparse.ArgumentParser(
        description="Write, check or gather a build's rows of the solutions table.")
    parser.add_argument("mode", choices=("write", "check", "kit"))
    parser.add_argument("--found", required=True,
                        help="the folder of what the solve tests patched (found/*.txt)")
    parser.add_argument("--file", action="append", default=[], metavar="LEVEL=PATH",
                        help="each level that ships and its file")
    parser.add_argument("--shipped", type=int, required=True,
                        help="how many levels ship, which --file must name")
    parser.add_argument("--build", action="append", default=[], metavar="FORMAT_MACHINE=LABEL",
                        help="what the document calls each build, in the order its tables "
                             "give them")
    parser.add_argument("--preset", required=True, help="the build's preset")
    parser.add_argument("--solutions", help="write, check: the document")
    parser.add_argument("--system", help="write, check: the release this build runs on")
    parser.add_argument("--head", help="kit: the page's head")
    parser.add_argument("--value", action="append", default=[], metavar="LEVEL=HEX",
                        help="kit: each level's value")
    parser.add_argument("--any", action="append", default=[], metavar="LEVEL@PATCH",
                        help="kit: each patch that accepts any candidate")
    parser.add_argument("--out", help="kit: the page")
    args = parser.parse_args()
    needs = ("head", "out") if args.mode == "kit" else ("solutions", "system")
    for name in needs:
        if getattr(args, name) is None:
            parser.error("%s needs --%s" % (args.mode, name))
    try:
        files = dict(pair(f, "--file") for f in args.file)
        if len(files) != args.shipped:
            raise Failed("--file names %d levels, and %d ship: %s"
                         % (len(files), args.shipped, files_said(files)))
        labels = dict(pair(b, "--build") for b in args.build)
        build = read_found(args.found, files, labels, args.preset)
        if args.mode == "kit":
            kit_page(args, files, build)
        else:
            write_or_check(args, files, labels, build)
    except (Failed, OSError, UnicodeError) as e:
        print("solutions.py: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
