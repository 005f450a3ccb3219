// What dyld does for a macOS program, as far as the tests need it: the
// slice of this processor is mapped at its own addresses (or slid), its
// rebases and binds applied up front.  What it imports is bound by name
// from a closed table to the C library here, which behaves as libSystem
// does for these calls; the calling convention is the one Linux has on the
// same processor.  The file is read by the tests' Mach-O reader; the dyld
// info opcodes are applied as Apple's <mach-o/loader.h> documents them and
// as llvm-objdump prints them.

#include "dyld.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "format/macho_format.h"

// glibc's, which no header declares: what a failed canary check calls.
extern "C" [[noreturn]] void __stack_chk_fail();

namespace {

[[noreturn]] void
fail(const std::string &what)
{
	throw std::runtime_error(what);
}

// The imports: Darwin's names, libSystem's, bound to what the C library
// here has.  Darwin's signal numbers and SIG_IGN and SIG_DFL are not
// Linux's.
int
linux_signal(int darwin)
{
	static const int table[] = {
		0, SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGTRAP, SIGABRT, 0 /* EMT */,
		SIGFPE, SIGKILL, SIGBUS, SIGSEGV, SIGSYS, SIGPIPE, SIGALRM, SIGTERM,
		SIGURG, SIGSTOP, SIGTSTP, SIGCONT, SIGCHLD, SIGTTIN, SIGTTOU, SIGIO,
		SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGWINCH, 0 /* INFO */,
		SIGUSR1, SIGUSR2,
	};
	if (darwin <= 0 || darwin >= static_cast<int>(std::size(table)))
		return 0;
	return table[darwin];
}

using darwin_handler = void (*)(int);
const std::intptr_t darwin_dfl = 0, darwin_ign = 1, darwin_err = -1;

darwin_handler
darwin_signal(int sig, darwin_handler handler)
{
	int here = linux_signal(sig);
	std::intptr_t h = reinterpret_cast<std::intptr_t>(handler);
	if (here == 0 || (h != darwin_dfl && h != darwin_ign)) {
		errno = EINVAL;
		return reinterpret_cast<darwin_handler>(darwin_err);
	}
	auto was = std::signal(here, h == darwin_ign ? SIG_IGN : SIG_DFL);
	if (was == SIG_ERR)
		return reinterpret_cast<darwin_handler>(darwin_err);
	return reinterpret_cast<darwin_handler>(was == SIG_IGN ? darwin_ign : darwin_dfl);
}

[[noreturn]] void
stub_binder()
{
	std::fputs("dyld_stub_binder called, though every "
	    "lazy bind was done at start\n", stderr);
	std::abort();
}

const char libsystem[] = "/usr/lib/libSystem.B.dylib";

struct Import {
	const char *name;
	void *addr;
};

// The guard that clang's stack protector, on by default for Darwin, checks
// a frame's canary against; its failure is glibc's.
std::uintptr_t stack_chk_guard = 0x5a6f7262656c0a00;

const Import imports[] = {
	{"___stack_chk_guard", &stack_chk_guard},
	{"___stack_chk_fail", reinterpret_cast<void *>(&__stack_chk_fail)},
	{"___stdoutp", &stdout},
	{"___stderrp", &stderr},
	{"_fputs", reinterpret_cast<void *>(&std::fputs)},
	{"_fwrite", reinterpret_cast<void *>(&std::fwrite)},
	{"_getenv", reinterpret_cast<void *>(&std::getenv)},
	{"_strlen", reinterpret_cast<void *>(&std::strlen)},
	{"_strtol", reinterpret_cast<void *>(&std::strtol)},
	{"_signal", reinterpret_cast<void *>(&darwin_signal)},
	{"dyld_stub_binder", reinterpret_cast<void *>(&stub_binder)},
};

// The segments that take memory: __PAGEZERO, which only keeps the low
// 4 GiB unmapped, has no protection and is left out.
bool
mapped(const Segment &g)
{
	return g.size != 0 && g.initprot != 0;
}

// The program's memory: each segment at its address plus the slide.
struct Memory {
	const MachO *m;
	std::uint64_t slide = 0;

	const Segment &segment(std::uint64_t index) const;
	std::uint64_t *slot(std::uint64_t segment, std::uint64_t offset) const;
	void room(std::uint64_t segment, std::uint64_t offset, std::uint64_t count,
	    std::uint64_t skip, const char *what) const;
};

// A segment that fixups may write: there, mapped and writable.
const Segment &
Memory::segment(std::uint64_t index) const
{
	if (index >= m->segments.size())
		fail("a fixup in segment " + std::to_string(index) + ", which is not there");
	const Segment &g = m->segments[index];
	if (!mapped(g))
		fail("a fixup in segment " + g.name + ", which is not mapped");
	if (!(g.initprot & 2))
		fail("a fixup in segment " + g.name + ", which is not writable");
	return g;
}

// A fixup's place: a pointer inside such a segment, at an offset of a
// pointer's alignment, as every pointer there is.
std::uint64_t *
Memory::slot(std::uint64_t index, std::uint64_t offset) const
{
	const Segment &g = segment(index);
	if (offset > g.size || g.size - offset < 8)
		fail("a fixup past the end of segment " + g.name);
	if (offset % 8 != 0)
		fail("a fixup at offset " + std::to_string(offset) + " of segment " + g.name +
		    ", not aligned to 8 bytes");
	return reinterpret_cast<std::uint64_t *>(g.addr + slide + offset);
}

// A run of `count` fixups from `offset` on, `skip` bytes past each: all in
// the segment, told before the first is made, so that no count runs on
// past it.
void
Memory::room(std::uint64_t index, std::uint64_t offset, std::uint64_t count,
    std::uint64_t skip, const char *what) const
{
	if (count == 0)
		return;
	const Segment &g = segment(index);
	if (skip > UINT64_MAX - 8 || offset > g.size || g.size - offset < 8 ||
	    count - 1 > (g.size - 8 - offset) / (8 + skip))
		fail(std::string("a run of ") + std::to_string(count) + " " + what +
		    ", " + std::to_string(skip) + " bytes apart, past the end of segment " +
		    g.name);
}

// Moves a fixup's offset on past the one just made, refusing to wrap: a
// count of fixups then ends at the end of its segment, where slot()
// refuses the next, rather than going round for ever.
std::uint64_t
advanced(std::uint64_t offset, std::uint64_t by)
{
	if (by > UINT64_MAX - offset)
		fail("a skip that wraps past the end of the address space");
	return offset + by;
}

// A stream of opcodes, read up to its end and no further.
struct Stream {
	const std::string &b;
	std::uint64_t at, end;
	const char *what;

	bool more() const { return at < end; }
	unsigned
	byte()
	{
		if (at >= end)
			fail(std::string(what) + " runs past its end");
		return static_cast<unsigned char>(b[at++]);
	}
	// LEB128, decoded as unsigned, its value in 64 bits or refused; a
	// signed one is the same bits, its sign extended from the last byte.
	std::uint64_t
	leb(bool is_signed)
	{
		std::uint64_t v = 0;
		unsigned c;
		int shift = 0;
		do {
			c = byte();
			std::uint64_t bits = c & 0x7F;
			if (shift == 63 && bits != 0 && bits != (is_signed ? 0x7F : 1))
				fail(std::string(what) + " holds a number past 64 bits");
			if (shift > 63)
				fail(std::string(what) + " holds a number past 64 bits");
			v |= bits << shift;
			shift += 7;
		} while (c & 0x80);
		if (is_signed && shift < 64 && (c & 0x40))
			v |= ~std::uint64_t(0) << shift;
		return v;
	}
	std::uint64_t uleb() { return leb(false); }
	std::int64_t sleb() { return static_cast<std::int64_t>(leb(true)); }
	std::string
	cstring()
	{
		std::string str;
		for (unsigned c; (c = byte()) != 0;)
			str += static_cast<char>(c);
		return str;
	}
};

void
rebase(const std::string &b, const Memory &im)
{
	Stream op{b, im.m->rebase.offset, im.m->rebase.offset + im.m->rebase.size,
	    "the rebase info"};
	std::uint64_t segment = 0, offset = 0;
	auto one = [&](std::uint64_t skip) {
		*im.slot(segment, offset) += im.slide;
		offset = advanced(advanced(offset, 8), skip);
	};
	while (op.more()) {
		unsigned c = op.byte(), imm = c & 0x0F;
		switch (c & 0xF0) {
		case 0x00: return;				// DONE
		case 0x10: if (imm != 1) fail("a rebase not of a pointer"); break;
		case 0x20: segment = imm; offset = op.uleb(); break;
		case 0x30: offset += op.uleb(); break;		// modulo 2^64, as dyld adds
		case 0x40: offset += imm * 8; break;
		case 0x50:
			im.room(segment, offset, imm, 0, "rebases");
			for (unsigned k = 0; k < imm; k++)
				one(0);
			break;
		case 0x60: {
			std::uint64_t n = op.uleb();
			im.room(segment, offset, n, 0, "rebases");
			for (std::uint64_t k = 0; k < n; k++)
				one(0);
			break;
		}
		case 0x70: one(op.uleb()); break;
		case 0x80: {
			std::uint64_t n = op.uleb(), skip = op.uleb();
			im.room(segment, offset, n, skip, "rebases");
			for (std::uint64_t k = 0; k < n; k++)
				one(skip);
			break;
		}
		default: fail("an unknown rebase opcode");
		}
	}
}

void *
resolve(const MachO &m, std::int64_t ordinal, const std::string &name)
{
	std::string dylib = ordinal >= 1 && static_cast<std::uint64_t>(ordinal) <= m.dylibs.size() ?
	    m.dylibs[ordinal - 1] : "library ordinal " + std::to_string(ordinal);
	if (dylib == libsystem)
		for (const Import &i : imports)
			if (name == i.name)
				return i.addr;
	fail("unknown import " + name + " from " + dylib);
}

// The lazy binds' stream ends each entry with DONE; the others end there.
void
bind(const std::string &b, const Memory &im, const Opcodes &info, bool lazy)
{
	Stream op{b, info.offset, info.offset + info.size,
	    lazy ? "the lazy bind info" : "the bind info"};
	std::uint64_t segment = 0, offset = 0;
	std::int64_t ordinal = 0, addend = 0;
	std::string name;
	auto one = [&](std::uint64_t skip) {
		*im.slot(segment, offset) = reinterpret_cast<std::uint64_t>(
		    resolve(*im.m, ordinal, name)) + static_cast<std::uint64_t>(addend);
		offset = advanced(advanced(offset, 8), skip);
	};
	while (op.more()) {
		unsigned c = op.byte(), imm = c & 0x0F;
		switch (c & 0xF0) {
		case 0x00: if (!lazy) return; break;		// DONE
		case 0x10: ordinal = imm; break;
		case 0x20: ordinal = op.uleb(); break;
		case 0x30: ordinal = imm == 0 ? 0 : static_cast<std::int8_t>(0xF0 | imm); break;
		case 0x40: name = op.cstring(); break;
		case 0x50: if (imm != 1) fail("a bind not of a pointer"); break;
		case 0x60: addend = op.sleb(); break;
		case 0x70: segment = imm; offset = op.uleb(); break;
		case 0x80: offset += op.uleb(); break;		// modulo 2^64, as dyld adds
		case 0x90: one(0); break;
		case 0xA0: one(op.uleb()); break;
		case 0xB0: one(imm * 8); break;
		case 0xC0: {
			std::uint64_t n = op.uleb(), skip = op.uleb();
			im.room(segment, offset, n, skip, "binds");
			for (std::uint64_t k = 0; k < n; k++)
				one(skip);
			break;
		}
		default: fail("an unknown bind opcode (threaded binds are not applied)");
		}
	}
}

int
protection(std::uint32_t vm_prot)
{
	return (vm_prot & 1 ? PROT_READ : 0) | (vm_prot & 2 ? PROT_WRITE : 0) |
	    (vm_prot & 4 ? PROT_EXEC : 0);
}


// Maps every such segment at its address, slid as the image says; false
// where this process has something there already.
bool
map_at(const Memory &im)
{
	std::vector<std::pair<void *, std::size_t>> done;
	for (const Segment &g : im.m->segments) {
		if (!mapped(g))
			continue;
		void *want = reinterpret_cast<void *>(g.addr + im.slide);
		void *got = mmap(want, g.size, PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
		if (got != want) {
			if (got != MAP_FAILED)
				munmap(got, g.size);
			for (auto [a, n] : done)
				munmap(a, n);
			return false;
		}
		done.emplace_back(got, g.size);
	}
	return true;
}

}

std::uint64_t
executable_function(const MachO &m, const std::string &symbol)
{
	std::uint64_t addr = function_address(m, symbol);
	for (const Segment &g : m.segments)
		if (mapped(g) && addr >= g.addr && addr - g.addr < g.size) {
			if (!(g.initprot & 4))
				fail(symbol + " lies in segment " + g.name + ", which is not "
				    "executable");
			return addr;
		}
	fail(symbol + " lies in no segment that is mapped");
}

Loaded
load(const std::string &b, const MachO &m)
{
	if (m.filetype != macho_format::mh_execute)
		fail("not a Mach-O program (file type " + std::to_string(m.filetype) + ")");
	if (m.chained_fixups)
		fail("chained fixups (LC_DYLD_CHAINED_FIXUPS), which this runner "
		    "does not apply: it reads the classic rebase and bind opcodes");
	if (!m.has_main)
		fail("no LC_MAIN");
	if (m.weak_bind.size != 0)
		fail("weak binds, which this runner does not apply");

	Memory im{&m};
	std::uint64_t low = UINT64_MAX, high = 0;
	for (const Segment &g : m.segments)
		if (mapped(g)) {
			if (g.addr % getpagesize() != 0)
				fail("segment " + g.name + " is not page-aligned here");
			low = std::min(low, g.addr);
			high = std::max(high, g.addr + g.size);
		}
	if (high == 0)
		fail("no segment to map");
	// Taken already (EEXIST) is as good: by AddressSanitizer's shadow, say.
	if (std::getenv("ZORBEL_RUNNER_OCCUPY") != nullptr &&
	    mmap(reinterpret_cast<void *>(low), getpagesize(), PROT_NONE,
	    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) == MAP_FAILED &&
	    errno != EEXIST)
		fail("cannot take the program's address");
	if (!map_at(im)) {
		if (std::getenv("ZORBEL_RUNNER_AT_HOME") != nullptr)
			fail("the program's preferred address is taken");
		// Taken: anywhere the whole image fits.
		void *free = mmap(nullptr, high - low, PROT_NONE,
		    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (free == MAP_FAILED)
			fail("no room for the program");
		munmap(free, high - low);
		im.slide = reinterpret_cast<std::uint64_t>(free) - low;
		if (!map_at(im))
			fail("cannot map the program");
	}
	for (const Segment &g : m.segments)
		if (mapped(g))
			std::memcpy(reinterpret_cast<void *>(g.addr + im.slide),
			    b.data() + g.offset, g.filesize);
	rebase(b, im);
	bind(b, im, m.bind, false);
	bind(b, im, m.lazy_bind, true);

	std::uint64_t entry = 0;
	for (const Segment &g : m.segments) {
		if (!mapped(g))
			continue;
		if (m.entry >= g.offset && m.entry < g.offset + g.filesize && (g.initprot & 4))
			entry = g.addr + im.slide + (m.entry - g.offset);
		char *a = reinterpret_cast<char *>(g.addr + im.slide);
		if (g.initprot & 4)
			__builtin___clear_cache(a, a + g.size);
		if (mprotect(a, g.size, protection(g.initprot)) != 0)
			fail("cannot protect segment " + g.name);
	}
	if (entry == 0)
		fail("LC_MAIN's entry lies in no executable segment");
	return {im.slide, entry};
}
