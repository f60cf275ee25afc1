#!/usr/bin/env python3
"""A publisher's own product without a compiler: the three `publish`
commands (keygen, installer, package) brand the built demo installer for
another product (name, maker, colours, pictures, key), and that installer
then shows the product's window, installs under the maker's folder, trusts
only the product's key and removes itself again with the uninstaller it
carries. A damaged resource block stops the installer and the uninstaller
before they touch anything.

Run through CTest (which sets INSTALLER_E2E_*), one test per CTest entry:
    branded_test.py BrandedTest.test_three_commands_make_a_working_installer
"""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import branded_product as acme  # noqa: E402
from harness import WAIT_SECONDS, World, setting  # noqa: E402

REFUSED = ("The downloaded package could not be verified as coming from "
           f"{acme.PUBLISHER} Nothing was changed.")
# The window's place on the X server's 1024x768 screen, centred.
WINDOW = ((1024 - acme.WIDTH) // 2, (768 - acme.HEIGHT) // 2)


class BrandedTest(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)
        self.publish = setting("INSTALLER_E2E_PUBLISH")
        self.product = acme.BrandedProduct(os.path.join(self.world.root, "acme"),
                                           self.world.port)
        self.installer = os.path.join(self.world.root, "acme-installer")
        self.command(*self.product.keygen(self.publish))
        self.command(*self.product.installer(
            self.publish, self.installer, setting("INSTALLER_E2E_INSTALLER")))

    def command(self, argv, stdin):
        done = subprocess.run(argv, input=stdin, capture_output=True, text=True,
                              timeout=WAIT_SECONDS)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done

    # -- the installation's places --------------------------------------
    @property
    def maker_dir(self):
        return os.path.join(self.world.data, acme.MAKER)

    @property
    def topic_dir(self):
        return os.path.join(self.maker_dir, acme.TOPIC)

    def run_silent(self, program, *arguments):
        env = self.world.environment()
        env.pop("DISPLAY", None)
        done = subprocess.run([program, *arguments], cwd=self.world.home, env=env,
                              capture_output=True, text=True, timeout=WAIT_SECONDS)
        self.world.settle()
        return done

    def window_rgb(self):
        """The window's pixels once it shows and its first status is drawn
        (the web service holds the version query meanwhile)."""
        world = self.world
        world.wait(lambda: world.windows(acme.TITLE), "the window")
        path = os.path.join(world.root, "branded.png")
        crop = f"{acme.WIDTH}x{acme.HEIGHT}+{WINDOW[0]}+{WINDOW[1]}"

        def shot():
            world.screenshot(path)
            return subprocess.run(["convert", path, "-crop", crop, "rgb:-"],
                                  capture_output=True, check=True).stdout
        last = [shot()]

        def settled():
            now = shot()
            same, last[0] = now == last[0], now
            return same
        world.wait(settled, "the window's pixels to settle")
        return last[0]

    def test_three_commands_make_a_working_installer(self):
        world = self.world
        self.command(*self.product.package(self.publish, 1, world.packages))
        world.start_display()
        world.start_server("delay=20000")
        process = world.start([self.installer, "-nolaunch"])
        rgb = self.window_rgb()
        for what, (place, colour) in acme.expected_window_pixels().items():
            self.assertEqual(acme.window_pixel(rgb, acme.WIDTH, *place), colour,
                             f"{what} at {place}; see {world.root}/branded.png")
        process.terminate()
        world.wait(lambda: process.poll() is not None, "the window to close")

        world.set_faults("none")
        installed = self.run_silent(self.installer, "-silent", "-nolaunch")
        self.assertEqual(installed.returncode, 0, installed.stderr)
        core = os.path.join(self.topic_dir, "Cores", acme.CORE, acme.APP)
        self.assertTrue(acme.is_executable(core))
        with open(os.path.join(self.topic_dir, "version.txt")) as file:
            self.assertEqual(file.read(), "1")
        with open(os.path.join(self.maker_dir, "InstallLog.txt")) as file:
            self.assertIn("Package verified: signed by the publisher's key", file.read())
        self.assertFalse(os.path.exists(os.path.join(world.data, "Tarnwick")))
        entry = os.path.join(world.data, "applications", "Acme",
                             f"{acme.MENU_NAME}.desktop")
        with open(entry) as file:
            self.assertIn(f"Name={acme.MENU_NAME}\n", file.read())
        key = os.path.join(world.data, "registry", "HKEY_CURRENT_USER", "SOFTWARE",
                           "Microsoft", "Windows", "CurrentVersion", "Uninstall",
                           acme.TOPIC, "values.reg")
        with open(key) as file:
            self.assertIn(f'"Publisher"="{acme.PUBLISHER}"', file.read())

        # The carried uninstaller is the product's too: damaged, it removes
        # nothing; whole, it removes everything, the maker's folder too.
        uninstaller = os.path.join(self.topic_dir, "Uninstaller.exe")
        damaged = os.path.join(world.root, "damaged-uninstaller")
        with open(uninstaller, "rb") as source, open(damaged, "wb") as target:
            target.write(source.read())
        os.chmod(damaged, 0o755)
        offset, size = acme.section_range(damaged, ".installer_resources")
        acme.flip_byte(damaged, offset + size // 2)
        refused = self.run_silent(damaged, "--yes")
        self.assertEqual(refused.returncode, 1, refused.stdout + refused.stderr)
        self.assertIn("This uninstaller is damaged", refused.stderr)
        self.assertTrue(os.path.exists(core))
        removed = self.run_silent(uninstaller, "--yes")
        self.assertEqual(removed.returncode, 0, removed.stdout + removed.stderr)
        self.assertFalse(os.path.exists(self.maker_dir), world.tree())
        self.assertFalse(os.path.exists(entry))

    def test_a_package_signed_with_another_key_is_refused(self):
        world = self.world
        other = os.path.join(world.root, "other-keys")
        self.command(*self.product.keygen(self.publish, other, password=False))
        self.command(*self.product.package(self.publish, 1, world.packages, other))
        world.start_server()
        done = self.run_silent(self.installer, "-silent", "-nolaunch")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(REFUSED, done.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.topic_dir, "Cores", acme.CORE,
                                                     acme.APP)))

    def test_a_damaged_resource_block_is_refused(self):
        world = self.world
        world.start_server()
        offset, size = acme.section_range(self.installer, ".installer_resources")
        acme.flip_byte(self.installer, offset + size - 1)
        done = self.run_silent(self.installer, "-silent", "-nolaunch")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("This installer is damaged", done.stderr)
        self.assertIn(self.installer + ": its hash does not match its content",
                      done.stderr)
        self.assertFalse(os.path.exists(world.data), world.tree())


if __name__ == "__main__":
    unittest.main()
