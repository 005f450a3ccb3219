// What dyld does for a macOS program, as far as the tests need it: the
// slice of this processor is mapped at its own addresses (or slid), its
// rebases and binds applied up front.  What it imports is bound by name
// from a closed table to the C library here, which behaves as libSystem
// does for these calls; the calling convention is the one Linux has on the
// same processor.  The file is read by the tests' Mach-O reader, which
// decodes the dyld info opcodes and holds each fixup to its segment; here
// they are applied.

#include "dyld.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

// glibc's, which no header declares: what a failed canary check calls.
extern "C" [[noreturn]] void __stack_chk_fail();

namespace {

[[noreturn]] void
fail(const std::string &what)
{
	throw Refusal(what);
}

// The system's failure, errno's reason with it.
[[noreturn]] void
system_failure(const std::string &what)
{
	throw SystemFailure(what + ": " + std::strerror(errno));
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

// Where an import is bound to: a closed table of libSystem's names.
void *
resolve(const MachO &m, const Fixup &f)
{
	std::string dylib = f.ordinal >= 1 && static_cast<std::uint64_t>(f.ordinal) <=
	    m.dylibs.size() ? m.dylibs[f.ordinal - 1] :
	    "library ordinal " + std::to_string(f.ordinal);
	if (dylib == libsystem)
		for (const Import &i : imports)
			if (f.symbol == i.name)
				return i.addr;
	fail(std::string(f.kind == Fixup::lazy_bind ? "lazy bind info" : "bind info") +
	    ": unknown import " + std::string(f.symbol) + " from " + dylib);
}

// The reader has held every run to its segment, aligned and writable.
void
fix_up(const MachO &m, std::uint64_t slide)
{
	for (const Fixup &f : m.fixups) {
		std::uint64_t value = f.kind == Fixup::rebase ? 0 :
		    reinterpret_cast<std::uint64_t>(resolve(m, f)) +
		    static_cast<std::uint64_t>(f.addend);
		char *at = reinterpret_cast<char *>(m.segments[f.segment].addr + slide + f.offset);
		for (std::uint64_t k = 0; k < f.count; k++) {
			auto *slot = reinterpret_cast<std::uint64_t *>(at + k * f.stride);
			if (f.kind == Fixup::rebase)
				*slot += slide;
			else
				*slot = value;
		}
	}
}

int
protection(std::uint32_t vm_prot)
{
	return (vm_prot & 1 ? PROT_READ : 0) | (vm_prot & 2 ? PROT_WRITE : 0) |
	    (vm_prot & 4 ? PROT_EXEC : 0);
}


// Maps every such segment at its address plus the slide; false where this
// process has something there already.
bool
map_at(const MachO &m, std::uint64_t slide)
{
	std::vector<const Segment *> done;
	for (const Segment &g : m.segments) {
		if (!mapped(g))
			continue;
		void *want = reinterpret_cast<void *>(g.addr + slide);
		void *got = mmap(want, g.size, PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
		if (got != want) {
			if (got != MAP_FAILED)
				munmap(got, g.size);
			for (const Segment *d : done)
				munmap(reinterpret_cast<void *>(d->addr + slide), d->size);
			return false;
		}
		done.push_back(&g);
	}
	return true;
}

// The mapped program, taken out again if loading it fails.
struct Mapping {
	const MachO &m;
	std::uint64_t slide;
	bool kept = false;
	~Mapping()
	{
		if (!kept)
			unload(m, {slide, 0});
	}
};

}

std::uint64_t
executable_function(const MachO &m, const std::string &symbol)
{
	std::uint64_t addr = function_address(m, symbol);
	for (const Segment &g : m.segments)
		if (mapped(g) && addr >= g.addr && addr - g.addr < g.size) {
			if (!(g.initprot & 4))
				refuse("symbol " + symbol, "n_value", addr, "lies in segment " +
				    g.name + ", which is not executable");
			return addr;
		}
	refuse("symbol " + symbol, "n_value", addr, "lies in no segment that is mapped");
}

Loaded
load(const std::string &b, const MachO &m)
{
	if (m.chained_fixups)
		fail("load commands: LC_DYLD_CHAINED_FIXUPS, which this runner does not "
		    "apply: it reads the classic rebase and bind opcodes");
	if (!m.has_main)
		fail("load commands: no LC_MAIN");
	if (m.weak_bind.size != 0)
		refuse("LC_DYLD_INFO", "weak_bind_size", m.weak_bind.size,
		    "weak binds, which this runner does not apply");

	std::uint64_t low = UINT64_MAX, high = 0;
	const Segment *first = nullptr, *last = nullptr;
	for (const Segment &g : m.segments)
		if (mapped(g)) {
			if (first == nullptr || g.addr < first->addr)
				first = &g;
			if (last == nullptr || g.addr + g.size > last->addr + last->size)
				last = &g;
			if (g.addr % getpagesize() != 0)
				refuse("segment " + g.name, "vmaddr", g.addr, "not aligned to this "
				    "machine's pages (" + std::to_string(getpagesize()) + " bytes)");
			low = std::min(low, g.addr);
			high = std::max(high, g.addr + g.size);
		}
	if (high == 0)
		fail("load commands: no segment to map");
	// Taken already (EEXIST) is as good: by AddressSanitizer's shadow, say.
	if (std::getenv("ZORBEL_RUNNER_OCCUPY") != nullptr &&
	    mmap(reinterpret_cast<void *>(low), getpagesize(), PROT_NONE,
	    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) == MAP_FAILED &&
	    errno != EEXIST)
		system_failure("cannot take the program's address");
	std::uint64_t slide = 0;
	if (!map_at(m, slide)) {
		if (std::getenv("ZORBEL_RUNNER_AT_HOME") != nullptr)
			fail("the program's preferred address is taken");
		// Taken: anywhere the whole image fits.
		void *free = mmap(nullptr, high - low, PROT_NONE,
		    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (free == MAP_FAILED)
			system_failure("no room for the program's segments, " + first->name + " at " +
			    hex(low) + " to the end of " + last->name + " at " + hex(high) + " (" +
			    std::to_string(high - low) + " bytes)");
		munmap(free, high - low);
		slide = reinterpret_cast<std::uint64_t>(free) - low;
		if (!map_at(m, slide))
			system_failure("cannot map the program's segments where there was room");
	}
	Mapping mapping{m, slide};
	for (const Segment &g : m.segments)
		if (mapped(g))
			std::memcpy(reinterpret_cast<void *>(g.addr + slide),
			    b.data() + g.offset, g.filesize);
	fix_up(m, slide);

	std::uint64_t entry = 0;
	for (const Segment &g : m.segments) {
		if (!mapped(g))
			continue;
		if (m.entry >= g.offset && m.entry < g.offset + g.filesize && (g.initprot & 4))
			entry = g.addr + slide + (m.entry - g.offset);
		char *a = reinterpret_cast<char *>(g.addr + slide);
		if (g.initprot & 4)
			__builtin___clear_cache(a, a + g.size);
		if (mprotect(a, g.size, protection(g.initprot)) != 0)
			system_failure("cannot protect segment " + g.name);
	}
	if (entry == 0)
		refuse("LC_MAIN", "entryoff", m.entry - m.image.offset,
		    "lies in no executable segment");
	mapping.kept = true;
	return {slide, entry};
}

void
unload(const MachO &m, const Loaded &loaded)
{
	for (const Segment &g : m.segments)
		if (mapped(g))
			munmap(reinterpret_cast<void *>(g.addr + loaded.slide), g.size);
}
