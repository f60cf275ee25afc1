#!/usr/bin/env python3
"""End-to-end tests of the demo installer: the built program, run in a fresh
home under an X server of its own against the development web service, and
checked the way a user meets it: the window and its boxes, the installed
files, the menu entries, the registry file, the launched application, the
log and its upload.

Run through CTest (which sets INSTALLER_E2E_*), one test per CTest entry:
    e2e_test.py E2ETest.test_first_install
"""

import os
import re
import shlex
import shutil
import stat
import subprocess
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import APP, World, wait_for  # noqa: E402

TITLE = "Lumenfield Installer"
# The product's icon in the user's icon theme: maker folder and topic.
ICON = "Tarnwick-P_Quillon_01"

# Ways the web service lets a run down: the switches it starts with, and
# whether the package it offers is damaged.
FAILURES = {
    "offline": (["offline"], False),
    "error_reply": (["error"], False),
    "missing_package": (["missing"], False),
    # Every attempt is cut at the same byte: the retries run out.
    "cut_transfer": (["cut=40000", "noranges"], False),
    "corrupt_package": ([], True),
}


def desktop_exec(path):
    """The command of a desktop entry's Exec line, unquoted."""
    with open(path) as file:
        for line in file:
            if line.startswith("Exec="):
                return shlex.split(line[len("Exec="):].strip())
    raise AssertionError(f"{path} has no Exec line")


class E2ETest(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)
        self.world.start_display()

    def install(self, *arguments):
        """Runs the installer to its end; the run must succeed."""
        world = self.world
        world.start_installer(*arguments)
        wait_for(lambda: world.windows(TITLE) or world.installer.poll() is not None,
                 "the installer's window")
        self.assertEqual(world.wait_installer(), 0, world.installer.stderr.read())
        self.assertEqual(world.windows("Error"), [])

    def assertInstalled(self, version, mode):
        world = self.world
        log = world.log()
        noun = "installation" if mode == "install" else "update"
        for status in (f"Starting {noun}...", f"Downloading ", "Unzipping ",
                       "Creating links...", "Registering...",
                       f"{noun.capitalize()} complete!", "Launching app..."):
            self.assertIn("Status: " + status, log)
        self.assertIn("Package verified: signed by the publisher's key for file "
                      f"Lumenfield-{version}.zip version {version}", log)
        app = os.path.join(world.core_dir, APP)
        self.assertTrue(os.stat(app).st_mode & stat.S_IXUSR, "not executable")
        with open(os.path.join(world.core_dir, "data", "version-name.txt")) as file:
            self.assertEqual(file.read(), f"Lumenfield {version}\n")
        with open(os.path.join(world.topic_dir, "version.txt"), "rb") as file:
            self.assertEqual(file.read(), str(version).encode())
        self.assertTrue(os.path.isfile(os.path.join(world.topic_dir, "Uninstaller.exe")))

        entries = {
            os.path.join(world.menu_dir, "Lumenfield.desktop"): app,
            os.path.join(world.desktop_dir, "Lumenfield.desktop"): app,
            os.path.join(world.menu_dir, "Uninstall Lumenfield.desktop"):
                os.path.join(world.topic_dir, "Uninstaller.exe"),
        }
        for entry, target in entries.items():
            self.assertEqual(desktop_exec(entry)[0], target, entry)
            checked = subprocess.run(["desktop-file-validate", entry],
                                     capture_output=True, text=True)
            self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
            with open(entry) as file:
                lines = file.read().splitlines()
            self.assertIn("Icon=" + ICON, lines)
            self.assertIn("Terminal=false", lines)
        # The product's icon in every size it has, where the entries find it.
        for size in ("16x16", "32x32", "48x48"):
            with open(os.path.join(world.data, "icons", "hicolor", size, "apps",
                                   ICON + ".png"), "rb") as file:
                self.assertEqual(file.read(8), b"\x89PNG\r\n\x1a\n")
        with open(os.path.join(world.topic_dir, "manifest.txt")) as file:
            manifest = file.read().splitlines()
        self.assertEqual(manifest[0], "installer manifest 1")
        self.assertIn("file " + APP, manifest)
        self.assertIn("file data/version-name.txt", manifest)

        registry = self.registry_text()
        self.assertIn('"DisplayName"="Lumenfield"', registry)
        self.assertIn('"ProductVersion"="1.0.0"', registry)
        self.assertIn('"EstimatedSize"=dword:00057800', registry)
        self.assertIn("Uninstaller.exe", registry)

        # The application is started detached; its record shows up soon.
        launched = wait_for(
            lambda: [line for line in world.launches() if f"Lumenfield {version} " in line],
            f"Lumenfield {version} to start")
        self.assertIn(f"working folder: {world.core_dir}", launched[-1])
        self.assertEqual(world.uploads_text(), [], "a successful run uploads no log")

    def registry_text(self):
        texts = []
        for folder, _, files in os.walk(self.world.registry_key):
            for name in files:
                with open(os.path.join(folder, name), errors="replace") as file:
                    texts.append(file.read())
        self.assertTrue(texts, "no registry key " + self.world.registry_key)
        return "\n".join(texts)

    def assertNothingRunning(self):
        wait_for(lambda: not self.world.processes_inside(),
                 "every process of the run to end")

    # -- the runs ------------------------------------------------------
    def test_first_install(self):
        world = self.world
        world.publish(1)
        world.start_server()
        self.install()
        self.assertInstalled(1, "install")
        self.assertEqual(len(world.launches()), 1)
        self.assertNothingRunning()

    def test_update(self):
        world = self.world
        world.publish(1)
        world.start_server()
        self.install()
        # The running application's program cannot be replaced; a user
        # closes it before updating, and this one closes by itself.
        wait_for(world.launches, "Lumenfield 1 to start")
        self.assertNothingRunning()
        world.publish(2)
        self.install("-update")
        self.assertInstalled(2, "update")
        self.assertNotIn("Status: Starting installation...", world.log())
        self.assertEqual([line.split(" started")[0].split(" ", 1)[1]
                          for line in world.launches()],
                         ["Lumenfield 1", "Lumenfield 2"])
        self.assertNothingRunning()

    def fail_and_answer_the_box(self):
        """Runs the installer to its failure box, answers it and checks that
        the run ended as failed; gives the run's log."""
        world = self.world
        world.start_installer()
        world.wait(lambda: world.windows("Error"), "the failure box")
        # The service is well again by the time the log is sent (the faults
        # would refuse the upload too).
        world.set_faults("none")
        world.press("Error", "Return")
        self.assertEqual(world.wait_installer(), 1, world.installer.stderr.read())
        return world.log()

    def check_failure(self, switches, corrupt):
        world = self.world
        world.publish(1, corrupt=corrupt)
        world.start_server(*switches)
        log = self.fail_and_answer_the_box()
        self.assertIn("Status: Installation failed!", log)
        self.assertNotIn("Status: Launching app...", log)
        self.assertEqual(world.launches(), [])
        self.assertFalse(os.path.exists(os.path.join(world.topic_dir, "version.txt")))
        uploads = world.wait(world.uploads_text, "the log upload")
        self.assertTrue(any("ERROR:" in text for text in uploads), uploads)
        self.assertNothingRunning()

    def test_cancel_during_download(self):
        world = self.world
        world.publish(1)
        # Slow enough that the download is surely still running when the
        # question is answered.
        world.start_server("rate=8000")
        world.start_installer()
        temp = os.path.join(world.topic_dir, "Temp")
        wait_for(lambda: any(name.endswith(".zip") and os.path.getsize(os.path.join(temp, name))
                             for name in (os.listdir(temp) if os.path.isdir(temp) else [])),
                 "the download to begin")
        world.press(TITLE, "Escape")
        world.press("Are you sure?", "Return")
        self.assertEqual(world.wait_installer(), 2, world.installer.stderr.read())
        self.assertNothingRunning()
        self.assertEqual(world.launches(), [])
        log = world.log()
        self.assertNotIn("Status: Installation complete!", log)
        self.assertFalse(os.path.exists(os.path.join(world.core_dir, APP)))
        # A cancel is the user's choice, not a failure: no error entry, so
        # no log upload. The part of the package that came stays, with its
        # record, for the next run to resume; nothing else is left.
        self.assertIn("Cancelled by the user", log)
        self.assertNotIn("ERROR", log)
        self.assertEqual(world.uploads_text(), [])
        self.assertEqual(sorted(name for name in os.listdir(temp) if "zip" in name),
                         ["Lumenfield-1.zip", "Lumenfield-1.zip.partial"])
        self.assertIn("Kept the partial download", log)
        self.assertFalse(os.path.exists(world.core_dir + ".staging"))

    def test_unnameable_data_folder_is_refused_in_a_box(self):
        world = self.world
        world.publish(1)
        world.start_server()
        # Menu entries could never name the installation in this folder.
        data = os.path.join(world.root, "two\nlines")
        env = world.environment()
        env["XDG_DATA_HOME"] = data
        world.installer = subprocess.Popen(
            [os.environ["INSTALLER_E2E_INSTALLER"]], cwd=world.home, env=env,
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        world.wait(lambda: world.windows("Error"), "the error box")
        self.assertEqual(world.windows(TITLE), [], "no progress window")
        world.press("Error", "Return")
        self.assertEqual(world.wait_installer(), 1)
        self.assertFalse(os.path.exists(data))
        self.assertEqual([line for line in world.requests()
                          if line.startswith(("GET ", "HEAD ", "POST "))], [])

    def test_escape_while_the_query_is_pending(self):
        world = self.world
        world.publish(1)
        # The version reply takes far longer than the whole test may wait.
        world.start_server("delay=30000")
        world.start_installer()
        world.wait(lambda: world.windows(TITLE), "the installer's window")
        world.press(TITLE, "Escape")
        # The window thread is free while the query runs: the question
        # comes at once, not when the reply does.
        wait_for(lambda: world.windows("Are you sure?"), "the cancel question",
                 timeout=10, describe=world.describe)
        world.press("Are you sure?", "Return")
        wait_for(lambda: world.installer.poll() is not None, "the installer to end",
                 timeout=10, describe=world.describe)
        self.assertEqual(world.installer.returncode, 2, world.installer.stderr.read())
        # It ended while the query was still unanswered.
        self.assertFalse([line for line in world.requests() if "get_package_version" in line])
        log = world.log()
        self.assertIn("Cancelled by the user", log)
        self.assertNotIn("ERROR", log)
        self.assertNotIn("Status: Retrieving file size", log)
        self.assertEqual(world.uploads_text(), [])
        self.assertNothingRunning()

    def run_refused(self, switch):
        """One run against a service whose version reply carries `switch`:
        it must fail with the box before any package request."""
        world = self.world
        world.set_faults("none")
        world.set_faults(switch)
        before = len(world.requests())
        log = self.fail_and_answer_the_box()
        self.assertIn("Status: Installation failed!", log)
        self.assertNotIn("Status: Retrieving file size", log)
        self.assertFalse(os.path.exists(os.path.join(world.topic_dir, "version.txt")))
        self.assertFalse([line for line in world.requests()[before:] if "/packages/" in line])
        self.assertNothingRunning()
        return log

    def test_hostile_file_names(self):
        world = self.world
        world.publish(1)
        world.start_server()
        bashrc = os.path.join(world.home, ".bashrc")
        outside = os.path.join(world.root, "outside", "passwd")
        os.makedirs(os.path.dirname(outside))
        sentinels = {bashrc: b"the user's shell set-up\n",
                     outside: b"root:x:0:0::/root:/bin/sh\n"}
        for path, data in sentinels.items():
            with open(path, "wb") as file:
                file.write(data)
        names = ["../../../../../.bashrc", outside, "a/b.zip", "..", ".",
                 "a" * 256, "..\\..\\..\\..\\..\\.bashrc"]
        tree = None
        for name in names:
            with self.subTest(name=name[:40]):
                log = self.run_refused(urllib.parse.quote("filename=" + name, safe=""))
                self.assertIn("Refused the reply: package_filename", log)
                for path, data in sentinels.items():
                    with open(path, "rb") as file:
                        self.assertEqual(file.read(), data, path)
                # Every run leaves the same files (its assets and its log).
                tree = tree or world.tree()
                self.assertEqual(world.tree(), tree)

    def test_garbage_versions(self):
        world = self.world
        world.publish(1)
        world.start_server()
        for version in ["abc", "-7", "2147483648"]:
            with self.subTest(version=version):
                log = self.run_refused(urllib.parse.quote("version=" + version, safe=""))
                self.assertIn("Refused the reply: package_version", log)

    def test_stalled_transfer_fails(self):
        world = self.world
        world.publish(1)
        # The item index would stall first; this is about the package.
        world.remove_index(1)
        # Ten bytes of the package, then the connection is held. The
        # silence is retried; the retry then finds the package gone.
        world.start_server("stall=10")
        world.start_installer()
        # The web service logs a request once it is over: here, once the
        # installer gave up waiting for the rest.
        world.wait(lambda: any(line.startswith("GET /packages/")
                               for line in world.requests()),
                   "the first attempt to end")
        world.set_faults("none")
        world.set_faults("missing")
        world.wait(lambda: world.windows("Error"), "the failure box")
        world.set_faults("none")
        world.press("Error", "Return")
        self.assertEqual(world.wait_installer(), 1, world.installer.stderr.read())
        log = world.log()
        self.assertIn("Timeout was reached (28)", log)
        self.assertIn("Status: Connection lost. Trying again in 1 s (1 of 5)...", log)
        temp = os.path.join(world.topic_dir, "Temp")
        self.assertEqual([name for name in os.listdir(temp) if name.endswith(".zip")], [])
        uploads = world.wait(world.uploads_text, "the log upload")
        self.assertTrue(any("Timeout was reached" in text for text in uploads), uploads)
        self.assertNothingRunning()

    def test_uninstall_removes_what_was_installed(self):
        world = self.world
        # The user's own things beside the product's must survive.
        os.makedirs(os.path.join(world.data, "applications"))
        for path in (os.path.join(world.desktop_dir, "notes.txt"),
                     os.path.join(world.data, "applications", "editor.desktop")):
            with open(path, "w") as file:
                file.write("mine\n")
        before = world.tree()
        world.publish(1)
        world.start_server()
        self.install()
        wait_for(world.launches, "the application to start")
        self.assertNothingRunning()

        # Kept for a second run, as the first one removes itself.
        copy = os.path.join(world.root, "Uninstaller-copy")
        shutil.copy2(os.path.join(world.topic_dir, "Uninstaller.exe"), copy)
        entry = os.path.join(world.menu_dir, "Uninstall Lumenfield.desktop")
        installed = world.tree()
        # Started from its menu entry it asks first; Escape keeps everything.
        uninstaller = world.start(desktop_exec(entry))
        world.press("Uninstall Lumenfield", "Escape")
        world.wait(lambda: uninstaller.poll() is not None, "the uninstaller to end")
        self.assertEqual(uninstaller.returncode, 2, "a cancel exits 2")
        self.assertEqual(world.tree(), installed)
        # What the user saved in the application's folder is theirs.
        mine = {"my-notes.txt": "notes\n", "saves/game1.sav": "level 3\n"}
        for name, text in mine.items():
            os.makedirs(os.path.dirname(os.path.join(world.core_dir, name)),
                        exist_ok=True)
            with open(os.path.join(world.core_dir, name), "w") as file:
                file.write(text)
        # Asked again and confirmed, it removes and says so.
        uninstaller = world.start(desktop_exec(entry))
        world.press("Uninstall Lumenfield", "Return")
        # It removes itself last, then says it is done.
        world.wait(lambda: not os.path.exists(
            os.path.join(world.topic_dir, "Uninstaller.exe")), "the removal")
        world.press("Uninstall Lumenfield", "Return")
        world.wait(lambda: uninstaller.poll() is not None, "the uninstaller to end")
        with open(uninstaller.output_path) as file:
            self.assertEqual(uninstaller.returncode, 0, file.read())

        # What stays is what was there, the application's own record of its
        # starts, and the install log beside the folder that keeps the
        # user's files (it tells what was kept). The registry's keys went
        # with the product's, since no other program has any.
        allowed = before | {".local", ".local/share", ".local/share/Tarnwick",
                            ".local/share/Tarnwick/InstallLog.txt",
                            ".local/share/Lumenfield",
                            ".local/share/Lumenfield/launched.txt",
                            ".local/share/applications", "Desktop"}
        # The user's files stay where they were, with the folders that hold
        # them and an emptied record that tells a later run so.
        core = os.path.relpath(world.core_dir, world.home)
        allowed |= {core, os.path.dirname(core), os.path.dirname(os.path.dirname(core)),
                    os.path.join(os.path.dirname(os.path.dirname(core)), "manifest.txt"),
                    os.path.join(core, "saves")}
        allowed |= {os.path.join(core, name) for name in mine}
        for name, text in mine.items():
            with open(os.path.join(world.core_dir, name)) as file:
                self.assertEqual(file.read(), text)
        left = world.tree()
        self.assertEqual(sorted(left - allowed), [])
        self.assertEqual(sorted(before - left), [])
        self.assertFalse(os.path.exists(world.registry_key))

        # A second run finds nothing to do and changes nothing.
        again = world.run([copy, "--yes"])
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertEqual(world.tree(), left)
        self.assertIn("Lumenfield is removed.\n", again.stdout)
        self.assertIn(f"2 files you saved in {world.core_dir} were kept.\n"
                      "  my-notes.txt\n  saves/game1.sav\n", again.stdout)

    def test_uninstall_yes_tells_the_truth(self):
        """--yes prints its steps and final words on standard output and
        exits 0 only when everything it meant to remove is gone."""
        world = self.world
        world.publish(1)
        world.start_server()
        self.install()
        wait_for(world.launches, "the application to start")
        self.assertNothingRunning()
        uninstaller = os.path.join(world.topic_dir, "Uninstaller.exe")
        # A Cores folder that leads elsewhere: the program stays, and so
        # does everything that finds it and removes it later.
        cores = os.path.dirname(world.core_dir)
        elsewhere = os.path.join(world.root, "Cores-elsewhere")
        shutil.move(cores, elsewhere)
        os.symlink(elsewhere, cores)
        installed = world.tree()
        result = world.run([uninstaller, "--yes"])
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("Lumenfield is not fully removed. Still there:\n", result.stdout)
        self.assertIn("reached through the link " + cores, result.stdout)
        self.assertNotIn("is removed.", result.stdout)
        self.assertEqual(world.tree(), installed)
        self.assertTrue(os.path.exists(world.registry_key))

        os.remove(cores)
        shutil.move(elsewhere, cores)
        # As if installed before manifests: the whole folder goes, and the
        # run says so before it starts.
        os.remove(os.path.join(world.topic_dir, "manifest.txt"))
        with open(os.path.join(world.core_dir, "my-notes.txt"), "w") as file:
            file.write("notes\n")
        result = world.run([uninstaller, "--yes"])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        lines = result.stdout.splitlines()
        self.assertIn("This installation keeps no record of its files", lines[0])
        self.assertIn(f"the whole folder {world.core_dir} is removed", lines[0])
        self.assertIn("Removing menu and desktop entries...", lines)
        # The steps name the product; the paths are in the lines after.
        self.assertIn("Removing Lumenfield's program files...", lines)
        self.assertIn("removed " + world.core_dir, lines)
        self.assertEqual(lines[-1], "Lumenfield is removed.")
        self.assertEqual(result.stderr, "")
        self.assertFalse(os.path.exists(world.registry_key))
        # Nothing else of the maker's was there: its folder and log go, and
        # so do the registry's folders.
        for folder in ("Tarnwick", "registry"):
            self.assertFalse(os.path.exists(os.path.join(world.data, folder)), folder)


def _failure_test(name):
    switches, corrupt = FAILURES[name]

    def test(self):
        self.check_failure(switches, corrupt)
    test.__name__ = f"test_failure_{name}"
    return test


for _name in FAILURES:
    setattr(E2ETest, f"test_failure_{_name}", _failure_test(_name))


if __name__ == "__main__":
    unittest.main()
