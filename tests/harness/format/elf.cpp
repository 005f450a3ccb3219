// ELF64 as the System V ABI lays it out: the section header table.

#include "image.h"

bool
is_elf(const std::string &b)
{
	return b.compare(0, 4, "\x7f" "ELF") == 0;
}

Image
elf_image(const std::string &b)
{
	Image im;
	im.format = Format::elf;
	switch (le(b, 18, 2)) {
	case 62: im.machine = Machine::x86_64; break;	// EM_X86_64
	case 183: im.machine = Machine::arm64; break;	// EM_AARCH64
	case 243: im.machine = Machine::riscv64; break;	// EM_RISCV
	default: throw std::runtime_error("an ELF file for no processor the harness "
	    "reads (x86-64, arm64, riscv64): e_machine " + std::to_string(le(b, 18, 2)));
	}
	im.size = b.size();
	std::uint64_t off = le(b, 0x28, 8), size = le(b, 0x3A, 2);
	for (std::uint64_t i = 0, n = le(b, 0x3C, 2); i < n; i++) {
		std::size_t h = off + i * size;
		bool nobits = le(b, h + 4, 4) == 8;
		if (!nobits && le(b, h + 0x10, 8) != 0)
			im.sections.push_back({"", le(b, h + 0x10, 8),
			    le(b, h + 0x20, 8), le(b, h + 0x18, 8)});
	}
	return im;
}
