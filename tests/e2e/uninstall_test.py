#!/usr/bin/env python3
"""End-to-end tests of the uninstaller against installers at work: the two
never change an installation at the same time, an installer killed at any
step leaves nothing the uninstaller does not remove, and folders made
read-only do not stop it. Each runs the real demo installer and its
uninstaller in a fresh home under its own X server against the development
web service.

Run through CTest (which sets INSTALLER_E2E_*), one test per CTest entry:
    uninstall_test.py UninstallTest.test_refused_while_an_update_downloads
"""

import os
import re
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import World  # noqa: E402
from commit_test import publish_with_an_added_item  # noqa: E402
from e2e_test import TITLE  # noqa: E402
from installed_version import (InstalledVersionChecks, StderrReader,  # noqa: E402
                               leave_interrupted_saves)

BUSY = ("An installation or update of Lumenfield is running. "
        "Try again when it has finished.\n")


def without_leak_summary(text):
    """What a program wrote, less the summary of the suppressed leaks that
    a sanitizer build's leak checker adds at exit (the window's libraries
    hold memory to the end)."""
    return text.split("-" * 53 + "\nSuppressions used:")[0]


class UninstallTest(InstalledVersionChecks, unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)
        self.world.start_display()
        # The user's own things beside the product's must survive.
        with open(os.path.join(self.world.desktop_dir, "notes.txt"), "w") as file:
            file.write("mine\n")
        self.before = self.world.tree()

    # -- helpers ---------------------------------------------------------
    def start(self, *arguments, env=None):
        world = self.world
        environment = world.environment()
        environment.update(env or {})
        world.installer = subprocess.Popen(
            [os.environ["INSTALLER_E2E_INSTALLER"], *arguments], cwd=world.home,
            env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        world.installer.reader = StderrReader(world.installer)
        return world.installer

    def install_version_1(self):
        world = self.world
        world.publish(1)
        world.start_server()
        code, errors = self.run_to_end("-nolaunch")
        self.assertEqual(code, 0, errors)
        # A second uninstaller run needs a copy: the first removes itself.
        self.uninstaller = os.path.join(world.root, "Uninstaller-copy")
        with open(os.path.join(world.topic_dir, "Uninstaller.exe"), "rb") as source:
            with open(self.uninstaller, "wb") as target:
                target.write(source.read())
        os.chmod(self.uninstaller, 0o755)

    def uninstall(self, *prefix):
        return self.world.run([*prefix, self.uninstaller, "--yes"])

    def assertNothingLeft(self, result):
        """Exit 0, the final words, and nothing of the installation on the
        disk: what was there before and the data and menu folders, which
        every desktop program shares."""
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(result.stdout.splitlines()[-1], "Lumenfield is removed.")
        allowed = self.before | {".local", ".local/share", ".local/share/applications"}
        self.assertEqual(sorted(self.world.tree() - allowed), [])

    def streaming(self):
        """The package is arriving and its first item is being written into
        the staging folder, under a temporary name."""
        world = self.world
        temp = os.path.join(world.topic_dir, "Temp")
        return any(name.endswith(".zip") and os.path.getsize(os.path.join(temp, name))
                   for name in os.listdir(temp)) and any(
            name.startswith(".unzip-")
            for _, _, names in os.walk(world.core_dir + ".staging") for name in names)

    # -- one at a time ---------------------------------------------------
    def test_refused_while_an_update_downloads(self):
        world = self.world
        self.install_version_1()
        world.publish(2)
        world.set_faults("rate=8000")
        process = self.start("-update", "-nolaunch")
        world.wait(self.streaming, "the update to download")
        temp = os.path.join(world.topic_dir, "Temp")
        downloads = [os.path.join(temp, name) for name in os.listdir(temp)]
        kept = downloads + [world.core_dir + ".staging", world.registry_key,
                            os.path.join(world.core_dir, "data", "version-name.txt"),
                            os.path.join(world.topic_dir, "Uninstaller.exe")]

        result = self.uninstall()

        self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
        self.assertEqual(result.stdout, BUSY)
        # From its menu entry it says so in a box, and asks nothing.
        boxed = world.start([self.uninstaller])
        world.press("Uninstall Lumenfield", "Return")
        world.wait(lambda: boxed.poll() is not None, "the uninstaller to end")
        with open(boxed.output_path) as file:
            self.assertEqual((boxed.returncode, without_leak_summary(file.read())),
                             (3, BUSY))
        self.assertEqual([path for path in kept if not os.path.exists(path)], [])
        world.set_faults("none")
        self.assertEqual(world.wait_installer(), 0, process.reader.text())
        self.assertIn("Status: Update complete!", world.log())
        with open(os.path.join(world.topic_dir, "version.txt")) as file:
            self.assertEqual(file.read(), "2")
        self.assertNothingLeft(self.uninstall())

    def test_installer_refused_while_the_uninstaller_asks(self):
        world = self.world
        self.install_version_1()
        uninstaller = world.start([self.uninstaller])
        world.wait(lambda: world.windows("Uninstall Lumenfield"), "the question")
        process = self.start("-update", "-nolaunch")

        def refused():
            # The refusal has the installer's title; Return answers it.
            for window in world.windows(TITLE):
                subprocess.run(["xdotool", "key", "--window", window, "Return"],
                               env={**os.environ, "DISPLAY": world.display},
                               capture_output=True)
            return process.poll() is not None

        world.wait(refused, "the installer to refuse")
        self.assertEqual(process.returncode, 3)
        process.reader._thread.join(timeout=10)
        self.assertIn("The uninstaller of Lumenfield is running.  Try again when it "
                      "has finished.", process.reader.text())
        world.press("Uninstall Lumenfield", "Escape")
        world.wait(lambda: uninstaller.poll() is not None, "the uninstaller to end")
        self.assertEqual(uninstaller.returncode, 2)
        code, errors = self.run_to_end("-update", "-nolaunch")
        self.assertEqual(code, 0, errors)

    # -- what the user reads ----------------------------------------------
    def test_summary_box_fits_the_screen(self):
        """With many files of the user's and entries that are not the
        product's, the closing box counts them by kind and names a few; its
        log and standard output name every one."""
        world = self.world
        self.install_version_1()
        saves = os.path.join(world.core_dir, "saves")
        os.makedirs(saves)
        for index in range(60):
            with open(os.path.join(saves, f"game{index}.sav"), "w") as file:
                file.write("level\n")
        for entry in (os.path.join(world.menu_dir, "Lumenfield.desktop"),
                      os.path.join(world.desktop_dir, "Lumenfield.desktop")):
            with open(entry) as file:
                text = file.read()
            with open(entry, "w") as file:
                file.write(re.sub(r"(?m)^Exec=.*$", "Exec=/opt/other/run", text))
        uninstaller = world.start([self.uninstaller])
        world.press("Uninstall Lumenfield", "Return")
        world.wait(lambda: not os.path.exists(
            os.path.join(world.topic_dir, "Uninstaller.exe")), "the removal")
        box = world.wait(lambda: world.windows("Uninstall Lumenfield"), "the closing box")[0]
        geometry = subprocess.run(
            ["xdotool", "getwindowgeometry", "--shell", box],
            env={**os.environ, "DISPLAY": world.display},
            capture_output=True, text=True, check=True).stdout
        size = dict(line.split("=") for line in geometry.split())
        self.assertLessEqual(int(size["WIDTH"]), 1024, geometry)
        self.assertLessEqual(int(size["HEIGHT"]), 768, geometry)
        world.press("Uninstall Lumenfield", "Return")
        world.wait(lambda: uninstaller.poll() is not None, "the uninstaller to end")
        with open(uninstaller.output_path) as file:
            output = file.read()
        self.assertEqual(uninstaller.returncode, 0, output)
        counts = (f"60 files you saved in {world.core_dir} were kept.\n",
                  "2 menu or desktop entries that do not start this installation "
                  "were left alone.\n")
        log = world.log()
        for text in (output, log):
            for count in counts:
                self.assertIn(count, text)
            for index in range(60):
                self.assertIn(f"  saves/game{index}.sav\n", text)

    # -- after a kill ----------------------------------------------------
    def check_killed(self, point):
        world = self.world
        self.install_version_1()
        world.publish(2)
        if point == "download":
            world.set_faults("rate=8000")
            process = self.start("-update", "-nolaunch")
            world.wait(self.streaming, "items to be unpacked while the package arrives")
        else:
            process = self.start("-update", "-nolaunch", env={"INSTALLER_PAUSE_AT": point})
            world.wait(lambda: f"Paused at {point}" in process.reader.text(),
                       f"the run to reach {point}")
        process.send_signal(signal.SIGKILL)
        process.wait()
        leave_interrupted_saves(world)
        self.assertNothingLeft(self.uninstall())
        # A second run finds nothing and says so.
        again = self.uninstall()
        self.assertNothingLeft(again)

    def test_killed_between_the_two_renames(self):
        """Where the file system cannot exchange two folders, an update
        commits with two renames. Killed between them, the uninstaller puts
        the folders back before it reads what was installed: the new
        version's own items are its, not the user's."""
        world = self.world
        self.install_version_1()
        publish_with_an_added_item(world)
        process = self.start("-update", "-nolaunch",
                             env={"INSTALLER_PAUSE_AT": "before-exchange"})
        world.wait(lambda: "Paused at before-exchange" in process.reader.text(),
                   "the run to reach the exchange")
        process.send_signal(signal.SIGKILL)
        process.wait()
        # The first of the two renames.
        os.rename(world.core_dir, world.core_dir + ".previous")
        self.assertNothingLeft(self.uninstall())

    # -- read-only folders -----------------------------------------------
    def test_read_only_folders_are_removed(self):
        world = self.world
        self.install_version_1()
        for folder in (os.path.join(world.core_dir, "data"), world.core_dir):
            os.chmod(folder, 0o555)
        # Permissions do not stop root: without the capability to override
        # them, root meets them as their owner does.
        prefix = []
        if os.geteuid() == 0:
            prefix = ["setpriv", "--inh-caps=-dac_override,-dac_read_search",
                      "--bounding-set=-dac_override,-dac_read_search"]
        self.assertNothingLeft(self.uninstall(*prefix))


    def test_what_cannot_be_removed_is_named(self):
        """A folder of the installation on a read-only file system stays:
        the run names each file that stayed and why, exits 1, and keeps
        the uninstall entry and itself for another try."""
        world = self.world
        if os.geteuid() != 0:
            self.skipTest("mounting a read-only file system needs root")
        self.install_version_1()
        data = os.path.join(world.core_dir, "data")
        with open(os.path.join(data, "version-name.txt"), "rb") as file:
            content = file.read()
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", data],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest("cannot mount tmpfs here: " + mounted.stderr)
        self.addCleanup(subprocess.run, ["umount", "-l", data], capture_output=True)
        with open(os.path.join(data, "version-name.txt"), "wb") as file:
            file.write(content)
        subprocess.run(["mount", "-o", "remount,ro", data], check=True)

        result = self.uninstall()

        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("Lumenfield is not fully removed. Still there:\n  " +
                      os.path.join(data, "version-name.txt") +
                      ": Read-only file system\n", result.stdout)
        self.assertNotIn("is removed.", result.stdout)
        self.assertTrue(os.path.exists(world.registry_key))
        self.assertTrue(os.path.exists(os.path.join(world.topic_dir, "Uninstaller.exe")))


for _point in ("download", "unzip", "before-exchange", "after-exchange", "registration"):
    def _test(self, point=_point):
        self.check_killed(point)
    _test.__name__ = "test_killed_at_" + _point.replace("-", "_")
    setattr(UninstallTest, _test.__name__, _test)


if __name__ == "__main__":
    unittest.main()
