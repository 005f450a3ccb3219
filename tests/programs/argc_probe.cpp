// Prints the argc it was started with.  Started with an empty argument
// vector, it tells whether one reaches a program here: Linux 5.18 and later
// hand such a program one empty argument instead.

#include <cstdio>

int
main(int argc, char *[])
{
	std::printf("%d", argc);
	return 0;
}
