// The WASI a level needs, and no more: the seven functions of
// wasi_snapshot_preview1 that the levels import.  The page runs them with
// it, and the tests run them with it under Node too.
//
// A shim of our own, not @bjorn3/browser_wasi_shim (0.4.2): that one counts
// the arguments' sizes in UTF-16 units, not bytes (its issue #109), which
// corrupts exactly the candidates of the UTF-8 level.  Here an argument is
// bytes from start to end.

"use strict";

// The type of each function provided, as a module must import it.
const WASI_TYPES = {
	args_get: "(i32, i32) -> (i32)",
	args_sizes_get: "(i32, i32) -> (i32)",
	fd_close: "(i32) -> (i32)",
	fd_fdstat_get: "(i32, i32) -> (i32)",
	fd_seek: "(i32, i64, i32, i32) -> (i32)",
	fd_write: "(i32, i32, i32, i32) -> (i32)",
	proc_exit: "(i32) -> ()",
};

// zorbelWasi(args, write): `args` the argument vector as Uint8Arrays,
// argv[0] first (none at all for argc 0); `write(fd, parts)` takes what a
// level writes to 1 or 2 in one call, each iovec's bytes a view of the
// level's memory (good until the call returns: copied, if kept, never
// more than is kept), and returns 0 or a WASI errno.  start(instance) runs
// the level's _start and returns its exit status; exitStatus(e), the
// status of what a call threw if it was the level's exit.
function zorbelWasi(args, write) {
	const SUCCESS = 0, BADF = 8, FAULT = 21, SPIPE = 70;
	const CHARACTER_DEVICE = 2, RIGHT_FD_READ = 1n << 1n, RIGHT_FD_WRITE = 1n << 6n;
	let memory = null;

	class Exit {
		constructor(status) { this.status = status; }
	}
	const view = () => new DataView(memory.buffer);
	const bytes = () => new Uint8Array(memory.buffer);
	const standard = fd => fd >= 0 && fd <= 2;
	// Pointers and lengths are u32s, which JavaScript is handed as signed
	// i32s: 2^31 and up come as negative numbers.  A range is checked
	// whole before anything is read or written through it; a call before
	// the module's memory exists (from its start section) finds none.
	const u32 = x => x >>> 0;
	const inside = (at, len) => memory !== null && at + len <= memory.buffer.byteLength;

	const wasi_snapshot_preview1 = {
		args_sizes_get(argc, size) {
			[argc, size] = [u32(argc), u32(size)];
			if (!inside(argc, 4) || !inside(size, 4))
				return FAULT;
			let total = 0;
			for (const a of args)
				total += a.length + 1;
			view().setUint32(argc, args.length, true);
			view().setUint32(size, total, true);
			return SUCCESS;
		},
		args_get(argv, buf) {
			[argv, buf] = [u32(argv), u32(buf)];
			const total = args.reduce((n, a) => n + a.length + 1, 0);
			if (!inside(argv, 4 * args.length) || !inside(buf, total))
				return FAULT;
			for (const a of args) {
				view().setUint32(argv, buf, true);
				argv += 4;
				bytes().set(a, buf);
				bytes()[buf + a.length] = 0;
				buf += a.length + 1;
			}
			return SUCCESS;
		},
		// The standard streams are a terminal, which cannot seek: the
		// C library then writes each message out at once.
		fd_fdstat_get(fd, stat) {
			if (!standard(fd))
				return BADF;
			stat = u32(stat);
			if (!inside(stat, 24))
				return FAULT;
			const v = view();
			for (let i = 0; i < 24; i++)
				v.setUint8(stat + i, 0);
			v.setUint8(stat, CHARACTER_DEVICE);
			v.setBigUint64(stat + 8, fd === 0 ? RIGHT_FD_READ : RIGHT_FD_WRITE, true);
			return SUCCESS;
		},
		fd_seek(fd) {
			return standard(fd) ? SPIPE : BADF;
		},
		fd_close(fd) {
			return standard(fd) ? SUCCESS : BADF;
		},
		// Every iovec, in order, as one write; none at all where one of
		// them, or the vector itself, lies outside memory.
		fd_write(fd, iovs, count, written) {
			if (fd !== 1 && fd !== 2)
				return BADF;
			[iovs, count, written] = [u32(iovs), u32(count), u32(written)];
			if (!inside(iovs, 8 * count) || !inside(written, 4))
				return FAULT;
			const v = view(), parts = [];
			let n = 0;
			for (let i = 0; i < count; i++) {
				const at = v.getUint32(iovs + 8 * i, true);
				const len = v.getUint32(iovs + 8 * i + 4, true);
				if (!inside(at, len))
					return FAULT;
				parts.push(bytes().subarray(at, at + len));
				n += len;
			}
			const errno = write(fd, parts);
			view().setUint32(written, errno === SUCCESS ? n >>> 0 : 0, true);
			return errno;
		},
		proc_exit(status) {
			throw new Exit(status);
		},
	};

	return {
		imports: { wasi_snapshot_preview1 },
		types: WASI_TYPES,
		exitStatus: e => e instanceof Exit ? e.status : undefined,
		start(instance) {
			memory = instance.exports.memory;
			try {
				instance.exports._start();
			} catch (e) {
				if (e instanceof Exit)
					return e.status;
				throw e;
			}
			return 0;
		},
	};
}

// zorbelOutput(limit, post): what the page's worker does with a level's
// writes.  Each stream keeps up to `limit` bytes, copied as they come; the
// rest is counted, never copied.  What is kept goes to `post(fd, bytes)` in
// batches: a write is posted at once when nothing was posted for BATCH_MS,
// else it waits for the write that ends that time or fills BATCH_BYTES, so
// that a flood of writes is a few posts, not one a write, and a level that
// writes once and never again has its write shown all the same.
// write(fd, parts) is zorbelWasi's writer; flush() posts what waits, then
// post(null), for the counts; `left` counts what was not kept, by stream.
const BATCH_MS = 50, BATCH_BYTES = 64 << 10;
function zorbelOutput(limit, post) {
	const kept = { 1: 0, 2: 0 }, left = { 1: 0, 2: 0 }, pending = { 1: [], 2: [] };
	let pendingBytes = 0, sent = -Infinity;
	const flush = () => {
		for (const fd of [1, 2]) {
			if (pending[fd].length === 0)
				continue;
			const all = new Uint8Array(pending[fd].reduce((n, b) => n + b.length, 0));
			let at = 0;
			for (const b of pending[fd]) {
				all.set(b, at);
				at += b.length;
			}
			pending[fd] = [];
			post(fd, all);
		}
		post(null);
		pendingBytes = 0;
		sent = Date.now();
	};
	const write = (fd, parts) => {
		for (const part of parts) {
			const room = Math.min(part.length, limit - kept[fd]);
			if (room > 0) {
				kept[fd] += room;
				pending[fd].push(part.slice(0, room));
				pendingBytes += room;
			}
			left[fd] += part.length - room;
		}
		if (pendingBytes >= BATCH_BYTES || Date.now() - sent >= BATCH_MS)
			flush();
		return 0;
	};
	return { write, flush, left };
}

if (typeof module !== "undefined")
	module.exports = { zorbelWasi, zorbelOutput, WASI_TYPES };
