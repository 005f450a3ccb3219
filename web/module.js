// What the page reads of a module, with wasmparser (web/vendor/wasmparser,
// the disassembler of browsers' developer tools), in the page's worker so
// that a large module never holds up the page.  `wasmparser` is the
// library's exports, as the page's worker or the tests load them.
//
// moduleShape(bytes): its function imports and exports, each with its type
// as the format defines it (recursive groups and subtypes included), or a
// refusal of a module that does not parse.
// moduleCode(bytes): every function it defines as WebAssembly text, each
// line at the file offset of what it shows.

"use strict";

function valueType(wasmparser, t) {
	const { TypeKind } = wasmparser;
	if (t.code === TypeKind.ref || t.code === TypeKind.ref_null) {
		const heap = t.index !== undefined ? "$" + t.index : TypeKind[t.ref?.code] ?? "?";
		return "(ref " + (t.code === TypeKind.ref_null ? "null " : "") + heap + ")";
	}
	return TypeKind[t.code] ?? "type " + t.code;
}

// "(i32, i64) -> (i32)", as the page's refusals and the tests write a type.
function typeText(type) {
	return "(" + type.params.join(", ") + ") -> (" + type.results.join(", ") + ")";
}

function readerOf(wasmparser, bytes) {
	const reader = new wasmparser.BinaryReader();
	reader.setData(bytes.buffer, bytes.byteOffset, bytes.byteLength);
	return reader;
}

function moduleShape(wasmparser, bytes) {
	const { BinaryReaderState: S, ExternalKind } = wasmparser;
	const text = b => new TextDecoder().decode(b);
	const reader = readerOf(wasmparser, bytes);
	const types = [], functions = [], imports = [], exports = {};
	while (reader.read()) {
		const r = reader.result;
		if (reader.state === S.TYPE_SECTION_ENTRY) {
			types.push(r.params && r.returns ? {
				params: r.params.map(t => valueType(wasmparser, t)),
				results: r.returns.map(t => valueType(wasmparser, t)) } : null);
		} else if (reader.state === S.IMPORT_SECTION_ENTRY) {
			const entry = { module: text(r.module), name: text(r.field), kind: ExternalKind[r.kind] };
			if (r.kind === ExternalKind.Function) {
				entry.type = types[r.funcTypeIndex] ?? null;
				functions.push(entry.type);
			}
			imports.push(entry);
		} else if (reader.state === S.FUNCTION_SECTION_ENTRY) {
			functions.push(types[r.typeIndex] ?? null);
		} else if (reader.state === S.EXPORT_SECTION_ENTRY) {
			exports[text(r.field)] = { kind: ExternalKind[r.kind],
				type: r.kind === ExternalKind.Function ? functions[r.index] ?? null : null };
		} else if (reader.state === S.BEGIN_SECTION && r.id === 10) {
			// The code says nothing of the shape: not read.
			reader.skipSection();
		}
	}
	if (reader.state === S.ERROR)
		throw new Error("it does not parse: " + reader.error.message);
	return { imports, exports };
}

function moduleCode(wasmparser, bytes) {
	const { BinaryReaderState: S, ExternalKind, NameSectionReader, WasmDisassembler } = wasmparser;
	let imported = 0;
	const exported = {};
	const shape = readerOf(wasmparser, bytes);
	while (shape.read()) {
		if (shape.state === S.IMPORT_SECTION_ENTRY && shape.result.kind === ExternalKind.Function)
			imported++;
		else if (shape.state === S.EXPORT_SECTION_ENTRY && shape.result.kind === ExternalKind.Function)
			(exported[shape.result.index] ??= []).push(new TextDecoder().decode(shape.result.field));
		else if (shape.state === S.BEGIN_SECTION && shape.result.id === 10)
			shape.skipSection();
	}
	const names = new NameSectionReader();
	names.read(readerOf(wasmparser, bytes));
	const dis = new WasmDisassembler();
	dis.addOffsets = true;
	const resolver = names.hasValidNames() ? names.getNameResolver() : null;
	if (resolver)
		dis.nameResolver = resolver;
	const reader = readerOf(wasmparser, bytes);
	while (!dis.disassembleChunk(reader))
		;
	const { lines, offsets, functionBodyOffsets: bodies } = dis.getResult();
	// Each function's lines: from its header, "  (func ...", to its "  )".
	const functions = [];
	let f = null;
	for (let i = 0; i < lines.length; i++) {
		if (f === null && lines[i].startsWith("  (func ")) {
			const k = functions.length, index = imported + k;
			const name = resolver ? resolver.getFunctionName(index, false, true) : "$func" + index;
			f = { index, name: name.replace(/^\$/, ""), exports: exported[index] ?? [],
				start: bodies[k].start, end: bodies[k].end, lines: [] };
		}
		if (f === null)
			continue;
		f.lines.push({ offset: offsets[i], text: lines[i].slice(2) });
		if (lines[i] === "  )") {
			functions.push(f);
			f = null;
		}
	}
	return { functions };
}

if (typeof module !== "undefined")
	module.exports = { moduleShape, moduleCode, typeText };
