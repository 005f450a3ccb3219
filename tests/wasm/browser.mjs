// Just enough of a browser driver for the page's tests, over the protocol
// each browser speaks itself: Chromium's DevTools protocol through a pipe,
// Firefox's WebDriver BiDi through a WebSocket (Debian's node-ws).  Both
// come with the browsers Debian ships, so nothing is fetched from
// elsewhere.  A page offers: goto, evaluate, setViewport, setFiles, click,
// tap, press, type, screenshot and close.
//
//   const browser = await launch("chromium" | "firefox", executable, wsModule,
//       { dark })
//
// With `dark`, the pages take the dark colour scheme as a reader's choice
// (prefers-color-scheme: dark); with `downloads`, a folder, what a page
// downloads is saved there without asking.

import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";

// A limit on a browser that hangs, not on a slow machine: a healthy
// answer takes milliseconds, an audit of the page a few seconds.
const TIMEOUT = 120000;

// Requests by id, each answered once; whatever else arrives is an event.
// Once the link has failed (the browser is gone), every call fails at once
// with the reason, rather than waiting for an answer that cannot come.
function channel(send) {
	let next = 0;
	let failed = null;
	const pending = new Map();
	return {
		call(message) {
			const id = ++next;
			if (failed)
				return Promise.reject(failed);
			return new Promise((resolve, reject) => {
				const timer = setTimeout(() => {
					pending.delete(id);
					reject(new Error(`no answer to ${message.method} in ${TIMEOUT} ms`));
				}, TIMEOUT);
				pending.set(id, { resolve, reject, timer, method: message.method });
				send(JSON.stringify({ id, ...message }));
			});
		},
		receive(text) {
			const m = JSON.parse(text);
			const waiting = m.id !== undefined && pending.get(m.id);
			if (!waiting)
				return;
			pending.delete(m.id);
			clearTimeout(waiting.timer);
			if (m.error)
				waiting.reject(new Error(`${waiting.method}: ${m.error.message ?? m.error} ${m.message ?? ""}`));
			else
				waiting.resolve(m.result);
		},
		fail(error) {
			failed ??= error;
			for (const { reject, timer } of pending.values()) {
				clearTimeout(timer);
				reject(error);
			}
			pending.clear();
		},
	};
}

// The source of a call of `fn` on `args`, which must be JSON.
const called = (fn, args) => `(${fn})(...${JSON.stringify(args)})`;

// What a browser keeps beside its profile (Chromium's certificate store
// and crash reports, Firefox's cache and downloads folder, the desktop's
// menus) goes in a home of its own, inside the profile, not the user's.
// And it reads file names as UTF-8, whatever the caller's locale: in the C
// locale Chromium takes no file whose path holds a letter outside ASCII
// into a file field, and says nothing of it.
function ownHome(profile) {
	return { ...process.env, HOME: profile, XDG_CONFIG_HOME: join(profile, ".config"),
		XDG_CACHE_HOME: join(profile, ".cache"), XDG_DATA_HOME: join(profile, ".local", "share"),
		LC_ALL: "C.UTF-8" };
}

// How a child ended, for a message: its status, or the signal that killed it.
const ending = (code, signal) => signal ? `killed by ${signal}` : `status ${code}`;

async function chromium(executable, dark, downloads) {
	const profile = mkdtempSync(join(tmpdir(), "zorbel-chromium-"));
	// Root, as CI runs, has no sandbox to drop into; anyone else keeps it.
	const root = process.getuid?.() === 0 ? ["--no-sandbox"] : [];
	const child = spawn(executable, ["--headless=new", "--disable-gpu", "--no-first-run",
		"--disable-background-networking", "--disable-component-update", "--disable-sync",
		"--remote-debugging-pipe", `--user-data-dir=${profile}`, ...root, "about:blank"],
	    { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"], env: ownHome(profile) });
	const link = channel(text => child.stdio[3].write(text + "\0"));
	let buffered = "";
	child.stdio[4].on("data", data => {
		buffered += data;
		for (let end; (end = buffered.indexOf("\0")) >= 0; buffered = buffered.slice(end + 1))
			link.receive(buffered.slice(0, end));
	});
	const t0 = Date.now();
	child.on("exit", (code, signal) => link.fail(new Error(`chromium exited (${ending(code,
		signal)}) ${Date.now() - t0} ms after it was started`)));
	child.on("error", e => link.fail(new Error(`chromium could not be started: ${e.message}`)));
	// A pipe to a browser that died fails as it goes: its exit, which
	// follows, says why.
	for (const pipe of [child.stdio[3], child.stdio[4]])
		pipe.on("error", () => {});
	const cdp = (method, params = {}, sessionId) => link.call({ method, params, sessionId });
	// Up, or told as it died.
	try {
		await cdp("Browser.getVersion");
		if (downloads)
			await cdp("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
	} catch (e) {
		child.kill("SIGKILL");
		rmSync(profile, { recursive: true, force: true });
		throw new StartFailed(e.message);
	}

	return {
		async newPage() {
			const { targetId } = await cdp("Target.createTarget", { url: "about:blank" });
			const { sessionId } = await cdp("Target.attachToTarget", { targetId, flatten: true });
			const call = (method, params) => cdp(method, params, sessionId);
			if (dark)
				await call("Emulation.setEmulatedMedia", {
					features: [{ name: "prefers-color-scheme", value: "dark" }] });
			const evaluate = async (fn, ...args) => {
				const r = await call("Runtime.evaluate", { expression: called(fn, args),
					awaitPromise: true, returnByValue: true, userGesture: true });
				if (r.exceptionDetails)
					throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
				return r.result.value;
			};
			const centre = selector => evaluate(s => {
				const e = document.querySelector(s);
				e.scrollIntoView({ block: "center" });
				const r = e.getBoundingClientRect();
				return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
			}, selector);
			const key = async (type, name) => {
				const keys = { Enter: [13, "\r"], Tab: [9, ""] };
				const [code, text] = keys[name];
				await call("Input.dispatchKeyEvent", { type, key: name, code: name,
					windowsVirtualKeyCode: code, ...(type === "keyDown" && text ? { text } : {}) });
			};
			return {
				async goto(url) {
					await call("Page.navigate", { url });
					const t0 = Date.now();
					while (!await evaluate(u => location.href === u && document.readyState === "complete", url))
						if (Date.now() - t0 > TIMEOUT)
							throw new Error(`${url} did not load`);
				},
				evaluate,
				async setViewport(width, height) {
					await call("Emulation.setDeviceMetricsOverride", { width, height,
						deviceScaleFactor: 1, mobile: false });
					await call("Emulation.setTouchEmulationEnabled", { enabled: true });
				},
				async setFiles(selector, files) {
					const r = await call("Runtime.evaluate", {
						expression: `document.querySelector(${JSON.stringify(selector)})` });
					await call("DOM.setFileInputFiles", { files, objectId: r.result.objectId });
				},
				async click(selector) {
					const { x, y } = await centre(selector);
					await call("Input.dispatchMouseEvent", { type: "mouseMoved", x, y });
					for (const type of ["mousePressed", "mouseReleased"])
						await call("Input.dispatchMouseEvent", { type, x, y, button: "left", clickCount: 1 });
				},
				async tap(selector) {
					const { x, y } = await centre(selector);
					await call("Input.dispatchTouchEvent", { type: "touchStart", touchPoints: [{ x, y }] });
					await call("Input.dispatchTouchEvent", { type: "touchEnd", touchPoints: [] });
				},
				async press(name) {
					await key("keyDown", name);
					await key("keyUp", name);
				},
				async type(text) {
					await call("Input.insertText", { text });
				},
				async screenshot(path) {
					const { data } = await call("Page.captureScreenshot", { format: "png" });
					writeFileSync(path, Buffer.from(data, "base64"));
				},
				async close() {
					await cdp("Target.closeTarget", { targetId });
				},
			};
		},
		async close() {
			await cdp("Browser.close").catch(() => {});
			await new Promise(resolve => child.exitCode !== null ? resolve() : child.on("exit", resolve));
			rmSync(profile, { recursive: true, force: true });
		},
	};
}

// WebDriver BiDi's values, to and from JSON.
function remote(v) {
	if (v === null)
		return { type: "null" };
	if (v === undefined)
		return { type: "undefined" };
	if (Array.isArray(v))
		return { type: "array", value: v.map(remote) };
	if (typeof v === "object")
		return { type: "object", value: Object.entries(v).map(([k, x]) => [k, remote(x)]) };
	return { type: typeof v, value: v };
}
function local(r) {
	switch (r.type) {
	case "undefined": return undefined;
	case "null": return null;
	case "array": return r.value.map(local);
	case "object": return Object.fromEntries(r.value.map(([k, x]) => [k, local(x)]));
	case "number": return typeof r.value === "string" ? Number(r.value) : r.value;
	default: return r.value;
	}
}

async function firefox(executable, wsModule, dark, downloads) {
	const WebSocket = createRequire(wsModule + "/")(wsModule);
	const profile = mkdtempSync(join(tmpdir(), "zorbel-firefox-"));
	const prefs = [];
	// 0 is dark, for the content of every page, whatever the system's.
	if (dark)
		prefs.push(["layout.css.prefers-color-scheme.content-override", 0]);
	// 2: the folder given, without a dialog.
	if (downloads)
		prefs.push(["browser.download.folderList", 2], ["browser.download.dir", downloads],
		    ["browser.download.useDownloadDir", true],
		    ["browser.download.always_ask_before_handling_new_types", false],
		    ["browser.download.start_downloads_in_tmp_dir", false]);
	writeFileSync(join(profile, "user.js"),
	    prefs.map(([k, v]) => `user_pref(${JSON.stringify(k)}, ${JSON.stringify(v)});\n`).join(""));
	const child = spawn(executable, ["--headless", "--no-remote", "--profile", profile,
		"--remote-debugging-port=0"], { stdio: ["ignore", "ignore", "pipe"], env: ownHome(profile) });
	const t0 = Date.now();
	let url;
	try {
		url = await new Promise((resolve, reject) => {
			let said = "";
			child.stderr.on("data", d => {
				said += d;
				const m = /WebDriver BiDi listening on (ws:\/\/\S+)/.exec(said);
				if (m)
					resolve(m[1]);
			});
			child.on("exit", (code, signal) => reject(new Error(`firefox exited (${ending(code,
				signal)}) ${Date.now() - t0} ms after it was started${said ? ": " + said : ""}`)));
			child.on("error", e => reject(new Error(`firefox could not be started: ${e.message}`)));
			setTimeout(() => reject(new Error(`firefox gave no WebDriver BiDi address in ${TIMEOUT} ms: ${said}`)), TIMEOUT).unref();
		});
	} catch (e) {
		child.kill("SIGKILL");
		rmSync(profile, { recursive: true, force: true });
		throw new StartFailed(e.message);
	}
	const ws = new WebSocket(url + "/session");
	await new Promise((resolve, reject) => {
		ws.on("open", resolve);
		ws.on("error", reject);
	});
	const link = channel(text => ws.send(text));
	ws.on("message", text => link.receive(String(text)));
	ws.on("close", () => link.fail(new Error("firefox closed its WebDriver BiDi session")));
	const bidi = (method, params = {}) => link.call({ method, params });
	await bidi("session.new", { capabilities: {} });

	return {
		async newPage() {
			const { context } = await bidi("browsingContext.create", { type: "tab" });
			const target = { context };
			const run = async (fn, args, ownership = "none") => {
				const r = await bidi("script.callFunction", { functionDeclaration: String(fn),
					arguments: args.map(remote), awaitPromise: true, target,
					resultOwnership: ownership, userActivation: true });
				if (r.type === "exception")
					throw new Error(r.exceptionDetails.text);
				return r.result;
			};
			const element = async selector => {
				const node = await run(s => document.querySelector(s), [selector], "root");
				return { sharedId: node.sharedId };
			};
			const pointer = async (selector, pointerType) => {
				await run(s => document.querySelector(s).scrollIntoView({ block: "center" }), [selector]);
				await bidi("input.performActions", { context, actions: [{ type: "pointer",
					id: pointerType, parameters: { pointerType }, actions: [
						{ type: "pointerMove", x: 0, y: 0, origin: { type: "element",
							element: await element(selector) } },
						{ type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }] }] });
				await bidi("input.releaseActions", { context });
			};
			const keys = async values => {
				await bidi("input.performActions", { context, actions: [{ type: "key", id: "keyboard",
					actions: values.flatMap(value => [{ type: "keyDown", value }, { type: "keyUp", value }]) }] });
			};
			return {
				async goto(url) {
					await bidi("browsingContext.navigate", { context, url, wait: "complete" });
				},
				async evaluate(fn, ...args) {
					return local(await run(fn, args));
				},
				async setViewport(width, height) {
					await bidi("browsingContext.setViewport", { context, viewport: { width, height } });
				},
				async setFiles(selector, files) {
					await bidi("input.setFiles", { context, element: await element(selector), files });
				},
				click: selector => pointer(selector, "mouse"),
				tap: selector => pointer(selector, "touch"),
				press: name => keys([{ Enter: "\uE007", Tab: "\uE004" }[name]]),
				type: text => keys([...text]),
				async screenshot(path) {
					const { data } = await bidi("browsingContext.captureScreenshot", { context });
					writeFileSync(path, Buffer.from(data, "base64"));
				},
				async close() {
					await bidi("browsingContext.close", { context });
				},
			};
		},
		async close() {
			await bidi("browser.close").catch(() => {});
			ws.close();
			await new Promise(resolve => child.exitCode !== null ? resolve() : child.on("exit", resolve));
			rmSync(profile, { recursive: true, force: true });
		},
	};
}

// A browser that did not come up: it died as it started, or never said
// where it listens.
class StartFailed extends Error {}

// A browser that dies as it starts (Chromium does, now and then, on an idle
// machine too) is told, and started once more; a second death is the
// suite's failure, saying so.
export async function launch(kind, executable, wsModule, { dark = false, downloads = null } = {}) {
	const start = () => kind === "firefox" ? firefox(executable, wsModule, dark, downloads) :
	    chromium(executable, dark, downloads);
	try {
		return await start();
	} catch (e) {
		if (!(e instanceof StartFailed))
			throw e;
		console.log(`# ${e.message}: starting ${kind} once more`);
		try {
			return await start();
		} catch (again) {
			if (again instanceof StartFailed)
				throw new Error(`${kind} did not start twice: ${e.message}; then ${again.message}`);
			throw again;
		}
	}
}
