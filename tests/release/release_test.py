#!/usr/bin/env python3
"""The installer a publisher ships (tools/release/build.sh) on its users'
systems: minimal Debian 11, 12 and 13 made with debootstrap (kept in the
build folder between runs) with nothing added. In each, the one shipped demo
installer installs and then updates, -silent, against the development web
service on the host's loopback, and the uninstaller it carried removes what
was installed. The world (home, web service) comes from the end-to-end
harness; its folder is bound into the system at the same path, so the
checks read it from here.

Needs root (debootstrap, chroot). Run through CTest (which sets
INSTALLER_E2E_* and INSTALLER_RELEASE_*), one test per CTest entry:
    release_test.py ReleaseTest.test_bookworm
"""

import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from harness import WAIT_SECONDS, World, setting  # noqa: E402

CHROOT_SH = os.path.join(HERE, "..", "..", "tools", "release", "chroot.sh")
# Making a system fetches a few hundred packages from the registry.
MAKE_SECONDS = 1200


def system_dir(suite, flavour="minimal"):
    return os.path.join(setting("INSTALLER_RELEASE_WORK"), f"{suite}-{flavour}")


def make_system(suite, flavour="minimal", packages=()):
    root = system_dir(suite, flavour)
    subprocess.run(["bash", "-c", 'source "$0" && make_chroot "$@"', CHROOT_SH,
                    suite, root, *packages], check=True, timeout=MAKE_SECONDS)
    return root


class ReleaseTest(unittest.TestCase):
    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("making and entering the systems needs root")
        self.world = World()
        self.addCleanup(self.world.close)
        # The program a user downloads, put where the user keeps it.
        self.installer = os.path.join(self.world.home, "lumenfield-installer")
        shutil.copy2(setting("INSTALLER_RELEASE_INSTALLER"), self.installer)

    def run_in(self, root, *command):
        """Runs `command` inside the system at `root`, as a user would in a
        terminal there with no display."""
        env = self.world.environment()
        env.pop("DISPLAY", None)
        env["RELEASE_BINDS"] = f"{self.world.root}:{self.world.root}"
        env["PATH"] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
        return subprocess.run(
            ["bash", "-c", 'source "$0" && in_chroot "$@"', CHROOT_SH,
             root, *command],
            env=env, capture_output=True, text=True, timeout=WAIT_SECONDS)

    def installed_version(self):
        path = os.path.join(self.world.topic_dir, "version.txt")
        if not os.path.exists(path):
            return None
        with open(path) as file:
            return file.read()

    def install_update_and_remove(self, suite):
        root = make_system(suite)
        world = self.world
        world.publish(1)
        world.start_server()

        installed = self.run_in(root, self.installer, "-silent", "-nolaunch")
        self.assertEqual(installed.returncode, 0, installed.stderr)
        self.assertIn("Installation complete!", installed.stderr)
        self.assertEqual(self.installed_version(), "1")
        self.assertIn("Package verified: signed by the publisher's key", world.log())

        world.publish(2)
        updated = self.run_in(root, self.installer, "-update", "-silent", "-nolaunch")
        self.assertEqual(updated.returncode, 0, updated.stderr)
        self.assertEqual(self.installed_version(), "2")
        with open(os.path.join(world.core_dir, "data", "version-name.txt")) as file:
            self.assertEqual(file.read(), "Lumenfield 2\n")

        removed = self.run_in(root, os.path.join(world.topic_dir, "Uninstaller.exe"),
                              "--yes")
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertFalse(os.path.exists(world.core_dir))
        self.assertIsNone(self.installed_version())
        self.assertFalse(os.path.exists(world.registry_key))

    def test_bullseye(self):  # Debian 11: the oldest C library (2.31)
        self.install_update_and_remove("bullseye")

    def test_bookworm(self):
        self.install_update_and_remove("bookworm")

    def test_trixie(self):
        self.install_update_and_remove("trixie")


SUITES = ("bullseye", "bookworm", "trixie")

if __name__ == "__main__":
    if sys.argv[1:] == ["make-systems"]:
        # CTest's fixture: made once before the tests, which then share the
        # web service's port only for their runs.
        for suite in SUITES:
            make_system(suite)
    else:
        unittest.main()
