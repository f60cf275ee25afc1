#!/usr/bin/env python3
"""A package offered without a version (package_version=0, or no value at
all). Without a publisher's key it is installed and registered as any
other, but no version file is written or changed; a later run with a real
version installs over it. With a key it is refused before it is requested:
a signed package must carry a version.

Run through CTest (which sets INSTALLER_E2E_*), one test per CTest entry:
    unversioned_test.py UnversionedTest.test_installed_without_a_key
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import World, setting, wait_for  # noqa: E402

NOT_VERIFIED = "could not be verified as coming from"


class UnversionedTest(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)

    def run_installer(self, *arguments):
        env = self.world.environment()
        env.pop("DISPLAY", None)
        done = subprocess.run([setting("INSTALLER_E2E_INSTALLER"), "-silent", *arguments],
                              cwd=self.world.home, env=env, capture_output=True,
                              text=True, timeout=120)
        self.world.settle()
        return done

    def version_file(self):
        return os.path.join(self.world.topic_dir, "version.txt")

    def manifest(self):
        with open(os.path.join(self.world.topic_dir, "manifest.txt")) as file:
            return file.read().splitlines()

    def test_installed_without_a_key(self):
        """Run with a product that carries no publisher's key."""
        world = self.world
        world.publish(1)
        world.start_server()
        for offer, arguments in (("0", ()), ("none", ("-update",))):
            with self.subTest(offer=offer):
                world.set_faults("version=" + offer)
                done = self.run_installer(*arguments)
                self.assertEqual(done.returncode, 0, done.stderr)
                noun = "Update" if arguments else "Installation"
                self.assertIn(f"{noun} complete!", done.stderr)
                log = world.log()
                self.assertIn("Invalid non-positive latest version", log)
                self.assertFalse(os.path.exists(self.version_file()))
                self.assertIn("version none", self.manifest())
                self.assertTrue(os.path.isfile(os.path.join(world.core_dir, "lumenfield")))
                for entry in ("Lumenfield.desktop", "Uninstall Lumenfield.desktop"):
                    self.assertTrue(os.path.isfile(os.path.join(world.menu_dir, entry)))
                self.assertTrue(os.path.isdir(world.registry_key))
                self.assertFalse(os.path.exists(world.core_dir + ".staging"))
                # It starts the application, as every complete run does.
                wait_for(lambda: len(world.launches()) == (1 if offer == "0" else 2),
                         "the application to start")

        # The next version, with a number, installs over it and records it.
        world.set_faults("none")
        world.publish(2)
        done = self.run_installer("-update")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.version_file()) as file:
            self.assertEqual(file.read(), "2")
        self.assertIn("version 2", self.manifest())
        with open(os.path.join(world.core_dir, "data", "version-name.txt")) as file:
            self.assertEqual(file.read(), "Lumenfield 2\n")

    def test_refused_with_a_key(self):
        """Run with the demo product, which carries its publisher's key."""
        world = self.world
        world.publish(1)
        world.start_server()
        for offer in ("0", "none"):
            with self.subTest(offer=offer):
                world.set_faults("version=" + offer)
                before = len(world.requests())
                done = self.run_installer()
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(NOT_VERIFIED, done.stderr)
                self.assertIn("names no version, and a signed package must carry one",
                              world.log())
                self.assertFalse([line for line in world.requests()[before:]
                                  if "/packages/" in line])
                self.assertFalse(os.path.exists(self.version_file()))


if __name__ == "__main__":
    unittest.main()
