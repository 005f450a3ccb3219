#include "binary.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>

namespace {

std::string
capture(const std::string &command)
{
	std::string out;
	char buf[4096];
	FILE *p = popen(command.c_str(), "r");

	if (p == nullptr)
		throw std::runtime_error("cannot run " + command);
	for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
		out.append(buf, n);
	if (pclose(p) != 0)
		throw std::runtime_error("failed: " + command);
	return out;
}

std::string
quote(const std::string &s)
{
	std::string q = "'";
	for (char c : s)
		q += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return q + "'";
}

bool
starts_with(const std::string &s, const char *prefix)
{
	return s.rfind(prefix, 0) == 0;
}

int
register_bits(const std::string &operands)
{
	auto r = operands.rfind('%');
	if (r == std::string::npos)
		return 0;
	std::string reg = operands.substr(r + 1);
	if (reg.size() == 2 && (reg[1] == 'l' || reg[1] == 'h'))
		return 8;				// %al, %ah
	if (reg.back() == 'b')
		return 8;				// %r8b, %sil
	if (reg.size() == 3 && reg.back() == 'l')
		return 8;				// %sil, %dil
	if (reg[0] == 'e' || reg.back() == 'd')
		return 32;
	if (reg[0] == 'r')
		return 64;
	return 16;
}

}

std::vector<Insn>
disassemble(const std::string &objdump, const std::string &file,
    const std::string &symbol)
{
	std::istringstream lines(capture(objdump + " -d -w --disassemble=" +
	    quote(symbol) + " " + quote(file)));
	std::vector<Insn> insns;
	bool inside = false;

	for (std::string line; std::getline(lines, line);) {
		if (line.find("<" + symbol + ">:") != std::string::npos) {
			inside = true;
			continue;
		}
		if (!inside)
			continue;
		if (line.empty())
			break;
		// "  401136:\t48 89 e5             \tmov    %rsp,%rbp"
		auto colon = line.find(":\t");
		if (colon == std::string::npos)
			continue;
		Insn in;
		in.addr = std::stoull(line.substr(0, colon), nullptr, 16);
		auto tab = line.find('\t', colon + 2);
		std::istringstream hex(line.substr(colon + 2, tab - colon - 2));
		for (std::string byte; hex >> byte;)
			in.bytes.push_back(std::stoul(byte, nullptr, 16));
		if (tab != std::string::npos) {
			std::string text = line.substr(tab + 1);
			text = text.substr(0, text.find('#'));
			std::istringstream words(text);
			words >> in.mnemonic;
			std::getline(words >> std::ws, in.operands);
			while (!in.operands.empty() && in.operands.back() == ' ')
				in.operands.pop_back();
		}
		insns.push_back(in);
	}
	return insns;
}

Imports
imports(const std::string &objdump, const std::string &file)
{
	std::istringstream lines(capture(objdump + " -p " + quote(file)));
	Imports found;

	for (std::string line; std::getline(lines, line);) {
		std::istringstream words(line);
		std::string first, second, third;
		words >> first >> second >> third;
		if (first == "INTERP")
			found.loader = true;
		else if (first == "NEEDED")
			found.libraries.push_back(second);
		else if (first == "DLL" && second == "Name:")
			found.libraries.push_back(third);
	}
	return found;
}

std::uint64_t
file_offset(const std::string &objdump, const std::string &file,
    std::uint64_t addr)
{
	std::istringstream lines(capture(objdump + " -h -w " + quote(file)));

	for (std::string line; std::getline(lines, line);) {
		// "Idx Name Size VMA LMA File-off Algn Flags"
		std::istringstream f(line);
		std::string idx, name, size, vma, lma, off;
		if (!(f >> idx >> name >> size >> vma >> lma >> off))
			continue;
		if (idx.find_first_not_of("0123456789") != std::string::npos)
			continue;
		std::uint64_t v = std::stoull(vma, nullptr, 16);
		std::uint64_t n = std::stoull(size, nullptr, 16);
		if (addr >= v && addr < v + n && line.find("CONTENTS") != std::string::npos)
			return std::stoull(off, nullptr, 16) + (addr - v);
	}
	throw std::runtime_error("no section holds the address");
}

std::string
read_file(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		throw std::runtime_error("cannot read " + path);
	return {std::istreambuf_iterator<char>(in), {}};
}

void
write_file(const std::string &path, const std::string &bytes, bool executable)
{
	std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
	if (executable)
		chmod(path.c_str(), 0755);
}

std::vector<Compare>
compares(const std::vector<Insn> &insns)
{
	std::vector<Compare> found;
	bool sign_extended = false, reads_memory = false;

	for (std::size_t i = 0; i < insns.size(); i++) {
		const Insn &in = insns[i];
		const std::string &m = in.mnemonic;
		bool memory = in.operands.find('(') != std::string::npos;
		if (starts_with(m, "movsb") || starts_with(m, "movsx"))
			sign_extended = true;
		if ((starts_with(m, "movsb") || starts_with(m, "movzb") ||
		    m == "movsx" || m == "movzx") && memory)
			reads_memory = true;
		if (!starts_with(m, "cmp") || !starts_with(in.operands, "$"))
			continue;
		Compare c;
		c.index = i;
		c.bits = m == "cmpb" ? 8 : m == "cmpw" ? 16 : m == "cmpl" ? 32 :
		    m == "cmpq" ? 64 : register_bits(in.operands);
		if (m == "cmpb" && memory)
			reads_memory = true;
		std::uint64_t raw = std::stoull(in.operands.substr(1), nullptr, 16);
		int shift = 64 - c.bits;
		c.imm = static_cast<std::int64_t>(raw << shift) >> shift;
		c.sign_extended = sign_extended;
		c.reads_memory = reads_memory;
		found.push_back(c);
		sign_extended = reads_memory = false;
	}
	return found;
}

bool
is_conditional_jump(const Insn &insn)
{
	return insn.mnemonic.size() > 1 && insn.mnemonic[0] == 'j' &&
	    insn.mnemonic != "jmp";
}

std::uint64_t
branch_target(const Insn &insn)
{
	const std::string &m = insn.mnemonic;
	if (m.empty() || (m[0] != 'j' && !starts_with(m, "call")))
		return 0;
	if (insn.operands.empty() || insn.operands[0] == '*')
		return 0;
	return std::stoull(insn.operands, nullptr, 16);
}

bool
moves_immediate(const Insn &insn, std::int64_t &imm)
{
	const std::string &o = insn.operands;
	if ((insn.mnemonic != "mov" && insn.mnemonic != "movl") ||
	    !starts_with(o, "$"))
		return false;
	// Into %eax, or into a frame slot as clang does at -O0.
	auto comma = o.find(',');
	std::string dest = o.substr(comma + 1);
	if (dest != "%eax" && dest.find("(%rbp)") == std::string::npos)
		return false;
	imm = static_cast<std::int32_t>(std::stoul(o.substr(1), nullptr, 16));
	return true;
}

Check
read_check(const std::string &objdump, const std::string &file,
    const std::string &symbol)
{
	Check c;
	c.insns = disassemble(objdump, file, symbol);
	c.cmps = compares(c.insns);
	return c;
}
