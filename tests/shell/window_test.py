#!/usr/bin/env python3
"""The installer's window on a real X server (Xvfb, no window manager),
driven with xdotool the way a user drives it: the cancel question on Escape,
keys that must do nothing, dragging by any point. Runs the test product of
this folder against the development web service; the world around it (home,
X server, web service) comes from the end-to-end harness.

Run through CTest, which sets INSTALLER_E2E_* and INSTALLER_SHELL_ARTIFACTS:
    window_test.py WindowTest.test_drag_moves_the_window
"""

import os
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "e2e"))
from harness import World, wait_for  # noqa: E402

TITLE = "Lumenfield Installer"
QUESTION = "Are you sure?"
# Bytes per second of the package transfer: slow enough that the download
# is still running while the test talks to the window.
SLOW = "rate=6000"
# Where the body stops in the painting test, about half of the package.
STALL_AT = 60000
# The transfer of each test that needs another than SLOW: the painting test
# lets the bar grow a column or two a tick for a second, then stops it.
TRANSFERS = {
    "test_a_bar_painted_in_slivers_looks_as_one_painted_whole":
        [f"rate={STALL_AT}", f"stall={STALL_AT}"],
}


def hold_display(test, display):
    """Keeps one client connected to the X server for the test's length.
    An X server resets when its last client leaves, and a program that
    connects during the reset finds no display; SDL's own probe (connect,
    leave, connect again) runs into that on an otherwise empty server."""
    holder = subprocess.Popen(
        ["xdotool", "search", "--sync", "--name", "^no window has this name$"],
        env={**os.environ, "DISPLAY": display},
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def release():
        holder.terminate()
        holder.wait()
    test.addCleanup(release)


class WindowTest(unittest.TestCase):
    def setUp(self):
        self.world = World()
        self.addCleanup(self.world.close)
        self.world.start_display()
        hold_display(self, self.world.display)
        if self._testMethodName.endswith("_under_a_window_manager"):
            self.start_window_manager()
        self.world.publish(1)
        self.world.start_server(*TRANSFERS.get(self._testMethodName, [SLOW]))
        self.world.start_installer()
        installer = self.world.installer
        wait_for(lambda: self.world.windows(TITLE) or installer.poll() is not None,
                 "the installer's window")
        if installer.poll() is not None:
            self.fail(f"the installer ended ({installer.returncode}) before "
                      f"its window showed:\n{installer.stderr.read()}\n"
                      f"{self.world.log()}")
        self.window = self.world.windows(TITLE)[0]
        # Xvfb puts the pointer in the middle of the screen, over the
        # window; keep it out of the way of the keyboard tests.
        self.xdotool("mousemove", "0", "0")

    def start_window_manager(self):
        manager = subprocess.Popen(
            ["openbox", "--sm-disable"],
            env={**os.environ, "DISPLAY": self.world.display},
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def stop():
            manager.terminate()
            manager.wait()
        self.addCleanup(stop)
        # The manager owns the screen once it has set its check window.
        wait_for(lambda: "_NET_SUPPORTING_WM_CHECK" in subprocess.run(
            ["xprop", "-root", "-display", self.world.display],
            capture_output=True, text=True).stdout, "the window manager")

    def xdotool(self, *arguments):
        return subprocess.run(
            ["xdotool", *arguments], check=True, capture_output=True, text=True,
            env={**os.environ, "DISPLAY": self.world.display}).stdout

    def geometry(self, window):
        lines = self.xdotool("getwindowgeometry", window).splitlines()
        x, y = lines[1].split()[1].split(",")
        w, h = lines[2].split()[1].split("x")
        return int(x), int(y), int(w), int(h)

    def position(self):
        return self.geometry(self.window)[:2]

    def downloaded(self):
        temp = os.path.join(self.world.topic_dir, "Temp")
        if not os.path.isdir(temp):
            return 0
        return sum(os.path.getsize(os.path.join(temp, name))
                   for name in os.listdir(temp) if name.endswith(".zip"))

    def grows_from(self, size):
        return lambda: self.downloaded() > size

    def pixels(self):
        return subprocess.run(
            ["xwd", "-id", self.window, "-silent", "-display", self.world.display],
            check=True, capture_output=True).stdout

    def test_escape_asks_cancel_keeps_running_ok_closes(self):
        world = self.world
        wait_for(self.grows_from(0), "the download to begin")
        artifacts = os.environ.get("INSTALLER_SHELL_ARTIFACTS")
        if artifacts:
            os.makedirs(artifacts, exist_ok=True)
            world.screenshot(os.path.join(artifacts, "window_mid_download.png"))

        # Keys other than Escape, Alt+F4 among them, neither ask nor close:
        # after them Escape still finds the window and opens one question.
        world.press(TITLE, "a")
        world.press(TITLE, "Return")
        world.press(TITLE, "alt+F4")
        world.press(TITLE, "Escape")
        boxes = wait_for(lambda: world.windows(QUESTION), "the question")
        self.assertEqual(len(boxes), 1)
        self.assertEqual(world.windows(TITLE), [self.window])
        if artifacts:
            world.screenshot(os.path.join(artifacts, "cancel_question.png"))
        # The transfer goes on behind the open question.
        size = self.downloaded()
        wait_for(self.grows_from(size), "the download to go on behind the box")

        # Cancel, clicked, keeps the run going. The buttons sit centred at
        # the foot of the box: OK, then Cancel, 88 x 28 with a 10-pixel gap
        # and an 18-pixel margin below.
        box_x, box_y, box_w, box_h = self.geometry(boxes[0])
        cancel_x = box_x + (box_w - 186) // 2 + 98 + 44
        cancel_y = box_y + box_h - 18 - 14
        self.xdotool("mousemove", str(cancel_x), str(cancel_y))
        self.xdotool("click", "1")
        wait_for(lambda: not world.windows(QUESTION), "the question to close")
        size = self.downloaded()
        wait_for(self.grows_from(size), "the download to go on after Cancel")
        self.assertIsNone(world.installer.poll())

        # OK (Enter in the box) closes the window and ends the program.
        world.press(TITLE, "Escape")
        wait_for(lambda: world.windows(QUESTION), "the question again")
        world.press(QUESTION, "Return")
        self.assertEqual(world.wait_installer(), 2)
        self.assertEqual(world.windows(TITLE), [])
        self.assertNotIn("Status: Installation complete!", world.log())

    def test_close_request_asks_cancel_under_a_window_manager(self):
        # With a window manager, Alt+F4 is its close request; like the
        # title bar's close it must ask the Escape question, not end the
        # run unasked.
        world = self.world
        wait_for(self.grows_from(0), "the download to begin")
        world.press(TITLE, "alt+F4")
        boxes = wait_for(lambda: world.windows(QUESTION), "the question")
        self.assertEqual(len(boxes), 1)
        # A second close request while it is open asks no second question:
        # it reaches the question, whose own close means Cancel.
        world.press(TITLE, "alt+F4")
        self.assertLessEqual(len(world.windows(QUESTION)), 1)
        if world.windows(QUESTION):
            world.press(QUESTION, "Escape")
        wait_for(lambda: not world.windows(QUESTION), "the question to close")
        size = self.downloaded()
        wait_for(self.grows_from(size), "the download to go on after Cancel")
        self.assertIsNone(world.installer.poll())

        world.press(TITLE, "alt+F4")
        wait_for(lambda: world.windows(QUESTION), "the question again")
        world.press(QUESTION, "Return")
        self.assertEqual(world.wait_installer(), 2)
        self.assertNotIn("Status: Installation complete!", world.log())

    def test_interrupt_signal_cancels(self):
        world = self.world
        wait_for(self.grows_from(0), "the download to begin")
        # Ctrl+C in the terminal that started it, or a SIGTERM from a
        # session manager: the window closes as after a confirmed cancel.
        world.installer.send_signal(signal.SIGINT)
        self.assertEqual(world.wait_installer(), 2)
        self.assertEqual(world.windows(TITLE), [])
        self.assertIn("Cancelled by the user", world.log())
        self.assertNotIn("Status: Installation complete!", world.log())

    def test_drag_moves_the_window(self):
        start_x, start_y = self.position()
        # Pressed over the status line, away from the picture: any point
        # of the window drags it.
        self.xdotool("mousemove", str(start_x + 40), str(start_y + 300))
        self.xdotool("mousedown", "1")
        for step in range(1, 6):
            self.xdotool("mousemove", str(start_x + 40 + 30 * step),
                         str(start_y + 300 - 20 * step))
        self.xdotool("mouseup", "1")
        wait_for(lambda: self.position() == (start_x + 150, start_y - 100),
                 "the window to follow the pointer")
        # Released: moving the pointer again leaves the window where it is.
        self.xdotool("mousemove", "5", "5")
        self.xdotool("mousedown", "1")
        self.xdotool("mouseup", "1")
        self.assertEqual(self.position(), (start_x + 150, start_y - 100))

    def test_a_bar_painted_in_slivers_looks_as_one_painted_whole(self):
        # While bytes arrived the window painted only the columns the bar's
        # end passed; mapped again, it paints everything at once. Both must
        # give the same picture, to the pixel.
        wait_for(lambda: self.downloaded() >= STALL_AT, "the body to stop")
        shots = [self.pixels()]

        def settled():
            shots.append(self.pixels())
            return shots[-1] == shots[-2]
        wait_for(settled, "the window to stop changing")
        self.xdotool("windowunmap", "--sync", self.window)
        self.xdotool("windowmap", "--sync", self.window)
        wait_for(lambda: self.pixels() == shots[-1],
                 "the window painted whole to look as painted in slivers")
        self.assertIsNone(self.world.installer.poll())


if __name__ == "__main__":
    unittest.main()
