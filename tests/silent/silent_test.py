#!/usr/bin/env python3
"""Unattended runs of the demo installer with no display at all: no X
server, DISPLAY and WAYLAND_DISPLAY unset. The program is run as a script or
a deployment tool runs it, and checked by its exit status, what it prints on
standard error (plain lines through a pipe, one redrawn line on a terminal)
and what it leaves behind. The world (home, web service) comes from the
end-to-end harness.

Run through CTest (which sets INSTALLER_E2E_*), one test per CTest entry:
    silent_test.py SilentTest.test_install
"""

import fcntl
import os
import pty
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "e2e"))
from harness import APP, TOPIC, WAIT_SECONDS, World, setting, wait_for  # noqa: E402
from installed_version import sign_as_publisher  # noqa: E402

SUPPORT = ("If the problem persists, please contact Lumenfield support at "
           "support@lumenfield.example.")
FAILED_BOX = ("Error: We're sorry, but the installation was not able to "
              "succeed.  You may need to try installing again.\n\n"
              "What happened: ")


def statuses(noun):
    return [f"Starting {noun}...",
            "Retrieving file size for application package...",
            "Downloading application package...",
            "Unzipping application package...", "Creating links...",
            "Registering...", f"{noun.capitalize()} complete!", "Launching app..."]


class SilentTest(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)

    def environment(self, display=None):
        env = self.world.environment()
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        if display is not None:
            env["DISPLAY"] = display
        return env

    def run_installer(self, *arguments, display=None):
        """Runs the installer to its end with standard error on a pipe."""
        done = subprocess.run([setting("INSTALLER_E2E_INSTALLER"), *arguments],
                              cwd=self.world.home, env=self.environment(display),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, timeout=WAIT_SECONDS)
        self.world.settle()
        return done

    def start_installer(self, *arguments):
        self.world.installer = subprocess.Popen(
            [setting("INSTALLER_E2E_INSTALLER"), *arguments], cwd=self.world.home,
            env=self.environment(), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            text=True)
        return self.world.installer

    def installed_version(self):
        path = os.path.join(self.world.topic_dir, "version.txt")
        if not os.path.exists(path):
            return None
        with open(path) as file:
            return file.read()

    def installed_name(self):
        with open(os.path.join(self.world.core_dir, "data", "version-name.txt")) as file:
            return file.read()

    def assertPlainLines(self, stderr, noun):
        self.assertNotIn("\r", stderr)
        lines = stderr.splitlines()
        for status in statuses(noun):
            self.assertIn(status, lines)
        # Progress comes as whole lines, one per tenth at most, each the
        # status, the percentage and the bytes; the last one at 100%. (A fast
        # local transfer may end between two looks at it, so which tenths
        # show is not fixed.)
        progress = [line for line in lines if "%" in line]
        self.assertTrue(progress, stderr)
        self.assertLessEqual(len(progress), 10, stderr)
        for line in progress:
            self.assertRegex(
                line, r"^\w.*\.\.\. +\d+%( +[\d.]+ KBps)? +[\d.]+/[\d.]+ [KM]B$")
        self.assertRegex(progress[-1], r"\.\.\. +100% ")

    def wait_until_closed(self):
        """The launched application ends by itself; an update waits for it."""
        wait_for(self.world.launches, "the application to start")
        wait_for(lambda: not self.world.processes_inside(),
                 "every process of the run to end")

    def install_first(self):
        world = self.world
        world.publish(1)
        world.start_server()
        done = self.run_installer("-silent")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.wait_until_closed()

    # -- the runs ------------------------------------------------------
    def test_install(self):
        world = self.world
        world.publish(1)
        world.start_server()
        done = self.run_installer("-silent")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertPlainLines(done.stderr, "installation")
        self.assertEqual(self.installed_version(), "1")
        self.assertTrue(os.access(os.path.join(world.core_dir, APP), os.X_OK))
        log = world.log()
        for status in statuses("installation"):
            self.assertIn("Status: " + status, log)
        wait_for(lambda: [line for line in world.launches() if "Lumenfield 1 " in line],
                 "Lumenfield 1 to start")
        self.assertEqual(world.uploads_text(), [], "a successful run uploads no log")

    def test_update_either_order_and_without_a_display(self):
        world = self.world
        world.publish(1)
        world.start_server()
        # Without -silent and without a display it runs the same way, and
        # says why.
        done = self.run_installer()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("No display: running without a window, as with -silent.",
                      done.stderr)
        self.assertPlainLines(done.stderr, "installation")
        self.wait_until_closed()
        world.publish(2)
        # With the item index, the second update would find nothing to
        # fetch; these lines are the whole package's.
        world.remove_index(2)
        for arguments in (["-update", "-silent"], ["--silent", "-update"]):
            with self.subTest(arguments=arguments):
                done = self.run_installer(*arguments)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertPlainLines(done.stderr, "update")
                self.assertNotIn("No display", done.stderr)
                self.assertEqual(self.installed_version(), "2")
                self.assertEqual(self.installed_name(), "Lumenfield 2\n")
                self.wait_until_closed()

    def check_failure(self, switches, reason, server_up=True):
        world = self.world
        world.publish(1)
        if server_up:
            world.start_server(*switches)
        done = self.run_installer("-silent")
        self.assertEqual(done.returncode, 1, done.stderr)
        # The reason's paragraph, then the support line.
        self.assertRegex(done.stderr, re.escape(FAILED_BOX) + "[^\n]*" +
                         re.escape(reason) + "[^\n]*\n\n" + re.escape(SUPPORT))
        self.assertIn("Installation failed!", done.stderr.splitlines())
        self.assertNotIn("Launching app...", done.stderr)
        self.assertIsNone(self.installed_version())
        self.assertIn("Status: Installation failed!", world.log())
        self.assertEqual(world.launches(), [])
        if server_up:
            # The log with its errors went to the web service, as it does
            # after the window's failure box.
            uploads = world.wait(world.uploads_text, "the log upload")
            self.assertTrue(any("ERROR:" in text for text in uploads), uploads)

    def test_failure_missing_package(self):
        self.check_failure(["missing"], "The package is not on the server")

    def test_failure_server_down(self):
        self.check_failure([], "could not be reached: the connection was refused",
                           server_up=False)

    def test_failure_cut_transfer(self):
        # Every attempt is cut at the same byte: the retries run out.
        self.check_failure(["cut=40000", "noranges"],
                           "was cut: the connection closed after")

    def test_interrupt_during_download_keeps_the_previous_version(self):
        world = self.world
        self.install_first()
        world.publish(2)
        # Slow enough that the download is surely still running when the
        # signal comes.
        world.set_faults("rate=8000")
        temp = os.path.join(world.topic_dir, "Temp")
        for number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=number.name):
                for name in os.listdir(temp):
                    os.remove(os.path.join(temp, name))
                installer = self.start_installer("-update", "-silent")
                wait_for(lambda: installer.poll() is not None or any(
                    name.endswith(".zip") and os.path.getsize(os.path.join(temp, name))
                    for name in os.listdir(temp)), "the download to begin")
                self.assertIsNone(installer.poll(), "the run ended before the signal")
                installer.send_signal(number)
                installer.wait(timeout=WAIT_SECONDS)
                stderr = installer.stderr.read()
                installer.stderr.close()
                self.assertEqual(installer.returncode, 2, stderr)
                self.assertIn("Interrupted: cancelling.", stderr)
                self.assertNotIn("Update complete!", stderr)
                self.assertNotIn("Error:", stderr)
                self.assertEqual(self.installed_version(), "1")
                self.assertEqual(self.installed_name(), "Lumenfield 1\n")
                self.assertEqual(len(world.launches()), 1)
                self.assertIn("Cancelled by the user", world.log())
        wait_for(lambda: not world.processes_inside(), "every process to end")

    def test_terminal_line_is_redrawn_in_place(self):
        world = self.world
        world.publish(1)
        # Slow enough for several redraws and a speed figure (shown every 100
        # samples of 10 ms).
        world.start_server("rate=20000")
        main, secondary = pty.openpty()
        installer = subprocess.Popen(
            [setting("INSTALLER_E2E_INSTALLER"), "-silent"], cwd=world.home,
            env=self.environment(), stdout=subprocess.DEVNULL, stderr=secondary)
        os.close(secondary)
        world.installer = installer
        output = b""
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            ready, _, _ = select.select([main], [], [], 0.5)
            if ready:
                try:
                    piece = os.read(main, 4096)
                except OSError:  # the terminal's other side has closed
                    break
                if not piece:
                    break
                output += piece
            elif installer.poll() is not None:
                break
        os.close(main)
        self.assertEqual(installer.wait(timeout=WAIT_SECONDS), 0, output)
        text = output.decode()
        # One line, drawn again and again from its start, cleared to its end.
        redraws = text.split("\r")
        downloading = [part for part in redraws
                       if part.startswith("Downloading application package... [")]
        self.assertGreaterEqual(len(downloading), 3, text)
        for part in downloading:
            self.assertRegex(part, r"\[[#.]{20}\] +\d+%.* KB\x1b\[K$")
        self.assertIn("KBps", text)  # the speed, once a figure is known
        self.assertTrue(any(part.startswith("Launching app...") for part in redraws), text)
        self.assertTrue(text.endswith("\n"), repr(text[-80:]))
        # A terminal turns each line feed into "\r\n": only the status line
        # redraws may stand alone.
        self.assertNotIn("\nDownloading", text)

    def test_nolaunch_and_unknown_commands(self):
        world = self.world
        world.publish(1)
        world.start_server()
        done = self.run_installer("-silent", "-bogus", "-nolaunch")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("Unknown command ignored: -bogus", done.stderr)
        self.assertIn("Installation complete!", done.stderr)
        self.assertNotIn("Launching app...", done.stderr)
        self.assertEqual(self.installed_version(), "1")
        log = world.log()
        self.assertIn("Unknown command ignored: -bogus", log)
        self.assertIn("Not launching app: -nolaunch", log)
        self.assertNotIn("Status: Launching app...", log)
        # Whatever the run started has ended, so a launch would have
        # written its record.
        world.settle()
        self.assertEqual(world.launches(), [])

    def test_an_application_that_cannot_start_exits_4(self):
        """Installed and registered, but the application does not start
        (here: its program lost its execute bits in the package): exit 4,
        and the output says what happened, not that all went well."""
        world = self.world
        world.publish(1)
        world.remove_index(1)
        folder = os.path.join(world.packages, TOPIC, "1")
        path = os.path.join(folder, "Lumenfield-1.zip")
        with zipfile.ZipFile(path) as source:
            items = [(item, source.read(item)) for item in source.infolist()]
        with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
            for item, data in items:
                if item.filename == APP:
                    item.external_attr = (0o100644 << 16)
                archive.writestr(item, data)
        sign_as_publisher(path, 1)
        world.start_server()
        done = self.run_installer("-silent")
        self.assertEqual(done.returncode, 4, done.stderr)
        lines = done.stderr.splitlines()
        self.assertIn("Installation complete!", lines)
        self.assertIn("Error: We're sorry, but we could not launch the application.  You "
                      "may need to launch it manually from your start menu or desktop, or "
                      "try installing again.", lines)
        self.assertEqual(lines[-1], "Installation complete, but Lumenfield could not be "
                                    "started.")
        self.assertEqual(self.installed_version(), "1")
        self.assertTrue(os.path.exists(os.path.join(world.menu_dir, "Lumenfield.desktop")))
        self.assertEqual(world.launches(), [])

    def test_silent_never_contacts_a_display(self):
        world = self.world
        world.publish(1)
        # The update to the same version takes the whole package again.
        world.remove_index(1)
        world.start_server()
        # An X display on TCP that records who connects.
        listener, number = None, None
        for candidate in range(40, 100):
            listener = socket.socket()
            try:
                listener.bind(("127.0.0.1", 6000 + candidate))
                number = candidate
                break
            except OSError:
                listener.close()
        self.assertIsNotNone(number, "no free display port")
        listener.listen(4)
        listener.setblocking(False)
        self.addCleanup(listener.close)
        done = self.run_installer("-silent", display=f"127.0.0.1:{number}")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertPlainLines(done.stderr, "installation")
        with self.assertRaises(BlockingIOError):
            listener.accept()
        self.wait_until_closed()

        # A named display that cannot be opened: the run goes on without a
        # window and says so.
        listener.close()
        done = self.run_installer("-update", display=f"127.0.0.1:{number}")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("The display cannot be opened", done.stderr)
        self.assertPlainLines(done.stderr, "update")

    # -- runs that cannot start --------------------------------------
    def run_in_data_folder(self, data, *arguments):
        """Runs the installer with `data` (text or bytes) as its data
        folder; standard error is decoded with its odd bytes kept."""
        env = self.environment()
        env["XDG_DATA_HOME"] = os.fsdecode(data)
        done = subprocess.run([setting("INSTALLER_E2E_INSTALLER"), *arguments],
                              cwd=self.world.home, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=WAIT_SECONDS)
        done.stderr = done.stderr.decode(errors="surrogateescape")
        return done

    def web_requests(self):
        return [line for line in self.world.requests()
                if line.startswith(("GET ", "HEAD ", "POST "))]

    def test_refused_starts_say_why(self):
        world = self.world
        world.publish(1)
        world.start_server()
        tarnwick = os.path.join(world.data, "Tarnwick")
        # Another run holds the product's lock.
        os.makedirs(world.topic_dir)
        with open(os.path.join(world.topic_dir, "installer.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            done = self.run_installer("-silent", "-nolaunch")
        self.assertEqual(done.returncode, 3, done.stderr)
        self.assertIn("Lumenfield Installer is already running.", done.stderr)
        self.assertNotIn("its log:", done.stderr)
        # The data folder is taken by a plain file: the folder and the
        # system's reason.
        shutil.rmtree(tarnwick)
        with open(tarnwick, "w") as blocker:
            blocker.write("not a folder")
        done = self.run_installer("-silent", "-nolaunch")
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("Error: We're sorry, but the installer cannot use its data "
                      "folder:\n" + tarnwick + "\n\n", done.stderr)
        self.assertIn("File exists", done.stderr)
        self.assertNotIn("its log:", done.stderr)
        self.assertEqual(self.web_requests(), [], "nothing was asked of the web service")

    def test_long_data_folders(self):
        world = self.world
        world.publish(1)
        world.start_server()
        # 222 characters once left no room for the paths below; the
        # system's own limit leaves plenty.
        base = os.path.join(world.root, "d")
        long_ok = base + "/" + "o" * (222 - len(base) - 1)
        self.assertEqual(len(long_ok), 222)
        done = self.run_in_data_folder(long_ok, "-silent", "-nolaunch")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("Installation complete!", done.stderr.splitlines())
        with open(os.path.join(long_ok, "Tarnwick", "P_Quillon_01",
                               "version.txt")) as file:
            self.assertEqual(file.read(), "1")
        # So long that the installation's paths would pass the system's
        # limit: refused with the reason, nothing made below it.
        too_long = base
        while len(too_long) < 4060:
            too_long += "/" + "t" * 19
        os.makedirs(too_long)
        done = self.run_in_data_folder(too_long, "-silent", "-nolaunch")
        self.assertEqual(done.returncode, 1, done.stderr)
        # Named by its start, its end and its length, so that the box
        # still fits on the screen.
        self.assertRegex(done.stderr, "cannot use its data folder:\n" +
                         re.escape(too_long[:100]) + "[^\n]*\u2026" +
                         re.escape(too_long[-100:]) +
                         re.escape(f" ({len(too_long)} characters)\n"))
        self.assertIn("longer than the system allows", done.stderr)
        self.assertEqual(os.listdir(too_long), [])

    def test_data_folder_entries_cannot_name(self):
        world = self.world
        world.publish(1)
        world.start_server()
        # Desktop entries and the uninstall entry could never name these.
        cases = [(b"bad\xffname", "bad\\xFFname", "invalid UTF-8 (byte 0xFF)"),
                 (b"two\nlines", "two\\nlines", "control character U+000A")]
        for name, shown, why in cases:
            with self.subTest(shown=shown):
                data = os.path.join(os.fsencode(world.root), b"homes", name)
                done = self.run_in_data_folder(data, "-silent", "-nolaunch")
                self.assertEqual(done.returncode, 1, done.stderr)
                folder = os.path.join(world.root, "homes", shown)
                self.assertIn("cannot use its data folder:\n" + folder + "\n",
                              done.stderr)
                self.assertIn(why, done.stderr)
                self.assertIn("Nothing was changed.", done.stderr)
                self.assertFalse(os.path.exists(os.path.join(world.root, "homes")))
                self.assertEqual(self.web_requests(), [], "no download began")

    def test_help(self):
        for argument in ("-help", "--help", "-h"):
            with self.subTest(argument=argument):
                done = self.run_installer(argument)
                self.assertEqual(done.returncode, 0, done.stderr)
                for part in ("-silent", "-nolaunch", "-update", "Exit status",
                             "0  done", "1  failed", "2  cancelled",
                             "4  installed and registered", "Log: " + self.world.log_path):
                    self.assertIn(part, done.stdout)
                self.assertEqual(done.stderr, "")
        # Nothing ran: no folders, no log.
        self.assertFalse(os.path.exists(os.path.join(self.world.data, "Tarnwick")))


if __name__ == "__main__":
    unittest.main()
