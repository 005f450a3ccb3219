#ifndef ZORBEL_TESTS_OWN_ARCH_H
#define ZORBEL_TESTS_OWN_ARCH_H

#include <cstdio>
#include <cstdlib>

#include "format/processors.h"

// The processor this program is built for, as its own ELF header says
// (the tools run on Linux, under qemu-user too, which shows a program its
// own file): the slice of a universal file that it can run, as Mach-O's
// tools name it.
inline const char *
own_machine()
{
	unsigned char h[20] = {};
	std::FILE *f = std::fopen("/proc/self/exe", "rb");
	std::size_t n = f ? std::fread(h, 1, sizeof h, f) : 0;
	if (f)
		std::fclose(f);
	const Processor *p = n == sizeof h ?
	    processor_numbered(&Processor::elf_machine, h[18] | h[19] << 8) : nullptr;
	if (p == nullptr) {
		std::fprintf(stderr, "this program's own file names no processor of "
		    "tests/harness/processors.def\n");
		std::abort();
	}
	return p->name;
}

inline const char *const own_arch = own_machine();

#endif
