#!/usr/bin/env python3
"""The dashboard in a real browser: headless Chromium (Debian's chromium)
against one replica on SQLite. Without the token the page is the login
form; the browser then signs in through that form as a person would (the
token typed into the focused field, Enter), and the dashboard it lands on
shows the uploaded failure's signature and count, the chart, and the
uploaded markup as inert text. A screenshot of it is saved (for the
README) to DASHBOARD_SCREENSHOT when set.

Chromium is driven over its DevTools pipe (--remote-debugging-pipe: JSON
messages on file descriptors 3 and 4), so nothing but Python is needed.
"""

import json
import base64
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import service_world  # noqa: E402
from service_world import TOKEN, WAIT_SECONDS  # noqa: E402

PROGRAM = os.environ.get("RELEASE_SERVICE", "")
PACKAGES = os.environ.get("DEMO_PACKAGES_DIR", "")
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
         "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--hide-scrollbars",
         "--window-size=1100,1300"]

HOSTILE_LOG = (
    "[2026/12/13 10:41:36] Start Download: /packages/demo/2/Lumenfield-2.zip, "
    "/home/u/.local/share/Tarnwick/demo/Temp/Lumenfield-2.zip, /c, 1, 0\n"
    "[2026/12/13 10:41:36] ERROR: RunHeaders(): Error in retrieving headers for "
    "/home/u/.local/share/Tarnwick/demo/Temp/Lumenfield-2.zip : HTTP status 404\n"
    "<script>document.title='owned'</script><img src=x onerror=\"document.title='x'\">\n")
SIGNATURE = ("RunHeaders(): Error in retrieving headers for &lt;path&gt; : "
             "HTTP status N")


class Browser:
    """One headless Chromium with a new, empty profile, driven over the
    DevTools pipe."""

    def __init__(self, folder):
        self.profile = os.path.join(folder, "profile")
        os.makedirs(self.profile)
        to_browser = os.pipe()
        from_browser = os.pipe()
        # The browser reads commands on descriptor 3 and answers on 4.
        keep = (os.dup(to_browser[0]), os.dup(from_browser[1]))
        os.close(to_browser[0])
        os.close(from_browser[1])

        def descriptors():
            os.dup2(keep[0], 3)
            os.dup2(keep[1], 4)

        self.process = subprocess.Popen(
            ["chromium", *FLAGS, f"--user-data-dir={self.profile}",
             "--remote-debugging-pipe", "about:blank"],
            preexec_fn=descriptors, pass_fds=(3, 4) + keep,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for fd in keep:
            os.close(fd)
        self.commands = os.fdopen(to_browser[1], "wb")
        self.replies = os.fdopen(from_browser[0], "rb")
        self.next_id = 0
        self.events = []
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget",
                                 {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable", session=True)

    def _read(self):
        pending = getattr(self, "_pending", b"")
        if b"\0" in pending:
            first, _, rest = pending.partition(b"\0")
            self._pending = rest
            return json.loads(first)
        data = pending
        self._pending = b""
        while b"\0" not in data:
            piece = self.replies.read1(65536)
            if not piece:
                raise AssertionError("the browser closed its pipe")
            data += piece
        first, _, rest = data.partition(b"\0")
        self._pending = rest
        return json.loads(first)

    def call(self, method, params=None, session=False):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        self.commands.write(json.dumps(message).encode() + b"\0")
        self.commands.flush()
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            reply = self._read()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise AssertionError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self.events.append(reply)
        raise AssertionError(f"no answer to {method}")

    def wait_event(self, method):
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            for at, event in enumerate(self.events):
                if event.get("method") == method:
                    del self.events[at]
                    return event
            self.events.append(self._read())
        raise AssertionError(f"no {method} event")

    def navigate(self, url):
        self.events.clear()
        self.call("Page.navigate", {"url": url}, session=True)
        self.wait_event("Page.loadEventFired")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate",
                           {"expression": expression, "returnByValue": True},
                           session=True)
        return result["result"].get("value")

    def close(self):
        try:
            self.call("Browser.close")
        except (AssertionError, OSError, ValueError):
            pass
        try:
            self.process.wait(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        for stream in (self.commands, self.replies):
            try:
                stream.close()
            except OSError:
                pass


def seed_failures(database_path, now):
    """Failed runs of the past days, as the chart would show them after a
    week in the field (written straight into the service's database)."""
    rows = []
    for days_ago, version, count, signature in (
            (6, "1", 3, "Could not retrieve latest version"),
            (5, "1", 5, "Could not retrieve latest version"),
            (4, "1", 2, "Unzip(): Not enough room for <path>"),
            (3, "2", 4, "Could not retrieve latest version"),
            (2, "2", 1, "Unzip(): Not enough room for <path>"),
            (1, "2", 6, "Could not retrieve latest version")):
        time_of = now - days_ago * 86400
        for _ in range(count):
            rows.append((time_of, time_of // 86400, "198.51.100.0/24", 40, "seed",
                         "demo", version, signature, "[t] ERROR: " + signature))
    with sqlite3.connect(database_path) as connection:
        connection.executemany(
            "INSERT INTO uploads (time, day, address, size, destination, product, "
            "version, signature, text) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)


class DashboardBrowserTest(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="release-service-browser-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.database_path = os.path.join(self.root, "service.db")
        self.database = "sqlite:" + self.database_path
        self.store = os.path.join(self.root, "store")
        token_file = os.path.join(self.root, "token")
        with open(token_file, "w") as file:
            file.write(TOKEN)
        for version in (1, 2):
            subprocess.run([PROGRAM, "add", "--database", self.database, "--store",
                            self.store, "--topic", "demo",
                            os.path.join(PACKAGES, str(version))],
                           check=True, capture_output=True, timeout=WAIT_SECONDS)
        seed_failures(self.database_path, int(time.time()))
        self.replica = service_world.Replica(PROGRAM, self.database, self.store,
                                             token_file)
        self.addCleanup(self.replica.stop)
        self.base = f"http://127.0.0.1:{self.replica.port}"

    def upload(self, text):
        body = urllib.parse.urlencode({"dest_pathname": "Logs/x - demo - C.txt",
                                       "data": text}).encode()
        with urllib.request.urlopen(f"{self.base}/query.php?upload_metrics=1", body,
                                    timeout=WAIT_SECONDS) as reply:
            self.assertIn(b"upload_metrics_success=1", reply.read())

    def test_signed_in_dashboard_shows_the_failure(self):
        self.upload(HOSTILE_LOG)
        self.upload(HOSTILE_LOG)

        # Without the token the browser lands on the login form.
        dumped = subprocess.run(
            ["chromium", *FLAGS, f"--user-data-dir={os.path.join(self.root, 'dump')}",
             "--dump-dom", f"{self.base}/admin/"],
            capture_output=True, text=True, timeout=WAIT_SECONDS)
        self.assertIn('name="token"', dumped.stdout)
        self.assertNotIn(SIGNATURE, dumped.stdout)

        browser = Browser(self.root)
        self.addCleanup(browser.close)
        browser.navigate(f"{self.base}/admin/login")
        # Into the token field (a headless page has no focus of its own),
        # type the token and press Enter.
        browser.call("Emulation.setFocusEmulationEnabled", {"enabled": True},
                     session=True)
        document = browser.call("DOM.getDocument", {}, session=True)["root"]["nodeId"]
        field = browser.call("DOM.querySelector",
                             {"nodeId": document, "selector": "input[name=token]"},
                             session=True)["nodeId"]
        browser.call("DOM.focus", {"nodeId": field}, session=True)
        browser.call("Input.insertText", {"text": TOKEN}, session=True)
        browser.events.clear()
        for kind in ("keyDown", "keyUp"):
            browser.call("Input.dispatchKeyEvent",
                         {"type": kind, "key": "Enter", "code": "Enter",
                          "windowsVirtualKeyCode": 13, "text": "\r"}, session=True)
        browser.wait_event("Page.loadEventFired")
        self.assertEqual(browser.evaluate("location.pathname"), "/admin/")
        html = browser.evaluate("document.documentElement.outerHTML")
        row = (f'<td class="signature">{SIGNATURE}</td><td class="count">2</td>')
        self.assertIn(row, html)
        self.assertIn("<svg", html)
        # The uploaded markup stayed text: no element came of it.
        self.assertEqual(browser.evaluate("document.title"), "Release service")
        self.assertEqual(browser.evaluate("document.querySelectorAll('script, img').length"), 0)
        self.assertIn("&lt;script&gt;document.title=", html)
        cookie = browser.call("Network.getCookies", {}, session=True)["cookies"]
        self.assertEqual([(c["httpOnly"], c["sameSite"]) for c in cookie],
                         [(True, "Strict")])

        shot = base64.b64decode(browser.call("Page.captureScreenshot", {"format": "png"},
                                             session=True)["data"])
        self.assertTrue(shot.startswith(b"\x89PNG"))
        target = os.environ.get("DASHBOARD_SCREENSHOT")
        if target:
            with open(target, "wb") as file:
                file.write(shot)


if __name__ == "__main__":
    unittest.main()
