// The WASI a level needs, and no more: the seven functions of
// wasi_snapshot_preview1 that the levels import.  The page runs them with
// it, and the tests run them with it under Node too.
//
// A shim of our own, not @bjorn3/browser_wasi_shim (0.4.2): that one counts
// the arguments' sizes in UTF-16 units, not bytes (its issue #109), which
// corrupts exactly the candidates of the UTF-8 level.  Here an argument is
// bytes from start to end.

"use strict";

// zorbelWasi(args, write): `args` the argument vector as Uint8Arrays,
// argv[0] first (none at all for argc 0); `write(fd, bytes)` takes the
// bytes a level writes to 1 or 2 and returns 0 or a WASI errno.
// start(instance) runs the level's _start and returns its exit status.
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
			const v = view(), out = [];
			let n = 0;
			for (let i = 0; i < count; i++) {
				const at = v.getUint32(iovs + 8 * i, true);
				const len = v.getUint32(iovs + 8 * i + 4, true);
				if (!inside(at, len))
					return FAULT;
				out.push(bytes().slice(at, at + len));
				n += len;
			}
			const all = new Uint8Array(n);
			let k = 0;
			for (const part of out) {
				all.set(part, k);
				k += part.length;
			}
			const errno = write(fd, all);
			view().setUint32(written, errno === SUCCESS ? n : 0, true);
			return errno;
		},
		proc_exit(status) {
			throw new Exit(status);
		},
	};

	return {
		imports: { wasi_snapshot_preview1 },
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

if (typeof module !== "undefined")
	module.exports = { zorbelWasi };
