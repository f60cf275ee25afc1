#!/usr/bin/env python3
"""The installer a publisher ships (tools/release/build.sh) on its users'
systems: minimal Debian 11, 12 and 13 made with debootstrap (kept in the
build folder between runs) with nothing added. In each, the one shipped demo
installer installs and then updates, -silent, against the development web
service on the host's loopback, and the uninstaller it carried removes what
was installed. In a Debian 12 system with only the X11 client libraries
and one font package added, the window shows on an X server of the host
and looks as the normal build's does. The world (home, web service, X
server) comes from the end-to-end
harness; its folder is bound into the system at the same path, so the
checks read it from here.

Needs root (debootstrap, chroot). Run through CTest (which sets
INSTALLER_E2E_* and INSTALLER_RELEASE_*), one test per CTest entry:
    release_test.py ReleaseTest.test_bookworm
"""

import os
import shutil
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from harness import WAIT_SECONDS, World, setting  # noqa: E402

CHROOT_SH = os.path.join(HERE, "..", "..", "tools", "release", "chroot.sh")
# Making a system fetches a few hundred packages from the registry.
MAKE_SECONDS = 1200
# What a desktop has that the window needs, and nothing more.
WINDOW_PACKAGES = ("libx11-6", "libxext6", "libxcursor1", "libxi6", "libxrandr2",
                   "libxss1", "libxkbcommon0", "fonts-dejavu-core")
TITLE = "Lumenfield Installer"
# The window's pixels on the X server's 1024x768 screen, centred.
WINDOW = (312, 209, 712, 559)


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

    def chroot_call(self, root, command):
        """The command line and environment that run `command` inside the
        system at `root`, in this world's home, bound at the same path."""
        env = self.world.environment()
        env["RELEASE_BINDS"] = f"{self.world.root}:{self.world.root}"
        env["PATH"] = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
        return ["bash", "-c", 'source "$0" && in_chroot "$@"', CHROOT_SH, root,
                *command], env

    def run_in(self, root, *command):
        """Runs `command` there to its end, as a user would in a terminal
        with no display."""
        argv, env = self.chroot_call(root, command)
        env.pop("DISPLAY", None)
        return subprocess.run(argv, env=env, capture_output=True, text=True,
                              timeout=WAIT_SECONDS)

    def start_in(self, root, *command):
        """Starts `command` there on this world's display, in a process
        group of its own that stop() (or the cleanup) ends with its chroot."""
        argv, env = self.chroot_call(root, command)
        process = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(self.stop, process)
        return process

    def stop(self, process):
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGTERM)
            process.wait(timeout=WAIT_SECONDS)

    def window_pixels(self, name):
        """The window's area of the screen, as raw RGB bytes, once the
        window shows; the web service holds the version query meanwhile, so
        the first status stays."""
        self.world.wait(lambda: self.world.windows(TITLE), "the window")
        path = os.path.join(self.world.root, f"{name}.png")
        left, top, right, bottom = WINDOW
        crop = f"{right - left}x{bottom - top}+{left}+{top}"

        def shot():
            self.world.screenshot(path)
            return subprocess.run(["convert", path, "-crop", crop, "rgb:-"],
                                  capture_output=True, check=True).stdout
        # The status line is drawn a few frames after the window shows: the
        # window is taken once two looks in a row see the same pixels.
        last = [shot()]

        def settled():
            now = shot()
            same = now == last[0]
            last[0] = now
            return same
        self.world.wait(settled, "the window's pixels to settle")
        return last[0]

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
        # A minimal system has no CA bundle: plain HTTP works, and the log
        # says at once why a secure transfer could not.
        self.assertIn("No certificate authorities were found on this system", world.log())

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

    def test_window_bookworm(self):
        root = make_system("bookworm", "window", WINDOW_PACKAGES)
        world = self.world
        world.start_display()
        world.publish(1)
        world.start_server("delay=20000")

        shipped = self.start_in(root, self.installer, "-nolaunch")
        shipped_pixels = self.window_pixels("shipped")
        self.stop(shipped)
        world.wait(lambda: not world.windows(TITLE), "the window to close")

        # The normal build, drawing with the face the shipped one found there
        # (fonts-dejavu-core's sans face; fontconfig has no other to offer).
        faces = os.path.join(world.root, "faces")
        os.makedirs(faces)
        os.symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                   os.path.join(faces, "DejaVuSans.ttf"))
        config = os.path.join(world.root, "one-face.conf")
        with open(config, "w") as file:
            file.write(f"<fontconfig><dir>{faces}</dir></fontconfig>\n")
        os.environ["FONTCONFIG_FILE"] = config
        self.addCleanup(os.environ.pop, "FONTCONFIG_FILE", None)
        world.start_installer("-nolaunch")
        normal_pixels = self.window_pixels("normal")

        self.assertEqual(len(shipped_pixels), len(normal_pixels))
        pixels = len(normal_pixels) // 3
        differing = sum(1 for i in range(0, len(normal_pixels), 3)
                        if shipped_pixels[i:i + 3] != normal_pixels[i:i + 3])
        # Same face, same drawing: the same pixels, status line included.
        self.assertEqual(differing, 0,
                         f"{differing} of {pixels} pixels differ; see "
                         f"{world.root}/shipped.png and normal.png")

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
        make_system("bookworm", "window", WINDOW_PACKAGES)
    else:
        unittest.main()
