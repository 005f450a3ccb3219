#ifndef ZORBEL_TESTS_UTF8_H
#define ZORBEL_TESTS_UTF8_H

#include <cstddef>
#include <cstdint>

// UTF-8 as Unicode defines it, the one rule of the harness: what a player
// can type, and what Node's WASI and a Windows command line carry.

// A character from its bytes' start: its length, or 0 where they hold
// none (a stray continuation, a short or overlong sequence, a surrogate or
// a code point past U+10FFFF).
inline std::size_t
utf8_character(const std::uint8_t *b, std::size_t size, std::size_t at)
{
	std::uint8_t lead = b[at];
	std::size_t n = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 :
	    lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
	if (n == 0 || at + n > size)
		return 0;
	std::uint32_t cp = n == 1 ? lead : lead & (0x7F >> n);
	for (std::size_t i = 1; i < n; i++) {
		if ((b[at + i] & 0xC0) != 0x80)
			return 0;
		cp = cp << 6 | (b[at + i] & 0x3F);
	}
	static const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
	if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
		return 0;
	return n;
}

// Whether all the bytes are characters.
inline bool
is_utf8(const std::uint8_t *b, std::size_t size)
{
	for (std::size_t at = 0, n; at < size; at += n)
		if ((n = utf8_character(b, size, at)) == 0)
			return false;
	return true;
}

#endif
