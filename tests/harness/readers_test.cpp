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
#include "format/elf_layout.h"
#include "format/leb128.h"
#include "format/macho.h"
#include "format/macho_format.h"
#include "format/wasm.h"
#include "scratch.h"

namespace {


// The tail that refusals of a range past the file's end share. It takes the size when called, so a
// row that shortens or lengthens the bytes has to call it after that change. For 4096 bytes it
// gives "runs past the file's end (4096 bytes)".
std::string
size_of(const std::string &b)
{
	return "runs past the file's end (" + std::to_string(b.size()) + " bytes)";
}

// A row: the file's bytes changed in place, and the refusal they must get.
struct Crafted {
	// Becomes the last part of the GoogleTest name through the name generators, so it must be
	// unique in its table and hold nothing but letters, digits and underscores.
	const char *name;
	// Changes the bytes and returns the full message due. Values quoted in the message have to be
	// read while the fields that lead to them are still sound. A Refusal thrown by craft itself,
	// where the file lacks what the row needs, is not caught by expect_refused, so it does not
	// pass for the reader's own.
	std::function<std::string(std::string &)> craft;
};

// GoogleTest finds PrintTo by argument-dependent lookup. Without it a failing row would be shown
// as a dump of the struct's bytes instead of its name.
void
PrintTo(const Crafted &c, std::ostream *os)
{
	*os << c.name;
}

// What a reader says of the bytes: its refusal, or that it read them.
std::string
refusal(const std::function<void(const std::string &)> &read, const std::string &b)
{
	// Nothing but a Refusal counts as an answer: another exception, such as std::out_of_range from
	// at(), goes through to GoogleTest and fails the test.
	try {
		read(b);
	} catch (const Refusal &e) {
		return e.what();
	}
	// Stands in the place of a message, so that one string comparison covers both outcomes.
	// Callers compare with this exact text, so a change here has to be made there too.
	return "(read, not refused)";
}

// The harness run on the bytes as the file to test, whose name has a space
// in it: refused before any test runs, with status 2, the file named, and
// nothing from the sanitizers.
testing::AssertionResult
refused_by_harness(const std::string &b, const std::string &want)
{
	// A parameterised test's name holds a slash, which in a path would ask for a directory:
	// "Refuses/for_mips" becomes "crafted Refuses_for_mips".
	std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
	std::replace(name.begin(), name.end(), '/', '_');
	std::string path = scratch("crafted " + name);
	write_new_file(path, b, true);
	Outcome o = run_harness_on(path);
	// Removed before the outcome is judged, so that a failing row leaves no copy behind; the
	// message below still gives its path.
	std::remove(path.c_str());
	// The line feed after `want` makes the message end where the row says, so one with more text
	// after it fails. "runtime error" is how UndefinedBehaviorSanitizer reports, and by default it
	// lets the program go on, so the status alone would not show it.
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
	write_new_file(path, under_test().bytes, true);
	Outcome o = run_harness_on(path);
	std::remove(path.c_str());
	EXPECT_EQ(o.status, 0) << o.err;
	// The whole of stdout has to be this line: had a suite run, GoogleTest's own report would
	// stand there as well.
	EXPECT_EQ(o.out, path + ": read\n");
}

// The level under test, read by `read`; then the row's copy of it refused,
// by `read` and by the harness, with the row's exact message.
void
expect_refused(const std::function<void(const std::string &)> &read, const Crafted &row)
{
	// The untouched copy is read first. If the reader refused that, a refusal of the changed bytes
	// would say nothing of the field the row changed. ASSERT returns here, before anything is
	// crafted.
	std::string b = under_test().bytes;
	ASSERT_EQ(refusal(read, b), "(read, not refused)") << "the file itself";
	// craft changes b and builds the message from it in one call, so this has to come before both
	// readings below.
	std::string want = row.craft(b);
	leave_crafted(b);
	// Both checks are EXPECTs: when the reader called directly gives another message, the run
	// through the harness is still made and reported.
	EXPECT_EQ(refusal(read, b), want);
	EXPECT_TRUE(refused_by_harness(b, want));
}

// A row of a reader's table: the reader as the harness reads the file
// under test, the row, and what must hold of the file under test for the
// row to be made from it (a skip, or a fatal failure), if anything.
struct ReaderRow {
	// The reader's whole answer is whether it throws a Refusal; what it makes of a sound file is
	// dropped by the wrappers below.
	void (*read)(const std::string &);
	Crafted row;
	// Null where the rows need nothing beyond the file's format, so Refuses tests it before the
	// call.
	void (*first)();
};

void
PrintTo(const ReaderRow &r, std::ostream *os)
{
	*os << r.row.name;
}

// N is deduced from the array, so a row added to a table is run with no count to update. The rows
// are copied, each with the same reader and precondition.
template <std::size_t N>
std::vector<ReaderRow>
rows_of(void (*read)(const std::string &), const Crafted (&rows)[N], void (*first)() = nullptr)
{
	std::vector<ReaderRow> of;
	for (const Crafted &row : rows)
		of.push_back({read, row, first});
	return of;
}

// Gives the part after the last slash, as in Elf/Reader.Refuses/for_mips. Without a generator
// GoogleTest would number the rows, and a row put in the middle would rename those after it.
std::string
row_name(const testing::TestParamInfo<ReaderRow> &i)
{
	return i.param.row.name;
}

// Every reader, on each row of its table: one instantiation a reader,
// named after it (Elf/Reader, Pe/Reader, ...), run on files of its format
// alone.
class Reader : public testing::TestWithParam<ReaderRow> {};

TEST_P(Reader, Refuses)
{
	const ReaderRow &r = GetParam();
	// GTEST_SKIP and ASSERT return from the function they stand in, here `first`, and not from
	// this test. The test has to look for the mark they leave and return itself, or it would craft
	// a row from a file that cannot give it.
	if (r.first) {
		r.first();
		if (HasFatalFailure() || IsSkipped())
			return;
	}
	expect_refused(r.read, r.row);
}

// An ELF field of the level under test's class, set in place: of the ELF
// header, or of the header or entry at `base`.
void
set(std::string &b, const ElfField &f, std::uint64_t v, std::uint64_t base = 0)
{
	// The two ELF classes differ in where a field lies and in how wide it is, so both come from
	// the ElfField. A fixed width of 8 would overwrite the next field in a 32-bit file.
	put_le(b, base + f.at, v, f.size);
}

// A sound ELF file with no section names (e_shstrndx 0), one name's offset
// far past the end: the reader rows that find sections by name, run on it,
// fail or pass, and neither crash nor read outside the file.
TEST(ElfRowsOnAFileWithoutNames, EndAsTests)
{
	if (!is_elf(under_test().bytes))
		GTEST_SKIP() << "not an ELF file";
	std::string b = under_test().bytes;
	const ElfLayout &L = elf_layout(b);
	// Taken before the two writes below; neither of them touches e_shoff or e_shentsize.
	std::uint64_t shoff = L.e_shoff.get(b), entsize = L.e_shentsize.get(b);
	put_le(b, L.e_shstrndx.at, 0, L.e_shstrndx.size);
	// One entry past the table's start is section 1, the first after the null section. With
	// e_shstrndx 0 there is no name table to hold this offset against, which is why the reader
	// takes the file.
	put_le(b, shoff + entsize + L.sh_name.at, 0x7fffff00, L.sh_name.size);
	ASSERT_EQ(refusal(elf_image, b), "(read, not refused)") << "a file the reader takes";
	std::string path = scratch("without names");
	write_new_file(path, b, true);
	// The inner harness is started with a level by name; where this run was given none, the first
	// declared level stands in.
	const Level &level = options().level ? *options().level : declared_levels().at(0);
	Outcome o = run_harness({"--exe=" + path, "--level=" + level.name, "--suites=readers",
	    "--objdump=" + options().objdump, "--gtest_filter=*ElfReader.*/text_*:"
	    "*ElfReader.*/symbol_*:*ElfReader.*/name_table_*"}, 120);
	std::remove(path.c_str());
	EXPECT_EQ(o.signal, 0) << o.out << o.err;
	// Status 1, that of failed tests, is let through. Status 2, with which the harness refuses a
	// file, is not, since this file is one it has to read.
	EXPECT_TRUE(o.status == 0 || o.status == 1) << o.status << "\n" << o.out << o.err;
	EXPECT_EQ(o.err.find("Sanitizer"), std::string::npos) << o.err;
	EXPECT_NE(o.out.find("[==========]"), std::string::npos) << o.out;
}

// The section header table's count and the name table's index, as the
// headers say them: past 0xff00 sections (extended numbering), e_shnum is
// 0 and section 0's sh_size the count, e_shstrndx SHN_XINDEX and section
// 0's sh_link the index.
std::uint64_t
section_count(const std::string &b)
{
	const ElfLayout &L = elf_layout(b);
	std::uint64_t n = L.e_shnum.get(b);
	// With e_shnum 0 and e_shoff 0 there is no table, and 0 is the count. Going on to sh_size then
	// would read the ELF header's own bytes as section 0.
	return n != 0 || L.e_shoff.get(b) == 0 ? n : L.sh_size.get(b, L.e_shoff.get(b));
}

std::uint64_t
names_index(const std::string &b)
{
	const ElfLayout &L = elf_layout(b);
	std::uint64_t i = L.e_shstrndx.get(b);
	// 0xFFFF is SHN_XINDEX, the mark that the index did not fit. Another value is the index
	// itself: 0x1c means section 28. With the mark set, b must have a section header table.
	return i != 0xFFFF ? i : L.sh_link.get(b, L.e_shoff.get(b));
}

// The section header table as the reader first reads it: whole, or only
// section 0 where extended numbering puts the count there.
std::string
table_of(const std::string &b)
{
	const ElfLayout &L = elf_layout(b);
	std::string size = std::to_string(L.e_shentsize.get(b)) + " bytes";
	// Tests the stored e_shnum and not section_count, which hides the difference between the two
	// numberings. Call this before e_shoff is moved: the count may have to be read through it. A
	// plain file gives, say, "31 entries of 64 bytes".
	if (L.e_shnum.get(b) == 0)
		return "section 0 of " + size;
	return std::to_string(section_count(b)) + " entries of " + size;
}

// The index of the section named `name` in an ELF file's table, each name
// read within the file: a file may have no name table (e_shstrndx 0), or a
// name's offset past its end, and be sound all the same.
std::uint64_t
elf_section(const std::string &b, const std::string &name)
{
	const ElfLayout &L = elf_layout(b);
	std::uint64_t off = L.e_shoff.get(b), entsize = L.e_shentsize.get(b), n = section_count(b);
	std::uint64_t shstrndx = names_index(b);
	// Index 0 is the null section. Going on would take its sh_offset for the place of a name table
	// and compare names with unrelated bytes.
	if (shstrndx == 0)
		throw Refusal("ELF header: e_shstrndx 0, so no section has a name, and none is " +
		    name);
	std::uint64_t strtab = L.sh_offset.get(b, off + shstrndx * entsize);
	for (std::uint64_t i = 0; i < n; i++) {
		std::uint64_t at = strtab + L.sh_name.get(b, off + i * entsize);
		// The length takes in the terminating NUL, so ".text" does not match ".text.startup".
		// compare throws std::out_of_range for a start past the end, hence the test before it;
		// where the file ends within the name, the shorter text is just unequal.
		if (at < b.size() && b.compare(at, name.size() + 1, name.c_str(), name.size() + 1) == 0)
			return i;
	}
	throw Refusal("no section " + name);
}

// The file offset of section header i, in the form that `set` and ElfField::get take as their
// base. It is worked out from e_shoff and e_shentsize as they stand, so it must be taken before a
// row changes either; i is not held against the count.
std::uint64_t
elf_header(const std::string &b, std::uint64_t i)
{
	const ElfLayout &L = elf_layout(b);
	return L.e_shoff.get(b) + i * L.e_shentsize.get(b);
}

// The same for program header i, from e_phoff and e_phentsize: p_type and the other p_ fields are
// read and set relative to it.
std::uint64_t
elf_program_header(const std::string &b, std::uint64_t i)
{
	const ElfLayout &L = elf_layout(b);
	return L.e_phoff.get(b) + i * L.e_phentsize.get(b);
}

// The index of the PT_LOAD whose memory holds `addr`, or of the first
// PT_LOAD (`addr` 0).
std::uint64_t
elf_load(const std::string &b, std::uint64_t addr = 0)
{
	const ElfLayout &L = elf_layout(b);
	for (std::uint64_t i = 0; i < L.e_phnum.get(b); i++) {
		std::uint64_t h = elf_program_header(b, i), vaddr = L.p_vaddr.get(b, h);
		// Type 1 is PT_LOAD. Subtracting first avoids the sum vaddr + memsz, which could wrap. The
		// end is not part of the segment: one at 0x1000 of 0x200 bytes holds 0x11ff and not
		// 0x1200.
		if (L.p_type.get(b, h) == 1 && (addr == 0 || (addr >= vaddr &&
		    addr - vaddr < L.p_memsz.get(b, h))))
			return i;
	}
	throw Refusal("no PT_LOAD holds " + hex(addr));
}

// The .text section's index and header, and its segment's.
struct ElfText {
	// i and load are indexes, as the messages tell them; h and ph are the file offsets of the same
	// two headers, as `set` takes them.
	std::uint64_t i, h, load, ph;
};

ElfText
elf_text(const std::string &b)
{
	std::uint64_t i = elf_section(b, ".text"), h = elf_header(b, i);
	// The segment is found by .text's address and .text by its name, so a row that changes
	// sh_addr, sh_name or the segment's place has to call this before it does.
	std::uint64_t load = elf_load(b, elf_layout(b).sh_addr.get(b, h));
	return {i, h, load, elf_program_header(b, load)};
}

// What a refusal says of a structure's size: "an Elf64_Shdr (64 bytes)".
std::string
sized(const char *name, std::uint64_t size)
{
	return std::string(name) + " (" + std::to_string(size) + " bytes)";
}

// Each row is made for the class of the level under test: the fields
// where its class puts them, the sizes and names of its structures.
const Crafted elf_rows[] = {
	{"shorter_than_its_header", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		// 40 (0x28) bytes are fewer than the ELF header of either class, 52 bytes for ELFCLASS32
		// and 64 for ELFCLASS64, yet still hold e_ident, so the reader can tell the class and name
		// the right structure.
		b.resize(40);
		return "ELF header: file size 0x28, shorter than " + sized(L.ehdr_name, L.ehdr_size);
	}},
	{"of_version_0", [](std::string &b) {
		// e_type, e_machine and e_version lie at 16, 18 and 20 in both classes, before the first
		// field whose width depends on the class, so the rows that change them can use plain
		// offsets.
		put_le(b, 20, 0, 4);
		return std::string("ELF header: e_version 0, not EV_CURRENT (1)");
	}},
	{"relocatable_object", [](std::string &b) {
		put_le(b, 16, 1, 2);	// ET_REL
		return std::string("ELF header: e_type 0x1, neither ET_EXEC (2) nor ET_DYN (3): "
		    "not a program");
	}},
	{"riscv64_without_compressed_instructions", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		put_le(b, 18, 243, 2);	// EM_RISCV
		set(b, L.e_flags, 0x4);	// LP64D, without RVC
		// The class is expected to be judged before the flags: a 32-bit file renumbered as RISC-V
		// is refused for its class, and its e_flags do not come into it.
		if (L.elf_class == 1)
			return std::string("ELF header: EI_CLASS 0x1, where riscv64 programs are "
			    "ELFCLASS64 (2)");
		return std::string("ELF header: e_flags 0x4, not RV64GC's (RVC, and neither RVE nor "
		    "TSO), which the harness reads");
	}},
	{"of_no_class", [](std::string &b) {
		b.at(4) = 3;
		return std::string("ELF header: EI_CLASS 0x3, neither ELFCLASS32 (1) nor "
		    "ELFCLASS64 (2)");
	}},
	{"of_the_other_class", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		// ELFCLASS32 is 1 and ELFCLASS64 is 2, so 3 less the one gives the other.
		int other = 3 - L.elf_class;
		// Has to be read before byte 4 changes, since elf_image would refuse the changed file and
		// throw out of the row.
		const Processor &p = processor(elf_image(b).machine);
		b.at(4) = static_cast<char>(other);
		// Processor::elf_class is in bits, where the header stores 1 or 2: 32 / 32 is 1 and 64 /
		// 32 is 2.
		return "ELF header: EI_CLASS " + hex(other) + ", where " + p.told +
		    " programs are ELFCLASS" + std::to_string(p.elf_class) + " (" +
		    std::to_string(p.elf_class / 32) + ")";
	}},
	{"big_endian", [](std::string &b) {
		// Only the mark changes; the fields stay little-endian. The byte order has to be refused
		// before a field of more than one byte is believed.
		b.at(5) = 2;
		return "ELF header: EI_DATA 0x2, not little-endian (ELFDATA2LSB, 1)";
	}},
	// The processors written out, as processors.def numbers them for
	// ELF: a list made by the reader's own function would hold whatever
	// it holds.
	{"for_mips", [](std::string &b) {
		put_le(b, 18, 8, 2);
		return std::string("ELF header: e_machine 0x8, no processor the harness reads "
		    "(x86-64, arm64, riscv64, 32-bit ARM)");
	}},
	// 0 is EM_NONE, which no processor is, though wasm32's row gives it.
	{"for_no_processor_at_all", [](std::string &b) {
		put_le(b, 18, 0, 2);
		return std::string("ELF header: e_machine 0, no processor the harness reads "
		    "(x86-64, arm64, riscv64, 32-bit ARM)");
	}},
	{"section_table_wraps", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		// So near the top of the class's range that adding the table's size wraps to a small
		// number. A reader that compared the sum with the file's size would take the table as
		// lying inside.
		std::uint64_t off = L.address_space - 3;
		// Taken before e_shoff moves, because with extended numbering the count is read from
		// section 0, which is found through e_shoff.
		std::string with = table_of(b);
		set(b, L.e_shoff, off);
		return "section header table: e_shoff " + hex(off) + ", with " + with + ", " +
		    size_of(b);
	}},
	{"section_table_past_the_end", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		std::string with = table_of(b);
		set(b, L.e_shoff, b.size() - 8);
		// Eight bytes are less than one section header of either class, so the table runs over
		// even when the reader asks for section 0 alone. In a file of 10000 bytes e_shoff becomes
		// 0x2708 (9992).
		return "section header table: e_shoff " + hex(b.size() - 8) + ", with " + with +
		    ", " + size_of(b);
	}},
	{"section_header_too_small", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		set(b, L.e_shentsize, 16);
		// 16 bytes are fewer than an Elf32_Shdr (40) as well as an Elf64_Shdr (64), so one value
		// serves both classes.
		return "section header table: e_shentsize 0x10, smaller than " +
		    sized(L.shdr_name, L.shdr_size);
	}},
	{"text_past_the_end", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		std::uint64_t i = elf_section(b, ".text"), h = elf_header(b, i);
		set(b, L.sh_offset, 0x7FFFFFFF, h);
		return "section " + std::to_string(i) + " (.text): sh_offset 0x7fffffff, "
		    "with sh_size " + std::to_string(L.sh_size.get(b, h)) + ", " + size_of(b);
	}},
	{"text_size_wraps", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		std::uint64_t i = elf_section(b, ".text"), h = elf_header(b, i);
		set(b, L.sh_size, L.address_space, h);
		// sh_offset is left as it was, a sound one: what is wrong is the sum, which wraps for a
		// size so near the top of the class's range.
		return "section " + std::to_string(i) + " (.text): sh_offset " +
		    hex(L.sh_offset.get(b, h)) + ", with sh_size " +
		    std::to_string(L.address_space) + ", " + size_of(b);
	}},
	{"more_sections_than_the_file_holds", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		// In a file of extended numbering the count that the reader believes is section 0's
		// sh_size, so that is the field to spoil. As many sections as the file has bytes cannot
		// fit, a header being more than one byte.
		if (L.e_shnum.get(b) == 0) {
			set(b, L.sh_size, b.size(), elf_header(b, 0));
			return "section header table: section 0's sh_size " + hex(b.size()) +
			    ", more sections of " + std::to_string(L.e_shentsize.get(b)) +
			    " bytes than the file holds (" + std::to_string(b.size()) + " bytes)";
		}
		set(b, L.e_shnum, 0xFFFF);
		// 65535 headers of 64 bytes are 4,194,240 bytes, and of 40 bytes 2,621,400. The file under
		// test has to be shorter than that for this to be the refusal.
		return "section header table: e_shnum 0xffff, more sections of " +
		    std::to_string(L.e_shentsize.get(b)) + " bytes than the file holds (" +
		    std::to_string(b.size()) + " bytes)";
	}},
	{"name_table_past_the_table", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		// Indexes run from 0 to n - 1, so the count itself is the first one out of range: with 31
		// sections, e_shstrndx becomes 0x1f.
		std::uint64_t n = section_count(b);
		set(b, L.e_shstrndx, n);
		return "ELF header: e_shstrndx " + hex(n) + ", past the section header table (" +
		    std::to_string(n) + " sections)";
	}},
	{"name_table_not_ended_by_a_nul", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		std::uint64_t names = names_index(b), h = elf_header(b, names);
		std::uint64_t size = L.sh_size.get(b, h);
		// The last byte of the name table ends its last string. Without that NUL, a name read as a
		// C string would go on into whatever follows the table in the file.
		b.at(L.sh_offset.get(b, h) + size - 1) = 'x';
		return "section " + std::to_string(names) + " (the section name table): sh_size " +
		    hex(size) + ", with its last byte not NUL, so that its last string runs past it";
	}},
	{"section_name_past_the_name_table", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		ElfText t = elf_text(b);
		// An offset equal to the table's size is the first outside it. .text was found by name
		// just above, which would no longer work once its sh_name is changed.
		std::uint64_t size = L.sh_size.get(b, elf_header(b, names_index(b)));
		set(b, L.sh_name, size, t.h);
		// The message gives the number alone, without "(.text)", since the section's name is the
		// very thing that cannot be read.
		return "section " + std::to_string(t.i) + ": sh_name " + hex(size) + ", past the "
		    "section name table (" + std::to_string(size) + " bytes)";
	}},
	{"no_program_headers", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		set(b, L.e_phnum, 0);
		return "ELF header: e_phnum 0, no program headers: not a program";
	}},
	{"program_header_too_small", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		set(b, L.e_phentsize, 16);
		return "program header table: e_phentsize 0x10, smaller than " +
		    sized(L.phdr_name, L.phdr_size);
	}},
	{"load_segment_wraps", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		std::uint64_t i = elf_load(b), h = elf_program_header(b, i);
		// Leaves so few addresses above p_vaddr that the segment's p_memsz carries it over the
		// end. The sum would wrap to a low address and look like a small, ordinary range.
		std::uint64_t vaddr = L.address_space - 15;
		set(b, L.p_vaddr, vaddr, h);
		return "program header " + std::to_string(i) + " (PT_LOAD): p_vaddr " + hex(vaddr) +
		    ", with p_memsz " + std::to_string(L.p_memsz.get(b, h)) +
		    ", runs past the end of the address space";
	}},
	{"load_segment_past_the_end", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		std::uint64_t i = elf_load(b), h = elf_program_header(b, i);
		set(b, L.p_offset, b.size(), h);
		// An offset equal to the file's size is just past its last byte, so it is the segment's
		// p_filesz, which has to be above 0, that makes the range run over.
		return "program header " + std::to_string(i) + " (PT_LOAD): p_offset " +
		    hex(b.size()) + ", with p_filesz " + std::to_string(L.p_filesz.get(b, h)) +
		    ", " + size_of(b);
	}},
	{"load_segment_more_in_the_file_than_in_memory", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		std::uint64_t i = elf_load(b), h = elf_program_header(b, i);
		// p_memsz may exceed p_filesz, the rest being filled with zeros as for .bss, but not the
		// other way round. One byte less is the smallest breach, and the segment needs at least
		// one byte in the file.
		std::uint64_t filesz = L.p_filesz.get(b, h);
		set(b, L.p_memsz, filesz - 1, h);
		return "program header " + std::to_string(i) + " (PT_LOAD): p_filesz " +
		    hex(filesz) + ", more than its p_memsz (" + std::to_string(filesz - 1) +
		    " bytes)";
	}},
	{"load_segments_overlap", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		// The segment after the first's, moved into the first's memory.
		std::uint64_t first = elf_load(b), h = elf_program_header(b, first);
		// Kept before anything is moved: the message tells the first segment's own address and
		// size, which this row leaves alone.
		std::uint64_t vaddr = L.p_vaddr.get(b, h), memsz = L.p_memsz.get(b, h);
		// Equal to `first` means that no other PT_LOAD has been found yet; the second loop runs
		// only while that holds.
		std::uint64_t second = first;
		for (std::uint64_t i = first + 1; i < L.e_phnum.get(b); i++)
			if (L.p_type.get(b, elf_program_header(b, i)) == 1) {
				second = i;
				break;
			}
		// A file of one PT_LOAD (an RWX one, say) gets another, made of a
		// header of another type.
		for (std::uint64_t i = 0; second == first && i < L.e_phnum.get(b); i++)
			if (std::uint64_t g = elf_program_header(b, i); L.p_type.get(b, g) != 1) {
				set(b, L.p_type, 1, g);
				set(b, L.p_offset, 0, g);
				set(b, L.p_filesz, 0, g);
				set(b, L.p_memsz, 8, g);
				// Records the converted header and ends the loop with it, as second no longer
				// equals first. Its 8 bytes of memory, put at vaddr + 8 below, lie inside a first
				// segment of 16 bytes or more.
				second = i;
			}
		set(b, L.p_vaddr, vaddr + 8, elf_program_header(b, second));
		// The segment at the higher address is the one told, whatever their order in the table: a
		// converted header may stand before the first PT_LOAD. For a first segment at 0x400000 the
		// other starts at 0x400008.
		return "program header " + std::to_string(second) + " (PT_LOAD): p_vaddr " +
		    hex(vaddr + 8) + ", inside the memory of program header " +
		    std::to_string(first) + " (" + hex(vaddr) + ", " + std::to_string(memsz) +
		    " bytes)";
	}},
	{"text_not_where_its_segment_maps_it", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		ElfText t = elf_text(b);
		std::uint64_t at = L.sh_offset.get(b, t.h), addr = L.sh_addr.get(b, t.h);
		// Where the loader takes .text's first byte from: the segment's file offset plus how far
		// the section lies into its memory. A segment at offset 0x1000 mapped at 0x401000, with
		// .text at 0x401040, gives 0x1040. In a sound file this equals sh_offset, so moving that
		// by 4 is enough to part them.
		std::uint64_t mapped = L.p_offset.get(b, t.ph) + (addr - L.p_vaddr.get(b, t.ph));
		set(b, L.sh_offset, at + 4, t.h);
		return "section " + std::to_string(t.i) + " (.text): sh_offset " + hex(at + 4) +
		    ", where program header " + std::to_string(t.load) + " maps its address from "
		    "file offset " + hex(mapped);
	}},
	{"text_in_no_segment", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		ElfText t = elf_text(b);
		set(b, L.sh_addr, 0x7FFF0000, t.h);
		// The section's place in the file stays right; its address alone is moved to where the
		// file must have no segment.
		return "section " + std::to_string(t.i) + " (.text): sh_addr 0x7fff0000, with sh_size " +
		    std::to_string(L.sh_size.get(b, t.h)) + ", lies in no loadable segment's bytes";
	}},
	{"text_in_a_segment_not_executable", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		ElfText t = elf_text(b);
		set(b, L.p_flags, L.p_flags.get(b, t.ph) & ~1u, t.ph);
		// The first section of code in that segment is told.
		std::uint64_t vaddr = L.p_vaddr.get(b, t.ph), memsz = L.p_memsz.get(b, t.ph);
		// No bound is needed: .text is itself code inside this segment, so the search ends there
		// at the latest. Another section of code before it in the table, such as .init or .plt, is
		// met and told first.
		for (std::uint64_t i = 0;; i++) {
			std::uint64_t h = elf_header(b, i), addr = L.sh_addr.get(b, h);
			std::uint64_t flags = L.sh_flags.get(b, h);
			// 4 is SHF_EXECINSTR. Empty sections are passed over, as they hold no code for the
			// segment's flags to matter to.
			if ((flags & 4) && L.sh_size.get(b, h) != 0 && addr >= vaddr &&
			    addr - vaddr < memsz) {
				std::uint64_t names = elf_header(b, names_index(b));
				std::string name = b.c_str() + L.sh_offset.get(b, names) +
				    L.sh_name.get(b, h);
				return "section " + std::to_string(i) + " (" + name + "): sh_flags " +
				    hex(flags) + ", code in program header " + std::to_string(t.load) +
				    ", which is not executable";
			}
		}
	}},
	{"symbol_table_entries_of_size_0", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		std::uint64_t i = elf_section(b, ".symtab");
		set(b, L.sh_entsize, 0, elf_header(b, i));
		// A count worked out as sh_size / sh_entsize would divide by 0 here, so the entry size has
		// to be judged before it is used.
		return "section " + std::to_string(i) + " (.symtab): sh_entsize 0, smaller than " +
		    sized(L.sym_name, L.sym_size);
	}},
	{"symbol_table_entries_larger_than_the_class", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		std::uint64_t i = elf_section(b, ".symtab");
		set(b, L.sh_entsize, L.sym_size + 8, elf_header(b, i));
		// A 64-bit file's symbols are 24 bytes, so the field becomes 0x20; a 32-bit file's are 16,
		// so it becomes 0x18. Stepping by either would read fields from the middle of entries.
		return "section " + std::to_string(i) + " (.symtab): sh_entsize " +
		    hex(L.sym_size + 8) + ", larger than " + sized(L.sym_name, L.sym_size) +
		    ", the one size of its entries in this class";
	}},
	{"section_of_no_memory_at_an_address", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		std::uint64_t i = elf_section(b, ".symtab");
		// .text's address is a sound one inside a segment, so that what is wrong is an address on
		// a section without SHF_ALLOC and nothing about the address itself.
		std::uint64_t addr = L.sh_addr.get(b, elf_text(b).h);
		set(b, L.sh_addr, addr, elf_header(b, i));
		return "section " + std::to_string(i) + " (.symtab): sh_addr " + hex(addr) +
		    ", in a section that takes no memory (no SHF_ALLOC)";
	}},
	{"program_headers_inside_the_elf_header", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		set(b, L.e_phoff, 0);
		return "program header table: e_phoff 0, inside the ELF header (" +
		    std::to_string(L.ehdr_size) + " bytes)";
	}},
	{"program_header_larger_than_the_class", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		set(b, L.e_phentsize, L.phdr_size + 1);
		// One byte too many is the least breach: 0x39 for a 64-bit file's 56-byte entries, 0x21
		// for a 32-bit file's 32-byte ones.
		return "program header table: e_phentsize " + hex(L.phdr_size + 1) + ", larger than " +
		    sized(L.phdr_name, L.phdr_size) + ", the one size of its entries in this class";
	}},
	{"no_loadable_segment", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		std::uint64_t n = L.e_phnum.get(b);
		// Every PT_LOAD is renumbered and e_phnum kept, so that the table still has entries and
		// the refusal differs from that of no_program_headers.
		for (std::uint64_t i = 0; i < n; i++)
			if (L.p_type.get(b, elf_program_header(b, i)) == 1)
				set(b, L.p_type, 4, elf_program_header(b, i));	// PT_NOTE
		return "program header table: e_phnum " + hex(n) + ", and none of them PT_LOAD: "
		    "nothing of the file is mapped";
	}},
	{"check_of_no_bytes", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		std::uint64_t i = elf_section(b, ".symtab"), h = elf_header(b, i);
		// The names' table is found through the symbol table's sh_link, as the format links the
		// two, and not by the name .strtab.
		std::uint64_t at = L.sh_offset.get(b, h), strings = L.sh_offset.get(b,
		    elf_header(b, L.sh_link.get(b, h)));
		for (std::uint64_t k = 0; k < L.sh_size.get(b, h) / L.sym_size; k++) {
			std::uint64_t s = at + k * L.sym_size;
			// Six bytes take in the NUL, so a longer name that starts with "check" does not match.
			// The low four bits of st_info are the type, and 2 is STT_FUNC.
			if (b.compare(strings + L.st_name.get(b, s), 6, std::string("check\0", 6)) == 0 &&
			    (L.st_info.get(b, s) & 0xF) == 2) {
				set(b, L.st_size, 0, s);
				return "section " + std::to_string(i) + " (.symtab), symbol " +
				    std::to_string(k) + " (check): st_size 0, a function of no bytes, of "
				    "which objdump lists nothing";
			}
		}
		throw Refusal("no function check in .symtab");
	}},
	{"symbol_table_linked_to_itself", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		std::uint64_t i = elf_section(b, ".symtab");
		set(b, L.sh_link, i, elf_header(b, i));
		// The index is in range, so a test against the section count alone would let it through,
		// and the symbols' own bytes would then be read as names.
		return "section " + std::to_string(i) + " (.symtab): sh_link " + hex(i) +
		    ", not the index of another section (" + std::to_string(section_count(b)) +
		    " sections)";
	}},
	{"symbol_name_past_its_string_table", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		std::uint64_t i = elf_section(b, ".symtab"), h = elf_header(b, i);
		std::uint64_t strtab = elf_header(b, L.sh_link.get(b, h));
		// As for section names, the size is the first offset outside the table. Symbol 0 is the
		// reserved null symbol, so the one after it is changed, and the table has to hold at least
		// two.
		std::uint64_t size = L.sh_size.get(b, strtab);
		// Symbol 1's st_name.
		set(b, L.st_name, size, L.sh_offset.get(b, h) + L.sym_size);
		return "section " + std::to_string(i) + " (.symtab), symbol 1: st_name " +
		    hex(size) + ", past its string table (" + std::to_string(size) + " bytes)";
	}},
};

// Past 0xff00 sections, the count and the name table's index are section
// 0's: a file of the level so numbered is read as the level itself.
TEST(ElfExtendedNumbering, ReadsTheCountAndTheNameTableFromSectionZero)
{
	std::string b = under_test().bytes;
	const ElfLayout &L = elf_layout(b);
	if (L.e_shnum.get(b) == 0)
		GTEST_SKIP() << "the file's numbering is extended already";
	// Read before the renumbering, to have something to compare with: the two images must agree
	// section by section.
	Image plain = elf_image(b);
	// Section 0 takes its two values from the ELF header before the header's fields are
	// overwritten with 0 and 0xFFFF. In the other order the marks themselves would be copied and
	// the count and index lost.
	std::uint64_t zero = elf_header(b, 0);
	set(b, L.sh_size, L.e_shnum.get(b), zero);
	set(b, L.sh_link, L.e_shstrndx.get(b), zero);
	set(b, L.e_shnum, 0);
	set(b, L.e_shstrndx, 0xFFFF);
	Image extended = elf_image(b);
	// An ASSERT, since the loop below indexes both vectors by one counter. The next line keeps the
	// loop from passing by comparing nothing.
	ASSERT_EQ(extended.sections.size(), plain.sections.size());
	ASSERT_FALSE(plain.sections.empty());
	for (std::size_t i = 0; i < plain.sections.size(); i++) {
		EXPECT_EQ(extended.sections[i].name, plain.sections[i].name);
		EXPECT_EQ(extended.sections[i].offset, plain.sections[i].offset);
	}
}

// A segment's physical address is no address the system maps it at, and
// the harness's files give the virtual one again there: each made another
// shows which field the reader takes, in either class.
TEST(ElfPhysicalAddresses, AreNotWhereTheSegmentsLie)
{
	std::string b = under_test().bytes;
	const ElfLayout &L = elf_layout(b);
	Image plain = elf_image(b);
	// Each header gets a value of its own, 0x10000, 0x10001 and on. A reader that took p_paddr for
	// the virtual address would then place the segments elsewhere, and the sections' offsets would
	// not come out the same.
	for (std::uint64_t i = 0; i < L.e_phnum.get(b); i++)
		set(b, L.p_paddr, 0x10000 + i, elf_program_header(b, i));
	Image moved = elf_image(b);
	ASSERT_FALSE(plain.sections.empty());
	ASSERT_EQ(moved.sections.size(), plain.sections.size());
	for (std::size_t i = 0; i < plain.sections.size(); i++)
		EXPECT_EQ(moved.sections[i].offset, plain.sections[i].offset);
}

// The ELF reader as the harness reads the file under test: its headers,
// then its check.
void
read_elf(const std::string &b)
{
	elf_image(b);
	elf_function_has_bytes(b, "check");
}

// Files no build here makes that the format allows: the reader takes them,
// and so does the harness.
const Crafted sound_elf_rows[] = {
	{"null_section_of_bytes_past_the_end", [](std::string &b) {
		const ElfLayout &L = elf_layout(b);
		// .comment, which nothing links to, made a null section, whose
		// other fields say nothing.
		std::uint64_t h = elf_header(b, elf_section(b, ".comment"));
		set(b, L.sh_type, 0, h);
		set(b, L.sh_offset, 0xffffff00, h);
		set(b, L.sh_size, 0x1000, h);
		// No refusal is due, and the test for these rows does not look at the string.
		return std::string();
	}},
};

// Apart from Reader, because what must happen is the opposite: the changed bytes are read without
// a refusal, and the harness ends with status 0.
class ElfReaderTakes : public testing::TestWithParam<Crafted> {};

TEST_P(ElfReaderTakes, WhatTheFormatAllows)
{
	std::string b = under_test().bytes;
	GetParam().craft(b);
	EXPECT_EQ(refusal(elf_image, b), "(read, not refused)");
	std::string path = scratch(std::string("sound ") + GetParam().name);
	write_new_file(path, b, true);
	Outcome o = run_harness_on(path);
	std::remove(path.c_str());
	EXPECT_EQ(o.status, 0) << o.err;
}

INSTANTIATE_TEST_SUITE_P(Crafted, ElfReaderTakes, testing::ValuesIn(sound_elf_rows),
    [](const testing::TestParamInfo<Crafted> &i) { return i.param.name; });

INSTANTIATE_TEST_SUITE_P(Elf, Reader, testing::ValuesIn(rows_of(read_elf, elf_rows)),
    row_name);

std::uint64_t
pe_header(const std::string &b)
{
	// e_lfanew, the file offset of the PE signature. The rows count from there: 4 bytes of
	// signature, the 20-byte COFF header, then the optional header at +24. So +6 is
	// NumberOfSections and +20 SizeOfOptionalHeader.
	return le(b, 0x3C, 4);
}

// Section i's header, from 0.
std::uint64_t
pe_section(const std::string &b, std::uint64_t i)
{
	// The section table follows the optional header, whose size the COFF header gives. With the
	// signature at 0x80 and a size of 0xF0, section 0's header is at 0x188 and section 1's, 40
	// bytes on, at 0x1B0. Take it before changing SizeOfOptionalHeader, on which it depends.
	return pe_header(b) + 24 + le(b, pe_header(b) + 20, 2) + i * 40;
}

const Crafted pe_rows[] = {
	{"shorter_than_a_dos_header", [](std::string &b) {
		// 0x30 is 48 bytes, so e_lfanew at 0x3C is cut off: the size has to be judged before that
		// field is read.
		b.resize(0x30);
		return "DOS header: file size 0x30, shorter than a DOS header (64 bytes)";
	}},
	{"no_sections", [](std::string &b) {
		put_le(b, pe_header(b) + 6, 0, 2);
		return std::string("COFF header: NumberOfSections 0, no sections: not a program");
	}},
	{"empty_section_past_the_end", [](std::string &b) {
		// In a section header +8 is VirtualSize, +12 VirtualAddress, +16 SizeOfRawData and +20
		// PointerToRawData. A section of no bytes is refused all the same when its pointer lies
		// past the end.
		std::uint64_t h = pe_section(b, 0);
		put_le(b, h + 16, 0, 4);
		put_le(b, h + 20, b.size() + 1, 4);
		// Messages number sections from 1, pe_section from 0. A name fills 8 bytes padded with
		// NULs: c_str() cuts it at the first, and a name of a full 8 characters is ended by the
		// substring's own NUL.
		return "section 1 (" + std::string(b.substr(h, 8).c_str()) + "): PointerToRawData " +
		    hex(b.size() + 1) + ", with SizeOfRawData 0, " + size_of(b);
	}},
	{"symbol_table_past_the_end", [](std::string &b) {
		// The table starts inside the file, so its offset alone would pass; its 65536 symbols of
		// 18 bytes, 1,179,648 bytes in all, do not fit in the 4 bytes left.
		put_le(b, pe_header(b) + 8, b.size() - 4, 4);
		put_le(b, pe_header(b) + 12, 0x10000, 4);
		return "COFF header: PointerToSymbolTable " + hex(b.size() - 4) + ", with 65536 "
		    "symbols of 18 bytes and a string table's size, " + size_of(b);
	}},
	{"pe_header_past_the_end", [](std::string &b) {
		// In 32 bits, 0xFFFFFFF0 plus the 24 bytes would come out as 8, inside the file. The
		// refusal shows that the end is not worked out that way.
		put_le(b, 0x3C, 0xFFFFFFF0, 4);
		return "DOS header: e_lfanew 0xfffffff0, with a signature and COFF header "
		    "of 24 bytes, " + size_of(b);
	}},
	{"no_pe_signature", [](std::string &b) {
		// The bytes become 'P' (0x50), 'X' (0x58), 0, 0, which read as a little-endian number are
		// 0x5850.
		b.at(pe_header(b) + 1) = 'X';
		return "PE header: Signature 0x5850, not PE\\0\\0";
	}},
	{"for_i386", [](std::string &b) {
		put_le(b, pe_header(b) + 4, 0x14C, 2);
		return std::string("COFF header: Machine 0x14c, no processor the harness reads "
		    "(x86-64, arm64)");
	}},
	// IMAGE_FILE_MACHINE_UNKNOWN, which riscv64's row gives for want of one.
	{"for_no_processor_at_all", [](std::string &b) {
		put_le(b, pe_header(b) + 4, 0, 2);
		return std::string("COFF header: Machine 0, no processor the harness reads "
		    "(x86-64, arm64)");
	}},
	{"optional_header_too_short", [](std::string &b) {
		// PE32+ keeps its 8-byte image base at 24 in the optional header, so it ends at 32; 16
		// bytes stop short of it.
		put_le(b, pe_header(b) + 20, 16, 2);
		return "COFF header: SizeOfOptionalHeader 0x10, too short to hold a PE32+ "
		    "image base (32 bytes)";
	}},
	{"pe32_not_pe32_plus", [](std::string &b) {
		put_le(b, pe_header(b) + 24, 0x10B, 2);
		return "optional header: Magic 0x10b, not PE32+ (0x20b)";
	}},
	{"too_many_sections", [](std::string &b) {
		put_le(b, pe_header(b) + 6, 0xFFFF, 2);
		return "COFF header: NumberOfSections 0xffff, more than the 96 sections a PE "
		    "file holds";
	}},
	{"first_section_past_the_end", [](std::string &b) {
		std::uint64_t h = pe_section(b, 0);
		put_le(b, h + 20, 0xFFFFFFF0, 4);
		return "section 1 (" + std::string(b.substr(h, 8).c_str()) +
		    "): PointerToRawData 0xfffffff0, with SizeOfRawData " +
		    std::to_string(le(b, h + 16, 4)) + ", " + size_of(b);
	}},
	{"optional_header_past_the_end", [](std::string &b) {
		// The optional header's start does not depend on the changed size, so the offset in the
		// message is still right. The file has to end less than 65,535 bytes after it.
		put_le(b, pe_header(b) + 20, 0xFFFF, 2);
		return "COFF header: SizeOfOptionalHeader 0xffff, with the optional header at " +
		    hex(pe_header(b) + 24) + ", " + size_of(b);
	}},
	{"first_section_at_rva_0", [](std::string &b) {
		std::uint64_t h = pe_section(b, 0);
		put_le(b, h + 12, 0, 4);
		return "section 1 (" + std::string(b.substr(h, 8).c_str()) + "): VirtualAddress 0, "
		    "inside the headers (SizeOfHeaders " + hex(le(b, pe_header(b) + 24 + 60, 4)) + ")";
	}},
	{"image_base_wraps_the_first_section", [](std::string &b) {
		// The largest page-aligned base: with a first section at 0x1000, the sum is 2^64, which
		// wraps to address 0.
		std::uint64_t h = pe_section(b, 0);
		put_le(b, pe_header(b) + 24 + 24, 0xFFFFFFFFFFFFF000, 8);
		return "section 1 (" + std::string(b.substr(h, 8).c_str()) + "): VirtualAddress " +
		    hex(le(b, h + 12, 4)) + ", with the image base and SizeOfRawData, runs past the "
		    "end of the address space";
	}},
	{"second_section_inside_the_first", [](std::string &b) {
		std::uint64_t first = pe_section(b, 0), second = pe_section(b, 1);
		std::uint64_t vaddr = le(b, first + 12, 4);
		// A section's memory reaches to the larger of its VirtualSize and SizeOfRawData. At 0x1000
		// with sizes 0x1234 and 0x1400 it ends at 0x2400, and the second section is moved to
		// 0x1010.
		std::uint64_t end = vaddr + std::max(le(b, first + 8, 4), le(b, first + 16, 4));
		put_le(b, second + 12, vaddr + 0x10, 4);
		return "section 2 (" + std::string(b.substr(second, 8).c_str()) +
		    "): VirtualAddress " + hex(vaddr + 0x10) + ", inside the memory of section 1 (" +
		    std::string(b.substr(first, 8).c_str()) + ", " + hex(vaddr) + " to " + hex(end) +
		    ")";
	}},
};

void
read_pe(const std::string &b)
{
	pe_image(b);
}

INSTANTIATE_TEST_SUITE_P(Pe, Reader, testing::ValuesIn(rows_of(read_pe, pe_rows)), row_name);

}

namespace {

// objdump's listing, read line by line: a field of hex digits is a byte or
// a little-endian word, and a field of any other length is refused.
struct ListingRow {
	const char *name, *line;
	const char *refusal;	// "" where the line is read
	// In the order they lie in memory, lowest address first; left empty for a line that is
	// refused.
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
	// Stays empty when the line is read, which is what such a row gives as its refusal, so one
	// comparison serves both kinds of row.
	std::string said;
	Check c;
	try {
		// Each line is read as riscv64's, whatever processor the file under test is for.
		c = check_from_listing(riscv64, row.line);
	} catch (const Refusal &e) {
		said = e.what();
	}
	EXPECT_EQ(said, row.refusal);
	// After a refusal c was not assigned and its listing has nothing to look at.
	if (!*row.refusal) {
		ASSERT_EQ(c.listing.size(), 1u);
		EXPECT_EQ(c.listing[0].bytes, row.bytes);
	}
}

// The words are printed with the highest byte first and stored lowest first: 0007c783 is 83 C7 07
// 00, and 873e is 3E 87. The refused rows pass each limit: 17 digits are more than 8 bytes, 3 are
// no whole number of bytes, and a 20-digit address is more than 64 bits.
const ListingRow listing_rows[] = {
	{"word", "   10:\t0007c783          \tlbu\ta5,0(a5)", "", {0x83, 0xC7, 0x07, 0x00}},
	{"half_word", "   14:\t873e                \tmv\ta4,a5", "", {0x3E, 0x87}},
	{"seventeen_digits", "   10:\t0123456789abcdef0\tnop",
	    "objdump printed \"0123456789abcdef0\", 17 hex digits where a byte or a "
	    "word of at most 8 bytes is due:    10:\t0123456789abcdef0\tnop", {}},
	{"odd_digits", "   10:\t123\tnop",
	    "objdump printed \"123\", 3 hex digits where a byte or a word of at most 8 "
	    "bytes is due:    10:\t123\tnop", {}},
	{"address_of_twenty_digits", "   12345678901234567890:\t13 00 00 00\tnop",
	    "objdump printed the address \"12345678901234567890\", 20 hex digits where at "
	    "most 16 are due:    12345678901234567890:\t13 00 00 00\tnop", {}},
};

INSTANTIATE_TEST_SUITE_P(Rows, ListingReader, testing::ValuesIn(listing_rows),
    [](const testing::TestParamInfo<ListingRow> &i) { return i.param.name; });

// A line objdump could not have printed, whose number its instruction set
// reads: refused (a Refusal naming the text), never another exception,
// however the instruction set reads it.
struct OddNumberRow {
	const char *name;
	Machine machine;
	const char *line, *refusal;
};

void
PrintTo(const OddNumberRow &r, std::ostream *os)
{
	*os << r.name;
}

class ListingNumbers : public testing::TestWithParam<OddNumberRow> {};

TEST_P(ListingNumbers, AreRefusedWhenNoNumber)
{
	const OddNumberRow &row = GetParam();
	// Unlike ListingReader's rows, each of these must be refused, so a line that is read shows up
	// in the failure as this text.
	std::string said = "(read, not refused)";
	try {
		// Both steps are inside the try: the number may be refused while the line is read or when
		// the path through the instructions is followed.
		accepting_path(check_from_listing(isa_of(row.machine), row.line));
	} catch (const Refusal &e) {
		said = e.what();
	}
	EXPECT_EQ(said, row.refusal);
}

// The message quotes the operands from the number on, as in "zz,%eax", without the $ or # before
// it. 0x1ffffffffffffffff is a 1 and sixteen f's, 65 bits, so it is one bit too long.
const OddNumberRow odd_numbers[] = {
	{"x86_64_compare_of_no_number", Machine::x86_64,
	    "  10:\t83 f8 00\tcmpl\t$zz,%eax", "\"zz,%eax\": no number where one is due"},
	{"x86_64_compare_past_64_bits", Machine::x86_64,
	    "  10:\t83 f8 00\tcmpl\t$0x1ffffffffffffffff,%eax",
	    "\"0x1ffffffffffffffff,%eax\": a number past 64 bits, where one of 64 bits is due"},
	{"x86_64_branch_to_no_address", Machine::x86_64, "  10:\t83 f8 f0\tcmpl\t$0xf0,%eax\n"
	    "  13:\t74 00\tje\tzz\n  15:\tc3\tret", "\"zz\": no number where one is due"},
	{"arm64_branch_to_no_address", Machine::arm64, "  10:\t7103c01f\tcmp\tw0, #0xf0\n"
	    "  14:\t54000000\tb.eq\tzz\n  18:\td65f03c0\tret", "\"zz\": no number where one is due"},
	{"arm_branch_to_a_signed_address", Machine::arm, "  10:\te353006e\tcmp\tr3, #110\n"
	    "  14:\t0a000000\tbeq\t-10\n  18:\te12fff1e\tbx\tlr",
	    "\"-10\": a sign, where an unsigned number is due"},
	{"arm64_compare_past_64_bits", Machine::arm64,
	    "  10:\t7103c01f\tcmp\tw0, #0x1ffffffffffffffff",
	    "\"0x1ffffffffffffffff\": a number past 64 bits, where one of 64 bits is due"},
};

INSTANTIATE_TEST_SUITE_P(Rows, ListingNumbers, testing::ValuesIn(odd_numbers),
    [](const testing::TestParamInfo<OddNumberRow> &i) { return i.param.name; });

// The code signature's CodeDirectory in the slice under test, or 0.
std::uint64_t
code_directory(const std::string &b, const MachO &m)
{
	// The SuperBlob's numbers are big-endian, unlike the slice's load commands. Its count is at 8,
	// and from 12 on come index entries of 8 bytes, a type and an offset counted from the blob's
	// start. Type 0 is the CodeDirectory.
	std::uint64_t blob = m.signature_offset;
	for (std::uint64_t i = 0, n = be(b, blob + 8, 4); i < n; i++)
		if (be(b, blob + 12 + 8 * i, 4) == 0)
			return blob + be(b, blob + 16 + 8 * i, 4);
	// No CodeDirectory can lie at 0, so the value is free to mean that the index has none.
	return 0;
}

// Offsets into the CodeDirectory used below: length at 4, hashOffset at 16, nSpecialSlots at 24,
// nCodeSlots at 28, codeLimit at 32, hashType at 37 and pageSize at 39.
const Crafted signature_rows[] = {
	{"page_size_shift_255", [](std::string &b) {
		MachO m = macho(b, options().arch);
		// pageSize holds the power of two, not the size. Shifting a 64-bit 1 by 255 is undefined
		// in C++, so the byte has to be judged before the shift.
		b.at(code_directory(b, m) + 39) = static_cast<char>(255);
		return "CodeDirectory: pageSize 0xff, not a page of 2^9 to 2^16 bytes";
	}},
	{"page_size_shift_8", [](std::string &b) {
		MachO m = macho(b, options().arch);
		// One below the smallest shift taken: 2^8 is 256 bytes, where 2^9 is 512.
		b.at(code_directory(b, m) + 39) = 8;
		return "CodeDirectory: pageSize 0x8, not a page of 2^9 to 2^16 bytes";
	}},
	{"hashes_past_the_end", [](std::string &b) {
		MachO m = macho(b, options().arch);
		std::uint64_t cd = code_directory(b, m);
		for (int i = 0; i < 4; i++)
			b.at(cd + 16 + i) = static_cast<char>(0x7F);
		// Here the message gives the hashes' place in the file, the CodeDirectory's own offset
		// plus the stored 0x7f7f7f7f, because it is the file's end that they pass.
		return "CodeDirectory: hashOffset " + hex(cd + 0x7F7F7F7F) + ", with " +
		    std::to_string(be(b, cd + 28, 4)) + " page hashes of 32 bytes, " +
		    size_of(b);
	}},
	{"code_limit_past_the_slice", [](std::string &b) {
		MachO m = macho(b, options().arch);
		std::uint64_t cd = code_directory(b, m), limit = m.image.size + 1;
		// Writes the number by hand with the highest byte first, the shifts being 24, 16, 8 and 0:
		// 0x00012345 is stored as 00 01 23 45.
		for (int i = 0; i < 4; i++)
			b.at(cd + 32 + i) = static_cast<char>(limit >> (24 - 8 * i));
		return "CodeDirectory: codeLimit " + hex(limit) + ", past the slice's end (" +
		    std::to_string(m.image.size) + " bytes)";
	}},
	{"superblob_of_another_magic", [](std::string &b) {
		MachO m = macho(b, options().arch);
		b.at(m.signature_offset + 3) = 0x0D;
		return std::string("code signature: magic 0xfade0c0d, not a SuperBlob (0xfade0cc0)");
	}},
	{"code_directory_outside_the_signature", [](std::string &b) {
		MachO m = macho(b, options().arch);
		// Offsets in the index count from the SuperBlob's start, so one equal to the signature's
		// size is the first outside it.
		std::uint64_t blob = m.signature_offset, n = be(b, blob + 8, 4);
		for (std::uint64_t i = 0; i < n; i++)
			if (be(b, blob + 12 + 8 * i, 4) == 0)
				put_be(b, blob + 16 + 8 * i, m.signature_size, 4);
		return "SuperBlob: CodeDirectory offset " + hex(m.signature_size) + ", runs past "
		    "the code signature's end (" + std::to_string(m.signature_size) + " bytes)";
	}},
	{"code_directory_longer_than_the_signature", [](std::string &b) {
		MachO m = macho(b, options().arch);
		std::uint64_t cd = code_directory(b, m);
		put_be(b, cd + 4, m.signature_size + 1, 4);
		return "CodeDirectory: length " + hex(m.signature_size + 1) + ", runs past the code "
		    "signature's end (" + std::to_string(m.signature_size) + " bytes)";
	}},
	{"hashes_past_the_code_directory", [](std::string &b) {
		MachO m = macho(b, options().arch);
		std::uint64_t cd = code_directory(b, m), length = be(b, cd + 4, 4);
		std::uint64_t hashes = be(b, cd + 16, 4);
		// One byte off the length is enough where the page hashes are the last thing in the
		// CodeDirectory: the last hash then ends one byte past it. The message gives hashOffset as
		// stored, counted from the CodeDirectory.
		put_be(b, cd + 4, length - 1, 4);
		return "CodeDirectory: hashOffset " + hex(hashes) + ", with " +
		    std::to_string(be(b, cd + 28, 4)) + " page hashes of 32 bytes, runs past its "
		    "length (" + std::to_string(length - 1) + " bytes)";
	}},
	{"special_slots_past_the_header", [](std::string &b) {
		MachO m = macho(b, options().arch);
		std::uint64_t cd = code_directory(b, m);
		// The special slots lie backwards from hashOffset, towards the header. 0x100000 of them at
		// 32 bytes take 32 MiB, so the first would lie far before the CodeDirectory.
		put_be(b, cd + 24, 0x100000, 4);
		return "CodeDirectory: nSpecialSlots 0x100000, more special slots of 32 bytes than "
		    "lie between its header and hashOffset (" + hex(be(b, cd + 16, 4)) + ")";
	}},
	{"hashes_inside_the_code_directory_header", [](std::string &b) {
		MachO m = macho(b, options().arch);
		put_be(b, code_directory(b, m) + 16, 8, 4);
		return std::string("CodeDirectory: hashOffset 0x8, inside its header (40 bytes)");
	}},
	{"code_limit_0", [](std::string &b) {
		MachO m = macho(b, options().arch);
		put_be(b, code_directory(b, m) + 32, 0, 4);
		return std::string("CodeDirectory: codeLimit 0, so that it signs none of the slice");
	}},
	{"superblob_of_length_0", [](std::string &b) {
		MachO m = macho(b, options().arch);
		std::uint64_t n = be(b, m.signature_offset + 8, 4);
		put_be(b, m.signature_offset + 4, 0, 4);
		// The index ends after the 12-byte header and 8 bytes an entry: with a count of 3, at 36.
		// A length below that would leave entries outside the SuperBlob.
		return "SuperBlob: length 0, not between its index's end (" + std::to_string(12 + n * 8) +
		    " bytes) and the signature's datasize (" + std::to_string(m.signature_size) +
		    " bytes)";
	}},
	{"hash_type_sha1", [](std::string &b) {
		MachO m = macho(b, options().arch);
		b.at(code_directory(b, m) + 37) = 1;
		return std::string("CodeDirectory: hashType 0x1, not SHA-256 (2)");
	}},
	{"fewer_slots_than_the_code_limit_has_pages", [](std::string &b) {
		MachO m = macho(b, options().arch);
		std::uint64_t cd = code_directory(b, m), slots = be(b, cd + 28, 4);
		// The pages are counted rounding up, so that a last, partial page has its slot too: a
		// codeLimit of 10000 with a shift of 12 gives (10000 + 4095) / 4096 = 3. One slot fewer
		// leaves the end of the code without a hash.
		std::uint64_t limit = be(b, cd + 32, 4), page = std::uint64_t{1} << be(b, cd + 39, 1);
		put_be(b, cd + 28, slots - 1, 4);
		return "CodeDirectory: nCodeSlots " + hex(slots - 1) + ", not the " +
		    std::to_string((limit + page - 1) / page) + " pages of codeLimit " +
		    std::to_string(limit);
	}},
	{"no_code_directory", [](std::string &b) {
		MachO m = macho(b, options().arch);
		std::uint64_t blob = m.signature_offset, n = be(b, blob + 8, 4);
		// The type is big-endian, so +3 is its low byte, and 0 becomes 0x7f. The count and the
		// other entries are kept, so the index itself is still sound.
		for (std::uint64_t i = 0; i < n; i++)
			if (be(b, blob + 12 + 8 * i, 4) == 0)
				b.at(blob + 12 + 8 * i + 3) = 0x7F;
		return "SuperBlob: count " + hex(n) + ", and no CodeDirectory among "
		    "its blobs";
	}},
};

void
read_signature(const std::string &b)
{
	// macho finds where the slice's signature lies, and check_signature then reads it there, so
	// the slice's headers are read again for each row.
	check_signature(b, macho(b, options().arch));
}

void
slice_signed()
{
	// The rows change a signature in place and cannot be made without one. The skip returns from
	// this function, and Refuses finds it by IsSkipped.
	if (under_test().slice->signature_size == 0)
		GTEST_SKIP() << "the " << options().arch << " slice carries no signature";
}

INSTANTIATE_TEST_SUITE_P(Signature, Reader,
    testing::ValuesIn(rows_of(read_signature, signature_rows, slice_signed)), row_name);

// Where the module's section of this id starts (its id byte), and where
// its size's LEB128 does.
std::uint64_t
wasm_section(const std::string &b, int id)
{
	// Sections start after the 8 bytes of magic and version: an id byte, the size as LEB128, then
	// that many bytes. With the id at 8 and a size byte of 5 at 9, the contents start at 10 and
	// the next section at 15. The position grows at each step, so the loop ends.
	for (std::uint64_t at = 8; at < b.size();) {
		Leb128 size = leb128(b, at + 1, b.size(), false);
		if (size.end != LebEnd::whole)
			break;
		if (b.at(at) == id)
			return at;
		at = size.next + size.value;
	}
	throw Refusal("no section " + std::to_string(id));
}

// A cursor in a module, reading LEB128 numbers as the format writes them.
struct WasmAt {
	// A reference: the cursor reads the module as it is at that moment, and after bytes are put in
	// before `at` it no longer points where it did.
	const std::string &b;
	std::uint64_t at;
	std::uint64_t
	leb()
	{
		Leb128 n = leb128(b, at, b.size(), false);
		if (n.end != LebEnd::whole)
			throw Refusal("module: no LEB128 number ends at " + hex(at));
		// Moved after the check, so that the refusal above names where the number starts.
		at = n.next;
		return n.value;
	}
};

// A start section of the function index's LEB128 bytes, put where the
// format has it: after the export section.
void
start_section(std::string &b, const std::string &index)
{
	// Needs a module with an export section (id 7). After leb(), r.at is at the section's
	// contents, so r.at + size is its end. The start section's id is 8 and its size is written as
	// one byte, which serves for fewer than 128 bytes: index 0 gives 08 01 00.
	WasmAt r{b, wasm_section(b, 7) + 1};
	std::uint64_t size = r.leb();
	b.insert(r.at + size, std::string("\x08", 1) + static_cast<char>(index.size()) + index);
}

Wasm
wasm_module(const std::string &b)
{
	return wasm(b);
}

std::uint64_t
functions_of(const std::string &)
{
	// The argument is not used: the crafted bytes are refused by this very reader, so the
	// functions are counted in the file as it was. Imported functions take the first indexes and
	// the module's own follow, hence the sum.
	Wasm w = wasm_module(under_test().bytes);
	return imported_functions(w) + w.functions;
}

// The name section's first function index made 127; where the section
// lies, its id byte to its end.
std::pair<std::uint64_t, std::uint64_t>
name_made_127(std::string &b)
{
	// The loop has no end of its own, so the module must have a name section.
	for (std::uint64_t at = 8;;) {
		WasmAt r{b, at + 1};
		std::uint64_t size = r.leb(), start = r.at;
		// Id 0 is a custom section, of which a module may have several; each begins with its name,
		// and the one sought is called "name".
		if (b.at(at) == 0) {
			std::uint64_t n = r.leb();
			if (b.compare(r.at, n, "name") == 0) {
				r.at += n;
				// A subsection is an id byte, a size and its contents. Id 1 holds the function
				// names; others, such as the module's name, are stepped over.
				while (b.at(r.at) != 1) {
					r.at++;
					r.at += r.leb();
				}
				r.at++;
				r.leb();		// the subsection's size
				r.leb();		// its count
				// 0x7F is a whole LEB128 number in one byte. The index it replaces has to take one
				// byte as well, and the module must have at most 127 functions for 127 to lie past
				// them.
				b.at(r.at) = 0x7F;
				return {at, start + size};
			}
		}
		at = start + size;
	}
}

const Crafted wasm_rows[] = {
	{"version_2", [](std::string &b) {
		b.at(4) = 2;
		return std::string("module header: version 0x2, not 1");
	}},
	{"leb128_of_six_bytes", [](std::string &b) {
		// Byte 9 starts the first section's size. The high bit says that another byte follows, so
		// six bytes with it set pass the 5 that a 32-bit number may take (5 times 7 is 35 bits).
		for (int i = 9; i < 15; i++)
			b.at(i) = static_cast<char>(0x80);
		return std::string("module: LEB128 at 0x9, longer than 5 bytes");
	}},
	{"code_section_with_a_byte_left_over", [](std::string &b) {
		std::uint64_t code = wasm_section(b, 10);
		WasmAt r{b, code + 1};
		std::uint64_t size = r.leb(), at = r.at;
		// The low seven bits of the first byte are the number's lowest, so adding 1 to the byte
		// adds 1 to the size, unless they are all set: 0x7F would turn into 0x80, which says that
		// more follows.
		if ((b.at(code + 1) & 0x7F) == 0x7F)
			throw Refusal("the code section's size would carry");
		b.at(code + 1) = static_cast<char>(b.at(code + 1) + 1);
		// at + size is the section's old end, where its last body stops and the extra byte now
		// begins.
		return "code section: offset " + hex(at + size) + ", function bodies that do not "
		    "fill the section";
	}},
	{"section_size_past_32_bits", [](std::string &b) {
		for (int i = 9; i < 13; i++)
			b.at(i) = static_cast<char>(0xFF);
		// Five bytes, so the length is allowed, but the value is not: four times seven bits set,
		// then 0x1F moved up by 28, make 2^33 - 1, which is 8589934591.
		b.at(13) = 0x1F;
		return std::string("module: LEB128 at 0x9, holds 8589934591, past 32 bits");
	}},
	{"import_of_unknown_kind", [](std::string &b) {
		WasmAt r{b, wasm_section(b, 2) + 1};
		r.leb();			// the section's size
		r.leb();			// the count
		// C++17 evaluates the right side of += first, so leb() has moved `at` past the length
		// before the length is added. From 20, a length byte of 3 gives 21 and then 24.
		r.at += r.leb();		// the module's name
		r.at += r.leb();		// the import's
		b.at(r.at) = 7;
		// The offset told is the one after the kind byte, which the reader has taken by the time
		// it refuses it.
		return "import section: offset " + hex(r.at + 1) + ", an import of unknown kind";
	}},
	{"import_count_past_the_section", [](std::string &b) {
		WasmAt r{b, wasm_section(b, 2) + 1};
		std::uint64_t size = r.leb(), counted = r.at;
		// A high bit set means that the count goes on in the next byte. Writing 0x7F over the
		// first byte alone would then leave a stray byte and spoil more than the count.
		if (b.at(counted) & 0x80)
			throw Refusal("the import count takes more than a byte");
		b.at(counted) = 0x7F;
		// The count's own byte is taken off the section's size: of 40 bytes, 39 are left for the
		// entries.
		return "import section: import count 0x7f, more entries than the " +
		    std::to_string(size - 1) + " bytes left of it hold";
	}},
	{"more_bodies_than_functions", [](std::string &b) {
		WasmAt r{b, wasm_section(b, 10) + 1};
		r.leb();
		std::uint64_t counted = r.at, n = r.leb();
		// n + 1 has to fit in seven bits, so 0x7E is the largest n taken. The second test turns
		// away a small number padded to several bytes, such as 85 80 00 for 5.
		if (n >= 0x7F || r.at != counted + 1)
			throw Refusal("the body count takes more than a byte");
		b.at(counted) = static_cast<char>(n + 1);
		return "code section: function body count " + hex(n + 1) + ", where the function "
		    "section declares " + std::to_string(n) + " functions";
	}},
	{"name_of_a_function_past_the_module", [](std::string &b) {
		name_made_127(b);
		return "name section: function index 0x7f, past the module's " +
		    std::to_string(functions_of(b)) + " functions";
	}},
	{"name_of_a_function_past_the_module_before_its_functions", [](std::string &b) {
		// The same, the name section moved before the sections it names.
		auto [from, to] = name_made_127(b);
		// Copied before the erase, which makes from and to stale. Put at 8, the section comes
		// right after the module's header, so a reader has to keep the index until it has counted
		// the functions, or refuse nothing.
		std::string names = b.substr(from, to - from);
		b.erase(from, to - from);
		b.insert(8, names);
		return "name section: function index 0x7f, past the module's " +
		    std::to_string(functions_of(b)) + " functions";
	}},
	{"start_function_past_the_module", [](std::string &b) {
		// Three bytes give 21 bits set and the 7 three more above them: 0xffffff. All four bytes
		// together are the one index.
		start_section(b, std::string("\xFF\xFF\xFF\x07", 4));
		return "start section: function index 0xffffff, past the module's " +
		    std::to_string(functions_of(b)) + " functions";
	}},
	{"export_count_past_the_section", [](std::string &b) {
		WasmAt r{b, wasm_section(b, 7) + 1};
		std::uint64_t size = r.leb(), counted = r.at;
		if (b.at(counted) & 0x80)
			throw Refusal("the export count takes more than a byte");
		b.at(counted) = 0x7F;
		return "export section: export count 0x7f, more entries than the " +
		    std::to_string(size - 1) + " bytes left of it hold";
	}},
	{"start_function_an_import", [](std::string &b) {
		// Imported functions have the lowest indexes, so index 0 is an import wherever the module
		// imports a function at all.
		start_section(b, std::string("\x00", 1));
		return std::string("start section: function index 0, an imported function, "
		    "which the module cannot start");
	}},
	{"second_code_section", [](std::string &b) {
		std::uint64_t at = b.size();
		// Id 10, size 1 and a count of no bodies. The length 3 is given because the string ends in
		// a NUL that a plain literal would drop. The offset told is that of the contents, two
		// bytes after the old end of the file.
		b += std::string("\x0A\x01\x00", 3);
		return "code section: offset " + hex(at + 2) + ", a section of id 10 after one that "
		    "the format puts after it, or a second of its kind";
	}},
	{"data_count_of_other_segments", [](std::string &b) {
		std::uint64_t segments = 0;
		try {
			WasmAt r{b, wasm_section(b, 11) + 1};
			r.leb();
			segments = r.leb();
		} catch (const Refusal &) {
			// No data section: no segments.
		}
		// The format puts the data count section (id 12) before the code section (id 10), so ids
		// do not rise in file order. The bytes are the id, the size 1 and a count of 126.
		b.insert(wasm_section(b, 10), std::string("\x0C\x01\x7E", 3));
		return "data count section: count 0x7e, where the data section holds " +
		    std::to_string(segments) + " segments";
	}},
	{"section_of_unknown_id", [](std::string &b) {
		b += std::string("\x0D\x00", 2);
		// An id and a size of 0 and nothing more, so the contents would begin at the file's new
		// end, which is the offset told.
		return "unknown section: offset " + hex(b.size()) + ", a section of unknown id 13";
	}},
};

void
read_wasm(const std::string &b)
{
	wasm(b);
}

INSTANTIATE_TEST_SUITE_P(Wasm, Reader, testing::ValuesIn(rows_of(read_wasm, wasm_rows)),
    row_name);

}

namespace {

// A Mach-O slice's cputype, and the processor of the universal file's other
// slice, as processors.def numbers them.
std::uint32_t
cputype_of(const std::string &arch)
{
	// A cputype of 0 marks a processor without a Mach-O number, so such a row does not match even
	// by name.
	for (const Processor &p : processors())
		if (p.macho_cputype != 0 && arch == p.name)
			return p.macho_cputype;
	throw Refusal("no Mach-O processor " + arch + " in processors.def");
}

const Processor &
other_slice()
{
	for (const Processor &p : processors())
		if (p.macho_cputype != 0 && options().arch != p.name)
			return p;
	throw Refusal("no Mach-O processor but " + options().arch + " in processors.def");
}

// The slice of the universal file under test that --arch names: where
// its fat entry and its mach_header_64 lie.
struct SliceAt {
	std::uint64_t entry, offset;
};

SliceAt
slice_at(const std::string &b)
{
	// The fat header is big-endian, though the slices in it are little-endian. Its count is at 4
	// and entries of 20 bytes start at 8: cputype at +0, offset at +8, size at +12 and align at
	// +16. Entry 1 is thus at 28.
	std::uint32_t want = cputype_of(options().arch);
	for (std::uint64_t i = 0, n = be(b, 4, 4); i < n; i++)
		if (be(b, 8 + 20 * i, 4) == want)
			return {8 + 20 * i, be(b, 8 + 20 * i + 8, 4)};
	throw Refusal("no slice for " + options().arch);
}

// The first load command of type `cmd` in the slice, or a failure.
std::uint64_t
load_command(const std::string &b, std::uint32_t cmd)
{
	// Commands follow the 32-byte mach_header_64, whose count of them is at 16. Each holds its
	// type and then its size at +4, by which the walk steps. The offset returned counts from the
	// file's start, not the slice's.
	std::uint64_t s = slice_at(b).offset, at = s + 32;
	for (std::uint64_t i = 0, n = le(b, s + 16, 4); i < n; i++, at += le(b, at + 4, 4))
		if (le(b, at, 4) == cmd)
			return at;
	throw Refusal("no load command " + std::to_string(cmd));
}

// "load command <index> (<name>)", as the reader names the command at `at`.
std::string
command_part(const std::string &b, std::uint64_t at, const char *name)
{
	// `at` must be the start of one of the slice's commands, or the walk does not stop there. It
	// reads the sizes of the commands before `at` alone, so it can be called after the size at
	// `at` itself was spoilt.
	std::uint64_t s = slice_at(b).offset, i = 0;
	for (std::uint64_t c = s + 32; c != at; c += le(b, c + 4, 4))
		i++;
	return "load command " + std::to_string(i) + " (" + name + ")";
}

// The slice's LC_DYSYMTAB made a copy of its command of kind `cmd`, whose
// fields it takes, its own size kept: the later of the two is refused,
// naming the first.
std::string
second_of(std::string &b, std::uint32_t cmd, const char *name)
{
	std::uint64_t first = load_command(b, cmd), other = load_command(b, macho_format::lc_dysymtab);
	// The 8 bytes left out are the type and the size. With an LC_SYMTAB of 24 bytes and an
	// LC_DYSYMTAB of 80, 16 bytes of fields are copied. The size stays, so that the walk still
	// arrives at the next command.
	std::uint64_t fields = std::min(le(b, first + 4, 4), le(b, other + 4, 4)) - 8;
	b.replace(other + 8, fields, b.substr(first + 8, fields));
	put_le(b, other, cmd, 4);
	// Ordered by place in the slice and not by which was the copy, since the reader meets the
	// earlier one first and refuses the other.
	auto [earlier, later] = std::minmax(first, other);
	return command_part(b, later, name) + ": cmd " + hex(cmd) + ", a second of its kind, "
	    "after " + command_part(b, earlier, name) + ": a program has one";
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
		put_le(b, slice_at(b).offset + 32 + 4, 4, 4);
		return std::string("load command 0 (LC_SEGMENT_64): cmdsize 0x4, smaller than "
		    "its command (72 bytes)");
	}},
	{"load_command_of_size_0", [](std::string &b) {
		// A walk that steps by cmdsize would stay on this command for good, so the size has to be
		// judged before the step is taken.
		put_le(b, slice_at(b).offset + 32 + 4, 0, 4);
		return std::string("load command 0 (LC_SEGMENT_64): cmdsize 0, smaller than "
		    "its command (72 bytes)");
	}},
	{"symtab_command_of_size_8", [](std::string &b) {
		std::uint64_t at = load_command(b, macho_format::lc_symtab);
		// 8 bytes hold the type and the size themselves and none of the fields, which would be
		// read out of the next command.
		put_le(b, at + 4, 8, 4);
		return command_part(b, at, "LC_SYMTAB") + ": cmdsize 0x8, smaller than its "
		    "command (24 bytes)";
	}},
	{"command_size_not_a_multiple_of_8", [](std::string &b) {
		std::uint64_t at = load_command(b, macho_format::lc_symtab);
		// 28 is more than the 24 bytes the command needs, so it is the multiple of 8 alone that
		// fails.
		put_le(b, at + 4, 28, 4);
		return command_part(b, at, "LC_SYMTAB") + ": cmdsize 0x1c, not a multiple of 8, "
		    "as a 64-bit slice's commands are";
	}},
	{"code_section_of_zero_fill", [](std::string &b) {
		std::uint64_t at = slice_at(b).offset + 32;
		while (le(b, at, 4) != macho_format::lc_segment_64 ||
		    b.compare(at + 8, 7, std::string("__TEXT\0", 7)) != 0)
			at += le(b, at + 4, 4);
		// Section headers start 72 bytes into the segment command, with their flags at +64. The
		// low byte is the section's type and the rest its attributes, which are kept: 0x80000400
		// becomes 0x80000401, zero-fill and still marked as instructions.
		std::uint64_t h = at + 72, flags = (le(b, h + 64, 4) & ~0xFFull) | 0x01;	// S_ZEROFILL
		put_le(b, h + 64, flags, 4);
		return "section " + std::string(b.substr(h, 16).c_str()) + ": flags " + hex(flags) +
		    ", zero-fill and of instructions, which a section with no bytes in the file "
		    "cannot hold";
	}},
	{"second_symtab", [](std::string &b) {
		return second_of(b, macho_format::lc_symtab, "LC_SYMTAB");
	}},
	{"second_main", [](std::string &b) {
		return second_of(b, macho_format::lc_main, "LC_MAIN");
	}},
	{"section_outside_its_segment", [](std::string &b) {
		std::uint64_t at = slice_at(b).offset + 32;
		// Stops at the first segment that has sections (nsects at +64), as __PAGEZERO, which has
		// none, would give no section header to change.
		while (le(b, at, 4) != macho_format::lc_segment_64 || le(b, at + 64, 4) == 0)
			at += le(b, at + 4, 4);
		std::uint64_t segment = le(b, at + 24, 8);
		put_le(b, at + 72 + 32, segment - 1, 8);
		return "section " + std::string(b.substr(at + 72, 16).c_str()) + ": addr " +
		    hex(segment - 1) + ", with size " + std::to_string(le(b, at + 72 + 40, 8)) +
		    ", lies outside segment " + b.substr(at + 8, 16).c_str();
	}},
	{"slice_past_the_end", [](std::string &b) {
		SliceAt s = slice_at(b);
		b.at(s.entry + 8) = static_cast<char>(0x7F);
		// The entry's number follows from its place: 8 gives 0 and 28 gives 1. The offset is read
		// back after the change, since only its top byte was replaced.
		return "fat_arch " + std::to_string((s.entry - 8) / 20) + " (" + options().arch +
		    "): offset " + hex(be(b, s.entry + 8, 4)) + ", with size " + std::to_string(be(b, s.entry + 12, 4)) +
		    ", " + size_of(b);
	}},
	{"symbol_table_past_the_slice", [](std::string &b) {
		std::uint64_t at = load_command(b, macho_format::lc_symtab);
		put_le(b, at + 8, 0x7FFFFFF0, 4);
		return command_part(b, at, "LC_SYMTAB") + ": symoff 0x7ffffff0, with " +
		    std::to_string(le(b, at + 12, 4)) + " symbols of 16 bytes, " + slice_size(b);
	}},
	{"symbol_name_past_the_string_table", [](std::string &b) {
		std::uint64_t symtab = load_command(b, macho_format::lc_symtab);
		// symoff counts from the slice's start, so the slice's own offset is added to reach the
		// first symbol in the file. n_strx is that symbol's first field.
		put_le(b, slice_at(b).offset + le(b, symtab + 8, 4), 0x7FFFFFFF, 4);
		return "symbol 0: n_strx 0x7fffffff, past the string table (" +
		    std::to_string(le(b, symtab + 20, 4)) + " bytes)";
	}},
	{"dylib_name_inside_its_header", [](std::string &b) {
		std::uint64_t at = load_command(b, 0xC);
		put_le(b, at + 8, 8, 4);
		return command_part(b, at, "LC_LOAD_DYLIB") + ": name.offset 0x8, outside the "
		    "name's place in its command (24 to " + std::to_string(le(b, at + 4, 4)) +
		    " bytes)";
	}},
	{"slice_for_the_other_processor", [](std::string &b) {
		const Processor &other = other_slice();
		// Only the slice's own header changes. The fat entry still names the processor asked for,
		// so the slice is found and the two then disagree.
		put_le(b, slice_at(b).offset + 4, other.macho_cputype, 4);
		return "mach header: cputype " + hex(other.macho_cputype) + ", not " + options().arch +
		    ", as the fat header says";
	}},
	{"no_load_commands", [](std::string &b) {
		put_le(b, slice_at(b).offset + 16, 0, 4);
		return std::string("mach header: ncmds 0, no load commands: not a program");
	}},
	{"dylib_name_not_ended", [](std::string &b) {
		std::uint64_t at = load_command(b, 0xC), size = le(b, at + 4, 4);
		// Overwrites the name together with the NULs that pad the command to its size, so that no
		// terminator is left before the command's end.
		for (std::uint64_t k = le(b, at + 8, 4); k < size; k++)
			b.at(at + k) = 'x';
		return command_part(b, at, "LC_LOAD_DYLIB") + ": name.offset " +
		    hex(le(b, at + 8, 4)) + ", a name not ended by NUL inside its command (" +
		    std::to_string(size) + " bytes)";
	}},
	{"string_table_not_ended", [](std::string &b) {
		std::uint64_t at = load_command(b, macho_format::lc_symtab), size = le(b, at + 20, 4);
		b.at(slice_at(b).offset + le(b, at + 16, 4) + size - 1) = 'x';
		return command_part(b, at, "LC_SYMTAB") + ": strsize " + hex(size) + ", with its "
		    "last byte not NUL, so that its last name runs past it";
	}},
	{"segment_past_a_process_memory", [](std::string &b) {
		std::uint64_t at = slice_at(b).offset + 32;
		while (le(b, at, 4) != macho_format::lc_segment_64 || le(b, at + 56, 4) == 0)	// a mapped segment
			at += le(b, at + 4, 4);
		// vmaddr plus 2^63 still fits in 64 bits, so a test for a sum that wraps would not catch
		// it; the limit of a process's addresses, 2^47, does.
		put_le(b, at + 32, std::uint64_t{1} << 63, 8);
		return "segment " + std::string(b.substr(at + 8, 16).c_str()) + ": vmaddr " +
		    hex(le(b, at + 24, 8)) + ", with vmsize 9223372036854775808, runs past the end "
		    "of a process's address space (0x800000000000)";
	}},
	{"fat_header_past_its_page", [](std::string &b) {
		// 300 entries of 20 bytes after the 8-byte header take 6008 bytes; the page has room for
		// 204.
		put_be(b, 4, 300, 4);
		return std::string("fat header: nfat_arch 0x12c, more entries of 20 bytes than "
		    "the first page (4096 bytes) holds");
	}},
	{"slice_misaligned", [](std::string &b) {
		SliceAt s = slice_at(b);
		// What is added to the offset is taken off the size below, so the slice still ends where
		// it did and its alignment is all that fails.
		put_be(b, s.entry + 8, be(b, s.entry + 8, 4) + 8, 4);
		put_be(b, s.entry + 12, be(b, s.entry + 12, 4) - 8, 4);
		return "fat_arch " + std::to_string((s.entry - 8) / 20) + " (" + options().arch +
		    "): offset " + hex(be(b, s.entry + 8, 4)) + ", not aligned to 2^" +
		    std::to_string(be(b, s.entry + 16, 4)) + " bytes, as its align says";
	}},
	{"slice_inside_the_fat_header", [](std::string &b) {
		SliceAt s = slice_at(b);
		// 0 is a multiple of every alignment, so the alignment test cannot catch this offset. With
		// two slices the fat header is 48 bytes long.
		put_be(b, s.entry + 8, 0, 4);
		return "fat_arch " + std::to_string((s.entry - 8) / 20) + " (" + options().arch +
		    "): offset 0, inside the fat header (" + std::to_string(8 + 20 * be(b, 4, 4)) +
		    " bytes)";
	}},
	{"slice_inside_the_fat_header_past_its_start", [](std::string &b) {
		SliceAt s = slice_at(b);
		put_be(b, s.entry + 8, 0x10, 4);
		put_be(b, s.entry + 16, 4, 4);	// aligned to 16 bytes, as the offset is
		return "fat_arch " + std::to_string((s.entry - 8) / 20) + " (" + options().arch +
		    "): offset 0x10, inside the fat header (" + std::to_string(8 + 20 * be(b, 4, 4)) +
		    " bytes)";
	}},
	{"two_slices_for_one_processor", [](std::string &b) {
		// The other entry made this processor's too.
		SliceAt s = slice_at(b);
		// The rows take a universal file of two slices, whose entries are at 8 and 28: whichever
		// is not this processor's is the other.
		std::uint64_t other = s.entry == 8 ? 28 : 8;
		put_be(b, other, be(b, s.entry, 4), 4);
		// The later entry in the table is the one told, whichever of the two was changed.
		std::uint64_t second = std::max(other, s.entry), first = std::min(other, s.entry);
		return "fat_arch " + std::to_string((second - 8) / 20) + " (" + options().arch +
		    "): cputype " + hex(be(b, s.entry, 4)) + ", the processor of fat_arch " +
		    std::to_string((first - 8) / 20) + " too";
	}},
	{"slices_overlap", [](std::string &b) {
		// The later slice made to start inside the earlier.
		std::uint64_t a = be(b, 16, 4) < be(b, 36, 4) ? 8 : 28, z = a == 8 ? 28 : 8;
		// 16 and 36 are where the entries at 8 and 28 hold their offsets, so a is the entry of the
		// slice that lies lower in the file and z the other. The lower slice has to be longer than
		// 0x1000 bytes for this to fall inside it.
		std::uint64_t inside = be(b, a + 8, 4) + 0x1000;
		put_be(b, z + 8, inside, 4);
		put_be(b, z + 16, 12, 4);		// aligned to 4 KiB, as the offset is
		// The slice told may not be the one --arch names, so its processor's name is looked up
		// from the entry's own cputype.
		return "fat_arch " + std::to_string((z - 8) / 20) + " (" +
		    processor_numbered(&Processor::macho_cputype, be(b, z, 4))->name + "): offset " +
		    hex(inside) +
		    ", inside the slice of fat_arch " + std::to_string((a - 8) / 20);
	}},
	{"text_not_where_its_segment_maps_it", [](std::string &b) {
		std::uint64_t at = slice_at(b).offset + 32;
		while (le(b, at, 4) != macho_format::lc_segment_64 || b.compare(at + 8, 7, std::string("__TEXT\0", 7)) != 0)
			at += le(b, at + 4, 4);
		// The segment's section headers, 80 bytes each, follow its 72-byte command. The names are
		// compared with their NUL, so that a longer one with the same start is passed over.
		std::uint64_t h = at + 72;
		while (b.compare(h, 7, std::string("__text\0", 7)) != 0)
			h += 80;
		std::uint64_t offset = le(b, h + 48, 4);
		put_le(b, h + 48, offset + 4, 4);
		return "section __text: offset " + hex(offset + 4) + ", segment __TEXT maps its "
		    "address from offset " + hex(offset);
	}},
	{"segments_overlap", [](std::string &b) {
		// __LINKEDIT moved into the memory of the segment below it.
		std::uint64_t at = slice_at(b).offset + 32, linkedit = 0, below = 0;
		for (std::uint64_t i = 0, n = le(b, slice_at(b).offset + 16, 4); i < n;
		    i++, at += le(b, at + 4, 4))
			if (le(b, at, 4) == macho_format::lc_segment_64 && b.compare(at + 8, 11, std::string("__LINKEDIT\0", 11)) == 0)
				linkedit = at;
		// A second walk from the first command, as __LINKEDIT's address has to be known before the
		// others can be held against it. It keeps the mapped segment with the highest address
		// below that; one whose maxprot (+56) is 0, such as __PAGEZERO, does not count.
		at = slice_at(b).offset + 32;
		for (std::uint64_t i = 0, n = le(b, slice_at(b).offset + 16, 4); i < n;
		    i++, at += le(b, at + 4, 4))
			if (le(b, at, 4) == macho_format::lc_segment_64 && at != linkedit && le(b, at + 56, 4) != 0 &&
			    le(b, at + 24, 8) < le(b, linkedit + 24, 8) &&
			    (below == 0 || le(b, at + 24, 8) > le(b, below + 24, 8)))
				below = at;
		std::uint64_t addr = le(b, below + 24, 8);
		// Eight bytes into the lower segment: where that is at 0x100004000, __LINKEDIT is put at
		// 0x100004008.
		put_le(b, linkedit + 24, addr + 8, 8);
		return "segment __LINKEDIT: vmaddr " + hex(addr + 8) + ", inside the memory of segment " +
		    b.substr(below + 8, 16).c_str() + " (" + hex(addr) + ", " +
		    std::to_string(le(b, below + 32, 8)) + " bytes)";
	}},
	{"more_sections_than_the_command_holds", [](std::string &b) {
		std::uint64_t at = slice_at(b).offset + 32;
		while (le(b, at, 4) != macho_format::lc_segment_64 || b.compare(at + 8, 7, std::string("__TEXT\0", 7)) != 0)
			at += le(b, at + 4, 4);
		// The command's size is 72 bytes and 80 for each section, with no room to spare: for 3
		// sections it is 312, where 4 would need 392.
		std::uint64_t n = le(b, at + 64, 4) + 1;
		put_le(b, at + 64, n, 4);
		return "segment __TEXT: nsects " + hex(n) + ", more sections than its cmdsize (" +
		    std::to_string(le(b, at + 4, 4)) + " bytes) holds";
	}},
	{"chained_fixups_of_another_version", [](std::string &b) {
		// LC_DYLD_INFO_ONLY renumbered as LC_DYLD_CHAINED_FIXUPS: its
		// data, the rebases, read as the header.
		std::uint64_t at = load_command(b, macho_format::lc_dyld_info_only);
		// Both kinds of command hold a file offset at +8 and a size at +12, so the rebases' place
		// is taken for the chained fixups'. A file without LC_DYLD_INFO_ONLY ends the row in
		// load_command's Refusal.
		put_le(b, at, macho_format::lc_dyld_chained_fixups, 4);
		std::uint64_t data = slice_at(b).offset + le(b, at + 8, 4);
		// 28 bytes are the chained fixups header, seven 32-bit fields, so the size passes and the
		// version, its first field, is what gets judged.
		put_le(b, at + 12, 28, 4);
		put_le(b, data, 7, 4);
		return std::string("chained fixups header: fixups_version 0x7, not 0");
	}},
};

void
read_macho(const std::string &b)
{
	macho(b, options().arch);
}

void
file_universal()
{
	// The rows read and change fat entries at fixed places, which in a file of a single slice are
	// fields of another header. This fails the row where slice_signed would skip it.
	ASSERT_TRUE(is_universal(under_test().bytes)) << "the rows are made from a "
	    "universal file";
}

INSTANTIATE_TEST_SUITE_P(MachO, Reader,
    testing::ValuesIn(rows_of(read_macho, macho_rows, file_universal)), row_name);

}
