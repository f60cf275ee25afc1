#!/usr/bin/env python3
"""The bounds a package transfer keeps against a hostile server, end to
end: a size request that claims more than the package holds must not let
more be unpacked before the signature is checked; a body longer than its
size request announced fails the run at once; a signature dripped a byte
at a time fails within the signature's deadline, and the box says so. Refused updates leave the
installed version as it was and nothing behind. Runs are unattended
(-silent, no display): the failure box's text comes on standard error.

Run through CTest (which sets INSTALLER_E2E_*), one test per CTest entry:
    transfer_test.py TransferTest.test_a_lying_size_does_not_raise_the_stream_budget
"""

import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import TOPIC, World, setting  # noqa: E402
from installed_version import (InstalledVersionChecks, StderrReader,  # noqa: E402
                               sign_as_publisher)
from stream_test import built_items  # noqa: E402
from zip_forge import Item, write_plain  # noqa: E402

MB = 1024 * 1024
UNPACKED = re.compile(r"Unpacked (\d+) items \((\d+) bytes\) while downloading")
FAILED = "Error: We're sorry, but the update was not able to succeed."


class TransferTest(InstalledVersionChecks, unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)

    def start(self, *arguments):
        world = self.world
        env = world.environment()
        env.pop("DISPLAY", None)
        world.installer = subprocess.Popen(
            [setting("INSTALLER_E2E_INSTALLER"), "-silent", "-nolaunch", *arguments],
            cwd=world.home, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        world.installer.reader = StderrReader(world.installer)
        return world.installer

    def publish(self, version, items):
        """Serves, as `version`, a package of `items` signed with the
        build's key."""
        folder = os.path.join(self.world.packages, TOPIC, str(version))
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        path = os.path.join(folder, f"Lumenfield-{version}.zip")
        write_plain(path, items)
        sign_as_publisher(path, version)
        return path

    def install_version_1(self):
        world = self.world
        world.publish(1)
        world.start_server()
        code, errors = self.run_to_end()
        self.assertEqual(code, 0, errors)
        return self.installed_state()

    def assertUpdateRefused(self, before, why):
        code, errors = self.run_to_end("-update")
        self.assertEqual(code, 1, errors[-3000:])
        self.assertIn(why, errors)
        log = self.world.log()
        self.assertIn("Status: Update failed!", log)
        self.assertNotIn("Status: Update complete!", log)
        self.world.set_faults("none")
        self.assertVersion1Works(before)
        self.assertNoLeftovers()
        return log

    def test_a_lying_size_does_not_raise_the_stream_budget(self):
        world = self.world
        # A small package that unpacks to 48 MB: the stream may unpack only
        # 16 times what arrived and 16 MB before the signature is checked,
        # whatever size the HEAD announced (100 MB, which would allow 1.6 GB).
        zeros = [Item(f"zeros/{index:02}.bin", bytes(MB)) for index in range(48)]
        path = self.publish(1, [Item("zeros/", b"")] + zeros + built_items(1))
        size = os.path.getsize(path)
        self.assertLess(16 * size + 16 * MB, 48 * MB)
        # The program's bytes come last and slowly: time for the stream to
        # unpack whatever its budget allows.
        world.start_server("headsize=100000000", "rate=40000")
        code, errors = self.run_to_end()
        self.assertEqual(code, 0, errors[-3000:])
        found = UNPACKED.findall(world.log())
        self.assertEqual(len(found), 1, world.log()[-3000:])
        self.assertLessEqual(int(found[0][1]), 16 * size + 16 * MB)
        # The rest was unpacked after the checks, all of it.
        for item in zeros:
            self.assertEqual(os.path.getsize(os.path.join(world.core_dir, item.name)), MB)

    def test_a_body_longer_than_announced_fails_at_once(self):
        before = self.install_version_1()
        world = self.world
        world.publish(2)
        world.set_faults("headsize=10240")
        log = self.assertUpdateRefused(
            before, "The package server sent more than the 10240 bytes it announced.")
        self.assertIn("is longer than the 10240 bytes announced", log)
        self.assertNotIn("Last byte of", log)

    def test_a_dripped_signature_fails_at_its_deadline(self):
        before = self.install_version_1()
        world = self.world
        world.publish(2)
        # The index's signature would drip too; this is about the package's.
        world.remove_index(2)
        # A byte every half second: never silent for long, and still
        # minutes for the whole signature.
        world.set_faults("sigrate=2")
        # Not fetched is not refused: the box names the cause.
        log = self.assertUpdateRefused(
            before, "What happened: The signature beside the package did not "
                    "arrive within 30 seconds")
        self.assertIn("Operation timed out after 30", log)


if __name__ == "__main__":
    unittest.main()
