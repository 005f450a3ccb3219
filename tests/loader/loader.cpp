// A macOS level's check, run where macOS is not: its machine code is taken
// from the slice of this processor, by the symbol table, into executable
// memory of this process and called there.  That needs nothing of Darwin:
// the check is position independent, calls nothing, and keeps the calling
// convention that Linux has on the same processor.
//
//   <level>_loader --file=PATH [--call=CANDIDATE] [GoogleTest options]
//
// With --call it prints the verdict on one candidate; without it runs the
// over-read tests on the loaded check.

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <sys/mman.h>

#include <gtest/gtest.h>

#include "driver.h"
#include "macho.h"

namespace {

#if defined(__x86_64__)
const char *const here = "x86_64";
#elif defined(__aarch64__)
const char *const here = "arm64";
#else
#error "the loaded code runs only on x86-64 or arm64"
#endif

int (*loaded)(const char *);

void
load(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		throw std::runtime_error("cannot read " + path);
	std::string bytes{std::istreambuf_iterator<char>(in), {}};
	Code code = function_code(macho(bytes, here), "_check");
	if (code.size == 0)
		throw std::runtime_error("_check has no code");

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
	testing::InitGoogleTest(&argc, argv);
	std::string file;
	const char *call = nullptr;
	for (int i = 1; i < argc; i++) {
		if (std::strncmp(argv[i], "--file=", 7) == 0)
			file = argv[i] + 7;
		else if (std::strncmp(argv[i], "--call=", 7) == 0)
			call = argv[i] + 7;
		else {
			std::cerr << argv[0] << ": unknown option " << argv[i] << "\n";
			return 2;
		}
	}
	if (file.empty()) {
		std::cerr << argv[0] << ": give --file=PATH, a Mach-O file with a "
		    << here << " slice\n";
		return 2;
	}
	try {
		load(file);
	} catch (const std::exception &e) {
		std::cerr << argv[0] << ": " << file << ": " << e.what() << "\n";
		return 2;
	}
	if (call != nullptr) {
		std::printf("%d\n", check(call));
		return 0;
	}
	return RUN_ALL_TESTS();
}
