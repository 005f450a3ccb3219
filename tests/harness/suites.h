#ifndef ZORBEL_TESTS_SUITES_H
#define ZORBEL_TESTS_SUITES_H

#include <string>

// Which of the harness's suites apply to what it is given, in one table
// (suites.cpp).  CTest names groups of them (--suites=binary,check); a run
// by hand takes the groups of what it was told: a level's, or the
// driver's.  Either way only the suites for the file's own format are
// picked, and a case of a suite that does not apply to the file or to this
// run (a Mach-O suite asked for on an ELF file, a run of a program that
// nothing here starts) is reported skipped, with the reason.

// The --gtest_filter that selects the groups named, comma-separated, or if
// none the default ones, for the file under test; "" and `error` set for a
// group of no such name.
std::string filter_for(const std::string &groups, std::string &error);

// The groups the table names, in its order: "binary, readers, ...", and
// those a run takes when none is named, with --level and without.
std::string group_names();
std::string default_groups(bool level);

// The suites compiled in that the table does not know, which no group
// would ever run; "" if none.
std::string suites_not_in_the_table();

// Makes GoogleTest skip, saying why, each case of a suite that does not
// apply.
void skip_what_does_not_apply();

#endif
