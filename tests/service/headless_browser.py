#!/usr/bin/env python3
"""Headless Chromium (Debian's chromium) driven over its DevTools pipe
(--remote-debugging-pipe: NUL-separated JSON messages on file descriptors 3
and 4), so nothing but Python is needed; and the release service's
dashboard signed into as a person would (the token typed into the login
form's field, Enter).

Used by tests/service/dashboard_browser_test.py and by ./demo.sh:

    headless_browser.py BASE_URL TOKEN_FILE SCREENSHOT.png

signs into BASE_URL/admin/login and saves a screenshot of the dashboard.
"""

import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

WAIT_SECONDS = 60
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
         "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--hide-scrollbars",
         "--window-size=1100,1300"]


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

    def sign_in(self, base, token):
        """Types `token` into the login form of `base` and presses Enter;
        returns the path of the page the browser lands on."""
        self.navigate(f"{base}/admin/login")
        # A headless page has no focus of its own: give it, then focus the
        # token field as a click would.
        self.call("Emulation.setFocusEmulationEnabled", {"enabled": True},
                  session=True)
        document = self.call("DOM.getDocument", {}, session=True)["root"]["nodeId"]
        field = self.call("DOM.querySelector",
                          {"nodeId": document, "selector": "input[name=token]"},
                          session=True)["nodeId"]
        self.call("DOM.focus", {"nodeId": field}, session=True)
        self.call("Input.insertText", {"text": token}, session=True)
        self.events.clear()
        for kind in ("keyDown", "keyUp"):
            self.call("Input.dispatchKeyEvent",
                      {"type": kind, "key": "Enter", "code": "Enter",
                       "windowsVirtualKeyCode": 13, "text": "\r"}, session=True)
        self.wait_event("Page.loadEventFired")
        return self.evaluate("location.pathname")

    def screenshot(self):
        return base64.b64decode(self.call("Page.captureScreenshot", {"format": "png"},
                                          session=True)["data"])


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    base, token_file, target = sys.argv[1:]
    with open(token_file) as file:
        token = file.read().strip()
    folder = tempfile.mkdtemp(prefix="headless-browser-")
    browser = Browser(folder)
    try:
        landed = browser.sign_in(base, token)
        if landed != "/admin/":
            print(f"signing in failed: landed on {landed}", file=sys.stderr)
            return 1
        with open(target, "wb") as file:
            file.write(browser.screenshot())
    finally:
        browser.close()
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
