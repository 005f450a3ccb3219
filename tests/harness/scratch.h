#ifndef ZORBEL_TESTS_SCRATCH_H
#define ZORBEL_TESTS_SCRATCH_H

#include <string>

// The run's own folder for the files it makes (patched copies, crafted
// files, slices): made with mkdtemp under TMPDIR (or /tmp) when first
// asked for, so that no other run and no other user has its names, and
// removed with all it holds when the harness ends, by returning, by
// exit, or by SIGTERM, SIGINT or SIGHUP.  A run killed outright leaves
// it to whoever set TMPDIR (the tests' fixture empties theirs).

// The path of `name` in that folder.
std::string scratch(const std::string &name);

// Writes a new file there: opened exclusively and never through a link,
// so that a name planted before cannot be written through.
void write_new_file(const std::string &path, const std::string &bytes, bool executable);

#endif
