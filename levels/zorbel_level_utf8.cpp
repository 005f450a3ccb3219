#include "driver.h"

/*
 * Nine comparisons, one per position: five ASCII characters, then the four
 * UTF-8 bytes of U+1F47E written as the ints 240, 159, 145 and 190.  Each
 * byte is widened as signed char whatever the signedness of plain char, so
 * it lies in -128..127 and the last four compares can never be equal.
 *
 * The widened byte goes through a variable of its own: written inside the
 * condition, the compiler sees the limited range and folds the last four
 * compares away even without optimisation, and the level loses its puzzle.
 */
int
check(const char *candidate)
{
	int c;

	c = static_cast<signed char>(candidate[0]);
	if (c != 0x7A)		/* z */
		return 0;
	c = static_cast<signed char>(candidate[1]);
	if (c != 0x30)		/* 0 */
		return 0;
	c = static_cast<signed char>(candidate[2]);
	if (c != 0x72)		/* r */
		return 0;
	c = static_cast<signed char>(candidate[3]);
	if (c != 0x62)		/* b */
		return 0;
	c = static_cast<signed char>(candidate[4]);
	if (c != 0x33)		/* 3 */
		return 0;
	c = static_cast<signed char>(candidate[5]);
	if (c != 240)
		return 0;
	c = static_cast<signed char>(candidate[6]);
	if (c != 159)
		return 0;
	c = static_cast<signed char>(candidate[7]);
	if (c != 145)
		return 0;
	c = static_cast<signed char>(candidate[8]);
	if (c != 190)
		return 0;
	return 1;
}
