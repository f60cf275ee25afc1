#!/usr/bin/env python3
"""Every failure tells the user what happened and what to do: after the
failure box's own sentence and before the support line, a "What happened:"
paragraph names what failed and a "What to do:" paragraph gives one next
step, the same in the window's box and in the output of -silent; refused
packages included. One table of ways a run fails, each set up for real
(no web service, a silent one, a name that does not exist, the web
service's fault switches, a package that is no zip archive).

Run through CTest (which sets INSTALLER_E2E_*):
    reason_test.py ReasonTest.test_reasons_in_the_box
"""

import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import TOPIC, World, setting, wait_for  # noqa: E402
from installed_version import sign_as_publisher  # noqa: E402

SENTENCE = ("We're sorry, but the installation was not able to succeed.  You "
            "may need to try installing again.")
SUPPORT = ("If the problem persists, please contact Lumenfield support at "
           "support@lumenfield.example.")
NOWHERE = "no-such-host.invalid"


def reasons(port):
    """(name, web service switches or None for no service, the reason)."""
    return [
        ("refused", None,
         f"The web service at 127.0.0.1:{port} could not be reached: the "
         "connection was refused."),
        ("error reply", ["error"],
         'The web service answered with an error: "fault switch error is '
         'on".'),
        ("offline reply", ["offline"],
         'The web service answered that it is offline: "maintenance".\n\n'
         "What to do: Try again later."),
        ("unknown host", [f"url=http://{NOWHERE}/packages/Lumenfield-1.zip"],
         f"The package server at {NOWHERE}:80 could not be reached: the name "
         f"{NOWHERE} was not found."),
        ("404", ["missing"], "The package is not on the server (HTTP status 404)"),
        ("500", ["status=500"], "The server failed (HTTP status 500)"),
        # Every attempt is cut at the same byte: the retries run out.
        ("cut", ["cut=40000", "noranges"],
         "The transfer from the package server was cut: the connection "
         "closed after 40000 of "),
        ("not a zip", [], "The downloaded package is not a valid zip archive."),
        # Last: it waits for the query's own time-out of 30 seconds.
        ("timeout", ["delay=45000"],
         f"The web service at 127.0.0.1:{port} did not answer in time (the "
         "connection timed out)."),
    ]


class ReasonTest(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)
        self.world.publish(1)

    def serve(self, name, switches):
        world = self.world
        if world.server is not None:
            world.server.terminate()
            world.server.wait()
            world.server = None
        if name == "not a zip":
            # Signed as the publisher signs, so only the archive is wrong.
            folder = os.path.join(world.packages, TOPIC, "1")
            package = os.path.join(folder, "Lumenfield-1.zip")
            with open(package, "wb") as file:
                file.write(b"this is no zip archive\n" * 2000)
            sign_as_publisher(package, 1)
        if switches is not None:
            world.start_server(*switches)

    def calm_down(self):
        """The run's log upload at its end must not wait for the faults."""
        if self.world.server is not None:
            self.world.set_faults("none")

    def check(self, text, reason):
        paragraph = f"{SENTENCE}\n\nWhat happened: {reason}"
        self.assertIn(paragraph, text)
        start = text.index(paragraph)
        # One next step, then the support line.
        self.assertRegex(text[start:], "\n\nWhat to do: [^\n]+\n\n" + re.escape(SUPPORT))

    def test_reasons_in_the_box(self):
        world = self.world
        world.start_display()
        for name, switches, reason in reasons(world.port):
            with self.subTest(name):
                self.serve(name, switches)
                # Each run starts the log afresh.
                if os.path.exists(world.log_path):
                    os.remove(world.log_path)
                world.start_installer("-nolaunch")
                world.wait(lambda: world.windows("Error"), "the failure box")
                self.calm_down()
                world.press("Error", "Return")
                self.assertEqual(world.wait_installer(), 1)
                # The box's text, as the log records what it showed.
                log = world.log()
                self.assertIn(f'Message box "Error": {SENTENCE}\n\n'
                              f"What happened: {reason}", log)
                self.assertIn("\n\nWhat to do: ",
                              log[log.index('Message box "Error"'):])

    def test_refusals_say_what_happened_in_the_box(self):
        """A package the publisher's key refuses, and an older version than
        the installed one: their boxes too say what happened and what to do
        (the words of the reasons are the signature checks' own)."""
        world = self.world
        world.start_display()
        keys = os.path.join(world.root, "keys")
        os.makedirs(keys)
        subprocess.run(["minisign", "-G", "-W", "-p", os.path.join(keys, "other.pub"),
                        "-s", os.path.join(keys, "other.key")],
                       check=True, capture_output=True, stdin=subprocess.DEVNULL)
        world.publish(2)
        world.start_server()
        env = world.environment()
        env.pop("DISPLAY", None)
        subprocess.run([setting("INSTALLER_E2E_INSTALLER"), "-silent", "-nolaunch"],
                       cwd=world.home, env=env, check=True, capture_output=True,
                       timeout=60)
        world.settle()
        folder = os.path.join(world.packages, TOPIC)
        for case in ("signed with another key", "older than the installed one"):
            with self.subTest(case):
                shutil.rmtree(folder)
                if case == "signed with another key":
                    world.publish(2)
                    # The whole package, not the changes its index names.
                    world.remove_index(2)
                    package = os.path.join(folder, "2", "Lumenfield-2.zip")
                    subprocess.run(["minisign", "-S", "-s", os.path.join(keys, "other.key"),
                                    "-m", package, "-t", "file:Lumenfield-2.zip version:2"],
                                   check=True, capture_output=True,
                                   stdin=subprocess.DEVNULL)
                else:
                    world.publish(1)
                os.remove(world.log_path)
                world.start_installer("-update", "-nolaunch")
                world.wait(lambda: world.windows("Error"), "the refusal's box")
                world.press("Error", "Return")
                self.assertEqual(world.wait_installer(), 1)
                log = world.log()
                box = log[log.index('Message box "Error": '):]
                # A signed older version is no forgery: its box says it is
                # older, not that it could not be verified.
                sentence = ("The downloaded package could not be verified as coming "
                            "from Tarnwick Inc\\. Nothing was changed\\."
                            if case == "signed with another key" else
                            "We.re sorry, but the update was not able to "
                            "succeed\\.  You may need to try installing again\\.")
                self.assertRegex(box, "^Message box \"Error\": " + sentence +
                                 "\n\nWhat happened: [^\n]+"
                                 "\n\nWhat to do: [^\n]+\n")

    def test_reasons_in_silent_output(self):
        world = self.world
        env = world.environment()
        env.pop("DISPLAY", None)
        for name, switches, reason in reasons(world.port):
            with self.subTest(name):
                self.serve(name, switches)
                # Each run starts the log afresh.
                if os.path.exists(world.log_path):
                    os.remove(world.log_path)
                installer = subprocess.Popen(
                    [setting("INSTALLER_E2E_INSTALLER"), "-silent", "-nolaunch"],
                    cwd=world.home, env=env, stdout=subprocess.DEVNULL,
                    stderr=subprocess.PIPE, text=True)
                world.installer = installer
                wait_for(lambda: "Message box" in world.log() or
                         installer.poll() is not None, "the failure message")
                self.calm_down()
                _, errors = installer.communicate(timeout=60)
                world.settle()
                self.assertEqual(installer.returncode, 1, errors)
                self.check(errors, reason)
                # The log keeps the technical entry beside the user's words.
                self.assertIn("ERROR:", world.log())


if __name__ == "__main__":
    unittest.main()
