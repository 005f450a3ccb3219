// readers ELF PE MACHO WASM: the time and the peak memory of each reader
// of tests/harness/format/ on files of about 5 MB made from the four given
// (a level of each format, the Mach-O one universal) with one table grown
// to its limit, and on the four as they are.  Each case runs in a process
// of its own, which makes its file, its memory capped at 4 GiB and its
// time at 60 s; a reader that needs more is told so.  The peak is the
// process's, its file and the four given included.  Bytes, not seconds, are what a reader owes a file: it should take
// time and memory in proportion to the file, whatever its tables claim.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "format/image.h"
#include "format/macho.h"
#include "format/macho_format.h"
#include "format/wasm.h"

namespace {

std::string
read_file(const char *path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in) {
		std::fprintf(stderr, "readers: cannot read %s\n", path);
		std::exit(2);
	}
	return {std::istreambuf_iterator<char>(in), {}};
}

std::uint64_t
get(const std::string &b, std::size_t at, int size)
{
	std::uint64_t v = 0;
	for (int i = size - 1; i >= 0; i--)
		v = v << 8 | static_cast<unsigned char>(b.at(at + i));
	return v;
}

void
uleb(std::string &out, std::uint64_t v)
{
	do {
		out += static_cast<char>((v & 0x7F) | (v >> 7 ? 0x80 : 0));
		v >>= 7;
	} while (v);
}

// The largest ordinary section count (0xff00 less one), each section
// named by the first byte of one name of 64 KiB.
std::string
elf_names(std::string b)
{
	const std::uint64_t n = 0xFEFF, name = 64 * 1024;
	std::uint64_t names = b.size();
	b += '\0';
	b += std::string(name - 2, 'n');
	b += '\0';
	std::uint64_t table = b.size();
	b += std::string(n * 64, '\0');
	put_le(b, table + 64 + 4, 3, 4);			// section 1: SHT_STRTAB
	put_le(b, table + 64 + 0x18, names, 8);
	put_le(b, table + 64 + 0x20, name, 8);
	for (std::uint64_t i = 2; i < n; i++) {
		put_le(b, table + i * 64, 1, 4);		// sh_name
		put_le(b, table + i * 64 + 4, 1, 4);	// SHT_PROGBITS, no bytes
	}
	put_le(b, 0x28, table, 8);
	put_le(b, 0x3A, 64, 2);
	put_le(b, 0x3C, n, 2);
	put_le(b, 0x3E, 1, 2);
	return b;
}

// The x86-64 slice alone, and its LC_SYMTAB and LC_DYLD_INFO_ONLY.
struct Thin {
	std::string b;
	std::size_t symtab = 0, info = 0;
	std::uint64_t segment = 0, slot = 0;	// the last bind's
};

Thin
thin(const std::string &universal)
{
	MachO m = macho(universal, "x86_64");
	Thin t{universal.substr(m.image.offset, m.image.size)};
	std::size_t at = 32;
	for (std::uint64_t i = 0, n = get(t.b, 16, 4); i < n; i++, at += get(t.b, at + 4, 4)) {
		if (get(t.b, at, 4) == macho_format::lc_symtab)
			t.symtab = at;
		if (get(t.b, at, 4) == macho_format::lc_dyld_info_only)
			t.info = at;
	}
	for (const Fixup &f : m.fixups)
		if (f.kind == Fixup::bind) {
			t.segment = f.segment;
			t.slot = f.offset + (f.count - 1) * f.stride;
		}
	return t;
}

// A string table of 4 MiB, one name, and 16,384 symbols all named by it.
std::string
macho_strings(const std::string &universal)
{
	Thin t = thin(universal);
	const std::uint64_t size = 4 << 20, n = 16384;
	std::uint64_t strings = t.b.size();
	t.b += '\0';
	t.b += std::string(size - 2, 'n');
	t.b += '\0';
	std::uint64_t symbols = t.b.size();
	for (std::uint64_t i = 0; i < n; i++) {
		std::string sym(16, '\0');
		put_le(sym, 0, 1, 4);			// n_strx
		sym[4] = 0x01;				// N_UNDF | N_EXT
		t.b += sym;
	}
	put_le(t.b, t.symtab + 8, symbols, 4);
	put_le(t.b, t.symtab + 12, n, 4);
	put_le(t.b, t.symtab + 16, strings, 4);
	put_le(t.b, t.symtab + 20, size, 4);
	return t.b;
}

// One name of 64 KiB, then a million and more binds of it, 5 MB of them.
std::string
macho_binds(const std::string &universal)
{
	Thin t = thin(universal);
	std::string s = "\x11\x40";			// ordinal 1, the name
	s += std::string(64 * 1024, 'n');
	s += '\0';
	s += '\x51';					// BIND_TYPE_POINTER
	std::string again(1, static_cast<char>(0x70 | t.segment));
	uleb(again, t.slot);
	again += '\x90';
	while (s.size() < (5u << 20))
		s += again;
	s += '\0';
	put_le(t.b, t.info + 16, t.b.size(), 4);
	put_le(t.b, t.info + 20, s.size(), 4);
	return t.b + s;
}

// 5 MB of rebases, two slots by turns.
std::string
macho_rebases(const std::string &universal)
{
	Thin t = thin(universal);
	std::string s = "\x11";			// REBASE_TYPE_POINTER
	std::string at8(1, static_cast<char>(0x20 | t.segment)), at0 = at8;
	uleb(at8, 8);
	uleb(at0, 0);
	while (s.size() < (5u << 20))
		s += at8 + "\x51" + at0 + "\x51";
	s += '\0';
	put_le(t.b, t.info + 8, t.b.size(), 4);
	put_le(t.b, t.info + 12, s.size(), 4);
	return t.b + s;
}

// A name section of a million functions, 5 MB.
std::string
wasm_names(std::string b)
{
	std::string names, sub, section;
	std::uint64_t n = 0;
	while (names.size() < (5u << 20) - 16) {
		uleb(names, n++);
		names += "\x01" "f";
	}
	uleb(sub, n);
	sub += names;
	std::string content = "\x04name\x01";
	uleb(content, sub.size());
	content += sub;
	section = '\0';
	uleb(section, content.size());
	return b + section + content;
}

struct Case {
	const char *name;
	std::function<std::string()> make;
	std::function<void(const std::string &)> read;
};

// The case in a process of its own: what the reader said, its time and
// the process's peak memory.
void
measure(const Case &c)
{
	int out[2];
	if (pipe(out) != 0)
		std::exit(2);
	pid_t pid = fork();
	if (pid == 0) {
		// The file made here, so that the peak is this case's alone.
		close(out[0]);
		std::string bytes = c.make();
		rlimit as{4ull << 30, 4ull << 30};
		setrlimit(RLIMIT_AS, &as);
		alarm(60);
		timespec t0, t1;
		clock_gettime(CLOCK_MONOTONIC, &t0);
		std::string said = "read";
		try {
			c.read(bytes);
		} catch (const std::bad_alloc &) {
			said = "ran out of memory (4 GiB)";
		} catch (const std::exception &e) {
			said = std::string("refused: ") + e.what();
		}
		clock_gettime(CLOCK_MONOTONIC, &t1);
		double ms = (t1.tv_sec - t0.tv_sec) * 1e3 + (t1.tv_nsec - t0.tv_nsec) / 1e6;
		said = std::to_string(bytes.size()) + " " + std::to_string(ms) + " " + said;
		ssize_t ignored = write(out[1], said.data(), said.size());
		(void)ignored;
		_exit(0);
	}
	close(out[1]);
	std::string said;
	char buf[4096];
	for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
		said.append(buf, n);
	close(out[0]);
	int status;
	rusage use{};
	wait4(pid, &status, 0, &use);
	std::size_t size = 0;
	double ms = 0;
	char rest[4096] = "";
	std::sscanf(said.c_str(), "%zu %lf %4095[^\n]", &size, &ms, rest);
	said = rest;
	if (WIFSIGNALED(status))
		said = WTERMSIG(status) == SIGALRM ? "no end after 60 s" :
		    "killed by signal " + std::to_string(WTERMSIG(status));
	if (said.size() > 70)
		said = said.substr(0, 67) + "...";
	std::printf("%-16s %9zu bytes %10.1f ms %8.1f MB  %s\n", c.name, size, ms,
	    use.ru_maxrss / 1024.0, said.c_str());
	std::fflush(stdout);
}

}

int
main(int argc, char *argv[])
{
	if (argc != 5) {
		std::fprintf(stderr, "usage: %s ELF PE MACHO WASM\n", argv[0]);
		return 2;
	}
	std::string elf = read_file(argv[1]), pe = read_file(argv[2]),
	    mach = read_file(argv[3]), wasm_file = read_file(argv[4]);
	auto read_elf = [](const std::string &b) { elf_image(b); };
	auto read_pe = [](const std::string &b) { pe_image(b); };
	auto read_macho = [](const std::string &b) { macho(b, "x86_64"); };
	auto read_wasm = [](const std::string &b) { wasm(b); };
	std::printf("%-16s %15s %13s %11s  %s\n", "case", "size", "time", "peak", "the reader");
	const Case cases[] = {
		{"elf", [&] { return elf; }, read_elf},
		{"elf_names", [&] { return elf_names(elf); }, read_elf},
		{"pe", [&] { return pe; }, read_pe},
		{"macho", [&] { return mach; }, read_macho},
		{"macho_strings", [&] { return macho_strings(mach); }, read_macho},
		{"macho_binds", [&] { return macho_binds(mach); }, read_macho},
		{"macho_rebases", [&] { return macho_rebases(mach); }, read_macho},
		{"wasm", [&] { return wasm_file; }, read_wasm},
		{"wasm_names", [&] { return wasm_names(wasm_file); }, read_wasm},
	};
	for (const Case &c : cases)
		measure(c);
}
