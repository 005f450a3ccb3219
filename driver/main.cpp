/* WASI has no signals: a failed write there is only a failed write. */
#ifndef __wasi__
#include <csignal>
#endif
#include <cstdio>

#include "driver.h"

int
main(int argc, char *argv[])
{
	/*
	 * Output that cannot be written must not turn the verdict into a
	 * signal: not a reader that went away, nor a file-size limit.  The
	 * write then merely fails, and the status still follows the verdict.
	 */
#ifdef SIGPIPE
	std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
	std::signal(SIGXFSZ, SIG_IGN);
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
