// 32-bit ARM as Debian's armhf g++ emits it, Thumb-2, and as objdump
// prints it.  An unoptimised check loads each byte with ldrb (plain char
// is unsigned in the ABI; the UTF-8 level then widens it with sxtb, and
// stores it and loads it again), compares it with a 16-bit cmp, an 8-bit
// unsigned immediate last, and branches with beq or bne.  The return
// value is set with movs into r3 and moved into r0 at the end.
// Instructions are 16-bit halfwords or 32-bit pairs of them, each
// little-endian, as objdump prints them.
//
// A 16-bit cmp holds no negative constant, and no 16-bit instruction
// compares with one.  The patch that compares with -16 makes it adds
// r3, #16, which sets the Z flag that beq and bne read exactly when r3 was
// -16; the register it changes is loaded anew before it is read again.

#include "isa.h"
#include "../number.h"

#include <string>

namespace {

// The members are the definitions below, each by its name.
struct Arm final : Isa {
	const char *comment() const override { return "@"; }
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

// A 16-bit instruction's halfword, or none (-1) for a 32-bit one.
long
halfword(const Insn &in)
{
	if (in.bytes.size() != 2)
		return -1;
	return in.bytes[0] | in.bytes[1] << 8;
}

Bytes
bytes(std::uint32_t h)
{
	return {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8)};
}

// The mnemonic without its width: "beq.n" and "beq.w" are "beq".
std::string
base(const Insn &in)
{
	const std::string &m = in.mnemonic;
	if (m.size() > 2 && (m.compare(m.size() - 2, 2, ".n") == 0 ||
	    m.compare(m.size() - 2, 2, ".w") == 0))
		return m.substr(0, m.size() - 2);
	return m;
}

const char *const conditions[] = {"eq", "ne", "cs", "hs", "cc", "lo", "mi", "pl",
    "vs", "vc", "hi", "ls", "ge", "lt", "gt", "le"};

bool
Arm::reads_byte(const Insn &in) const
{
	std::string m = base(in);
	return m == "ldrb" || m == "ldrsb";
}

bool
Arm::sign_extends(const Insn &in) const
{
	std::string m = base(in);
	return m == "sxtb" || m == "ldrsb";
}

// cmp is a subtraction and cmn an addition, neither kept: cmn r3, #16
// compares r3 with -16.
bool
Arm::compares_immediate(const Insn &in, std::int64_t &imm, int &bits) const
{
	std::string m = base(in);
	if ((m != "cmp" && m != "cmn") || !immediate(in.operands, imm))
		return false;
	if (m == "cmn")
		imm = -imm;
	bits = 32;
	return true;
}

bool
Arm::is_conditional_branch(const Insn &in) const
{
	std::string m = base(in);
	if (m == "cbz" || m == "cbnz")
		return true;
	for (const char *c : conditions)
		if (m == std::string("b") + c)
			return true;
	return false;
}

bool
Arm::branches_if_equal(const Insn &in) const
{
	return base(in) == "beq";
}

bool
Arm::is_call(const Insn &in) const
{
	std::string m = base(in);
	return m == "bl" || m == "blx";
}

// The target is the last operand: "104d4<check+0x14>", "r3,104d4<...>".
std::uint64_t
Arm::branch_target(const Insn &in) const
{
	if (!is_conditional_branch(in) && base(in) != "b" && base(in) != "bl")
		return 0;
	std::string target = in.operands.substr(in.operands.rfind(',') + 1);
	return unsigned_number(target, 16);
}

// movs r3, #imm, or into r0 at once.
bool
Arm::sets_return_value(const Insn &in, std::int64_t &imm) const
{
	std::string m = base(in);
	const std::string &o = in.operands;
	return (m == "movs" || m == "mov") && (o.rfind("r0,#", 0) == 0 ||
	    o.rfind("r3,#", 0) == 0) && immediate(o, imm);
}

// movs Rd, #imm8 is 0x2000 | Rd << 8 | imm8.
Bytes
Arm::returning(const Insn &in, const Insn *, std::int32_t value) const
{
	long h = halfword(in);
	if (h < 0 || (h & 0xF800) != 0x2000 || value < 0 || value > 0xFF)
		return {};
	return bytes((h & 0xFF00) | static_cast<std::uint32_t>(value));
}

// cmp Rn, #imm8 is 0x2800 | Rn << 8 | imm8; adds Rdn, #imm8 0x3000 | Rdn
// << 8 | imm8, which sets the flags of a compare with -imm8.
Bytes
Arm::comparing_with(const Insn &in, std::int32_t imm) const
{
	long h = halfword(in);
	if (h < 0 || (h & 0xF800) != 0x2800 || imm < -0xFF || imm > 0xFF)
		return {};
	std::uint32_t rn = h & 0x0700;
	if (imm < 0)
		return bytes(0x3000 | rn | static_cast<std::uint32_t>(-imm));
	return bytes(0x2800 | rn | static_cast<std::uint32_t>(imm));
}

// sxtb Rd, Rm is 0xB240 | Rm << 3 | Rd, and uxtb 0xB2C0 | Rm << 3 | Rd.
Bytes
Arm::zero_extending(const Insn &in) const
{
	long h = halfword(in);
	if (h < 0 || (h & 0xFFC0) != 0xB240)
		return {};
	return bytes(static_cast<std::uint32_t>(h) | 0x0080);
}

// movs r0, #value; bx lr.
Bytes
Arm::returning_at_entry(std::int32_t value) const
{
	if (value < 0 || value > 0xFF)
		return {};
	Bytes b = bytes(0x2000 | static_cast<std::uint32_t>(value));
	Bytes ret = bytes(0x4770);
	b.insert(b.end(), ret.begin(), ret.end());
	return b;
}

Bytes
Arm::nop() const
{
	return bytes(0xBF00);
}

const Arm the_isa;

}

const Isa &arm = the_isa;
