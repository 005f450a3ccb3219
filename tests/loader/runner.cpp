// Runs main of a macOS program on Linux, for the tests: the slice of this
// processor is mapped at its own addresses, its rebases and binds are
// applied up front, and its entry is called with argc, argv, envp and the
// apple vector.  What it imports is bound by name from a closed table to
// the C library here, which behaves as libSystem does for these calls; the
// calling convention is the one Linux has on the same processor.
//
//   zorbel_macho_runner FILE [ARGUMENT...]
//
// FILE becomes the program's argv[0].  With ZORBEL_RUNNER_OCCUPY set in
// the environment, the runner first takes the program's preferred address
// for itself, so that the program has to slide: the tests' way to run the
// rebases for real.  The runner's own errors go to
// stderr, with status 127 and nothing run.  Written from the Mach-O format
// as Apple documents it (<mach-o/loader.h>'s load commands and the dyld
// info opcodes) and as llvm-objdump prints it.

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "macho_format.h"

extern char **environ;

namespace {

using namespace macho_format;

#if defined(__x86_64__)
const std::uint32_t own_cpu = macho_format::cpu_x86_64;
const char *const own_arch = "x86_64";
#elif defined(__aarch64__)
const std::uint32_t own_cpu = macho_format::cpu_arm64;
const char *const own_arch = "arm64";
#else
#error "a Mach-O slice runs only on x86-64 or arm64"
#endif

const char *file_name = "";

[[noreturn]] void
fail(const std::string &what)
{
	std::fprintf(stderr, "zorbel_macho_runner: %s: %s\n", file_name, what.c_str());
	std::exit(127);
}

// The bytes of one slice, every read bounds-checked.
struct Slice {
	const std::string *file = nullptr;
	std::uint64_t offset = 0, size = 0;

	std::uint64_t
	le(std::uint64_t at, int n, const char *what) const
	{
		if (at > size || size - at < static_cast<std::uint64_t>(n))
			fail(std::string("truncated ") + what);
		std::uint64_t v = 0;
		for (int i = n - 1; i >= 0; i--)
			v = v << 8 | static_cast<unsigned char>((*file)[offset + at + i]);
		return v;
	}
};

std::uint64_t
be32(const std::string &b, std::uint64_t at)
{
	if (at > b.size() || b.size() - at < 4)
		fail("truncated fat header");
	std::uint64_t v = 0;
	for (int i = 0; i < 4; i++)
		v = v << 8 | static_cast<unsigned char>(b[at + i]);
	return v;
}

std::uint64_t
be64(const std::string &b, std::uint64_t at)
{
	return be32(b, at) << 32 | be32(b, at + 4);
}

Slice
own_slice(const std::string &b)
{
	Slice s{&b, 0, b.size()};
	if (b.size() < 4)
		fail("not a Mach-O file");
	std::uint64_t magic = be32(b, 0);
	if (magic != fat_magic && magic != fat_magic_64)
		return s;
	bool wide = magic == fat_magic_64;
	std::uint64_t n = be32(b, 4);
	for (std::uint64_t i = 0; i < n; i++) {
		std::uint64_t a = 8 + i * (wide ? 32 : 20);
		if (be32(b, a) != own_cpu)
			continue;
		s.offset = wide ? be64(b, a + 8) : be32(b, a + 8);
		s.size = wide ? be64(b, a + 16) : be32(b, a + 12);
		if (s.offset > b.size() || b.size() - s.offset < s.size)
			fail("the slice lies past the end of the file");
		return s;
	}
	fail(std::string("the universal file has no ") + own_arch + " slice");
}

struct Segment {
	std::string name;
	std::uint64_t addr, size, fileoff, filesize;
	int prot;
};

struct Program {
	std::vector<Segment> segments;
	std::vector<std::string> dylibs;	// by ordinal, from 1
	std::uint64_t rebase_off = 0, rebase_size = 0, bind_off = 0, bind_size = 0;
	std::uint64_t weak_off = 0, weak_size = 0, lazy_off = 0, lazy_size = 0;
	bool has_main = false;
	std::uint64_t entry = 0;		// LC_MAIN's file offset of main
};

Program
read_program(const Slice &s)
{
	if (s.size < 4 || s.le(0, 4, "header") != mh_magic_64)
		fail("not a Mach-O file");
	if (s.le(4, 4, "header") != own_cpu)
		fail(std::string("not a program for ") + own_arch);
	if (s.le(12, 4, "header") != mh_execute)
		fail("not a Mach-O program (file type " +
		    std::to_string(s.le(12, 4, "header")) + ")");
	std::uint64_t ncmds = s.le(16, 4, "header"), sizeofcmds = s.le(20, 4, "header");
	if (32 + sizeofcmds > s.size)
		fail("truncated load commands");

	Program p;
	std::uint64_t at = 32, end = 32 + sizeofcmds;
	for (std::uint64_t i = 0; i < ncmds; i++) {
		if (end - at < 8)
			fail("truncated load commands");
		std::uint32_t cmd = s.le(at, 4, "load commands");
		std::uint32_t size = s.le(at + 4, 4, "load commands");
		if (size < 8 || size > end - at)
			fail("truncated load commands");
		switch (cmd) {
		case lc_segment_64: {
			Segment g;
			for (int k = 0; k < 16 && s.le(at + 8 + k, 1, "segment"); k++)
				g.name += static_cast<char>(s.le(at + 8 + k, 1, "segment"));
			g.addr = s.le(at + 24, 8, "segment");
			g.size = s.le(at + 32, 8, "segment");
			g.fileoff = s.le(at + 40, 8, "segment");
			g.filesize = s.le(at + 48, 8, "segment");
			g.prot = s.le(at + 60, 4, "segment");
			if (g.filesize > g.size || g.fileoff > s.size ||
			    s.size - g.fileoff < g.filesize)
				fail("segment " + g.name + " lies past the end of the slice");
			p.segments.push_back(g);
			break;
		}
		case lc_load_dylib:
		case lc_load_weak_dylib:
		case lc_reexport_dylib:
		case lc_load_upward_dylib: {
			std::string name;
			for (std::uint64_t k = s.le(at + 8, 4, "dylib"); k < size &&
			    s.le(at + k, 1, "dylib"); k++)
				name += static_cast<char>(s.le(at + k, 1, "dylib"));
			p.dylibs.push_back(name);
			break;
		}
		case lc_dyld_info:
		case lc_dyld_info_only:
			p.rebase_off = s.le(at + 8, 4, "dyld info");
			p.rebase_size = s.le(at + 12, 4, "dyld info");
			p.bind_off = s.le(at + 16, 4, "dyld info");
			p.bind_size = s.le(at + 20, 4, "dyld info");
			p.weak_off = s.le(at + 24, 4, "dyld info");
			p.weak_size = s.le(at + 28, 4, "dyld info");
			p.lazy_off = s.le(at + 32, 4, "dyld info");
			p.lazy_size = s.le(at + 36, 4, "dyld info");
			break;
		case lc_dyld_chained_fixups:
			fail("chained fixups (LC_DYLD_CHAINED_FIXUPS), which this runner "
			    "does not apply: it reads the classic rebase and bind opcodes");
		case lc_main:
			p.has_main = true;
			p.entry = s.le(at + 8, 8, "LC_MAIN");
			break;
		}
		at += size;
	}
	if (!p.has_main)
		fail("no LC_MAIN");
	if (p.weak_size != 0)
		fail("weak binds, which this runner does not apply");
	return p;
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
	std::fputs("zorbel_macho_runner: dyld_stub_binder called, though every "
	    "lazy bind was done at start\n", stderr);
	std::abort();
}

const char libsystem[] = "/usr/lib/libSystem.B.dylib";

struct Import {
	const char *name;
	void *addr;
};

const Import imports[] = {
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

// The program's memory: each segment at its address plus the slide.
struct Image {
	const Program *program;
	std::uint64_t slide = 0;

	std::uint64_t *
	slot(std::uint64_t segment, std::uint64_t offset) const
	{
		if (segment >= program->segments.size())
			fail("a fixup in segment " + std::to_string(segment) + ", which is not there");
		const Segment &g = program->segments[segment];
		if (offset > g.size || g.size - offset < 8)
			fail("a fixup past the end of segment " + g.name);
		return reinterpret_cast<std::uint64_t *>(g.addr + slide + offset);
	}
};

struct Opcodes {
	const Slice &s;
	std::uint64_t at, end;
	const char *what;

	bool more() const { return at < end; }
	unsigned byte() { return s.le(at++, 1, what); }
	std::uint64_t
	uleb()
	{
		std::uint64_t v = 0;
		for (int shift = 0;; shift += 7) {
			unsigned b = byte();
			if (shift < 64)
				v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
			if (!(b & 0x80))
				return v;
		}
	}
	std::int64_t
	sleb()
	{
		std::int64_t v = 0;
		int shift = 0;
		unsigned b;
		do {
			b = byte();
			if (shift < 64)
				v |= static_cast<std::int64_t>(b & 0x7F) << shift;
			shift += 7;
		} while (b & 0x80);
		if (shift < 64 && (b & 0x40))
			v |= -(static_cast<std::int64_t>(1) << shift);
		return v;
	}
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
rebase(const Slice &s, const Image &im)
{
	const Program &p = *im.program;
	Opcodes op{s, p.rebase_off, p.rebase_off + p.rebase_size, "rebase info"};
	std::uint64_t segment = 0, offset = 0;
	auto one = [&](std::uint64_t skip) {
		*im.slot(segment, offset) += im.slide;
		offset += 8 + skip;
	};
	while (op.more()) {
		unsigned b = op.byte(), imm = b & 0x0F;
		switch (b & 0xF0) {
		case 0x00: return;				// DONE
		case 0x10: if (imm != 1) fail("a rebase not of a pointer"); break;
		case 0x20: segment = imm; offset = op.uleb(); break;
		case 0x30: offset += op.uleb(); break;
		case 0x40: offset += imm * 8; break;
		case 0x50: for (unsigned k = 0; k < imm; k++) one(0); break;
		case 0x60: for (std::uint64_t k = 0, n = op.uleb(); k < n; k++) one(0); break;
		case 0x70: one(op.uleb()); break;
		case 0x80: {
			std::uint64_t n = op.uleb(), skip = op.uleb();
			for (std::uint64_t k = 0; k < n; k++)
				one(skip);
			break;
		}
		default: fail("an unknown rebase opcode");
		}
	}
}

void *
resolve(const Program &p, std::int64_t ordinal, const std::string &name)
{
	std::string dylib = ordinal >= 1 && static_cast<std::uint64_t>(ordinal) <= p.dylibs.size() ?
	    p.dylibs[ordinal - 1] : "library ordinal " + std::to_string(ordinal);
	if (dylib == libsystem)
		for (const Import &i : imports)
			if (name == i.name)
				return i.addr;
	fail("unknown import " + name + " from " + dylib);
}

// The lazy binds' stream ends each entry with DONE; the others end there.
void
bind(const Slice &s, const Image &im, std::uint64_t off, std::uint64_t size, bool lazy)
{
	const Program &p = *im.program;
	Opcodes op{s, off, off + size, lazy ? "lazy bind info" : "bind info"};
	std::uint64_t segment = 0, offset = 0;
	std::int64_t ordinal = 0, addend = 0;
	std::string name;
	auto one = [&](std::uint64_t skip) {
		*im.slot(segment, offset) = reinterpret_cast<std::uint64_t>(
		    resolve(p, ordinal, name)) + addend;
		offset += 8 + skip;
	};
	while (op.more()) {
		unsigned b = op.byte(), imm = b & 0x0F;
		switch (b & 0xF0) {
		case 0x00: if (!lazy) return; break;		// DONE
		case 0x10: ordinal = imm; break;
		case 0x20: ordinal = op.uleb(); break;
		case 0x30: ordinal = imm == 0 ? 0 : static_cast<std::int8_t>(0xF0 | imm); break;
		case 0x40: name = op.cstring(); break;
		case 0x50: if (imm != 1) fail("a bind not of a pointer"); break;
		case 0x60: addend = op.sleb(); break;
		case 0x70: segment = imm; offset = op.uleb(); break;
		case 0x80: offset += op.uleb(); break;
		case 0x90: one(0); break;
		case 0xA0: one(op.uleb()); break;
		case 0xB0: one(imm * 8); break;
		case 0xC0: {
			std::uint64_t n = op.uleb(), skip = op.uleb();
			for (std::uint64_t k = 0; k < n; k++)
				one(skip);
			break;
		}
		default: fail("an unknown bind opcode (threaded binds are not applied)");
		}
	}
}

int
protection(int vm_prot)
{
	return (vm_prot & 1 ? PROT_READ : 0) | (vm_prot & 2 ? PROT_WRITE : 0) |
	    (vm_prot & 4 ? PROT_EXEC : 0);
}

// Maps every segment that takes memory at its address, slid where this
// process has something there; __PAGEZERO, which only keeps the low 4 GiB
// unmapped, is left out.
bool
map_at(const Image &im)
{
	std::vector<std::pair<void *, std::size_t>> done;
	for (const Segment &g : im.program->segments) {
		if (g.size == 0 || g.prot == 0)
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

std::uint64_t
load(const Slice &s, const Program &p)
{
	Image im{&p};
	std::uint64_t low = UINT64_MAX, high = 0;
	for (const Segment &g : p.segments)
		if (g.size != 0 && g.prot != 0) {
			if (g.addr % getpagesize() != 0)
				fail("segment " + g.name + " is not page-aligned here");
			low = std::min(low, g.addr);
			high = std::max(high, g.addr + g.size);
		}
	if (high == 0)
		fail("no segment to map");
	if (std::getenv("ZORBEL_RUNNER_OCCUPY") != nullptr &&
	    mmap(reinterpret_cast<void *>(low), getpagesize(), PROT_NONE,
	    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) == MAP_FAILED)
		fail("cannot take the program's address");
	if (!map_at(im)) {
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
	for (const Segment &g : p.segments)
		if (g.size != 0 && g.prot != 0)
			std::memcpy(reinterpret_cast<void *>(g.addr + im.slide),
			    s.file->data() + s.offset + g.fileoff, g.filesize);
	rebase(s, im);
	bind(s, im, p.bind_off, p.bind_size, false);
	bind(s, im, p.lazy_off, p.lazy_size, true);

	std::uint64_t entry = 0;
	for (const Segment &g : p.segments) {
		if (g.size == 0 || g.prot == 0)
			continue;
		if (p.entry >= g.fileoff && p.entry < g.fileoff + g.filesize && (g.prot & 4))
			entry = g.addr + im.slide + (p.entry - g.fileoff);
		char *a = reinterpret_cast<char *>(g.addr + im.slide);
		if (g.prot & 4)
			__builtin___clear_cache(a, a + g.size);
		if (mprotect(a, g.size, protection(g.prot)) != 0)
			fail("cannot protect segment " + g.name);
	}
	if (entry == 0)
		fail("LC_MAIN's entry lies in no executable segment");
	return entry;
}

}

int
main(int argc, char *argv[])
{
	if (argc < 2) {
		std::fprintf(stderr, "usage: %s FILE [ARGUMENT...]\n", argv[0]);
		return 127;
	}
	file_name = argv[1];
	std::ifstream in(argv[1], std::ios::binary);
	if (!in)
		fail("cannot read it");
	std::string bytes{std::istreambuf_iterator<char>(in), {}};
	Slice s = own_slice(bytes);
	Program p = read_program(s);
	auto entry = reinterpret_cast<int (*)(int, char **, char **, char **)>(load(s, p));

	std::string path = std::string("executable_path=") + argv[1];
	char *apple[] = {path.data(), nullptr};
	std::exit(entry(argc - 1, argv + 1, environ, apple));
}
