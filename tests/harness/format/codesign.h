#ifndef ZORBEL_TESTS_CODESIGN_H
#define ZORBEL_TESTS_CODESIGN_H

#include <cstddef>
#include <string>
#include <vector>

#include "macho.h"

// A slice's code signature as macOS checks it page by page: the SHA-256 of
// each page of the slice, up to the code limit, against the hash its
// CodeDirectory holds for that page.
struct Signature {
	std::size_t page_size = 0;
	std::size_t pages = 0;
	std::vector<std::size_t> mismatched;	// the pages whose hash differs
};

// Throws if the slice has no signature, or not one of SHA-256 page hashes.
Signature check_signature(const std::string &bytes, const MachO &slice);

#endif
