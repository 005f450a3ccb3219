#include <csignal>
#include <cstdio>

#include "driver.h"

int
main(int argc, char *argv[])
{
#ifdef SIGPIPE
	/* A reader that went away must not turn the verdict into a signal. */
	std::signal(SIGPIPE, SIG_IGN);
#endif
	/* argc may be 0: a run without a candidate is simply rejected. */
	int verdict = argc >= 2 ? check(argv[1]) : 0;

	if (verdict != 0) {
		std::fputs("\n👍 b0rn 2 h@ck!\n\n", stdout);
		return 0;
	}
	std::fputs("\n💀 try h4rd3r\n\n", stdout);
	return 1;
}
