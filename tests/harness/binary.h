#ifndef ZORBEL_TESTS_BINARY_H
#define ZORBEL_TESTS_BINARY_H

#include <cstdint>
#include <string>
#include <vector>

// Reading a built executable as players do: its code through objdump, GNU's
// or LLVM's, and its headers from the file itself.  ELF, PE or Mach-O (one
// slice of a universal file, chosen by --arch), x86-64 or arm64; or a
// WebAssembly module, which only LLVM's reads.  Output
// that objdump should have printed and did not is an exception, never an
// empty result.

using Bytes = std::vector<std::uint8_t>;

// One line of the disassembly, in a form both disassemblers print alike.
struct Insn {
	std::uint64_t addr = 0;
	Bytes bytes;			// in file order
	std::string mnemonic;		// "cmpl", "b.eq"
	std::string operands;		// blanks removed: "$0xf0,-0x4(%rbp)", "w0,#0xf0"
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
};

extern const Isa &x86_64;
extern const Isa &arm64;
extern const Isa &wasm32;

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
};

// The symbol of a C function: Mach-O puts '_' before the name.
std::string c_name(const std::string &file, const std::string &name);

// The C function `name` as the symbol table names it.
Check read_check(const std::string &objdump, const std::string &file,
    const std::string &name = "check");

// Where check goes once its last compare is equal: the index of the
// instruction there, or insns.size() if it lies outside the function.
std::size_t accepting_path(const Check &check);

// The shared libraries, DLLs or dylibs the file names for the loader, and
// whether it asks for an ELF dynamic loader (an INTERP header).
struct Imports {
	std::vector<std::string> libraries;
	bool loader = false;
};
Imports imports(const std::string &objdump, const std::string &file);

std::vector<std::string> section_names(const std::string &objdump,
    const std::string &file);

struct Symbol {
	std::string name;	// as stored, with Mach-O's '_'
	bool undefined = false;	// imported
};
std::vector<Symbol> symbols(const std::string &objdump, const std::string &file);

// From the file's own headers: its instruction set, whether its platform's
// plain char is signed (all but arm64 Linux, whose ABI makes it
// unsigned), and where the byte at virtual address `addr` lies in the file.
const Isa &isa_of(const std::string &file);
bool plain_char_is_signed(const std::string &file);
std::uint64_t file_offset(const std::string &file, std::uint64_t addr);

std::string read_file(const std::string &path);
void write_file(const std::string &path, const std::string &bytes, bool executable);

#endif
