#!/usr/bin/env python3
"""Updates that fetch only the changed items, end to end: versions made by
the publisher's tool with the demo publisher's key, served by the
development web service (single byte ranges), installed by the demo
installer unattended (-silent -nolaunch). Each test checks what a user can:
the installed tree item by item, the version, the words on standard error,
the log, and what the web service sent.

Run through CTest (which sets INSTALLER_E2E_*), one test per CTest entry:
    delta_test.py DeltaTest.test_a_small_change_fetches_only_its_items
"""

import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from installed_version import snapshot  # noqa: E402
from harness import (TOPIC, WAIT_SECONDS, World, fill, mount_tmpfs,  # noqa: E402
                     setting, wait_for)

REFUSED = ("The downloaded package could not be verified as coming from "
           "Tarnwick Inc. Nothing was changed.")
ASSETS = 200
ASSET_BYTES = 16 * 1024
FETCHED = re.compile(r"Fetched ([\d,]+ [KM]B) of a ([\d,]+ [KM]B) package "
                     r"\(([\d,]+) of ([\d,]+) items changed\)")


def secret_key():
    return os.path.join(os.path.dirname(setting("INSTALLER_E2E_PACKAGES")),
                        "signing", "publisher.key")


def umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def demo_files():
    """The demo application's version 1, as its package holds it."""
    files = {}
    path = os.path.join(setting("INSTALLER_E2E_PACKAGES"), "1", "Lumenfield-1.zip")
    with zipfile.ZipFile(path) as package:
        for info in package.infolist():
            if not info.is_dir():
                files[info.filename] = (package.read(info), (info.external_attr >> 16) & 0o7777)
    return files


class Version:
    """The content of one version: files (name -> bytes, mode) and links
    (name -> target). Assets are incompressible, so that a package is
    mostly their bytes and a changed asset is a known share of it."""

    def __init__(self, number):
        self.number = number
        self.files = demo_files()
        self.files["data/version-name.txt"] = (f"Lumenfield {number}\n".encode(), 0o644)
        for index in range(ASSETS):
            self.set_asset(index, 0)
        self.files["bin/tool"] = (b"#!/bin/sh\necho tool\n", 0o755)
        self.files["lib/libz.so.1"] = (b"library one", 0o644)
        self.files["lib/libz.so.2"] = (b"library two", 0o644)
        self.links = {"lib/libz.so": "libz.so.1"}

    def set_asset(self, index, generation):
        data = random.Random(f"{index}-{generation}").randbytes(ASSET_BYTES)
        self.files[f"assets/{index:03}.bin"] = (data, 0o644)

    def tree(self):
        """What the installed folder must hold: name -> description."""
        tree = {}
        mask = umask()
        for name, (data, mode) in self.files.items():
            tree[name] = ("file", (mode & 0o777 & ~mask) | 0o200,
                          hashlib.sha256(data).hexdigest())
            parts = name.split("/")[:-1]
            for depth in range(1, len(parts) + 1):
                tree["/".join(parts[:depth])] = ("folder",)
        for name, target in self.links.items():
            tree[name] = ("link", target)
        return tree

    def write(self, folder):
        for name, (data, mode) in self.files.items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as file:
                file.write(data)
            os.chmod(path, mode)
        for name, target in self.links.items():
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            os.symlink(target, path)


def size_of(text):
    """Bytes of a size as the summary gives it ("140 KB"), rounded up."""
    number, unit = text.split()
    return (int(number.replace(",", "")) + 1) * (1024 if unit == "KB" else 1024 * 1024)


def live_tree(folder):
    """The installed tree as Version.tree() describes it: folders without
    their modes, files with their permission bits."""
    tree = {}
    for name, entry in snapshot(folder).items():
        if entry[0] == "folder":
            tree[name] = ("folder",)
        elif entry[0] == "file":
            tree[name] = ("file", int(entry[1], 8) & 0o777, entry[2])
        else:
            tree[name] = entry
    return tree


class DeltaTest(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)
        self.sources = tempfile.mkdtemp(prefix="delta-sources-")
        self.addCleanup(shutil.rmtree, self.sources, True)

    # -- publishing --------------------------------------------------------
    def folder(self, number):
        return os.path.join(self.world.packages, TOPIC, str(number))

    def package(self, number):
        return os.path.join(self.folder(number), f"Lumenfield-{number}.zip")

    def publish(self, version, key=None):
        source = os.path.join(self.sources, str(version.number))
        shutil.rmtree(source, ignore_errors=True)
        version.write(source)
        done = subprocess.run(
            [setting("INSTALLER_E2E_PUBLISH"), "--key", key or secret_key(),
             "--version", str(version.number), "--name", f"Lumenfield-{version.number}.zip",
             source, self.folder(version.number)],
            capture_output=True, text=True, stdin=subprocess.DEVNULL)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    # -- runs --------------------------------------------------------------
    def start(self, *arguments, env=None, window=False):
        """Unattended, or with the window (whose standard error also
        carries the pause points' words)."""
        environment = self.world.environment()
        if not window:
            environment.pop("DISPLAY", None)
            arguments = ("-silent", *arguments)
        environment.update(env or {})
        process = subprocess.Popen(
            [setting("INSTALLER_E2E_INSTALLER"), "-nolaunch", *arguments],
            cwd=self.world.home, env=environment, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, text=True)
        process.errors = []
        reader = threading.Thread(
            target=lambda: process.errors.extend(iter(process.stderr.readline, "")),
            daemon=True)
        reader.start()
        process.reader = reader
        return process

    def finish(self, process):
        process.wait(timeout=WAIT_SECONDS)
        process.reader.join(timeout=WAIT_SECONDS)
        self.world.settle()
        return process.returncode, "".join(process.errors)

    def run_installer(self, *arguments):
        return self.finish(self.start(*arguments))

    def install(self, version):
        self.publish(version)
        code, errors = self.run_installer()
        self.assertEqual(code, 0, errors)
        self.assertEqual(live_tree(self.world.core_dir), version.tree())

    def update(self, version, expect_delta=True):
        """Updates to `version`, which must then be installed whole; the
        standard error text, the log and the bytes of package GETs."""
        before = len(self.world.requests())
        code, errors = self.run_installer("-update")
        log = self.world.log()
        self.assertEqual(code, 0, errors + log[-3000:])
        self.assertIn("Update complete!", errors)
        self.assertEqual(live_tree(self.world.core_dir), version.tree())
        with open(os.path.join(self.world.topic_dir, "version.txt")) as file:
            self.assertEqual(file.read(), str(version.number))
        requests = self.world.requests()[before:]
        if expect_delta:
            self.assertRegex(errors, FETCHED)
            self.assertIn("Downloading changes (", errors)
            # Only ranges of the package went out, never the whole of it.
            self.assertEqual(self.package_gets(requests, "200"), [], requests)
            # The next update compares against this version's index.
            with open(self.package(version.number) + ".index", "rb") as file:
                published = file.read()
            with open(os.path.join(self.world.topic_dir, "package.index"), "rb") as file:
                self.assertEqual(file.read(), published)
        return errors, log, requests

    def update_whole_as_too_much_changed(self, version):
        """Updates to `version` with the whole package, streamed as for a
        fresh installation, since more than half of it changed."""
        errors, log, requests = self.update(version, expect_delta=False)
        self.assertIn("Taking the whole package: ", log)
        self.assertIn("changed: more than half", log)
        self.assertNotRegex(errors, FETCHED)
        self.assertEqual(len(self.package_gets(requests, "200")), 1, requests)

    def package_gets(self, requests, status):
        """The body bytes of each GET of a package zip with `status`."""
        sizes = []
        for line in requests:
            match = re.match(r"GET /packages/\S+\.zip (\d+) in \d+ out (\d+)", line)
            if match and match.group(1) == status:
                sizes.append(int(match.group(2)))
        return sizes

    def items_in(self, number):
        with open(self.package(number) + ".index") as file:
            return len(file.read().splitlines()) - 4

    # -- the tests ---------------------------------------------------------
    def test_a_small_change_fetches_only_its_items(self):
        world = self.world
        world.start_server()
        one = Version(1)
        self.install(one)
        # A fresh installation takes the whole package and keeps its index.
        self.assertTrue(os.path.exists(os.path.join(world.topic_dir, "package.index")))
        saved = os.path.join(world.core_dir, "saves", "game.sav")
        os.makedirs(os.path.dirname(saved))
        with open(saved, "w") as file:
            file.write("the user's own")

        two = Version(2)
        two.set_asset(5, 1)
        two.set_asset(120, 1)
        two.files["assets/new.bin"] = (b"an added item", 0o644)
        del two.files["assets/007.bin"]
        two.files["bin/tool"] = (two.files["bin/tool"][0], 0o700)
        two.links["lib/libz.so"] = "libz.so.2"
        self.publish(two)
        expected = two.tree()
        expected["saves"] = ("folder",)
        expected["saves/game.sav"] = ("file", 0o666 & ~umask(),
                                      hashlib.sha256(b"the user's own").hexdigest())
        two.tree = lambda: expected
        errors, log, requests = self.update(two)

        # Two assets, the added item, the mode, the link and the version
        # name: six items of the package.
        match = FETCHED.search(errors)
        self.assertEqual(match.group(3), "6", errors)
        self.assertEqual(int(match.group(4).replace(",", "")), self.items_in(2))
        self.assertIn(f"Downloading changes (6 of {match.group(4)} items)...", errors)
        package = os.path.getsize(self.package(2))
        self.assertLess(size_of(match.group(1)), package * 0.03)
        # What the web service sent: a few ranges, about what was said.
        spans = self.package_gets(requests, "206")
        self.assertEqual(len(spans), 3, requests)
        self.assertLess(sum(spans), package * 0.03, requests)
        self.assertLessEqual(sum(spans), size_of(match.group(1)))
        self.assertIn("Status: " + match.group(0), log)

    def test_a_large_change_takes_the_whole_package(self):
        world = self.world
        world.start_server()
        self.install(Version(1))
        # Half the assets: near the line, either way is right, but whole.
        two = Version(2)
        for index in range(0, ASSETS, 2):
            two.set_asset(index, 2)
        self.publish(two)
        errors, log, _ = self.update(two, expect_delta=False)
        self.assertTrue(FETCHED.search(errors) or "Taking the whole package" in log)
        # Seven in ten: the whole package, streamed as for a fresh one.
        three = Version(3)
        for index in range(ASSETS):
            if index % 10 < 7:
                three.set_asset(index, 3)
        self.publish(three)
        self.update_whole_as_too_much_changed(three)

    def test_a_damaged_file_is_fetched_again(self):
        world = self.world
        world.start_server()
        self.install(Version(1))
        with open(os.path.join(world.core_dir, "assets", "042.bin"), "r+b") as file:
            file.write(b"damaged")
        os.remove(os.path.join(world.core_dir, "assets", "043.bin"))
        two = Version(2)
        self.publish(two)
        errors, _, _ = self.update(two)
        # The version name, and the two files changed on this computer.
        self.assertEqual(FETCHED.search(errors).group(3), "3", errors)
        # The hashing ends after the changes the index shows are on their
        # way: when what it finds makes more than half, the whole package.
        for index in range(0, ASSETS, 4):
            os.remove(os.path.join(world.core_dir, "assets", f"{index:03}.bin"))
        for index in range(1, ASSETS, 4):
            with open(os.path.join(world.core_dir, "assets", f"{index:03}.bin"), "r+b") as file:
                file.write(b"damaged")
        three = Version(3)
        self.publish(three)
        self.update_whole_as_too_much_changed(three)

    def test_no_room_for_the_changes(self):
        """A disk too full for the fetched items says so (the server is not
        blamed), the whole package then finds no room either, and the
        installed version stays whole until there is room again."""
        world = self.world
        world.start_server()
        cores = os.path.dirname(world.core_dir)
        mount_tmpfs(self, cores, "size=16m")
        one = Version(1)
        self.install(one)
        two = Version(2)
        for index in range(10):
            two.set_asset(index, 2)
        self.publish(two)
        fill(cores)
        code, errors = self.run_installer("-update")
        log = world.log()
        self.assertNotEqual(code, 0, errors)
        self.assertIn("Taking the whole package: a fetched item could not be written: ", log)
        self.assertNotIn("did not sign", log)
        self.assertRegex(log, r"has \d+ bytes free, \d+ are needed")
        self.assertEqual(live_tree(world.core_dir), one.tree())
        os.remove(os.path.join(cores, "filler"))
        errors, _, _ = self.update(two)
        self.assertEqual(FETCHED.search(errors).group(3), "11", errors)

    def test_a_delta_across_versions(self):
        world = self.world
        world.start_server()
        self.install(Version(1))
        two = Version(2)
        two.set_asset(1, 2)
        self.publish(two)
        three = Version(3)
        three.set_asset(1, 2)
        three.set_asset(2, 3)
        three.links["lib/libz.so"] = "libz.so.2"
        self.publish(three)
        errors, _, _ = self.update(three)
        self.assertEqual(FETCHED.search(errors).group(3), "4", errors)

    def test_bytes_the_publisher_did_not_sign_are_never_installed(self):
        world = self.world
        world.start_server()
        one = Version(1)
        self.install(one)
        two = Version(2)
        two.set_asset(9, 2)
        self.publish(two)
        with open(self.package(2) + ".index") as file:
            line = [line for line in file if line.endswith(" assets/009.bin\n")][0]
        data = int(line.split()[7])
        with open(self.package(2), "r+b") as file:
            file.seek(data + 100)
            byte = file.read(1)
            file.seek(-1, os.SEEK_CUR)
            file.write(bytes([byte[0] ^ 0xFF]))
        code, errors = self.run_installer("-update")
        log = world.log()
        self.assertEqual(code, 1, errors)
        self.assertIn(REFUSED, errors)
        self.assertRegex(log, r"ERROR.*the package server sent bytes the publisher "
                              r"did not sign \(hash differs: assets/009.bin\)")
        self.assertEqual(live_tree(world.core_dir), one.tree())
        self.assertFalse(os.path.exists(world.core_dir + ".staging"))

    def test_without_a_usable_index_the_whole_package_is_taken(self):
        world = self.world
        world.start_server()
        self.install(Version(1))
        other = os.path.join(self.sources, "other")
        os.makedirs(other)
        other_key = os.path.join(other, "other.key")
        subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(other, "other.pub"),
                        "-s", other_key], check=True, capture_output=True)

        def missing(index):
            os.remove(index)

        def other_publisher(index):
            subprocess.run(["minisign", "-S", "-s", other_key, "-m", index, "-t",
                            f"file:{os.path.basename(index)} version:{number}"],
                           check=True, capture_output=True, stdin=subprocess.DEVNULL)

        def other_version(index):
            shutil.copy(self.package(1) + ".index", index)
            shutil.copy(self.package(1) + ".index.minisig", index + ".minisig")

        cases = [
            (missing, False, "the publisher provides no item index"),
            (other_publisher, True, "the item index is refused, the check that "
                                    "failed: key id mismatch"),
            (other_version, True, "the item index is refused, the check that "
                                  "failed: trusted comment"),
        ]
        for number, (damage, error, reason) in enumerate(cases, start=2):
            with self.subTest(damage.__name__):
                version = Version(number)
                version.set_asset(number, number)
                self.publish(version)
                damage(self.package(number) + ".index")
                errors, log, requests = self.update(version, expect_delta=False)
                self.assertRegex(log, ("ERROR" if error else "") +
                                 r".*Taking the whole package: " + re.escape(reason))
                self.assertNotRegex(errors, FETCHED)
                self.assertEqual(len(self.package_gets(requests, "200")), 1)
                # No index of an earlier version stays to mislead the next.
                self.assertFalse(os.path.exists(
                    os.path.join(world.topic_dir, "package.index")))

    def test_a_whole_package_update_leaves_no_dropped_item(self):
        """An update that takes the whole package removes the installed
        version's items the new one no longer has, as a delta does; a
        folder that holds a file of the user's stays with it."""
        world = self.world
        world.start_server()
        one = Version(1)
        one.files["extras/old.txt"] = (b"only in one", 0o644)
        one.files["gone/deeper/a.txt"] = (b"only in one", 0o644)
        self.install(one)
        mine = os.path.join(world.core_dir, "extras", "mine.txt")
        with open(mine, "w") as file:
            file.write("the user's own")
        two = Version(2)
        del two.files["assets/007.bin"]
        self.publish(two)
        world.remove_index(2)
        expected = two.tree()
        expected["extras"] = ("folder",)
        expected["extras/mine.txt"] = ("file", 0o666 & ~umask(),
                                       hashlib.sha256(b"the user's own").hexdigest())
        two.tree = lambda: expected
        _, log, _ = self.update(two, expect_delta=False)
        self.assertIn("Taking the whole package: the publisher provides no item index", log)
        with open(os.path.join(world.topic_dir, "manifest.txt")) as file:
            manifest = file.read()
        self.assertNotRegex(manifest, r"(?m)^\w+ (assets/007\.bin|extras/old\.txt|gone)(/|$)")
        self.assertRegex(manifest, r"(?m)^folder extras$")

    def test_killed_after_the_exchange_the_next_update_is_whole(self):
        """A run killed after its exchange, before it kept the new version's
        item index: the repair does not keep the old version's, whose
        removals would leave the committed version's own items in the next
        one."""
        world = self.world
        world.start_server()
        self.install(Version(1))
        two = Version(2)
        two.files["assets/new.bin"] = (b"only in two", 0o644)
        self.publish(two)
        world.start_display()
        process = self.start("-update", env={"INSTALLER_PAUSE_AT": "after-exchange"},
                             window=True)
        wait_for(lambda: "Paused at after-exchange" in "".join(process.errors),
                 "the run to reach the exchange",
                 describe=lambda: "".join(process.errors) + self.world.log()[-2000:])
        process.send_signal(signal.SIGKILL)
        self.finish(process)
        three = Version(3)
        three.set_asset(1, 3)
        self.publish(three)
        _, log, _ = self.update(three, expect_delta=False)
        self.assertIn("Version 2 is registered", log)
        self.assertIn("Dropping the item index", log)
        with open(os.path.join(world.topic_dir, "manifest.txt")) as file:
            self.assertNotRegex(file.read(), r"(?m)^file assets/new\.bin$")

    def test_a_server_without_ranges_gets_the_whole_package(self):
        world = self.world
        world.start_server()
        self.install(Version(1))
        two = Version(2)
        two.set_asset(3, 2)
        self.publish(two)
        world.set_faults("noranges")
        errors, log, _ = self.update(two, expect_delta=False)
        self.assertIn("Taking the whole package: the package server does not "
                      "send byte ranges", log)
        self.assertNotIn("ERROR: Installer: Taking the whole package", log)
        self.assertNotRegex(errors, FETCHED)
        # The whole package brings its index along for the next update.
        with open(os.path.join(world.topic_dir, "package.index"), "rb") as file:
            with open(self.package(2) + ".index", "rb") as published:
                self.assertEqual(file.read(), published.read())

    def test_flaky_spans_and_index_are_tried_again(self):
        """A span cut short goes on from its first missing byte (the same
        file, by If-Range); a 503 for the index is waited out. The delta
        still fetches only the changes."""
        world = self.world
        world.start_server()
        self.install(Version(1))
        cases = [
            # The span of the two assets (about 80 KB) is cut after 30,000
            # bytes twice, then served whole; the index (24 KB) and the
            # small span are shorter than the cut.
            ("drop=30000,2", "trying again from byte"),
            # The index's own request, then its signature's.
            ("status=503,2,1", "HTTP status 503; trying again (1 of 5)"),
        ]
        for number, (fault, logged) in enumerate(cases, start=2):
            with self.subTest(fault):
                version = Version(number)
                version.set_asset(1, number)
                version.set_asset(5, number)
                self.publish(version)
                world.set_faults(fault)
                errors, log, requests = self.update(version)
                world.set_faults("none")
                self.assertIn(logged, log)
                if fault.startswith("drop"):
                    # The cut spans' rest came as ranges of their own.
                    self.assertGreaterEqual(len(self.package_gets(requests, "206")), 3,
                                            requests)
                else:
                    self.assertIn("Connection lost. Trying again in 1 s (1 of 5)...",
                                  errors)

    def install_then_publish_a_change(self, every):
        """Version 1 installed, and version 2 with every `every`th asset
        changed published."""
        one = Version(1)
        self.install(one)
        two = Version(2)
        for index in range(0, ASSETS, every):
            two.set_asset(index, 2)
        self.publish(two)
        return one, two

    def test_killed_during_the_spans_then_the_next_run_succeeds(self):
        world = self.world
        world.start_server()
        one, two = self.install_then_publish_a_change(40)
        world.start_display()
        process = self.start("-update", env={"INSTALLER_PAUSE_AT": "spans"}, window=True)
        wait_for(lambda: "Paused at spans" in "".join(process.errors),
                 "the run to fetch its first span",
                 describe=lambda: "".join(process.errors) + self.world.log()[-2000:])
        process.send_signal(signal.SIGKILL)
        self.finish(process)
        self.assertEqual(live_tree(world.core_dir), one.tree())
        self.update(two)
        self.assertFalse(os.path.exists(world.core_dir + ".staging"))

    def test_cancelled_during_the_spans_then_the_next_run_succeeds(self):
        world = self.world
        world.start_server()
        one, two = self.install_then_publish_a_change(25)
        world.set_faults("rate=20000")
        process = self.start("-update")
        # At 20 KB/s the spans take seconds from the moment the status
        # names them: the signal lands while they are fetched.
        wait_for(lambda: "Downloading changes (" in "".join(process.errors),
                 "the run to fetch the changed items")
        process.send_signal(signal.SIGTERM)
        code, errors = self.finish(process)
        self.assertEqual(code, 2, errors)
        self.assertEqual(live_tree(world.core_dir), one.tree())
        self.assertFalse(os.path.exists(world.core_dir + ".staging"))
        world.set_faults("none")
        self.update(two)


if __name__ == "__main__":
    unittest.main()
