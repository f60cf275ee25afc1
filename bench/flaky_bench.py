#!/usr/bin/env python3
"""The install benchmark's 66 MB package over a flaky network: the
development web service sends it at 20 MB/s and cuts the connection
(drop=) at evenly spaced points (--cuts, 3), with and without ranges; and
a run killed at half the package followed by a new one. For each: the package bytes the server
sent (relative to the package) and the time to "Installation complete!",
beside an uncut run. Unattended runs (-silent). See README.md.

    bench/flaky_bench.sh [--runs 1] [--work DIR] [--rate 20000000] [--cuts 3]
"""

import argparse
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from install_bench import PACKAGE_NAME, TOPIC, VERSION, World, clear_home, prepare  # noqa: E402

BASE_MS = 100


def package_lines(world, before):
    return [line for line in world.requests()[before:]
            if line.startswith("GET") and line.split()[1].endswith(PACKAGE_NAME)]


def sent_bytes(lines, cut_at=None, cuts=0):
    """What the server sent: a cut GET sends `cut_at` bytes of the length
    it announced (the first `cuts` GETs longer than that)."""
    total = 0
    for line in lines:
        out = int(line.split()[-1])
        if cut_at is not None and cuts > 0 and out > cut_at:
            total += cut_at
            cuts -= 1
        else:
            total += out
    return total


def run(world, env, kill_at=None, size=0):
    start = time.perf_counter()
    process = subprocess.Popen([os.environ["INSTALLER_E2E_INSTALLER"], "-silent", "-nolaunch"],
                               cwd=world.home, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True, errors="replace")
    if kill_at is not None:
        # Killed once half the package is on the disk, whatever its record
        # says: the next run shows what the record kept of it.
        partial = os.path.join(world.topic_dir, "Temp", PACKAGE_NAME)
        while True:
            try:
                if os.path.getsize(partial) >= kill_at * size:
                    break
            except OSError:
                pass
            if process.poll() is not None:
                sys.exit("the run ended before it could be killed")
            time.sleep(0.005)
        process.send_signal(signal.SIGKILL)
        process.wait()
        return None, ""
    errors = process.communicate(timeout=300)[1]
    wall = time.perf_counter() - start
    if process.returncode != 0 or "Installation complete!" not in errors:
        sys.exit("the installer failed:\n" + errors[-3000:])
    return wall, errors


def waits(world):
    return sum(int(ms) for ms in re.findall(r"trying again in (\d+) ms", world.log())) / 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--work", default="/tmp/install-bench")
    parser.add_argument("--rate", type=int, default=20000000)
    parser.add_argument("--cuts", type=int, default=3)
    args = parser.parse_args()
    cuts = args.cuts
    os.makedirs(args.work, exist_ok=True)
    archive = prepare(args.work)
    size = os.path.getsize(archive)
    cut_at = size // (cuts + 1)
    world = World()
    try:
        shutil.rmtree(world.packages)
        shutil.copytree(os.path.join(args.work, "packages"), world.packages)
        world.start_server(f"rate={args.rate}")
        env = world.environment()
        env.pop("DISPLAY", None)
        env["INSTALLER_RETRY_BASE_MS"] = str(BASE_MS)
        scenarios = [("uncut", []), (f"{cuts} cuts, ranges", [f"drop={cut_at},{cuts}"]),
                     (f"{cuts} cuts, no ranges", [f"drop={cut_at},{cuts}", "noranges"]),
                     ("killed at 50%, then a new run", None)]
        results = {name: [] for name, _ in scenarios}
        for _ in range(args.runs):
            for name, faults in scenarios:
                clear_home(world)
                world.set_faults("none")
                world.set_faults(f"rate={args.rate}")
                before = len(world.requests())
                if faults is None:
                    run(world, env, kill_at=0.5, size=size)
                    # The killed GET is logged once the server sees the
                    # connection gone; it belongs to the first run.
                    while not package_lines(world, before):
                        time.sleep(0.01)
                    before = len(world.requests())
                    wall, _ = run(world, env)
                    sent = sent_bytes(package_lines(world, before))
                else:
                    for fault in faults:
                        world.set_faults(fault)
                    wall, _ = run(world, env)
                    sent = sent_bytes(package_lines(world, before), cut_at,
                                      cuts if faults else 0)
                results[name].append((sent / size, wall, waits(world)))
        print(f"package {size / 1e6:.1f} MB at {args.rate / 1e6:.0f} MB/s, "
              f"cuts every {cut_at / 1e6:.1f} MB, back-off base {BASE_MS} ms, "
              f"{args.runs} runs, medians")
        print("| run | bytes sent / package | time to complete, s | of it back-off waits, s |")
        print("|---|---|---|---|")
        for name, _ in scenarios:
            rows = results[name]
            print(f"| {name} | {statistics.median(r[0] for r in rows):.2f} | "
                  f"{statistics.median(r[1] for r in rows):.2f} | "
                  f"{statistics.median(r[2] for r in rows):.2f} |")
    finally:
        world.close()


if __name__ == "__main__":
    main()
