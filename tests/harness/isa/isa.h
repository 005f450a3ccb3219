#ifndef ZORBEL_TESTS_ISA_H
#define ZORBEL_TESTS_ISA_H

#include <cstdint>
#include <string>
#include <vector>

#include "../format/processors.h"
#include "../number.h"

// One instruction set per file of this folder, each as the listing of
// either objdump shows it.

using Bytes = std::vector<std::uint8_t>;

// One line of the disassembly, in a form both disassemblers print alike.
struct Insn {
	std::uint64_t addr = 0;
	Bytes bytes;			// in file order
	std::string mnemonic;		// "cmpl", "b.eq"
	std::string operands;		// blanks removed: "$0xf0,-0x4(%rbp)", "w0,#0xf0"
	std::string text;		// as printed, each run of blanks one space:
					// "cmp w0, #0xf0"
};

// What the tests need to know of an instruction set: how the code of a
// check looks there, and how each intended patch is encoded.  A patch
// gives the instruction's new bytes, or none if the instruction is not
// encoded as the patch expects; `returning` may also take the instruction
// after it, when one alone cannot hold the value.
struct Isa {
	virtual ~Isa() = default;

	// Where the disassembler's own remarks begin.
	virtual const char *comment() const = 0;

	// The listing as the members below read it.  A register machine's is
	// that already.  A stack machine's is folded into one line per byte
	// read, widening, compare, branch, call and constant that becomes a
	// value of the function, each at the instruction whose bytes a patch
	// of it changes.
	virtual std::vector<Insn> normal_form(std::vector<Insn> listing) const
	{
		return listing;
	}

	virtual bool reads_byte(const Insn &) const = 0;	// from memory
	virtual bool sign_extends(const Insn &) const = 0;	// a byte, as signed
	// Compares a value with an immediate: the immediate as the compare
	// uses it (sign-extended), and the width compared.
	virtual bool compares_immediate(const Insn &, std::int64_t &imm,
	    int &bits) const = 0;
	virtual bool is_conditional_branch(const Insn &) const = 0;
	virtual bool branches_if_equal(const Insn &) const = 0;
	virtual bool is_call(const Insn &) const = 0;
	// The target of a direct branch or call, or 0.
	virtual std::uint64_t branch_target(const Insn &) const = 0;
	// Sets up the function's return value from an immediate.
	virtual bool sets_return_value(const Insn &, std::int64_t &imm) const = 0;

	virtual Bytes returning(const Insn &sets_return_value, const Insn *next,
	    std::int32_t value) const = 0;
	virtual Bytes comparing_with(const Insn &compare, std::int32_t imm) const = 0;
	virtual Bytes zero_extending(const Insn &sign_extension) const = 0;
	// The function returning `value` at once, from its first instruction;
	// and the instruction that does nothing, to fill up to the next
	// instruction the bytes replaced.
	virtual Bytes returning_at_entry(std::int32_t value) const = 0;
	virtual Bytes nop() const = 0;

	// How many of the instruction's leading bytes another compiler keeps
	// for the same code, so that a run of bytes a player searches for holds
	// on another release's build: all of them, but where the encoding
	// holds a number the compiler chose (a stack machine's local).
	virtual std::size_t stable_bytes(const Insn &in) const
	{
		return in.bytes.size();
	}
};

// The immediate after ",#" in ARM's operands, 32-bit and 64-bit alike
// ("w0,#0x7a", "r3,#110"), or false if there is none.
inline bool
immediate(const std::string &operands, std::int64_t &imm)
{
	auto hash = operands.find(",#");
	if (hash == std::string::npos)
		return false;
	imm = signed_number(operands.substr(hash + 2), 0);
	return true;
}

// Each processor's, defined in isa/<name>.cpp.
#define PROCESSOR(name, ...) extern const Isa &name;
#include "../processors.def"
#undef PROCESSOR

// The instruction set of a processor of processors.def.
inline const Isa &
isa_of(Machine m)
{
	static const Isa *const each[] = {
#define PROCESSOR(name, ...) &name,
#include "../processors.def"
#undef PROCESSOR
	};
	return *each[static_cast<std::size_t>(m)];
}

#endif
