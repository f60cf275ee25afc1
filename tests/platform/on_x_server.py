#!/usr/bin/env python3
"""Runs a test program against an X server of its own (Xvfb, no window
manager) with SDL's X11 driver, so tests written for the off-screen driver
also go through the wait on the X connection. The server is stopped by its
process id when the program ends.

    on_x_server.py PROGRAM [ARGUMENTS...]
"""

import os
import select
import subprocess
import sys
import time

WAIT_SECONDS = 30


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-noreset",
         "-screen", "0", "1024x768x24"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + WAIT_SECONDS
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        if select.select([read_end], [], [], 1)[0]:
            piece = os.read(read_end, 16)
            if not piece:
                break
            number += piece
    os.close(read_end)
    if not number.strip():
        xvfb.terminate()
        xvfb.wait()
        sys.exit("Xvfb did not start")
    return xvfb, ":" + number.decode().strip()


def main():
    xvfb, display = start_xvfb()
    try:
        env = {**os.environ, "DISPLAY": display, "INSTALLER_TEST_VIDEODRIVER": "x11"}
        env.pop("WAYLAND_DISPLAY", None)
        return subprocess.run(sys.argv[1:], env=env).returncode
    finally:
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
