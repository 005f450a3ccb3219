#ifndef ZORBEL_TESTS_OWN_ARCH_H
#define ZORBEL_TESTS_OWN_ARCH_H

// The slice of a universal file that this program can run, as Mach-O's
// tools name it: that of the processor it is built for.
#if defined(__x86_64__)
inline const char *const own_arch = "x86_64";
#elif defined(__aarch64__)
inline const char *const own_arch = "arm64";
#elif defined(__riscv) && __riscv_xlen == 64
inline const char *const own_arch = "riscv64";
#else
#error "own_arch.h names no processor of this build machine's: add it"
#endif

#endif
