// RISC-V (RV64GC) as GNU objdump prints it.  RISC-V has no compare with an
// immediate: an unoptimised check loads each byte with lbu (plain char is
// unsigned in its ABI; the UTF-8 level then widens it with slliw and
// sraiw by 24), loads the constant with li, and compares the two
// registers in beq or bne.  The listing is read with each such li and its
// branch paired: the li becomes the compare with its constant, at the
// li's bytes, which a patch of the constant changes.  The return value is
// set with li, and moved into a0 at the end.  Instructions are 32-bit
// words or, compressed, 16-bit ones, little-endian both.

#include "isa.h"
#include "../number.h"

#include <string>

namespace {

// The members are the definitions below, each by its name.
struct Riscv64 final : Isa {
	const char *comment() const override { return "#"; }
	std::vector<Insn> normal_form(std::vector<Insn> listing) const override;
	bool reads_byte(const Insn &) const override;
	bool sign_extends(const Insn &) const override;
	bool compares_immediate(const Insn &, std::int64_t &imm, int &bits) const override;
	bool is_conditional_branch(const Insn &) const override;
	bool branches_if_equal(const Insn &) const override;
	bool is_call(const Insn &) const override;
	std::uint64_t branch_target(const Insn &) const override;
	bool sets_return_value(const Insn &, std::int64_t &imm) const override;
	Bytes returning(const Insn &, const Insn *next, std::int32_t value) const override;
	Bytes comparing_with(const Insn &, std::int32_t imm) const override;
	Bytes zero_extending(const Insn &) const override;
	Bytes returning_at_entry(std::int32_t value) const override;
	Bytes nop() const override;
};

// The mnemonic the pairing gives a li and its branch: "rY,imm", compared
// in all 64 bits of the register.
const char *const paired = "li+b";

std::uint32_t
value(const Bytes &b)
{
	std::uint32_t v = 0;
	for (std::size_t i = b.size(); i-- > 0;)
		v = v << 8 | b[i];
	return v;
}

Bytes
bytes(std::uint32_t v, std::size_t size)
{
	Bytes b;
	for (std::size_t i = 0; i < size; i++)
		b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
	return b;
}

// The operands between commas: "a4,a5,10680<check+0x20>".
std::vector<std::string>
operands(const Insn &in)
{
	std::vector<std::string> out;
	std::string o = in.operands.substr(0, in.operands.find('<'));
	for (std::size_t at = 0;;) {
		auto comma = o.find(',', at);
		out.push_back(o.substr(at, comma - at));
		if (comma == std::string::npos)
			return out;
		at = comma + 1;
	}
}

// "li rd,imm" (the immediate in decimal, as GNU objdump prints it).
bool
loads_immediate(const Insn &in, std::string &rd, std::int64_t &imm)
{
	if (in.mnemonic != "li")
		return false;
	auto o = operands(in);
	if (o.size() != 2)
		return false;
	try {
		std::size_t used;
		imm = signed_number(o[1], 0, &used);
		if (used != o[1].size())
			return false;
	} catch (const Refusal &) {
		return false;
	}
	rd = o[0];
	return true;
}

bool
two_register_branch(const std::string &m)
{
	return m == "beq" || m == "bne" || m == "blt" || m == "bge" || m == "bltu" ||
	    m == "bgeu" || m == "bgt" || m == "ble" || m == "bgtu" || m == "bleu";
}

// The li as the instruction set encodes it, with another immediate: the
// compressed c.li (-32..31) or addi rd, zero, imm (-2048..2047); none if
// the immediate does not fit the same length.
Bytes
li_with(const Insn &in, std::int64_t imm)
{
	std::uint32_t v = value(in.bytes);
	if (in.bytes.size() == 2 && (v & 0xE003) == 0x4001 && imm >= -32 && imm <= 31) {
		std::uint32_t u = static_cast<std::uint32_t>(imm);
		return bytes((v & 0xEF83) | (u >> 5 & 1) << 12 | (u & 0x1F) << 2, 2);
	}
	if (in.bytes.size() == 4 && (v & 0x000FF07F) == 0x00000013 && imm >= -2048 &&
	    imm <= 2047)
		return bytes((v & 0x000FFFFF) | (static_cast<std::uint32_t>(imm) & 0xFFF) << 20, 4);
	return {};
}

std::vector<Insn>
Riscv64::normal_form(std::vector<Insn> listing) const
{
	std::vector<Insn> out;
	for (std::size_t i = 0; i < listing.size(); i++) {
		std::string rd;
		std::int64_t imm;
		if (i + 1 < listing.size() && loads_immediate(listing[i], rd, imm) &&
		    two_register_branch(listing[i + 1].mnemonic)) {
			auto o = operands(listing[i + 1]);
			if (o.size() == 3 && (o[0] == rd) != (o[1] == rd)) {
				Insn c = listing[i];
				c.mnemonic = paired;
				c.operands = (o[0] == rd ? o[1] : o[0]) + "," + std::to_string(imm);
				out.push_back(c);
				continue;
			}
		}
		out.push_back(listing[i]);
	}
	return out;
}

bool
Riscv64::reads_byte(const Insn &in) const
{
	return (in.mnemonic == "lbu" || in.mnemonic == "lb") &&
	    in.operands.find('(') != std::string::npos;
}

// lb loads a byte sign-extended; sraiw by 24 (after slliw by 24), or srai
// by 56, widens the low byte as signed.
bool
Riscv64::sign_extends(const Insn &in) const
{
	const std::string &m = in.mnemonic;
	auto o = operands(in);
	auto by = [&](const char *a, const char *b) {
		return o.size() == 3 && (o[2] == a || o[2] == b);
	};
	return (m == "lb" && reads_byte(in)) || m == "sext.b" ||
	    ((m == "sraiw" || m == "sraw") && by("0x18", "24")) ||
	    ((m == "srai" || m == "sra") && by("0x38", "56"));
}

bool
Riscv64::compares_immediate(const Insn &in, std::int64_t &imm, int &bits) const
{
	if (in.mnemonic != paired)
		return false;
	imm = signed_number(in.operands.substr(in.operands.find(',') + 1));
	bits = 64;
	return true;
}

bool
Riscv64::is_conditional_branch(const Insn &in) const
{
	const std::string &m = in.mnemonic;
	return two_register_branch(m) || m == "beqz" || m == "bnez" || m == "blez" ||
	    m == "bgez" || m == "bltz" || m == "bgtz";
}

bool
Riscv64::branches_if_equal(const Insn &in) const
{
	return in.mnemonic == "beq" || in.mnemonic == "beqz";
}

bool
Riscv64::is_call(const Insn &in) const
{
	const std::string &m = in.mnemonic;
	return m == "jal" || m == "jalr" || m == "call" || m == "tail";
}

// The last operand of a branch or jump, its address in hex.
std::uint64_t
Riscv64::branch_target(const Insn &in) const
{
	const std::string &m = in.mnemonic;
	if (!is_conditional_branch(in) && m != "j" && m != "jal")
		return 0;
	std::string t = operands(in).back();
	if (t.empty() || t.find_first_not_of("0123456789abcdef") != std::string::npos)
		return 0;
	return unsigned_number(t, 16);
}

// The compares' li are paired away: a li left is the return value's.
bool
Riscv64::sets_return_value(const Insn &in, std::int64_t &imm) const
{
	std::string rd;
	return loads_immediate(in, rd, imm);
}

Bytes
Riscv64::returning(const Insn &in, const Insn *, std::int32_t value) const
{
	std::string rd;
	std::int64_t now;
	if (!loads_immediate(in, rd, now))
		return {};
	return li_with(in, value);
}

Bytes
Riscv64::comparing_with(const Insn &in, std::int32_t imm) const
{
	if (in.mnemonic != paired)
		return {};
	return li_with(in, imm);
}

// sraiw and srai are srliw and srli with bit 30 set; lb is lbu with
// funct3 000 for 100; c.srai is c.srli with bit 10 set.
Bytes
Riscv64::zero_extending(const Insn &in) const
{
	std::uint32_t v = value(in.bytes);
	if (in.bytes.size() == 4 && ((v & 0xFE00707F) == 0x4000501B ||
	    (v & 0xFC00707F) == 0x40005013))
		return bytes(v & ~(1u << 30), 4);
	if (in.bytes.size() == 4 && (v & 0x707F) == 0x0003)
		return bytes(v | 0x4000, 4);
	if (in.bytes.size() == 2 && (v & 0xEC03) == 0x8401)
		return bytes(v & ~0x0400u, 2);
	return {};
}

// li a0, value; ret: c.li and c.ret where the value fits, else addi.
Bytes
Riscv64::returning_at_entry(std::int32_t value) const
{
	Bytes b;
	std::uint32_t u = static_cast<std::uint32_t>(value);
	if (value >= -32 && value <= 31)
		b = bytes(0x4501 | (u >> 5 & 1) << 12 | (u & 0x1F) << 2, 2);
	else if (value >= -2048 && value <= 2047)
		b = bytes(0x00000513 | (u & 0xFFF) << 20, 4);
	else
		return {};
	Bytes ret = bytes(0x8082, 2);
	b.insert(b.end(), ret.begin(), ret.end());
	return b;
}

// c.nop: the shortest, so that it fills any run of whole instructions.
Bytes
Riscv64::nop() const
{
	return bytes(0x0001, 2);
}

const Riscv64 the_isa;

}

const Isa &riscv64 = the_isa;
