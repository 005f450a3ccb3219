// PE32+ as Microsoft's PE format documents it: the COFF header after the
// PE signature, the optional header's image base, then the section table.

#include "image.h"

bool
is_pe(const std::string &b)
{
	return b.compare(0, 2, "MZ") == 0;
}

Image
pe_image(const std::string &b)
{
	Image im;
	im.format = Format::pe;
	std::size_t pe = le(b, 0x3C, 4);
	switch (le(b, pe + 4, 2)) {
	case 0x8664: im.machine = Machine::x86_64; break;	// AMD64
	case 0xAA64: im.machine = Machine::arm64; break;	// ARM64
	default: throw std::runtime_error("a PE file for neither x86-64 nor arm64");
	}
	im.size = b.size();
	std::size_t opt = pe + 24;
	std::uint64_t base = le(b, opt + 24, 8);
	std::size_t table = opt + le(b, pe + 20, 2);
	for (std::uint64_t i = 0, n = le(b, pe + 6, 2); i < n; i++) {
		std::size_t h = table + i * 40;
		im.sections.push_back({b.substr(h, 8).c_str(), base + le(b, h + 12, 4),
		    le(b, h + 16, 4), le(b, h + 20, 4)});
	}
	return im;
}
