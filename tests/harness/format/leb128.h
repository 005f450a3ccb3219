#ifndef ZORBEL_TESTS_LEB128_H
#define ZORBEL_TESTS_LEB128_H

#include <cstdint>
#include <string>

// LEB128, as Mach-O's opcode streams and WebAssembly write their numbers:
// the one decoder of the tools.  It reads from `at` up to `end` and says
// how the number ended, for the caller to refuse in the words of its part
// of the file: cut by `end`, wider than 64 bits, or longer than `most`
// bytes (a format's own bound: 5 for WebAssembly's u32s).

enum class LebEnd { whole, cut, past_64_bits, too_long };

struct Leb128 {
	std::uint64_t value = 0;	// a signed one's bits, its sign extended
	std::uint64_t next = 0;		// past its last byte read
	LebEnd end = LebEnd::whole;
};

inline Leb128
leb128(const std::string &b, std::uint64_t at, std::uint64_t end, bool is_signed,
    int most = 10)
{
	Leb128 r;
	unsigned c = 0;
	int shift = 0;
	for (int n = 0;; n++) {
		if (n == most) {
			r.end = LebEnd::too_long;
			break;
		}
		if (at >= end || at >= b.size()) {
			r.end = LebEnd::cut;
			break;
		}
		c = static_cast<unsigned char>(b[at++]);
		std::uint64_t bits = c & 0x7F;
		// The tenth byte holds bit 63 alone, and what a signed number's
		// sign fills it with.
		if (shift > 63 || (shift == 63 && bits != 0 && bits != (is_signed ? 0x7F : 1))) {
			r.end = LebEnd::past_64_bits;
			break;
		}
		r.value |= bits << shift;
		shift += 7;
		if (!(c & 0x80))
			break;
	}
	if (r.end == LebEnd::whole && is_signed && shift < 64 && (c & 0x40))
		r.value |= ~std::uint64_t(0) << shift;
	r.next = at;
	return r;
}

#endif
