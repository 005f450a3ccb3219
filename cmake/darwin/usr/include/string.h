/*
 * Darwin's string.h, as far as the tests' driver stub uses it.
 */
#ifndef ZORBEL_DARWIN_STRING_H
#define ZORBEL_DARWIN_STRING_H

#ifndef ZORBEL_DARWIN_SIZE_T
#define ZORBEL_DARWIN_SIZE_T
typedef __SIZE_TYPE__ size_t;
#endif

#ifdef __cplusplus
extern "C" {
#endif

size_t strlen(const char *);

#ifdef __cplusplus
}
#endif

#endif
