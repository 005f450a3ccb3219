// A check whose verdict, 1, is read through a table of pointers: in a
// program that loads anywhere, each such pointer is a rebase, so the
// verdict arrives only if the Mach-O runner applies the rebases, with the
// slide where the program slides.

#include "driver.h"

namespace {

int accepted = 1;
int *const verdicts[] = {&accepted};

}

int
check(const char *)
{
	return *verdicts[0];
}
