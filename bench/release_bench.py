#!/usr/bin/env python3
"""The installer a publisher ships (tools/release/build.sh, statically
linked, built in Debian 11) against the normal build's: file size, and the
time from process start to the first painted frame, measured as
window_bench.py does (Xvfb, no window manager, the development web service
holding its replies). The two take turns, run by run; see README.md.

    bench/release_bench.py [RUNS]   (BUILD_DIR: default build; DIST_DIR: default dist)
"""

import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import window_bench  # noqa: E402  (sets up the world's settings)

ROOT = os.path.dirname(HERE)
BUILD = window_bench.BUILD
DIST = os.path.abspath(os.environ.get("DIST_DIR", os.path.join(ROOT, "dist")))
PROGRAMS = {
    "dynamic (normal build)": os.path.join(BUILD, "products/demo/lumenfield-installer"),
    "static (dist/)": os.path.join(DIST, "lumenfield-installer"),
}


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    # The demo installer's own web host; dist/ must trust this build's key
    # (DEMO_SIGNING_DIR=BUILD/products/demo/signing tools/release/build.sh).
    os.environ["INSTALLER_E2E_PORT"] = "18765"
    frames = {name: [] for name in PROGRAMS}
    for run in range(runs):
        for name, program in PROGRAMS.items():
            os.environ["INSTALLER_E2E_INSTALLER"] = program
            frames[name].append(window_bench.first_frame_ms())
            print(f"run {run + 1}, {name}: first frame after "
                  f"{frames[name][-1]:.0f} ms", flush=True)
    for name, program in PROGRAMS.items():
        size = os.path.getsize(program) / 1e6
        print(f"| {name} | {size:.1f} MB | {statistics.median(frames[name]):.0f} ms "
              f"({min(frames[name]):.0f} to {max(frames[name]):.0f}) |")


if __name__ == "__main__":
    main()
