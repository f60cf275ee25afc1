#!/usr/bin/env python3
"""The whole install against the shell pipelines a user would otherwise
script, side by side in one run, and a breakdown of one install.

A 70 MB application-like package (executables, libraries, media, HTML
pages, 3,000 icons, plus the demo program) is served by the development
web service on loopback. Each run installs it with the demo installer into
an emptied home (window under Xvfb, from process start to exit) and fetches
the same URL from the same server with:

    curl -o p.zip URL && bsdtar -xf p.zip
    curl -s URL | bsdtar -xf -
    curl -o p.zip URL && bsdtar -xf p.zip && rm p.zip && sync -f .
    curl -o p.zip URL && unzip -q p.zip

The runs are interleaved, the order rotating; the table shows medians. The
breakdown times the installer's own trace lines (its log, mirrored on
standard error) as they arrive. See README.md.

    bench/install_bench.sh [--runs 3] [--rate BYTES_PER_SECOND]
                           [--baseline OTHER_INSTALLER] [--tail]
        (runs this file; bench/install_bench.py takes the same arguments)
        (BUILD_DIR: default build)

--tail measures what is left once the last byte is in: with items unpacked
while the package downloads, the time from the last byte received to
"Installation complete!" (and to every step after the last byte), and the
transfer from its start to its last byte. It runs the installers only, no
pipelines; use it with --rate so the transfer takes the time a network
gives it (--rate 20000000: 20 MB/s).

--baseline adds another build of the demo installer (an earlier commit,
say) to the same interleaved runs, with a breakdown of its own; it must
carry the same publisher key (copy signing/publisher.* of BUILD_DIR's demo
product into its build folder before building it).
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.abspath(os.environ.get("BUILD_DIR", os.path.join(ROOT, "build")))
PACKAGES = os.path.join(BUILD, "products/demo/packages")
os.environ.update({
    "INSTALLER_E2E_INSTALLER": os.path.join(BUILD, "products/demo/lumenfield-installer"),
    "INSTALLER_E2E_DEVSERVER": os.path.join(BUILD, "tools/devserver/devserver"),
    "INSTALLER_E2E_PACKAGES": PACKAGES,
    "INSTALLER_E2E_PORT": os.environ.get("INSTALLER_E2E_PORT", "18765"),
})
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from harness import TOPIC, World  # noqa: E402
from unzip_bench import make_app  # noqa: E402

PACKAGE_NAME = "lumenfield-bench.zip"
# An install of this package takes about a second; far more is a hang.
INSTALL_TIMEOUT = 120
VERSION = 1

# Phases of one install: each begins at the first trace line that holds its
# marker and ends where the next one begins (start-up begins at the
# process's start, the last phase ends at its exit). The transfer includes
# the signature's fetch and check; the commit is the flush of the unpacked
# files with the marker, the exchange, the install manifest and the version
# file.
PHASES = [
    ("start-up", None),
    ("assets", "Extract assets"),
    ("version query", "RunQuery("),
    ("size request", "Status: Retrieving file size"),
    ("transfer", "Status: Downloading"),
    ("unpack", "Status: Unzipping"),
    ("commit", "All downloads complete"),
    ("registration", "Status: Creating links"),
    ("launch and exit", "Status: Launching app"),
]


# The streaming tail: "last byte" is the line the transfer logs when its
# body has ended; every later step is timed from there to the first line
# with its marker. Builds from before that line have no such line: their
# last byte is taken at the signature check, which follows it within a
# millisecond or two (the signature's fetch on loopback), so their tail
# comes out that much short.
LAST_BYTE = "RunDownload(): Last byte of"
LAST_BYTE_FALLBACK = "Package verified"
TRANSFER_START = "Status: Downloading"
TAIL_STEPS = [
    ("signature checked", "Package verified"),
    ("streamed items handed over", "while downloading"),
    ("unpack of the rest begins", "Status: Unzipping"),
    ("commit begins", "All downloads complete"),
    ("registration begins", "Status: Creating links"),
    ("Installation complete!", "Status: Installation complete!"),
    ("launch begins", "Status: Launching app"),
]
STREAMED = re.compile(r"Unpacked (\d+) items \((\d+) bytes\) while downloading")


def make_tree(root, demo_zip):
    """About 70 MB once zipped: the application mix of the unpacking
    benchmark at a smaller scale, with the demo program so the install
    ends by starting it."""
    make_app(root, seed=7, programs=10, chunks=(150, 450), media=30)
    subprocess.run(["unzip", "-q", "-o", demo_zip, "-d", root], check=True)


def prepare(work):
    """The package in the web service's layout, made once per work folder
    and signed with the demo key when the build made one."""
    folder = os.path.join(work, "packages", TOPIC, str(VERSION))
    archive = os.path.join(folder, PACKAGE_NAME)
    if os.path.exists(archive):
        return archive
    demo_folder = os.path.join(PACKAGES, "1")
    demo_zip = next(os.path.join(demo_folder, name) for name in os.listdir(demo_folder)
                    if name.endswith(".zip"))
    tree = os.path.join(work, "tree")
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    print("generating the package ...", file=sys.stderr)
    make_tree(tree, demo_zip)
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["zip", "-q", "-r", "-y", archive, "."], cwd=tree, check=True)
    shutil.rmtree(tree)
    sign(archive)
    return archive


def sign(archive):
    key = os.environ.get("DEMO_SECRET_KEY",
                         os.path.join(BUILD, "products/demo/signing/publisher.key"))
    if not os.path.exists(key):
        return
    name = os.path.basename(archive)
    subprocess.run(["minisign", "-S", "-s", key, "-m", archive,
                    "-t", f"file:{name} version:{VERSION}"],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def clear_home(world):
    for name in os.listdir(world.home):
        if name != "Desktop":
            shutil.rmtree(os.path.join(world.home, name), ignore_errors=True)


def run_installer(world, program, extra_env=None):
    """Seconds from start to exit, and (seconds since start, line) for
    every trace line."""
    clear_home(world)
    lines = []
    env = world.environment()
    env.update(extra_env or {})
    start = time.perf_counter()
    process = subprocess.Popen([program], cwd=world.home,
                               env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True, errors="replace")

    def read():
        for line in process.stderr:
            lines.append((time.perf_counter() - start, line.rstrip("\n")))
    reader = threading.Thread(target=read)
    reader.start()
    try:
        code = process.wait(timeout=INSTALL_TIMEOUT)
    except subprocess.TimeoutExpired:
        # A failure box waits for ever under Xvfb.
        process.kill()
        process.wait()
        reader.join()
        sys.exit("the installer did not end within %d s (a failure box?):\n%s"
                 % (INSTALL_TIMEOUT, "\n".join(l for _, l in lines[-30:])))
    wall = time.perf_counter() - start
    reader.join()
    if code != 0:
        sys.exit("the installer failed (%d):\n%s" % (code, "\n".join(l for _, l in lines[-30:])))
    return wall, lines


def run_pipeline(command, work):
    out = os.path.join(work, "pipeline-out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    start = time.perf_counter()
    subprocess.run(["bash", "-c", command], cwd=out, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def breakdown(lines, wall):
    starts = [0.0 if marker is None else
              next((t for t, line in lines if marker in line), None)
              for _, marker in PHASES]
    result = []
    for i, (name, _) in enumerate(PHASES):
        if starts[i] is None:
            continue
        end = next((t for t in starts[i + 1:] if t is not None), wall)
        result.append((name, end - starts[i]))
    return result


def first(lines, marker, after=0.0):
    return next((t for t, line in lines if marker in line and t >= after), None)


def tail(lines, wall):
    """Seconds of the transfer up to its last byte, and from the last byte
    to each later step and to the exit; items and bytes unpacked while
    downloading."""
    last = first(lines, LAST_BYTE)
    estimated = last is None
    if estimated:
        last = first(lines, LAST_BYTE_FALLBACK)
    start = first(lines, TRANSFER_START)
    if last is None or start is None:
        return None
    result = {"transfer start to last byte": last - start, "estimated": estimated}
    for name, marker in TAIL_STEPS:
        seen = first(lines, marker, after=last)
        if seen is not None:
            result[name] = seen - last
    result["exit"] = wall - last
    streamed = next(filter(None, (STREAMED.search(line) for _, line in lines)), None)
    if streamed:
        result["items unpacked while downloading"] = int(streamed.group(1))
        result["MB unpacked while downloading"] = int(streamed.group(2)) / 1e6
    return result


def print_tail(tails):
    """The tail table: one column per installer, medians."""
    print("\n| interval | " + " | ".join(f"{name}, s (median)" for name in tails) + " |")
    print("|---|" + "---|" * len(tails))
    rows = [("transfer start → last byte", "transfer start to last byte")]
    rows += [(f"last byte → {name}", name) for name, _ in TAIL_STEPS]
    rows += [("last byte → exit", "exit"),
             ("items unpacked while downloading", "items unpacked while downloading"),
             ("MB unpacked while downloading", "MB unpacked while downloading")]
    for label, key in rows:
        cells = []
        for runs in tails.values():
            values = [run[key] for run in runs if key in run]
            if not values:
                cells.append("-")
            elif key.startswith("items"):
                cells.append(f"{statistics.median(values):.0f}")
            elif key.startswith("MB"):
                cells.append(f"{statistics.median(values):.1f}")
            else:
                cells.append(f"{statistics.median(values):.3f}")
        if key == "Installation complete!":
            label = f"**{label}**"
        print(f"| {label} | " + " | ".join(cells) + " |")
    for name, runs in tails.items():
        singles = sorted(run["Installation complete!"] for run in runs
                         if "Installation complete!" in run)
        print(f"\n{name}, last byte → Installation complete!, single runs: " +
              ", ".join(f"{value:.3f}" for value in singles))
    for name, runs in tails.items():
        if any(run["estimated"] for run in runs):
            print(f"\n{name}: no \"{LAST_BYTE}\" line (an older build); its last "
                  f"byte is taken at \"{LAST_BYTE_FALLBACK}\", a millisecond or two late.")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--work", default="/tmp/install-bench")
    parser.add_argument("--rate", type=int, default=0,
                        help="limit the web service to this many bytes per second")
    parser.add_argument("--baseline", default="",
                        help="another build of the demo installer, run alongside")
    parser.add_argument("--tail", action="store_true",
                        help="time what follows the last byte received; installers only")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    archive = prepare(args.work)
    load_before = os.getloadavg()[0]
    world = World()
    try:
        world.start_display()
        shutil.rmtree(world.packages)
        shutil.copytree(os.path.join(args.work, "packages"), world.packages)
        world.start_server(*([f"rate={args.rate}"] if args.rate else []))
        url = f"http://127.0.0.1:{world.port}/packages/{TOPIC}/{VERSION}/{PACKAGE_NAME}"
        ours = os.environ["INSTALLER_E2E_INSTALLER"]
        installers = {"our installer": ours}
        if args.baseline:
            installers["baseline installer"] = os.path.abspath(args.baseline)
        tools = [(name, None) for name in installers]
        if not args.tail:
            tools += [
                ("curl -o p.zip URL && bsdtar -xf p.zip",
                 f"curl -s -o p.zip '{url}' && bsdtar -xf p.zip"),
                ("curl -s URL | bsdtar -xf -", f"curl -s '{url}' | bsdtar -xf -"),
                # What the installer does before it reports success: the
                # unpacked files on the disk (its commit flushes the file
                # system), the package gone.
                ("curl -o p.zip URL && bsdtar -xf p.zip && rm p.zip && sync -f .",
                 f"curl -s -o p.zip '{url}' && bsdtar -xf p.zip && rm p.zip"
                 " && sync -f ."),
                ("curl -o p.zip URL && unzip -q p.zip",
                 f"curl -s -o p.zip '{url}' && unzip -q p.zip"),
            ]
        results = {name: [] for name, _ in tools}
        phases = {name: [] for name in installers}
        tails = {name: [] for name in installers}
        for run in range(args.runs):
            order = tools[run % len(tools):] + tools[:run % len(tools)]
            for name, command in order:
                subprocess.run(["sync"])
                if command is None:
                    wall, lines = run_installer(world, installers[name])
                    results[name].append(wall)
                    phases[name].append(breakdown(lines, wall))
                    if args.tail:
                        measured = tail(lines, wall)
                        if measured is None:
                            sys.exit(f"{name}: no last byte in the trace:\n" +
                                     "\n".join(line for _, line in lines[-30:]))
                        tails[name].append(measured)
                else:
                    results[name].append(run_pipeline(command, args.work))
        size = os.path.getsize(archive) / 1e6
        print(f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}: "
              f"package {size:.0f} MB, {args.runs} runs, medians"
              + (f", web service limited to {args.rate} B/s" if args.rate else "")
              + f"; one-minute load average {load_before:.1f} before, "
              f"{os.getloadavg()[0]:.1f} after")
        if args.tail:
            print_tail(tails)
            print("\n| installer | seconds, start to exit |\n|---|---|")
            for name in installers:
                print(f"| {name} | {statistics.median(results[name]):.2f} |")
        else:
            best = min(statistics.median(v) for n, v in results.items()
                       if n not in installers)
            print("\n| pipeline | seconds | vs best pipeline |\n|---|---|---|")
            for name, _ in tools:
                median = statistics.median(results[name])
                label = name.replace("|", "\\|")
                print(f"| `{label}` | {median:.2f} | {median / best:.2f} |")
        print("\n| phase of one install | " +
              " | ".join(f"{name}, s (median)" for name in installers) + " |")
        print("|---|" + "---|" * len(installers))
        for name, _ in PHASES:
            cells = []
            for runs in phases.values():
                values = [seconds for run in runs for phase, seconds in run
                          if phase == name]
                cells.append(f"{statistics.median(values):.3f}" if values else "-")
            print(f"| {name} | " + " | ".join(cells) + " |")
    finally:
        world.close()


if __name__ == "__main__":
    main()
