// PE32+ as Microsoft's PE format documents it: the DOS header's e_lfanew,
// the PE signature and the COFF header, the optional header's magic and
// image base, then the section table.  Each offset and size read is
// checked against the file before anything is read through it.

#include <algorithm>

#include "image.h"

bool
is_pe(const std::string &b)
{
	return b.compare(0, 2, "MZ") == 0;
}

Image
pe_image(const std::string &b)
{
	if (b.size() < 0x40)
		refuse("DOS header", "file size", b.size(), "shorter than a DOS header (64 bytes)");
	std::uint64_t pe = le(b, 0x3C, 4);
	within(b.size(), pe, 24, "DOS header", "e_lfanew",
	    "a signature and COFF header of 24 bytes");
	if (b.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
		refuse("PE header", "Signature", le(b, pe, 4), "not PE\\0\\0");
	Image im;
	im.format = Format::pe;
	std::uint64_t machine = le(b, pe + 4, 2);
	const Processor *p = processor_numbered(&Processor::pe_machine, machine);
	if (p == nullptr)
		refuse("COFF header", "Machine", machine, "no processor the harness reads (" +
		    processors_numbered(&Processor::pe_machine) + ")");
	im.machine = p->machine;
	im.size = b.size();
	std::uint64_t n = le(b, pe + 6, 2), optsize = le(b, pe + 20, 2), opt = pe + 24;
	if (optsize < 32)
		refuse("COFF header", "SizeOfOptionalHeader", optsize,
		    "too short to hold a PE32+ image base (32 bytes)");
	if (opt > b.size() || b.size() - opt < optsize)
		refuse("COFF header", "SizeOfOptionalHeader", optsize, "with the optional header "
		    "at " + hex(opt) + ", runs past the file's end (" + std::to_string(b.size()) +
		    " bytes)");
	if (std::uint64_t magic = le(b, opt, 2); magic != 0x20B)
		refuse("optional header", "Magic", magic, "not PE32+ (0x20b)");
	std::uint64_t base = le(b, opt + 24, 8);
	// The headers take the image's first bytes: no section lies there.
	std::uint64_t headers = optsize >= 64 ? le(b, opt + 60, 4) : 0;
	if (n > 96)
		refuse("COFF header", "NumberOfSections", n,
		    "more than the 96 sections a PE file holds");
	if (n == 0)
		refuse("COFF header", "NumberOfSections", 0, "no sections: not a program");
	// A COFF symbol table, if any, and the string table's size after it.
	if (std::uint64_t symbols = le(b, pe + 8, 4); symbols != 0)
		within(b.size(), symbols, le(b, pe + 12, 4) * 18 + 4, "COFF header",
		    "PointerToSymbolTable", std::to_string(le(b, pe + 12, 4)) + " symbols of 18 "
		    "bytes and a string table's size");
	within(b.size(), opt + optsize, n * 40, "section table", "offset",
	    std::to_string(n) + " sections of 40 bytes");
	// Each section's memory, from its address on, for its larger size.
	struct Span {
		std::uint64_t from, to, index;
		std::string name;
	};
	std::vector<Span> spans;
	for (std::uint64_t i = 0; i < n; i++) {
		std::uint64_t h = opt + optsize + i * 40;
		std::string name = b.substr(h, 8).c_str();
		std::string part = "section " + std::to_string(i + 1) + " (" + name + ")";
		std::uint64_t vsize = le(b, h + 8, 4), vaddr = le(b, h + 12, 4),
		    size = le(b, h + 16, 4), at = le(b, h + 20, 4);
		within(b.size(), at, size, part, "PointerToRawData",
		    "SizeOfRawData " + std::to_string(size));
		if (base + vaddr < base || base + vaddr + size < base + vaddr)
			refuse(part, "VirtualAddress", vaddr, "with the image base "
			    "and SizeOfRawData, runs past the end of the address space");
		if (vaddr < headers || vaddr == 0)
			refuse(part, "VirtualAddress", vaddr, "inside the headers (SizeOfHeaders " +
			    hex(headers) + ")");
		spans.push_back({vaddr, vaddr + std::max(vsize, size), i + 1, name});
		// IMAGE_SCN_CNT_CODE or IMAGE_SCN_MEM_EXECUTE.
		bool code = (le(b, h + 36, 4) & 0x20000020) != 0;
		im.sections.push_back({name, base + vaddr, size, at, code});
	}
	std::sort(spans.begin(), spans.end(),
	    [](const Span &x, const Span &y) { return x.from < y.from; });
	for (std::size_t k = 1; k < spans.size(); k++)
		if (spans[k].from < spans[k - 1].to)
			refuse("section " + std::to_string(spans[k].index) + " (" + spans[k].name + ")",
			    "VirtualAddress", spans[k].from, "inside the memory of section " +
			    std::to_string(spans[k - 1].index) + " (" + spans[k - 1].name + ", " +
			    hex(spans[k - 1].from) + " to " + hex(spans[k - 1].to) + ")");
	return im;
}
