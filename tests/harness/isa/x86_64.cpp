// x86-64 as objdump prints it in AT&T syntax.  An unoptimised check loads
// each byte with movzbl (the UTF-8 level then widens it with movsbl) and
// compares it with cmp, an immediate first; je or jne follows.

#include "isa.h"
#include "../number.h"

#include <algorithm>
#include <string>

namespace {

// The members are the definitions below, each by its name.
struct X86_64 final : Isa {
	const char *comment() const override { return "#"; }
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

bool
starts_with(const std::string &s, const char *prefix)
{
	return s.rfind(prefix, 0) == 0;
}

bool
memory(const Insn &in)
{
	return in.operands.find('(') != std::string::npos;
}

// The width of the last register operand: %al 8, %ax 16, %eax 32, %rax 64.
int
register_bits(const std::string &operands)
{
	auto r = operands.rfind('%');
	if (r == std::string::npos)
		return 0;
	std::string reg = operands.substr(r + 1);
	if (reg.empty())
		return 0;				// a % that names nothing
	if (reg.size() == 2 && (reg[1] == 'l' || reg[1] == 'h'))
		return 8;				// %al, %ah
	if (reg.back() == 'b' || (reg.size() == 3 && reg.back() == 'l'))
		return 8;				// %r8b, %sil
	if (reg[0] == 'e' || reg.back() == 'd')
		return 32;
	if (reg[0] == 'r')
		return 64;
	return 16;
}

Bytes
le32(std::int32_t v)
{
	Bytes b;
	for (int i = 0; i < 4; i++)
		b.push_back(static_cast<std::uint32_t>(v) >> (8 * i));
	return b;
}

// An instruction that ends in a 32-bit immediate `now`, with `then` there.
Bytes
imm32_replaced(const Insn &in, std::int32_t now, std::int32_t then)
{
	if (in.bytes.size() < 5 || !std::equal(in.bytes.end() - 4, in.bytes.end(),
	    le32(now).begin()))
		return {};
	Bytes b = in.bytes;
	Bytes tail = le32(then);
	std::copy(tail.begin(), tail.end(), b.end() - 4);
	return b;
}

bool
X86_64::reads_byte(const Insn &in) const
{
	const std::string &m = in.mnemonic;
	return memory(in) && (starts_with(m, "movsb") || starts_with(m, "movzb") ||
	    m == "movsx" || m == "movzx" || m == "cmpb");
}

bool
X86_64::sign_extends(const Insn &in) const
{
	return starts_with(in.mnemonic, "movsb") || in.mnemonic == "movsx";
}

bool
X86_64::compares_immediate(const Insn &in, std::int64_t &imm, int &bits) const
{
	const std::string &m = in.mnemonic;
	if (!starts_with(m, "cmp") || !starts_with(in.operands, "$"))
		return false;
	bits = m == "cmpb" ? 8 : m == "cmpw" ? 16 : m == "cmpl" ? 32 :
	    m == "cmpq" ? 64 : register_bits(in.operands);
	// Neither a suffix nor a register says the width: no compare read.
	if (bits == 0)
		return false;
	std::uint64_t raw = unsigned_number(in.operands.substr(1), 16);
	int shift = 64 - bits;
	imm = static_cast<std::int64_t>(raw << shift) >> shift;
	return true;
}

bool
X86_64::is_conditional_branch(const Insn &in) const
{
	const std::string &m = in.mnemonic;
	return m.size() > 1 && m[0] == 'j' && !starts_with(m, "jmp");
}

bool
X86_64::branches_if_equal(const Insn &in) const
{
	return in.mnemonic == "je" || in.mnemonic == "jz";
}

bool
X86_64::is_call(const Insn &in) const
{
	return starts_with(in.mnemonic, "call");
}

std::uint64_t
X86_64::branch_target(const Insn &in) const
{
	const std::string &o = in.operands;
	if (in.mnemonic.empty() || (in.mnemonic[0] != 'j' && !is_call(in)) ||
	    o.empty() || o[0] == '*')
		return 0;
	return unsigned_number(o, 16);
}

// Into %eax, or into the frame slot that clang returns from at -O0.
bool
X86_64::sets_return_value(const Insn &in, std::int64_t &imm) const
{
	const std::string &o = in.operands;
	if ((in.mnemonic != "mov" && in.mnemonic != "movl") || !starts_with(o, "$"))
		return false;
	std::string dest = o.substr(o.find(',') + 1);
	if (dest != "%eax" && dest.find("(%rbp)") == std::string::npos)
		return false;
	imm = static_cast<std::int32_t>(unsigned_number(o.substr(1), 16));
	return true;
}

// mov $imm32: B8 imm32, or C7 45 disp8 imm32 for a frame slot.
Bytes
X86_64::returning(const Insn &in, const Insn *, std::int32_t value) const
{
	std::int64_t now;
	if (!sets_return_value(in, now))
		return {};
	return imm32_replaced(in, static_cast<std::int32_t>(now), value);
}

// cmpl $imm32 is 81 /7 imm32; the short form 83 /7 imm8 is not patched.
Bytes
X86_64::comparing_with(const Insn &in, std::int32_t imm) const
{
	std::int64_t now;
	int bits;
	if (!compares_immediate(in, now, bits) || bits != 32 || in.bytes[0] != 0x81)
		return {};
	return imm32_replaced(in, static_cast<std::int32_t>(now), imm);
}

// movsb* is 0F BE; movzb* is 0F B6 with the same operands.
Bytes
X86_64::zero_extending(const Insn &in) const
{
	Bytes b = in.bytes;
	for (std::size_t k = 0; k + 1 < b.size(); k++)
		if (b[k] == 0x0F && b[k + 1] == 0xBE) {
			b[k + 1] = 0xB6;
			return b;
		}
	return {};
}

// mov $value,%eax; ret.
Bytes
X86_64::returning_at_entry(std::int32_t value) const
{
	Bytes b = {0xB8};
	for (int i = 0; i < 4; i++)
		b.push_back(static_cast<std::uint32_t>(value) >> (8 * i));
	b.push_back(0xC3);
	return b;
}

Bytes
X86_64::nop() const
{
	return {0x90};
}

const X86_64 the_isa;

}

const Isa &x86_64 = the_isa;
