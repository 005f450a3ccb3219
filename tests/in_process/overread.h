#ifndef ZORBEL_TESTS_OVERREAD_H
#define ZORBEL_TESTS_OVERREAD_H

#include "levels.h"

// The over-read tests on the declared level `level`, whose check is
// linked in (or called through); GoogleTest's options in argv.  Returns
// main's status: unknown level, no case run and any failure are failures.
int run_overread_tests(int argc, char *argv[], const char *level);

#endif
