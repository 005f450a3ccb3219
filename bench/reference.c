/*
 * The floor a level's start-up is held to: the same message through stdio,
 * FAILURE_MESSAGE from tests/facts.cmake (message.h, made at configure).
 */
#include <stdio.h>

#include "message.h"

int
main(void)
{
	fputs(FAILURE_MESSAGE, stdout);
	return 1;
}
