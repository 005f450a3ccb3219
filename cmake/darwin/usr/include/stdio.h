/*
 * Darwin's stdio, as far as the levels use it: libSystem's standard output
 * stream and fputs.  Darwin names the stream __stdoutp; FILE stays opaque,
 * since only pointers to it pass.
 */
#ifndef ZORBEL_DARWIN_STDIO_H
#define ZORBEL_DARWIN_STDIO_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct __sFILE FILE;

extern FILE *__stdoutp;
#define stdout __stdoutp

int fputs(const char *, FILE *);

#ifdef __cplusplus
}
#endif

#endif
