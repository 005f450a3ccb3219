// A fuzz target that makes the fault its input's first byte names, built
// as every fuzz target is: the fuzz workflow replays it to show that what
// the targets are built with stops at each such fault, where a fuzz run
// would otherwise pass over it.
//   'a': an index past a vector's size, within its capacity, which
//        AddressSanitizer does not see and libstdc++'s assertions do;
//   'u': a signed overflow, which UBSan must stop at, not report and
//        let go on.

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int
LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size == 0)
		return 0;
	std::vector<int> v;
	v.reserve(4);
	v.push_back(1);
	volatile std::size_t past = 2;
	volatile int largest = INT_MAX;
	switch (data[0]) {
	case 'a':
		v[past] = 2;
		break;
	case 'u':
		std::fprintf(stderr, "%d\n", largest + static_cast<int>(size));
		break;
	default:
		return 0;
	}
	std::fprintf(stderr, "went on past the fault\n");
	return 0;
}
