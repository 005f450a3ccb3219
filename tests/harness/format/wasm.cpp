// WebAssembly's binary format, version 1: the magic
// and version, then sections of an id byte and a LEB128 size.

#include "wasm.h"

#include <stdexcept>

namespace {

// Reads a module front to back through bounded cursors. wasm() checks the eight header bytes,
// steps over each section by its size, and gives the parser for that id a Reader confined to the
// section. Parsers take their Reader by value, so what they consume never moves the outer cursor.
// All results gather in one Wasm, where imports must be counted to turn a function index into an
// index of bodies.
enum Section { custom = 0, import = 2, exports = 7, code = 10 };

std::string
section_name(std::uint8_t id)
{
	static const char *const names[] = {"custom", "type", "import", "function", "table",
	    "memory", "global", "export", "start", "element", "code", "data", "data count"};
	return (id < 13 ? names[id] : "unknown") + std::string(" section");
}

// Bytes from `at` up to `end`, of the part of the module they are.
struct Reader {
	// A reference, so the module's bytes must outlive the Reader.
	const std::string &b;
	std::size_t at, end;
	std::string part;

	[[noreturn]] void bad(const std::string &what) const
	{
		refuse(part, "offset", at, what);
	}
	std::uint8_t byte()
	{
		if (at >= end)
			bad("a size that runs past its section or the file");
		return static_cast<std::uint8_t>(b[at++]);
	}
	std::uint64_t leb()
	{
		std::uint64_t v = 0, from = at;
		// Seven bits a byte, lowest group first, the top bit meaning more follow: E5 8E 26 gives
		// 0x65 + (0x0E << 7) + (0x26 << 14) = 624485. Five bytes can carry 35 bits, so the result
		// may exceed 32.
		for (int shift = 0; shift < 35; shift += 7) {
			std::uint8_t c = byte();
			v |= static_cast<std::uint64_t>(c & 0x7F) << shift;
			if (!(c & 0x80))
				return v;
		}
		refuse(part, "LEB128 at", from, "longer than 5 bytes");
	}
	std::string name()
	{
		std::uint64_t n = leb();
		// Compared with what is left, not as at + n, so a huge n cannot wrap; this relies on at <=
		// end.
		if (n > end - at)
			bad("a name that runs past its section");
		std::string s = b.substr(at, n);
		at += n;
		return s;
	}
	void skip(std::uint64_t n)
	{
		if (n > end - at)
			bad("a size that runs past its section");
		at += n;
	}
	void limits()
	{
		std::uint8_t flags = byte();
		leb();
		if (flags & 1)
			leb();
	}
};

void
read_imports(Reader r, Wasm &w)
{
	for (std::uint64_t n = r.leb(); n > 0; n--) {
		WasmImport im;
		im.module = r.name();
		im.name = r.name();
		im.kind = r.byte();
		switch (im.kind) {
		case 0: r.leb(); break;			// type index
		case 1: r.byte(); r.limits(); break;	// reference type, limits
		case 2: r.limits(); break;
		case 3: r.byte(); r.byte(); break;	// value type, mutability
		default: r.bad("an import of unknown kind");
		}
		w.imports.push_back(im);
	}
}

void
read_exports(Reader r, Wasm &w)
{
	for (std::uint64_t n = r.leb(); n > 0; n--) {
		WasmExport e;
		e.name = r.name();
		e.kind = r.byte();
		e.index = r.leb();
		w.exports.push_back(e);
	}
}

// Each body a size and that many bytes, the last ending the section; a
// body begins with its locals, runs of a count and a value type.
void
read_code(Reader r, Wasm &w)
{
	for (std::uint64_t n = r.leb(); n > 0; n--) {
		std::uint64_t size = r.leb();
		// Empty until skip has checked the size against the section; only then does body.end move.
		// A size of 4 at offset 100 over 01 02 7F 0B reads one run of locals and leaves code 103
		// to 104.
		Reader body{r.b, r.at, r.at, r.part};
		r.skip(size);
		body.end = r.at;
		for (std::uint64_t runs = body.leb(); runs > 0; runs--) {
			body.leb();
			body.byte();
		}
		w.bodies.push_back({body.at, body.end});
	}
	if (r.at != r.end)
		r.bad("function bodies that do not fill the section");
}

// Subsection 1 of "name": the functions' names, by index.
void
read_names(Reader r, Wasm &w)
{
	while (r.at < r.end) {
		std::uint8_t id = r.byte();
		std::uint64_t size = r.leb();
		Reader sub{r.b, r.at, r.at + size, r.part};
		r.skip(size);
		if (id != 1)
			continue;
		for (std::uint64_t n = sub.leb(); n > 0; n--) {
			std::uint64_t index = sub.leb();
			// The index sizes the vector below, so this bound keeps a few bytes of input from
			// demanding a huge allocation.
			if (index >= 1u << 20)
				sub.bad("a function index out of range");
			// Indices skipped over stay empty strings, and a repeated index overwrites the earlier
			// name.
			if (w.function_names.size() <= index)
				w.function_names.resize(index + 1);
			w.function_names[index] = sub.name();
		}
	}
}

}

bool
is_wasm(const std::string &b)
{
	// The explicit length is needed because the magic starts with a NUL.
	return b.compare(0, 4, std::string("\0asm", 4)) == 0;
}

Wasm
wasm(const std::string &b)
{
	Wasm w;
	w.image.format = Format::wasm;
	w.image.machine = Machine::wasm32;
	w.image.size = b.size();
	if (!is_wasm(b))
		refuse("module header", "magic", b.size() < 4 ? 0 : be(b, 0, 4), "not \\0asm");
	// Refusing short headers here also ensures that the Reader below starts no later than its end.
	if (std::uint64_t version = b.size() < 8 ? 0 : le(b, 4, 4); version != 1)
		refuse("module header", "version", version, "not 1");
	Reader file{b, 8, b.size(), "module"};
	while (file.at < file.end) {
		std::uint8_t id = file.byte();
		std::uint64_t size = file.leb();
		std::size_t start = file.at;
		file.skip(size);
		Reader r{b, start, start + size, section_name(id)};
		switch (id) {
		case custom: {
			// Taken before read_names copies r, which must start at the first subsection.
			std::string name = r.name();
			w.custom_sections.push_back(name);
			if (name == "name")
				read_names(r, w);
			break;
		}
		case import: read_imports(r, w); break;
		case exports: read_exports(r, w); break;
		case code:
			read_code(r, w);
			w.image.sections.push_back({"CODE", start, size, start});
			break;
		default:
			if (id > 12)
				r.bad("a section of unknown id " + std::to_string(id));
		}
	}
	return w;
}

Image
wasm_image(const std::string &b)
{
	return wasm(b).image;
}

std::size_t
imported_functions(const Wasm &w)
{
	std::size_t n = 0;
	for (const WasmImport &im : w.imports)
		n += im.kind == 0;
	return n;
}

const WasmBody *
function_body(const Wasm &w, const std::string &name)
{
	std::size_t imported = imported_functions(w);
	// Starting past the imports keeps an import's name from matching; with 3 imports, index 5 is
	// bodies[2]. The first match wins, and the pointer lasts only as long as w.bodies is
	// unchanged.
	for (std::size_t i = imported; i < w.function_names.size(); i++)
		if (w.function_names[i] == name && i - imported < w.bodies.size())
			return &w.bodies[i - imported];
	return nullptr;
}
