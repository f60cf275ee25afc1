#!/usr/bin/env python3
"""What the user has in the application's folder during an update: files
saved while the package arrives stay (new files, files saved by renaming a
new one over the old, new folders and links, with their modes and times),
and a program still running from the folder (or holding a file of it open)
is waited for, then asked to close; unattended, the update fails without
changing anything.

Run through CTest (which sets INSTALLER_E2E_*), one test per CTest entry:
    user_files_test.py UserFilesTest.test_files_saved_during_an_update_stay
"""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import APP, World, setting, wait_for  # noqa: E402
from e2e_test import TITLE  # noqa: E402
from installed_version import InstalledVersionChecks, StderrReader  # noqa: E402

RUNNING = "Lumenfield is running. Close it to continue the update."
# Seconds since 1970 that no run of today's tests writes by itself.
OLD_TIME = 1_500_000_000


def holds(pid, folder):
    """Whether process `pid` has a file of `folder` open."""
    try:
        links = [f"/proc/{pid}/fd/{fd}" for fd in os.listdir(f"/proc/{pid}/fd")]
    except OSError:
        return False
    for link in links:
        try:
            target = os.readlink(link)
        except OSError:
            continue
        if target == folder or target.startswith(folder + "/"):
            return True
    return False


class UserFilesTest(InstalledVersionChecks, unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)

    def start(self, *arguments, display=False):
        world = self.world
        env = world.environment()
        if not display:
            env.pop("DISPLAY", None)
            arguments = ("-silent", *arguments)
        world.installer = subprocess.Popen(
            [setting("INSTALLER_E2E_INSTALLER"), *arguments], cwd=world.home, env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        world.installer.reader = StderrReader(world.installer)
        return world.installer

    def core(self, name):
        return os.path.join(self.world.core_dir, name)

    def write(self, name, text, mode=None, times=None):
        path = self.core(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as file:
            file.write(text)
        if mode is not None:
            os.chmod(path, mode)
        if times is not None:
            os.utime(path, (times, times))

    def read(self, name):
        with open(self.core(name)) as file:
            return file.read()

    def install_version_1(self):
        world = self.world
        world.publish(1)
        world.start_server()
        code, errors = self.run_to_end("-nolaunch")
        self.assertEqual(code, 0, errors)
        return self.installed_state()

    def assertVersion(self, version):
        self.assertEqual(self.read("data/version-name.txt"), f"Lumenfield {version}\n")
        with open(os.path.join(self.world.topic_dir, "version.txt")) as file:
            self.assertEqual(file.read(), str(version))

    # -- saved while the package arrives -----------------------------------
    def test_files_saved_during_an_update_stay(self):
        world = self.world
        self.install_version_1()
        # Saved before the update: in the staging copy from its start.
        self.write("saves/game1.sav", "level 1\n")
        self.write("settings.ini", "volume=3\n")
        self.write("gone-later.txt", "old\n")
        world.publish(2)
        # Slow enough for the user to save while the package arrives.
        world.set_faults("rate=20000")
        self.start("-update", "-nolaunch")
        staging = world.core_dir + ".staging"
        world.wait(lambda: os.path.exists(os.path.join(staging, APP)),
                   "the staging copy of the installed version")

        # Saved by writing a new file and renaming it over the old one.
        self.write("saves/.game1.tmp", "level 7\n")
        os.replace(self.core("saves/.game1.tmp"), self.core("saves/game1.sav"))
        # Written in place.
        with open(self.core("settings.ini"), "a") as file:
            file.write("fullscreen=1\n")
        # New files, folders and links, with modes and times of their own.
        self.write("my-notes.txt", "notes\n", mode=0o600, times=OLD_TIME)
        self.write("exports/2026/report.csv", "a,b\n", mode=0o640)
        os.chmod(self.core("exports"), 0o750)
        os.symlink("saves/game1.sav", self.core("latest.sav"))
        # A file of the installed version the application rewrote: the
        # package decides what it holds.
        self.write("data/version-name.txt", "changed by the application\n")
        self.assertIsNone(world.installer.poll(), "the update ended before the user saved")

        code = world.wait_installer()
        world.installer.reader._thread.join(timeout=10)
        errors = world.installer.reader.text()
        self.assertEqual(code, 0, errors)
        self.assertIn("Update complete!", errors)
        self.assertVersion(2)
        self.assertEqual(self.read("saves/game1.sav"), "level 7\n")
        self.assertEqual(self.read("settings.ini"), "volume=3\nfullscreen=1\n")
        self.assertEqual(self.read("gone-later.txt"), "old\n")
        self.assertEqual(self.read("my-notes.txt"), "notes\n")
        notes = os.stat(self.core("my-notes.txt"))
        self.assertEqual(notes.st_mode & 0o777, 0o600)
        self.assertEqual(int(notes.st_mtime), OLD_TIME)
        self.assertEqual(self.read("exports/2026/report.csv"), "a,b\n")
        self.assertEqual(os.stat(self.core("exports/2026/report.csv")).st_mode & 0o777, 0o640)
        self.assertEqual(os.stat(self.core("exports")).st_mode & 0o777, 0o750)
        self.assertEqual(os.readlink(self.core("latest.sav")), "saves/game1.sav")
        self.assertIn("Kept 6 entries saved in", world.log())
        self.assertNoLeftovers()

        # The uninstaller knows them as the user's.
        uninstall = world.run([os.path.join(world.topic_dir, "Uninstaller.exe"), "--yes"])
        self.assertEqual(uninstall.returncode, 0, uninstall.stdout + uninstall.stderr)
        self.assertEqual(self.read("my-notes.txt"), "notes\n")
        self.assertFalse(os.path.exists(self.core(APP)))

    # -- a program still running from the folder ---------------------------
    def test_unattended_update_waits_then_refuses(self):
        """A program with a file of the folder open: one that stays fails
        the update (exit 1, the program named on standard error), nothing
        changed; one that ends within the wait lets the update go on. A
        shell that only works in the folder counts for nothing, and a file
        the user deletes during the wait stays deleted."""
        world = self.world
        self.install_version_1()
        world.publish(2)
        self.write("saves/deleted-during-the-wait.sav", "gone soon\n")
        before = self.installed_state()
        stays = world.start(["python3", "-c", "import sys, time; f = open(sys.argv[1]); "
                             "time.sleep(120)", self.core("data/version-name.txt")])
        world.wait(lambda: holds(stays.pid, world.core_dir), "the program to hold the folder")
        name = os.path.basename(os.readlink(f"/proc/{stays.pid}/exe"))
        code, errors = self.run_to_end("-update", "-nolaunch")
        self.assertEqual(code, 1, errors)
        self.assertIn(f"A program ({name}, {stays.pid}) is using files in Lumenfield's "
                      "folder. Close it to continue the update.", errors)
        self.assertNotIn(RUNNING, errors)
        log = world.log()
        self.assertIn("Waiting for programs running from", log)
        self.assertIn("Status: Update failed!", log)
        self.assertEqual(self.installed_state(), before)
        self.assertNoLeftovers()
        stays.kill()
        stays.wait()

        # Ends while the update waits: the update goes on by itself.
        shell = world.start(["sleep", "120"], cwd=world.core_dir)
        stop = os.path.join(world.root, "stop")
        ends = world.start(["sh", "-c", f"exec 3<{self.core('data/version-name.txt')}; "
                            f"while [ ! -e {stop} ]; do sleep 0.1; done"])
        world.wait(lambda: holds(ends.pid, world.core_dir), "the program to hold the folder")
        process = self.start("-update", "-nolaunch")
        world.wait(lambda: "Waiting for Lumenfield to close..." in process.reader.text(),
                   "the update to wait")
        os.remove(self.core("saves/deleted-during-the-wait.sav"))
        open(stop, "w").close()
        code = world.wait_installer()
        process.reader._thread.join(timeout=10)
        errors = process.reader.text()
        self.assertEqual(code, 0, errors)
        self.assertNotIn(RUNNING, errors)
        self.assertIsNotNone(ends.poll())
        self.assertIsNone(shell.poll())
        self.assertIn("No program runs from", world.log())
        self.assertVersion(2)
        self.assertFalse(os.path.exists(self.core("saves/deleted-during-the-wait.sav")))
        self.assertTrue(os.path.isdir(self.core("saves")))
        self.assertNoLeftovers()

    def test_the_window_asks_to_close_the_application(self):
        world = self.world
        world.start_display()
        self.install_version_1()
        world.publish(2)
        application = world.start([self.core(APP)],
                                  env={"LUMENFIELD_SHOW_SECONDS": "300"})
        world.wait(lambda: world.windows("Lumenfield 1"), "the application's window")
        self.start("-update", "-nolaunch", display=True)
        # Windowed, the log's lines come on standard error as they are written.
        world.wait(lambda: "Still running from" in world.installer.reader.text(),
                   "the question")
        self.assertIsNone(world.installer.poll())
        # The user closes the application (a key does), then answers Retry,
        # the box's default button.
        world.press("Lumenfield 1", "Escape")
        world.wait(lambda: application.poll() is not None, "the application to close")
        for window in world.windows(TITLE):
            subprocess.run(["xdotool", "key", "--window", window, "Return"],
                           env={**os.environ, "DISPLAY": world.display},
                           capture_output=True)
        code = world.wait_installer()
        self.assertEqual(code, 0, world.installer.reader.text())
        self.assertIn("Status: Update complete!", world.log())
        self.assertVersion(2)
        self.assertNoLeftovers()


class ReadOnlyFoldersTest(InstalledVersionChecks, unittest.TestCase):
    """Folders of the installation made read-only (by the user or by a
    package) keep no update from working and leave nothing behind. Modes
    stop only an unprivileged user, so the installer runs as one."""

    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)
        world = self.world
        self.installer = os.path.join(world.root, "lumenfield-installer")
        shutil.copy2(setting("INSTALLER_E2E_INSTALLER"), self.installer)
        self.prefix = []
        if os.geteuid() == 0:
            nobody = 65534
            for folder, folders, files in os.walk(world.root):
                for name in [folder] + [os.path.join(folder, n) for n in folders + files]:
                    os.lchown(name, nobody, nobody)
            os.chmod(world.root, 0o755)
            self.prefix = ["setpriv", f"--reuid={nobody}", f"--regid={nobody}",
                           "--clear-groups", "--"]

    def start(self, *arguments):
        world = self.world
        env = world.environment()
        env.pop("DISPLAY", None)
        world.installer = subprocess.Popen(
            [*self.prefix, self.installer, "-silent", "-nolaunch", *arguments],
            cwd=world.home, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        world.installer.reader = StderrReader(world.installer)
        return world.installer

    def test_read_only_folders_do_not_block_updates(self):
        world = self.world
        world.publish(1)
        world.start_server()
        code, errors = self.run_to_end()
        self.assertEqual(code, 0, errors)
        world.publish(2)
        for attempt in range(2):
            with self.subTest(attempt=attempt):
                for folder in (os.path.join(world.core_dir, "data"), world.core_dir):
                    os.chmod(folder, 0o555)
                code, errors = self.run_to_end("-update")
                self.assertEqual(code, 0, errors)
                self.assertIn("Update complete!", errors)
                with open(os.path.join(world.core_dir, "data", "version-name.txt")) as file:
                    self.assertEqual(file.read(), "Lumenfield 2\n")
                # The previous version went, read-only folders and all.
                self.assertEqual(sorted(os.listdir(os.path.dirname(world.core_dir))),
                                 [os.path.basename(world.core_dir)])
                self.assertNotIn("ERROR", world.log())


if __name__ == "__main__":
    unittest.main()
