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
        # Retries that ran out refused nothing: the bytes stay for the next run.
        self.assertEqual(sorted(os.listdir(self.temp())), [PACKAGE, PACKAGE + ".partial"])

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

    # -- across runs -----------------------------------------------------
    def temp(self):
        return os.path.join(self.world.topic_dir, "Temp")

    def record(self):
        """The kept partial's record as a dict of its header, with "bytes":
        what its chunk lines name; {} when there is none."""
        path = os.path.join(self.temp(), PACKAGE + ".partial")
        if not os.path.exists(path):
            return {}
        with open(path) as file:
            lines = file.read().split("\n")
        record = dict(line.split("=", 1) for line in lines[1:] if "=" in line)
        # Whole chunk lines ("length crc"), up to the first that is not.
        chunks = [line for line in lines[1:] if "=" not in line]
        record["bytes"] = 0
        for line in chunks[:-1]:
            if len(line) != 17:
                break
            record["bytes"] += int(line[:8], 16)
        return record

    def stop_half_way(self, how):
        """Starts an install and stops it once the record says half the
        package is on the disk; answers the bytes the record keeps, which
        are every byte on the disk (the record follows each write)."""
        world = self.world
        world.start_server("rate=100000")
        size = os.path.getsize(self.package)
        process = self.start()
        wait_for(lambda: int(self.record().get("bytes", 0)) >= size // 2,
                 "half the package to be recorded")
        process.send_signal(how)
        code = world.wait_installer()
        # The service logs the stopped GET once it sees the connection
        # closed; it belongs to this run, not to the next.
        wait_for(self.package_gets, "the stopped request to be logged")
        self.assertEqual(code, -signal.SIGKILL if how == signal.SIGKILL else 2,
                         process.reader.text()[-3000:])
        # The partial and its record, nothing else.
        self.assertEqual(sorted(os.listdir(self.temp())), [PACKAGE, PACKAGE + ".partial"])
        self.assertFalse(os.path.exists(os.path.join(world.core_dir, "lumenfield")))
        record = self.record()
        self.assertEqual(int(record["size"]), size)
        self.assertEqual(record["version"], "1")
        self.assertTrue(record["validator"])
        on_disk = os.path.getsize(os.path.join(self.temp(), PACKAGE))
        # At most the block being written when the signal came is not named.
        self.assertLessEqual(on_disk - record["bytes"], 16384,
                             (on_disk, record["bytes"]))
        self.assertGreaterEqual(on_disk, record["bytes"])
        world.set_faults("none")
        return record["bytes"]

    def assertResumedAt(self, kept, requests_before):
        world = self.world
        size = os.path.getsize(self.package)
        self.assertIn(f"Range: bytes={kept}- If-Range: ", world.log())
        later = [line for line in world.requests()[requests_before:]
                 if line.startswith("GET") and line.split()[1].endswith(PACKAGE)]
        # Only the rest went out, once.
        self.assertEqual([line.split()[2:] for line in later],
                         [["206", "in", "0", "out", str(size - kept)]], later)
        self.assertIn("Package verified", world.log())

    def test_a_killed_run_is_resumed_by_the_next(self):
        world = self.world
        kept = self.stop_half_way(signal.SIGKILL)
        before = len(world.requests())
        code, errors = self.run_to_end()
        self.assertEqual(code, 0, errors[-3000:])
        self.assertInstalled(errors)
        self.assertResumedAt(kept, before)
        self.assertEqual(os.listdir(self.temp()), [])

    def test_an_interrupted_run_is_resumed_by_the_next(self):
        world = self.world
        kept = self.stop_half_way(signal.SIGINT)
        before = len(world.requests())
        code, errors = self.run_to_end()
        self.assertEqual(code, 0, errors[-3000:])
        self.assertInstalled(errors)
        self.assertResumedAt(kept, before)

    def test_a_run_without_a_network_leaves_the_kept_partial(self):
        world = self.world
        kept = self.stop_half_way(signal.SIGKILL)
        # Every attempt of the size request fails: the retries run out.
        world.set_faults("status=503,20")
        code, errors = self.run_to_end()
        self.assertEqual(code, 1, errors[-3000:])
        self.assertEqual(sorted(os.listdir(self.temp())), [PACKAGE, PACKAGE + ".partial"])
        self.assertEqual(int(self.record()["bytes"]), kept)
        world.set_faults("none")
        before = len(world.requests())
        code, errors = self.run_to_end()
        self.assertEqual(code, 0, errors[-3000:])
        self.assertInstalled(errors)
        self.assertResumedAt(kept, before)

    def test_a_kept_partial_of_a_changed_file_starts_over(self):
        world = self.world
        self.stop_half_way(signal.SIGKILL)
        world.set_faults("etag=changed")
        before = len(world.requests())
        code, errors = self.run_to_end()
        self.assertEqual(code, 0, errors[-3000:])
        self.assertInstalled(errors)
        log = world.log()
        self.assertIn(" over after ", log)
        size = os.path.getsize(self.package)
        gets = [line for line in world.requests()[before:]
                if line.startswith("GET") and line.split()[1].endswith(PACKAGE)]
        self.assertEqual([line.split()[2:] for line in gets],
                         [["200", "in", "0", "out", str(size)]], gets)

    def test_kept_partials_that_cannot_be_resumed_are_removed(self):
        world = self.world
        self.stop_half_way(signal.SIGKILL)
        partial = os.path.join(self.temp(), PACKAGE)
        saved = {}
        for name in (PACKAGE, PACKAGE + ".partial"):
            with open(os.path.join(self.temp(), name), "rb") as file:
                saved[name] = file.read()
        week = 7 * 24 * 3600

        def another_version():
            record = saved[PACKAGE + ".partial"].replace(b"version=1", b"version=7")
            with open(partial + ".partial", "wb") as file:
                file.write(record)

        def too_old():
            then = time.time() - week - 3600
            for name in (PACKAGE, PACKAGE + ".partial"):
                os.utime(os.path.join(self.temp(), name), (then, then))

        def a_week_old_is_kept():
            then = time.time() - week + 3600
            for name in (PACKAGE, PACKAGE + ".partial"):
                os.utime(os.path.join(self.temp(), name), (then, then))

        cases = [("another version", another_version, "is not of this package"),
                 ("older than 7 days", too_old, "older than 7 days"),
                 ("less than 7 days old", a_week_old_is_kept, None)]
        for name, change, reason in cases:
            with self.subTest(name):
                self.fresh_home()
                os.makedirs(self.temp())
                for file_name, data in saved.items():
                    with open(os.path.join(self.temp(), file_name), "wb") as file:
                        file.write(data)
                change()
                code, errors = self.run_to_end()
                self.assertEqual(code, 0, errors[-3000:])
                self.assertInstalled(errors)
                log = world.log()
                if reason is None:
                    self.assertIn("Range: bytes=", log)
                else:
                    self.assertIn(reason, log)
                    self.assertNotIn("Range: bytes=", log)
                self.assertEqual(os.listdir(self.temp()), [])

    def test_altered_kept_bytes_are_fetched_again(self):
        world = self.world
        kept = self.stop_half_way(signal.SIGKILL)
        # As a power loss may leave them: zeros where bytes were.
        with open(os.path.join(self.temp(), PACKAGE), "r+b") as file:
            file.seek(kept // 2)
            file.write(bytes(64))
        before = len(world.requests())
        code, errors = self.run_to_end()
        # The check of the kept bytes finds them (the package is one
        # chunk: nothing of it is good) and the package comes again.
        self.assertEqual(code, 0, errors[-3000:])
        self.assertInstalled(errors)
        log = world.log()
        self.assertIn(f"disagree with their record after byte 0 of {kept}", log)
        self.assertNotIn("Range: bytes=", log)
        self.assertNotIn("could not be verified", errors)
        gets = [line for line in world.requests()[before:]
                if line.startswith("GET") and line.split()[1].endswith(PACKAGE)]
        self.assertEqual([line.split()[2] for line in gets], ["200"], gets)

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
