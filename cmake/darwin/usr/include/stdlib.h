/*
 * Darwin's stdlib, as far as the tests' driver stub uses it: it reads the
 * verdict it is to give from the environment.
 */
#ifndef ZORBEL_DARWIN_STDLIB_H
#define ZORBEL_DARWIN_STDLIB_H

#ifdef __cplusplus
extern "C" {
#endif

char *getenv(const char *);
long strtol(const char *, char **, int);

#ifdef __cplusplus
}
#endif

#endif
