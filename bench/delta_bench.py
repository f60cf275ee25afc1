#!/usr/bin/env python3
"""Updates that fetch only the changed items against the whole package:
the install benchmark's 66 MB package (3,380 files, see install_bench.py)
as version 1, made with the publisher's tool, and versions with 1% and 10%
of its files changed, served by the development web service at 20 MB/s.
Each round installs version 1 (untimed), then updates to the changed
version: once with the installed version's item index in place (the
delta) and once without it (the whole package, as before), each with the
rate holding for each reply on its own (`rate`: the delta's two requests
at a time get 20 MB/s each) and with one link of 20 MB/s that the
requests share (`linkrate`). Timed from the process's start to "Update
complete!" on standard error; the bytes are the package bodies the web
service sent, its log's figures. Runs of one round alternate; the table
gives medians.

    bench/delta_bench.sh [--runs 3] [--work /tmp/delta-bench]
        (BUILD_DIR: default build)
"""

import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from install_bench import BUILD, PACKAGES, TOPIC, World, make_tree  # noqa: E402

NAME = "lumenfield-bench.zip"
RATE = 20 * 1024 * 1024
SHARES = (1, 10)
# 20 MB/s for each reply on its own, and for all of them together.
PACES = ("rate", "linkrate")
TIMEOUT = 600
PACKAGE_GET = re.compile(r"GET /packages/\S+\.zip (\d+) in \d+ out (\d+)")


def publish(tree, version, output):
    key = os.environ.get("DEMO_SECRET_KEY",
                         os.path.join(BUILD, "products/demo/signing/publisher.key"))
    subprocess.run([os.path.join(BUILD, "tools/publish/publish"), "--key", key,
                    "--version", str(version), "--name", NAME, tree, output],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def change(tree, share, seed):
    """Rewrites `share` percent of the files (every one in 100 / share, by
    name), keeping their sizes."""
    files = sorted(os.path.join(folder, name) for folder, _, names in os.walk(tree)
                   for name in names if not os.path.islink(os.path.join(folder, name)))
    chosen = files[::100 // share]
    generator = random.Random(seed)
    for path in chosen:
        size = os.path.getsize(path)
        with open(path, "r+b") as file:
            file.seek(size // 2)
            file.write(generator.randbytes(min(64, max(1, size - size // 2))))
    return len(chosen), len(files)


def prepare(work):
    """Version 1 and one changed version per share, published once per
    work folder."""
    store = os.path.join(work, "store")
    if os.path.exists(os.path.join(store, "done")):
        return store
    shutil.rmtree(store, ignore_errors=True)
    tree = os.path.join(work, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    demo_folder = os.path.join(PACKAGES, "1")
    demo_zip = next(os.path.join(demo_folder, name) for name in os.listdir(demo_folder)
                    if name.endswith(".zip"))
    print("generating the packages ...", file=sys.stderr)
    make_tree(tree, demo_zip)
    publish(tree, 1, os.path.join(store, "1"))
    for version, share in enumerate(SHARES, start=2):
        changed = os.path.join(work, f"tree-{share}")
        shutil.rmtree(changed, ignore_errors=True)
        shutil.copytree(tree, changed, symlinks=True)
        count, total = change(changed, share, version)
        print(f"version {version}: {count} of {total} files changed", file=sys.stderr)
        publish(changed, version, os.path.join(store, str(version)))
        shutil.rmtree(changed)
    shutil.rmtree(tree)
    open(os.path.join(store, "done"), "w").close()
    return store


def offer(world, store, versions):
    folder = os.path.join(world.packages, TOPIC)
    shutil.rmtree(folder, ignore_errors=True)
    for version in versions:
        shutil.copytree(os.path.join(store, str(version)), os.path.join(folder, str(version)))


def run(world, *arguments):
    """Seconds from start to "Update complete!" (or the exit), and the
    standard error text."""
    env = world.environment()
    env.pop("DISPLAY", None)
    started = time.monotonic()
    process = subprocess.Popen([os.environ["INSTALLER_E2E_INSTALLER"], "-silent",
                                "-nolaunch", *arguments], cwd=world.home, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    lines = []
    done = []

    def read():
        for line in process.stderr:
            lines.append(line)
            if "complete!" in line and not done:
                done.append(time.monotonic() - started)

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    process.wait(timeout=TIMEOUT)
    reader.join(timeout=TIMEOUT)
    world.settle()
    if process.returncode != 0:
        sys.exit(f"the installer failed ({process.returncode}):\n{''.join(lines)[-3000:]}")
    return (done[0] if done else time.monotonic() - started), "".join(lines)


def sent(world, before):
    return sum(int(size) for status, size in
               (match.groups() for match in
                (PACKAGE_GET.match(line) for line in world.requests()[before:]) if match)
               if status in ("200", "206"))


def update(world, store, version, delta, pace):
    """One round: version 1 installed whole, then the update to `version`
    (with or without the installed version's index) with the web service's
    `pace` switch; seconds and bytes."""
    for name in os.listdir(world.home):
        if name != "Desktop":
            shutil.rmtree(os.path.join(world.home, name), ignore_errors=True)
    offer(world, store, [1])
    world.set_faults("none")
    run(world)
    if not delta:
        os.remove(os.path.join(world.topic_dir, "package.index"))
    offer(world, store, [1, version])
    world.set_faults(f"{pace}={RATE}")
    before = len(world.requests())
    seconds, errors = run(world, "-update")
    fetched = re.search(r"Fetched .*", errors)
    if delta != bool(fetched):
        sys.exit(f"expected {'a delta' if delta else 'the whole package'}:\n{errors[-2000:]}")
    return seconds, sent(world, before), fetched.group(0) if fetched else ""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", default="/tmp/delta-bench")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    store = prepare(args.work)
    world = World()
    try:
        world.start_server()
        rows = []
        for version, share in enumerate(SHARES, start=2):
            size = os.path.getsize(os.path.join(store, str(version), NAME))
            results = {(delta, pace): [] for delta in (True, False) for pace in PACES}
            summary = ""
            for _ in range(args.runs):
                for pace in PACES:
                    for delta in (True, False):
                        seconds, bytes_sent, line = update(world, store, version, delta, pace)
                        results[delta, pace].append((seconds, bytes_sent))
                        summary = line or summary
                        print(f"{share}% {pace}: {'delta' if delta else 'whole'} "
                              f"{seconds:.2f} s, {bytes_sent} bytes", file=sys.stderr)

            def median(delta, pace, column):
                return statistics.median(row[column] for row in results[delta, pace])

            d_bytes = median(True, "rate", 1)
            f_bytes = median(False, "rate", 1)
            times = []
            for pace in PACES:
                d_time = median(True, pace, 0)
                f_time = median(False, pace, 0)
                times.append(f"{d_time:.2f} s | {f_time:.2f} s | {d_time / f_time:.2f}")
            rows.append(f"| {share}% | {d_bytes / 1e6:.2f} MB ({100 * d_bytes / size:.1f}%) "
                        f"| {f_bytes / 1e6:.2f} MB | {' | '.join(times)} | {summary} |")
        print("| changed | delta sent (of the package) | whole sent "
              "| delta s | whole s | time ratio "
              "| delta s, one link | whole s, one link | time ratio, one link "
              "| the installer's words |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        for row in rows:
            print(row)
        print(f"one-minute load average {os.getloadavg()[0]:.1f}")
    finally:
        world.close()


if __name__ == "__main__":
    main()
