"""The page, in headless Chromium, opened from its file as a player opens it
from the archive: each level rejects a typed candidate, the alien arrives as
its four bytes, a patched file loaded through the page is accepted, a broken
one is refused with an error a player can read, and argc 0 runs as it must.

  page_test.py --page=index.html --level=NAME=HEXVALUE... [--patched=DIR]
  page_test.py --page=index.html --screenshot=PNG

--patched: the solve tests' patched files, <level>.<test>.wasm, each to be
accepted with its level's value.  --screenshot: the page after a run of the
UTF-8 level, for README.md, and nothing else.
"""

import argparse
import os
import pathlib
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.chromium.remote_connection import ChromiumRemoteConnection
from selenium.webdriver.common.by import By
from selenium.webdriver.remote.file_detector import UselessFileDetector
from selenium.webdriver.support.ui import Select, WebDriverWait

SUCCESS = "\n\U0001F44D b0rn 2 h@ck!\n\n"
FAILURE = "\n\U0001F480 try h4rd3r\n\n"
ALIEN = "\U0001F47E"

args = None


def browser():
    """Headless Chromium under a chromedriver of the test's own.  The test
    reaches chromedriver at 127.0.0.1 and chromedriver reaches Chromium
    through a pipe: neither asks for "localhost", which a machine without
    /etc/hosts (a bare Debian root) cannot resolve."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    service = subprocess.Popen([args.chromedriver, f"--port={port}"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), 0.1).close()
            break
        except OSError:
            if service.poll() is not None:
                break
            time.sleep(0.1)
    else:
        service.kill()
    if service.poll() is not None:
        raise RuntimeError(f"{args.chromedriver} did not start on port {port}")
    options = webdriver.ChromeOptions()
    for a in ("--headless=new", "--disable-gpu", "--remote-debugging-pipe",
              "--window-size=760,560", "--force-device-scale-factor=1"):
        options.add_argument(a)
    # Root, as CI runs, has no sandbox to drop into; anyone else keeps it.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.binary_location = args.chromium
    try:
        driver = webdriver.Remote(ChromiumRemoteConnection(
            f"http://127.0.0.1:{port}", "goog", "chrome"), options=options)
    except BaseException:
        service.kill()
        raise
    # chromedriver is on this machine: a chosen file goes as its path, not
    # uploaded as to a remote one.
    driver.file_detector = UselessFileDetector()
    quit = driver.quit

    def quit_both():
        try:
            quit()
        finally:
            service.terminate()
            service.wait()
    driver.quit = quit_both
    return driver


class Page:
    def __init__(self, driver):
        self.d = driver
        self.d.get(pathlib.Path(args.page).resolve().as_uri())

    def text(self, id):
        return self.d.execute_script(
            "return document.getElementById(arguments[0]).textContent", id)

    def run(self, candidate, level=None, file=None):
        if level is not None:
            Select(self.d.find_element(By.ID, "level")).select_by_value(level)
        if file is not None:
            self.d.find_element(By.ID, "file").send_keys(str(file))
        box = self.d.find_element(By.ID, "candidate")
        box.clear()
        box.send_keys(candidate)
        self.d.find_element(By.ID, "run").click()
        WebDriverWait(self.d, 10).until(
            lambda _: self.text("status") or self.text("error"))


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver = browser()

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()

    def setUp(self):
        self.page = Page(self.driver)

    def test_opens_from_its_file(self):
        self.assertTrue(self.driver.current_url.startswith("file:///"))
        options = [o.get_attribute("value") for o in
                   self.driver.find_elements(By.CSS_SELECTOR, "#level option")]
        self.assertEqual(options, list(args.level) + [""])

    def test_wrong_candidate_fails_with_status_1(self):
        for level in args.level:
            with self.subTest(level=level):
                self.page.run("guess", level=level)
                self.assertEqual(self.page.text("error"), "")
                self.assertEqual(self.page.text("command"),
                                 f"$ ./{level}.wasm guess")
                self.assertEqual(self.page.text("stdout"), FAILURE)
                self.assertEqual(self.page.text("status"), "exit status 1")

    def test_alien_arrives_as_its_four_bytes(self):
        level = next(iter(args.level))
        self.page.run(ALIEN, level=level)
        self.assertEqual(self.page.text("bytes"), "candidate bytes: F0 9F 91 BE")
        self.assertEqual(self.page.text("stdout"), FAILURE)

    def test_patched_file_is_accepted(self):
        patched = sorted(pathlib.Path(args.patched).glob("*.wasm")) \
            if args.patched else []
        self.assertTrue(patched, f"no patched files in {args.patched}")
        for file in patched:
            level = file.name.split(".")[0]
            with self.subTest(file=file.name):
                self.page = Page(self.driver)
                self.page.run(args.level[level], file=file)
                self.assertEqual(self.page.text("error"), "")
                self.assertEqual(self.page.text("stdout"), SUCCESS)
                self.assertEqual(self.page.text("status"), "exit status 0")

    def test_broken_file_is_refused_readably(self):
        level = next(iter(args.level))
        with tempfile.TemporaryDirectory() as tmp:
            whole = pathlib.Path(args.level_files[level]).read_bytes()
            broken = pathlib.Path(tmp, "broken.wasm")
            broken.write_bytes(whole[:len(whole) // 2])
            self.page.run("guess", file=broken)
        error = self.page.text("error")
        self.assertTrue(error.startswith("broken.wasm cannot run here: "), error)
        self.assertIn("WebAssembly", error)
        self.assertEqual(self.page.text("stdout"), "")
        self.assertEqual(self.page.text("status"), "")

    # No one types argc 0; the page's WASI runs it all the same.
    def test_argc_0_is_rejected(self):
        for level in args.level:
            with self.subTest(level=level):
                r = self.driver.execute_async_script(
                    "const done = arguments[1];"
                    "zorbelRun(hexBytes(LEVELS[arguments[0]]), []).then(done,"
                    " e => done({error: String(e)}));", level)
                self.assertEqual(r, {"stdout": FAILURE, "stderr": "", "status": 1})


def screenshot(png):
    driver = browser()
    try:
        page = Page(driver)
        level = [o.get_attribute("value") for o in
                 driver.find_elements(By.CSS_SELECTOR, "#level option")][-2]
        page.run("z0rb3" + ALIEN, level=level)
        # The whole page and no more, whatever the window's frame takes.
        height = driver.execute_script(
            "return document.documentElement.scrollHeight")
        driver.execute("executeCdpCommand", {
            "cmd": "Emulation.setDeviceMetricsOverride", "params": {
                "width": 760, "height": height, "deviceScaleFactor": 1,
                "mobile": False}})
        driver.save_screenshot(png)
    finally:
        driver.quit()


def main():
    global args
    p = argparse.ArgumentParser()
    p.add_argument("--page", required=True)
    p.add_argument("--level", action="append", default=[],
                   help="NAME=HEXVALUE=FILE: a level, its value and its file")
    p.add_argument("--patched")
    p.add_argument("--screenshot")
    p.add_argument("--chromium", default="/usr/bin/chromium")
    p.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    args, rest = p.parse_known_args()
    if args.screenshot:
        screenshot(args.screenshot)
        return 0
    levels, files = {}, {}
    for entry in args.level:
        name, value, file = entry.split("=", 2)
        levels[name] = bytes.fromhex(value).decode("utf-8")
        files[name] = file
    args.level, args.level_files = levels, files
    if not levels:
        p.error("no --level given")
    result = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
