#!/usr/bin/env python3
"""The installer's window loop: idle CPU while a transfer is stalled, the
window thread's CPU while a package downloads at 20 MB/s, and the time from
process start to the first painted frame. Runs the window test product
(tests/shell) under an X server of its own against the development web
service; see README.md. The download uses the install benchmark's package
(made once under /tmp/install-bench, see install_bench.py).

    bench/window_bench.py [RUNS] [--baseline OTHER_INSTALLER]
                                        (BUILD_DIR: default build)

With --baseline, another build of the window test product (an earlier
commit's tests/shell/shell_window_installer) takes part in the same runs,
the two taking turns, and each figure is given for both.
"""

import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(os.environ.get("BUILD_DIR", os.path.join(ROOT, "build")))
os.environ.update({
    "INSTALLER_E2E_INSTALLER": os.path.join(BUILD, "tests/shell/shell_window_installer"),
    "INSTALLER_E2E_DEVSERVER": os.path.join(BUILD, "tools/devserver/devserver"),
    "INSTALLER_E2E_PACKAGES": os.path.join(BUILD, "products/demo/packages"),
    "INSTALLER_E2E_PORT": "18791",
})
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from harness import World, wait_for  # noqa: E402

TITLE = "Lumenfield Installer"
DOWNLOAD_RATE = 20_000_000
# Every reply of the web service waits this long: the version query blocks
# the start, then the size request hangs on the worker while the loop idles.
STALL_MS = 20000
MEASURE_SECONDS = 10


def cpu_seconds(pid):
    """CPU time of every thread of the process, in nanosecond resolution
    (the scheduler's own count, not the 10 ms ticks of /proc/PID/stat)."""
    total = 0
    for thread in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{thread}/schedstat") as file:
            total += int(file.read().split()[0])
    return total / 1e9


def start_display(world):
    world.start_display()
    # One client stays connected, so the server never resets under the
    # installer's feet (an X server resets when its last client leaves);
    # world.close() ends it with everything else started inside the world.
    holder = subprocess.Popen(
        ["xdotool", "search", "--sync", "--name", "^no window has this name$"],
        env={**os.environ, "DISPLAY": world.display}, cwd=world.root,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    world.holder = holder


def stop_holder(world):
    holder = getattr(world, "holder", None)
    if holder is not None:
        holder.terminate()
        holder.wait()


def first_frame_ms():
    world = World()
    try:
        start_display(world)
        world.publish(1)
        world.start_server(f"delay={STALL_MS}")
        started = time.monotonic()
        world.start_installer()
        env = {**os.environ, "DISPLAY": world.display}
        while True:
            found = subprocess.run(
                ["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                env=env, capture_output=True, text=True).stdout.split()
            if found:
                return (time.monotonic() - started) * 1000
            if time.monotonic() - started > 30:
                raise RuntimeError("no window")
            time.sleep(0.002)
    finally:
        stop_holder(world)
        world.close()


def stalled_cpu_percent():
    world = World()
    try:
        start_display(world)
        world.publish(1)
        world.start_server(f"delay={STALL_MS}")
        installer = world.start_installer()
        # The version query is answered after the stall; the size request
        # that follows hangs as long on the worker, with the loop idling.
        wait_for(lambda: any("query.php" in line for line in world.requests()),
                 "the version query")
        time.sleep(1)
        before = cpu_seconds(installer.pid)
        time.sleep(MEASURE_SECONDS)
        after = cpu_seconds(installer.pid)
        if installer.poll() is not None:
            raise RuntimeError("the installer ended during the measurement")
        return (after - before) / MEASURE_SECONDS * 100
    finally:
        stop_holder(world)
        world.close()


def thread_cpu_seconds(pid, tid):
    with open(f"/proc/{pid}/task/{tid}/schedstat") as file:
        return int(file.read().split()[0]) / 1e9


def downloading_cpu_percent():
    """CPU of the window thread (the process's first thread: loop, timer,
    painting) from the first byte of the package to its last, the package
    arriving at DOWNLOAD_RATE bytes a second."""
    sys.path.insert(0, os.path.join(ROOT, "bench"))
    # The install benchmark points the harness at the demo product when it
    # is imported; this one runs the window product.
    ours = {key: value for key, value in os.environ.items()
            if key.startswith("INSTALLER_E2E_")}
    from install_bench import prepare  # noqa: E402
    os.environ.update(ours)
    work = "/tmp/install-bench"
    os.makedirs(work, exist_ok=True)
    prepare(work)
    world = World()
    try:
        start_display(world)
        shutil.rmtree(world.packages)
        shutil.copytree(os.path.join(work, "packages"), world.packages)
        world.start_server(f"rate={DOWNLOAD_RATE}")
        installer = world.start_installer("-nolaunch")
        marks = {}

        def read():
            for line in iter(installer.stderr.readline, b""):
                text = line.decode(errors="replace")
                for mark in ("Status: Downloading", "has been downloaded"):
                    if mark in text and mark not in marks:
                        marks[mark] = (time.monotonic(),
                                       thread_cpu_seconds(installer.pid, installer.pid))
        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        wait_for(lambda: "has been downloaded" in marks or installer.poll() is not None,
                 "the package to arrive", timeout=120)
        if "has been downloaded" not in marks:
            raise RuntimeError("the installer ended before the package arrived")
        (t0, cpu0), (t1, cpu1) = marks["Status: Downloading"], marks["has been downloaded"]
        wait_for(lambda: installer.poll() is not None, "the installer to end", timeout=120)
        return (cpu1 - cpu0) / (t1 - t0) * 100, t1 - t0
    finally:
        stop_holder(world)
        world.close()


def in_turns(builds, run, measure):
    """Runs `measure` once per build, starting with another build each run."""
    results = {}
    for i in range(len(builds)):
        name, path = builds[(run + i) % len(builds)]
        os.environ["INSTALLER_E2E_INSTALLER"] = path
        results[name] = measure()
    return results


def main():
    arguments = sys.argv[1:]
    builds = [("this build", os.environ["INSTALLER_E2E_INSTALLER"])]
    if "--baseline" in arguments:
        at = arguments.index("--baseline")
        builds.append(("baseline", os.path.abspath(arguments[at + 1])))
        del arguments[at:at + 2]
    runs = int(arguments[0]) if arguments else 3
    figures = {name: {"frame": [], "stalled": [], "downloading": []}
               for name, _ in builds}
    for run in range(runs):
        for name, ms in in_turns(builds, run, first_frame_ms).items():
            figures[name]["frame"].append(ms)
            print(f"run {run + 1}, {name}: first frame after {ms:.0f} ms", flush=True)
    for run in range(runs):
        for name, percent in in_turns(builds, run, stalled_cpu_percent).items():
            figures[name]["stalled"].append(percent)
            print(f"run {run + 1}, {name}: {percent:.2f}% of a core over "
                  f"{MEASURE_SECONDS} s of a stalled transfer", flush=True)
    for run in range(runs):
        for name, (percent, seconds) in in_turns(
                builds, run, downloading_cpu_percent).items():
            figures[name]["downloading"].append(percent)
            print(f"run {run + 1}, {name}: window thread {percent:.2f}% of a core "
                  f"over the {seconds:.1f} s of a download at "
                  f"{DOWNLOAD_RATE / 1e6:.0f} MB/s", flush=True)
    print("| build | first frame | stalled transfer | window thread while a "
          "package downloads |")
    for name, _ in builds:
        f = figures[name]
        print(f"| {name}, median of {runs} | {statistics.median(f['frame']):.0f} ms "
              f"({min(f['frame']):.0f} to {max(f['frame']):.0f}) "
              f"| {statistics.median(f['stalled']):.2f}% "
              f"({min(f['stalled']):.2f} to {max(f['stalled']):.2f}) "
              f"| {statistics.median(f['downloading']):.2f}% "
              f"({min(f['downloading']):.2f} to {max(f['downloading']):.2f}) |")


if __name__ == "__main__":
    main()
