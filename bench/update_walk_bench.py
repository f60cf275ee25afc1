#!/usr/bin/env python3
"""What keeping the user's files costs an update: right before the
exchange, the installer looks through the live folder for what was saved
after the staging copy was taken and carries it over, and right after the
exchange it looks again, through the previous version, for what was saved
in between. This times both looks (the installer's log gives them:
"looked through it in N ms", "looked again in N ms") on the install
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
# The second look, right after the exchange, from the previous version.
AGAIN = re.compile(r"Kept (\d+) entries saved at the exchange \(looked again in ([\d.]+) ms\)")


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
        looks = {"look through": (LOOKED, []), "look again": (AGAIN, [])}
        for _ in range(args.runs):
            log = run(world, "-update")
            for name, (pattern, times) in looks.items():
                found = pattern.findall(log)
                if len(found) != 1 or found[0][0] != "0":
                    sys.exit(f"no single {name} in the log: {found}")
                times.append(float(found[0][1]))
        print(f"{files} files in the live folder, {args.runs} updates; one-minute load "
              f"average {os.getloadavg()[0]:.1f}")
        for name, (_, times) in looks.items():
            print(f"  {name}: min {min(times):.1f} ms, median "
                  f"{statistics.median(times):.1f} ms, max {max(times):.1f} ms")
    finally:
        world.close()


if __name__ == "__main__":
    main()
