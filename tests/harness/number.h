#ifndef ZORBEL_TESTS_NUMBER_H
#define ZORBEL_TESTS_NUMBER_H

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "format/image.h"

// The one reader of a number in text: objdump's listings, and what the
// tests' own programs print.  As std::stoll reads one, at the start of
// `text` in `base` (0: as C writes it), what follows it left to the
// caller, who may ask how much was `used`; but text with no number there,
// or one out of range, is a Refusal naming it, never another exception.
// An unsigned number takes no sign.

namespace number_detail {

[[noreturn]] inline void
no_number(const std::string &text, const char *why)
{
	throw Refusal("\"" + text + "\": " + why);
}

inline std::size_t
first_digit(const std::string &text)
{
	std::size_t at = 0;
	while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
		at++;
	return at;
}

// `parse` (std::strtoll or std::strtoull) on the text, its result
// checked as every number's is.
template <typename Parse>
auto
parsed(const std::string &text, int base, std::size_t *used, Parse parse)
{
	const char *begin = text.c_str();
	char *end = nullptr;
	errno = 0;
	auto v = parse(begin, &end, base);
	if (end == begin)
		no_number(text, "no number where one is due");
	if (errno == ERANGE)
		no_number(text, "a number past 64 bits, where one of 64 bits is due");
	if (used != nullptr)
		*used = static_cast<std::size_t>(end - begin);
	return v;
}

}

inline std::int64_t
signed_number(const std::string &text, int base = 10, std::size_t *used = nullptr)
{
	return number_detail::parsed(text, base, used, std::strtoll);
}

inline std::uint64_t
unsigned_number(const std::string &text, int base = 10, std::size_t *used = nullptr)
{
	std::size_t at = number_detail::first_digit(text);
	if (at < text.size() && (text[at] == '-' || text[at] == '+'))
		number_detail::no_number(text, "a sign, where an unsigned number is due");
	return number_detail::parsed(text, base, used, std::strtoull);
}

#endif
