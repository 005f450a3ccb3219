#ifndef ZORBEL_TESTS_ARGS_H
#define ZORBEL_TESTS_ARGS_H

#include <string>

// The value of `arg` if it is `--name=value`.
inline bool
option_value(const std::string &arg, const std::string &name, std::string &value)
{
	std::string prefix = name + "=";
	if (arg.compare(0, prefix.size(), prefix) != 0)
		return false;
	value = arg.substr(prefix.size());
	return true;
}

#endif
