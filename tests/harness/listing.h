#ifndef ZORBEL_TESTS_LISTING_H
#define ZORBEL_TESTS_LISTING_H

#include <cstdint>
#include <string>
#include <vector>

#include "isa/isa.h"

// objdump's listing of a function, GNU's or LLVM's, read as the instruction
// set reads its code: what it is given, and nothing of the command line's
// or of the file's.  A line objdump could not have printed is a Refusal.

// A compare with an immediate, and what the code did to the value since
// the previous compare.
struct Compare {
	std::size_t index = 0;		// into the instructions
	std::int64_t imm = 0;
	int bits = 0;			// 8, 16, 32 or 64
	bool reads_memory = false;	// a byte was loaded for it
	bool sign_extended = false;
	std::size_t widening = 0;	// the sign extension, if any
};

// A function as a player reads it.
struct Check {
	const Isa *isa = nullptr;
	std::vector<Insn> insns;
	std::vector<Compare> cmps;
	std::vector<Insn> listing;	// as objdump lists it, before normal_form
};

// A function's lines as objdump lists them, its heading aside, read as
// the instruction set reads them: those objdump printed, or lines made by
// hand.
Check check_from_listing(const Isa &isa, const std::string &lines);

// Where check goes once its last compare is equal: the index of the
// instruction there, or insns.size() if it lies outside the function.
std::size_t accepting_path(const Check &check);

// Whether the word is a hex number, as objdump prints addresses and bytes.
bool is_hex(const std::string &s);

// One line of a listing: false where it is no instruction.
bool parse_line(const std::string &line, const Isa &isa, Insn &in);

// The listing kept, and the instructions in the form the Isa reads.
Check as_read(Check c);

#endif
