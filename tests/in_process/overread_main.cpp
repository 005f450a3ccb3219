// overread_test --level=NAME [GoogleTest options]: the over-read tests of
// the check linked in, with the cases of its declared level.

#include <iostream>
#include <string>

#include "args.h"
#include "overread.h"

int
main(int argc, char *argv[])
{
	std::string level;
	for (int i = 1; i < argc; i++)
		option_value(argv[i], "--level", level);
	if (level.empty()) {
		std::cerr << argv[0] << ": give --level=NAME, the level of the check linked in\n";
		return 2;
	}
	return run_overread_tests(argc, argv, level.c_str());
}
