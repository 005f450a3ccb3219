// The code signature that Apple's ABI appends to a slice (LC_CODE_SIGNATURE):
// a big-endian SuperBlob whose index leads to the CodeDirectory, which
// holds one hash per page of the slice.

#include "codesign.h"

#include <stdexcept>

#include <openssl/sha.h>

namespace {

const std::uint32_t superblob_magic = 0xFADE0CC0, codedirectory_magic = 0xFADE0C02;
const std::uint32_t codedirectory_slot = 0;
const unsigned sha256_type = 2;

}

Signature
check_signature(const std::string &b, const MachO &m)
{
	if (m.signature_size == 0)
		throw std::runtime_error("the slice has no code signature");
	std::size_t blob = m.signature_offset;
	if (be(b, blob, 4) != superblob_magic)
		throw std::runtime_error("the code signature is no SuperBlob");
	std::size_t cd = 0;
	for (std::uint64_t i = 0, n = be(b, blob + 8, 4); i < n; i++)
		if (be(b, blob + 12 + 8 * i, 4) == codedirectory_slot)
			cd = blob + be(b, blob + 16 + 8 * i, 4);
	if (cd == 0 || be(b, cd, 4) != codedirectory_magic)
		throw std::runtime_error("the code signature has no CodeDirectory");

	std::size_t hashes = cd + be(b, cd + 16, 4);
	std::uint64_t slots = be(b, cd + 28, 4), limit = be(b, cd + 32, 4);
	unsigned size = be(b, cd + 36, 1), type = be(b, cd + 37, 1);
	if (type != sha256_type || size != SHA256_DIGEST_LENGTH)
		throw std::runtime_error("the CodeDirectory holds no SHA-256 page hashes");
	Signature sig;
	// Apple signs pages of 4 KiB or 16 KiB; none is smaller than 512
	// bytes or larger than 64 KiB.
	std::uint64_t shift = be(b, cd + 39, 1);
	if (shift < 9 || shift > 16)
		refuse("CodeDirectory", "pageSize", shift, "not a page of 2^9 to 2^16 bytes");
	sig.page_size = std::size_t{1} << shift;
	sig.pages = slots;
	within(b.size(), hashes, slots * size, "CodeDirectory", "hashOffset",
	    std::to_string(slots) + " page hashes of " + std::to_string(size) + " bytes");
	if (limit > m.image.size || (limit + sig.page_size - 1) / sig.page_size != slots)
		throw std::runtime_error("the CodeDirectory's pages do not cover the slice");
	for (std::size_t p = 0; p < slots; p++) {
		std::size_t from = p * sig.page_size;
		std::size_t n = std::min<std::uint64_t>(sig.page_size, limit - from);
		unsigned char digest[SHA256_DIGEST_LENGTH];
		SHA256(reinterpret_cast<const unsigned char *>(b.data() + m.image.offset + from),
		    n, digest);
		if (b.compare(hashes + p * size, size,
		    reinterpret_cast<const char *>(digest), size) != 0)
			sig.mismatched.push_back(p);
	}
	return sig;
}
