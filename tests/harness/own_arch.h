#ifndef ZORBEL_TESTS_OWN_ARCH_H
#define ZORBEL_TESTS_OWN_ARCH_H

// The slice of a universal file that this program can run, as Mach-O's
// tools name it: that of the processor it is built for.
#if defined(__x86_64__)
inline const char *const own_arch = "x86_64";
#elif defined(__aarch64__)
inline const char *const own_arch = "arm64";
#else
#error "a Mach-O slice's code runs here only on x86-64 or arm64"
#endif

#endif
