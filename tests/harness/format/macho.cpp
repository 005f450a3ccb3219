// Mach-O as Apple's ABI lays it out: a universal file is a big-endian fat
// header and its slices; each slice is a little-endian mach_header_64
// followed by its load commands.

#include "macho.h"
#include "leb128.h"
#include "macho_format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

using namespace macho_format;

// The top of a process's memory on both processors: 2^47 bytes.
const std::uint64_t user_space = 0x800000000000;

// 0 for "whatever the thin file is for".
std::uint32_t
cputype_of(const std::string &arch)
{
	if (arch.empty())
		return 0;
	for (const Processor &p : processors())
		if (p.macho_cputype != 0 && arch == p.name)
			return p.macho_cputype;
	throw Refusal("no Mach-O architecture " + arch);
}

std::string
arch_name(std::uint32_t cputype)
{
	if (const Processor *p = processor_numbered(&Processor::macho_cputype, cputype))
		return p->name;
	return "CPU type " + std::to_string(cputype);
}

// Where the slice for `cputype` lies in the file.
void
find_slice(const std::string &b, std::uint32_t &cputype, std::uint64_t &offset,
    std::uint64_t &size)
{
	if (!is_universal(b)) {
		if (b.size() < 8)
			refuse("mach header", "file size", b.size(),
			    "shorter than a mach_header_64 (32 bytes)");
		if (cputype == 0)
			cputype = le(b, 4, 4);
		offset = 0;
		size = b.size();
		return;
	}
	bool wide = be(b, 0, 4) == fat_magic_64;
	std::size_t entry = wide ? 32 : 20;
	std::uint64_t n = be(b, 4, 4);
	// The kernel reads the fat header from the file's first page.
	if (n > (4096 - 8) / entry)
		refuse("fat header", "nfat_arch", n, "more entries of " + std::to_string(entry) +
		    " bytes than the first page (4096 bytes) holds");
	within(b.size(), 8, n * entry, "fat header", "nfat_arch", std::to_string(n) +
	    " entries of " + std::to_string(entry) + " bytes");
	// Every slice inside the file, after the header, aligned as it says,
	// one per processor and none inside another.
	struct Slice {
		std::uint64_t index, cputype, offset, size;
	};
	std::vector<Slice> slices;
	const Slice *wanted = nullptr;
	for (std::uint64_t i = 0; i < n; i++) {
		std::size_t a = 8 + i * entry;
		Slice sl{i, be(b, a, 4), wide ? be(b, a + 8, 8) : be(b, a + 8, 4),
		    wide ? be(b, a + 16, 8) : be(b, a + 12, 4)};
		std::uint64_t align = wide ? be(b, a + 24, 4) : be(b, a + 16, 4);
		std::string part = "fat_arch " + std::to_string(i) + " (" +
		    arch_name(static_cast<std::uint32_t>(sl.cputype)) + ")";
		within(b.size(), sl.offset, sl.size, part, "offset", "size " +
		    std::to_string(sl.size));
		if (align > 15)
			refuse(part, "align", align, "past 2^15, more than any page");
		if (sl.offset % (std::uint64_t{1} << align) != 0)
			refuse(part, "offset", sl.offset, "not aligned to 2^" + std::to_string(align) +
			    " bytes, as its align says");
		if (sl.offset < 8 + n * entry)
			refuse(part, "offset", sl.offset, "inside the fat header (" +
			    std::to_string(8 + n * entry) + " bytes)");
		for (const Slice &other : slices)
			if (other.cputype == sl.cputype)
				refuse(part, "cputype", sl.cputype, "the processor of fat_arch " +
				    std::to_string(other.index) + " too");
		slices.push_back(sl);
	}
	std::vector<Slice> by_offset = slices;
	std::sort(by_offset.begin(), by_offset.end(),
	    [](const Slice &x, const Slice &y) { return x.offset < y.offset; });
	for (std::size_t k = 1; k < by_offset.size(); k++)
		if (by_offset[k].offset < by_offset[k - 1].offset + by_offset[k - 1].size)
			refuse("fat_arch " + std::to_string(by_offset[k].index) + " (" +
			    arch_name(static_cast<std::uint32_t>(by_offset[k].cputype)) + ")", "offset",
			    by_offset[k].offset, "inside the slice of fat_arch " +
			    std::to_string(by_offset[k - 1].index));
	for (const Slice &sl : slices)
		if (sl.cputype == cputype)
			wanted = &sl;
	if (wanted != nullptr) {
		offset = wanted->offset;
		size = wanted->size;
		return;
	}
	refuse("fat header", "nfat_arch", n, "and none of them for " + arch_name(cputype));
}

std::string
name16(const std::string &b, std::size_t at)
{
	// The field is padded with NULs but has no terminator when all 16 bytes are used. Cutting the
	// substring first keeps such a name from running into the next field.
	return b.substr(at, 16).c_str();
}

// What each command this reader reads holds at least, as <mach-o/loader.h>
// lays it out; a dylib command's name may follow it.
std::uint32_t
least_size(std::uint32_t cmd)
{
	if (loads_dylib(cmd))
		return 24;			// dylib_command
	switch (cmd) {
	case lc_segment_64: return 72;		// segment_command_64
	case lc_symtab: return 24;
	case lc_dysymtab: return 80;
	case lc_main: return 24;		// entry_point_command
	case lc_dyld_info: case lc_dyld_info_only: return 48;
	case lc_build_version: return 24;
	case lc_version_min_macosx: return 16;
	case lc_code_signature: return 16;	// linkedit_data_command
	case lc_dyld_chained_fixups: return 16;
	}
	return 8;
}

const char *
command_name(std::uint32_t cmd)
{
	for (const DylibCommand &c : dylib_commands)
		if (c.cmd == cmd)
			return c.name;
	switch (cmd) {
	case lc_segment_64: return "LC_SEGMENT_64";
	case lc_symtab: return "LC_SYMTAB";
	case lc_dysymtab: return "LC_DYSYMTAB";
	case lc_main: return "LC_MAIN";
	case lc_dyld_info: return "LC_DYLD_INFO";
	case lc_dyld_info_only: return "LC_DYLD_INFO_ONLY";
	case lc_build_version: return "LC_BUILD_VERSION";
	case lc_version_min_macosx: return "LC_VERSION_MIN_MACOSX";
	case lc_code_signature: return "LC_CODE_SIGNATURE";
	case lc_dyld_chained_fixups: return "LC_DYLD_CHAINED_FIXUPS";
	}
	return "a command";
}

// A stream of dyld info opcodes, read up to its end and no further.
struct Stream {
	// Held by reference, so the file's bytes must outlive the stream.
	const std::string &b;
	std::uint64_t at, end;
	const char *part;
	// Members are initialized in the order of declaration, so this must stay after at and end. It
	// keeps the full length for messages while at moves on.
	std::uint64_t size = end - at;

	bool more() const { return at < end; }
	unsigned
	byte()
	{
		if (at >= end)
			refuse(part, "size", size, "ends inside an opcode, at " + hex(end));
		return static_cast<unsigned char>(b[at++]);
	}
	// LEB128, its value in 64 bits or refused.
	std::uint64_t
	leb(bool is_signed)
	{
		Leb128 n = leb128(b, at, end, is_signed, INT32_MAX);
		if (n.end == LebEnd::past_64_bits)
			refuse(part, "LEB128 at", at, "holds a number past 64 bits");
		at = n.next;
		if (n.end == LebEnd::cut)
			byte();		// refuses: the stream ends inside it
		return n.value;
	}
	std::uint64_t uleb() { return leb(false); }
	std::int64_t sleb() { return static_cast<std::int64_t>(leb(true)); }
	// A name inside the stream, ended by NUL there.
	std::string_view
	cstring()
	{
		std::uint64_t from = at;
		while (byte() != 0)
			;
		return std::string_view(b.data() + from, at - 1 - from);
	}
};

// The fixups of one stream as they are made: where the next one goes, and
// each run of them checked against its segment before it is kept.
struct Fixups {
	// These refer to the MachO being filled, and out is its own fixups list. The segments must be
	// complete before a stream is read, since runs are checked against them.
	const MachO &m;
	Stream &op;
	std::vector<Fixup> &out;
	// The state carried from one opcode to the next: setting opcodes change single fields, and
	// each run stores a copy.
	Fixup next;

	const Segment &
	segment() const
	{
		if (next.segment >= m.segments.size())
			refuse(op.part, "segment", next.segment, "past the segment table (" +
			    std::to_string(m.segments.size()) + " segments)");
		const Segment &g = m.segments[next.segment];
		if (!mapped(g))
			refuse(op.part, "segment", next.segment, "is " + g.name +
			    ", which is not mapped");
		if (!(g.initprot & 2))
			refuse(op.part, "segment", next.segment, "is " + g.name +
			    ", which is not writable");
		return g;
	}
	// `count` pointers from here on, `skip` bytes between one and the
	// next, all inside the segment; then the offset past the last skip.
	void
	run(std::uint64_t count, std::uint64_t skip)
	{
		if (count == 0)
			return;
		const Segment &g = segment();
		if (next.offset > g.size || g.size - next.offset < 8)
			refuse(op.part, "offset", next.offset, "with 8 bytes, runs past the end "
			    "of segment " + g.name + " (" + std::to_string(g.size) + " bytes)");
		if (next.offset % 8 != 0)
			refuse(op.part, "offset", next.offset, "in segment " + g.name +
			    ", not aligned to 8 bytes");
		if (count > 1 && skip % 8 != 0)
			refuse(op.part, "skip", skip, "not a multiple of 8, between " +
			    std::to_string(count) + " pointers that are aligned");
		if (count > 1 && (skip > UINT64_MAX - 8 ||
		    count - 1 > (g.size - 8 - next.offset) / (8 + skip)))
			refuse(op.part, "count", count, "with skip " + std::to_string(skip) +
			    " from offset " + hex(next.offset) + ", runs past the end of segment " +
			    g.name + " (" + std::to_string(g.size) + " bytes)");
		if (next.kind != Fixup::rebase && next.ordinal < -3)
			throw Refusal(std::string(op.part) + ": special library ordinal " +
			    std::to_string(next.ordinal) + ", none of those <mach-o/loader.h> "
			    "defines (0 self, -1 main executable, -2 flat lookup, -3 weak lookup)");
		if (next.kind != Fixup::rebase && next.ordinal > 0 &&
		    static_cast<std::uint64_t>(next.ordinal) > m.dylibs.size())
			refuse(op.part, "library ordinal", static_cast<std::uint64_t>(next.ordinal),
			    "past the " + std::to_string(m.dylibs.size()) + " libraries the load "
			    "commands name");
		next.count = count;
		next.stride = 8 + skip;
		// A run that goes on where the last left off, at its stride, is
		// that run: a stream of a million DO_REBASE is one.
		Fixup *last = out.empty() ? nullptr : &out.back();
		std::uint64_t last_at = last == nullptr ? 0 : last->offset + (last->count - 1) * last->stride;
		std::uint64_t gap = next.offset - last_at;
		// The same name is the same view: no name is compared byte by byte.
		bool same = last != nullptr && last->kind == next.kind &&
		    last->segment == next.segment && last->ordinal == next.ordinal &&
		    last->addend == next.addend && last->symbol.data() == next.symbol.data() &&
		    last->symbol.size() == next.symbol.size();
		if (same && next.offset > last_at && (last->count == 1 || gap == last->stride) &&
		    (count == 1 || next.stride == gap)) {
			last->stride = gap;
			last->count += count;
		} else if (same && next.kind != Fixup::rebase && count == 1 && last->count == 1 &&
		    next.offset == last->offset) {
			// The same slot bound to the same again: once is as good.
		} else {
			out.push_back(next);
		}
		// Past the last pointer, the skip after it added as every advance
		// is, modulo 2^64, as dyld adds: where the next run lands is held
		// to its segment then.
		next.offset += (count - 1) * (8 + skip) + 8 + skip;
	}
};

// Rebases and binds as <mach-o/loader.h> defines their opcodes and as
// llvm-objdump prints them; the lazy binds' stream ends each entry with
// DONE, the others end there.
void
read_rebases(const std::string &b, MachO &m)
{
	Stream op{b, m.rebase.offset, m.rebase.offset + m.rebase.size, "rebase info"};
	Fixups f{m, op, m.fixups, {}};
	while (op.more()) {
		// Noted before byte() moves on, so that a refusal gives the opcode's own place in the
		// file.
		std::uint64_t at = op.at;
		unsigned c = op.byte(), imm = c & 0x0F;
		switch (c & 0xF0) {
		// Whatever follows DONE inside the stream, such as padding, is not read.
		case 0x00: return;				// DONE
		case 0x10:					// SET_TYPE_IMM
			if (imm != 1)
				refuse(op.part, "REBASE_OPCODE_SET_TYPE_IMM type", imm,
				    "not REBASE_TYPE_POINTER (1)");
			break;
		case 0x20: f.next.segment = imm; f.next.offset = op.uleb(); break;
		case 0x30: f.next.offset += op.uleb(); break;	// modulo 2^64, as dyld adds
		case 0x40: f.next.offset += imm * 8; break;	// ADD_ADDR_IMM_SCALED
		case 0x50: f.run(imm, 0); break;		// DO_REBASE_IMM_TIMES
		case 0x60: f.run(op.uleb(), 0); break;		// DO_REBASE_ULEB_TIMES
		case 0x70: f.run(1, op.uleb()); break;		// DO_REBASE_ADD_ADDR_ULEB
		case 0x80: {			// DO_REBASE_ULEB_TIMES_SKIPPING_ULEB
			// Read in a statement of its own because C++ does not fix the order in which arguments
			// are evaluated, and the count comes before the skip in the stream.
			std::uint64_t n = op.uleb();
			f.run(n, op.uleb());
			break;
		}
		default:
			refuse(op.part, "opcode at", at, "is " + hex(c) + ", no rebase opcode");
		}
	}
}

void
read_binds(const std::string &b, MachO &m, const Opcodes &info, Fixup::Kind kind)
{
	bool lazy = kind == Fixup::lazy_bind;
	Stream op{b, info.offset, info.offset + info.size,
	    lazy ? "lazy bind info" : "bind info"};
	Fixups f{m, op, m.fixups, {}};
	f.next.kind = kind;
	while (op.more()) {
		std::uint64_t at = op.at;
		unsigned c = op.byte(), imm = c & 0x0F;
		switch (c & 0xF0) {
		case 0x00: if (!lazy) return; break;		// DONE
		case 0x10: f.next.ordinal = imm; break;		// SET_DYLIB_ORDINAL_IMM
		case 0x20: {					// SET_DYLIB_ORDINAL_ULEB
			std::uint64_t o = op.uleb();
			if (o > static_cast<std::uint64_t>(INT64_MAX))
				refuse(op.part, "library ordinal", o, "past the " +
				    std::to_string(m.dylibs.size()) + " libraries the load commands name");
			f.next.ordinal = static_cast<std::int64_t>(o);
			break;
		}
		case 0x30:					// SET_DYLIB_SPECIAL_IMM
			f.next.ordinal = imm == 0 ? 0 : static_cast<std::int8_t>(0xF0 | imm);
			break;
		case 0x40: f.next.symbol = op.cstring(); break;
		case 0x50:					// SET_TYPE_IMM
			if (imm != 1)
				refuse(op.part, "BIND_OPCODE_SET_TYPE_IMM type", imm,
				    "not BIND_TYPE_POINTER (1)");
			break;
		case 0x60: f.next.addend = op.sleb(); break;
		case 0x70: f.next.segment = imm; f.next.offset = op.uleb(); break;
		case 0x80: f.next.offset += op.uleb(); break;	// modulo 2^64, as dyld adds
		case 0x90: f.run(1, 0); break;			// DO_BIND
		case 0xA0: f.run(1, op.uleb()); break;		// DO_BIND_ADD_ADDR_ULEB
		case 0xB0: f.run(1, imm * 8); break;		// DO_BIND_ADD_ADDR_IMM_SCALED
		case 0xC0: {			// DO_BIND_ULEB_TIMES_SKIPPING_ULEB
			std::uint64_t n = op.uleb();
			f.run(n, op.uleb());
			break;
		}
		default:
			refuse(op.part, "opcode at", at, "is " + hex(c) + ", no bind opcode this "
			    "reader knows (threaded binds are not read)");
		}
	}
}

}

bool
mapped(const Segment &g)
{
	// A segment without any initial access, such as __PAGEZERO, only reserves addresses.
	return g.size != 0 && g.initprot != 0;
}

bool
is_universal(const std::string &b)
{
	// be() throws on a short read, but this is a question put to files of any format and has to
	// answer false.
	if (b.size() < 4)
		return false;
	std::uint32_t magic = be(b, 0, 4);
	return magic == fat_magic || magic == fat_magic_64;
}

bool
is_macho(const std::string &b)
{
	// The fat header is big-endian and the thin one little-endian, hence the two ways of reading
	// the magic.
	return is_universal(b) || (b.size() >= 4 && le(b, 0, 4) == mh_magic_64);
}

namespace {

// A slice as its commands are read: each command's reader checks what it
// names against the slice and keeps it in `m`.
struct Reading {
	const std::string &b;
	MachO &m;
	std::uint64_t s;			// the slice's start in the file
	std::uint64_t symoff = 0, nsyms = 0, stroff = 0, strsize = 0;
	// The commands of which a program has one at most, by the first
	// command of each kind.
	std::vector<std::pair<std::uint32_t, std::string>> unique = {};

	Reading(const std::string &bytes, MachO &macho) : b(bytes), m(macho), s(macho.image.offset) {}

	// Every part of the slice that a command names lies inside it: its
	// offset in the file, or a refusal of the field that gave it.
	std::uint64_t
	inside(std::uint64_t off, std::uint64_t size, const std::string &part, const char *field,
	    const std::string &what) const
	{
		if (off > m.image.size || m.image.size - off < size)
			refuse(part, field, off, "with " + what + ", runs past the end of the "
			    "slice (" + std::to_string(m.image.size) + " bytes)");
		return s + off;
	}
	std::uint64_t u32(std::uint64_t at) const { return le(b, at, 4); }
	std::uint64_t u64(std::uint64_t at) const { return le(b, at, 8); }
};

// A load command as the header's walk finds it: its place and size, held
// to the commands' area already, and its name for a refusal.
struct Command {
	std::uint32_t cmd;
	std::uint64_t at, size;
	std::string part;		// "load command 3 (LC_SYMTAB)"
};

// The kinds of command of which <mach-o/loader.h> allows one: LC_DYLD_INFO
// and LC_DYLD_INFO_ONLY are one kind, as are the minimum versions.
std::uint32_t
unique_kind(std::uint32_t cmd)
{
	switch (cmd) {
	case lc_dyld_info_only: return lc_dyld_info;
	case lc_symtab: case lc_dysymtab: case lc_dyld_info: case lc_main:
	case lc_code_signature: case lc_dyld_chained_fixups: case lc_version_min_macosx:
		return cmd;
	}
	return 0;
}

void
mach_header(Reading &r)
{
	MachO &m = r.m;
	const std::uint64_t s = r.s;
	if (m.image.size < 32)
		refuse("mach header", "slice size", m.image.size,
		    "shorter than a mach_header_64 (32 bytes)");
	if (std::uint64_t magic = r.u32(s); magic != mh_magic_64)
		refuse("mach header", "magic", magic, "not MH_MAGIC_64 (0xfeedfacf)");
	if (std::uint32_t cpu = r.u32(s + 4); cpu != m.cputype)
		refuse("mach header", "cputype", cpu, "not " + arch_name(m.cputype) +
		    (is_universal(r.b) ? ", as the fat header says" : ""));
	const Processor *p = processor_numbered(&Processor::macho_cputype, m.cputype);
	if (p == nullptr)
		refuse("mach header", "cputype", m.cputype, "no processor the harness reads (" +
		    processors_numbered(&Processor::macho_cputype) + ")");
	m.image.format = Format::macho;
	m.image.machine = p->machine;
	m.filetype = r.u32(s + 12);
	if (m.filetype != mh_execute)
		refuse("mach header", "filetype", m.filetype, "not MH_EXECUTE (2): "
		    "not a program");
}

// The command's size, as every reader needs it: a multiple of 8, as a
// 64-bit slice aligns its commands, and at least the command's own.
void
command_size(const Command &c, std::uint64_t left, std::uint64_t sizeofcmds)
{
	if (c.size < least_size(c.cmd))
		refuse(c.part, "cmdsize", c.size, "smaller than its command (" +
		    std::to_string(least_size(c.cmd)) + " bytes)");
	if (c.size % 8 != 0)
		refuse(c.part, "cmdsize", c.size, "not a multiple of 8, as a 64-bit slice's "
		    "commands are");
	if (c.size > left)
		refuse(c.part, "cmdsize", c.size, "runs past sizeofcmds (" +
		    std::to_string(sizeofcmds) + " bytes)");
}

void
once(Reading &r, const Command &c)
{
	std::uint32_t kind = unique_kind(c.cmd);
	if (kind == 0)
		return;
	for (const auto &[k, first] : r.unique)
		if (k == kind)
			refuse(c.part, "cmd", c.cmd, "a second of its kind, after " + first +
			    ": a program has one");
	r.unique.emplace_back(kind, c.part);
}

void
dylib_command(Reading &r, const Command &c)
{
	std::uint32_t name = r.u32(c.at + 8);
	if (name < 24 || name >= c.size)
		refuse(c.part, "name.offset", name, "outside the name's place in its "
		    "command (24 to " + std::to_string(c.size) + " bytes)");
	const char *p = r.b.data() + c.at + name;
	const void *nul = std::memchr(p, 0, c.size - name);
	if (nul == nullptr)
		refuse(c.part, "name.offset", name, "a name not ended by NUL inside its "
		    "command (" + std::to_string(c.size) + " bytes)");
	r.m.dylibs.emplace_back(p, static_cast<const char *>(nul) - p);
}

// A section header of segment `g`, at `h`: inside its segment, and its
// bytes where the segment maps them from.
void
section_64(Reading &r, const Segment &g, std::uint64_t h)
{
	const std::string seg = "segment " + g.name;
	Section sec{name16(r.b, h), r.u64(h + 32), r.u64(h + 40), 0};
	std::string part = "section " + sec.name;
	if (sec.addr < g.addr || sec.size > g.size || sec.addr - g.addr > g.size - sec.size)
		refuse(part, "addr", sec.addr, "with size " + std::to_string(sec.size) +
		    ", lies outside " + seg);
	// A zero-fill section has memory and no bytes in the file.
	std::uint32_t flags = r.u32(h + 64), type = flags & 0xFF;
	bool zerofill = type == 0x01 || type == 0x0C || type == 0x12;
	sec.offset = zerofill ? r.s + r.u32(h + 48) : r.inside(r.u32(h + 48), sec.size, part,
	    "offset", "size " + std::to_string(sec.size));
	// S_ATTR_PURE_INSTRUCTIONS or S_ATTR_SOME_INSTRUCTIONS.
	sec.code = (flags & 0x80000400) != 0;
	if (zerofill && sec.code)
		refuse(part, "flags", flags, "zero-fill and of instructions, which a section with "
		    "no bytes in the file cannot hold");
	// What the harness reads of it is what dyld maps there.
	if (!zerofill && sec.size != 0) {
		std::uint64_t mapped_from = g.offset + (sec.addr - g.addr);
		if (sec.addr - g.addr > g.filesize || sec.size > g.filesize - (sec.addr - g.addr))
			refuse(part, "addr", sec.addr, "with size " + std::to_string(sec.size) +
			    ", past the bytes " + seg + " maps from the file (filesize " +
			    std::to_string(g.filesize) + ")");
		if (sec.offset != mapped_from)
			refuse(part, "offset", sec.offset - r.s, seg + " maps its address "
			    "from offset " + hex(mapped_from - r.s));
	}
	r.m.image.sections.push_back(sec);
}

void
segment_64(Reading &r, const Command &c)
{
	std::uint64_t at = c.at;
	Segment g{name16(r.b, at + 8), r.u64(at + 24), r.u64(at + 32), 0, r.u64(at + 48),
	    static_cast<std::uint32_t>(r.u32(at + 60))};
	std::string seg = "segment " + g.name;
	g.offset = r.inside(r.u64(at + 40), g.filesize, seg, "fileoff",
	    "filesize " + std::to_string(g.filesize));
	if (g.filesize > g.size)
		refuse(seg, "filesize", g.filesize, "more than its vmsize (" +
		    std::to_string(g.size) + " bytes)");
	if (g.addr + g.size < g.addr || g.addr + g.size > user_space)
		refuse(seg, "vmaddr", g.addr, "with vmsize " + std::to_string(g.size) +
		    ", runs past the end of a process's address space (" + hex(user_space) + ")");
	r.m.segments.push_back(g);
	std::uint64_t ns = r.u32(at + 64);
	if (ns > (c.size - 72) / 80)
		refuse(seg, "nsects", ns, "more sections than its cmdsize (" +
		    std::to_string(c.size) + " bytes) holds");
	for (std::uint64_t k = 0; k < ns; k++)
		section_64(r, g, at + 72 + k * 80);
}

void
symtab(Reading &r, const Command &c)
{
	r.symoff = r.u32(c.at + 8);
	r.nsyms = r.u32(c.at + 12);
	r.stroff = r.u32(c.at + 16);
	r.strsize = r.u32(c.at + 20);
	r.inside(r.symoff, r.nsyms * 16, c.part, "symoff", std::to_string(r.nsyms) +
	    " symbols of 16 bytes");
	r.inside(r.stroff, r.strsize, c.part, "stroff", "strsize " + std::to_string(r.strsize));
	// Then every name at an offset inside it ends inside it.
	if (r.strsize != 0 && r.b[r.s + r.stroff + r.strsize - 1] != '\0')
		refuse(c.part, "strsize", r.strsize, "with its last byte not NUL, so that "
		    "its last name runs past it");
}

void
entry_point(Reading &r, const Command &c)
{
	r.m.has_main = true;
	r.m.entry = r.inside(r.u64(c.at + 8), 0, c.part, "entryoff", "nothing");
}

void
dyld_info(Reading &r, const Command &c)
{
	MachO &m = r.m;
	Opcodes *streams[] = {&m.rebase, &m.bind, &m.weak_bind, &m.lazy_bind};
	const char *fields[] = {"rebase_off", "bind_off", "weak_bind_off", "lazy_bind_off"};
	for (int k = 0; k < 4; k++) {
		streams[k]->size = r.u32(c.at + 12 + 8 * k);
		streams[k]->offset = r.inside(r.u32(c.at + 8 + 8 * k), streams[k]->size, c.part,
		    fields[k], "size " + std::to_string(streams[k]->size));
	}
}

// Not applied by the tools, and so held to its header alone: its version,
// and its tables inside it.
void
chained_fixups(Reading &r, const Command &c)
{
	r.m.chained_fixups = true;
	std::uint64_t size = r.u32(c.at + 12);
	std::uint64_t h = r.inside(r.u32(c.at + 8), size, c.part, "dataoff",
	    "datasize " + std::to_string(size));
	if (size < 28)
		refuse(c.part, "datasize", size, "smaller than a dyld_chained_fixups_header "
		    "(28 bytes)");
	if (std::uint64_t v = r.u32(h); v != 0)
		refuse("chained fixups header", "fixups_version", v, "not 0");
	const char *fields[] = {"starts_offset", "imports_offset", "symbols_offset"};
	for (int k = 0; k < 3; k++)
		if (std::uint64_t o = r.u32(h + 4 + 4 * k); o > size)
			refuse("chained fixups header", fields[k], o, "past its datasize (" +
			    std::to_string(size) + " bytes)");
}

void
code_signature(Reading &r, const Command &c)
{
	r.m.signature_size = r.u32(c.at + 12);
	r.m.signature_offset = r.inside(r.u32(c.at + 8), r.m.signature_size, c.part, "dataoff",
	    "datasize " + std::to_string(r.m.signature_size));
}

void
load_command(Reading &r, const Command &c)
{
	once(r, c);
	if (loads_dylib(c.cmd))
		dylib_command(r, c);
	switch (c.cmd) {
	case lc_segment_64: segment_64(r, c); break;
	case lc_symtab: symtab(r, c); break;
	case lc_main: entry_point(r, c); break;
	case lc_dyld_info: case lc_dyld_info_only: dyld_info(r, c); break;
	case lc_dyld_chained_fixups: chained_fixups(r, c); break;
	case lc_build_version: r.m.minos = r.u32(c.at + 12); break;
	case lc_version_min_macosx: r.m.minos = r.u32(c.at + 8); break;
	case lc_code_signature: code_signature(r, c); break;
	}
}

// The commands, each within sizeofcmds, and each read by its own reader.
void
load_commands(Reading &r)
{
	const std::uint64_t s = r.s;
	std::uint64_t ncmds = r.u32(s + 16), sizeofcmds = r.u32(s + 20);
	if (sizeofcmds > r.m.image.size - 32)
		refuse("mach header", "sizeofcmds", sizeofcmds, "runs past the end of the "
		    "slice (" + std::to_string(r.m.image.size) + " bytes)");
	if (ncmds == 0)
		refuse("mach header", "ncmds", 0, "no load commands: not a program");
	std::uint64_t at = s + 32, end = s + 32 + sizeofcmds;
	for (std::uint64_t i = 0; i < ncmds; i++) {
		if (end - at < 8)
			refuse("mach header", "ncmds", ncmds, "more than sizeofcmds (" +
			    std::to_string(sizeofcmds) + " bytes) holds");
		Command c{static_cast<std::uint32_t>(r.u32(at)), at, r.u32(at + 4), ""};
		c.part = "load command " + std::to_string(i) + " (" + command_name(c.cmd) + ")";
		command_size(c, end - at, sizeofcmds);
		load_command(r, c);
		at += c.size;
	}
}

// main lies in the bytes of a segment that is mapped executable, as dyld
// calls it there.
void
entry_in_code(const MachO &m)
{
	if (!m.has_main)
		return;
	for (const Segment &g : m.segments)
		if (mapped(g) && (g.initprot & 4) && m.entry >= g.offset &&
		    m.entry - g.offset < g.filesize)
			return;
	refuse("LC_MAIN", "entryoff", m.entry - m.image.offset, "lies in no executable segment");
}

// No two segments that take memory share any of it, as dyld maps each
// where it says.
void
segments_apart(const MachO &m)
{
	std::vector<const Segment *> taking;
	for (const Segment &g : m.segments)
		if (mapped(g))
			taking.push_back(&g);
	std::sort(taking.begin(), taking.end(),
	    [](const Segment *x, const Segment *y) { return x->addr < y->addr; });
	for (std::size_t k = 1; k < taking.size(); k++)
		if (taking[k]->addr < taking[k - 1]->addr + taking[k - 1]->size)
			refuse("segment " + taking[k]->name, "vmaddr", taking[k]->addr, "inside the "
			    "memory of segment " + taking[k - 1]->name + " (" + hex(taking[k - 1]->addr) +
			    ", " + std::to_string(taking[k - 1]->size) + " bytes)");
}

void
symbols(Reading &r)
{
	for (std::uint64_t i = 0; i < r.nsyms; i++) {
		std::size_t e = r.s + r.symoff + i * 16;
		unsigned type = le(r.b, e + 4, 1);
		if (type & 0xE0) {		// N_STAB: debugger entries
			r.m.stabs++;
			continue;
		}
		MachOSymbol sym;
		std::uint64_t name = r.u32(e);
		if (name >= r.strsize)
			refuse("symbol " + std::to_string(i), "n_strx", name,
			    "past the string table (" + std::to_string(r.strsize) + " bytes)");
		sym.name = r.b.data() + r.s + r.stroff + name;
		sym.section = (type & 0x0E) == 0x0E ? le(r.b, e + 5, 1) : 0;	// N_SECT
		sym.addr = r.u64(e + 8);
		r.m.symbols.push_back(sym);
	}
}

}

MachO
macho(const std::string &bytes, const std::string &arch)
{
	MachO m;
	// Read from the copy whose names the result keeps.
	m.file = std::make_shared<const std::string>(bytes);
	const std::string &b = *m.file;
	m.cputype = cputype_of(arch);
	find_slice(b, m.cputype, m.image.offset, m.image.size);
	Reading r(b, m);
	mach_header(r);
	load_commands(r);
	segments_apart(m);
	entry_in_code(m);
	symbols(r);
	read_rebases(b, m);
	read_binds(b, m, m.bind, Fixup::bind);
	read_binds(b, m, m.lazy_bind, Fixup::lazy_bind);
	return m;
}

std::uint64_t
function_address(const MachO &m, const std::string &symbol)
{
	const MachOSymbol *f = nullptr;
	for (const MachOSymbol &sym : m.symbols)
		if (sym.name == symbol && sym.section != 0)
			f = &sym;
	if (f == nullptr)
		throw Refusal("no function " + symbol + " in the file");
	if (static_cast<std::size_t>(f->section) > m.image.sections.size())
		refuse("symbol " + symbol, "n_sect", f->section, "past the " +
		    std::to_string(m.image.sections.size()) + " sections");
	const Section &sec = m.image.sections[f->section - 1];
	if (f->addr < sec.addr || f->addr - sec.addr >= sec.size)
		refuse("symbol " + symbol, "n_value", f->addr, "outside its section " + sec.name);
	// The code the harness reads in objdump's listing of that section.
	if (!sec.code)
		refuse("symbol " + symbol, "n_sect", f->section, "section " + sec.name +
		    ", which holds no instructions");
	return f->addr;
}

Image
macho_image(const std::string &bytes, const std::string &arch)
{
	return macho(bytes, arch).image;
}
