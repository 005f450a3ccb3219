// The Mach-O runner's own errors, on fixtures made from the level under
// test: each ends with the tool's status for a malformed file (the
// runner's 126, the loader's 2) and nothing run, and says on stderr what
// is wrong.

#include <cstdio>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "objdump.h"
#include "format/leb128.h"
#include "format/macho_format.h"
#include "format/macho.h"
#include "options.h"
#include "run.h"
#include "scratch.h"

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
	const char *name = nullptr;
	for (const Processor &p : processors())
		if (p.macho_cputype != 0 && p.machine != m.image.machine)
			name = p.name;
	MachO other = macho(b, name);
	const std::uint32_t at = 0x4000;
	std::string fat = be32(macho_format::fat_magic) + be32(1) + be32(other.cputype) +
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

// LC_DYLD_INFO_ONLY's command number made LC_DYLD_CHAINED_FIXUPS', its
// data the 28 zero bytes after the load commands: a header of version 0
// whose tables are empty, which the reader takes and the runner does not.
std::string
chained_fixups(const std::string &b, const MachO &m)
{
	std::string s = slice_alone(b, m);
	std::size_t at = 32, zeros = 32 + le(s, 20, 4);
	if (s.compare(zeros, 28, std::string(28, '\0')) != 0)
		ADD_FAILURE() << "no 28 zero bytes after the load commands";
	for (std::uint64_t i = 0, n = le(s, 16, 4); i < n; i++) {
		if (le(s, at, 4) == macho_format::lc_dyld_info_only) {
			s.replace(at, 4, std::string("\x34\x00\x00\x80", 4));
			put_le(s, at + 8, zeros, 4);
			put_le(s, at + 12, 28, 4);
			return s;
		}
		at += le(s, at + 4, 4);
	}
	ADD_FAILURE() << "no LC_DYLD_INFO_ONLY in the slice";
	return s;
}


// The file offset, in the slice alone, of the segment command named `name`.
std::size_t
segment_command(const std::string &s, const std::string &name)
{
	std::size_t at = 32;
	for (std::uint64_t i = 0, n = le(s, 16, 4); i < n; i++) {
		if (le(s, at, 4) == macho_format::lc_segment_64 && s.compare(at + 8, name.size() + 1,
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
	auto leb = [&] { at = leb128(s, at, end, false).next; };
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

// One bind, then a skip of 2^64 - 16 bytes past it, added modulo 2^64 as
// dyld adds: 8 bytes before where it was, and the next bind is told there.
std::string
skip_wraps(const std::string &b, const MachO &m)
{
	return lazy_bind_rewritten(b, m, std::string("\xA0\xF0\xFF\xFF\xFF\xFF\xFF"
	    "\xFF\xFF\xFF\x01\x90\x00", 13));
}

// The same as a bind and a plain advance: the same verdict.
std::string
advance_wraps(const std::string &b, const MachO &m)
{
	return lazy_bind_rewritten(b, m, std::string("\x90\x80\xF0\xFF\xFF\xFF\xFF"
	    "\xFF\xFF\xFF\xFF\x01\x90\x00", 14));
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

// The lazy binds' first SET_DYLIB_ORDINAL opcode made `opcode`.
std::string
first_ordinal_made(const std::string &b, const MachO &m, char opcode)
{
	std::string s = slice_alone(b, m);
	for (const Op &o : ops(s, m.lazy_bind, m.image.offset, true))
		if (o.opcode == 0x10) {
			s[o.at] = opcode;
			return s;
		}
	ADD_FAILURE() << "no lazy bind sets its library ordinal";
	return s;
}

// A special ordinal (-2, flat lookup), which names no library of the file's.
std::string
special_ordinal(const std::string &b, const MachO &m)
{
	return first_ordinal_made(b, m, 0x3E);
}

// A special ordinal <mach-o/loader.h> does not define: -15.
std::string
unknown_special_ordinal(const std::string &b, const MachO &m)
{
	return first_ordinal_made(b, m, 0x31);
}

// Ordinal 15, past the libraries the load commands name.
std::string
ordinal_past_the_libraries(const std::string &b, const MachO &m)
{
	return first_ordinal_made(b, m, 0x1F);
}

// The LC_DYLD_INFO_ONLY command, in the slice alone.
std::size_t
dyld_info(const std::string &s)
{
	std::size_t at = 32;
	for (std::uint64_t i = 0, n = le(s, 16, 4); i < n; i++, at += le(s, at + 4, 4))
		if (le(s, at, 4) == macho_format::lc_dyld_info_only)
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
		if (le(s, at, 4) == macho_format::lc_segment_64)
			section += le(s, at + 64, 4);
	if (std::size_t e = check_symbol(s); e != 0) {
		s[e + 5] = static_cast<char>(section);
		put_le(s, e + 8, le(s, data + 72 + 32, 8), 8);
	}
	return s;
}

// LC_MAIN's entry moved to the start of __DATA's bytes, which is no code.
std::string
entry_in_data(const std::string &b, const MachO &m)
{
	std::string s = slice_alone(b, m);
	std::size_t data = segment_command(s, "__DATA"), at = 32;
	for (std::uint64_t i = 0, n = le(s, 16, 4); i < n; i++, at += le(s, at + 4, 4))
		if (le(s, at, 4) == macho_format::lc_main)
			put_le(s, at + 8, le(s, data + 40, 8), 8);
	return s;
}

// __LINKEDIT, the last segment and one of no sections, moved 8 bytes off
// its page.
std::string
segment_misaligned(const std::string &b, const MachO &m)
{
	std::string s = slice_alone(b, m);
	std::size_t linkedit = segment_command(s, "__LINKEDIT");
	put_le(s, linkedit + 24, le(s, linkedit + 24, 8) + 8, 8);
	return s;
}

// A crafted file, what it is made from, and what the tools that refuse it
// say (a regular expression; ARCH is the slice's): the runner; the loader,
// which loads a level as the runner does and then looks for its check;
// and the harness, which refuses to test a file whose form its readers
// refuse, where the others are well-formed files the runner cannot run.
struct RunnerCase {
	const char *name;
	Fixture make;
	std::string says;
	bool runner, loader, harness;
};

void
PrintTo(const RunnerCase &c, std::ostream *os)
{
	*os << c.name;
}

const RunnerCase cases[] = {
	{"not_macho", not_macho, "neither ELF, PE, Mach-O nor WebAssembly|mach header: "
	    "slice size 0x13, shorter than a mach_header_64 \\(32 bytes\\)", true, true, true},
	{"truncated_load_commands", truncated, "mach header: sizeofcmds 0x[0-9a-f]+, runs "
	    "past the end of the slice \\(72 bytes\\)", true, true, true},
	{"no_slice_for_this_processor", other_slice_only,
	    "fat header: nfat_arch 0x1, and none of them for ARCH", true, true, true},
	{"unknown_import", import_renamed, "bind info: unknown import _fputz from "
	    "/usr/lib/libSystem\\.B\\.dylib", true, true, false},
	{"chained_fixups", chained_fixups, "load commands: LC_DYLD_CHAINED_FIXUPS, which "
	    "this runner does not apply", true, true, false},
	{"segment_file_past_memory", segment_file_past_memory,
	    "segment __TEXT: filesize 0x[0-9a-f]+, more than its vmsize \\([0-9]+ bytes\\)",
	    true, true, true},
	{"section_past_the_end", section_past_the_end, "section __text: offset "
	    "0x[0-9a-f]+, with size [0-9]+, runs past the end of the slice \\([0-9]+ "
	    "bytes\\)", true, true, true},
	{"rebase_into_pagezero", rebase_into_pagezero,
	    "rebase info: segment 0, is __PAGEZERO, which is not mapped", true, true, true},
	{"overlong_signed_leb", overlong_signed_leb,
	    "lazy bind info: LEB128 at 0x[0-9a-f]+, holds a number past 64 bits",
	    true, true, true},
	{"skip_count_wraps", skip_count_wraps, "lazy bind info: count 0xffffffff, with "
	    "skip 18446744073709551608 from offset 0, runs past the end of segment __DATA "
	    "\\([0-9]+ bytes\\)", true, true, true},
	{"skip_wraps", skip_wraps, "lazy bind info: offset 0xfffffffffffffff8, with 8 "
	    "bytes, runs past the end of segment __DATA \\([0-9]+ bytes\\)", true, true, true},
	{"advance_wraps", advance_wraps, "lazy bind info: offset 0xfffffffffffffff8, with 8 "
	    "bytes, runs past the end of segment __DATA \\([0-9]+ bytes\\)", true, true, true},
	{"check_outside_its_section", check_moved_out,
	    "symbol _check: n_value 0, outside its section __text", false, true, false},
	{"segment_index_past_the_table", rebase_segment_past_the_table,
	    "rebase info: segment 0x5, past the segment table \\(5 segments\\)",
	    true, true, true},
	{"rebase_into_text", rebase_into_text,
	    "rebase info: segment 0x1, is __TEXT, which is not writable", true, true, true},
	{"rebase_misaligned", rebase_misaligned, "rebase info: offset 0x[0-9a-f]+, in "
	    "segment __[A-Z_]+, not aligned to 8 bytes", true, true, true},
	{"bind_count_past_the_segment", bind_count_past_the_segment,
	    "lazy bind info: count 0x10000000000, with skip 0 from offset 0, runs past the "
	    "end of segment __DATA \\([0-9]+ bytes\\)", true, true, true},
	{"bind_across_the_end", bind_across_the_end, "lazy bind info: offset 0x[0-9a-f]+, "
	    "with 8 bytes, runs past the end of segment __DATA \\([0-9]+ bytes\\)",
	    true, true, true},
	{"bind_imm_scaled", bind_imm_scaled, "lazy bind info: BIND_OPCODE_SET_TYPE_IMM "
	    "type 0x2, not BIND_TYPE_POINTER \\(1\\)", true, true, true},
	{"special_library_ordinal", special_ordinal,
	    "bind info: unknown import _[A-Za-z_]+ from library ordinal -2", true, true, false},
	{"unknown_special_ordinal", unknown_special_ordinal, "lazy bind info: special library "
	    "ordinal -15, none of those <mach-o/loader.h> defines \\(0 self, -1 main executable, "
	    "-2 flat lookup, -3 weak lookup\\)", true, true, true},
	{"ordinal_past_the_libraries", ordinal_past_the_libraries, "lazy bind info: library "
	    "ordinal 0xf, past the [0-9]+ libraries the load commands name", true, true, true},
	{"stream_cut_inside_a_leb", stream_cut_inside_a_leb, "lazy bind info: size "
	    "0x[0-9a-f]+, ends inside an opcode, at 0x[0-9a-f]+", true, true, true},
	{"weak_binds", weak_binds, "LC_DYLD_INFO: weak_bind_size 0x[0-9a-f]+, weak binds, "
	    "which this runner does not apply", true, true, false},
	{"not_a_program", not_a_program,
	    "mach header: filetype 0x6, not MH_EXECUTE \\(2\\): not a program", true, true, true},
	{"check_in_data", check_in_data, "symbol _check: n_sect 0x[0-9a-f]+, section "
	    "__[a-z_]+, which holds no instructions", false, true, true},
	{"entry_in_data", entry_in_data, "LC_MAIN: entryoff 0x[0-9a-f]+, lies in no "
	    "executable segment", true, true, true},
	{"segment_misaligned", segment_misaligned, "segment __LINKEDIT: vmaddr 0x[0-9a-f]+, not "
	    "aligned to this machine's pages \\([0-9]+ bytes\\)", true, true, false},
};

// Whether the tool's stderr says what the case says, of the file.
testing::AssertionResult
says(const std::string &err, const std::string &file, const RunnerCase &c)
{
	std::regex said(replaced(c.says, "ARCH", options().arch));
	if (err.find(file + ": ") != std::string::npos && std::regex_search(err, said))
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << "stderr does not name " << file << " and say /"
	    << c.says << "/:\n" << err;
}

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
	    : path(scratch(std::string("crafted_") + c.name))
	{
		const std::string &b = under_test().bytes;
		write_new_file(path, c.make(b, *under_test().slice), true);
	}
	~Crafted() { std::remove(path.c_str()); }
	std::string path;
};

// A tool run on the case's file refuses it with its status: it says why,
// names the file, writes nothing on stdout, and neither dies of a signal
// nor trips a sanitizer.
void
expect_refused(const RunnerCase &c, Outcome (*run_on)(const std::string &), int status)
{
	Crafted file(c);

	Outcome o = run_on(file.path);

	EXPECT_EQ(o.status, status);
	EXPECT_EQ(o.signal, 0);
	EXPECT_EQ(o.out, "");
	EXPECT_TRUE(says(o.err, file.path, c));
	EXPECT_EQ(o.err.find("Sanitizer"), std::string::npos) << o.err;
	EXPECT_EQ(o.err.find("runtime error"), std::string::npos) << o.err;
}

Outcome
runner_on(const std::string &file)
{
	return run(command(file, {"guess"}));
}

// The loader loads a file as the runner does, and then calls its check.
Outcome
loader_on(const std::string &file)
{
	std::vector<std::string> c = options().loader;
	c.push_back("--file=" + file);
	c.push_back("--call=guess");
	return run(c);
}

class MachORunner : public testing::TestWithParam<RunnerCase> {};

TEST_P(MachORunner, RefusesWithStatus126AndRunsNothing)
{
	expect_refused(GetParam(), runner_on, 126);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MachORunner,
    testing::ValuesIn(cases_of(&RunnerCase::runner)),
    [](const testing::TestParamInfo<RunnerCase> &info) { return info.param.name; });

// The fixtures above, made from the slice under test and left as the fuzz
// workflow's seeds of the Mach-O reader and loader (--crafted-into).
TEST(MachORunnerFixtures, LeftAsSeeds)
{
	if (options().crafted_into.empty())
		GTEST_SKIP() << "no --crafted-into: the fixtures go nowhere";
	const std::string &b = under_test().bytes;
	const MachO &m = *under_test().slice;
	for (const RunnerCase &c : cases) {
		mkdir(options().crafted_into.c_str(), 0755);
		write_file(options().crafted_into + "/runner_" + c.name + "_" + options().arch,
		    c.make(b, m), false);
	}
}

// Given no file, the runner says how to call it, as every tool of the
// tests does on a wrong command line: status 64, and nothing run.
TEST(MachORunnerUsage, WithoutAFileExitsWith64)
{
	Outcome o = run(options().launcher);
	EXPECT_EQ(o.status, 64);
	EXPECT_EQ(o.out, "");
	EXPECT_NE(o.err.find("usage: "), std::string::npos) << o.err;
}

class MachOLoader : public testing::TestWithParam<RunnerCase> {};

TEST_P(MachOLoader, RefusesWithStatus2AndCallsNothing)
{
	expect_refused(GetParam(), loader_on, 2);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MachOLoader,
    testing::ValuesIn(cases_of(&RunnerCase::loader)),
    [](const testing::TestParamInfo<RunnerCase> &info) { return info.param.name; });

// The harness, given the file to test, refuses it before any test runs.
class MachOHarness : public testing::TestWithParam<RunnerCase> {};

TEST_P(MachOHarness, RefusesWithStatus2)
{
	expect_refused(GetParam(), run_harness_on, 2);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MachOHarness,
    testing::ValuesIn(cases_of(&RunnerCase::harness)),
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

// A sound file of two million binds runs: its bind stream is the slice's
// own with its last bind made again and again, each a run of its own (the
// same slot, so none continues the one before), the stream put at the end
// of the slice.  Each reader keeps them in memory a small multiple of the
// stream's size, where a copy of each bind's name once ran out of memory.
TEST(MachORunnerManyFixups, RunsTwoMillionBinds)
{
	const std::string &b = under_test().bytes;
	const MachO &m = *under_test().slice;
	const Fixup *last = nullptr;
	for (const Fixup &f : m.fixups)
		if (f.kind == Fixup::bind)
			last = &f;
	ASSERT_NE(last, nullptr) << "no bind in the slice";
	ASSERT_LT(last->segment, 16u);
	std::uint64_t slot = last->offset + (last->count - 1) * last->stride;
	std::string again(1, static_cast<char>(0x70 | last->segment));	// SET_SEGMENT_AND_OFFSET_ULEB
	for (std::uint64_t v = slot;; v >>= 7) {
		again += static_cast<char>((v & 0x7F) | (v >> 7 ? 0x80 : 0));
		if (!(v >> 7))
			break;
	}
	again += '\x90';						// DO_BIND
	std::string s = slice_alone(b, m);
	std::string stream = s.substr(m.bind.offset - m.image.offset, m.bind.size);
	while (!stream.empty() && stream.back() == '\0')		// DONE and its padding
		stream.pop_back();
	const std::size_t binds = 2000000;
	stream.reserve(stream.size() + binds * again.size() + 1);
	for (std::size_t i = 0; i < binds; i++)
		stream += again;
	stream += '\0';
	std::size_t info = dyld_info(s);
	put_le(s, info + 16, s.size(), 4);				// bind_off
	put_le(s, info + 20, stream.size(), 4);				// bind_size
	s += stream;
	std::string path = scratch("two_million_binds");
	write_new_file(path, s, true);

	Outcome o = run(command(path, {"guess"}));
	std::remove(path.c_str());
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
