#!/usr/bin/env python3
"""The Windows demo installer under Wine, end to end, against the
development web service on 127.0.0.1: what a user of the Windows build
meets, unattended (-silent -nolaunch; the window comes later). Each test
starts from an empty data folder and uninstall key in the Wine prefix that
the CTest fixture keeps, so Wine starts once for the whole pass.

Run through CTest (which sets INSTALLER_E2E_* and WINE*), all cases in one
process:
    wine_e2e_test.py
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import CORE, TOPIC, World, setting, wait_for  # noqa: E402
from installed_version import StderrReader, snapshot  # noqa: E402

UNINSTALL_KEY = ("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                 + TOPIC)
REFUSED = ("The downloaded package could not be verified as coming from "
           "Tarnwick Inc. Nothing was changed.")


class WineWorld(World):
    """The e2e world with the program run by Wine: the data folder is the
    prefix's common application data, the registry Wine's."""

    def __init__(self):
        super().__init__()
        self.prefix = setting("WINEPREFIX")
        self.wine = setting("WINE_PROGRAM")
        self.data = os.path.join(self.prefix, "drive_c", "ProgramData")
        shutil.rmtree(os.path.join(self.data, "Tarnwick"), ignore_errors=True)
        self.reg("delete", UNINSTALL_KEY, "/f")

    def environment(self):
        env = super().environment()
        env.update({key: os.environ[key] for key in
                    ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "HOME")})
        return env

    def reg(self, *arguments):
        return subprocess.run([self.wine, "reg", *arguments], env=self.environment(),
                              capture_output=True, text=True, timeout=60)

    def registry_values(self):
        """The uninstall key's values as `reg query` lists them."""
        listed = self.reg("query", UNINSTALL_KEY)
        values = {}
        for line in listed.stdout.splitlines():
            parts = line.strip().split(None, 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                values[parts[0]] = (parts[1], parts[2] if len(parts) == 3 else "")
        return values

    def start_installer(self, *arguments, env=None):
        process = subprocess.Popen(
            [self.wine, setting("INSTALLER_E2E_INSTALLER"), *arguments],
            cwd=self.root, env={**self.environment(), **(env or {})},
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        process.reader = StderrReader(process)
        self.installer = process
        return process


class WineTest(unittest.TestCase):
    def setUp(self):
        self.world = WineWorld()
        self.addCleanup(self.world.close)

    def run_installer(self, *arguments):
        process = self.world.start_installer("-silent", "-nolaunch", *arguments)
        wait_for(lambda: process.poll() is not None, "the installer to end")
        # What a failed assertion shows: the run's output and its log.
        return process.returncode, (process.reader.text() + "\nThe log ends:\n" +
                                    self.world.log()[-3000:])

    def version_text(self):
        path = os.path.join(self.world.topic_dir, "version.txt")
        with open(path) as file:
            return file.read()

    def installed_name(self):
        with open(os.path.join(self.world.core_dir, "data", "version-name.txt")) as file:
            return file.read().strip()

    def install_version_1(self):
        self.world.publish(1)
        self.world.start_server()
        code, errors = self.run_installer()
        self.assertEqual(code, 0, errors)

    def assertNoLeftovers(self):
        cores = os.path.dirname(self.world.core_dir)
        self.assertEqual(sorted(os.listdir(cores)), [CORE])

    def test_install_update_and_registration(self):
        world = self.world
        self.install_version_1()
        self.assertEqual(self.version_text(), "1")
        self.assertEqual(self.installed_name(), "Lumenfield 1")
        self.assertTrue(os.path.isfile(os.path.join(world.topic_dir, "manifest.txt")))
        self.assertTrue(os.path.isfile(os.path.join(world.topic_dir, "Uninstaller.exe")))
        values = world.registry_values()
        core = "C:\\ProgramData\\Tarnwick\\" + TOPIC + "\\Cores\\" + CORE
        self.assertEqual(values["DisplayName"], ("REG_SZ", "Lumenfield"))
        self.assertEqual(values["InstallLocation"], ("REG_SZ", core))
        self.assertEqual(values["UninstallString"],
                         ("REG_SZ", "C:\\ProgramData\\Tarnwick\\" + TOPIC + "\\Uninstaller.exe"))
        self.assertEqual(values["ProductName"], ("REG_SZ", TOPIC))
        self.assertEqual(values["EstimatedSize"], ("REG_DWORD", "0x57800"))
        self.assertEqual(values["NoModify"], ("REG_DWORD", "0x1"))

        world.publish(2)
        code, errors = self.run_installer("-update")
        self.assertEqual(code, 0, errors)
        self.assertIn("Update complete!", errors)
        self.assertEqual(self.version_text(), "2")
        self.assertEqual(self.installed_name(), "Lumenfield 2")
        self.assertNoLeftovers()

    def test_a_package_signed_by_another_key_is_refused(self):
        world = self.world
        self.install_version_1()
        before = snapshot(world.core_dir)
        world.publish(2)
        keys = tempfile.mkdtemp(prefix="other-publisher-")
        self.addCleanup(shutil.rmtree, keys)
        key = os.path.join(keys, "other.key")
        subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(keys, "other.pub"),
                        "-s", key], check=True, capture_output=True)
        package = os.path.join(world.packages, TOPIC, "2", "Lumenfield-2.zip")
        subprocess.run(["minisign", "-S", "-s", key, "-m", package, "-t",
                        "file:Lumenfield-2.zip version:2"], check=True,
                       capture_output=True, stdin=subprocess.DEVNULL)
        code, errors = self.run_installer("-update")
        self.assertEqual(code, 1, errors)
        self.assertIn(REFUSED, errors)
        self.assertEqual(snapshot(world.core_dir), before)
        self.assertEqual(self.version_text(), "1")
        self.assertNoLeftovers()

    def check_killed_then_completed(self, start):
        world = self.world
        self.install_version_1()
        world.publish(2)
        process = start()
        process.send_signal(signal.SIGKILL)
        process.wait()
        world.set_faults("none")
        code, errors = self.run_installer("-update")
        self.assertEqual(code, 0, errors)
        self.assertEqual(self.version_text(), "2")
        self.assertEqual(self.installed_name(), "Lumenfield 2")
        self.assertNoLeftovers()

    def test_killed_during_the_download_the_next_run_completes(self):
        world = self.world
        staging = world.core_dir + ".staging"

        def start():
            world.set_faults("rate=8000")
            process = world.start_installer("-silent", "-nolaunch", "-update")
            world.wait(lambda: any(name.startswith(".unzip-")
                                   for _, _, names in os.walk(staging)
                                   for name in names),
                       "items to be unpacked while the package arrives")
            return process
        self.check_killed_then_completed(start)

    def test_killed_after_the_exchange_the_next_run_completes(self):
        world = self.world

        def start():
            process = world.start_installer(
                "-silent", "-nolaunch", "-update",
                env={"INSTALLER_PAUSE_AT": "after-exchange"})
            world.wait(lambda: "Paused at after-exchange" in process.reader.text(),
                       "the run to reach the exchange")
            # Committed with two renames: the new version is live.
            self.assertEqual(self.installed_name(), "Lumenfield 2")
            return process
        self.check_killed_then_completed(start)

    def test_two_runs_at_once(self):
        world = self.world
        self.install_version_1()
        world.publish(2)
        first = world.start_installer("-silent", "-nolaunch", "-update",
                                      env={"INSTALLER_PAUSE_AT": "before-exchange"})
        world.wait(lambda: "Paused at before-exchange" in first.reader.text(),
                   "the first run to hold the lock")
        second = subprocess.run(
            [world.wine, setting("INSTALLER_E2E_INSTALLER"), "-silent", "-nolaunch",
             "-update"], cwd=world.root, env=world.environment(),
            capture_output=True, text=True, timeout=120)
        self.assertEqual(second.returncode, 3, second.stderr)
        first.send_signal(signal.SIGKILL)
        first.wait()
        self.assertEqual(self.installed_name(), "Lumenfield 1")


if __name__ == "__main__":
    unittest.main()
