// The code signature that Apple's ABI appends to a slice (LC_CODE_SIGNATURE):
// a big-endian SuperBlob whose index leads to the CodeDirectory, which
// holds one hash per page of the slice.

#include "codesign.h"

#include <algorithm>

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
		throw Refusal("the slice has no code signature");
	// The reader has held the signature to the slice; each blob is held
	// to the signature.
	const std::uint64_t blob = m.signature_offset, end = blob + m.signature_size;
	auto in_signature = [&](std::uint64_t at, std::uint64_t size, const char *part,
	    const char *field, std::uint64_t value) {
		if (at > end || end - at < size)
			refuse(part, field, value, "runs past the code signature's end (" +
			    std::to_string(m.signature_size) + " bytes)");
	};
	in_signature(blob, 12, "code signature", "datasize", m.signature_size);
	if (std::uint64_t magic = be(b, blob, 4); magic != superblob_magic)
		refuse("code signature", "magic", magic, "not a SuperBlob (0xfade0cc0)");
	std::uint64_t n = be(b, blob + 8, 4);
	in_signature(blob + 12, n * 8, "SuperBlob", "count", n);
	// Its length holds its header and index, and no more than the
	// signature's datasize.
	if (std::uint64_t length = be(b, blob + 4, 4); length < 12 + n * 8 ||
	    length > m.signature_size)
		refuse("SuperBlob", "length", length, "not between its index's end (" +
		    std::to_string(12 + n * 8) + " bytes) and the signature's datasize (" +
		    std::to_string(m.signature_size) + " bytes)");
	std::uint64_t cd = 0;
	for (std::uint64_t i = 0; i < n; i++)
		if (be(b, blob + 12 + 8 * i, 4) == codedirectory_slot)
			cd = be(b, blob + 16 + 8 * i, 4);
	if (cd == 0)
		refuse("SuperBlob", "count", n, "and no CodeDirectory among its blobs");
	in_signature(blob + cd, 40, "SuperBlob", "CodeDirectory offset", cd);
	cd += blob;
	if (std::uint64_t magic = be(b, cd, 4); magic != codedirectory_magic)
		refuse("CodeDirectory", "magic", magic, "not a CodeDirectory (0xfade0c02)");

	// The CodeDirectory's own length, inside the signature: its hashes,
	// the special ones before hashOffset included, lie inside it.
	std::uint64_t length = be(b, cd + 4, 4);
	in_signature(cd, length, "CodeDirectory", "length", length);
	std::uint64_t hash_offset = be(b, cd + 16, 4);
	// The hashes follow the header, of 40 bytes at least: none lies over it.
	if (hash_offset < 40)
		refuse("CodeDirectory", "hashOffset", hash_offset, "inside its header (40 bytes)");
	std::uint64_t hashes = cd + hash_offset;
	std::uint64_t slots = be(b, cd + 28, 4), limit = be(b, cd + 32, 4);
	std::uint64_t special = be(b, cd + 24, 4);
	unsigned size = be(b, cd + 36, 1), type = be(b, cd + 37, 1);
	if (type != sha256_type)
		refuse("CodeDirectory", "hashType", type, "not SHA-256 (2)");
	if (size != SHA256_DIGEST_LENGTH)
		refuse("CodeDirectory", "hashSize", size, "not SHA-256's 32 bytes");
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
	if (hashes - cd > length || length - (hashes - cd) < slots * size)
		refuse("CodeDirectory", "hashOffset", hashes - cd, "with " + std::to_string(slots) +
		    " page hashes of " + std::to_string(size) + " bytes, runs past its length (" +
		    std::to_string(length) + " bytes)");
	if (special > (hashes - cd - 40) / size)
		refuse("CodeDirectory", "nSpecialSlots", special, "more special slots of " +
		    std::to_string(size) + " bytes than lie between its header and hashOffset (" +
		    hex(hashes - cd) + ")");
	if (limit == 0)
		refuse("CodeDirectory", "codeLimit", 0, "so that it signs none of the slice");
	if (limit > m.image.size)
		refuse("CodeDirectory", "codeLimit", limit, "past the slice's end (" +
		    std::to_string(m.image.size) + " bytes)");
	if ((limit + sig.page_size - 1) / sig.page_size != slots)
		refuse("CodeDirectory", "nCodeSlots", slots, "not the " +
		    std::to_string((limit + sig.page_size - 1) / sig.page_size) + " pages of "
		    "codeLimit " + std::to_string(limit));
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
