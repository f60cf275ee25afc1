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

import datetime
import glob
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import CORE, TOPIC, World, setting, wait_for  # noqa: E402
from installed_version import StderrReader, snapshot  # noqa: E402

UNINSTALL_KEY = ("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                 + TOPIC)
TARNWICK = "C:\\ProgramData\\Tarnwick\\" + TOPIC
CORE_PATH = TARNWICK + "\\Cores\\" + CORE
APP_PATH = CORE_PATH + "\\lumenfield"
UNINSTALLER_PATH = TARNWICK + "\\Uninstaller.exe"
# The demo product's shortcut names are its Linux ones; on Windows they
# name shell links all the same.
SHORTCUTS = {
    ("Start Menu", "Programs", "Lumenfield", "Lumenfield.desktop"): APP_PATH,
    ("Start Menu", "Programs", "Lumenfield", "Uninstall Lumenfield.desktop"):
        UNINSTALLER_PATH,
    ("Desktop", "Lumenfield.desktop"): APP_PATH,
}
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
        for path in self.shortcut_paths():
            if os.path.lexists(path):
                os.remove(path)

    def shortcut_paths(self):
        """Each shortcut's file in the prefix (the start menu's below the
        user's roaming application data), mapped to its expected target."""
        users = os.path.join(self.prefix, "drive_c", "users")
        homes = [home for home in glob.glob(os.path.join(users, "*"))
                 if os.path.isdir(os.path.join(home, "AppData", "Roaming"))]
        if len(homes) != 1:
            raise AssertionError("not one user in the Wine prefix: %s" % homes)
        paths = {}
        for parts, target in SHORTCUTS.items():
            if parts[0] == "Start Menu":
                base = os.path.join(homes[0], "AppData", "Roaming", "Microsoft", "Windows")
            else:
                base = homes[0]
            paths[os.path.join(base, *parts)] = target
        return paths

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


def shell_link_target(path):
    """The target path a shell link file (.lnk format) names: its link
    information's local base path and common path suffix, the wide forms
    when it has them."""
    with open(path, "rb") as file:
        data = file.read()
    header_size, clsid = struct.unpack_from("<I16s", data, 0)
    if header_size != 0x4C or clsid != bytes.fromhex("0114020000000000c000000000000046"):
        raise AssertionError("%s is not a shell link" % path)
    flags = struct.unpack_from("<I", data, 0x14)[0]
    offset = header_size
    if flags & 0x1:  # HasLinkTargetIDList
        offset += 2 + struct.unpack_from("<H", data, offset)[0]
    if not flags & 0x2:  # HasLinkInfo
        raise AssertionError("%s has no link information" % path)
    info = data[offset:offset + struct.unpack_from("<I", data, offset)[0]]
    info_header, info_flags, _, base, _, suffix = struct.unpack_from("<6I", info, 4)
    if not info_flags & 0x1:  # VolumeIDAndLocalBasePath
        raise AssertionError("%s names no local path" % path)

    def text(at, wide):
        if wide:
            end = at
            while info[end:end + 2] != b"\0\0":
                end += 2
            return info[at:end].decode("utf-16-le")
        return info[at:info.index(b"\0", at)].decode("ascii")
    if info_header >= 0x24:
        base, suffix = struct.unpack_from("<2I", info, 28)
        return text(base, True) + text(suffix, True)
    return text(base, False) + text(suffix, False)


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

    def assertRegistered(self, day_before):
        """Every value of the uninstall entry, as the demo's configuration
        makes them: names, types and data; nothing else under the key."""
        values = self.world.registry_values()
        date = values.get("InstallDate", ("", ""))
        self.assertIn(date, [("REG_SZ", day.strftime("%Y%m%d"))
                             for day in (day_before, datetime.date.today())])
        self.assertEqual(values, {
            "DisplayName": ("REG_SZ", "Lumenfield"),
            "UninstallString": ("REG_SZ", UNINSTALLER_PATH),
            "DisplayIcon": ("REG_SZ", APP_PATH),
            "InstallLocation": ("REG_SZ", CORE_PATH),
            "NoModify": ("REG_DWORD", "0x1"),
            "NoRepair": ("REG_DWORD", "0x1"),
            "Publisher": ("REG_SZ", "Tarnwick Inc."),
            "ProductName": ("REG_SZ", TOPIC),
            "URLInfoAbout": ("REG_SZ", "https://lumenfield.example/"),
            "HelpLink": ("REG_SZ", "https://lumenfield.example/support"),
            "Contact": ("REG_SZ", "support@lumenfield.example"),
            "ProductVersion": ("REG_SZ", "1.0.0"),
            "VersionMajor": ("REG_DWORD", "0x1"),
            "VersionMinor": ("REG_DWORD", "0x0"),
            "InstallDate": date,
            "EstimatedSize": ("REG_DWORD", "0x57800"),
            "Size": ("REG_DWORD", "0x57800"),
        })

    def test_install_update_and_registration(self):
        world = self.world
        before = datetime.date.today()
        self.install_version_1()
        self.assertEqual(self.version_text(), "1")
        self.assertEqual(self.installed_name(), "Lumenfield 1")
        self.assertTrue(os.path.isfile(os.path.join(world.topic_dir, "manifest.txt")))
        self.assertTrue(os.path.isfile(os.path.join(world.topic_dir, "Uninstaller.exe")))
        self.assertRegistered(before)
        for path, target in world.shortcut_paths().items():
            self.assertEqual(shell_link_target(path), target, path)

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
