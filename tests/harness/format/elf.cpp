// ELF64 as the System V ABI lays it out, little-endian: the ELF header, the
// program header table (the segments the system maps), then the section
// header table.  Each offset and size read is checked against the file
// before anything is read through it, and the work is linear in the file:
// no table is copied or searched once per entry of another.

#include <algorithm>
#include <cstring>

#include "image.h"

bool
is_elf(const std::string &b)
{
	return b.compare(0, 4, "\x7f" "ELF") == 0;
}

namespace {

const std::uint64_t ehdr_size = 64, phdr_size = 56, shdr_size = 64, sym_size = 24;
const std::uint32_t sht_symtab = 2, sht_strtab = 3, sht_nobits = 8, sht_dynsym = 11;
const std::uint64_t shf_alloc = 2, shf_execinstr = 4;
const std::uint32_t pt_load = 1, pf_x = 1;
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
string_table(const std::string &b, std::uint64_t off, std::uint64_t entsize,
    std::uint64_t i, const std::string &part)
{
	std::uint64_t h = off + i * entsize;
	Strings s{le(b, h + 0x18, 8), le(b, h + 0x20, 8)};
	if (std::uint64_t type = le(b, h + 4, 4); type != sht_strtab)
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
loads(const std::string &b)
{
	std::uint64_t off = le(b, 0x20, 8), entsize = le(b, 0x36, 2), n = le(b, 0x38, 2);
	if (n == 0)
		refuse("ELF header", "e_phnum", n, "no program headers: not a program");
	if (entsize < phdr_size)
		refuse("program header table", "e_phentsize", entsize,
		    "smaller than an Elf64_Phdr (56 bytes)");
	within(b.size(), off, n * entsize, "program header table", "e_phoff",
	    std::to_string(n) + " entries of " + std::to_string(entsize) + " bytes");
	std::vector<Load> l;
	for (std::uint64_t i = 0; i < n; i++) {
		std::uint64_t h = off + i * entsize;
		if (le(b, h, 4) != pt_load)
			continue;
		Load s{i, le(b, h + 0x08, 8), le(b, h + 0x10, 8), le(b, h + 0x20, 8),
		    le(b, h + 0x28, 8), le(b, h + 4, 4)};
		std::string part = "program header " + std::to_string(i) + " (PT_LOAD)";
		within(b.size(), s.offset, s.filesz, part, "p_offset", "p_filesz " +
		    std::to_string(s.filesz));
		if (s.filesz > s.memsz)
			refuse(part, "p_filesz", s.filesz, "more than its p_memsz (" +
			    std::to_string(s.memsz) + " bytes)");
		if (s.vaddr + s.memsz < s.vaddr)
			refuse(part, "p_vaddr", s.vaddr, "with p_memsz " + std::to_string(s.memsz) +
			    ", runs past the end of the address space");
		l.push_back(s);
	}
	std::sort(l.begin(), l.end(), [](const Load &x, const Load &y) { return x.vaddr < y.vaddr; });
	for (std::size_t k = 1; k < l.size(); k++)
		if (l[k].vaddr < l[k - 1].vaddr + l[k - 1].memsz)
			refuse("program header " + std::to_string(l[k].index) + " (PT_LOAD)", "p_vaddr",
			    l[k].vaddr, "inside the memory of program header " +
			    std::to_string(l[k - 1].index) + " (" + hex(l[k - 1].vaddr) + ", " +
			    std::to_string(l[k - 1].memsz) + " bytes)");
	return l;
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
	if (b.size() < ehdr_size)
		refuse("ELF header", "file size", b.size(), "shorter than an ELF64 header (64 bytes)");
	if (b[4] != 2)
		refuse("ELF header", "EI_CLASS", static_cast<unsigned char>(b[4]),
		    "not ELFCLASS64 (2)");
	if (b[5] != 1)
		refuse("ELF header", "EI_DATA", static_cast<unsigned char>(b[5]),
		    "not little-endian (ELFDATA2LSB, 1)");
	Image im;
	im.format = Format::elf;
	switch (std::uint64_t machine = le(b, 18, 2)) {
	case 62: im.machine = Machine::x86_64; break;	// EM_X86_64
	case 183: im.machine = Machine::arm64; break;	// EM_AARCH64
	case 243: im.machine = Machine::riscv64; break;	// EM_RISCV
	default:
		refuse("ELF header", "e_machine", machine,
		    "no processor the harness reads (x86-64, arm64, riscv64)");
	}
	im.size = b.size();
	std::vector<Load> segments = loads(b);
	std::uint64_t off = le(b, 0x28, 8), entsize = le(b, 0x3A, 2), n = le(b, 0x3C, 2);
	std::uint64_t names = le(b, 0x3E, 2);
	if (n == 0 && off == 0)
		return im;	// no section header table
	if (entsize < shdr_size)
		refuse("section header table", "e_shentsize", entsize,
		    "smaller than an Elf64_Shdr (64 bytes)");
	// Extended numbering: past 0xff00 sections, e_shnum is 0 and section
	// 0's sh_size holds the count; e_shstrndx SHN_XINDEX, and its sh_link
	// the name table's index.
	std::string count_field = "e_shnum";
	if (n == 0 || names == 0xFFFF) {
		within(b.size(), off, entsize, "section header table", "e_shoff",
		    "section 0 of " + std::to_string(entsize) + " bytes");
		if (n == 0) {
			n = le(b, off + 0x20, 8);
			count_field = "section 0's sh_size";
		}
		if (names == 0xFFFF)
			names = le(b, off + 0x28, 4);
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
		strings = string_table(b, off, entsize, names, "section " + std::to_string(names) +
		    " (the section name table)");
	for (std::uint64_t i = 0; i < n; i++) {
		std::uint64_t h = off + i * entsize;
		std::string part = "section " + std::to_string(i);
		std::uint64_t name_at = le(b, h, 4);
		std::string name;
		if (names != 0 && name_at >= strings.size)
			refuse(part, "sh_name", name_at, "past the section name table (" +
			    std::to_string(strings.size) + " bytes)");
		if (names != 0) {
			const char *p = b.data() + strings.at + name_at;
			name.assign(p, strnlen(p, std::min<std::uint64_t>(name_kept,
			    strings.size - name_at)));
			part += " (" + name + ")";
		}
		std::uint64_t type = le(b, h + 4, 4), flags = le(b, h + 8, 8),
		    addr = le(b, h + 0x10, 8), at = le(b, h + 0x18, 8), size = le(b, h + 0x20, 8);
		bool nobits = type == sht_nobits;	// no bytes in the file
		if (!nobits)
			within(b.size(), at, size, part, "sh_offset", "sh_size " +
			    std::to_string(size));
		if (addr + size < addr)
			refuse(part, "sh_addr", addr, "with sh_size " + std::to_string(size) +
			    ", runs past the end of the address space");
		// What the harness reads of it is what the system maps there.
		if ((flags & shf_alloc) && !nobits && size != 0) {
			const Load *s = load_at(segments, addr);
			if (s == nullptr || addr - s->vaddr > s->filesz ||
			    size > s->filesz - (addr - s->vaddr))
				refuse(part, "sh_addr", addr, "with sh_size " + std::to_string(size) +
				    ", lies in no loadable segment's bytes");
			std::uint64_t mapped_from = s->offset + (addr - s->vaddr);
			if (at != mapped_from)
				refuse(part, "sh_offset", at, "where program header " +
				    std::to_string(s->index) + " maps its address from file offset " +
				    hex(mapped_from));
			if ((flags & shf_execinstr) && !(s->flags & pf_x))
				refuse(part, "sh_flags", flags, "code in program header " +
				    std::to_string(s->index) + ", which is not executable");
		}
		// A symbol table's entries, and their names in the table it links.
		if (type == sht_symtab || type == sht_dynsym) {
			std::uint64_t link = le(b, h + 0x28, 4), symsize = le(b, h + 0x38, 8);
			if (symsize < sym_size)
				refuse(part, "sh_entsize", symsize, "smaller than an Elf64_Sym (24 bytes)");
			if (link == i || link == 0 || link >= n)
				refuse(part, "sh_link", link, "not the index of another section (" +
				    std::to_string(n) + " sections)");
			Strings s = string_table(b, off, entsize, link, part + "'s string table, "
			    "section " + std::to_string(link));
			for (std::uint64_t k = 0; k < size / symsize; k++)
				if (std::uint64_t st = le(b, at + k * symsize, 4); st >= s.size && st != 0)
					refuse(part + ", symbol " + std::to_string(k), "st_name", st,
					    "past its string table (" + std::to_string(s.size) + " bytes)");
		}
		if (!nobits && addr != 0)
			im.sections.push_back({name, addr, size, at, (flags & shf_execinstr) != 0});
	}
	return im;
}
