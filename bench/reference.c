/* The floor a level's start-up is held to: the same message through stdio. */
#include <stdio.h>

int
main(void)
{
	fputs("\n\xF0\x9F\x92\x80 try h4rd3r\n\n", stdout);
	return 1;
}
