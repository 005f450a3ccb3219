// ELF64 as the System V ABI lays it out, little-endian: the ELF header,
// then the section header table.  Each offset and size read is checked
// against the file before anything is read through it.

#include "image.h"

bool
is_elf(const std::string &b)
{
	return b.compare(0, 4, "\x7f" "ELF") == 0;
}

namespace {

const std::uint64_t ehdr_size = 64, shdr_size = 64;

// A section's name from the section header string table, or "" where
// the table or the name lies outside the file.
std::string
section_name(const std::string &b, std::uint64_t strtab, std::uint64_t strsize,
    std::uint64_t name)
{
	if (strtab > b.size() || b.size() - strtab < strsize || name >= strsize)
		return "";
	return b.substr(strtab + name, strsize - name).c_str();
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
	std::uint64_t off = le(b, 0x28, 8), entsize = le(b, 0x3A, 2), n = le(b, 0x3C, 2);
	if (n == 0)
		return im;
	if (entsize < shdr_size)
		refuse("section header table", "e_shentsize", entsize,
		    "smaller than an Elf64_Shdr (64 bytes)");
	within(b.size(), off, n * entsize, "section header table", "e_shoff",
	    std::to_string(n) + " entries of " + std::to_string(entsize) + " bytes");
	std::uint64_t strtab = 0, strsize = 0;
	if (std::uint64_t names = le(b, 0x3E, 2); names < n) {
		strtab = le(b, off + names * entsize + 0x18, 8);
		strsize = le(b, off + names * entsize + 0x20, 8);
	}
	for (std::uint64_t i = 0; i < n; i++) {
		std::uint64_t h = off + i * entsize;
		std::string name = section_name(b, strtab, strsize, le(b, h, 4));
		std::string part = "section " + std::to_string(i) + (name.empty() ? "" :
		    " (" + name + ")");
		std::uint64_t addr = le(b, h + 0x10, 8), at = le(b, h + 0x18, 8),
		    size = le(b, h + 0x20, 8);
		bool nobits = le(b, h + 4, 4) == 8;	// SHT_NOBITS: no bytes in the file
		if (!nobits)
			within(b.size(), at, size, part, "sh_offset", "sh_size " +
			    std::to_string(size));
		if (addr + size < addr)
			refuse(part, "sh_addr", addr, "with sh_size " + std::to_string(size) +
			    ", runs past the end of the address space");
		if (!nobits && addr != 0)
			im.sections.push_back({name, addr, size, at});
	}
	return im;
}
