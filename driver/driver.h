#ifndef ZORBEL_DRIVER_H
#define ZORBEL_DRIVER_H

/*
 * The one thing a level supplies: a verdict on the candidate, nonzero to
 * accept.  The candidate is the first argument as the runtime delivered it
 * and belongs to the runtime; a check only reads it, never past its NUL.
 * C linkage so that the symbol table names the routine plainly.
 */
extern "C" int check(const char *candidate);

#endif
