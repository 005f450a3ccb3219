// The page, opened from its file as a player opens it from the archive, in
// a real browser, headless: Chromium over its DevTools protocol, Firefox
// over WebDriver BiDi, both Debian's own (browser.mjs).
//
//   node page_test.mjs --browser=chromium|firefox --executable=PATH
//       [--ws=DIR] --page=index.html --level=NAME=HEXVALUE=FILE...
//       [--unshipped=NAME=HEXVALUE...] --fixtures=DIR [--patched=DIR]
//       --success=HEX --failure=HEX [--pages=each|one]
//   node page_test.mjs --executable=PATH --page=index.html --screenshot=PNG
//
// --ws: the WebSocket module Firefox is reached with (Debian's node-ws,
// /usr/share/nodejs/ws by default).
// --fixtures: the small modules built from tests/wasm/fixtures/*.wat.
// --patched: the solve tests' patched files, <level>.<test>.wasm, each to
// be accepted with its level's value; --found: what those tests patched,
// a line an instruction (level, patch, format, processor, file offset,
// bytes before and after, the instruction, ...), which a player makes
// through the page's controls; --unshipped=NAME=HEXVALUE gives the
// value of a level the page does not hold.  --success, --failure: the two
// messages' bytes.  --pages=one runs every case straight after the others
// in one page, where each has a page of its own by default.  --screenshot: the page after a wrong guess at
// zorbel_level_utf8, for README.md, and nothing else: no answer on the
// front page.

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync,
    statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { after, before, describe, it } from "node:test";

import { launch } from "./browser.mjs";

const ALIEN = "\u{1F47E}";
const MiB = 1 << 20;

const opts = { level: [], unshipped: [], ws: "/usr/share/nodejs/ws", browser: "chromium",
    pages: "each" };
for (const a of process.argv.slice(2)) {
	const m = /^--([a-z]+)=(.*)$/.exec(a);
	if (!m)
		throw new Error(`not an option: ${a}`);
	if (m[1] === "level" || m[1] === "unshipped")
		opts[m[1]].push(m[2]);
	else
		opts[m[1]] = m[2];
}
const text = hex => Buffer.from(hex, "hex").toString("utf8");
if (!opts.screenshot && !(opts.success && opts.failure))
	throw new Error("--success=HEX and --failure=HEX give the two messages");
const SUCCESS = text(opts.success ?? "");
const FAILURE = text(opts.failure ?? "");
const levels = {};
for (const entry of opts.level) {
	const [name, value, file] = entry.split("=");
	levels[name] = { value: text(value), file };
}
// Levels the page does not hold, whose patched files the solve tests leave.
const unshipped = {};
for (const entry of opts.unshipped) {
	const [name, value] = entry.split("=");
	unshipped[name] = { value: text(value) };
}
const value_of = file => (levels[file.split(".")[0]] ?? unshipped[file.split(".")[0]]).value;
const fixture = name => resolve(opts.fixtures, name + ".wasm");

// Until `fn` in the page, given `args`, gives something true, or the time
// is up: a limit on a page that hangs, far above what a slow machine takes.
const WAIT = 60000;
async function until(p, fn, ...args) {
	for (const t0 = Date.now(); ; await new Promise(r => setTimeout(r, 50))) {
		const v = await p.evaluate(fn, ...args);
		if (v)
			return v;
		if (Date.now() - t0 > WAIT)
			throw new Error(`not so after ${WAIT} ms: ${fn}`);
	}
}

// The page, and a run of it as a player makes one.
class Page {
	constructor(page) {
		this.p = page;
	}
	async open(width = 760) {
		await this.p.setViewport(width, 700);
		await this.p.goto(pathToFileURL(resolve(opts.page)).href);
		return this;
	}
	text(id) {
		return this.p.evaluate(id => document.getElementById(id).textContent, id);
	}
	// The most characters the page draws in one task, as the page says.
	piece() {
		return this.p.evaluate(() => PIECE);
	}
	// How many pieces the page drew the element's text in.
	pieces(id) {
		return this.p.evaluate(id => document.getElementById(id).querySelectorAll(".piece").length, id);
	}
	visible(id) {
		return this.p.evaluate(id => !document.getElementById(id).hidden, id);
	}
	async set(id, value) {
		await this.p.evaluate((id, v) => { document.getElementById(id).value = v; }, id, value);
	}
	async pick(level) {
		await this.p.evaluate(v => {
			const e = document.getElementById("level");
			e.value = v;
			e.dispatchEvent(new Event("change", { bubbles: true }));
		}, level);
	}
	async done() {
		await until(this.p, () => document.getElementById("status").textContent ||
		    document.getElementById("error").textContent);
	}
	// Puts the form as given, presses Run and waits for the outcome.
	async run({ candidate = "", hex = "", level, file, press = "click" } = {}) {
		if (file !== undefined)
			await this.p.setFiles("#file", [resolve(file)]);
		if (level !== undefined)
			await this.pick(level);
		await this.set("candidate", candidate);
		await this.set("hex", hex);
		await this.clearOutcome();
		if (press === "tap") {
			await this.p.tap("#run");
		} else if (press === "enter") {
			await this.p.evaluate(() => document.getElementById("candidate").focus());
			await this.p.press("Enter");
		} else {
			await this.p.click("#run");
		}
		await this.done();
	}
	// A heartbeat of 10 ms in the page, and the longest it was held up
	// since: how long the page stopped answering the player.
	beat() {
		return this.p.evaluate(() => {
			window.longest = 0;
			let last = performance.now();
			clearInterval(window.beating);
			window.beating = setInterval(() => {
				const now = performance.now();
				window.longest = Math.max(window.longest, now - last);
				last = now;
			}, 10);
		});
	}
	held() {
		return this.p.evaluate(() => {
			clearInterval(window.beating);
			return window.longest;
		});
	}
	// A file chosen and Run pressed, with no candidate, for a run to stop.
	async start(file) {
		await this.p.setFiles("#file", [file]);
		await this.set("candidate", "");
		await this.set("hex", "");
		await this.clearOutcome();
		await this.p.click("#run");
		await until(this.p, () => !document.getElementById("stop").disabled);
	}
	async clearOutcome() {
		await this.p.evaluate(() => {
			document.getElementById("status").textContent = "";
			document.getElementById("error").textContent = "";
		});
	}
	outcome() {
		return this.p.evaluate(() => document.getElementById("console").dataset.outcome ?? "");
	}
	// The control, list or region whose accessible name is `name`, as a
	// screen reader finds it: a field by its label, a button by its text
	// or label, a region or a list by its label.  Its selector; a failure
	// where none, or more than one, is so named.
	async named(name) {
		const ids = await this.p.evaluate(name => {
			const nameOf = e => e.getAttribute("aria-label") ?? (e.labels?.length ?
			    [...e.labels].map(l => l.textContent.trim()).join(" ") : e.textContent.trim());
			// Each found is marked for the selector that acts on it.
			return [...document.querySelectorAll("input, select, button, [role=region], ul[aria-label]")]
			    .filter(e => nameOf(e) === name && !e.closest("[hidden]")).map((e, i) => {
				e.dataset.named = name + " " + i;
				return e.dataset.named;
			    });
		}, name);
		assert.equal(ids.length, 1, `one control named "${name}", not ${ids.length}`);
		return `[data-named="${ids[0].replace(/"/g, '\\"')}"]`;
	}
	// What a player types into a field, or picks in a list.
	async fill(selector, value) {
		await this.p.evaluate((s, v) => {
			const e = document.querySelector(s);
			e.value = v;
			e.dispatchEvent(new Event(e.tagName === "SELECT" ? "change" : "input", { bubbles: true }));
		}, selector, value);
	}
	// The rows of the region named Code: each line's offset, bytes, text,
	// and the bytes marked as patched.
	async code() {
		const region = await this.named("Code");
		return this.p.evaluate(r => [...document.querySelectorAll(r + " tbody tr")].map(row => ({
		    offset: row.cells[0].textContent, bytes: row.cells[1].textContent,
		    text: row.cells[2].textContent,
		    marked: [...row.cells[1].querySelectorAll("mark")].map(m => m.textContent).join(" ") })),
		    region);
	}
}

// The shown command's candidate, taken back by a shell.
function shellBytes(command, name, shell = "sh") {
	const prefix = `$ ./${name} `;
	assert.ok(command.startsWith(prefix), command);
	return execFileSync(shell, ["-c", "printf %s " + command.slice(prefix.length)]);
}

const dark = opts.scheme === "dark";
const browse = (kind, downloads = null) => launch(kind, opts.executable, opts.ws, { dark, downloads });

// What the solve tests patched, by level and patch: each instruction's
// file offset and its bytes before and after, in hex.
const solved = {};
for (const f of opts.found ? readdirSync(opts.found) : []) {
	for (const line of readFileSync(join(opts.found, f), "utf8").split("\n").filter(Boolean)) {
		const [level, patch, , , offset, before, after, instruction] = line.split("\t");
		((solved[level] ??= {})[patch] ??= []).push({ offset: parseInt(offset, 16),
		    before: Buffer.from(before, "hex"), after: Buffer.from(after, "hex"), instruction });
	}
}
const spaced = b => [...b].map(x => x.toString(16).toUpperCase().padStart(2, "0")).join(" ");
const hexAt = n => "0x" + n.toString(16);

// A valid module of the tests' own, bytes made here: wat2wasm writes no
// recursive type group or final subtype.  Its types section given, a
// function of type 0 for _start, a memory, and the two exports.
function moduleWithTypes(types) {
	const leb = n => { const o = []; do { let b = n & 0x7f; n >>>= 7; o.push(n ? b | 0x80 : b); } while (n); return o; };
	const section = (id, body) => [id, ...leb(body.length), ...body];
	const name = t => [...leb(t.length), ...Buffer.from(t)];
	return Buffer.from([0, 0x61, 0x73, 0x6d, 1, 0, 0, 0, ...section(1, types), ...section(3, [1, 0]),
	    ...section(5, [1, 0, 1]), ...section(7, [2, ...name("_start"), 0, 0, ...name("memory"), 2, 0]),
	    ...section(10, [1, 2, 0, 0x0b])]);
}

if (opts.screenshot) {
	const browser = await browse("chromium");
	try {
		const page = await new Page(await browser.newPage()).open();
		await page.run({ candidate: "my guess", level: "zorbel_level_utf8" });
		// The whole page and no more.
		const height = await page.p.evaluate(() =>
		    Math.ceil(document.getElementById("console").getBoundingClientRect().bottom) + 24);
		await page.p.setViewport(760, height);
		await page.p.screenshot(opts.screenshot);
	} finally {
		await browser.close();
	}
	process.exit(0);
}

describe(`the page in ${opts.browser}${opts.pages === "one" ? ", every case in one page" : ""}` +
    (dark ? ", in the dark scheme" : ""), () => {
	let browser, page, tmp, downloads;
	before(async () => {
		tmp = mkdtempSync(join(tmpdir(), "zorbel-page-"));
		downloads = join(tmp, "downloads");
		mkdirSync(downloads);
		browser = await browse(opts.browser, downloads);
	});
	after(async () => {
		await browser?.close();
		rmSync(tmp, { recursive: true, force: true });
	});
	// The page's workers that are not ended yet, counted in window.liveWorkers,
	// and the messages they sent, in window.workerMessages.
	const countWorkers = () => page.p.evaluate(() => {
		const Original = window.PagesWorker ??= Worker;
		window.liveWorkers = 0;
		window.workerMessages = 0;
		window.largestBatch = 0;
		window.workerBytes = 0;
		window.Worker = class extends Original {
			constructor(...args) {
				super(...args);
				window.liveWorkers++;
				this.addEventListener("message", ({ data }) => {
					window.workerMessages++;
					if (data?.bytes) {
						window.largestBatch = Math.max(window.largestBatch, data.bytes.length);
						window.workerBytes += data.bytes.length;
					}
				});
			}
			terminate() {
				if (!this.ended)
					window.liveWorkers--;
				this.ended = true;
				super.terminate();
			}
		};
	});
	const fresh = async (width = 760) => {
		if (opts.pages === "one" && page) {
			await page.p.setViewport(width, 700);
			return page;
		}
		await page?.p.close();
		page = await new Page(await browser.newPage()).open(width);
		return page;
	};

	it("opens from its file, with each level to pick", async () => {
		await fresh();
		assert.ok((await page.p.evaluate(() => location.href)).startsWith("file:///"));
		// The levels alone: one's own file has one control, the file field.
		const options = await page.p.evaluate(() =>
		    [...document.querySelectorAll("#level option")].map(o => o.value));
		assert.deepEqual(options, Object.keys(levels));
	});

	it("rejects a wrong candidate with each level's failure and status 1", async () => {
		for (const level of Object.keys(levels)) {
			await page.run({ candidate: "guess", level });
			assert.equal(await page.text("error"), "");
			assert.equal(await page.text("command"), `$ ./${level}.wasm guess`);
			assert.equal(await page.text("stdout"), FAILURE);
			assert.equal(await page.text("stderr"), "");
			assert.equal(await page.text("status"), "exit status 1");
			assert.equal(await page.outcome(), "rejected");
		}
	});

	it("hands the alien over as its four bytes", async () => {
		await page.run({ candidate: ALIEN, level: Object.keys(levels)[0] });
		assert.equal(await page.text("bytes"), "candidate bytes: F0 9F 91 BE");
		assert.equal(await page.text("stdout"), FAILURE);
	});

	it("accepts each patched file with its level's value", async () => {
		const patched = opts.patched ? readdirSync(opts.patched).filter(f => f.endsWith(".wasm")) : [];
		assert.ok(patched.length > 0, `no patched files in ${opts.patched}`);
		for (const file of patched.sort()) {
			await fresh();
			await page.run({ candidate: value_of(file), file: join(opts.patched, file) });
			assert.equal(await page.text("error"), "", file);
			assert.equal(await page.text("stdout"), SUCCESS, file);
			assert.equal(await page.text("status"), "exit status 0", file);
			assert.equal(await page.outcome(), "accepted", file);
		}
	});

	// A player with the page alone: each level picked, its check read in
	// the region named Code, patched there as the solve tests patched it,
	// run with its value, and saved; every control found by its name.
	it("solves each level through its controls alone: Code, Patch, Run, Save", async () => {
		for (const [level, { value, file }] of Object.entries(levels)) {
			assert.ok(solved[level], `no patch of ${level} in ${opts.found}`);
			for (const [patch, rows] of Object.entries(solved[level])) {
				const t0 = Date.now();
				await fresh();
				await page.fill(await page.named("Level"), level);
				await until(page.p, () => document.querySelector("#code tbody tr"));
				const shown = await page.code();
				for (const r of rows) {
					const line = shown.find(l => l.offset === hexAt(r.offset));
					assert.ok(line, `${level}: no line at ${hexAt(r.offset)} in check's code`);
					assert.equal(line.bytes, spaced(r.before), `${level} at ${hexAt(r.offset)}`);
					assert.equal(line.text.trim().split(" ")[0], r.instruction.split(" ")[0], line.text);
				}
				for (const r of rows) {
					await page.fill(await page.named("Offset"), hexAt(r.offset));
					await page.fill(await page.named("Bytes"), spaced(r.after));
					await page.p.click(await page.named("Patch"));
					await until(page.p, at => [...document.querySelectorAll("#code tbody tr")].some(row =>
					    row.cells[0].textContent === at && row.querySelector("mark")), hexAt(r.offset));
				}
				assert.equal(await page.text("patch-error"), "");
				const list = await page.p.evaluate(s => [...document.querySelector(s).children]
				    .map(li => li.firstChild.textContent.trim()), await page.named("Patches"));
				assert.deepEqual(list, rows.map(r => `${hexAt(r.offset)}: ${spaced(r.before)} \u2192 ${spaced(r.after)}`));
				const marked = (await page.code()).filter(l => l.marked);
				assert.deepEqual(marked.map(l => l.offset), rows.map(r => hexAt(r.offset)));
				await page.fill(await page.named("Candidate"), value);
				await page.clearOutcome();
				await page.p.click(await page.named("Run"));
				await page.done();
				assert.equal(await page.text("error"), "", `${level}: ${patch}`);
				assert.equal(await page.text("stdout"), SUCCESS, `${level}: ${patch}`);
				assert.equal(await page.text("status"), "exit status 0");
				assert.match(await page.text("command"), new RegExp(`^\\$ \\./${level}\\.patched\\.wasm `));
				assert.equal(await page.text("patched"), "patched at " + rows.map(r =>
				    `${hexAt(r.offset)} (${spaced(r.before)} \u2192 ${spaced(r.after)})`).join(", ") + "\n");
				// Saved, it is the level with exactly those bytes changed.
				const saved = join(downloads, `${level}.patched.wasm`);
				rmSync(saved, { force: true });
				await page.p.click(await page.named("Save patched file"));
				const want = Buffer.from(readFileSync(file));
				// Whole once it is the size of the file patched.
				for (const t = Date.now(); !(existsSync(saved) && statSync(saved).size === want.length); ) {
					assert.ok(Date.now() - t < 60000, `no ${saved} of ${want.length} bytes after 60 s`);
					await new Promise(r => setTimeout(r, 100));
				}
				for (const r of rows)
					Buffer.from(r.after).copy(want, r.offset);
				assert.ok(readFileSync(saved).equals(want), `${saved}: not the level patched so`);
				console.log(`# ${opts.browser}: ${level}: ${patch} by the page's controls: ${Date.now() - t0} ms`);
			}
		}
	});

	it("refuses a patch past the file, or one that leaves no valid module, and undoes one", async () => {
		await fresh();
		const level = Object.keys(levels)[0];
		await page.fill(await page.named("Level"), level);
		await until(page.p, () => document.querySelector("#code tbody tr"));
		const size = readFileSync(levels[level].file).length;
		const tries = [
			[hexAt(size - 1), "00 00", `2 bytes at ${hexAt(size - 1)} run past the end of ${level}.wasm ` +
			    `(${hexAt(size)} bytes): nothing was patched.`],
			["0x1", "00", `With 00 at 0x1, ${level}.wasm is no valid module (WebAssembly.validate ` +
			    "refuses it): nothing was patched."],
			["zz", "00", "The offset \"zz\" is no file offset in hex, such as 0x2f4: nothing was patched."],
			["0x10", "4", "The bytes \"4\" are not hex bytes (two hex digits each, spaces between " +
			    "them allowed): nothing was patched."],
		];
		for (const [offset, bytes, said] of tries) {
			await page.fill(await page.named("Offset"), offset);
			await page.fill(await page.named("Bytes"), bytes);
			await page.p.click(await page.named("Patch"));
			await until(page.p, () => document.getElementById("patch-error").textContent);
			assert.equal(await page.text("patch-error"), said);
			assert.equal(await page.visible("patches"), false, "nothing patched");
			assert.equal(await page.p.evaluate(() => document.getElementById("save").disabled), true);
		}
		// One made and undone: the level as it came, and nothing to save.
		const [r] = Object.values(solved[level])[0];
		await page.fill(await page.named("Offset"), hexAt(r.offset));
		await page.fill(await page.named("Bytes"), spaced(r.after));
		await page.p.click(await page.named("Patch"));
		await until(page.p, () => !document.getElementById("patches").hidden);
		assert.equal(await page.text("patch-error"), "");
		await page.p.click(await page.named(`Undo the patch at ${hexAt(r.offset)}`));
		await until(page.p, () => document.getElementById("patches").hidden);
		await until(page.p, () => document.querySelector("#code tbody tr"));
		assert.deepEqual((await page.code()).filter(l => l.marked), []);
		assert.equal(await page.p.evaluate(() => document.getElementById("save").disabled), true);
		await page.run({ candidate: levels[level].value, level: undefined });
		assert.equal(await page.text("stdout"), FAILURE);
		assert.match(await page.text("command"), new RegExp(`^\\$ \\./${level}\\.wasm `));
	});

	it("patches and reads code from the console: zorbel.patch and zorbel.code", async () => {
		await fresh();
		const level = Object.keys(levels)[0];
		await page.pick(level);
		const [r] = Object.values(solved[level])[0];
		const code = await page.p.evaluate(() => zorbel.code("check"));
		assert.match(code, new RegExp(`^${hexAt(r.offset)}  ${spaced(r.before)} +  ${r.instruction.split(" ")[0]}`, "m"));
		assert.deepEqual(await page.p.evaluate((o, b) => zorbel.patch(o, b), r.offset, spaced(r.after)),
		    [{ offset: hexAt(r.offset), before: spaced(r.before), after: spaced(r.after) }]);
		assert.notEqual(await page.p.evaluate(v => zorbel.check(v), levels[level].value), 0,
		    "the patched check accepts the value");
		const said = await page.p.evaluate(() => zorbel.patch(0x7fffffff, [0]).then(() => "patched",
		    e => e.message));
		assert.match(said, /run past the end of .*: nothing was patched\.$/);
		assert.match(await page.p.evaluate(() => zorbel.code("no_such_function").catch(e => e.message)),
		    /^no function no_such_function in /);
	});

	it("runs the level picked after a file was loaded", async () => {
		await fresh();
		await page.run({ file: fixture("exit_3") });
		assert.equal(await page.text("status"), "exit status 3");
		const level = Object.keys(levels)[0];
		await page.run({ candidate: "guess", level });
		assert.equal(await page.text("command"), `$ ./${level}.wasm guess`);
		assert.equal(await page.text("status"), "exit status 1");
	});

	it("refuses a broken file readably", async () => {
		const whole = readFileSync(Object.values(levels)[0].file);
		const broken = join(tmp, "broken.wasm");
		writeFileSync(broken, whole.subarray(0, whole.length >> 1));
		await fresh();
		await page.run({ candidate: "guess", file: broken });
		const error = await page.text("error");
		assert.match(error, /^broken\.wasm cannot run here: .{8,}/);
		assert.match(error, /(@\+|at offset )\d+ \(0x[0-9a-f]+\)/, "the offset in hex too");
		assert.equal(await page.text("stdout"), "");
		assert.equal(await page.text("status"), "");
		assert.equal(await page.text("command"), "", "no command for what did not run");
		assert.equal(await page.text("verdict"), "");
	});

	it("says which import a module lacks", async () => {
		await fresh();
		await page.run({ file: fixture("lacks_import") });
		assert.equal(await page.text("error"), "lacks_import.wasm cannot run here: it imports " +
		    "wasi_snapshot_preview1.path_open, which this page does not provide");
	});

	it("runs argc 0, which no one types", async () => {
		for (const level of Object.keys(levels)) {
			const r = await page.p.evaluate(l => zorbel.run(hexBytes(LEVELS[l]), [])
			    .then(r => ({ stdout: r.stdout, stderr: r.stderr, status: r.status })), level);
			assert.deepEqual(r, { stdout: FAILURE, stderr: "", status: 1 });
		}
	});

	it("shows an exit status as the module gave it", async () => {
		await fresh();
		await page.run({ file: fixture("exit_3") });
		assert.equal(await page.text("status"), "exit status 3");
		assert.equal(await page.outcome(), "rejected");
	});

	it("shows stdout and stderr apart, stderr marked", async () => {
		await page.run({ file: fixture("both_streams") });
		assert.equal(await page.text("stdout"), "on stdout<>\n");
		assert.equal(await page.text("stderr"), SUCCESS);
		assert.ok(await page.visible("stderr-label"));
		assert.equal(await page.text("stderr-label"), "stderr");
		assert.equal(await page.text("status"), "exit status 1");
		assert.equal(await page.outcome(), "rejected");
	});

	it("shows a trap as a trap, after what was written before it", async () => {
		await page.run({ file: fixture("writes_then_traps") });
		assert.equal(await page.text("stdout"), "written before the trap\n");
		assert.match(await page.text("verdict"), /trap/);
		assert.match(await page.text("status"), /^unreachable/, "the trap's message, not its name");
		assert.equal(await page.text("error"), "");
		// Told from a stop by its bar's colour and its line, not the text alone.
		assert.equal(await page.outcome(), "trapped");
		assert.deepEqual(await page.p.evaluate(() => {
			const c = getComputedStyle(document.getElementById("console"));
			return [c.borderLeftStyle, c.borderLeftColor];
		}), ["double", "rgb(163, 113, 247)"]);
	});

	it("announces the outcome alone, and keeps it in view after a long candidate", async () => {
		await fresh();
		await page.run({ candidate: "x".repeat(5000), level: Object.keys(levels)[0] });
		const live = await page.p.evaluate(() => [...document.querySelectorAll(
		    "[aria-live], [role=status], [role=alert], [role=log]")].map(e => e.id));
		assert.deepEqual(live.sort(), ["error", "outcome", "patch-error"]);
		assert.equal(await page.text("outcome"), "\u2718 failure exit status 1");
		assert.ok(await page.p.evaluate(() => {
			const r = document.getElementById("outcome").getBoundingClientRect();
			return r.top >= 0 && r.bottom <= innerHeight;
		}), "the outcome in view");
	});

	it("writes both iovecs of one write, in order", async () => {
		await page.run({ file: fixture("two_iovecs") });
		assert.equal(await page.text("stdout"), "abcd\n");
	});

	it("shows 1 MiB of 200 MiB of output, drawn in pieces, counts the rest, and the status", async () => {
		await fresh();
		await page.beat();
		await page.run({ file: fixture("big_output") });
		// How long the page was held is a figure, not a verdict (README's
		// Benchmarks): on a busy machine any task takes longer.
		console.log(`# ${opts.browser}: 1 MiB of output: the longest the page was held ${Math.round(await page.held())} ms`);
		assert.equal(await page.pieces("stdout"), Math.ceil(MiB / await page.piece()));
		assert.equal(await page.text("stdout"), "x".repeat(MiB));
		assert.equal(await page.text("left-out"),
		    `Not shown: ${(199 * MiB).toLocaleString("en")} bytes more of stdout.`);
		assert.equal(await page.text("status"), "exit status 0");
	});

	it("stops a module that never returns, ends its worker, and then runs a level", async () => {
		await fresh();
		await countWorkers();
		await page.p.setFiles("#file", [fixture("never_returns")]);
		await page.p.click("#run");
		await until(page.p, () => !document.getElementById("stop").disabled);
		assert.equal(await page.p.evaluate(() => window.liveWorkers), 1);
		assert.equal(await page.text("verdict"), "\u23F3 running", "a run going says so");
		assert.equal(await page.outcome(), "running");
		await page.p.click("#stop");
		await page.done();
		assert.match(await page.text("status"), /Stop was pressed/);
		assert.equal(await page.outcome(), "stopped");
		assert.equal(await page.p.evaluate(() =>
		    getComputedStyle(document.getElementById("console")).borderLeftStyle), "solid");
		assert.equal(await page.p.evaluate(() => window.liveWorkers), 0, "the worker is ended");
		assert.equal(await page.p.evaluate(() => document.activeElement.id), "run",
		    "focus goes back to Run");
		await page.run({ candidate: "guess", level: Object.keys(levels)[0] });
		assert.equal(await page.text("stdout"), FAILURE);
	});

	// A module that wrote 65,535 bytes in one write, one short of a batch,
	// and then never writes again: what it wrote is shown.
	it("ends a module that never returns at the time limit it states, its output shown", async () => {
		await fresh();
		assert.match(await page.text("limit-note"), /stopped after 10 s/);
		await countWorkers();
		const t0 = Date.now();
		await page.run({ file: fixture("almost_64k_then_loops") });
		assert.equal(await page.text("status"), "it ran past the time limit of 10 s");
		assert.equal(await page.text("stdout"), "z".repeat(65535));
		assert.ok(Date.now() - t0 >= 9000);
		assert.equal(await page.p.evaluate(() => window.liveWorkers), 0, "the worker is ended");
		const hung = await page.p.evaluate(() => zorbel.instance);
		assert.equal(hung, undefined);
	});

	it("shows markup in the candidate and in the output as text", async () => {
		await fresh();
		const candidate = "<b>bold</b><img src=x onerror=\"document.title='owned'\">";
		await page.run({ candidate, level: Object.keys(levels)[0] });
		await page.run({ candidate, file: fixture("markup") });
		assert.equal(await page.text("stdout"), "<img src=x onerror=\"document.title='owned'\"><b>\n");
		assert.match(await page.text("command"), /<b>bold<\/b>/);
		assert.equal(await page.p.evaluate(() => [...document.querySelectorAll("#console *")]
		    .filter(e => ["IMG", "B"].includes(e.tagName)).length), 0);
		assert.equal(await page.p.evaluate(() => document.title), "zorbel levels");
	});

	it("shows a command whose candidate sh gives back, a ' in it", async () => {
		const candidate = "it's $HOME `x` \\ \"q\"";
		const level = Object.keys(levels)[0];
		await page.run({ candidate, level });
		assert.equal(shellBytes(await page.text("command"), level + ".wasm").toString(), candidate);
	});

	it("hands hex bytes that are no UTF-8 over as they are", async () => {
		await fresh();
		await page.run({ hex: "ff 41 27 0a", file: fixture("echo_hex") });
		assert.equal(await page.text("bytes"), "candidate bytes: FF 41 27 0A");
		assert.equal(await page.text("stdout"), "FF 41 27 0A\n");
		assert.deepEqual([...shellBytes(await page.text("command"), "echo_hex.wasm", "bash")],
		    [0xff, 0x41, 0x27, 0x0a]);
	});

	it("hands the hex bytes over, not the candidate typed beside them", async () => {
		await fresh();
		await page.run({ candidate: "typed", hex: "41 42", file: fixture("echo_hex") });
		assert.equal(await page.text("bytes"), "candidate bytes: 41 42");
		assert.equal(await page.text("stdout"), "41 42\n");
	});

	it("runs nothing for hex bytes that are not hex", async () => {
		for (const hex of ["zz", "f", "41 00"]) {
			await page.run({ hex, file: fixture("echo_hex") });
			assert.match(await page.text("error"), /nothing was run/, hex);
			assert.equal(await page.text("stdout"), "", hex);
			assert.equal(await page.text("status"), "", hex);
		}
	});

	it("reads a chosen file when it is chosen, and again when it is chosen again", async () => {
		const file = join(tmp, "edited.wasm");
		copyFileSync(fixture("exit_3"), file);
		await fresh();
		assert.match(await page.text("hex-note"), /read when you choose it: after changing it, choose it again/);
		await page.run({ file });
		assert.equal(await page.text("status"), "exit status 3");
		copyFileSync(fixture("two_iovecs"), file);
		await page.run({});
		assert.equal(await page.text("error"), "");
		assert.equal(await page.text("status"), "exit status 3", "the bytes read when it was chosen");
		await page.run({ file });
		assert.equal(await page.text("stdout"), "abcd\n", "the bytes read when chosen again");
		assert.equal(await page.text("status"), "exit status 0");
	});

	it("keeps the list and the file field in agreement", async () => {
		await fresh();
		const level = Object.keys(levels)[0];
		await page.p.setFiles("#file", [fixture("exit_3")]);
		assert.equal(await page.p.evaluate(() => document.getElementById("level").value), "");
		await page.pick(level);
		assert.equal(await page.p.evaluate(() => document.getElementById("file").files.length), 0,
		    "a level picked lets go of the file");
		await page.run({ file: fixture("exit_3") });
		assert.equal(await page.p.evaluate(() => document.getElementById("level").value), "");
		assert.equal(await page.text("command"), "$ ./exit_3.wasm ''");
		assert.equal(await page.text("status"), "exit status 3");
	});

	it("stops a run still going when Run is pressed again, and says so", async () => {
		await fresh();
		await countWorkers();
		await page.p.setFiles("#file", [fixture("never_returns")]);
		await page.p.click("#run");
		await until(page.p, () => !document.getElementById("stop").disabled);
		assert.equal(await page.visible("superseded"), false);
		// Enter in the candidate field, the second run as endless as the first.
		await page.p.evaluate(() => document.getElementById("candidate").focus());
		await page.p.press("Enter");
		await until(page.p, () => !document.getElementById("superseded").hidden);
		assert.equal(await page.text("superseded"),
		    "The run before this one was stopped: a new run was started.");
		await new Promise(r => setTimeout(r, 500));
		assert.equal(await page.text("status"), "", "the second run is still going");
		assert.equal(await page.text("verdict"), "\u23F3 running");
		assert.equal(await page.p.evaluate(() => document.getElementById("stop").disabled), false);
		assert.equal(await page.p.evaluate(() => window.liveWorkers), 1,
		    "the run before is ended, not left to its time limit");
		await page.p.click("#stop");
		await page.done();
		assert.equal(await page.text("status"), "Stop was pressed");
		// And a level run after it is told as itself alone.
		await page.run({ candidate: "guess", level: Object.keys(levels)[0] });
		assert.equal(await page.visible("superseded"), false);
		assert.equal(await page.text("stdout"), FAILURE);
	});

	it("gives the exit status a shell gives, and WASI's beside it", async () => {
		await fresh();
		await page.run({ file: fixture("exit_256") });
		assert.equal(await page.text("status"), "exit status 0 (proc_exit(256), which a shell sees as 0)");
		assert.equal(await page.text("verdict"), "\u2714 success");
		assert.equal(await page.outcome(), "accepted");
		await page.run({ file: fixture("exit_minus_1") });
		assert.equal(await page.text("status"),
		    "exit status 255 (proc_exit(4294967295), which a shell sees as 255)");
		assert.equal(await page.outcome(), "rejected");
	});

	it("says what a module lacks to run here, as the page's refusal, not a trap", async () => {
		for (const [name, lacks] of [["no_start", "_start function"], ["no_memory", "memory"]]) {
			await fresh();
			await page.run({ file: fixture(name) });
			assert.equal(await page.text("error"), `${name}.wasm cannot run here: it exports no ${lacks}`);
			assert.equal(await page.text("verdict"), "", name);
			assert.equal(await page.outcome(), "", name);
		}
	});

	it("counts what a stopped run left out as at least so much", async () => {
		await fresh();
		await page.p.setFiles("#file", [fixture("writes_forever")]);
		await page.p.click("#run");
		await until(page.p, () => !document.getElementById("stop").disabled);
		await new Promise(r => setTimeout(r, 1500));
		await page.p.click("#stop");
		await page.done();
		assert.match(await page.text("left-out"), /^Not shown: at least [\d,]+ bytes more of stdout\.$/);
		assert.equal((await page.text("stdout")).length, MiB);
	});

	// Stop pressed a second into a flood of one-byte writes takes effect
	// at once, in both browsers: the worker hands the writes over in
	// batches.  The time it took is printed, as a benchmark does; what is
	// held is the stopped state, the ended worker, and that what is shown
	// is a prefix of what the module wrote.
	for (const name of ["one_byte_writes", "one_byte_forever"]) {
		it(`stops ${name} when Stop is pressed, and shows a prefix of its writes`, async () => {
			await fresh();
			await countWorkers();
			await page.p.setFiles("#file", [fixture(name)]);
			await page.p.click("#run");
			await until(page.p, () => !document.getElementById("stop").disabled);
			await new Promise(r => setTimeout(r, 1000));
			// Timed in the page: from the press to the stopped state shown.
			await page.p.evaluate(() => {
				const status = document.getElementById("status");
				document.getElementById("stop").addEventListener("pointerdown", () => {
					window.pressed = performance.now();
				}, { once: true });
				new MutationObserver((_, o) => {
					if (status.textContent) {
						window.tookEffect = performance.now() - window.pressed;
						o.disconnect();
					}
				}).observe(status, { childList: true, characterData: true, subtree: true });
			});
			await page.p.click("#stop");
			await page.done();
			const ms = await page.p.evaluate(() => window.tookEffect);
			console.log(`# ${opts.browser}: ${name}: Stop took effect in ${Math.round(ms)} ms`);
			assert.equal(await page.text("status"), "Stop was pressed");
			assert.equal(await page.outcome(), "stopped");
			assert.equal(await page.p.evaluate(() => window.liveWorkers), 0, "the worker is ended");
			const shown = await page.text("stdout");
			assert.match(shown, /^y*$/);
			assert.ok(shown.length > 0 && shown.length <= MiB, `${shown.length} bytes shown`);
			// In batches: a message per write would be one per byte shown,
			// and none over 64 KiB, which a page that sent only every 50 ms
			// would hand over in one piece.
			const messages = await page.p.evaluate(() => window.workerMessages);
			assert.ok(messages < shown.length / 100, `${messages} messages for ${shown.length} bytes`);
			const largest = await page.p.evaluate(() => window.largestBatch);
			assert.ok(largest > 0 && largest <= 64 * 1024, `a batch of ${largest} bytes`);
		});
	}

	it("writes from past 2^31 in a memory of 2 GiB, its pointers u32s", async () => {
		await fresh();
		await page.run({ file: fixture("high_memory") });
		assert.equal(await page.text("stdout"), "high\n");
		assert.equal(await page.text("status"), "exit status 0");
		assert.equal(await page.text("error"), "");
	});

	it("tells a module's own exit and exceptions as its own, with what it wrote", async () => {
		await fresh();
		const cases = [
			["start_exits_7", "", "rejected", "\u2718 failure", "exit status 7"],
			["start_throws", "", "thrown", "\u26A0 exception", "an exception it threw and never caught"],
			["writes_then_throws", "hi\n", "thrown", "\u26A0 exception",
			    "an exception it threw and never caught"],
		];
		for (const [name, stdout, outcome, verdict, status] of cases) {
			await page.run({ file: fixture(name) });
			assert.equal(await page.text("error"), "", name);
			assert.equal(await page.text("stdout"), stdout, name);
			assert.equal(await page.outcome(), outcome, name);
			assert.equal(await page.text("verdict"), verdict, name);
			assert.equal(await page.text("status"), status, name);
		}
	});

	it("holds every WASI import to its type, naming the import and both types", async () => {
		await fresh();
		for (const [name, call, theirs, ours] of [
			["proc_exit_i64", "proc_exit", "(i64) -> ()", "(i32) -> ()"],
			["proc_exit_no_parameter", "proc_exit", "() -> ()", "(i32) -> ()"],
			["fd_write_i64", "fd_write", "(i32, i32, i32, i32) -> (i64)", "(i32, i32, i32, i32) -> (i32)"],
		]) {
			await page.run({ file: fixture(name) });
			assert.equal(await page.text("error"), `${name}.wasm cannot run here: its import ` +
			    `wasi_snapshot_preview1.${call} is ${theirs}, where this page's is ${ours}`);
			assert.equal(await page.text("verdict"), "", name);
			assert.equal(await page.text("stdout"), "", name);
		}
	});

	it("runs valid modules of every type form: a recursive group, a final subtype", async () => {
		await fresh();
		for (const [name, types] of [
			["rec_group", [1, 0x4e, 2, 0x60, 0, 0, 0x60, 1, 0x7f, 0]],
			["sub_final", [1, 0x4f, 0, 0x60, 0, 0]],
		]) {
			const file = join(tmp, name + ".wasm");
			writeFileSync(file, moduleWithTypes(types));
			await page.run({ file });
			assert.equal(await page.text("error"), "", name);
			assert.equal(await page.text("status"), "exit status 0", name);
		}
	});

	// Stop is pressed once the worker has handed over so many bytes, however
	// long that takes on a busy machine.
	const stopAfter = async bytes => {
		await until(page.p, n => window.workerBytes >= n, bytes);
		await page.p.click("#stop");
		await page.done();
	};

	it("shows what a module wrote before Stop, up to its last write", async () => {
		await fresh();
		await countWorkers();
		await page.start(fixture("writes_then_loops"));
		await stopAfter("hello\n".length);
		assert.equal(await page.text("status"), "Stop was pressed");
		assert.equal(await page.text("stdout"), "hello\n");
	});

	it("refuses a candidate with a NUL, typed or in hex, and runs nothing", async () => {
		await fresh();
		const level = Object.keys(levels)[0];
		for (const given of [{ candidate: "a\u0000b" }, { hex: "61 00 62" }]) {
			await page.run({ level, ...given });
			assert.equal(await page.text("error"), "A command line ends an argument at byte 00, so " +
			    "no level can be given one: nothing was run.");
			assert.equal(await page.text("command"), "");
			assert.equal(await page.text("verdict"), "");
		}
	});

	it("keeps 1 MiB of what an amplifying module writes, and counts the rest", async () => {
		await fresh();
		await countWorkers();
		await page.start(fixture("amplifies"));
		await stopAfter(MiB);
		assert.equal((await page.text("stdout")).length, MiB);
		const left = await page.text("left-out");
		const counted = Number(/at least ([\d,]+) bytes/.exec(left)?.[1].replace(/,/g, ""));
		assert.ok(counted >= 2 ** 30 - MiB, left);
	});

	it("draws a 1 MiB candidate in pieces, a task each, never all at once", async () => {
		await fresh();
		const level = Object.keys(levels)[0];
		await page.pick(level);
		await page.beat();
		await page.run({ candidate: "y".repeat(MiB) });
		console.log(`# ${opts.browser}: a 1 MiB candidate: the longest the page was held ${Math.round(await page.held())} ms`);
		const command = `$ ./${level}.wasm ` + "y".repeat(MiB);
		assert.equal(await page.pieces("command"), Math.ceil(command.length / await page.piece()));
		assert.ok(await page.pieces("bytes") > 1);
		assert.equal(await page.text("command"), command);
		assert.equal((await page.text("bytes")).length, "candidate bytes: ".length + 3 * MiB - 1);
		assert.equal(await page.text("stdout"), FAILURE);
	});

	it("shows a start section's trap as a trap", async () => {
		await fresh();
		await page.run({ file: fixture("start_traps") });
		assert.match(await page.text("verdict"), /trap/);
		assert.match(await page.text("status"), /^unreachable/);
		assert.equal(await page.text("error"), "");
	});

	it("gives a start section's write an errno, not the page's error", async () => {
		await page.run({ file: fixture("start_writes") });
		assert.equal(await page.text("stdout"), "after\n");
		assert.equal(await page.text("status"), "exit status 21");
		assert.equal(await page.text("error"), "");
	});

	for (const [name, params, results] of [["start_takes_a_parameter", 1, 1],
	    ["start_returns_a_value", 0, 1]]) {
		it(`refuses a _start that takes ${params} parameters and returns ${results} values, saying so`,
		    async () => {
			await page.run({ file: fixture(name) });
			assert.equal(await page.text("error"), `${name}.wasm cannot run here: its _start ` +
			    `takes ${params} parameters and returns ${results} values, where a WASI ` +
			    "program's takes and returns none");
			assert.equal(await page.text("status"), "");
		});
	}

	it("shows the output's bytes in hex, for output that is no text", async () => {
		await fresh();
		await page.run({ file: fixture("writes_bytes") });
		assert.equal(await page.text("stdout"), "\uFFFD\uFFFDA\n");
		await page.p.click("#as-hex");
		assert.equal(await page.text("stdout"), "FF FE 41 0A");
		await page.p.click("#as-hex");
		assert.equal(await page.text("stdout"), "\uFFFD\uFFFDA\n");
		// stderr too.
		await page.run({ file: fixture("both_streams") });
		await page.p.click("#as-hex");
		assert.equal(await page.text("stderr"),
		    [...Buffer.from(SUCCESS)].map(b => b.toString(16).toUpperCase().padStart(2, "0")).join(" "));
		await page.p.click("#as-hex");
	});

	it("calls from the console the check of what is chosen now", async () => {
		const patched = (opts.patched ? readdirSync(opts.patched) : [])
		    .find(f => f.endsWith(".wasm") && levels[f.split(".")[0]]);
		assert.ok(patched, `no patched file of a level the page holds in ${opts.patched}`);
		const value = value_of(patched);
		await fresh();
		await page.run({ candidate: value, file: join(opts.patched, patched) });
		assert.equal(await page.text("status"), "exit status 0");
		assert.notEqual(await page.p.evaluate(v => zorbel.check(v), value), 0,
		    "the chosen file's check accepts its value");
		await page.pick(patched.split(".")[0]);
		assert.equal(await page.p.evaluate(v => zorbel.check(v), value), 0,
		    "the level picked since, not the file run last");
	});

	it("calls check from the console on a candidate at the very end of memory", async () => {
		await fresh();
		const module = [...readFileSync(fixture("check_reads_past"))];
		const said = await page.p.evaluate(m => zorbel.check("", Uint8Array.from(m)).then(
		    v => "a verdict: " + v, e => "refused: " + e.message), module);
		assert.match(said, /^refused: .*(out of bounds|outside)/, "a read past the NUL traps");
	});

	it("gives zorbel.check's every refusal its reason", async () => {
		await fresh();
		const module = [...readFileSync(fixture("check_returns_nothing"))];
		const said = await page.p.evaluate(m => zorbel.check("x", Uint8Array.from(m)).then(
		    v => "a verdict: " + v, e => "refused: " + e.message), module);
		assert.equal(said, "refused: its check takes 1 parameters and returns 0 values, where a " +
		    "level's takes an i32 and returns an i32");
	});

	it("calls check alone from the console, under the time limit", async () => {
		await fresh();
		// A check that never returns is ended at the limit, and says so.
		const module = [...readFileSync(fixture("check_never_returns"))];
		const said = await page.p.evaluate(m => zorbel.check("x", Uint8Array.from(m)).then(
		    v => "a verdict: " + v, e => "refused: " + e.message), module);
		assert.equal(said, "refused: it ran past the time limit of 10 s");
		for (const [level, { value }] of Object.entries(levels)) {
			await page.pick(level);
			assert.equal(await page.p.evaluate(v => zorbel.check(v), value), 0);
			assert.equal(await page.p.evaluate(() => zorbel.check("guess")), 0);
		}
	});

	for (const width of [320, 375]) {
		it(`fits ${width} px without sideways scrolling, and runs by tap and by Enter`, async () => {
			await fresh(width);
			const level = Object.keys(levels)[0];
			await page.run({ candidate: "guess", level, press: "tap" });
			assert.equal(await page.text("stdout"), FAILURE);
			await page.run({ candidate: "guess", level, press: "enter" });
			assert.equal(await page.text("stdout"), FAILURE);
			const [scroll, client] = await page.p.evaluate(() =>
			    [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
			assert.ok(scroll <= client, `${scroll} px wide in ${client} px`);
		});
	}

	it("runs a level by keyboard alone", async () => {
		await fresh();
		for (let i = 0; i < 12 && await page.p.evaluate(() => document.activeElement.id) !== "candidate"; i++)
			await page.p.press("Tab");
		assert.equal(await page.p.evaluate(() => document.activeElement.id), "candidate");
		await page.p.type("guess");
		await page.clearOutcome();
		await page.p.press("Enter");
		await page.done();
		assert.equal(await page.text("stdout"), FAILURE);
	});

	// axe-core's WCAG 2 A and AA rules and its best practices, in every
	// state a player meets, at 320 px and at 640 px (a 1280 px window at
	// 200% zoom); the dark scheme is the same run with --scheme=dark.
	const axeSource = opts.axe ? readFileSync(opts.axe, "utf8") : null;
	const audit = () => page.p.evaluate(async source => {
		if (!window.axe)
			(0, eval)(source);
		const r = await axe.run(document, { resultTypes: ["violations"], runOnly: { type: "tag",
		    values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa", "best-practice"] } });
		return r.violations.map(v => `${v.id} (${v.impact}): ` +
		    v.nodes.map(n => n.target.join(" ")).join(", "));
	}, axeSource);
	(axeSource ? it : it.skip)("breaks no rule of axe-core's audit in any state", async () => {
		const patched = opts.patched ? readdirSync(opts.patched).filter(f => f.endsWith(".wasm")) : [];
		assert.ok(patched.length > 0);
		const level = Object.keys(levels)[0];
		const states = {
			fresh: async () => {},
			"after a failure": () => page.run({ candidate: "guess", level }),
			"after a success": () => page.run({ candidate: value_of(patched[0]),
			    file: join(opts.patched, patched[0]) }),
			running: async () => {
				await page.p.setFiles("#file", [fixture("never_returns")]);
				await page.p.click("#run");
				await until(page.p, () => !document.getElementById("stop").disabled);
			},
			stopped: async () => {
				await page.p.click("#stop");
				await page.done();
			},
			trapped: () => page.run({ file: fixture("writes_then_traps") }),
			"hex shown": async () => {
				await page.run({ candidate: "guess", level });
				await page.p.click("#as-hex");
			},
			"a file chosen": () => page.p.setFiles("#file", [fixture("exit_3")]),
			"1 MiB shown": () => page.run({ file: fixture("big_output") }),
			"a 1 MiB candidate": () => page.run({ candidate: "y".repeat(MiB), level }),
			"Code shown": async () => {
				await page.pick(level);
				await until(page.p, () => document.querySelector("#code tbody tr"));
			},
			"a patch listed": async () => {
				const [r] = Object.values(solved[level])[0];
				await page.fill("#offset", hexAt(r.offset));
				await page.fill("#patch-bytes", spaced(r.after));
				await page.p.click("#patch");
				await until(page.p, () => !document.getElementById("patches").hidden &&
				    document.querySelector("#code tbody tr mark"));
			},
			"a patch refused": async () => {
				await page.fill("#offset", "0x7fffffff");
				await page.fill("#patch-bytes", "00");
				await page.p.click("#patch");
				await until(page.p, () => document.getElementById("patch-error").textContent);
			},
		};
		const found = [];
		for (const width of [320, 640]) {
			await fresh(width);
			for (const [state, reach] of Object.entries(states)) {
				await reach();
				for (const v of await audit())
					found.push(`${width} px, ${state}: ${v}`);
			}
			if (await page.p.evaluate(() => document.getElementById("as-hex").checked))
				await page.p.click("#as-hex");
		}
		assert.deepEqual(found, []);
	});

	it("follows the reader's default font size", async () => {
		await fresh();
		const sizes = await page.p.evaluate(() => {
			document.documentElement.style.fontSize = "24px";
			const size = id => getComputedStyle(document.getElementById(id)).fontSize;
			const all = [getComputedStyle(document.body).fontSize, size("candidate"), size("run")];
			document.documentElement.style.fontSize = "";
			return all;
		});
		assert.deepEqual(sizes, ["24px", "24px", "24px"]);
	});

	it("takes the colour scheme the reader asks for", async () => {
		await fresh();
		const background = await page.p.evaluate(() => getComputedStyle(document.body).backgroundColor);
		assert.equal(background, dark ? "rgb(13, 17, 23)" : "rgb(255, 255, 255)");
	});

	it("tells success from failure by more than the text, every text at WCAG AA contrast", async () => {
		const looks = {};
		const patched = opts.patched ? readdirSync(opts.patched).filter(f => f.endsWith(".wasm")) : [];
		assert.ok(patched.length > 0);
		const runs = {
			accepted: { candidate: value_of(patched[0]), file: join(opts.patched, patched[0]) },
			rejected: { candidate: "guess", level: Object.keys(levels)[0] },
			trapped: { file: fixture("writes_then_traps") },
		};
		// Before any run, too, where each case has a page of its own.
		const states = opts.pages === "one" ? runs : { none: null, ...runs };
		for (const [outcome, run] of Object.entries(states)) {
			await fresh();
			if (run)
				await page.run(run);
			assert.equal(await page.outcome(), outcome === "none" ? "" : outcome);
			looks[outcome] = await page.p.evaluate(() => [
			    getComputedStyle(document.getElementById("console")).borderLeftColor,
			    getComputedStyle(document.getElementById("verdict")).color].join(" "));
			const low = await page.p.evaluate(() => {
				const rgb = c => (c.match(/[\d.]+/g) || []).map(Number);
				const lum = ([r, g, b]) => [r, g, b].map(v => v / 255)
				    .map(v => v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)
				    .reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
				const background = e => {
					for (; e; e = e.parentElement) {
						const c = rgb(getComputedStyle(e).backgroundColor);
						if (c.length === 3 || c[3] > 0)
							return c;
					}
					return [255, 255, 255];
				};
				const found = [];
				for (const e of document.querySelectorAll("body *")) {
					const own = [...e.childNodes].some(n => n.nodeType === 3 && n.textContent.trim());
					// WCAG asks nothing of a control that is disabled.
					if (!own || e.closest("[hidden]") || e.matches(":disabled") ||
					    getComputedStyle(e).display === "none" ||
					    e.tagName === "SCRIPT" || e.tagName === "STYLE")
						continue;
					const [a, b] = [lum(rgb(getComputedStyle(e).color)), lum(background(e))];
					const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
					if (ratio < 4.5)
						found.push(`${e.id || e.tagName}: ${ratio.toFixed(2)}`);
				}
				return found;
			});
			assert.deepEqual(low, [], `${outcome}: texts below 4.5:1`);
			// The bar beside the console, non-text: 3:1 against the page
			// and against the console it borders.
			const bar = await page.p.evaluate(() => {
				const rgb = c => (c.match(/[\d.]+/g) || []).map(Number);
				const lum = ([r, g, b]) => [r, g, b].map(v => v / 255)
				    .map(v => v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4)
				    .reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
				const ratio = (x, y) => (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
				const c = getComputedStyle(document.getElementById("console"));
				const side = lum(rgb(c.borderLeftColor));
				return [ratio(side, lum(rgb(getComputedStyle(document.body).backgroundColor))),
				    ratio(side, lum(rgb(c.backgroundColor)))];
			});
			// Before any run the bar is the console's own colour.
			assert.ok(bar[0] >= 3 && (outcome === "none" || bar[1] >= 3),
			    `${outcome}: the bar at ${bar[0].toFixed(2)}:1 against the page, ${bar[1].toFixed(2)}:1 against the console`);
		}
		assert.notEqual(looks.accepted, looks.rejected);
	});
});
