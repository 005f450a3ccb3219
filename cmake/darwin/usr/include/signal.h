/*
 * Darwin's signal(3), as far as the levels use it: ignoring the signals of
 * a write that cannot be done.  The numbers are Darwin's.
 */
#ifndef ZORBEL_DARWIN_SIGNAL_H
#define ZORBEL_DARWIN_SIGNAL_H

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*sig_t)(int);

sig_t signal(int, sig_t);

#define SIG_IGN ((sig_t)1)

#define SIGPIPE 13
#define SIGXFSZ 25

#ifdef __cplusplus
}
#endif

#endif
