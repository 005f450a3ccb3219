// A check of another shape than the levels': its expected bytes in a local
// array of eight, compared in one loop, and the verdict 0 even when all
// eight match.  Never shipped: it shows that a level of such a shape is
// tested as far as its shape allows.  The array also makes clang's stack
// protector, on by default for Darwin, guard the frame.
#include "driver.h"

extern "C" int
check(const char *candidate)
{
	const char expected[8] = {'l', '0', '0', 'p', '3', 'd', '!', '?'};
	for (int i = 0; i < 8; i++)
		if (candidate[i] != expected[i])
			return 0;
	return 0;
}
