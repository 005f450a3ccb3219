// The Mach-O runner's own errors, on fixtures made from the level under
// test: each ends with status 127 and nothing run, and says on stderr what
// is wrong.

#include <cstdio>

#include <unistd.h>

#include <gtest/gtest.h>

#include "objdump.h"
#include "format/macho.h"
#include "options.h"
#include "run.h"

namespace {

using Fixture = std::string (*)(const std::string &file, const MachO &slice);

std::string
slice_alone(const std::string &b, const MachO &m)
{
	return b.substr(m.image.offset, m.image.size);
}

std::string
not_macho(const std::string &, const MachO &)
{
	return "#!/bin/sh\necho ran\n";
}

// The header and the first load command only.
std::string
truncated(const std::string &b, const MachO &m)
{
	return slice_alone(b, m).substr(0, 32 + 40);
}

std::string
be32(std::uint32_t v)
{
	return {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
	    static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A universal file that holds only the other processor's slice.
std::string
other_slice_only(const std::string &b, const MachO &m)
{
	MachO other = macho(b, m.image.machine == Machine::x86_64 ? "arm64" : "x86_64");
	const std::uint32_t at = 0x4000;
	std::string fat = be32(0xCAFEBABE) + be32(1) + be32(other.cputype) +
	    be32(le(b, other.image.offset + 8, 4)) + be32(at) +
	    be32(other.image.size) + be32(14);
	fat.resize(at, '\0');
	return fat + b.substr(other.image.offset, other.image.size);
}

std::string
replaced(std::string s, const std::string &from, const std::string &to)
{
	for (std::size_t at; (at = s.find(from)) != std::string::npos;)
		s.replace(at, from.size(), to);
	return s;
}

std::string
import_renamed(const std::string &b, const MachO &m)
{
	return replaced(slice_alone(b, m), std::string("_fputs\0", 7),
	    std::string("_fputz\0", 7));
}

// LC_DYLD_INFO_ONLY's command number made LC_DYLD_CHAINED_FIXUPS'.
std::string
chained_fixups(const std::string &b, const MachO &m)
{
	std::string s = slice_alone(b, m);
	std::size_t at = 32;
	for (std::uint64_t i = 0, n = le(s, 16, 4); i < n; i++) {
		if (le(s, at, 4) == 0x80000022) {
			s.replace(at, 4, std::string("\x34\x00\x00\x80", 4));
			return s;
		}
		at += le(s, at + 4, 4);
	}
	ADD_FAILURE() << "no LC_DYLD_INFO_ONLY in the slice";
	return s;
}

void
put_le(std::string &s, std::size_t at, std::uint64_t v, int size)
{
	for (int i = 0; i < size; i++)
		s[at + i] = static_cast<char>(v >> (8 * i));
}

// The file offset, in the slice alone, of the segment command named `name`.
std::size_t
segment_command(const std::string &s, const std::string &name)
{
	std::size_t at = 32;
	for (std::uint64_t i = 0, n = le(s, 16, 4); i < n; i++) {
		if (le(s, at, 4) == 0x19 && s.compare(at + 8, name.size() + 1,
		    std::string(name.c_str(), name.size() + 1)) == 0)
			return at;
		at += le(s, at + 4, 4);
	}
	ADD_FAILURE() << "no segment " << name << " in the slice";
	return 0;
}

// __TEXT made smaller in memory than in the file.
std::string
segment_file_past_memory(const std::string &b, const MachO &m)
{
	std::string s = slice_alone(b, m);
	std::size_t at = segment_command(s, "__TEXT");
	put_le(s, at + 32, le(s, at + 48, 8) - 0x1000, 8);
	return s;
}

// __TEXT's first section, __text, at a file offset past the end.
std::string
section_past_the_end(const std::string &b, const MachO &m)
{
	std::string s = slice_alone(b, m);
	put_le(s, segment_command(s, "__TEXT") + 72 + 48, s.size() + 0x1000, 4);
	return s;
}

// Where _check's nlist_64 entry lies in the slice alone, or 0.
std::size_t
check_symbol(const std::string &s)
{
	std::size_t at = 32;
	for (std::uint64_t i = 0, n = le(s, 16, 4); i < n; i++, at += le(s, at + 4, 4)) {
		if (le(s, at, 4) != 0x2)	// LC_SYMTAB
			continue;
		std::uint64_t symoff = le(s, at + 8, 4), nsyms = le(s, at + 12, 4);
		std::uint64_t stroff = le(s, at + 16, 4);
		for (std::uint64_t k = 0; k < nsyms; k++) {
			std::size_t e = symoff + k * 16;
			if (s.compare(stroff + le(s, e, 4), 7, std::string("_check\0", 7)) == 0)
				return e;
		}
	}
	ADD_FAILURE() << "no _check in the slice's symbol table";
	return 0;
}

// _check's symbol given the address 0: outside __text, where a reader that
// trusted it would take code from before the file's start.
std::string
check_moved_out(const std::string &b, const MachO &m)
{
	std::string s = slice_alone(b, m);
	if (std::size_t e = check_symbol(s); e != 0)
		put_le(s, e + 8, 0, 8);
	return s;
}

// The opcodes of one of LC_DYLD_INFO's streams, each with its offset in
// the slice: the fixtures rewrite them in place.
struct Op {
	std::size_t at, end;
	unsigned opcode;
};
std::vector<Op>
ops(const std::string &s, const Opcodes &stream, std::uint64_t slice, bool is_bind)
{
	std::vector<Op> found;
	std::size_t at = stream.offset - slice, end = at + stream.size;
	auto leb = [&] { while (at < end && (s[at++] & 0x80)) {} };
	while (at < end) {
		std::size_t start = at;
		unsigned c = static_cast<unsigned char>(s[at++]), op = c & 0xF0;
		if (is_bind) {
			if (op == 0x20 || op == 0x60 || op == 0x70 || op == 0x80 || op == 0xA0)
				leb();
			else if (op == 0x40)
				while (at < end && s[at++] != 0) {}
			else if (op == 0xC0) {
				leb();
				leb();
			}
		} else if (op == 0x20 || op == 0x30 || op == 0x60 || op == 0x70) {
			leb();
		} else if (op == 0x80) {
			leb();
			leb();
		}
		found.push_back({start, at, op});
	}
	return found;
}

// The first rebase made into __PAGEZERO, segment 0.
std::string
rebase_into_pagezero(const std::string &b, const MachO &m)
{
	std::string s = slice_alone(b, m);
	for (const Op &o : ops(s, m.rebase, m.image.offset, false))
		if (o.opcode == 0x20) {
			s[o.at] = 0x20;
			return s;
		}
	ADD_FAILURE() << "no rebase sets its segment";
	return s;
}

// The lazy binds' first entry up to its name, then `tail` in place of the
// rest of the stream.
std::string
lazy_bind_rewritten(const std::string &b, const MachO &m, const std::string &tail)
{
	std::string s = slice_alone(b, m);
	std::size_t from = 0;
	for (const Op &o : ops(s, m.lazy_bind, m.image.offset, true))
		if (o.opcode == 0x40) {
			from = o.end;
			break;
		}
	std::size_t end = m.lazy_bind.offset - m.image.offset + m.lazy_bind.size;
	if (from == 0 || end - from < tail.size()) {
		ADD_FAILURE() << "no room in the lazy binds for the fixture";
		return s;
	}
	s.replace(from, tail.size(), tail);
	return s;
}

// An addend in signed LEB128 of eleven bytes: past 64 bits.
std::string
overlong_signed_leb(const std::string &b, const MachO &m)
{
	return lazy_bind_rewritten(b, m, "\x60" + std::string(10, '\xFF') + "\x7F");
}

// A run of 2^32 - 1 binds, each skipping 2^64 - 8 bytes: every skip would
// wrap the offset back to where it was, and the run is told at once.
std::string
skip_count_wraps(const std::string &b, const MachO &m)
{
	return lazy_bind_rewritten(b, m, std::string("\xC0\xFF\xFF\xFF\xFF\x0F"
	    "\xF8\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01\x00", 17));
}

// One bind, then a skip of 2^64 - 8 bytes past it: back to where it was.
std::string
skip_wraps(const std::string &b, const MachO &m)
{
	return lazy_bind_rewritten(b, m, std::string("\xA0\xF8\xFF\xFF\xFF\xFF\xFF"
	    "\xFF\xFF\xFF\x01\x00", 12));
}

// The index of the segment named `name` among the slice's segments.
unsigned
segment_index(const MachO &m, const std::string &name)
{
	for (std::size_t i = 0; i < m.segments.size(); i++)
		if (m.segments[i].name == name)
			return static_cast<unsigned>(i);
	ADD_FAILURE() << "no segment " << name;
	return 0;
}

std::string
uleb(std::uint64_t v)
{
	std::string s;
	do {
		char c = static_cast<char>(v & 0x7F);
		v >>= 7;
		s += v != 0 ? static_cast<char>(c | 0x80) : c;
	} while (v != 0);
	return s;
}

// The first rebase's segment made `index`, its offset kept.
std::string
rebase_segment_made(const std::string &b, const MachO &m, unsigned index)
{
	std::string s = slice_alone(b, m);
	for (const Op &o : ops(s, m.rebase, m.image.offset, false))
		if (o.opcode == 0x20) {
			s[o.at] = static_cast<char>(0x20 | index);
			return s;
		}
	ADD_FAILURE() << "no rebase sets its segment";
	return s;
}

// One past the last segment: read from past the table, were it not told.
std::string
rebase_segment_past_the_table(const std::string &b, const MachO &m)
{
	return rebase_segment_made(b, m, static_cast<unsigned>(m.segments.size()));
}

std::string
rebase_into_text(const std::string &b, const MachO &m)
{
	return rebase_segment_made(b, m, segment_index(m, "__TEXT"));
}

// The first rebase's offset one byte on: a pointer stored misaligned.
std::string
rebase_misaligned(const std::string &b, const MachO &m)
{
	std::string s = slice_alone(b, m);
	for (const Op &o : ops(s, m.rebase, m.image.offset, false))
		if (o.opcode == 0x20 && (s[o.at + 1] & 0x7F) != 0x7F) {
			s[o.at + 1] = static_cast<char>(s[o.at + 1] + 1);
			return s;
		}
	ADD_FAILURE() << "no rebase offset to move";
	return s;
}

// 2^40 binds, back to back, from __DATA's start: more than it holds,
// told before the first is made rather than run until a limit ends it.
std::string
bind_count_past_the_segment(const std::string &b, const MachO &m)
{
	return lazy_bind_rewritten(b, m, static_cast<char>(0x70 | segment_index(m, "__DATA")) +
	    uleb(0) + "\xC0" + uleb(std::uint64_t{1} << 40) + uleb(0) + std::string(1, '\0'));
}

// A bind of 8 bytes whose last 4 lie past __DATA's end.
std::string
bind_across_the_end(const std::string &b, const MachO &m)
{
	unsigned data = segment_index(m, "__DATA");
	return lazy_bind_rewritten(b, m, static_cast<char>(0x70 | data) +
	    uleb(m.segments[data].size - 4) + "\x90");
}

// A bind, then one more a scaled immediate of 1 (8 bytes) past the next
// slot, near __DATA's end, then an opcode refused: scaled, both binds fit
// and the opcode is what is refused; unscaled, the second is misaligned.
std::string
bind_imm_scaled(const std::string &b, const MachO &m)
{
	unsigned data = segment_index(m, "__DATA");
	return lazy_bind_rewritten(b, m, static_cast<char>(0x70 | data) +
	    uleb(m.segments[data].size - 24) + "\xB1\x90\x52");
}

// The lazy binds' first library ordinal made a special one (-2, flat
// lookup), which names no library of the file's.
std::string
special_ordinal(const std::string &b, const MachO &m)
{
	std::string s = slice_alone(b, m);
	for (const Op &o : ops(s, m.lazy_bind, m.image.offset, true))
		if (o.opcode == 0x10) {
			s[o.at] = static_cast<char>(0x3E);
			return s;
		}
	ADD_FAILURE() << "no lazy bind sets its library ordinal";
	return s;
}

// The LC_DYLD_INFO_ONLY command, in the slice alone.
std::size_t
dyld_info(const std::string &s)
{
	std::size_t at = 32;
	for (std::uint64_t i = 0, n = le(s, 16, 4); i < n; i++, at += le(s, at + 4, 4))
		if (le(s, at, 4) == 0x80000022)
			return at;
	ADD_FAILURE() << "no LC_DYLD_INFO_ONLY in the slice";
	return 0;
}

// The lazy binds' stream ended inside a LEB128: after its first name, an
// offset whose first byte says that another follows, and the stream's end.
std::string
stream_cut_inside_a_leb(const std::string &b, const MachO &m)
{
	std::string s = lazy_bind_rewritten(b, m, static_cast<char>(0x70 |
	    segment_index(m, "__DATA")) + std::string("\x80"));
	std::size_t start = m.lazy_bind.offset - m.image.offset;
	for (const Op &o : ops(s, m.lazy_bind, m.image.offset, true))
		if (o.opcode == 0x40) {
			put_le(s, dyld_info(s) + 36, o.end + 2 - start, 4);
			return s;
		}
	ADD_FAILURE() << "no lazy bind names its symbol";
	return s;
}

// Weak binds, which the loader does not apply: the bind stream given as
// the weak binds' too.
std::string
weak_binds(const std::string &b, const MachO &m)
{
	std::string s = slice_alone(b, m);
	std::size_t at = dyld_info(s);
	put_le(s, at + 24, le(s, at + 16, 4), 4);
	put_le(s, at + 28, le(s, at + 20, 4), 4);
	return s;
}

// A library, not a program (MH_DYLIB).
std::string
not_a_program(const std::string &b, const MachO &m)
{
	std::string s = slice_alone(b, m);
	put_le(s, 12, 6, 4);
	return s;
}

// _check's symbol moved to __DATA's first section, whose bytes are no code.
std::string
check_in_data(const std::string &b, const MachO &m)
{
	std::string s = slice_alone(b, m);
	std::size_t data = segment_command(s, "__DATA");
	unsigned section = 1;
	for (std::size_t at = 32; at != data; at += le(s, at + 4, 4))
		if (le(s, at, 4) == 0x19)
			section += le(s, at + 64, 4);
	if (std::size_t e = check_symbol(s); e != 0) {
		s[e + 5] = static_cast<char>(section);
		put_le(s, e + 8, le(s, data + 72 + 32, 8), 8);
	}
	return s;
}

// A crafted file, what it is made from, and what the tools that refuse it
// say: the runner, and the loader, which loads a level as the runner does
// and then looks for its check.
struct RunnerCase {
	const char *name;
	Fixture make;
	std::string says;
	bool runner, loader;
};

void
PrintTo(const RunnerCase &c, std::ostream *os)
{
	*os << c.name;
}

const RunnerCase cases[] = {
	{"not_macho", not_macho, "not a Mach-O file", true, true},
	{"truncated_load_commands", truncated, "truncated load commands", true, true},
	{"no_slice_for_this_processor", other_slice_only, "has no ARCH slice", true, true},
	{"unknown_import", import_renamed,
	    "unknown import _fputz from /usr/lib/libSystem.B.dylib", true, true},
	{"chained_fixups", chained_fixups, "chained fixups", true, true},
	{"segment_file_past_memory", segment_file_past_memory,
	    "segment __TEXT holds more of the file than of memory", true, true},
	{"section_past_the_end", section_past_the_end,
	    "a section past the end of the slice", true, true},
	{"rebase_into_pagezero", rebase_into_pagezero,
	    "a fixup in segment __PAGEZERO, which is not mapped", true, true},
	{"overlong_signed_leb", overlong_signed_leb,
	    "the lazy bind info holds a number past 64 bits", true, true},
	{"skip_count_wraps", skip_count_wraps,
	    "a run of 4294967295 binds, 18446744073709551608 bytes apart, past the end "
	    "of segment __DATA", true, true},
	{"skip_wraps", skip_wraps, "a skip that wraps past the end of the address space",
	    true, true},
	{"check_outside_its_section", check_moved_out,
	    "_check lies outside its section __text", false, true},
	{"segment_index_past_the_table", rebase_segment_past_the_table,
	    ", which is not there", true, true},
	{"rebase_into_text", rebase_into_text,
	    "a fixup in segment __TEXT, which is not writable", true, true},
	{"rebase_misaligned", rebase_misaligned, ", not aligned to 8 bytes", true, true},
	{"bind_count_past_the_segment", bind_count_past_the_segment,
	    "a run of 1099511627776 binds, 0 bytes apart, past the end of segment __DATA",
	    true, true},
	{"bind_across_the_end", bind_across_the_end,
	    "a fixup past the end of segment __DATA", true, true},
	{"bind_imm_scaled", bind_imm_scaled, "a bind not of a pointer", true, true},
	{"special_library_ordinal", special_ordinal, "from library ordinal -2", true, true},
	{"stream_cut_inside_a_leb", stream_cut_inside_a_leb,
	    "the lazy bind info runs past its end", true, true},
	{"weak_binds", weak_binds, "weak binds, which this runner does not apply", true, true},
	{"not_a_program", not_a_program, "not a Mach-O program (file type 6)", true, true},
	{"check_in_data", check_in_data,
	    "_check lies in segment __DATA, which is not executable", false, true},
};

std::vector<RunnerCase>
cases_of(bool RunnerCase::*tool)
{
	std::vector<RunnerCase> of;
	for (const RunnerCase &c : cases)
		if (c.*tool)
			of.push_back(c);
	return of;
}

// The case's file, made from the slice under test; gone with the test.
struct Crafted {
	explicit Crafted(const RunnerCase &c)
	    : path(testing::TempDir() + "zorbel_crafted_" + std::to_string(getpid()) +
		  "_" + c.name)
	{
		std::string b = read_file(options().exe);
		write_file(path, c.make(b, macho(b, options().arch)), true);
	}
	~Crafted() { std::remove(path.c_str()); }
	std::string path;
};

class MachORunner : public testing::TestWithParam<RunnerCase> {};

TEST_P(MachORunner, RefusesWithStatus127AndRunsNothing)
{
	const RunnerCase &c = GetParam();
	Crafted file(c);

	Outcome o = run(command(file.path, {"guess"}));

	EXPECT_EQ(o.status, 127);
	EXPECT_EQ(o.out, "");
	EXPECT_NE(o.err.find(replaced(c.says, "ARCH", options().arch)), std::string::npos)
	    << o.err;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MachORunner,
    testing::ValuesIn(cases_of(&RunnerCase::runner)),
    [](const testing::TestParamInfo<RunnerCase> &info) { return info.param.name; });

// The loader loads a file as the runner does, and then calls its check:
// refused, it says why, names the file, and calls nothing.
class MachOLoader : public testing::TestWithParam<RunnerCase> {};

TEST_P(MachOLoader, RefusesWithStatus127AndCallsNothing)
{
	const RunnerCase &c = GetParam();
	Crafted file(c);
	std::vector<std::string> command = options().loader;
	command.push_back("--file=" + file.path);
	command.push_back("--call=guess");

	Outcome o = run(command);

	EXPECT_EQ(o.status, 127);
	EXPECT_EQ(o.signal, 0);
	EXPECT_EQ(o.out, "");
	EXPECT_NE(o.err.find(file.path + ": "), std::string::npos) << o.err;
	EXPECT_NE(o.err.find(replaced(c.says, "ARCH", options().arch)), std::string::npos)
	    << o.err;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MachOLoader,
    testing::ValuesIn(cases_of(&RunnerCase::loader)),
    [](const testing::TestParamInfo<RunnerCase> &info) { return info.param.name; });

// With its preferred address taken, the program slides, its rebases
// applied for real, and runs as it does at home.
TEST(MachORunnerSlide, RunsWhereItsAddressIsTaken)
{
	Outcome o = run(command(options().exe, {"guess"}), Out::captured,
	    {"ZORBEL_RUNNER_OCCUPY=1"});

	EXPECT_EQ(o.out, failure);
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.status, 1);
}

// A program whose verdict, 1, is read through a pointer in its data: the
// success message comes only where the runner rebased the pointer, by the
// slide where the program slid.
class RunnerRebase : public testing::TestWithParam<bool> {};

TEST_P(RunnerRebase, ReadsThroughItsPointers)
{
	bool slid = GetParam();
	if (!slid && options().sanitized)
		GTEST_SKIP() << "AddressSanitizer's shadow memory takes the program's "
		    "preferred address: a sanitized runner always slides it";
	Outcome o = run(command(options().exe, {"guess"}), Out::captured,
	    {slid ? "ZORBEL_RUNNER_OCCUPY=1" : "ZORBEL_RUNNER_AT_HOME=1"});
	EXPECT_EQ(o.out, success);
	EXPECT_EQ(o.err, "");
	EXPECT_EQ(o.signal, 0);
	EXPECT_EQ(o.status, 0);
}

INSTANTIATE_TEST_SUITE_P(Where, RunnerRebase, testing::Bool(),
    [](const testing::TestParamInfo<bool> &info) {
	    return std::string(info.param ? "slid" : "at_home");
    });

}
