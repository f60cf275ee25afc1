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
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "e2e"))
from harness import WAIT_SECONDS, HarnessError, World, wait_for  # noqa: E402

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
    # Every reply waits: the version query, then the size request.
    "test_detail_line_at_three_moments": ["delay=1500"],
    "test_bar_reaches_the_end_without_a_jump": ["rate=40000"],
    "test_cancel_question_holds_the_launch": ["rate=40000"],
}
# What a test's installer finds in its environment beside the world's.
ENVIRONMENTS = {
    "test_detail_line_at_three_moments": {"INSTALLER_PAUSE_AT": "unzip"},
    "test_bar_reaches_the_end_without_a_jump":
        {"INSTALLER_PAUSE_AT": "before-exchange"},
}
# A test's screen: its size and dots per inch.
SCREENS = {
    "test_twice_as_large_on_a_192_dpi_screen": ("3840x2160x24", 192),
}
# The window's background and the bar's parts (the demo's pictures).
BACKGROUND = (231, 245, 251)
BAR_EMPTY_RED = 162
CLOSE_HOVER = (31, 130, 197)


class Frame:
    """A window's pixels as a person sees them: RGB rows read with xwd."""

    def __init__(self, display, window):
        xwd = subprocess.run(["xwd", "-id", window, "-silent", "-display", display],
                             check=True, capture_output=True).stdout
        size = subprocess.run(["convert", "xwd:-", "-format", "%w %h", "info:"],
                              input=xwd, check=True, capture_output=True, text=False).stdout
        self.width, self.height = (int(n) for n in size.split())
        self.pixels = subprocess.run(["convert", "xwd:-", "-depth", "8", "rgb:-"],
                                     input=xwd, check=True, capture_output=True).stdout

    def at(self, x, y):
        at = (y * self.width + x) * 3
        return tuple(self.pixels[at:at + 3])

    def ink(self, top, bottom, left=0, right=None):
        """Columns (left to right) of rows top..bottom that hold anything
        but the window's background."""
        right = self.width if right is None else right
        return [x for x in range(left, right)
                if any(self.at(x, y) != BACKGROUND for y in range(top, bottom))]

    def bar_fill(self, scale=1):
        """The filled share of the bar, read along its middle row."""
        y = round(216 * scale)
        left, right = round(21 * scale), round(379 * scale)
        filled = sum(1 for x in range(left, right) if self.at(x, y)[0] < 120)
        return filled / (right - left)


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
        screen, dpi = SCREENS.get(self._testMethodName, ("1024x768x24", None))
        self.world.start_display(screen, dpi)
        hold_display(self, self.world.display)
        if self._testMethodName.endswith("_under_a_window_manager"):
            self.start_window_manager()
        self.world.publish(1)
        self.world.start_server(*TRANSFERS.get(self._testMethodName, [SLOW]))
        self.world.start_installer(env=ENVIRONMENTS.get(self._testMethodName))
        installer = self.world.installer
        wait_for(lambda: self.world.windows(TITLE) or installer.poll() is not None,
                 "the installer's window")
        if installer.poll() is not None:
            self.fail(f"the installer ended ({installer.returncode}) before "
                      f"its window showed:\n{installer.stderr.read()}\n"
                      f"{self.world.log()}")
        self.window = self.world.windows(TITLE)[0]
        self.said_lines = []
        self.follow_standard_error(installer)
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

    def frame(self, window=None):
        return Frame(self.world.display, window or self.window)

    def follow_standard_error(self, installer):
        """Keeps what the installer writes on standard error (its log's
        lines as they happen; the log file itself is written in blocks)."""
        def read():
            for line in iter(installer.stderr.readline, b""):
                self.said_lines.append(line.decode(errors="replace"))
        threading.Thread(target=read, daemon=True).start()

    def said(self, text):
        return any(text in line for line in list(self.said_lines))

    def wait_said(self, text, what):
        self.world.wait(lambda: self.said(text), what)

    def wait_paused(self, point):
        self.wait_said(f"Paused at {point}", f"the installer to pause at {point}")

    def bar_band(self):
        """The rows of the window that hold the bar, a few more each side."""
        frame = self.frame()
        row = frame.width * 3
        return frame.pixels[200 * row:232 * row]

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
        boxes = self.request_close("the question")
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

        self.request_close("the question again")
        world.press(QUESTION, "Return")
        self.assertEqual(world.wait_installer(), 2)
        self.assertNotIn("Status: Installation complete!", world.log())

    def request_close(self, what):
        """Alt+F4 until the question shows. The window manager acts on the
        window it counts as focused, and on a busy machine it may not yet
        count ours when the first press arrives: that press is lost to it,
        not to us. A press the open question receives asks nothing more."""
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            self.world.press(TITLE, "alt+F4")
            try:
                return wait_for(lambda: self.world.windows(QUESTION), what,
                                timeout=5)
            except HarnessError:
                if time.monotonic() > deadline:
                    raise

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
        # Only the bar's band is compared: the detail line below it changes
        # on its own clock (its time left goes once the stall is seen).
        wait_for(lambda: self.downloaded() >= STALL_AT, "the body to stop")
        shots = [self.bar_band()]

        def settled():
            shots.append(self.bar_band())
            return shots[-1] == shots[-2]
        wait_for(settled, "the bar to stop changing")
        self.xdotool("windowunmap", "--sync", self.window)
        self.xdotool("windowmap", "--sync", self.window)
        wait_for(lambda: self.bar_band() == shots[-1],
                 "the bar painted whole to look as painted in slivers")
        self.assertIsNone(self.world.installer.poll())


    def test_detail_line_at_three_moments(self):
        # Whom a request waits for, how far the download is, how many items
        # are unpacked: each in the line under the status text, which is
        # the only place where the window's pixels change in that band.
        world = self.world
        band = (301, 320)

        def detail():
            return self.frame().ink(*band)

        # The web service answers after 1.5 s: the window says whom it waits
        # for meanwhile.
        contacting = wait_for(detail, "the detail line while the service waits")
        self.assertTrue(self.said("Status: Starting installation..."))
        world.set_faults("none")
        world.set_faults("rate=20000")
        wait_for(self.grows_from(4000), "the download to be under way")
        downloading = wait_for(
            lambda: (ink := detail()) and ink != contacting and ink,
            "the detail line of the download")
        # Paused after the first item of the package is unpacked: the window
        # thread goes on and shows the items.
        self.wait_paused("unzip")
        unpacking = wait_for(
            lambda: (ink := detail()) and ink != downloading and ink,
            "the detail line of the unpacking")
        widths = [ink[-1] - ink[0] for ink in (contacting, downloading, unpacking)]
        # Centred under the status text, each as wide as its words: "1 of
        # 4 items" is the shortest.
        for ink in (contacting, downloading, unpacking):
            self.assertAlmostEqual((ink[0] + ink[-1]) / 2, 200, delta=4)
        self.assertLess(widths[2], min(widths[0], widths[1]))

    def test_bar_reaches_the_end_without_a_jump(self):
        # The package is unpacked while it arrives: the bar grows with the
        # download to nearly its whole length, never back, and is whole
        # before the new version goes live.
        seen = [0.0]

        def follow():
            fill = self.frame().bar_fill()
            self.assertGreaterEqual(fill + 0.01, seen[-1], f"the bar went back: {seen}")
            if fill != seen[-1]:
                seen.append(fill)
            return self.world.installer.poll() is not None or \
                self.said("All downloads complete")
        wait_for(follow, "the end of the run's transfer")
        self.wait_paused("before-exchange")
        self.assertEqual(self.frame().bar_fill(), 1.0, seen)
        steps = [b - a for a, b in zip(seen, seen[1:] + [1.0])]
        self.assertLess(max(steps), 0.3, f"the bar jumped: {seen}")

    def test_close_control_asks_the_question_and_shows_the_pointer(self):
        world = self.world
        wait_for(self.grows_from(0), "the download to begin")
        x, y, width, _ = self.geometry(self.window)
        # The control in the top right corner, in the window's colours;
        # under the pointer it takes the bar's. Looked at inside its
        # frame, beside the cross.
        control = (width - 25, 8)
        plain = self.frame().at(*control)
        self.assertEqual(plain, BACKGROUND)
        self.xdotool("mousemove", str(x + width - 16), str(y + 16))
        wait_for(lambda: self.frame().at(*control) == CLOSE_HOVER, "the hover look")
        self.xdotool("click", "1")
        wait_for(lambda: world.windows(QUESTION), "the question")
        self.assertEqual(self.position(), (x, y), "a click on it dragged the window")
        world.press(QUESTION, "Escape")
        wait_for(lambda: not world.windows(QUESTION), "the question to close")
        size = self.downloaded()
        wait_for(self.grows_from(size), "the download to go on after Cancel")
        self.xdotool("mousemove", "0", "0")
        wait_for(lambda: self.frame().at(*control) == plain, "the plain look again")
        self.xdotool("mousemove", str(x + width - 16), str(y + 16))
        self.xdotool("click", "1")
        wait_for(lambda: world.windows(QUESTION), "the question again")
        world.press(QUESTION, "Return")
        self.assertEqual(world.wait_installer(), 2)

    def test_cancel_question_holds_the_launch(self):
        world = self.world
        wait_for(self.grows_from(0), "the download to begin")
        world.press(TITLE, "Escape")
        wait_for(lambda: world.windows(QUESTION), "the question")
        # The download and the unpacking go on behind the open question,
        # but the run stops short of its end.
        self.wait_said("The end of the run waits for the cancel question",
                       "the run to wait for the answer")
        self.assertFalse(self.said("Status: Creating links..."))
        self.assertEqual(world.launches(), [])
        self.assertFalse(os.path.exists(os.path.join(world.topic_dir, "version.txt")))
        self.assertIsNone(world.installer.poll())
        # "Keep installing": the run goes on where it was.
        world.press(QUESTION, "Escape")
        self.assertEqual(world.wait_installer(), 0)
        self.assertIn("Status: Installation complete!", world.log())
        self.assertEqual(len(world.launches()), 1)

    def test_twice_as_large_on_a_192_dpi_screen(self):
        # A screen of 192 dots per inch (its physical size, as an X server
        # without a desktop's settings tells it): window, type, pictures and
        # boxes twice as large as at 96, and the type drawn at that size.
        world = self.world
        self.assertEqual(self.geometry(self.window)[2:], (800, 700))
        wait_for(self.grows_from(0), "the download to begin")
        frame = self.frame()
        status = frame.ink(round(280 * 2), round(300 * 2))
        self.assertAlmostEqual((status[0] + status[-1]) / 2, 400, delta=8)
        # Drawn at 32 pixels, not 16 pixels made twice as large: a letter's
        # edge steps by one pixel, not in pairs of equal columns.
        rows = range(560, 600)

        def column(x):
            return [frame.at(x, y) for y in rows]
        # Pairs of neighbouring columns that differ, whichever column a
        # doubled picture's pairs would start at.
        uneven = min(sum(1 for x in range(start, status[-1] - 1, 2)
                         if column(x) != column(x + 1))
                     for start in (status[0], status[0] + 1))
        self.assertGreater(uneven, (status[-1] - status[0]) // 8)
        world.press(TITLE, "Escape")
        box = wait_for(lambda: world.windows(QUESTION), "the question")[0]
        self.assertEqual(self.geometry(box)[2], 760)
        self.assertGreater(self.geometry(box)[3], 220)
        world.press(QUESTION, "Return")
        self.assertEqual(world.wait_installer(), 2)

    def test_scale_from_the_desktops_xft_dpi(self):
        # A desktop that sets Xft.dpi (as desktops do when the user picks a
        # scale) is followed even on a screen of ordinary density.
        world = self.world
        world.press(TITLE, "Escape")
        wait_for(lambda: world.windows(QUESTION), "the question")
        world.press(QUESTION, "Return")
        self.assertEqual(world.wait_installer(), 2)
        subprocess.run(["xprop", "-root", "-display", world.display, "-f",
                        "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                        "Xft.antialias:\t1\nXft.dpi:\t144\n"], check=True)
        world.start_installer()
        window = wait_for(lambda: world.windows(TITLE), "the window at 1.5")[0]
        self.assertEqual(self.geometry(window)[2:], (600, 525))
        self.follow_standard_error(world.installer)
        world.press(TITLE, "Escape")
        wait_for(lambda: world.windows(QUESTION), "the question")
        world.press(QUESTION, "Return")
        self.assertEqual(world.wait_installer(), 2)

if __name__ == "__main__":
    unittest.main()
