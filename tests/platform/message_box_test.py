#!/usr/bin/env python3
"""The window layer's message box on a real X server (Xvfb, 1024 x 768, no
window manager): however long its text, the box stays within nine tenths of
the screen, whole on it, and its OK button answers a mouse click.

Run through CTest, which sets BOX_PROBE to the probe program:
    message_box_test.py MessageBoxTest
"""

import os
import select
import subprocess
import tempfile
import time
import unittest

WAIT_SECONDS = 60
SCREEN = (1024, 768)
# The box's buttons sit centred at its foot: OK, then Cancel, 88 x 28 with
# a 10-pixel gap and an 18-pixel margin below.
BUTTONS_WIDTH = 186


def wait_for(predicate, what):
    deadline = time.monotonic() + WAIT_SECONDS
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"gave up waiting for {what}")
        time.sleep(0.05)


class MessageBoxTest(unittest.TestCase):
    def setUp(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset",
             "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)

        def stop():
            xvfb.terminate()
            xvfb.wait()
        self.addCleanup(stop)
        number = b""
        deadline = time.monotonic() + WAIT_SECONDS
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            if select.select([read_end], [], [], 1)[0]:
                piece = os.read(read_end, 16)
                if not piece:
                    break
                number += piece
        os.close(read_end)
        self.assertTrue(number.strip(), "Xvfb did not start")
        self.env = {**os.environ, "DISPLAY": ":" + number.decode().strip()}
        self.env.pop("SDL_VIDEODRIVER", None)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.folder = tempfile.mkdtemp(prefix="message-box-")

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool", *arguments], env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def box(self):
        found = subprocess.run(
            ["xdotool", "search", "--onlyvisible", "--name", "^Probe box$"],
            env=self.env, capture_output=True, text=True).stdout.split()
        return found[0] if found else None

    def geometry(self, window):
        values = dict(line.split("=") for line in
                      self.xdotool("getwindowgeometry", "--shell", window).split())
        return (int(values["X"]), int(values["Y"]),
                int(values["WIDTH"]), int(values["HEIGHT"]))

    def test_long_box_fits_and_ok_is_clicked(self):
        log = os.path.join(self.folder, "InstallLog.txt")
        cases = [
            # A text far taller than the screen, over a centred window.
            (200, 312, 234),
            # Over a window at the screen's corner, partly off it: the box
            # is moved onto the screen rather than centred on the window.
            (200, 900, 650),
            # A short text keeps its natural size and place.
            (3, 312, 234),
        ]
        for lines, owner_x, owner_y in cases:
            with self.subTest(lines=lines, owner=(owner_x, owner_y)):
                probe = subprocess.Popen(
                    [os.environ["BOX_PROBE"], str(lines), str(owner_x),
                     str(owner_y), log],
                    env=self.env, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, text=True)
                self.addCleanup(lambda p=probe: p.poll() is None and p.kill())
                box = wait_for(self.box, "the box")
                x, y, width, height = self.geometry(box)
                self.assertLessEqual(width, SCREEN[0] * 9 // 10)
                self.assertLessEqual(height, SCREEN[1] * 9 // 10)
                self.assertGreaterEqual(x, 0)
                self.assertGreaterEqual(y, 0)
                self.assertLessEqual(x + width, SCREEN[0])
                self.assertLessEqual(y + height, SCREEN[1])
                if lines < 10:
                    self.assertLess(height, 300)
                    self.assertEqual(x + width // 2, owner_x + 200)
                # OK and Cancel answer differently; a click on OK, where a
                # user sees it, must answer OK.
                ok_x = x + (width - BUTTONS_WIDTH) // 2 + 44
                ok_y = y + height - 18 - 14
                self.xdotool("mousemove", str(ok_x), str(ok_y))
                self.xdotool("click", "1")
                output, errors = probe.communicate(timeout=WAIT_SECONDS)
                self.assertEqual(probe.returncode, 0, errors)
                self.assertEqual(output.strip(), "OK")


if __name__ == "__main__":
    unittest.main()
