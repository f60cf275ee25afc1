#!/usr/bin/env python3
"""End-to-end tests of the all-or-nothing installation: updates that fail,
runs killed at named points, full disks, two runs at once, a cancel during
a long unpack and an unusable data folder, each on the real demo installer
under its own X server against the development web service.

Run through CTest (which sets INSTALLER_E2E_*), one test per CTest entry:
    commit_test.py CommitTest.test_update_keeps_version_1_corrupt_early
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import APP, TOPIC, World, fill, mount_tmpfs, wait_for  # noqa: E402
from e2e_test import TITLE  # noqa: E402
from installed_version import (InstalledVersionChecks, StderrReader,  # noqa: E402
                               leave_interrupted_saves, sign_as_publisher)


def damage(zip_path, which):
    """Flips bytes in the data of the archive's first or last file item, so
    the archive still opens but that item's check sum fails."""
    with zipfile.ZipFile(zip_path) as archive:
        items = [item for item in archive.infolist()
                 if not item.is_dir() and item.compress_size > 8]
        item = items[0] if which == "early" else items[-1]
    with open(zip_path, "r+b") as file:
        file.seek(item.header_offset + 26)
        name_length = int.from_bytes(file.read(2), "little")
        extra_length = int.from_bytes(file.read(2), "little")
        start = item.header_offset + 30 + name_length + extra_length
        file.seek(start + item.compress_size // 2)
        chunk = bytearray(file.read(min(64, item.compress_size // 2)))
        file.seek(start + item.compress_size // 2)
        file.write(bytes(b ^ 0x5A for b in chunk))


def package_path(world, version):
    """The published package of `version` (its signature lies beside it)."""
    folder = os.path.join(world.packages, TOPIC, str(version))
    return os.path.join(folder, [name for name in os.listdir(folder)
                                 if name.endswith(".zip")][0])


def package_files(world, version):
    """The files of the built package of `version` and their contents."""
    zip_path = package_path(world, version)
    with zipfile.ZipFile(zip_path) as archive:
        return {item.filename: archive.read(item) for item in archive.infolist()
                if not item.is_dir()}


# The log's last words before a kill at each point.
REACHED = {
    "download": "Status: Downloading application package...",
    "unzip": "Status: Unzipping application package...",
    "before-exchange": "Kept 0 entries saved in",
    "after-exchange": "Version 2 is live in",
    "registration": "Version 2 is live in",
}


def publish_with_an_added_item(world):
    """Version 2: version 1's package with one item more, signed."""
    folder = os.path.join(world.packages, TOPIC, "2")
    os.makedirs(folder)
    path = os.path.join(folder, "Lumenfield-2.zip")
    with zipfile.ZipFile(package_path(world, 1)) as source, \
            zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for item in source.infolist():
            archive.writestr(item, source.read(item))
        archive.writestr("extras/added-in-2.txt", "new in version 2\n")
    sign_as_publisher(path, 2)


class Unseekable:
    """A file that zipfile can only append to."""

    def __init__(self, file):
        self.file = file

    def write(self, data):
        return self.file.write(data)

    def flush(self):
        self.file.flush()


class CommitTest(InstalledVersionChecks, unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)
        self.world.start_display()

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
        self.world.publish(1)
        self.world.start_server()
        return self.install_served_version()

    def fail_and_confirm(self, expected_code=1):
        world = self.world
        world.wait(lambda: world.windows("Error"), "the failure box")
        world.set_faults("none")
        world.press("Error", "Return")
        code = world.wait_installer()
        self.assertEqual(code, expected_code, world.installer.reader.text())
        return world.log()

    def assertWholeVersion(self, allowed):
        """The live folder holds one whole version among `allowed`."""
        world = self.world
        with open(os.path.join(world.core_dir, "data", "version-name.txt")) as file:
            name = file.read().strip()
        version = int(name.split()[-1])
        self.assertIn(version, allowed)
        for relative, content in package_files(world, version).items():
            with open(os.path.join(world.core_dir, relative), "rb") as file:
                self.assertEqual(file.read(), content, relative)
        return version

    # -- failed updates ----------------------------------------------------
    def check_bad_update(self, damage_kind):
        world = self.world
        before = self.install_version_1()
        world.publish(2)
        if damage_kind == "missing":
            world.set_faults("missing")
        else:
            damage(package_path(world, 2), damage_kind)
        self.start("-update")
        log = self.fail_and_confirm()
        self.assertIn("Status: Update failed!", log)
        self.assertNotIn("Status: Update complete!", log)
        self.assertVersion1Works(before)
        self.assertNoLeftovers()
        # A second try with the same bad package changes nothing either.
        if damage_kind != "missing":
            self.start("-update")
            self.fail_and_confirm()
            self.assertVersion1Works(before)
            self.assertNoLeftovers()

    def test_update_keeps_version_1_corrupt_early(self):
        self.check_bad_update("early")

    def test_update_keeps_version_1_corrupt_late(self):
        self.check_bad_update("late")

    def test_update_keeps_version_1_missing_package(self):
        self.check_bad_update("missing")

    # -- saved at the exchange ----------------------------------------------
    def test_a_file_saved_at_the_exchange_stays(self):
        """Saved in the moment between the last look for the user's files
        and the exchange, by a new file or by renaming a new one over the
        old (as editors save): both reach the new version."""
        world = self.world
        self.install_version_1()
        settings = os.path.join(world.core_dir, "settings.ini")
        with open(settings, "w") as file:
            file.write("volume=3\n")
        world.publish(2)
        resume = os.path.join(world.root, "resume")
        process = self.start("-update", "-nolaunch",
                             env={"INSTALLER_PAUSE_AT": "before-exchange",
                                  "INSTALLER_RESUME_WHEN": resume})
        world.wait(lambda: "Paused at before-exchange" in process.reader.text(),
                   "the run to reach the exchange")
        with open(os.path.join(world.core_dir, "saved-at-the-exchange.txt"), "w") as file:
            file.write("new\n")
        with open(settings + ".tmp", "w") as file:
            file.write("volume=7\n")
        os.replace(settings + ".tmp", settings)
        open(resume, "w").close()
        code = world.wait_installer()
        self.assertEqual(code, 0, process.reader.text())
        self.assertEqual(self.assertWholeVersion({2}), 2)
        with open(os.path.join(world.core_dir, "saved-at-the-exchange.txt")) as file:
            self.assertEqual(file.read(), "new\n")
        with open(settings) as file:
            self.assertEqual(file.read(), "volume=7\n")
        self.assertIn("Kept 2 entries saved at the exchange", world.log())
        self.assertNoLeftovers()

    # -- killed runs -------------------------------------------------------
    def check_killed(self, point):
        world = self.world
        self.install_version_1()
        world.publish(2)
        staging = world.core_dir + ".staging"
        if point == "download":
            world.set_faults("rate=8000")
            process = self.start("-update")
            temp = os.path.join(world.topic_dir, "Temp")

            def streaming():
                # The package is arriving and its first item is being
                # written into the staging folder, under a temporary name.
                return any(name.endswith(".zip") and
                           os.path.getsize(os.path.join(temp, name))
                           for name in os.listdir(temp)) and any(
                    name.startswith(".unzip-")
                    for _, _, names in os.walk(staging) for name in names)
            world.wait(streaming, "items to be unpacked while the package arrives")
        else:
            process = self.start("-update", env={"INSTALLER_PAUSE_AT": point})
            world.wait(lambda: f"Paused at {point}" in process.reader.text(),
                       f"the run to reach {point}")
        process.send_signal(signal.SIGKILL)
        process.wait()
        if point == "download":
            self.assertTrue(os.path.isdir(staging), "the kill left no half-built staging folder")
        # The log shows how far the killed run got: nothing waited in a
        # buffer.
        self.assertIn(REACHED[point], world.log())
        leftovers = leave_interrupted_saves(world)
        world.set_faults("none")
        # Whatever the moment, one whole version is in place and runs.
        version = self.assertWholeVersion({1, 2})
        started = world.run([os.path.join(world.core_dir, APP)])
        self.assertEqual(started.returncode, 0, started.stdout + started.stderr)
        self.assertIn(f"Lumenfield {version} ", world.launches()[-1])

        code, errors = self.run_to_end("-update")
        self.assertEqual(code, 0, errors)
        self.assertIn("Status: Update complete!", world.log())
        self.assertEqual(self.assertWholeVersion({2}), 2)
        with open(os.path.join(world.topic_dir, "version.txt")) as file:
            self.assertEqual(file.read(), "2")
        wait_for(lambda: any("Lumenfield 2 " in line for line in world.launches()),
                 "Lumenfield 2 to start")
        self.assertNoLeftovers()
        self.assertEqual([path for path in leftovers if os.path.exists(path)], [])

    def test_killed_after_the_exchange_the_new_items_are_recorded(self):
        """A run killed between the exchange and its record of the new
        version's items: the next run records them, so a later update or
        the uninstaller does not take them for the user's files."""
        world = self.world
        self.install_version_1()
        publish_with_an_added_item(world)
        process = self.start("-update", env={"INSTALLER_PAUSE_AT": "after-exchange"})
        world.wait(lambda: "Paused at after-exchange" in process.reader.text(),
                   "the run to reach after-exchange")
        process.send_signal(signal.SIGKILL)
        process.wait()
        # This run repairs, then fails at the query: it adds nothing else.
        world.set_faults("offline")
        code, errors = self.run_to_end("-update", "-silent", "-nolaunch")
        self.assertEqual(code, 1, errors)
        self.assertIn("Version 2 is registered", world.log())
        with open(os.path.join(world.topic_dir, "manifest.txt")) as file:
            manifest = file.read()
        self.assertIn("extras/added-in-2.txt", manifest)
        self.assertIn("version 2", manifest)

    # -- no room -----------------------------------------------------------
    def check_no_room(self, where):
        world = self.world
        world.publish(1)
        world.start_server()
        if where == "registry":
            target = os.path.join(world.data, "registry")
        elif where == "menu":
            target = os.path.join(world.data, "applications")
        else:  # the whole product folder
            target = world.topic_dir
        # The uninstaller (about 1 MB) does not fit 700 KB, the package's
        # 130 KB and its unpacked 390 KB do; 300 KB take the download but not
        # the unpacked 390 KB.
        size = {"uninstaller": "700k", "unpack": "300k"}.get(where, "256k")
        mount_tmpfs(self, target, "size=" + size)
        if where in ("registry", "menu", "package"):
            fill(target)
        self.start()
        log = self.fail_and_confirm()
        self.assertIn("Status: Installation failed!", log)
        self.assertNotIn("Status: Installation complete!", log)
        if where in ("package", "unpack"):
            self.assertRegex(log, r"has \d+ bytes free, \d+ are needed")
            self.assertNotIn("Status: Unzipping", log)
            if where == "package":
                self.assertNotIn("Status: Downloading", log)
        else:
            # A failed run leaves what it found: here, nothing installed.
            self.assertIn("The registration is incomplete", log)
            self.assertIn("The previous version is back", log)
            self.assertNotInstalled()
            if where == "uninstaller":
                self.assertIn("Uninstaller.exe is missing", log)
                subprocess.run(["mount", "-o", "remount,size=64m", target], check=True)
            else:
                self.assertRegex(log, "entr(y|ies) could not be written: there is no "
                                      "free space left on the disk")
                os.remove(os.path.join(target, "filler"))
            code, errors = self.run_to_end()
            self.assertEqual(code, 0, errors)
            self.assertIn("Status: Installation complete!", world.log())
        self.assertNoLeftovers()

    def assertNotInstalled(self):
        world = self.world
        self.assertFalse(os.path.exists(os.path.join(world.core_dir, APP)))
        for path in (os.path.join(world.topic_dir, "version.txt"),
                     os.path.join(world.topic_dir, "manifest.txt"),
                     os.path.join(world.menu_dir, "Lumenfield.desktop"),
                     os.path.join(world.desktop_dir, "Lumenfield.desktop"),
                     world.registry_key):
            self.assertFalse(os.path.exists(path), path)

    def registration_files(self):
        """Every file the registration writes, with its content."""
        world = self.world
        found = {}
        for top in (world.registry_key, world.menu_dir, world.desktop_dir,
                    os.path.join(world.data, "icons")):
            for folder, _, names in os.walk(top):
                for name in names:
                    with open(os.path.join(folder, name), "rb") as file:
                        found[os.path.join(folder, name)] = file.read()
        for name in ("version.txt", "manifest.txt"):
            with open(os.path.join(world.topic_dir, name), "rb") as file:
                found[name] = file.read()
        return found

    def test_no_room_to_register_an_update(self):
        """The update's version is live when its registration fails: the
        previous version and its registration go back, exit 1."""
        world = self.world
        before = self.install_version_1()
        registration = self.registration_files()
        # The registry's folder on a small disk of its own, full.
        registry = os.path.join(world.data, "registry")
        kept = os.path.join(world.root, "registry-kept")
        shutil.copytree(registry, kept, symlinks=True)
        mount_tmpfs(self, registry, "size=64k")
        shutil.copytree(kept, registry, symlinks=True, dirs_exist_ok=True)
        fill(registry)
        world.publish(2)
        self.start("-silent", "-update")
        code = world.wait_installer()
        world.installer.reader._thread.join(timeout=10)
        errors = world.installer.reader.text()
        self.assertEqual(code, 1, errors)
        log = world.log()
        self.assertIn("Installer::Finish(): Version 2 is live", log)
        self.assertIn("The previous version is back", log)
        self.assertIn("Status: Update failed!", log)
        self.assertIn("the uninstall entry could not be written", errors)
        self.assertIn("The previous version is as it was.", errors)
        self.assertVersion1Works(before)
        self.assertEqual(self.registration_files(), registration)
        self.assertNoLeftovers()

        # With room again, the update goes through.
        os.remove(os.path.join(registry, "filler"))
        code, errors = self.run_to_end("-update")
        self.assertEqual(code, 0, errors)
        self.assertEqual(self.assertWholeVersion({2}), 2)
        self.assertNoLeftovers()

    def test_no_room_for_registry_values(self):
        self.check_no_room("registry")

    def test_no_room_for_menu_entries(self):
        self.check_no_room("menu")

    def test_no_room_for_the_package(self):
        self.check_no_room("package")

    def test_no_room_for_the_unpacked_package(self):
        self.check_no_room("unpack")

    def test_no_room_found_while_unpacking_during_the_download(self):
        """Unpacking during the download takes no more than the disk can
        spare, so a package too large for it still ends in the space check,
        and what was unpacked meanwhile goes with the failed run."""
        world = self.world
        world.publish(1)
        path = package_path(world, 1)
        # 150 MB of zeros in a few hundred KB, after the program's files.
        with zipfile.ZipFile(path, "a", zipfile.ZIP_DEFLATED) as archive:
            archive.writestr("data/huge.bin", bytes(150 << 20))
        sign_as_publisher(path, 1)
        world.start_server()
        # Room for the uninstaller (over 20 MB in a build with sanitizers)
        # and more than the stream's reserve, not for the package.
        mount_tmpfs(self, world.topic_dir, "size=110m")
        self.start()
        log = self.fail_and_confirm()
        self.assertRegex(log, r"has \d+ bytes free, \d+ are needed")
        unpacked = re.search(r"Unpacked (\d+) items", log)
        self.assertTrue(unpacked and int(unpacked.group(1)) > 0, log[-3000:])
        self.assertNotIn("Status: Installation complete!", log)
        self.assertNoLeftovers()

    def test_no_free_inodes(self):
        """A disk with space but no file left to make: whichever step of a
        first installation meets it (the start, the download, the staging
        folder, the unpack), the box says so, never that the error cannot
        be named or that the package is damaged. One more free file at a
        time, until the installation goes through."""
        world = self.world
        world.publish(1)
        world.start_server()
        mount_tmpfs(self, world.topic_dir, "size=256m,nr_inodes=400")
        filler = os.path.join(world.topic_dir, "filler")
        os.makedirs(filler)
        made = 0
        try:
            while True:
                open(os.path.join(filler, str(made)), "w").close()
                made += 1
        except OSError:
            pass
        seen = set()
        for free in range(1, 40):
            os.remove(os.path.join(filler, str(made - free)))
            process = self.start("-silent", "-nolaunch")
            code = world.wait_installer()
            process.reader._thread.join(timeout=10)
            errors = process.reader.text()
            if code == 0:
                break
            self.assertEqual(code, 1, errors)
            self.assertRegex(errors, "no free inodes on the disk that holds|cannot use its "
                                     "data folder:\n.*\n\nNo space left on device")
            self.assertNotIn("cannot name", errors)
            self.assertNotIn("damaged", errors)
            seen.update(re.findall(r"package could not be (saved|unpacked)", errors))
        self.assertEqual(code, 0, errors)
        self.assertEqual(seen, {"saved", "unpacked"})

    def test_no_room_for_the_uninstaller(self):
        self.check_no_room("uninstaller")

    # -- one run at a time -------------------------------------------------
    def test_two_runs_at_once(self):
        world = self.world
        world.publish(1)
        world.start_server("rate=200000")
        environment = world.environment()
        outputs = [os.path.join(world.root, f"stderr-{index}.txt") for index in range(2)]
        runs = []
        for output in outputs:
            with open(output, "wb") as file:
                runs.append(subprocess.Popen(
                    [os.environ["INSTALLER_E2E_INSTALLER"]], cwd=world.home,
                    env=environment, stdout=subprocess.DEVNULL, stderr=file))
            runs[-1].output = output
        self.addCleanup(lambda: [run.kill() for run in runs if run.poll() is None])

        def busy_ended():
            # The refused run's box has the installer's title, as its
            # progress window has; Return answers the box and nothing else.
            for window in world.windows(TITLE):
                subprocess.run(["xdotool", "key", "--window", window, "Return"],
                               env={**os.environ, "DISPLAY": world.display},
                               capture_output=True)
            return [run for run in runs if run.poll() == 3]

        busy = world.wait(busy_ended, "one run to refuse")
        self.assertEqual(len(busy), 1)
        with open(busy[0].output) as file:
            self.assertIn("already running", file.read())
        other = [run for run in runs if run is not busy[0]][0]
        world.wait(lambda: other.poll() is not None, "the other run to end")
        self.assertEqual(other.returncode, 0)
        wait_for(world.launches, "Lumenfield 1 to start")
        self.assertEqual(len(world.launches()), 1)
        self.assertEqual(world.log().count("Status: Installation complete!"), 1)

    # -- signals after the end ----------------------------------------------
    def test_a_signal_after_the_end_changes_nothing(self):
        """Once the run has said it is complete, SIGTERM or SIGINT (a
        service manager stopping the session, Ctrl+C a moment too late)
        no longer changes the exit status."""
        world = self.world
        world.publish(1)
        world.start_server()
        for name, arguments in {"window": (), "silent": ("-silent",)}.items():
            for signal_number in (signal.SIGTERM, signal.SIGINT):
                with self.subTest(name, signal=signal_number.name):
                    for path in (world.topic_dir, world.menu_dir):
                        shutil.rmtree(path, ignore_errors=True)
                    process = self.start("-nolaunch", *arguments)
                    world.wait(lambda: "Installation complete!" in process.reader.text(),
                               "the run to complete")
                    while process.poll() is None:
                        try:
                            process.send_signal(signal_number)
                        except ProcessLookupError:
                            break
                    code = world.wait_installer()
                    self.assertEqual(code, 0, process.reader.text()[-2000:])

    # -- cancel ------------------------------------------------------------
    def test_cancel_during_a_long_unpack(self):
        world = self.world
        before = self.install_version_1()
        # A package that takes seconds to unpack: many small files, stored
        # with data descriptors (as zipfile writes to a stream it cannot
        # seek in), which cannot be unpacked while the package downloads.
        folder = os.path.join(world.packages, TOPIC, "3")
        os.makedirs(folder)
        with open(os.path.join(folder, "big.zip"), "wb") as file:
            with zipfile.ZipFile(Unseekable(file), "w", zipfile.ZIP_STORED) as archive:
                for index in range(40000):
                    archive.writestr(f"many/{index // 1000}/{index}.txt",
                                     f"item {index}\n" * 8)
        sign_as_publisher(os.path.join(folder, "big.zip"), 3)
        process = self.start("-update")
        staging = world.core_dir + ".staging"
        world.wait(lambda: os.path.isdir(os.path.join(staging, "many")),
                   "the unpack to begin")
        world.press(TITLE, "Escape")
        world.press("Are you sure?", "Return")
        self.assertEqual(world.wait_installer(), 2, process.reader.text())
        log = world.log()
        self.assertIn("Unpacked 0 items", log)
        self.assertIn("Status: Unzipping", log)
        self.assertNotIn("Status: Update complete!", log)
        self.assertEqual(self.installed_state(), before)
        self.assertNoLeftovers()

    # -- the data folder ---------------------------------------------------
    def test_read_only_data_folder(self):
        world = self.world
        world.publish(1)
        world.start_server()
        os.makedirs(world.data)
        if os.geteuid() == 0:
            # Permissions do not stop root; a read-only file system does.
            mount_tmpfs(self, world.data, "ro,size=64k")
        else:
            os.chmod(world.data, 0o555)
            self.addCleanup(os.chmod, world.data, 0o755)
        self.start()
        world.wait(lambda: world.windows("Error"), "the error box")
        world.press("Error", "Return")
        self.assertEqual(world.wait_installer(), 1)
        world.installer.reader._thread.join(timeout=10)
        errors = world.installer.reader.text()
        self.assertIn(world.data, errors)
        self.assertRegex(errors, "Read-only file system|Permission denied")
        self.assertEqual(world.launches(), [])


for _point in ("download", "unzip", "before-exchange", "after-exchange", "registration"):
    def _test(self, point=_point):
        self.check_killed(point)
    _test.__name__ = "test_killed_at_" + _point.replace("-", "_")
    setattr(CommitTest, _test.__name__, _test)


if __name__ == "__main__":
    unittest.main()
