#include "objdump.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include <gtest/gtest.h>

#include "format/image.h"
#include "format/macho_format.h"
#include "format/wasm.h"
#include "options.h"
#include "scratch.h"

namespace {

// GNU objdump translates its headings ("Program Header:") into the
// caller's language; the tests read them in the C locale's.
std::string
capture(const std::string &command)
{
	std::string out;
	char buf[4096];
	FILE *p = popen(("LC_ALL=C " + command).c_str(), "r");

	if (p == nullptr)
		throw SystemFailure("cannot run " + command);
	for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
		out.append(buf, n);
	if (pclose(p) != 0)
		throw SystemFailure("failed: " + command);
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
	if (addr.size() > 16)
		throw Refusal("objdump printed the address \"" + addr + "\", " +
		    std::to_string(addr.size()) + " hex digits where at most 16 are due: " + line);
	in.addr = std::stoull(addr, nullptr, 16);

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
			in.bytes.push_back(std::stoul(unit.substr(i - 2, 2), nullptr, 16));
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

// objdump reads one slice of a universal file only when asked in a way of
// its own, and then prints otherwise; a thin copy of the slice reads as any
// other file.  The copies go when the harness ends.
struct Slices {
	std::map<std::string, std::string> copies;
	~Slices()
	{
		for (const auto &[file, copy] : copies)
			std::remove(copy.c_str());
	}
};

std::string
readable(const std::string &file)
{
	static Slices slices;
	const Image &im = image(file, options().arch);
	if (im.format != Format::macho || im.offset == 0)
		return file;
	std::string &copy = slices.copies[file];
	if (copy.empty()) {
		std::string b = read_file(file);
		copy = scratch("slice_" + std::to_string(slices.copies.size()) + "_" +
		    options().arch);
		write_new_file(copy, b.substr(im.offset, im.size), false);
	}
	return copy;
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

// Whether the objdump is LLVM's, asked once per run: its path, quoted,
// may hold any character.
bool
is_llvm(const std::string &objdump)
{
	static std::map<std::string, bool> told;
	auto found = told.find(objdump);
	if (found != told.end())
		return found->second;
	std::string version = capture(quote(objdump) + " --version");
	bool llvm = version.find("LLVM") != std::string::npos;
	if (!llvm && version.find("GNU objdump") == std::string::npos)
		throw std::runtime_error(objdump + " is neither GNU's nor LLVM's objdump: " +
		    version);
	return told.emplace(objdump, llvm).first->second;
}

// The two objdumps differ in how they are asked: LLVM's names the option
// otherwise and prints immediates in decimal unless told.
std::string
disassembly(const std::string &objdump, const std::string &file,
    const std::string &symbol)
{
	const char *how = is_llvm(objdump) ?
	    " -d --print-imm-hex --disassemble-symbols=" : " -d -w --disassemble=";
	return capture(quote(objdump) + how + quote(symbol) + " " + quote(readable(file)));
}

// An objdump that printed nothing, or something else than it should, must
// fail the test that asked, never pass it for a file without the thing.
[[noreturn]] void
unrecognised(const std::string &what, const std::string &file)
{
	throw Refusal("objdump printed no " + what + " for " + file);
}

// llvm-objdump numbers a module's code from the start of the code
// section's contents (LLVM 14) or of the file (LLVM 19).  Each instruction
// of the listing is given its file offset instead, counted from the
// function's own body in the file, and must be the file's bytes there.
void
at_file_offsets(const std::string &file, const std::string &symbol,
    std::vector<Insn> &listing)
{
	std::string b = read_file(file);
	Wasm w = wasm(b);
	const WasmBody *body = function_body(w, symbol);
	if (body == nullptr)
		throw Refusal("no function body named " + symbol + " in " + file);
	std::size_t at = body->code;
	for (Insn &in : listing) {
		std::string bytes(in.bytes.begin(), in.bytes.end());
		if (at + bytes.size() > body->end || b.compare(at, bytes.size(), bytes) != 0)
			throw Refusal("objdump lists " + in.mnemonic +
			    " at " + hex(in.addr) + " as bytes that " + file +
			    " does not hold at file offset " + hex(at) + ", where " +
			    symbol + "'s body has come to");
		in.addr = at;
		at += bytes.size();
	}
	if (at != body->end)
		throw Refusal("objdump's listing of " + symbol + " ends at file offset " +
		    hex(at) + ", and its body in " + file + " at " + hex(body->end));
}

}

// The listing kept, and the instructions in the form the Isa reads.
static Check
as_read(Check c)
{
	c.listing = c.insns;
	c.insns = c.isa->normal_form(c.insns);
	c.cmps = compares(*c.isa, c.insns);
	return c;
}

std::string
c_name(const std::string &file, const std::string &name)
{
	return image(file, options().arch).format == Format::macho ? "_" + name : name;
}

Check
read_check(const std::string &objdump, const std::string &file,
    const std::string &name)
{
	Check c;
	c.isa = &isa_of(file);
	std::string symbol = c_name(file, name);
	std::istringstream lines(disassembly(objdump, file, symbol));
	bool inside = false, labelled = false;

	for (std::string line; std::getline(lines, line);) {
		if (line.find("<" + symbol + ">:") != std::string::npos) {
			inside = labelled = true;
			continue;
		}
		if (inside && line.empty())
			break;
		Insn in;
		if (inside && parse(line, *c.isa, in))
			c.insns.push_back(in);
	}
	if (!labelled || c.insns.empty())
		unrecognised("disassembly of " + symbol, file);
	if (image(file, options().arch).format == Format::wasm)
		at_file_offsets(file, symbol, c.insns);
	return as_read(c);
}

Check
check_from_listing(const Isa &isa, const std::string &lines)
{
	Check c;
	c.isa = &isa;
	std::istringstream in(lines);
	for (std::string line; std::getline(in, line);) {
		Insn i;
		if (parse(line, isa, i))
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

// Each format's private headers, as both objdumps' -p print them: the
// lines that say the headers were read, whatever they import.
Imports
imports(const std::string &objdump, const std::string &file)
{
	// objdump's -p shows nothing of a WebAssembly module: what it
	// imports is read from the file, by module.
	if (image(file, options().arch).format == Format::wasm) {
		Imports found;
		for (const WasmImport &im : wasm(read_file(file)).imports)
			if (std::find(found.libraries.begin(), found.libraries.end(),
			    im.module) == found.libraries.end())
				found.libraries.push_back(im.module);
		return found;
	}
	std::istringstream lines(capture(quote(objdump) + " -p " + quote(readable(file))));
	Imports found;
	bool headers = false, dylib = false;

	for (std::string line; std::getline(lines, line);) {
		std::istringstream words(line);
		std::string first, second, third;
		words >> first >> second >> third;
		if (first == "Program" && second == "Header:")		// ELF
			headers = true;
		else if (first == "ImageBase")				// PE
			headers = true;
		else if (first == "Load" && second == "command")	// Mach-O
			headers = true;
		if (first == "INTERP")
			found.loader = true;
		else if (first == "NEEDED")
			found.libraries.push_back(second);
		else if (first == "DLL" && second == "Name:")
			found.libraries.push_back(third);
		else if (first == "cmd")
			dylib = std::any_of(std::begin(macho_format::dylib_commands),
			    std::end(macho_format::dylib_commands),
			    [&](const macho_format::DylibCommand &c) { return second == c.name; });
		else if (first == "name" && dylib)
			found.libraries.push_back(second);
	}
	if (!headers)
		unrecognised("program headers", file);
	return found;
}

std::vector<std::string>
what_it_loads(const std::string &objdump, const std::string &file)
{
	std::vector<std::string> loads;
	if (image(file, options().arch).format == Format::wasm) {
		for (const WasmImport &im : wasm(read_file(file)).imports)
			loads.push_back(im.module + "." + im.name);
		return loads;
	}
	Imports im = imports(objdump, file);
	loads = im.libraries;
	if (im.loader)
		loads.push_back("a dynamic loader");
	return loads;
}

// "  0 .text  000018a8  ..." in both objdumps' -h: a number, then the name.
std::vector<std::string>
section_names(const std::string &objdump, const std::string &file)
{
	std::vector<std::string> names;
	for (const auto &row : rows(quote(objdump) + " -h " + quote(readable(file))))
		if (row.size() > 1 && row[0].find_first_not_of("0123456789") == std::string::npos)
			names.push_back(row[1]);
	if (names.empty())
		unrecognised("sections", file);
	return names;
}

// Both objdumps' -t print a heading, then end each symbol's line with its
// name; the line begins with the value ("[ 92](sec 1)..." for COFF), and an
// undefined symbol's section is *UND*.
std::vector<Symbol>
symbols(const std::string &objdump, const std::string &file)
{
	// llvm-objdump 14 prints an empty table for a linked WebAssembly
	// module: its functions' names stand in its name section, the
	// imported ones first.
	if (image(file, options().arch).format == Format::wasm) {
		Wasm w = wasm(read_file(file));
		std::vector<Symbol> found;
		std::size_t imported = imported_functions(w);
		for (const Wasm::Name &n : w.function_names)
			if (!n.name.empty())
				found.push_back({n.name, n.index < imported});
		if (found.empty())
			unrecognised("function names", file);
		return found;
	}
	std::vector<Symbol> found;
	bool table = false;
	for (const auto &row : rows(quote(objdump) + " -t " + quote(readable(file)))) {
		if (row.size() == 2 && row[0] == "SYMBOL" && row[1] == "TABLE:") {
			table = true;
			continue;
		}
		if (table && row.size() > 1 && (is_hex(row[0]) || row[0][0] == '[')) {
			bool undefined = false;
			for (const std::string &w : row)
				undefined = undefined || w == "*UND*";
			found.push_back({row.back(), undefined});
		}
	}
	if (!table || found.empty())
		unrecognised("symbol table", file);
	return found;
}
