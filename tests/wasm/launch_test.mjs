// A browser that dies as it starts is told as such, with how it ended, and
// started once more; one that dies twice fails, saying so.  Each case is a
// browser behind a script that dies (of a status, or of a signal) the first
// time or every time, and the real browser after.
//
//   node launch_test.mjs --browser=chromium|firefox --executable=PATH [--ws=DIR]

import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, it } from "node:test";

import { launch } from "./browser.mjs";

const opts = { ws: "/usr/share/nodejs/ws" };
for (const a of process.argv.slice(2)) {
	const m = /^--([a-z]+)=(.*)$/.exec(a);
	if (!m)
		throw new Error(`not an option: ${a}`);
	opts[m[1]] = m[2];
}
const work = mkdtempSync(join(tmpdir(), "zorbel-launch-"));

// A browser that dies as `death` says (a shell command) while `dies` holds,
// and else is the real one.
function dying(name, dies, death) {
	const path = join(work, name);
	writeFileSync(path, `#!/bin/sh
if ${dies}; then ${death}; fi
exec '${opts.executable.replace(/'/g, "'\\''")}' "$@"
`);
	chmodSync(path, 0o755);
	return path;
}

describe(`${opts.browser} that dies as it starts`, () => {
	after(() => rmSync(work, { recursive: true, force: true }));

	it("is told, and started once more", async () => {
		const marker = join(work, "died-once");
		const exe = dying("once", `[ ! -e '${marker}' ]`, `: >'${marker}'; kill -SEGV $$`);
		const said = [];
		const log = console.log;
		console.log = (...a) => said.push(a.join(" "));
		let browser;
		try {
			browser = await launch(opts.browser, exe, opts.ws);
		} finally {
			console.log = log;
		}
		try {
			assert.ok(existsSync(marker), "the first start died");
			assert.equal(said.length, 1, said.join("\n"));
			assert.match(said[0], new RegExp(`^# ${opts.browser} exited \\(killed by SIGSEGV\\) ` +
			    `\\d+ ms after it was started.*: starting ${opts.browser} once more$`, "s"));
			const page = await browser.newPage();
			assert.equal(await page.evaluate(() => 6 * 7), 42);
			await page.close();
		} finally {
			await browser.close();
		}
	});

	it("twice fails, saying so", async () => {
		const exe = dying("always", "true", "exit 3");
		await assert.rejects(launch(opts.browser, exe, opts.ws), new RegExp(
		    `^Error: ${opts.browser} did not start twice: ${opts.browser} exited \\(status 3\\) ` +
		    `\\d+ ms after it was started.*; then ${opts.browser} exited \\(status 3\\)`, "s"));
	});
});
