/*
 * Runs objdump as a child process and turns its text into instructions, imports, sections and
 * symbols, while the machine type and section layout come straight from the ELF or PE header
 * bytes. Reading a function goes from captured text through a line parser to a list of
 * instructions, and a last pass picks out the compares with an immediate, judged by the
 * instruction set that the header names. Nothing is cached between calls, so a file rewritten in
 * between is read as it then stands.
 */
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
	// The status is known only once the output has been drained; a nonzero one discards what was
	// read, so partial output is not parsed.
	if (pclose(p) != 0)
		throw std::runtime_error("failed: " + command);
	return out;
}

// Makes one shell word of s for popen's shell. A quote inside closes the string, adds an escaped
// quote and reopens it: a'b becomes 'a'\''b'.
std::string
quote(const std::string &s)
{
	std::string q = "'";
	for (char c : s)
		q += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return q + "'";
}

// The two objdumps differ in how they are asked: LLVM's names the option
// otherwise and prints immediates in decimal unless told.
std::string
disassembly(const std::string &objdump, const std::string &file,
    const std::string &symbol)
{
	bool llvm = capture(objdump + " --version").find("LLVM") != std::string::npos;
	std::string options = llvm ?
	    " -d --print-imm-hex --disassemble-symbols=" : " -d -w --disassemble=";
	return capture(objdump + options + quote(symbol) + " " + quote(file));
}

bool
is_hex(const std::string &s)
{
	return !s.empty() && s.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// "  401136:\t48 89 e5             \tmov    %rsp,%rbp" (GNU),
// "  401136: 48 89 e5                     \tmovq\t%rsp, %rbp" (LLVM),
// "  40078c:\t39400000 \tldrb\tw0, [x0]" (GNU on arm64: one word, not bytes).
bool
parse(const std::string &line, const Isa &isa, Insn &in)
{
	auto colon = line.find(':');
	std::istringstream a(line.substr(0, colon));
	std::string addr;
	if (colon == std::string::npos || !(a >> addr) || !is_hex(addr))
		return false;
	// Safe to convert only after is_hex, since stoull throws on text without digits.
	in.addr = std::stoull(addr, nullptr, 16);

	std::string rest = line.substr(colon + 1);
	rest.erase(0, rest.find_first_not_of(" \t"));
	auto tab = rest.find('\t');
	std::istringstream hex(rest.substr(0, tab));
	// A unit is one byte or a whole little-endian word, so its value is taken apart from the low
	// end: 39400000 gives 00 00 40 39, the order in the file, and 48 gives just 48.
	for (std::string unit; hex >> unit && is_hex(unit);) {
		unsigned long v = std::stoul(unit, nullptr, 16);
		for (std::size_t i = 0; i < unit.size() / 2; i++)
			in.bytes.push_back(v >> (8 * i));
	}
	// A label line such as "401136 <main>:" also starts with a hex address, but has nothing after
	// the colon and is refused here.
	if (tab == std::string::npos)
		return !in.bytes.empty();

	std::string text = rest.substr(tab + 1);
	text = text.substr(0, text.find(isa.comment));
	std::istringstream words(text);
	words >> in.mnemonic;
	for (char c; words.get(c);)
		if (c != ' ' && c != '\t')
			in.operands += c;
	return true;
}

// Reads size bytes as a little-endian number, highest byte first: 3E 00 gives 0x003E, or 62. A
// field reaching past the end throws.
std::uint64_t
le(const std::string &b, std::size_t at, int size)
{
	if (at + size > b.size())
		throw std::runtime_error("truncated headers");
	std::uint64_t v = 0;
	for (int i = size - 1; i >= 0; i--)
		v = v << 8 | static_cast<unsigned char>(b[at + i]);
	return v;
}

struct Section {
	std::uint64_t addr, size, offset;
};

// What the tests take from the file's own headers: the machine it is for,
// and where each section lies in memory and in the file.
struct Image {
	int machine = 0;
	std::vector<Section> sections;
};

// ELF64 and PE32+, little-endian both on x86-64 and arm64.
Image
image(const std::string &file)
{
	std::string b = read_file(file);
	Image im;
	// The literal is split because \x would otherwise take the E as another hex digit.
	if (b.compare(0, 4, "\x7f" "ELF") == 0) {
		im.machine = le(b, 18, 2);
		std::uint64_t off = le(b, 0x28, 8), size = le(b, 0x3A, 2);
		for (std::uint64_t i = 0, n = le(b, 0x3C, 2); i < n; i++) {
			std::size_t h = off + i * size;
			bool nobits = le(b, h + 4, 4) == 8;
			// Sections without file contents (type 8, NOBITS) or without an address are left out,
			// as no loaded address maps to file bytes through them.
			if (!nobits && le(b, h + 0x10, 8) != 0)
				im.sections.push_back({le(b, h + 0x10, 8),
				    le(b, h + 0x20, 8), le(b, h + 0x18, 8)});
		}
		return im;
	}
	if (b.compare(0, 2, "MZ") == 0) {
		std::size_t pe = le(b, 0x3C, 4);
		im.machine = le(b, pe + 4, 2);
		std::size_t opt = pe + 24;
		std::uint64_t base = le(b, opt + 24, 8);
		// The section table follows the optional header, whose size the file header gives. Section
		// addresses are relative to the image base, so the base is added to make them comparable
		// with objdump's.
		std::size_t table = opt + le(b, pe + 20, 2);
		for (std::uint64_t i = 0, n = le(b, pe + 6, 2); i < n; i++) {
			std::size_t h = table + i * 40;
			im.sections.push_back({base + le(b, h + 12, 4),
			    le(b, h + 16, 4), le(b, h + 20, 4)});
		}
		return im;
	}
	throw std::runtime_error("neither ELF nor PE: " + file);
}

// The words of each line that `command` prints.
std::vector<std::vector<std::string>>
rows(const std::string &command)
{
	std::istringstream lines(capture(command));
	std::vector<std::vector<std::string>> found;
	for (std::string line; std::getline(lines, line);) {
		std::istringstream f(line);
		std::vector<std::string> words;
		for (std::string w; f >> w;)
			words.push_back(w);
		if (!words.empty())
			found.push_back(words);
	}
	return found;
}

// Gathers what happens to a value until a compare claims it, then starts afresh, so a load or
// widening counts for the next compare only. Whatever follows the last compare is dropped.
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

Check
read_check(const std::string &objdump, const std::string &file,
    const std::string &symbol)
{
	Check c;
	c.isa = &isa_of(file);
	std::istringstream lines(disassembly(objdump, file, symbol));
	bool inside = false;

	for (std::string line; std::getline(lines, line);) {
		// Matches the label alone: a branch operand such as <check+0x12> lacks the ">:" right
		// after the name. The blank line after the function ends the reading.
		if (line.find("<" + symbol + ">:") != std::string::npos) {
			inside = true;
			continue;
		}
		if (inside && line.empty())
			break;
		Insn in;
		if (inside && parse(line, *c.isa, in))
			c.insns.push_back(in);
	}
	// The compares hold indexes into insns, so this runs once the list is complete.
	c.cmps = compares(*c.isa, c.insns);
	return c;
}

Imports
imports(const std::string &objdump, const std::string &file)
{
	std::istringstream lines(capture(objdump + " -p " + quote(file)));
	Imports found;

	for (std::string line; std::getline(lines, line);) {
		std::istringstream words(line);
		std::string first, second, third;
		// Words missing from a short line stay empty and match none of the tests below.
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

// "  0 .text  000018a8  ..." in both objdumps' -h: a number, then the name.
std::vector<std::string>
section_names(const std::string &objdump, const std::string &file)
{
	std::vector<std::string> names;
	// The numeric first word drops headings and the flag lines between sections.
	for (const auto &row : rows(objdump + " -h " + quote(file)))
		if (row.size() > 1 && row[0].find_first_not_of("0123456789") == std::string::npos)
			names.push_back(row[1]);
	return names;
}

// Both objdumps' -t end each symbol's line with its name.
std::vector<std::string>
symbol_names(const std::string &objdump, const std::string &file)
{
	std::vector<std::string> names;
	for (const auto &row : rows(objdump + " -t " + quote(file)))
		names.push_back(row.back());
	return names;
}

const Isa &
isa_of(const std::string &file)
{
	// ELF and PE machine numbers share one switch because the four values differ.
	switch (image(file).machine) {
	case 62:	// EM_X86_64
	case 0x8664:	// IMAGE_FILE_MACHINE_AMD64
		return x86_64;
	case 183:	// EM_AARCH64
	case 0xAA64:	// IMAGE_FILE_MACHINE_ARM64
		return arm64;
	}
	throw std::runtime_error("neither x86-64 nor arm64: " + file);
}

// Keeps the distance from the section's start: with a section at 0x401000 stored at 0x1000,
// address 0x401136 lies at 0x1136. The section's end is exclusive.
std::uint64_t
file_offset(const std::string &file, std::uint64_t addr)
{
	for (const Section &s : image(file).sections)
		if (addr >= s.addr && addr < s.addr + s.size)
			return s.offset + (addr - s.addr);
	throw std::runtime_error("no section of the file holds the address");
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
	// The temporary stream is closed at the end of this statement, so the bytes are handed over
	// before the mode changes.
	std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
	if (executable)
		chmod(path.c_str(), 0755);
}
