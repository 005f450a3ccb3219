/*
 * Darwin's stdio, as far as the levels use it: libSystem's standard output
 * stream and fputs, and for the tests' driver stub its standard error
 * stream and fwrite.  Darwin names the streams __stdoutp and __stderrp;
 * FILE stays opaque, since only pointers to it pass.
 */
#ifndef ZORBEL_DARWIN_STDIO_H
#define ZORBEL_DARWIN_STDIO_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __sFILE FILE;

#ifndef ZORBEL_DARWIN_SIZE_T
#define ZORBEL_DARWIN_SIZE_T
typedef __SIZE_TYPE__ size_t;
#endif

extern FILE *__stdoutp;
extern FILE *__stderrp;
#define stdout __stdoutp
#define stderr __stderrp

int fputs(const char *, FILE *);
size_t fwrite(const void *, size_t, size_t, FILE *);

#ifdef __cplusplus
}
#endif

#endif
