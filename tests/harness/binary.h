#ifndef ZORBEL_TESTS_BINARY_H
#define ZORBEL_TESTS_BINARY_H

#include <cstdint>
#include <string>
#include <vector>

// Reading a built executable, ELF or PE, through binutils' objdump.

struct Insn {
	std::uint64_t addr = 0;
	std::vector<std::uint8_t> bytes;
	std::string mnemonic;		// AT&T, as objdump prints it: "cmpl", "je"
	std::string operands;		// "$0xf0,-0x4(%rbp)"
};

// The instructions of the function that the symbol table names `symbol`;
// empty if there is no such symbol.
std::vector<Insn> disassemble(const std::string &objdump,
    const std::string &file, const std::string &symbol);

// The shared libraries or DLLs the file names for the loader, and whether
// it asks for an ELF dynamic loader (an INTERP header).
struct Imports {
	std::vector<std::string> libraries;
	bool loader = false;
};
Imports imports(const std::string &objdump, const std::string &file);

// Where the byte at virtual address `addr` lies in the file.
std::uint64_t file_offset(const std::string &objdump,
    const std::string &file, std::uint64_t addr);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes, bool executable);

// A compare of a value with an immediate, and what the code did to that value.
struct Compare {
	std::size_t index = 0;		// into the instruction list
	std::int64_t imm = 0;		// as the instruction's immediate, sign-extended
	int bits = 0;			// operand width: 8, 16, 32 or 64
	bool sign_extended = false;	// the compared value came from movsb*/movsx
	bool reads_memory = false;	// a byte was loaded from memory for it
};

// The compares with immediates, in address order, each with the load and
// widening that feed it (looked for since the previous compare).
std::vector<Compare> compares(const std::vector<Insn> &insns);

// Conditional jump? ("je", "jne", ...; not "jmp")
bool is_conditional_jump(const Insn &insn);
// The target of a direct jump or call, or 0.
std::uint64_t branch_target(const Insn &insn);
// The immediate of a move into the return register or a local: how an
// unoptimised build sets up a return value.
bool moves_immediate(const Insn &insn, std::int64_t &imm);

// A function as a player reads it: its instructions and its compares.
struct Check {
	std::vector<Insn> insns;
	std::vector<Compare> cmps;
};
Check read_check(const std::string &objdump, const std::string &file,
    const std::string &symbol = "check");

#endif
