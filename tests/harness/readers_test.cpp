// The readers of tests/harness/format/ on files made to break them: one
// table of crafted headers per reader, each made in memory from the level
// under test (one field of its own headers changed), each with the exact
// refusal it must give, as LLVM's ELFObjectFileTest does.

#include <functional>

#include <gtest/gtest.h>

#include "executable.h"
#include "options.h"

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

std::string
refusal(const std::function<Image(const std::string &)> &read, const std::string &b)
{
	try {
		read(b);
	} catch (const Refusal &e) {
		return e.what();
	}
	return "(read, not refused)";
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
		char off[24];
		std::snprintf(off, sizeof off, "%#zx", b.size() - 8);
		return "section header table: e_shoff " + std::string(off) + ", with " +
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
		char off[24];
		std::snprintf(off, sizeof off, "%#llx",
		    static_cast<unsigned long long>(le(b, h + 0x18, 8)));
		return "section " + std::to_string(i) + " (.text): sh_offset " + off +
		    ", with sh_size 18446744073709551615, " + size_of(b);
	}},
};

class ElfReader : public testing::TestWithParam<Crafted> {};

TEST_P(ElfReader, Refuses)
{
	std::string b = read_file(options().exe);
	ASSERT_EQ(refusal(elf_image, b), "(read, not refused)") << "the file itself";
	std::string want = GetParam().craft(b);
	EXPECT_EQ(refusal(elf_image, b), want);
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
	std::string b = read_file(options().exe);
	ASSERT_EQ(refusal(pe_image, b), "(read, not refused)") << "the file itself";
	std::string want = GetParam().craft(b);
	EXPECT_EQ(refusal(pe_image, b), want);
}

INSTANTIATE_TEST_SUITE_P(Crafted, PeReader, testing::ValuesIn(pe_rows),
    [](const testing::TestParamInfo<Crafted> &i) { return i.param.name; });

}
