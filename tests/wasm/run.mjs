// node run.mjs [--wasi=node|page] [--no-argv] FILE [HEX...]
// node run.mjs --call-at-end FILE HEX...
//
// Runs a WebAssembly level as a WASI runtime would, with the arguments
// given in hex, since a command line cannot carry every byte to Node: what
// the level writes goes to this process's stdout and stderr, and its exit
// status is this process's, whatever it is; a trap ends it with status 134
// and "trap: ..." on stderr.  A module that does not compile ends it with
// 126, a file that cannot be read with 125, a wrong command line with 64.  argv[0] is FILE, or there is none at all with
// --no-argv (argc 0).
//   --wasi=node  Node's own WASI (the default).  It takes the arguments as
//                strings, so each must be UTF-8; it answers args_get with
//                an error when there are none.
//   --wasi=page  the page's own WASI (web/wasi.js), which takes them as
//                bytes; what the page gives no level (an environment, for
//                the tests' stub) comes from here.
// --call-at-end calls the exported check alone on each candidate, in a new
// instance each time, the candidate's bytes placed at the very end of
// linear memory.  It prints a line for each: the verdict, "trap: ..." for a
// read past the end, or "changed" if check wrote to its candidate.

import { readFileSync, writeSync } from "node:fs";
import { createRequire } from "node:module";

// Node warns that its WASI is experimental, when it is loaded, on its
// stderr: the level's.
const warn = process.emitWarning;
process.emitWarning = (warning, type, ...rest) => {
	if ((type?.type ?? type) !== "ExperimentalWarning")
		warn.call(process, warning, type, ...rest);
};
const { WASI } = await import("node:wasi");

const { zorbelWasi } = createRequire(import.meta.url)("../../web/wasi.js");

// Its exit statuses besides the level's own, as docs/testing.md's table
// gives every tool's: none of them is a level's.
const USAGE = 64, SYSTEM_FAILED = 125, MALFORMED = 126;
function fail(text, status = USAGE) {
	process.stderr.write(`run.mjs: ${text}\n`);
	process.exit(status);
}

let wasi = "node", argv0 = true, callAtEnd = false;
const rest = process.argv.slice(2);
for (; rest.length > 0 && rest[0].startsWith("--"); rest.shift()) {
	if (rest[0] === "--wasi=node" || rest[0] === "--wasi=page")
		wasi = rest[0].slice(7);
	else if (rest[0] === "--no-argv")
		argv0 = false;
	else if (rest[0] === "--call-at-end")
		callAtEnd = true;
	else
		fail(`unknown option ${rest[0]}`);
}
if (rest.length === 0)
	fail("no file to run");
const file = rest.shift();
const args = rest.map(h => {
	if (!/^([0-9a-fA-F]{2})*$/.test(h))
		fail(`not hex: ${h}`);
	return Uint8Array.from(Buffer.from(h, "hex"));
});
if (argv0)
	args.unshift(new TextEncoder().encode(file));

let bytes, module;
try {
	bytes = readFileSync(file);
} catch (e) {
	fail(`${file}: ${e.message}`, SYSTEM_FAILED);
}
try {
	module = new WebAssembly.Module(bytes);
} catch (e) {
	fail(`${file}: ${e.message}`, MALFORMED);
}

// Each byte through to the file descriptor, or the errno WASI has for
// what stopped it.
const errnos = { EBADF: 8, EFBIG: 22, EIO: 29, ENOSPC: 51, EPIPE: 64 };
function write(fd, parts) {
	try {
		for (const bytes of parts)
			for (let at = 0; at < bytes.length;)
				at += writeSync(fd, bytes, at);
		return 0;
	} catch (e) {
		return errnos[e.code] ?? errnos.EIO;
	}
}

// What the page's WASI leaves out and the tests' stub asks for.
function environment(memory) {
	const vars = Object.entries(process.env).map(([k, v]) =>
		new TextEncoder().encode(`${k}=${v}`));
	const view = () => new DataView(memory().buffer);
	return {
		environ_sizes_get(count, size) {
			view().setUint32(count, vars.length, true);
			view().setUint32(size, vars.reduce((n, v) => n + v.length + 1, 0), true);
			return 0;
		},
		environ_get(envp, buf) {
			for (const v of vars) {
				view().setUint32(envp, buf, true);
				envp += 4;
				new Uint8Array(memory().buffer).set([...v, 0], buf);
				buf += v.length + 1;
			}
			return 0;
		},
	};
}

function page() {
	const shim = zorbelWasi(args, write);
	let instance;
	const imports = shim.imports.wasi_snapshot_preview1;
	for (const [name, f] of Object.entries(environment(() => instance.exports.memory)))
		imports[name] ??= f;
	instance = new WebAssembly.Instance(module, shim.imports);
	return { instance, start: () => shim.start(instance) };
}

if (callAtEnd) {
	for (const candidate of args.slice(1)) {
		const { instance } = page();
		const memory = new Uint8Array(instance.exports.memory.buffer);
		const at = memory.length - candidate.length;
		memory.set(candidate, at);
		let line;
		try {
			line = String(instance.exports.check(at));
		} catch (e) {
			line = `trap: ${e.message}`;
		}
		if (!candidate.every((b, i) => memory[at + i] === b))
			line = "changed";
		process.stdout.write(`${line}\n`);
	}
	process.exit(0);
}

// A trap ends the run with a status no exit of the level's gives here, as
// a process that aborts ends (128 + SIGABRT), and says so on stderr.
const TRAPPED = 134;
function trapped(e) {
	if (!(e instanceof WebAssembly.RuntimeError))
		throw e;
	process.stderr.write(`trap: ${e.message}\n`);
	process.exitCode = TRAPPED;
}

let status;
if (wasi === "page") {
	try {
		status = page().start();
	} catch (e) {
		trapped(e);
	}
} else {
	const decoder = new TextDecoder("utf-8", { fatal: true });
	let strings;
	try {
		strings = args.map(a => decoder.decode(a));
	} catch {
		fail("an argument is not UTF-8: Node's WASI takes arguments as strings");
	}
	const node = new WASI({ version: "preview1", args: strings, env: process.env,
	    returnOnExit: true });
	// wasiImport, not getImportObject(), which Node 18 lacks.  A start
	// section runs as the module is instantiated, and may trap there.
	try {
		const instance = new WebAssembly.Instance(module,
		    { wasi_snapshot_preview1: node.wasiImport });
		status = node.start(instance);
	} catch (e) {
		trapped(e);
	}
}
if (status !== undefined)
	process.exit(status);
