#include "driver.h"

/*
 * One comparison per position, written out: no string, table or loop holds
 * the password, so it exists only as the immediates of five compares.
 * Even a full match is rejected.
 */
int
check(const char *candidate)
{
	if (candidate[0] != 'n')
		return 0;
	if (candidate[1] != '0')
		return 0;
	if (candidate[2] != 'p')
		return 0;
	if (candidate[3] != '3')
		return 0;
	if (candidate[4] != '!')
		return 0;
	return 0;
}
