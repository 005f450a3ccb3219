// ELF as the System V ABI lays it out, of either class, little-endian: the
// ELF header, the program header table (the segments the system maps), then
// the section header table, each field where its class puts it
// (elf_layout.h).  Each offset and size read is checked against the file
// before anything is read through it, and the work is linear in the file:
// no table is copied or searched once per entry of another.

#include <algorithm>
#include <cstring>
#include <string_view>

#include "elf_layout.h"
#include "image.h"

bool
is_elf(const std::string &b)
{
	return b.compare(0, 4, "\x7f" "ELF") == 0;
}

namespace {

const std::uint32_t sht_null = 0, sht_symtab = 2, sht_strtab = 3, sht_nobits = 8,
    sht_dynsym = 11;
const std::uint64_t shf_alloc = 2, shf_execinstr = 4;
const std::uint32_t pt_load = 1, pf_x = 1;
const std::uint32_t et_exec = 2, et_dyn = 3;
// RISC-V's e_flags: Debian's riscv64 is RV64GC with the LP64D ABI, of
// compressed instructions (RVC), neither RV64E's few registers (RVE) nor
// total store ordering (TSO).
const std::uint64_t ef_riscv_rvc = 0x1, ef_riscv_rve = 0x8, ef_riscv_tso = 0x10;
// A section's name is for messages alone: so much of it is kept.
const std::size_t name_kept = 256;

// A loadable segment: what of the file it maps, and where.
struct Load {
	std::uint64_t index, offset, vaddr, filesz, memsz, flags;
};

// A string table: a section of bytes whose last is NUL, so that a string
// at any offset inside it ends inside it.
struct Strings {
	std::uint64_t at = 0, size = 0;
};

Strings
string_table(const ElfLayout &L, const std::string &b, std::uint64_t off,
    std::uint64_t entsize, std::uint64_t i, const std::string &part)
{
	std::uint64_t h = off + i * entsize;
	Strings s{L.sh_offset.get(b, h), L.sh_size.get(b, h)};
	if (std::uint64_t type = L.sh_type.get(b, h); type != sht_strtab)
		refuse(part, "sh_type", type, "not SHT_STRTAB (3)");
	within(b.size(), s.at, s.size, part, "sh_offset", "sh_size " + std::to_string(s.size));
	if (s.size != 0 && b[s.at + s.size - 1] != '\0')
		refuse(part, "sh_size", s.size, "with its last byte not NUL, so that its last "
		    "string runs past it");
	return s;
}

// The program headers' loadable segments, sorted by address: none wraps,
// none overlaps another, and each maps only bytes of the file.
std::vector<Load>
loads(const ElfLayout &L, const std::string &b)
{
	std::uint64_t off = L.e_phoff.get(b), entsize = L.e_phentsize.get(b), n = L.e_phnum.get(b);
	if (n == 0)
		refuse("ELF header", "e_phnum", n, "no program headers: not a program");
	if (entsize < L.phdr_size)
		refuse("program header table", "e_phentsize", entsize, "smaller than " +
		    std::string(L.phdr_name) + " (" + std::to_string(L.phdr_size) + " bytes)");
	if (entsize > L.phdr_size)
		refuse("program header table", "e_phentsize", entsize, "larger than " +
		    std::string(L.phdr_name) + " (" + std::to_string(L.phdr_size) + " bytes), "
		    "the one size of its entries in this class");
	if (off < L.ehdr_size)
		refuse("program header table", "e_phoff", off, "inside the ELF header (" +
		    std::to_string(L.ehdr_size) + " bytes)");
	within(b.size(), off, n * entsize, "program header table", "e_phoff",
	    std::to_string(n) + " entries of " + std::to_string(entsize) + " bytes");
	std::vector<Load> l;
	for (std::uint64_t i = 0; i < n; i++) {
		std::uint64_t h = off + i * entsize;
		if (L.p_type.get(b, h) != pt_load)
			continue;
		Load s{i, L.p_offset.get(b, h), L.p_vaddr.get(b, h), L.p_filesz.get(b, h),
		    L.p_memsz.get(b, h), L.p_flags.get(b, h)};
		std::string part = "program header " + std::to_string(i) + " (PT_LOAD)";
		within(b.size(), s.offset, s.filesz, part, "p_offset", "p_filesz " +
		    std::to_string(s.filesz));
		if (s.filesz > s.memsz)
			refuse(part, "p_filesz", s.filesz, "more than its p_memsz (" +
			    std::to_string(s.memsz) + " bytes)");
		if (s.memsz > L.address_space - s.vaddr)
			refuse(part, "p_vaddr", s.vaddr, "with p_memsz " + std::to_string(s.memsz) +
			    ", runs past the end of the address space");
		l.push_back(s);
	}
	if (l.empty())
		refuse("program header table", "e_phnum", n, "and none of them PT_LOAD: nothing of "
		    "the file is mapped");
	std::sort(l.begin(), l.end(), [](const Load &x, const Load &y) { return x.vaddr < y.vaddr; });
	for (std::size_t k = 1; k < l.size(); k++)
		if (l[k].vaddr < l[k - 1].vaddr + l[k - 1].memsz)
			refuse("program header " + std::to_string(l[k].index) + " (PT_LOAD)", "p_vaddr",
			    l[k].vaddr, "inside the memory of program header " +
			    std::to_string(l[k - 1].index) + " (" + hex(l[k - 1].vaddr) + ", " +
			    std::to_string(l[k - 1].memsz) + " bytes)");
	return l;
}

// A symbol table's entries, of its class's size, and their names in the
// string table it links.
void
symbol_table(const ElfLayout &L, const std::string &b, std::uint64_t off, std::uint64_t entsize,
    std::uint64_t n, std::uint64_t i, const std::string &part)
{
	std::uint64_t h = off + i * entsize;
	std::uint64_t link = L.sh_link.get(b, h), symsize = L.sh_entsize.get(b, h);
	std::uint64_t at = L.sh_offset.get(b, h), size = L.sh_size.get(b, h);
	if (symsize < L.sym_size)
		refuse(part, "sh_entsize", symsize, "smaller than " + std::string(L.sym_name) +
		    " (" + std::to_string(L.sym_size) + " bytes)");
	if (symsize > L.sym_size)
		refuse(part, "sh_entsize", symsize, "larger than " + std::string(L.sym_name) +
		    " (" + std::to_string(L.sym_size) + " bytes), the one size of its entries in "
		    "this class");
	if (link == i || link == 0 || link >= n)
		refuse(part, "sh_link", link, "not the index of another section (" +
		    std::to_string(n) + " sections)");
	Strings s = string_table(L, b, off, entsize, link, part + "'s string table, section " +
	    std::to_string(link));
	for (std::uint64_t k = 0; k < size / symsize; k++)
		if (std::uint64_t st = L.st_name.get(b, at + k * symsize); st >= s.size && st != 0)
			refuse(part + ", symbol " + std::to_string(k), "st_name", st,
			    "past its string table (" + std::to_string(s.size) + " bytes)");
}

// The segment whose memory holds `addr`, or none.
const Load *
load_at(const std::vector<Load> &l, std::uint64_t addr)
{
	auto after = std::upper_bound(l.begin(), l.end(), addr,
	    [](std::uint64_t a, const Load &s) { return a < s.vaddr; });
	if (after == l.begin())
		return nullptr;
	const Load &s = *(after - 1);
	return addr - s.vaddr < s.memsz ? &s : nullptr;
}

}

Image
elf_image(const std::string &b)
{
	const ElfLayout &L = elf_layout(b);
	if (b.size() < L.ehdr_size)
		refuse("ELF header", "file size", b.size(), "shorter than " +
		    std::string(L.ehdr_name) + " (" + std::to_string(L.ehdr_size) + " bytes)");
	if (b[5] != 1)
		refuse("ELF header", "EI_DATA", static_cast<unsigned char>(b[5]),
		    "not little-endian (ELFDATA2LSB, 1)");
	if (b[6] != 1)
		refuse("ELF header", "EI_VERSION", static_cast<unsigned char>(b[6]),
		    "not EV_CURRENT (1)");
	if (std::uint64_t version = le(b, 20, 4); version != 1)
		refuse("ELF header", "e_version", version, "not EV_CURRENT (1)");
	if (std::uint64_t type = le(b, 16, 2); type != et_exec && type != et_dyn)
		refuse("ELF header", "e_type", type, "neither ET_EXEC (2) nor ET_DYN (3): not a "
		    "program");
	Image im;
	im.format = Format::elf;
	std::uint64_t machine = le(b, 18, 2);
	const Processor *p = processor_numbered(&Processor::elf_machine, machine);
	if (p == nullptr)
		refuse("ELF header", "e_machine", machine, "no processor the harness reads (" +
		    processors_numbered(&Processor::elf_machine) + ")");
	if (p->elf_class != 32 * L.elf_class)
		refuse("ELF header", "EI_CLASS", static_cast<unsigned>(L.elf_class), "where " +
		    std::string(p->told) + " programs are ELFCLASS" +
		    std::to_string(p->elf_class) + " (" + std::to_string(p->elf_class / 32) + ")");
	im.machine = p->machine;
	im.size = b.size();
	if (std::uint64_t flags = L.e_flags.get(b); p->machine == Machine::riscv64 &&
	    ((flags & (ef_riscv_rve | ef_riscv_tso)) != 0 || (flags & ef_riscv_rvc) == 0))
		refuse("ELF header", "e_flags", flags, "not RV64GC's (RVC, and neither RVE nor "
		    "TSO), which the harness reads");
	std::vector<Load> segments = loads(L, b);
	std::uint64_t off = L.e_shoff.get(b), entsize = L.e_shentsize.get(b), n = L.e_shnum.get(b);
	std::uint64_t names = L.e_shstrndx.get(b);
	if (n == 0 && off == 0)
		return im;	// no section header table
	if (entsize < L.shdr_size)
		refuse("section header table", "e_shentsize", entsize, "smaller than " +
		    std::string(L.shdr_name) + " (" + std::to_string(L.shdr_size) + " bytes)");
	if (entsize > L.shdr_size)
		refuse("section header table", "e_shentsize", entsize, "larger than " +
		    std::string(L.shdr_name) + " (" + std::to_string(L.shdr_size) + " bytes), "
		    "the one size of its entries in this class");
	// Extended numbering: past 0xff00 sections, e_shnum is 0 and section
	// 0's sh_size holds the count; e_shstrndx SHN_XINDEX, and its sh_link
	// the name table's index.
	std::string count_field = "e_shnum";
	if (n == 0 || names == 0xFFFF) {
		within(b.size(), off, entsize, "section header table", "e_shoff",
		    "section 0 of " + std::to_string(entsize) + " bytes");
		if (n == 0) {
			n = L.sh_size.get(b, off);
			count_field = "section 0's sh_size";
		}
		if (names == 0xFFFF)
			names = L.sh_link.get(b, off);
	}
	if (n == 0)
		return im;
	if (n > b.size() / entsize)
		refuse("section header table", count_field, n, "more sections of " +
		    std::to_string(entsize) + " bytes than the file holds (" +
		    std::to_string(b.size()) + " bytes)");
	within(b.size(), off, n * entsize, "section header table", "e_shoff",
	    std::to_string(n) + " entries of " + std::to_string(entsize) + " bytes");
	if (names >= n)
		refuse("ELF header", "e_shstrndx", names, "past the section header table (" +
		    std::to_string(n) + " sections)");
	Strings strings;
	if (names != 0)
		strings = string_table(L, b, off, entsize, names, "section " + std::to_string(names) +
		    " (the section name table)");
	for (std::uint64_t i = 0; i < n; i++) {
		std::uint64_t h = off + i * entsize;
		std::uint64_t name_at = L.sh_name.get(b, h);
		if (names != 0 && name_at >= strings.size)
			refuse("section " + std::to_string(i), "sh_name", name_at, "past the section "
			    "name table (" + std::to_string(strings.size) + " bytes)");
		// Its name, a view of the file: a string is made of it only for a
		// section kept or refused, so that a table of 65,535 costs none.
		std::string_view name;
		if (names != 0) {
			const char *p = b.data() + strings.at + name_at;
			name = std::string_view(p, strnlen(p, std::min<std::uint64_t>(name_kept,
			    strings.size - name_at)));
		}
		auto part = [&] {
			return "section " + std::to_string(i) + (names != 0 ? " (" + std::string(name) +
			    ")" : std::string());
		};
		std::uint64_t type = L.sh_type.get(b, h), flags = L.sh_flags.get(b, h),
		    addr = L.sh_addr.get(b, h), at = L.sh_offset.get(b, h), size = L.sh_size.get(b, h);
		// No bytes in the file: a null section has none to read, whatever
		// its other fields hold.
		if (type == sht_null)
			continue;
		bool nobits = type == sht_nobits;
		if (!nobits && (at > b.size() || b.size() - at < size))
			within(b.size(), at, size, part(), "sh_offset", "sh_size " +
			    std::to_string(size));
		if (size > L.address_space - addr)
			refuse(part(), "sh_addr", addr, "with sh_size " + std::to_string(size) +
			    ", runs past the end of the address space");
		// A section that takes no memory has no address, as the ABI
		// says: were it given one, the harness would read code there
		// that the system never maps.
		if (!(flags & shf_alloc) && addr != 0)
			refuse(part(), "sh_addr", addr, "in a section that takes no memory (no SHF_ALLOC)");
		// What the harness reads of it is what the system maps there.
		if ((flags & shf_alloc) && !nobits && size != 0) {
			const Load *s = load_at(segments, addr);
			if (s == nullptr || addr - s->vaddr > s->filesz ||
			    size > s->filesz - (addr - s->vaddr))
				refuse(part(), "sh_addr", addr, "with sh_size " + std::to_string(size) +
				    ", lies in no loadable segment's bytes");
			std::uint64_t mapped_from = s->offset + (addr - s->vaddr);
			if (at != mapped_from)
				refuse(part(), "sh_offset", at, "where program header " +
				    std::to_string(s->index) + " maps its address from file offset " +
				    hex(mapped_from));
			if ((flags & shf_execinstr) && !(s->flags & pf_x))
				refuse(part(), "sh_flags", flags, "code in program header " +
				    std::to_string(s->index) + ", which is not executable");
		}
		if (type == sht_symtab || type == sht_dynsym)
			symbol_table(L, b, off, entsize, n, i, part());
		if (!nobits && addr != 0)
			im.sections.push_back({std::string(name), addr, size, at,
			    (flags & shf_execinstr) != 0});
	}
	return im;
}

void
elf_function_has_bytes(const std::string &b, const std::string &name)
{
	const ElfLayout &L = elf_layout(b);
	std::uint64_t off = L.e_shoff.get(b), entsize = L.e_shentsize.get(b), n = L.e_shnum.get(b);
	if (off == 0)
		return;
	if (n == 0)
		n = L.sh_size.get(b, off);
	for (std::uint64_t i = 0; i < n; i++) {
		std::uint64_t h = off + i * entsize;
		if (L.sh_type.get(b, h) != sht_symtab)
			continue;
		std::uint64_t at = L.sh_offset.get(b, h), symsize = L.sh_entsize.get(b, h);
		std::uint64_t strings = L.sh_offset.get(b, off + L.sh_link.get(b, h) * entsize);
		for (std::uint64_t k = 0; k < L.sh_size.get(b, h) / symsize; k++) {
			std::uint64_t s = at + k * symsize, st = strings + L.st_name.get(b, s);
			// STT_FUNC, named so: elf_image has held each name to its table.
			if ((L.st_info.get(b, s) & 0xF) == 2 &&
			    b.compare(st, name.size() + 1, name.c_str(), name.size() + 1) == 0 &&
			    L.st_size.get(b, s) == 0)
				refuse("section " + std::to_string(i) + " (.symtab), symbol " +
				    std::to_string(k) + " (" + name + ")", "st_size", 0, "a function of no "
				    "bytes, of which objdump lists nothing");
		}
	}
}
