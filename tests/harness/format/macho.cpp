// Mach-O as Apple's ABI lays it out: a universal file is a big-endian fat
// header and its slices; each slice is a little-endian mach_header_64
// followed by its load commands.

#include "macho.h"
#include "macho_format.h"

namespace {

using namespace macho_format;

// 0 for "whatever the thin file is for".
std::uint32_t
cputype_of(const std::string &arch)
{
	if (arch.empty())
		return 0;
	if (arch == "x86_64")
		return cpu_x86_64;
	if (arch == "arm64")
		return cpu_arm64;
	throw std::runtime_error("no Mach-O architecture " + arch);
}

std::string
arch_name(std::uint32_t cputype)
{
	return cputype == cpu_x86_64 ? "x86_64" : cputype == cpu_arm64 ? "arm64" :
	    "CPU type " + std::to_string(cputype);
}

// Where the slice for `cputype` lies in the file.
void
find_slice(const std::string &b, std::uint32_t &cputype, std::uint64_t &offset,
    std::uint64_t &size)
{
	if (!is_universal(b)) {
		if (cputype == 0)
			cputype = le(b, 4, 4);
		offset = 0;
		size = b.size();
		return;
	}
	bool wide = be(b, 0, 4) == fat_magic_64;
	std::size_t entry = wide ? 32 : 20;
	for (std::uint64_t i = 0, n = be(b, 4, 4); i < n; i++) {
		std::size_t a = 8 + i * entry;
		if (be(b, a, 4) != cputype)
			continue;
		offset = wide ? be(b, a + 8, 8) : be(b, a + 8, 4);
		size = wide ? be(b, a + 16, 8) : be(b, a + 12, 4);
		if (offset > b.size() || b.size() - offset < size)
			throw std::runtime_error("a slice past the end of the file");
		return;
	}
	throw std::runtime_error("the universal file has no " + arch_name(cputype) + " slice");
}

std::string
name16(const std::string &b, std::size_t at)
{
	return b.substr(at, 16).c_str();
}

}

bool
is_universal(const std::string &b)
{
	if (b.size() < 4)
		return false;
	std::uint32_t magic = be(b, 0, 4);
	return magic == fat_magic || magic == fat_magic_64;
}

bool
is_macho(const std::string &b)
{
	return is_universal(b) || (b.size() >= 4 && le(b, 0, 4) == mh_magic_64);
}

MachO
macho(const std::string &b, const std::string &arch)
{
	MachO m;
	m.cputype = cputype_of(arch);
	find_slice(b, m.cputype, m.image.offset, m.image.size);
	const std::uint64_t s = m.image.offset;
	if (m.image.size < 32 || le(b, s, 4) != mh_magic_64)
		throw std::runtime_error("not a Mach-O file");
	if (le(b, s + 4, 4) != m.cputype)
		throw std::runtime_error("a Mach-O file, but not for " +
		    (arch.empty() ? "x86-64 or arm64" : arch));
	if (m.cputype != cpu_x86_64 && m.cputype != cpu_arm64)
		throw std::runtime_error("a Mach-O file for neither x86-64 nor arm64");
	m.image.format = Format::macho;
	m.image.machine = m.cputype == cpu_x86_64 ? Machine::x86_64 : Machine::arm64;
	m.filetype = le(b, s + 12, 4);

	// Every part of the slice that a command names must lie inside it.
	auto inside = [&](std::uint64_t off, std::uint64_t size, const char *what) {
		if (off > m.image.size || m.image.size - off < size)
			throw std::runtime_error(std::string(what) + " past the end of the slice");
		return s + off;
	};
	std::uint64_t symoff = 0, nsyms = 0, stroff = 0, strsize = 0;
	std::size_t at = s + 32, end = s + 32 + le(b, s + 20, 4);
	if (end - s > m.image.size)
		throw std::runtime_error("truncated load commands");
	for (std::uint64_t i = 0, n = le(b, s + 16, 4); i < n; i++) {
		if (end - at < 8)
			throw std::runtime_error("truncated load commands");
		std::uint32_t cmd = le(b, at, 4), size = le(b, at + 4, 4);
		if (size < 8 || size > end - at)
			throw std::runtime_error("truncated load commands");
		if (loads_dylib(cmd)) {
			std::uint32_t name = le(b, at + 8, 4);
			if (name < 12 || name >= size)
				throw std::runtime_error("a dylib's name lies outside its load command");
			m.dylibs.push_back(b.substr(at + name, size - name).c_str());
		}
		switch (cmd) {
		case lc_segment_64: {
			Segment g{name16(b, at + 8), le(b, at + 24, 8), le(b, at + 32, 8), 0,
			    le(b, at + 48, 8), static_cast<std::uint32_t>(le(b, at + 60, 4))};
			g.offset = inside(le(b, at + 40, 8), g.filesize, "a segment");
			if (g.filesize > g.size)
				throw std::runtime_error("segment " + g.name + " holds more of the "
				    "file than of memory");
			if (g.addr + g.size < g.addr)
				throw std::runtime_error("segment " + g.name + " runs past the end "
				    "of the address space");
			m.segments.push_back(g);
			std::uint64_t ns = le(b, at + 64, 4);
			if (size < 72 || ns > (size - 72) / 80)
				throw std::runtime_error("segment " + g.name + " has more sections "
				    "than its command holds");
			for (std::uint64_t k = 0; k < ns; k++) {
				std::size_t h = at + 72 + k * 80;
				Section sec{name16(b, h), le(b, h + 32, 8), le(b, h + 40, 8), 0};
				if (sec.addr < g.addr || sec.size > g.size ||
				    sec.addr - g.addr > g.size - sec.size)
					throw std::runtime_error("section " + sec.name + " lies outside "
					    "segment " + g.name);
				// A zero-fill section has memory and no bytes in the file.
				std::uint32_t type = le(b, h + 64, 4) & 0xFF;
				bool zerofill = type == 0x01 || type == 0x0C || type == 0x12;
				sec.offset = zerofill ? s + le(b, h + 48, 4) :
				    inside(le(b, h + 48, 4), sec.size, "a section");
				m.image.sections.push_back(sec);
			}
			break;
		}
		case lc_symtab:
			symoff = le(b, at + 8, 4);
			nsyms = le(b, at + 12, 4);
			stroff = le(b, at + 16, 4);
			strsize = le(b, at + 20, 4);
			break;
		case lc_main:
			m.has_main = true;
			m.entry = inside(le(b, at + 8, 8), 0, "main");
			break;
		case lc_dyld_info:
		case lc_dyld_info_only: {
			Opcodes *streams[] = {&m.rebase, &m.bind, &m.weak_bind, &m.lazy_bind};
			for (int k = 0; k < 4; k++) {
				streams[k]->size = le(b, at + 12 + 8 * k, 4);
				streams[k]->offset = inside(le(b, at + 8 + 8 * k, 4),
				    streams[k]->size, "dyld info");
			}
			break;
		}
		case lc_dyld_chained_fixups:
			m.chained_fixups = true;
			break;
		case lc_build_version:
			m.minos = le(b, at + 12, 4);
			break;
		case lc_version_min_macosx:
			m.minos = le(b, at + 8, 4);
			break;
		case lc_code_signature:
			m.signature_offset = s + le(b, at + 8, 4);
			m.signature_size = le(b, at + 12, 4);
			break;
		}
		at += size;
	}
	inside(symoff, nsyms * 16, "the symbol table");
	inside(stroff, strsize, "the string table");
	for (std::uint64_t i = 0; i < nsyms; i++) {
		std::size_t e = s + symoff + i * 16;
		unsigned type = le(b, e + 4, 1);
		if (type & 0xE0) {		// N_STAB: debugger entries
			m.stabs++;
			continue;
		}
		MachOSymbol sym;
		std::uint64_t name = le(b, e, 4);
		if (name >= strsize)
			throw std::runtime_error("symbol " + std::to_string(i) + "'s name lies "
			    "past the string table");
		sym.name = b.substr(s + stroff + name, strsize - name).c_str();
		sym.section = (type & 0x0E) == 0x0E ? le(b, e + 5, 1) : 0;	// N_SECT
		sym.addr = le(b, e + 8, 8);
		m.symbols.push_back(sym);
	}
	return m;
}

std::uint64_t
function_address(const MachO &m, const std::string &symbol)
{
	const MachOSymbol *f = nullptr;
	for (const MachOSymbol &sym : m.symbols)
		if (sym.name == symbol && sym.section != 0)
			f = &sym;
	if (f == nullptr || static_cast<std::size_t>(f->section) > m.image.sections.size())
		throw std::runtime_error("no function " + symbol + " in the file");
	const Section &sec = m.image.sections[f->section - 1];
	if (f->addr < sec.addr || f->addr - sec.addr >= sec.size)
		throw std::runtime_error(symbol + " lies outside its section " + sec.name);
	return f->addr;
}

Image
macho_image(const std::string &bytes, const std::string &arch)
{
	return macho(bytes, arch).image;
}
