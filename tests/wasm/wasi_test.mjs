// The page's WASI (web/wasi.js) called directly on a memory of the test's
// own, and the Node runner (run.mjs) on the small modules built from
// tests/wasm/fixtures/*.wat, under both WASIs.
//
//   node wasi_test.mjs --fixtures=DIR

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, it } from "node:test";

const here = dirname(fileURLToPath(import.meta.url));
const { zorbelWasi, zorbelOutput } = createRequire(import.meta.url)("../../web/wasi.js");
const fixtures = process.argv.find(a => a.startsWith("--fixtures="))?.slice(11);
assert.ok(fixtures, "no --fixtures=DIR");

const SUCCESS = 0, BADF = 8, FAULT = 21, SPIPE = 70;
const bytes = s => [...new TextEncoder().encode(s)];

// Runs `body(wasi, view, memory)` as a module's _start would, on one page.
function call(args, body) {
	const writes = [];
	const wasi = zorbelWasi(args.map(a => Uint8Array.from(a)), (fd, parts) => {
		writes.push([fd, parts.flatMap(p => [...p])]);
		return SUCCESS;
	});
	const memory = new WebAssembly.Memory({ initial: 1 });
	let result;
	const status = wasi.start({ exports: { memory, _start() {
		result = body(wasi.imports.wasi_snapshot_preview1, new DataView(memory.buffer),
		    new Uint8Array(memory.buffer));
	} } });
	return { status, result, writes };
}

describe("the page's WASI", () => {
	const cases = [
		["no argument at all for argc 0", [], 0, 0],
		["an ASCII argument", [bytes("zorbel")], 1, 7],
		["sizes in bytes, not UTF-16 units", [bytes("zorbel"), bytes("é\u{1F47E}")], 2, 7 + 7],
		["bytes that are no UTF-8", [bytes("a"), [0xff, 0xfe]], 2, 2 + 3],
	];
	for (const [name, args, argc, size] of cases) {
		it(`args_sizes_get and args_get: ${name}`, () => {
			const { result } = call(args, (w, v, m) => {
				m.fill(0xaa, 2048, 2048 + 64);
				const rc = [w.args_sizes_get(0, 4), w.args_get(1024, 2048)];
				const got = [];
				for (let i = 0; i < v.getUint32(0, true); i++) {
					const at = v.getUint32(1024 + 4 * i, true);
					got.push([...m.subarray(at, m.indexOf(0, at))]);
				}
				return { rc, argc: v.getUint32(0, true), size: v.getUint32(4, true), got,
				    after: m[2048 + size] };
			});
			assert.deepEqual(result.rc, [SUCCESS, SUCCESS]);
			assert.equal(result.argc, argc);
			assert.equal(result.size, size);
			assert.deepEqual(result.got, args.map(a => [...a]));
			assert.equal(result.after, 0xaa, "args_get wrote past the size it gave");
		});
	}

	const iovecs = (v, m, list) => {
		list.forEach(([at, text], i) => {
			v.setUint32(256 + 8 * i, at, true);
			v.setUint32(256 + 8 * i + 4, text.length, true);
			if (at + text.length <= m.length)
				m.set(bytes(text), at);
		});
	};
	it("fd_write writes every iovec, in order, as one write", () => {
		const { result, writes } = call([], (w, v, m) => {
			iovecs(v, m, [[512, "ab"], [600, "cd\n"]]);
			return [w.fd_write(1, 256, 2, 128), v.getUint32(128, true)];
		});
		assert.deepEqual(result, [SUCCESS, 5]);
		assert.deepEqual(writes, [[1, bytes("abcd\n")]]);
	});
	for (const [name, list, vector] of [
		["an iovec that runs past memory", [[512, "ab"], [65533, "cdefgh"]], 256],
		["an iovec that starts past memory", [[512, "ab"], [70000, "cd"]], 256],
		["iovecs that lie past memory themselves", [[512, "ab"]], 65532],
	]) {
		it(`fd_write refuses ${name} with EFAULT, and writes nothing`, () => {
			const { result, writes } = call([], (w, v, m) => {
				iovecs(v, m, list);
				v.setUint32(128, 77, true);
				return [w.fd_write(1, vector, list.length, 128), v.getUint32(128, true)];
			});
			assert.deepEqual(result, [FAULT, 77]);
			assert.deepEqual(writes, []);
		});
	}
	for (const fd of [0, 3]) {
		it(`fd_write to descriptor ${fd} is EBADF`, () => {
			const { result, writes } = call([], (w, v, m) => {
				iovecs(v, m, [[512, "ab"]]);
				return w.fd_write(fd, 256, 1, 128);
			});
			assert.equal(result, BADF);
			assert.deepEqual(writes, []);
		});
	}
	it("fd_fdstat_get: the standard streams a terminal, read and written; no other", () => {
		const { result } = call([], (w, v) => [0, 1, 2, 3].map(fd => {
			v.setUint8(64, 0xaa);
			const rc = w.fd_fdstat_get(fd, 64);
			return [rc, v.getUint8(64), v.getBigUint64(72, true)];
		}));
		assert.deepEqual(result, [[SUCCESS, 2, 1n << 1n], [SUCCESS, 2, 1n << 6n],
		    [SUCCESS, 2, 1n << 6n], [BADF, 0xaa, 1n << 6n]]);
	});
	// Every call that reads or writes memory checks its whole range first,
	// its pointers taken as the u32s they are (a module hands 2^31 and up
	// over as negative numbers); before the memory exists there is none.
	const past = 65536 - 2;
	for (const [name, call_it] of [
		["args_sizes_get's argc past memory", w => w.args_sizes_get(past, 0)],
		["args_sizes_get's size past memory", w => w.args_sizes_get(0, past)],
		["args_sizes_get at 2^31 and up", w => w.args_sizes_get(-8, 0)],
		["args_get's vector past memory", w => w.args_get(past, 0)],
		["args_get's strings past memory", w => w.args_get(0, past)],
		["args_get's strings past memory by their NULs alone", w => w.args_get(0, 65536 - 4)],
		["args_get at 2^31 and up", w => w.args_get(0, -16)],
		["fd_fdstat_get's stat past memory", w => w.fd_fdstat_get(1, 65536 - 8)],
		["fd_fdstat_get at 2^31 and up", w => w.fd_fdstat_get(1, -64)],
		["fd_write's vector at 2^31 and up", w => w.fd_write(1, -256, 1, 128)],
		["fd_write's count past memory", w => w.fd_write(1, 256, 0x7fffffff, 128)],
	]) {
		it(`${name} is EFAULT, and writes nothing`, () => {
			const { result } = call([bytes("a"), bytes("bc")], (w, v, m) => {
				m.fill(0xaa);
				const rc = call_it(w);
				return { rc, untouched: m.every(b => b === 0xaa) };
			});
			assert.deepEqual(result, { rc: FAULT, untouched: true });
		});
	}
	it("every call that takes memory is EFAULT before the memory exists", () => {
		const wasi = zorbelWasi([Uint8Array.from(bytes("a"))], () => SUCCESS);
		const w = wasi.imports.wasi_snapshot_preview1;
		assert.deepEqual([w.args_sizes_get(0, 4), w.args_get(0, 8), w.fd_fdstat_get(1, 0),
		    w.fd_write(1, 0, 1, 8)], [FAULT, FAULT, FAULT, FAULT]);
	});
	it("fd_close and fd_seek: the standard streams close and cannot seek; no other is open", () => {
		const { result } = call([], w => [0, 1, 2, 3].map(fd => [w.fd_close(fd), w.fd_seek(fd)]));
		assert.deepEqual(result, [[SUCCESS, SPIPE], [SUCCESS, SPIPE], [SUCCESS, SPIPE], [BADF, BADF]]);
	});
	it("proc_exit's status, and 0 when _start returns", () => {
		assert.equal(call([], w => w.proc_exit(3)).status, 3);
		assert.equal(call([], () => {}).status, 0);
	});
});

// What the page's worker keeps of a module's writes and hands the page.
describe("the page's keeper of output", () => {
	it("hands a lone write over at once, a flood in batches, keeps its limit and counts the rest", () => {
		const posts = [];
		const out = zorbelOutput(10, (fd, b) => posts.push(fd === null ? "counts" : [fd, [...b]]));
		out.write(1, [Uint8Array.of(1, 2, 3)]);
		assert.deepEqual(posts, [[1, [1, 2, 3]], "counts"], "a write after a quiet spell, at once");
		out.write(1, [Uint8Array.of(4)]);
		out.write(2, [Uint8Array.of(5), Uint8Array.of(6)]);
		assert.equal(posts.length, 2, "writes close behind it wait");
		out.write(1, [new Uint8Array(20).fill(7)]);
		out.flush();
		assert.deepEqual(posts.slice(2), [[1, [4, 7, 7, 7, 7, 7, 7]], [2, [5, 6]], "counts"]);
		assert.deepEqual(out.left, { 1: 14, 2: 0 });
	});
	it("copies no more of an amplifying module's writes than it keeps", () => {
		// 8,192 iovecs of the same 128 KiB, 16 times: 16 GiB written.
		const out = zorbelOutput(1 << 20, () => {});
		const wasi = zorbelWasi([], out.write);
		const memory = new WebAssembly.Memory({ initial: 4 });
		const before = process.memoryUsage().rss;
		wasi.start({ exports: { memory, _start() {
			const v = new DataView(memory.buffer);
			for (let i = 0; i < 8192; i++) {
				v.setUint32(8 * i, 65536, true);
				v.setUint32(8 * i + 4, 131072, true);
			}
			for (let n = 0; n < 16; n++)
				assert.equal(wasi.imports.wasi_snapshot_preview1.fd_write(1, 0, 8192, 196608), SUCCESS);
		} } });
		const grown = process.memoryUsage().rss - before;
		console.log(`# 16 GiB written by an amplifying module: ${(grown / 2 ** 20).toFixed(1)} MiB more memory`);
		assert.equal(out.left[1], 16 * 2 ** 30 - 2 ** 20);
		assert.ok(grown < 64 << 20, `${grown} bytes more memory for 16 GiB written`);
	});
});

// Each fixture under each WASI: stdout, stderr and the exit status.
describe("the Node runner", () => {
	const run = (wasi, args) => spawnSync(process.execPath,
	    [join(here, "run.mjs"), `--wasi=${wasi}`, ...args], { encoding: "latin1" });
	it("--call-at-end says \"changed\" of a check that writes to its candidate", () => {
		const r = spawnSync(process.execPath, [join(here, "run.mjs"), "--call-at-end",
		    join(fixtures, "check_writes.wasm"), "41", "4243"], { encoding: "latin1" });
		assert.equal(r.stdout, "changed\nchanged\n");
		assert.equal(r.status, 0);
	});
	const cases = [
		["exit_3", ["node", "page"], [], "", "", 3],
		["writes_then_traps", ["node", "page"], [], "written before the trap\n", /^trap: .+\n$/, 134],
		["two_iovecs", ["node", "page"], [], "abcd\n", "", 0],
		["iovec_outside", ["page"], [], "", "", FAULT],
		["echo_hex", ["node", "page"], ["c3a9"], "C3 A9\n", "", 0],
		["echo_hex", ["page"], ["ff41"], "FF 41\n", "", 0],
		["echo_hex", ["page"], ["--no-argv"], "none\n", "", 0],
		// Node 18's own WASI (Debian 12's) writes nothing from past 2^31.
		["high_memory", ["page"], [], "high\n", "", 0],
		["start_traps", ["node", "page"], [], "", /^trap: .+\n$/, 134],
		// Node's WASI refuses a call made before start() (ERR_WASI_NOT_STARTED).
		["start_writes", ["page"], [], "after\n", "", FAULT],
	];
	for (const [fixture, wasis, args, stdout, stderr, status] of cases) {
		for (const wasi of wasis) {
			it(`${fixture} ${args.join(" ")} under ${wasi}'s WASI`, () => {
				const flags = args.filter(a => a.startsWith("--"));
				const hex = args.filter(a => !a.startsWith("--"));
				const r = run(wasi, [...flags, join(fixtures, fixture + ".wasm"), ...hex]);
				assert.equal(r.stdout, stdout);
				if (stderr instanceof RegExp)
					assert.match(r.stderr, stderr);
				else
					assert.equal(r.stderr, stderr);
				assert.equal(r.status, status);
			});
		}
	}
});
