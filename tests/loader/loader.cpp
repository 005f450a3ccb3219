// A macOS level's check, run where macOS is not: its machine code is taken
// from the slice of this processor, by the symbol table, into executable
// memory of this process and called there.  That needs nothing of Darwin:
// the check is position independent, calls nothing, and keeps the calling
// convention that Linux has on the same processor.
//
//   zorbel_loader --file=PATH --level=NAME [GoogleTest options]
//   zorbel_loader --file=PATH --call=CANDIDATE
//
// With --call it prints the verdict on one candidate; without it runs the
// over-read tests of the declared level NAME on the loaded check.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <sys/mman.h>

#include "args.h"
#include "driver.h"
#include "format/macho.h"
#include "overread.h"
#include "own_arch.h"

namespace {

int (*loaded)(const char *);

void
load(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		throw std::runtime_error("cannot read " + path);
	std::string bytes{std::istreambuf_iterator<char>(in), {}};
	Code code = function_code(macho(bytes, own_arch), "_check");
	if (code.size == 0)
		throw std::runtime_error("_check has no code");
	if (code.offset > bytes.size() || code.size > bytes.size() - code.offset)
		throw std::runtime_error("_check's code lies past the end of the file");

	void *p = mmap(nullptr, code.size, PROT_READ | PROT_WRITE,
	    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (p == MAP_FAILED)
		throw std::runtime_error("mmap failed");
	std::memcpy(p, bytes.data() + code.offset, code.size);
	if (mprotect(p, code.size, PROT_READ | PROT_EXEC) != 0)
		throw std::runtime_error("mprotect failed");
	// arm64 fetches instructions through a cache of its own.
	__builtin___clear_cache(static_cast<char *>(p), static_cast<char *>(p) + code.size);
	loaded = reinterpret_cast<int (*)(const char *)>(p);
}

}

// What the over-read tests call.
int
check(const char *candidate)
{
	return loaded(candidate);
}

int
main(int argc, char *argv[])
{
	std::string file, call, level;
	bool calling = false;
	for (int i = 1; i < argc; i++) {
		std::string a = argv[i];
		if (a.rfind("--gtest_", 0) == 0 || option_value(a, "--file", file) ||
		    option_value(a, "--level", level))
			continue;
		if (option_value(a, "--call", call)) {
			calling = true;
			continue;
		}
		std::cerr << argv[0] << ": unknown option " << a << "\n";
		return 2;
	}
	if (file.empty() || (!calling && level.empty())) {
		std::cerr << argv[0] << ": give --file=PATH, a Mach-O file with a "
		    << own_arch << " slice, and --level=NAME or --call=CANDIDATE\n";
		return 2;
	}
	try {
		load(file);
	} catch (const std::exception &e) {
		std::cerr << argv[0] << ": " << file << ": " << e.what() << "\n";
		return 2;
	}
	if (calling) {
		std::printf("%d\n", check(call.c_str()));
		return 0;
	}
	return run_overread_tests(argc, argv, level.c_str());
}
