// The readers of tests/harness/format/ on files made to break them: one
// table of crafted headers per reader, each made in memory from the level
// under test (one field of its own headers changed), each with the exact
// refusal it must give, as LLVM's ELFObjectFileTest does.

#include <algorithm>
#include <cstdio>
#include <functional>

#include <unistd.h>

#include <gtest/gtest.h>

#include "executable.h"
#include "objdump.h"
#include "options.h"
#include "run.h"
#include "format/codesign.h"
#include "format/macho.h"
#include "format/wasm.h"
#include "scratch.h"

namespace {

void
put(std::string &b, std::size_t at, std::uint64_t v, int size)
{
	for (int i = 0; i < size; i++)
		b.at(at + i) = static_cast<char>(v >> (8 * i));
}

std::string
size_of(const std::string &b)
{
	return "runs past the file's end (" + std::to_string(b.size()) + " bytes)";
}

// A row: the file's bytes changed in place, and the refusal they must get.
struct Crafted {
	const char *name;
	std::function<std::string(std::string &)> craft;
};

void
PrintTo(const Crafted &c, std::ostream *os)
{
	*os << c.name;
}

// What a reader says of the bytes: its refusal, or that it read them.
std::string
refusal(const std::function<void(const std::string &)> &read, const std::string &b)
{
	try {
		read(b);
	} catch (const std::runtime_error &e) {
		return e.what();
	}
	return "(read, not refused)";
}

// The harness run on the bytes as the file to test, whose name has a space
// in it: refused before any test runs, with status 2, the file named, and
// nothing from the sanitizers.
testing::AssertionResult
refused_by_harness(const std::string &b, const std::string &want)
{
	std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
	std::replace(name.begin(), name.end(), '/', '_');
	std::string path = scratch("crafted " + name);
	write_new_file(path, b, true);
	Outcome o = run_harness_on(path);
	std::remove(path.c_str());
	if (o.status == 2 && o.signal == 0 && o.err.find(path + ": " + want + "\n") !=
	    std::string::npos && o.err.find("Sanitizer") == std::string::npos &&
	    o.err.find("runtime error") == std::string::npos)
		return testing::AssertionSuccess();
	return testing::AssertionFailure() << "the harness on " << path << " ended with status "
	    << o.status << ", signal " << o.signal << ", and said:\n" << o.err;
}

// A copy the harness reads as sound ends it at once, with status 0 and no
// test run: were its suites run, each reader row among them would start
// the harness again on copies of its own.
TEST(HarnessOnACopy, ReadsASoundFileAndStops)
{
	std::string path = scratch("a sound copy");
	write_new_file(path, read_file(options().exe), true);
	Outcome o = run_harness_on(path);
	std::remove(path.c_str());
	EXPECT_EQ(o.status, 0) << o.err;
	EXPECT_EQ(o.out, path + ": read\n");
}

// The level under test, read by `read`; then the row's copy of it refused,
// by `read` and by the harness, with the row's exact message.
void
expect_refused(const std::function<void(const std::string &)> &read, const Crafted &row)
{
	std::string b = read_file(options().exe);
	ASSERT_EQ(refusal(read, b), "(read, not refused)") << "the file itself";
	std::string want = row.craft(b);
	EXPECT_EQ(refusal(read, b), want);
	EXPECT_TRUE(refused_by_harness(b, want));
}

// The index of the section named `name` in an ELF file's table.
std::uint64_t
elf_section(const std::string &b, const std::string &name)
{
	std::uint64_t off = le(b, 0x28, 8), entsize = le(b, 0x3A, 2), n = le(b, 0x3C, 2);
	std::uint64_t names = off + le(b, 0x3E, 2) * entsize;
	std::uint64_t strtab = le(b, names + 0x18, 8);
	for (std::uint64_t i = 0; i < n; i++)
		if (b.c_str() + strtab + le(b, off + i * entsize, 4) == name)
			return i;
	throw std::runtime_error("no section " + name);
}

std::uint64_t
elf_header(const std::string &b, std::uint64_t i)
{
	return le(b, 0x28, 8) + i * le(b, 0x3A, 2);
}

const Crafted elf_rows[] = {
	{"shorter_than_its_header", [](std::string &b) {
		b.resize(40);
		return "ELF header: file size 0x28, shorter than an ELF64 header (64 bytes)";
	}},
	{"32_bit", [](std::string &b) {
		b[4] = 1;
		return "ELF header: EI_CLASS 0x1, not ELFCLASS64 (2)";
	}},
	{"big_endian", [](std::string &b) {
		b[5] = 2;
		return "ELF header: EI_DATA 0x2, not little-endian (ELFDATA2LSB, 1)";
	}},
	{"for_mips", [](std::string &b) {
		put(b, 18, 8, 2);
		return "ELF header: e_machine 0x8, no processor the harness reads (x86-64, "
		    "arm64, riscv64)";
	}},
	{"section_table_wraps", [](std::string &b) {
		put(b, 0x28, 0xFFFFFFFFFFFFFFFC, 8);
		return "section header table: e_shoff 0xfffffffffffffffc, with " +
		    std::to_string(le(b, 0x3C, 2)) + " entries of 64 bytes, " + size_of(b);
	}},
	{"section_table_past_the_end", [](std::string &b) {
		put(b, 0x28, b.size() - 8, 8);
		return "section header table: e_shoff " + hex(b.size() - 8) + ", with " +
		    std::to_string(le(b, 0x3C, 2)) + " entries of 64 bytes, " + size_of(b);
	}},
	{"section_header_too_small", [](std::string &b) {
		put(b, 0x3A, 32, 2);
		return "section header table: e_shentsize 0x20, smaller than an Elf64_Shdr "
		    "(64 bytes)";
	}},
	{"text_past_the_end", [](std::string &b) {
		std::uint64_t i = elf_section(b, ".text"), h = elf_header(b, i);
		put(b, h + 0x18, 0x7FFFFFFF, 8);
		return "section " + std::to_string(i) + " (.text): sh_offset 0x7fffffff, "
		    "with sh_size " + std::to_string(le(b, h + 0x20, 8)) + ", " + size_of(b);
	}},
	{"text_size_wraps", [](std::string &b) {
		std::uint64_t i = elf_section(b, ".text"), h = elf_header(b, i);
		put(b, h + 0x20, 0xFFFFFFFFFFFFFFFF, 8);
		return "section " + std::to_string(i) + " (.text): sh_offset " + hex(le(b, h + 0x18, 8)) +
		    ", with sh_size 18446744073709551615, " + size_of(b);
	}},
};

class ElfReader : public testing::TestWithParam<Crafted> {};

TEST_P(ElfReader, Refuses)
{
	expect_refused(elf_image, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Crafted, ElfReader, testing::ValuesIn(elf_rows),
    [](const testing::TestParamInfo<Crafted> &i) { return i.param.name; });

std::uint64_t
pe_header(const std::string &b)
{
	return le(b, 0x3C, 4);
}

const Crafted pe_rows[] = {
	{"shorter_than_a_dos_header", [](std::string &b) {
		b.resize(0x30);
		return "DOS header: file size 0x30, shorter than a DOS header (64 bytes)";
	}},
	{"pe_header_past_the_end", [](std::string &b) {
		put(b, 0x3C, 0xFFFFFFF0, 4);
		return "DOS header: e_lfanew 0xfffffff0, with a signature and COFF header "
		    "of 24 bytes, " + size_of(b);
	}},
	{"no_pe_signature", [](std::string &b) {
		b[pe_header(b) + 1] = 'X';
		return "PE header: Signature 0x5850, not PE\\0\\0";
	}},
	{"for_i386", [](std::string &b) {
		put(b, pe_header(b) + 4, 0x14C, 2);
		return "COFF header: Machine 0x14c, no processor the harness reads (x86-64, "
		    "arm64)";
	}},
	{"optional_header_too_short", [](std::string &b) {
		put(b, pe_header(b) + 20, 16, 2);
		return "COFF header: SizeOfOptionalHeader 0x10, too short to hold a PE32+ "
		    "image base (32 bytes)";
	}},
	{"pe32_not_pe32_plus", [](std::string &b) {
		put(b, pe_header(b) + 24, 0x10B, 2);
		return "optional header: Magic 0x10b, not PE32+ (0x20b)";
	}},
	{"too_many_sections", [](std::string &b) {
		put(b, pe_header(b) + 6, 0xFFFF, 2);
		return "COFF header: NumberOfSections 0xffff, more than the 96 sections a PE "
		    "file holds";
	}},
	{"first_section_past_the_end", [](std::string &b) {
		std::uint64_t h = pe_header(b) + 24 + le(b, pe_header(b) + 20, 2);
		put(b, h + 20, 0xFFFFFFF0, 4);
		return "section " + std::string(b.substr(h, 8).c_str()) +
		    ": PointerToRawData 0xfffffff0, with SizeOfRawData " +
		    std::to_string(le(b, h + 16, 4)) + ", " + size_of(b);
	}},
};

class PeReader : public testing::TestWithParam<Crafted> {};

TEST_P(PeReader, Refuses)
{
	expect_refused(pe_image, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Crafted, PeReader, testing::ValuesIn(pe_rows),
    [](const testing::TestParamInfo<Crafted> &i) { return i.param.name; });

}

namespace {

// objdump's listing, read line by line: a field of hex digits is a byte or
// a little-endian word, and a field of any other length is refused.
struct ListingRow {
	const char *name, *line;
	const char *refusal;	// "" where the line is read
	Bytes bytes;
};

void
PrintTo(const ListingRow &r, std::ostream *os)
{
	*os << r.name;
}

class ListingReader : public testing::TestWithParam<ListingRow> {};

TEST_P(ListingReader, ReadsOrRefuses)
{
	const ListingRow &row = GetParam();
	std::string said;
	Check c;
	try {
		c = check_from_listing(riscv64, row.line);
	} catch (const std::runtime_error &e) {
		said = e.what();
	}
	EXPECT_EQ(said, row.refusal);
	if (!*row.refusal) {
		ASSERT_EQ(c.listing.size(), 1u);
		EXPECT_EQ(c.listing[0].bytes, row.bytes);
	}
}

const ListingRow listing_rows[] = {
	{"word", "   10:\t0007c783          \tlbu\ta5,0(a5)", "", {0x83, 0xC7, 0x07, 0x00}},
	{"half_word", "   14:\t873e                \tmv\ta4,a5", "", {0x3E, 0x87}},
	{"seventeen_digits", "   10:\t0123456789abcdef0\tnop",
	    "objdump printed \"0123456789abcdef0\", 17 hex digits where a byte or a "
	    "word of at most 8 bytes is due:    10:\t0123456789abcdef0\tnop", {}},
	{"odd_digits", "   10:\t123\tnop",
	    "objdump printed \"123\", 3 hex digits where a byte or a word of at most 8 "
	    "bytes is due:    10:\t123\tnop", {}},
};

INSTANTIATE_TEST_SUITE_P(Rows, ListingReader, testing::ValuesIn(listing_rows),
    [](const testing::TestParamInfo<ListingRow> &i) { return i.param.name; });

// The code signature's CodeDirectory in the slice under test, or 0.
std::uint64_t
code_directory(const std::string &b, const MachO &m)
{
	std::uint64_t blob = m.signature_offset;
	for (std::uint64_t i = 0, n = be(b, blob + 8, 4); i < n; i++)
		if (be(b, blob + 12 + 8 * i, 4) == 0)
			return blob + be(b, blob + 16 + 8 * i, 4);
	return 0;
}

const Crafted signature_rows[] = {
	{"page_size_shift_255", [](std::string &b) {
		MachO m = macho(b, options().arch);
		b.at(code_directory(b, m) + 39) = static_cast<char>(255);
		return "CodeDirectory: pageSize 0xff, not a page of 2^9 to 2^16 bytes";
	}},
	{"page_size_shift_8", [](std::string &b) {
		MachO m = macho(b, options().arch);
		b.at(code_directory(b, m) + 39) = 8;
		return "CodeDirectory: pageSize 0x8, not a page of 2^9 to 2^16 bytes";
	}},
	{"hashes_past_the_end", [](std::string &b) {
		MachO m = macho(b, options().arch);
		std::uint64_t cd = code_directory(b, m);
		for (int i = 0; i < 4; i++)
			b.at(cd + 16 + i) = static_cast<char>(0x7F);
		return "CodeDirectory: hashOffset " + hex(cd + 0x7F7F7F7F) + ", with " +
		    std::to_string(be(b, cd + 28, 4)) + " page hashes of 32 bytes, " +
		    size_of(b);
	}},
	{"code_limit_past_the_slice", [](std::string &b) {
		MachO m = macho(b, options().arch);
		std::uint64_t cd = code_directory(b, m), limit = m.image.size + 1;
		for (int i = 0; i < 4; i++)
			b.at(cd + 32 + i) = static_cast<char>(limit >> (24 - 8 * i));
		return "CodeDirectory: codeLimit " + hex(limit) + ", past the slice's end (" +
		    std::to_string(m.image.size) + " bytes)";
	}},
	{"no_code_directory", [](std::string &b) {
		MachO m = macho(b, options().arch);
		std::uint64_t blob = m.signature_offset, n = be(b, blob + 8, 4);
		for (std::uint64_t i = 0; i < n; i++)
			if (be(b, blob + 12 + 8 * i, 4) == 0)
				b.at(blob + 12 + 8 * i + 3) = 0x7F;
		return "SuperBlob: count " + hex(n) + ", and no CodeDirectory among "
		    "its blobs";
	}},
};

class SignatureReader : public testing::TestWithParam<Crafted> {};

TEST_P(SignatureReader, Refuses)
{
	if (macho(read_file(options().exe), options().arch).signature_size == 0)
		GTEST_SKIP() << "the " << options().arch << " slice carries no signature";
	expect_refused([](const std::string &f) { check_signature(f, macho(f, options().arch)); },
	    GetParam());
}

INSTANTIATE_TEST_SUITE_P(Crafted, SignatureReader, testing::ValuesIn(signature_rows),
    [](const testing::TestParamInfo<Crafted> &i) { return i.param.name; });

// Where the module's section of this id starts (its id byte), and where
// its size's LEB128 does.
std::uint64_t
wasm_section(const std::string &b, int id)
{
	for (std::uint64_t at = 8; at < b.size();) {
		std::uint64_t start = at, size = 0;
		int shift = 0;
		std::uint8_t c;
		at++;
		do {
			c = static_cast<std::uint8_t>(b.at(at++));
			size |= static_cast<std::uint64_t>(c & 0x7F) << shift;
			shift += 7;
		} while (c & 0x80);
		if (b.at(start) == id)
			return start;
		at += size;
	}
	throw std::runtime_error("no section " + std::to_string(id));
}

const Crafted wasm_rows[] = {
	{"version_2", [](std::string &b) {
		b.at(4) = 2;
		return std::string("module header: version 0x2, not 1");
	}},
	{"leb128_of_six_bytes", [](std::string &b) {
		for (int i = 9; i < 15; i++)
			b.at(i) = static_cast<char>(0x80);
		return std::string("module: LEB128 at 0x9, longer than 5 bytes");
	}},
	{"code_section_with_a_byte_left_over", [](std::string &b) {
		std::uint64_t code = wasm_section(b, 10), size = 0;
		std::uint64_t at = code + 1;
		int shift = 0;
		for (std::uint8_t c = 0x80; c & 0x80; shift += 7) {
			c = static_cast<std::uint8_t>(b.at(at++));
			size |= static_cast<std::uint64_t>(c & 0x7F) << shift;
		}
		if ((b.at(code + 1) & 0x7F) == 0x7F)
			throw std::runtime_error("the code section's size would carry");
		b.at(code + 1) = static_cast<char>(b.at(code + 1) + 1);
		return "code section: offset " + hex(at + size) + ", function bodies that do not "
		    "fill the section";
	}},
};

class WasmReader : public testing::TestWithParam<Crafted> {};

TEST_P(WasmReader, Refuses)
{
	expect_refused(wasm, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Crafted, WasmReader, testing::ValuesIn(wasm_rows),
    [](const testing::TestParamInfo<Crafted> &i) { return i.param.name; });

}

namespace {

// The slice of the universal file under test that --arch names: where
// its fat entry and its mach_header_64 lie.
struct SliceAt {
	std::uint64_t entry, offset;
};

SliceAt
slice_at(const std::string &b)
{
	std::uint32_t want = options().arch == "arm64" ? 0x0100000C : 0x01000007;
	for (std::uint64_t i = 0, n = be(b, 4, 4); i < n; i++)
		if (be(b, 8 + 20 * i, 4) == want)
			return {8 + 20 * i, be(b, 8 + 20 * i + 8, 4)};
	throw std::runtime_error("no slice for " + options().arch);
}

// The first load command of type `cmd` in the slice, or a failure.
std::uint64_t
load_command(const std::string &b, std::uint32_t cmd)
{
	std::uint64_t s = slice_at(b).offset, at = s + 32;
	for (std::uint64_t i = 0, n = le(b, s + 16, 4); i < n; i++, at += le(b, at + 4, 4))
		if (le(b, at, 4) == cmd)
			return at;
	throw std::runtime_error("no load command " + std::to_string(cmd));
}

// "load command <index> (<name>)", as the reader names the command at `at`.
std::string
command_part(const std::string &b, std::uint64_t at, const char *name)
{
	std::uint64_t s = slice_at(b).offset, i = 0;
	for (std::uint64_t c = s + 32; c != at; c += le(b, c + 4, 4))
		i++;
	return "load command " + std::to_string(i) + " (" + name + ")";
}

std::string
slice_size(const std::string &b)
{
	std::uint64_t entry = slice_at(b).entry;
	return "runs past the end of the slice (" + std::to_string(be(b, entry + 12, 4)) +
	    " bytes)";
}

const Crafted macho_rows[] = {
	{"load_command_of_size_4", [](std::string &b) {
		put(b, slice_at(b).offset + 32 + 4, 4, 4);
		return std::string("load command 0 (LC_SEGMENT_64): cmdsize 0x4, smaller than "
		    "its command (72 bytes)");
	}},
	{"load_command_of_size_0", [](std::string &b) {
		put(b, slice_at(b).offset + 32 + 4, 0, 4);
		return std::string("load command 0 (LC_SEGMENT_64): cmdsize 0, smaller than "
		    "its command (72 bytes)");
	}},
	{"symtab_command_of_size_8", [](std::string &b) {
		std::uint64_t at = load_command(b, 0x2);
		put(b, at + 4, 8, 4);
		return command_part(b, at, "LC_SYMTAB") + ": cmdsize 0x8, smaller than its "
		    "command (24 bytes)";
	}},
	{"section_outside_its_segment", [](std::string &b) {
		std::uint64_t at = slice_at(b).offset + 32;
		while (le(b, at, 4) != 0x19 || le(b, at + 64, 4) == 0)
			at += le(b, at + 4, 4);
		std::uint64_t segment = le(b, at + 24, 8);
		put(b, at + 72 + 32, segment - 1, 8);
		return "section " + std::string(b.substr(at + 72, 16).c_str()) + ": addr " +
		    hex(segment - 1) + ", with size " + std::to_string(le(b, at + 72 + 40, 8)) +
		    ", lies outside segment " + b.substr(at + 8, 16).c_str();
	}},
	{"slice_past_the_end", [](std::string &b) {
		SliceAt s = slice_at(b);
		b[s.entry + 8] = static_cast<char>(0x7F);
		return "fat_arch " + std::to_string((s.entry - 8) / 20) + " (" + options().arch +
		    "): offset " + hex(be(b, s.entry + 8, 4)) + ", with size " + std::to_string(be(b, s.entry + 12, 4)) +
		    ", " + size_of(b);
	}},
	{"symbol_table_past_the_slice", [](std::string &b) {
		std::uint64_t at = load_command(b, 0x2);
		put(b, at + 8, 0x7FFFFFF0, 4);
		return command_part(b, at, "LC_SYMTAB") + ": symoff 0x7ffffff0, with " +
		    std::to_string(le(b, at + 12, 4)) + " symbols of 16 bytes, " + slice_size(b);
	}},
	{"symbol_name_past_the_string_table", [](std::string &b) {
		std::uint64_t symtab = load_command(b, 0x2);
		put(b, slice_at(b).offset + le(b, symtab + 8, 4), 0x7FFFFFFF, 4);
		return "symbol 0: n_strx 0x7fffffff, past the string table (" +
		    std::to_string(le(b, symtab + 20, 4)) + " bytes)";
	}},
	{"dylib_name_inside_its_header", [](std::string &b) {
		std::uint64_t at = load_command(b, 0xC);
		put(b, at + 8, 8, 4);
		return command_part(b, at, "LC_LOAD_DYLIB") + ": name.offset 0x8, outside the "
		    "name's place in its command (24 to " + std::to_string(le(b, at + 4, 4)) +
		    " bytes)";
	}},
	{"slice_for_the_other_processor", [](std::string &b) {
		bool arm = options().arch == "arm64";
		put(b, slice_at(b).offset + 4, arm ? 0x01000007 : 0x0100000C, 4);
		return std::string("mach header: cputype ") + (arm ? "0x1000007" : "0x100000c") +
		    ", not " + options().arch + ", as the fat header says";
	}},
};

class MachOReader : public testing::TestWithParam<Crafted> {};

TEST_P(MachOReader, Refuses)
{
	ASSERT_TRUE(is_universal(read_file(options().exe))) << "the rows are made from a "
	    "universal file";
	expect_refused([](const std::string &f) { macho(f, options().arch); }, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Crafted, MachOReader, testing::ValuesIn(macho_rows),
    [](const testing::TestParamInfo<Crafted> &i) { return i.param.name; });

}
