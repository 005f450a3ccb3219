// A check whose verdict the test chooses (ZORBEL_VERDICT), linked with the
// real driver so that its success path can be run.  It echoes the candidate
// to stderr to show which bytes arrived.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver.h"

int
check(const char *candidate)
{
	const char *verdict = std::getenv("ZORBEL_VERDICT");

	std::fwrite(candidate, 1, std::strlen(candidate), stderr);
	return verdict ? static_cast<int>(std::strtol(verdict, nullptr, 10)) : 0;
}
