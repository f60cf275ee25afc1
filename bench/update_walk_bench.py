#!/usr/bin/env python3
"""What keeping the user's files costs an update: right before the
exchange, the installer looks through the live folder for what was saved
after the staging copy was taken and carries it over. This times that look
(the installer's log gives it: "looked through it in N ms") on the install
benchmark's package (3,380 files, see install_bench.py), with 200 files of
the user's beside the package's. Each run updates the installed package to
itself (-update -silent -nolaunch); the first install is not timed.

    bench/update_walk_bench.py [--runs 9] [--work /tmp/install-bench]
        (BUILD_DIR: default build)
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from install_bench import TOPIC, World, prepare  # noqa: E402

LOOKED = re.compile(r"Kept (\d+) entries saved in .* \(looked through it in ([\d.]+) ms\)")


def run(world, *arguments):
    env = world.environment()
    env.pop("DISPLAY", None)
    done = subprocess.run([os.environ["INSTALLER_E2E_INSTALLER"], "-silent", "-nolaunch",
                           *arguments], cwd=world.home, env=env, capture_output=True,
                          text=True, timeout=600)
    if done.returncode != 0:
        sys.exit(f"the installer failed ({done.returncode}):\n{done.stderr[-3000:]}")
    return world.log()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--work", default="/tmp/install-bench")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    prepare(args.work)
    world = World()
    try:
        shutil.rmtree(world.packages)
        shutil.copytree(os.path.join(args.work, "packages"), world.packages)
        world.start_server()
        run(world)
        saves = os.path.join(world.core_dir, "saves")
        os.makedirs(saves)
        for index in range(200):
            with open(os.path.join(saves, f"{index:03}.sav"), "w") as file:
                file.write(f"save {index}\n")
        files = sum(len(names) for _, _, names in os.walk(world.core_dir))
        times = []
        for _ in range(args.runs):
            found = LOOKED.findall(run(world, "-update"))
            if len(found) != 1 or found[0][0] != "0":
                sys.exit(f"no single look in the log: {found}")
            times.append(float(found[0][1]))
        print(f"{files} files in the live folder, {args.runs} updates: look through "
              f"min {min(times):.1f} ms, median {statistics.median(times):.1f} ms, "
              f"max {max(times):.1f} ms; one-minute load average "
              f"{os.getloadavg()[0]:.1f}")
    finally:
        world.close()


if __name__ == "__main__":
    main()
