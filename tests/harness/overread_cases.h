#ifndef ZORBEL_TESTS_OVERREAD_CASES_H
#define ZORBEL_TESTS_OVERREAD_CASES_H

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "levels.h"

// The candidates of the over-read tests, wherever check runs: each is
// placed so that its last byte is the last one readable, and check must
// read exactly `reads` and reject (one byte less placed, and it faults).
struct ReadCase {
	std::string name;
	std::string reads;	// exactly the bytes check has to read
};

// Past the reachable run no byte can be equal: the read stops at the next
// position, whatever the byte there.
inline std::vector<ReadCase>
overread_cases(const Level &level)
{
	const std::string &v = level.value;
	const std::size_t r = level.reachable;
	std::vector<ReadCase> c = {
		{"empty", std::string(1, '\0')},
		{"wrong_first_byte", std::string(1, v[0] ^ 0x01)},
		{"prefix_then_nul", v.substr(0, std::min<std::size_t>(2, r)) + '\0'},
		{"wrong_last_reachable_byte",
		    v.substr(0, r - 1) + static_cast<char>(v[r - 1] ^ 0x01)},
	};
	if (r == v.size()) {
		c.push_back({"expected_value_unterminated", v});
		return c;
	}
	for (int b = 0; b <= 0xFF; b++) {
		char name[32];
		std::snprintf(name, sizeof name, "reachable_run_then_%02X", b);
		c.push_back({name, v.substr(0, r) + static_cast<char>(b)});
	}
	return c;
}

#endif
