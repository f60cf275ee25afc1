#!/usr/bin/env python3
"""Package transfers over a flaky network, end to end: connections dropped
at several points of the package are resumed with ranges (or taken again
from the start when the server ignores ranges or the file changed), a 503
with Retry-After is waited out, retries that run out fail the run, an
interrupt during a wait cancels it, and a web page where the package or
its signature must be is named as a sign-in page. Runs are unattended
(-silent, no display): status lines and the failure's text come on
standard error.

Run through CTest (which sets INSTALLER_E2E_*), one test per CTest entry:
    flaky_test.py FlakyTest.test_drops_are_resumed
"""

import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import TOPIC, World, setting, wait_for  # noqa: E402
from installed_version import (InstalledVersionChecks, StderrReader,  # noqa: E402
                               sign_as_publisher)

PACKAGE = "Lumenfield-1.zip"
SIGN_IN = ("The network returned a web page instead of the package. If this "
           "network needs you to sign in, sign in and try again.")
PORTAL = b"<!DOCTYPE html><html><body>Sign in to use this network</body></html>\n"


class FlakyTest(InstalledVersionChecks, unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)
        self.world.publish(1)
        # The faults are meant for the package's requests: without an item
        # index none comes before them.
        self.world.remove_index(1)
        self.package = os.path.join(self.world.packages, TOPIC, "1", PACKAGE)
        self.retry_base_ms = None

    def start(self, *arguments):
        world = self.world
        env = world.environment()
        env.pop("DISPLAY", None)
        if self.retry_base_ms is not None:
            env["INSTALLER_RETRY_BASE_MS"] = str(self.retry_base_ms)
        world.installer = subprocess.Popen(
            [setting("INSTALLER_E2E_INSTALLER"), "-silent", "-nolaunch", *arguments],
            cwd=world.home, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        world.installer.reader = StderrReader(world.installer)
        return world.installer

    def package_gets(self):
        return [line for line in self.world.requests()
                if "GET" in line and PACKAGE in line and ".minisig" not in line
                and ".index" not in line]

    def fresh_home(self):
        """Removes what the last run installed, so the next one installs."""
        subprocess.run(["rm", "-rf", self.world.data], check=True)
        os.makedirs(self.world.data)

    def assertInstalled(self, errors):
        self.assertIn("Installation complete!", errors)
        self.assertTrue(os.path.isfile(os.path.join(self.world.core_dir, "lumenfield")))
        temp = os.path.join(self.world.topic_dir, "Temp")
        self.assertEqual([name for name in os.listdir(temp) if name.endswith(".zip")], [])

    def test_drops_are_resumed(self):
        world = self.world
        world.start_server()
        size = os.path.getsize(self.package)
        points = [
            ("inside the first 64 KB", 100),
            ("in a local header", 280),
            ("inside a deflated item the stream writes", size // 2),
            ("in the last bytes", size - 10),
        ]
        for name, point in points:
            for ranges in (True, False):
                with self.subTest(name, ranges=ranges):
                    self.fresh_home()
                    world.set_faults("none")
                    world.set_faults(f"drop={point},1")
                    if not ranges:
                        world.set_faults("noranges")
                    code, errors = self.run_to_end()
                    self.assertEqual(code, 0, errors[-3000:])
                    self.assertInstalled(errors)
                    self.assertIn("Connection lost. Trying again in 1 s (1 of 5)...",
                                  errors)
                    log = world.log()
                    # A server that keeps ranges continues at the byte the
                    # drop left; one that ignores them starts over.
                    self.assertIn(f"Range: bytes={point}- If-Range: ", log)
                    self.assertEqual(" over after " in log, not ranges, log[-3000:])
                    self.assertIn("Package verified", log)

    def test_a_changed_file_starts_over(self):
        world = self.world
        world.start_server(f"drop={os.path.getsize(self.package) // 2},1")
        # Time to change the file while the retry waits.
        self.retry_base_ms = 2000
        process = self.start()
        wait_for(lambda: "Trying again in" in process.reader.text(), "the first retry")
        world.set_faults("etag=changed")
        code = world.wait_installer()
        process.reader._thread.join(timeout=10)
        errors = process.reader.text()
        self.assertEqual(code, 0, errors[-3000:])
        self.assertInstalled(errors)
        log = world.log()
        # Asked for the rest of the old file, got the whole new one.
        self.assertIn("If-Range: \"", log)
        self.assertIn(" over after ", log)
        self.assertEqual(len(self.package_gets()), 2, self.package_gets())

    def test_503_with_retry_after_is_waited_out(self):
        world = self.world
        world.start_server("status=503,2")
        code, errors = self.run_to_end()
        self.assertEqual(code, 0, errors[-3000:])
        self.assertInstalled(errors)
        # The server's Retry-After (1 s) rules, not the short back-off.
        self.assertIn("Connection lost. Trying again in 1 s (1 of 5)...", errors)
        self.assertIn("Connection lost. Trying again in 1 s (2 of 5)...", errors)
        self.assertIn("trying again in 1000 ms (2 of 5)", world.log())

    def test_retries_run_out(self):
        world = self.world
        world.start_server("drop=1000,6", "noranges")
        code, errors = self.run_to_end()
        self.assertEqual(code, 1, errors[-3000:])
        self.assertIn("(5 of 5)...", errors)
        self.assertIn("The transfer from the package server was cut", errors)
        self.assertEqual(len(self.package_gets()), 6, self.package_gets())
        self.assertFalse(os.path.exists(os.path.join(world.core_dir, "lumenfield")))

    def test_interrupt_during_a_wait_cancels(self):
        world = self.world
        world.start_server("status=503,1,30")
        process = self.start()
        wait_for(lambda: "Trying again in 30 s" in process.reader.text(),
                 "the wait before the retry")
        process.send_signal(signal.SIGINT)
        interrupted = time.monotonic()
        code = world.wait_installer()
        # Long before the server's 30 s are over.
        self.assertLess(time.monotonic() - interrupted, 10)
        self.assertEqual(code, 2, process.reader.text()[-3000:])
        self.assertEqual(self.package_gets(), [])

    def test_sign_in_pages(self):
        world = self.world
        world.start_server()
        signature = self.package + ".minisig"
        for what in ("package", "signature"):
            with self.subTest(what):
                self.fresh_home()
                subprocess.run(["rm", "-rf", os.path.dirname(self.package)], check=True)
                world.publish(1)
                target = self.package if what == "package" else signature
                with open(target, "wb") as file:
                    file.write(PORTAL)
                if what == "package":
                    sign_as_publisher(self.package, 1)
                code, errors = self.run_to_end()
                self.assertEqual(code, 1, errors[-3000:])
                self.assertIn(SIGN_IN, errors)
                self.assertNotIn("could not be verified", errors)
                # Not retried: the page would come again.
                self.assertNotIn("Trying again", errors)


if __name__ == "__main__":
    unittest.main()
