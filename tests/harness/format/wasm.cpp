// WebAssembly's binary format, version 1: the magic
// and version, then sections of an id byte and a LEB128 size.

#include "wasm.h"
#include "leb128.h"

#include <stdexcept>

namespace {

enum Section { custom = 0, import = 2, function = 3, exports = 7, start_section = 8, code = 10,
	data = 11, data_count = 12 };

// Where each section stands in a module, as the format orders them: the
// data count before the code.  Custom sections stand anywhere.
int
rank(std::uint8_t id)
{
	return id == data_count ? 10 : id >= code ? id + 1 : id;
}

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
	// A u32, as every count, index and size of the format is.
	std::uint64_t leb()
	{
		Leb128 n = leb128(b, at, end, false, 5);
		if (n.end == LebEnd::too_long)
			refuse(part, "LEB128 at", at, "longer than 5 bytes");
		if (n.end == LebEnd::cut) {
			at = n.next;
			bad("a size that runs past its section or the file");
		}
		if (n.value > 0xFFFFFFFF)
			refuse(part, "LEB128 at", at, "holds " + std::to_string(n.value) +
			    ", past 32 bits");
		at = n.next;
		return n.value;
	}
	// A count of entries, each at least `least` bytes: no more than the
	// bytes left hold.
	std::uint64_t count(const char *field, std::uint64_t least = 1)
	{
		std::uint64_t n = leb();
		if (n > (end - at) / least)
			refuse(part, field, n, "more entries than the " + std::to_string(end - at) +
			    " bytes left of it hold");
		return n;
	}
	void filled(const char *what)
	{
		if (at != end)
			bad(std::string(what) + " that do not fill the section");
	}
	std::string name()
	{
		std::uint64_t n = leb();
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
	for (std::uint64_t n = r.count("import count", 4); n > 0; n--) {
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
	r.filled("imports");
}

void
read_exports(Reader r, Wasm &w)
{
	for (std::uint64_t n = r.count("export count", 3); n > 0; n--) {
		WasmExport e;
		e.name = r.name();
		e.kind = r.byte();
		e.index = static_cast<std::uint32_t>(r.leb());
		w.exports.push_back(e);
	}
	r.filled("exports");
}

// Each body a size and that many bytes, the last ending the section; a
// body begins with its locals, runs of a count and a value type.
void
read_code(Reader r, Wasm &w)
{
	std::uint64_t n = r.count("function body count");
	if (n != w.functions)
		refuse(r.part, "function body count", n, "where the function section declares " +
		    std::to_string(w.functions) + " functions");
	for (; n > 0; n--) {
		std::uint64_t size = r.leb();
		Reader body{r.b, r.at, r.at, r.part};
		r.skip(size);
		body.end = r.at;
		// Its locals, at most 2^32 - 1 of them, as an index must reach each.
		std::uint64_t locals = 0;
		for (std::uint64_t runs = body.leb(); runs > 0; runs--) {
			std::uint64_t from = body.at;
			locals += body.leb();
			if (locals > 0xFFFFFFFF)
				refuse(r.part, "local count at", from, "makes " + std::to_string(locals) +
				    " locals, past the 2^32 - 1 an index reaches");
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
		// Told at once where the module's functions are known already,
		// as they are in a name section at the end; else at the end.
		std::uint64_t all = imported_functions(w) + w.functions;
		for (std::uint64_t n = sub.count("function name count", 2); n > 0; n--) {
			std::uint64_t index = sub.leb();
			if (w.functions != 0 && index >= all)
				refuse("name section", "function index", index, "past the module's " +
				    std::to_string(all) + " functions");
			w.function_names.push_back({index, sub.name()});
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
	w.image.machine = Machine::wasm32;	// the one processor of the format
	w.image.size = b.size();
	if (!is_wasm(b))
		refuse("module header", "magic", b.size() < 4 ? 0 : be(b, 0, 4), "not \\0asm");
	if (std::uint64_t version = b.size() < 8 ? 0 : le(b, 4, 4); version != 1)
		refuse("module header", "version", version, "not 1");
	Reader file{b, 8, b.size(), "module"};
	int last = 0;
	std::uint64_t data_counted = 0, data_segments = 0;
	bool has_data_count = false, has_data = false;
	while (file.at < file.end) {
		std::uint8_t id = file.byte();
		std::uint64_t size = file.leb();
		std::size_t start = file.at;
		file.skip(size);
		Reader r{b, start, start + size, section_name(id)};
		if (id != custom && id <= data_count) {
			if (rank(id) <= last)
				r.bad("a section of id " + std::to_string(id) + " after one that the format "
				    "puts after it, or a second of its kind");
			last = rank(id);
		}
		switch (id) {
		case custom: {
			std::string name = r.name();
			w.custom_sections.push_back(name);
			if (name == "name")
				read_names(r, w);
			break;
		}
		case import: read_imports(r, w); break;
		case function:
			// Each defined function's type index, of a byte at least.
			w.functions = r.count("function count");
			break;
		case exports: read_exports(r, w); break;
		case start_section:
			w.has_start = true;
			w.start = r.leb();
			r.filled("a start function");
			break;
		case code:
			read_code(r, w);
			w.image.sections.push_back({"CODE", start, size, start, true});
			break;
		case data_count:
			has_data_count = true;
			data_counted = r.leb();
			r.filled("a data count");
			break;
		case data:
			has_data = true;
			data_segments = r.leb();
			break;
		default:
			if (id > 12)
				r.bad("a section of unknown id " + std::to_string(id));
		}
	}
	if (has_data_count && data_counted != (has_data ? data_segments : 0))
		refuse("data count section", "count", data_counted, "where the data section holds " +
		    std::to_string(has_data ? data_segments : 0) + " segments");
	// What the sections name by index is one of the module's functions.
	std::uint64_t all = imported_functions(w) + w.functions;
	for (const Wasm::Name &n : w.function_names)
		if (n.index >= all)
			refuse("name section", "function index", n.index, "past the module's " +
			    std::to_string(all) + " functions");
	if (w.has_start && w.start < imported_functions(w))
		refuse("start section", "function index", w.start, "an imported function, "
		    "which the module cannot start");
	if (w.has_start && w.start >= all)
		refuse("start section", "function index", w.start, "past the module's " +
		    std::to_string(all) + " functions");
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
	for (const Wasm::Name &n : w.function_names)
		if (n.name == name && n.index >= imported && n.index - imported < w.bodies.size())
			return &w.bodies[n.index - imported];
	return nullptr;
}
