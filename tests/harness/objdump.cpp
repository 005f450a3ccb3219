#include "objdump.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include "format/image.h"
#include "format/macho_format.h"
#include "format/wasm.h"
#include "run.h"
#include "scratch.h"

namespace {

// GNU objdump translates its headings ("Program Header:") into the
// caller's language; the tests read them in the C locale's.
std::string
capture(const std::string &command)
{
	// Run as every program of the harness is, under its time limit.
	Outcome o = run({"sh", "-c", "LC_ALL=C " + command});
	if (o.status != 0)
		throw SystemFailure("failed: " + command + (o.signal != 0 ? ", killed by signal " +
		    std::to_string(o.signal) : ", status " + std::to_string(o.status)) +
		    (o.err.empty() ? "" : ": " + o.err));
	return o.out;
}

std::string
quote(const std::string &s)
{
	std::string q = "'";
	for (char c : s)
		q += c == '\'' ? std::string("'\\''") : std::string(1, c);
	return q + "'";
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
readable(const FileUnderTest &f)
{
	static Slices slices;
	const Image &im = f.image;
	if (im.format != Format::macho || im.offset == 0)
		return f.path;
	std::string &copy = slices.copies[f.path];
	if (copy.empty()) {
		copy = scratch("slice_" + std::to_string(slices.copies.size()) + "_" +
		    machine_name(im.machine));
		write_new_file(copy, f.bytes.substr(im.offset, im.size), false);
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
		throw SystemFailure(objdump + " is neither GNU's nor LLVM's objdump: " +
		    version);
	return told.emplace(objdump, llvm).first->second;
}

// The two objdumps differ in how they are asked: LLVM's names the option
// otherwise and prints immediates in decimal unless told.
std::string
disassembly(const std::string &objdump, const FileUnderTest &f,
    const std::string &symbol)
{
	const char *how = is_llvm(objdump) ?
	    " -d --print-imm-hex --disassemble-symbols=" : " -d -w --disassemble=";
	return capture(quote(objdump) + how + quote(symbol) + " " + quote(readable(f)));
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
at_file_offsets(const FileUnderTest &f, const std::string &symbol,
    std::vector<Insn> &listing)
{
	const std::string &b = f.bytes, &file = f.path;
	const WasmBody *body = function_body(*f.module, symbol);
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

std::string
c_name(const FileUnderTest &f, const std::string &name)
{
	return f.image.format == Format::macho ? "_" + name : name;
}

Check
read_check(const std::string &objdump, const FileUnderTest &f,
    const std::string &name)
{
	const std::string &file = f.path;
	Check c;
	c.isa = f.isa;
	std::string symbol = c_name(f, name);
	std::istringstream lines(disassembly(objdump, f, symbol));
	bool inside = false, labelled = false;

	for (std::string line; std::getline(lines, line);) {
		if (line.find("<" + symbol + ">:") != std::string::npos) {
			inside = labelled = true;
			continue;
		}
		if (inside && line.empty())
			break;
		Insn in;
		if (inside && parse_line(line, *c.isa, in))
			c.insns.push_back(in);
	}
	if (!labelled || c.insns.empty())
		unrecognised("disassembly of " + symbol, file);
	if (f.image.format == Format::wasm)
		at_file_offsets(f, symbol, c.insns);
	return as_read(c);
}

// Each format's private headers, as both objdumps' -p print them: the
// lines that say the headers were read, whatever they import.
Imports
imports(const std::string &objdump, const FileUnderTest &f)
{
	const std::string &file = f.path;
	// objdump's -p shows nothing of a WebAssembly module: what it
	// imports is read from the file, by module.
	if (f.module) {
		Imports found;
		for (const WasmImport &im : f.module->imports)
			if (std::find(found.libraries.begin(), found.libraries.end(),
			    im.module) == found.libraries.end())
				found.libraries.push_back(im.module);
		return found;
	}
	std::istringstream lines(capture(quote(objdump) + " -p " + quote(readable(f))));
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
what_it_loads(const std::string &objdump, const FileUnderTest &f)
{
	std::vector<std::string> loads;
	if (f.module) {
		for (const WasmImport &im : f.module->imports)
			loads.push_back(im.module + "." + im.name);
		return loads;
	}
	Imports im = imports(objdump, f);
	loads = im.libraries;
	if (im.loader)
		loads.push_back("a dynamic loader");
	return loads;
}

// "  0 .text  000018a8  ..." in both objdumps' -h: a number, then the name.
std::vector<std::string>
section_names(const std::string &objdump, const FileUnderTest &f)
{
	const std::string &file = f.path;
	std::vector<std::string> names;
	for (const auto &row : rows(quote(objdump) + " -h " + quote(readable(f))))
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
symbols(const std::string &objdump, const FileUnderTest &f)
{
	const std::string &file = f.path;
	// llvm-objdump 14 prints an empty table for a linked WebAssembly
	// module: its functions' names stand in its name section, the
	// imported ones first.
	if (f.module) {
		const Wasm &w = *f.module;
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
	for (const auto &row : rows(quote(objdump) + " -t " + quote(readable(f)))) {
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
