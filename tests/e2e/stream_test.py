#!/usr/bin/env python3
"""Unpacking while the package downloads, end to end. Items are unpacked
from their local headers as the bytes arrive, so a package whose central
directory says something else than its local headers must be refused
after the transfer, as a whole, with the installed version untouched; data
descriptors must give the same tree as a plain package; a cancel during the
transfer must leave nothing of what was already unpacked.

The packages are written byte by byte (zip_forge.py) from the files of the
built version 2 and signed with the build's demo key, so what refuses them
is the disagreement and not the signature. Runs are unattended (-silent, no
display): the failure box's text comes on standard error.

Run through CTest (which sets INSTALLER_E2E_*), one test per CTest entry:
    stream_test.py StreamTest.test_disagreeing_directories_are_refused
"""

import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import APP, TOPIC, World, setting  # noqa: E402
from installed_version import (InstalledVersionChecks, StderrReader,  # noqa: E402
                               sign_as_publisher, snapshot)
from zip_forge import STORED, Forge, Item, local_record, write_plain  # noqa: E402

FAILED = "Error: We're sorry, but the update was not able to succeed."
UNPACKED = re.compile(r"Unpacked (\d+) items \((\d+) bytes\) while downloading")


def built_items(version):
    """The items of the built package of `version`, in its order, with
    their modes."""
    folder = os.path.join(setting("INSTALLER_E2E_PACKAGES"), str(version))
    path = os.path.join(folder, f"Lumenfield-{version}.zip")
    with zipfile.ZipFile(path) as archive:
        return [Item(info.filename, archive.read(info), mode=info.external_attr >> 16)
                for info in archive.infolist()]


def payload(count, size, seed, folder="payload"):
    """`count` more items of about `size` bytes, half text, half noise, in
    two folders, with a few executables, so a transfer has items to unpack
    while it runs."""
    generator = random.Random(seed)
    items = [Item(f"{folder}/", b""), Item(f"{folder}/more/", b"")]
    for index in range(count):
        if index % 2:
            data = generator.randbytes(size)
        else:
            words = [generator.choice(("alpha", "beta", "gamma", "delta", "omega"))
                     for _ in range(size // 6)]
            data = " ".join(words).encode()[:size]
        sub = "more/" if index % 3 == 2 else ""
        mode = 0o100755 if index % 5 == 4 else 0o100644
        items.append(Item(f"{folder}/{sub}{index:03}.bin", data, mode=mode))
    return items


def with_descriptors(items, kind):
    """`items` with data descriptors of `kind` (folders keep none)."""
    return [Item(item.name, item.data, item.mode, item.method,
                 None if item.name.endswith("/") else kind) for item in items]


def unzip_reads(path):
    return subprocess.run(["unzip", "-t", "-q", path], capture_output=True).returncode == 0


def unzip_warns(path):
    """Info-ZIP tests every item's data and warns (status 1) of what it
    finds odd, such as names that differ."""
    return subprocess.run(["unzip", "-t", "-q", path], capture_output=True).returncode == 1


def zipfile_reads(path):
    with zipfile.ZipFile(path) as archive:
        return archive.testzip() is None


def directory_reads(path):
    with zipfile.ZipFile(path) as archive:
        return bool(archive.infolist())


def user_mode(mode):
    """What the installer gives a file of zip mode `mode` under our umask."""
    mask = os.umask(0)
    os.umask(mask)
    return mode & 0o777 & ~mask


class StreamTest(InstalledVersionChecks, unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)

    # -- helpers ---------------------------------------------------------
    def environment(self):
        env = self.world.environment()
        env.pop("DISPLAY", None)
        return env

    def start(self, *arguments):
        world = self.world
        world.installer = subprocess.Popen(
            [setting("INSTALLER_E2E_INSTALLER"), "-silent", *arguments], cwd=world.home,
            env=self.environment(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        world.installer.reader = StderrReader(world.installer)
        return world.installer

    def install_version_1(self):
        self.world.set_faults("none")
        return self.install_served_version()

    def empty_home(self):
        """Back to a home where nothing was ever installed."""
        world = self.world
        world.settle()
        for name in os.listdir(world.home):
            path = os.path.join(world.home, name)
            shutil.rmtree(path)
            if name == "Desktop":
                os.makedirs(path)

    def publish(self, version, write):
        """Serves, as `version`, the package that `write(path)` makes,
        signed with the build's key."""
        folder = os.path.join(self.world.packages, TOPIC, str(version))
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        path = os.path.join(folder, f"Lumenfield-{version}.zip")
        write(path)
        sign_as_publisher(path, version)
        return path

    def assertUpdateRefused(self, before):
        code, errors = self.run_to_end("-update", "-nolaunch")
        self.assertEqual(code, 1, errors[-3000:])
        self.assertIn(FAILED, errors)
        log = self.world.log()
        self.assertIn("Status: Update failed!", log)
        self.assertNotIn("Status: Update complete!", log)
        self.assertVersion1Works(before)
        self.assertNoLeftovers()

    def unpacked_while_downloading(self):
        found = UNPACKED.findall(self.world.log())
        self.assertEqual(len(found), 1, self.world.log()[-3000:])
        return int(found[0][0])

    # -- a central directory that disagrees --------------------------------
    def test_disagreeing_directories_are_refused(self):
        world = self.world
        world.publish(1)
        world.start_server()
        before = self.install_version_1()
        program, readme, data, name_file = built_items(2)
        # Items on both sides of the one a case is about, so some are
        # unpacked before it arrives and some after.
        filler = payload(8, 24000, seed=1)
        items = [program, readme, data, name_file] + filler

        def listed_as_written(forge, written, changes=None):
            for item, offset in written:
                forge.listed(item, offset, **(changes or {}).get(item.name, {}))

        def extra(position, unlisted):
            def make(forge):
                written = [(item, forge.local(item)) for item in items[:position]]
                forge.local(unlisted)
                written += [(item, forge.local(item)) for item in items[position:]]
                listed_as_written(forge, written)
            return make

        def changed(which, descriptor=None, **change):
            # With a descriptor the local header holds no CRC or sizes: only
            # the data and the descriptor after it say what the item is.
            chosen = [with_descriptors([item], descriptor)[0]
                      if descriptor and item.name == which else item for item in items]

            def make(forge):
                written = [(item, forge.local(item)) for item in chosen]
                listed_as_written(forge, written, {which: change})
            return make

        def listed_without_header(forge):
            written = [(item, forge.local(item)) for item in items]
            listed_as_written(forge, written)
            # Where it points, the central directory begins.
            forge.listed(Item("data/missing.txt", b"missing\n"), len(forge.body))

        def header_inside_other_data(forge):
            # A stored item whose data holds a whole local record; only the
            # central directory knows there is an item in there.
            hidden = Item("data/hidden.txt", b"only the directory lists me\n")
            prefix = b"media " * 50
            blob = Item("data/blob.bin", prefix + local_record(hidden) + b"tail" * 40,
                        method=STORED)
            written = [(item, forge.local(item)) for item in items[:3]]
            blob_offset = forge.local(blob)
            written += [(blob, blob_offset)]
            written += [(item, forge.local(item)) for item in items[3:]]
            listed_as_written(forge, written)
            forge.listed(hidden, blob_offset + 30 + len(blob.name) + len(prefix))

        def listed_twice(forge):
            written = [(item, forge.local(item)) for item in items]
            listed_as_written(forge, written)
            forge.listed(readme, written[1][1])

        # (how the package is made, a reader that takes the package as it
        # is, so it differs from an honest one only where the case says; a
        # local header that is not there leaves only the directory to read,
        # Info-ZIP refuses the items that overlap, and checks an item with a
        # descriptor against the directory's CRC)
        cases = {
            "an unlisted item between listed ones":
                (extra(2, Item("data/unlisted.txt", b"not in the directory\n")),
                 unzip_reads),
            "an unlisted item after the last listed one":
                (extra(len(items), Item("data/unlisted.txt", b"not in the directory\n")),
                 unzip_reads),
            "an unlisted program before the listed one of its name":
                (extra(0, Item(APP, b"#!/bin/sh\necho forged\n", mode=0o100755)),
                 unzip_reads),
            "another name of the same length":
                (changed("README.txt", name="README.TXT"), unzip_warns),
            "another name of another length":
                (changed("README.txt", name="README.md"), unzip_warns),
            # Info-ZIP checks the data against the local header.
            "another CRC, the data matching the local one":
                (changed("data/version-name.txt", crc=name_file.crc ^ 0x5A5A5A5A),
                 unzip_reads),
            "another method":
                (changed("README.txt", method=STORED), unzip_reads),
            "another size":
                (changed(filler[3].name, size=len(filler[3].data) + 1), unzip_reads),
            "another CRC than the data descriptor's":
                (changed(filler[4].name, "signed", crc=filler[4].crc ^ 1), directory_reads),
            "another size than the data descriptor's":
                (changed(filler[5].name, "bare", size=len(filler[5].data) - 1),
                 unzip_reads),
            "a listed item without a local header":
                (listed_without_header, directory_reads),
            "a listed item whose header lies in another item's data":
                (header_inside_other_data, zipfile_reads),
            "one local header listed twice": (listed_twice, zipfile_reads),
        }
        # Slow enough that items are unpacked while the package arrives,
        # and at full speed, where the transfer may end before the stream
        # reaches them: the verdict must not depend on it.
        for rate in ("rate=400000", "none"):
            for name, (make, reads) in cases.items():
                with self.subTest(name, rate=rate):
                    if self.installed_state() != before:
                        # A case before this one was let through.
                        self.empty_home()
                        shutil.rmtree(os.path.join(world.packages, TOPIC, "2"))
                        self.install_version_1()
                    world.set_faults(rate)
                    forge = Forge()
                    make(forge)
                    path = self.publish(2, forge.save)
                    self.assertTrue(reads(path),
                                    "the forged package is broken beyond its case")
                    self.assertUpdateRefused(before)

        # The same items, honestly listed, install.
        self.publish(2, lambda path: write_plain(path, items))
        code, errors = self.run_to_end("-update", "-nolaunch")
        self.assertEqual(code, 0, errors[-3000:])
        with open(os.path.join(world.core_dir, "data", "version-name.txt")) as file:
            self.assertEqual(file.read(), "Lumenfield 2\n")

    # -- data descriptors --------------------------------------------------
    def test_data_descriptors_give_the_plain_tree(self):
        world = self.world
        world.publish(1)
        world.start_server()
        items = built_items(2) + payload(24, 20000, seed=2)
        plain = list(items)
        # A file item half-way: the stream takes the items before it.
        middle = next(index for index in range(len(items) // 2, len(items))
                      if not items[index].name.endswith("/"))
        stored_in_middle = list(items)
        stored = items[middle]
        stored_in_middle[middle] = Item(stored.name, stored.data, stored.mode, STORED,
                                        "signed")

        def reordered(path):
            # A legal archive: the directory need not follow the local order.
            forge = Forge()
            written = [(item, forge.local(item)) for item in items]
            for item, offset in reversed(written):
                forge.listed(item, offset)
            forge.save(path)

        # (package, whether the stored item in the middle stops the stream)
        variants = {
            "plain": (lambda path: write_plain(path, plain), False),
            "deflated, descriptors with their signature":
                (lambda path: write_plain(path, with_descriptors(items, "signed")), False),
            "deflated, descriptors without a signature":
                (lambda path: write_plain(path, with_descriptors(items, "bare")), False),
            "a stored item with a descriptor in the middle":
                (lambda path: write_plain(path, stored_in_middle), True),
            "the directory in another order than the items": (reordered, False),
        }
        trees = {}
        for name, (write, stops) in variants.items():
            with self.subTest(name):
                self.empty_home()
                self.install_version_1()
                path = self.publish(2, write)
                self.assertTrue(unzip_reads(path))
                # Slow enough that the transfer spans many items.
                world.set_faults("rate=400000")
                code, errors = self.run_to_end("-update", "-nolaunch")
                world.set_faults("none")
                self.assertEqual(code, 0, errors[-3000:])
                log = world.log()
                self.assertIn("Status: Update complete!", log)
                trees[name] = snapshot(world.core_dir)
                self.assertNoLeftovers()
                streamed = self.unpacked_while_downloading()
                self.assertGreater(streamed, 0, "nothing was unpacked while downloading")
                if stops:
                    self.assertLessEqual(streamed, middle)
                    self.assertIn("Status: Unzipping", log)

        plain_tree = trees["plain"]
        for item in items:
            if item.name.endswith("/"):
                self.assertEqual(plain_tree[item.name.rstrip("/")][0], "folder")
                continue
            kind, mode, digest = plain_tree[item.name]
            self.assertEqual(kind, "file", item.name)
            self.assertEqual(int(mode, 8) & 0o777, user_mode(item.mode), item.name)
            self.assertEqual(digest, hashlib.sha256(item.data).hexdigest(), item.name)
        for name, tree in trees.items():
            with self.subTest(name):
                self.assertEqual(tree, plain_tree)

    # -- cancel ------------------------------------------------------------
    def test_interrupt_while_items_are_unpacked(self):
        world = self.world
        world.publish(1)
        world.start_server()
        before = self.install_version_1()
        # About 2.4 MB of noise: 12 s at this rate, of which the test waits
        # only for the first streamed items.
        items = built_items(2) + payload(150, 16000, seed=3, folder="stream")
        path = self.publish(2, lambda path: write_plain(path, items))
        size = os.path.getsize(path)
        world.set_faults("rate=200000")
        process = self.start("-update")
        staged = os.path.join(world.core_dir + ".staging", "stream")
        temp = os.path.join(world.topic_dir, "Temp")

        def streaming():
            # Streamed files keep a temporary name until they are checked.
            return process.poll() is not None or (
                os.path.isdir(staged) and any(os.path.isfile(os.path.join(staged, name))
                                              for name in os.listdir(staged)))
        world.wait(streaming, "items to be unpacked while the package arrives")
        self.assertIsNone(process.poll(), "the run ended before the signal")
        received = sum(os.path.getsize(os.path.join(temp, name))
                       for name in os.listdir(temp) if name.endswith(".zip"))
        self.assertLess(received, size)
        process.send_signal(signal.SIGINT)
        self.assertEqual(world.wait_installer(), 2, process.reader.text()[-3000:])
        process.reader._thread.join(timeout=10)
        errors = process.reader.text()
        self.assertIn("Interrupted: cancelling.", errors)
        world.set_faults("none")
        log = world.log()
        self.assertIn("Cancelled by the user", log)
        # The signal came during the transfer.
        self.assertNotIn("Last byte of", log)
        self.assertNotIn("Status: Unzipping", log)
        self.assertNotIn("Status: Update complete!", log)
        self.assertVersion1Works(before)
        # The bytes that came stay for the next run; no staging folder does.
        self.assertNoLeftovers(kept_partial=os.path.basename(path))


if __name__ == "__main__":
    unittest.main()
