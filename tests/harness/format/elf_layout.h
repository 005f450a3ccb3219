#ifndef ZORBEL_TESTS_ELF_LAYOUT_H
#define ZORBEL_TESTS_ELF_LAYOUT_H

#include <cstdint>
#include <string>

#include "image.h"

// Where each field that the ELF reader reads lies, and how wide it is, in
// each class of file the System V ABI lays out: ELFCLASS32 and ELFCLASS64
// differ in the widths of addresses and offsets, and so in where each
// field lies, and in nothing the reader does with them.
struct ElfField {
	std::uint64_t at;
	int size;
	// The field of the header or entry at `base`.
	std::uint64_t
	get(const std::string &b, std::uint64_t base = 0) const
	{
		return le(b, base + at, size);
	}
};

struct ElfLayout {
	int elf_class;				// EI_CLASS: 1 or 2
	const char *name, *ehdr_name, *phdr_name, *shdr_name, *sym_name;
	std::uint64_t ehdr_size, phdr_size, shdr_size, sym_size;
	std::uint64_t address_space;		// its last address: 2^32 - 1 or 2^64 - 1
	ElfField e_phoff, e_shoff, e_phentsize, e_phnum, e_shentsize, e_shnum, e_shstrndx;
	ElfField p_type, p_flags, p_offset, p_vaddr, p_paddr, p_filesz, p_memsz;
	ElfField sh_name, sh_type, sh_flags, sh_addr, sh_offset, sh_size, sh_link, sh_entsize;
	ElfField st_name;
	ElfField e_flags;
	ElfField st_info, st_size;
};

inline const ElfLayout elf32 = {
	1, "ELF32", "an ELF32 header", "an Elf32_Phdr", "an Elf32_Shdr", "an Elf32_Sym",
	52, 32, 40, 16, 0xFFFFFFFF,
	{0x1C, 4}, {0x20, 4}, {0x2A, 2}, {0x2C, 2}, {0x2E, 2}, {0x30, 2}, {0x32, 2},
	{0x00, 4}, {0x18, 4}, {0x04, 4}, {0x08, 4}, {0x0C, 4}, {0x10, 4}, {0x14, 4},
	{0x00, 4}, {0x04, 4}, {0x08, 4}, {0x0C, 4}, {0x10, 4}, {0x14, 4}, {0x18, 4}, {0x24, 4},
	{0x00, 4},
	{0x24, 4},
	{0x0C, 1}, {0x08, 4},
};

inline const ElfLayout elf64 = {
	2, "ELF64", "an ELF64 header", "an Elf64_Phdr", "an Elf64_Shdr", "an Elf64_Sym",
	64, 56, 64, 24, 0xFFFFFFFFFFFFFFFF,
	{0x20, 8}, {0x28, 8}, {0x36, 2}, {0x38, 2}, {0x3A, 2}, {0x3C, 2}, {0x3E, 2},
	{0x00, 4}, {0x04, 4}, {0x08, 8}, {0x10, 8}, {0x18, 8}, {0x20, 8}, {0x28, 8},
	{0x00, 4}, {0x04, 4}, {0x08, 8}, {0x10, 8}, {0x18, 8}, {0x20, 8}, {0x28, 4}, {0x38, 8},
	{0x00, 4},
	{0x30, 4},
	{0x04, 1}, {0x10, 8},
};

// The layout of the file's class; a class of neither is refused.
inline const ElfLayout &
elf_layout(const std::string &b)
{
	if (b.size() < 5)
		refuse("ELF header", "file size", b.size(), "too short to hold EI_CLASS");
	unsigned char c = static_cast<unsigned char>(b[4]);
	if (c == 1)
		return elf32;
	if (c == 2)
		return elf64;
	refuse("ELF header", "EI_CLASS", c, "neither ELFCLASS32 (1) nor ELFCLASS64 (2)");
}

#endif
