#!/usr/bin/env python3
"""Signed packages, end to end: the demo installer carries the demo
publisher's key, so only a package signed by that key, for the file name and
version the web service names, is installed. Every refused package must
leave the installed version as it was, running and registered, and no
package file behind. Runs are unattended (-silent), so the failure box's text
comes on standard error.

Run through CTest (which sets INSTALLER_E2E_*), one test per CTest entry:
    signature_test.py SignatureTest.test_refused_packages
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import TOPIC, WAIT_SECONDS, World, setting, wait_for  # noqa: E402

REFUSED = ("The downloaded package could not be verified as coming from "
           "Tarnwick Inc. Nothing was changed.")


def secret_key():
    return os.path.join(os.path.dirname(setting("INSTALLER_E2E_PACKAGES")),
                        "signing", "publisher.key")


def sign(path, comment, key=None):
    subprocess.run(["minisign", "-S", "-s", key or secret_key(), "-m", path,
                    "-t", comment],
                   check=True, capture_output=True, stdin=subprocess.DEVNULL)


class SignatureTest(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)

    def run_installer(self, *arguments):
        """Runs the installer to its end; no run here tests the launch."""
        env = self.world.environment()
        env.pop("DISPLAY", None)
        done = subprocess.run(
            [setting("INSTALLER_E2E_INSTALLER"), "-silent", "-nolaunch", *arguments],
            cwd=self.world.home, env=env, capture_output=True, text=True,
            timeout=WAIT_SECONDS)
        self.world.settle()
        return done

    def version_folder(self, version):
        return os.path.join(self.world.packages, TOPIC, str(version))

    def package(self, version):
        return os.path.join(self.version_folder(version), f"Lumenfield-{version}.zip")

    def installed(self):
        with open(os.path.join(self.world.topic_dir, "version.txt")) as file:
            version = file.read()
        with open(os.path.join(self.world.core_dir, "data", "version-name.txt")) as file:
            return version, file.read()

    def install(self, *arguments):
        done = self.run_installer(*arguments)
        self.assertEqual(done.returncode, 0, done.stderr)
        wait_for(lambda: not self.world.processes_inside(),
                 "every process of the run to end")
        return done

    def assertRefused(self, check, installed, update=True, told=REFUSED):
        """An update (or a plain run over the installation) that must be
        refused because of `check` (a text of the log), leaving `installed`
        (its version) in place; the user is `told` why."""
        world = self.world
        done = self.run_installer(*(("-update",) if update else ()))
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn(told, done.stderr)
        # Every run writes its log afresh.
        log = world.log()
        self.assertIn(check, log)
        self.assertIn("Status: Update failed!" if update else
                      "Status: Installation failed!", log)
        self.assertNotIn("Status: Unzipping", log)
        self.assertEqual(self.installed(),
                         (str(installed), f"Lumenfield {installed}\n"))
        temp = os.path.join(world.topic_dir, "Temp")
        self.assertEqual([name for name in os.listdir(temp) if name.endswith(".zip")], [])
        return log

    def test_refused_packages(self):
        world = self.world
        world.publish(1)
        world.start_server()
        done = self.install()
        self.assertIn("Package verified: signed by the publisher's key for file "
                      "Lumenfield-1.zip version 1", world.log())
        self.assertNotIn("verified", done.stderr.lower())

        other_keys = tempfile.mkdtemp(prefix="other-publisher-")
        self.addCleanup(shutil.rmtree, other_keys)
        other_key = os.path.join(other_keys, "other.key")
        subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(other_keys, "other.pub"),
                        "-s", other_key], check=True, capture_output=True)

        def unsigned():
            os.remove(self.package(2) + ".minisig")

        def altered():
            with open(self.package(2), "r+b") as file:
                file.seek(os.path.getsize(self.package(2)) // 2)
                byte = file.read(1)
                file.seek(-1, os.SEEK_CUR)
                file.write(bytes([byte[0] ^ 1]))

        def other_publisher():
            sign(self.package(2), "file:Lumenfield-2.zip version:2", other_key)

        def edited_comment():
            path = self.package(2) + ".minisig"
            with open(path) as file:
                text = file.read()
            with open(path, "w") as file:
                file.write(text.replace("version:2", "version:7"))

        def signature_is_a_page():
            # Text, but no signature (a web page is a sign-in page instead,
            # flaky_test.py).
            with open(self.package(2) + ".minisig", "w") as file:
                file.write("not found\n")

        # (what is done to version 2's files, a fault of the version reply,
        # the check the log must name)
        cases = {
            "no signature": (unsigned, None, "No signature for Lumenfield-2.zip"),
            "one byte changed": (altered, None, "the check that failed: signature"),
            "another key": (other_publisher, None, "the check that failed: key id mismatch"),
            "edited trusted comment": (edited_comment, None,
                                       "the check that failed: global signature"),
            "not a signature": (signature_is_a_page, None,
                                "the check that failed: malformed signature"),
            # Version 2, signed for version 2, replayed as version 3 or
            # under another name.
            "replayed as another version": (None, "version=3",
                                            "the check that failed: trusted comment version"),
            "renamed": (None, "filename=Lumenfield-9.zip",
                        "the check that failed: trusted comment file"),
        }
        for name, (change, fault, check) in cases.items():
            with self.subTest(name):
                shutil.rmtree(self.version_folder(2), ignore_errors=True)
                world.publish(2)
                if change:
                    change()
                world.set_faults("none")
                if fault:
                    world.set_faults(fault)
                self.assertRefused(check, 1)
        world.set_faults("none")

        # The signed package still installs after all that.
        shutil.rmtree(self.version_folder(2))
        world.publish(2)
        self.install("-update")
        self.assertEqual(self.installed(), ("2", "Lumenfield 2\n"))

    def test_update_never_goes_back(self):
        world = self.world
        world.publish(1)
        world.publish(2)
        world.start_server()
        self.install()
        self.assertEqual(self.installed(), ("2", "Lumenfield 2\n"))
        # The service offers version 1 again, properly signed for version 1.
        shutil.rmtree(self.version_folder(2))
        requests_before = len(world.requests())
        # Signed by the publisher, only older: the box says so, not that the
        # package could not be verified.
        older = ("What happened: Version 2 is installed, and the web service "
                 "offered version 1, which is older.")
        log = self.assertRefused("an installation never goes back", 2, told=older)
        self.assertIn("Refused version 1: version 2 is installed", log)
        self.assertFalse([line for line in world.requests()[requests_before:]
                          if "/packages/" in line])
        # Nor does a plain run over the installation, nor one whose version
        # file is gone: the install record knows the version too.
        self.assertRefused("Refused version 1: version 2 is installed", 2, update=False,
                           told=older)
        version_file = os.path.join(world.topic_dir, "version.txt")
        os.remove(version_file)
        for update in (True, False):
            with self.subTest(update=update):
                done = self.run_installer(*(("-update",) if update else ()))
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn("Refused version 1: version 2 is installed", world.log())
                self.assertFalse(os.path.exists(version_file))
        with open(version_file, "w") as file:
            file.write("2")
        # The same version again is no rollback.
        world.publish(2)
        self.install("-update")
        self.assertEqual(self.installed(), ("2", "Lumenfield 2\n"))


if __name__ == "__main__":
    unittest.main()
