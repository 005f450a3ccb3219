#include "listing.h"

#include <sstream>

#include "format/image.h"
#include "number.h"

bool
is_hex(const std::string &s)
{
	return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

namespace {

std::vector<Compare>
compares(const Isa &isa, const std::vector<Insn> &insns)
{
	std::vector<Compare> found;
	Compare next;

	for (std::size_t i = 0; i < insns.size(); i++) {
		if (isa.sign_extends(insns[i])) {
			next.sign_extended = true;
			next.widening = i;
		}
		if (isa.reads_byte(insns[i]))
			next.reads_memory = true;
		if (!isa.compares_immediate(insns[i], next.imm, next.bits))
			continue;
		next.index = i;
		found.push_back(next);
		next = Compare();
	}
	return found;
}

}

// "  401136:\t48 89 e5             \tmov    %rsp,%rbp" (GNU),
// "  401136: 48 89 e5                     \tmovq\t%rsp, %rbp" (LLVM),
// "  40078c:\t39400000 \tldrb\tw0, [x0]" (GNU on arm64: one word, not bytes).
bool
parse_line(const std::string &line, const Isa &isa, Insn &in)
{
	auto colon = line.find(':');
	std::istringstream a(line.substr(0, colon));
	std::string addr;
	if (colon == std::string::npos || !(a >> addr) || !is_hex(addr))
		return false;
	if (addr.size() > 16)
		throw Refusal("objdump printed the address \"" + addr + "\", " +
		    std::to_string(addr.size()) + " hex digits where at most 16 are due: " + line);
	in.addr = unsigned_number(addr, 16);

	std::string rest = line.substr(colon + 1);
	rest.erase(0, rest.find_first_not_of(" \t"));
	auto tab = rest.find('\t');
	std::istringstream hex(rest.substr(0, tab));
	for (std::string unit; hex >> unit && is_hex(unit);) {
		// A byte, or a little-endian word of 2, 4 or 8 bytes, its digits
		// most significant first.
		if (unit.size() % 2 != 0 || unit.size() > 16)
			throw Refusal("objdump printed \"" + unit + "\", " +
			    std::to_string(unit.size()) + " hex digits where a byte or a word "
			    "of at most 8 bytes is due: " + line);
		for (std::size_t i = unit.size(); i >= 2; i -= 2)
			in.bytes.push_back(static_cast<std::uint8_t>(unsigned_number(unit.substr(i - 2, 2), 16)));
	}
	if (tab == std::string::npos)
		return !in.bytes.empty();

	std::string text = rest.substr(tab + 1);
	text = text.substr(0, text.find(isa.comment()));
	std::istringstream words(text);
	words >> in.mnemonic;
	for (char c; words.get(c);)
		if (c != ' ' && c != '\t')
			in.operands += c;
	std::istringstream printed(text);
	for (std::string w; printed >> w;)
		in.text += (in.text.empty() ? "" : " ") + w;
	return true;
}

Check
as_read(Check c)
{
	c.listing = c.insns;
	c.insns = c.isa->normal_form(c.insns);
	c.cmps = compares(*c.isa, c.insns);
	return c;
}

Check
check_from_listing(const Isa &isa, const std::string &lines)
{
	Check c;
	c.isa = &isa;
	std::istringstream in(lines);
	for (std::string line; std::getline(in, line);) {
		Insn i;
		if (parse_line(line, isa, i))
			c.insns.push_back(i);
	}
	return as_read(c);
}

std::size_t
accepting_path(const Check &c)
{
	if (c.cmps.empty() || c.cmps.back().index + 2 >= c.insns.size())
		return c.insns.size();
	const Insn &branch = c.insns[c.cmps.back().index + 1];
	if (!c.isa->is_conditional_branch(branch))
		return c.insns.size();
	std::uint64_t to = c.isa->branches_if_equal(branch) ? c.isa->branch_target(branch) :
	    c.insns[c.cmps.back().index + 2].addr;
	for (std::size_t i = 0; i < c.insns.size(); i++)
		if (c.insns[i].addr == to)
			return i;
	return c.insns.size();
}

