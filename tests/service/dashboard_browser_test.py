#!/usr/bin/env python3
"""The dashboard in a real browser: headless Chromium (Debian's chromium)
against one replica on SQLite. Without the token the page is the login
form; the browser then signs in through that form as a person would (the
token typed into the focused field, Enter), and the dashboard it lands on
shows the uploaded failure's signature and count, the chart, and the
uploaded markup as inert text; the log's own page shows it whole, as text
too. A screenshot of the dashboard is saved (for the README) to
DASHBOARD_SCREENSHOT when set.

Chromium is driven over its DevTools pipe (tests/service/headless_browser.py).
"""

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
from headless_browser import FLAGS, Browser  # noqa: E402
from service_world import TOKEN, WAIT_SECONDS  # noqa: E402

PROGRAM = os.environ.get("RELEASE_SERVICE", "")
PACKAGES = os.environ.get("DEMO_PACKAGES_DIR", "")

HOSTILE_LOG = (
    "[2026/12/13 10:41:36] Start Download: /packages/demo/2/Lumenfield-2.zip, "
    "/home/u/.local/share/Tarnwick/demo/Temp/Lumenfield-2.zip, /c, 1, 0\n"
    "[2026/12/13 10:41:36] ERROR: RunHeaders(): Error in retrieving headers for "
    "/home/u/.local/share/Tarnwick/demo/Temp/Lumenfield-2.zip : HTTP status 404\n"
    "<script>document.title='owned'</script><img src=x onerror=\"document.title='x'\">\n")
SIGNATURE = ("RunHeaders(): Error in retrieving headers for &lt;path&gt; : "
             "HTTP status N")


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
        self.assertEqual(browser.sign_in(self.base, TOKEN), "/admin/")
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

        # The whole log on a page of its own, still only text.
        link = browser.evaluate("document.querySelector('a.whole').href")
        browser.navigate(link)
        self.assertEqual(browser.evaluate("location.pathname"), "/admin/log")
        self.assertEqual(browser.evaluate("document.getElementById('log').textContent"),
                         HOSTILE_LOG)
        self.assertTrue(browser.evaluate("document.title").startswith("Log "))
        self.assertEqual(browser.evaluate("document.querySelectorAll('script, img').length"), 0)
        browser.navigate(f"{self.base}/admin/")

        shot = browser.screenshot()
        self.assertTrue(shot.startswith(b"\x89PNG"))
        target = os.environ.get("DASHBOARD_SCREENSHOT")
        if target:
            with open(target, "wb") as file:
                file.write(shot)


if __name__ == "__main__":
    unittest.main()
