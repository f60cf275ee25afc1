#!/usr/bin/env python3
"""Times unzip_tool against Info-ZIP unzip and bsdtar on three corpora.

The corpora are generated deterministically (fixed seeds) under a work
folder (default /tmp/unzip-bench) and zipped with Info-ZIP zip at its
default level; generation is skipped when the archives already exist. Each
tool extracts each archive several times, the tools interleaved run by run,
into an emptied folder; the table shows medians of wall time, CPU time
(user + system) and peak resident memory.

  bench/unzip_bench.py --tool build-zip/tools/unzip_tool/unzip_tool [--runs 5]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

WORDS = ("install package update version folder archive window status "
         "progress server query reply topic core file data stream cipher "
         "digest timer thread worker unpack extract shortcut registry "
         "launch cancel error report log upload").split()


def text_block(rng, size):
    out = []
    total = 0
    while total < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14)))
        line += " %d\n" % rng.randint(0, 1_000_000)
        out.append(line)
        total += len(line)
    return "".join(out).encode()[:size]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_small(root):
    rng = random.Random(1)
    for i in range(20000):
        folder = "d%02d/e%02d/f%d" % (i % 40, (i // 40) % 25, i % 3)
        size = rng.randint(1024, 8192)
        data = text_block(rng, size) if i % 4 else rng.randbytes(size)
        write(os.path.join(root, folder, "file%05d.dat" % i), data)


def make_large(root):
    rng = random.Random(2)
    chunk = 4 << 20
    for n in range(3):  # ~150 MB of text, written from varying 4 MB blocks
        with open(os.path.join(root, "text%d.log" % n), "wb") as f:
            for _ in range(12):
                f.write(text_block(rng, chunk))
    for n in range(3):  # ~150 MB of random bytes
        write(os.path.join(root, "blob%d.bin" % n), rng.randbytes(50 << 20))


def make_app(root, seed=3, programs=12, chunks=(200, 600), media=40):
    rng = random.Random(seed)
    # Executables and libraries: runs of zeros and code-like noise.
    for n in range(programs):
        parts = []
        for _ in range(rng.randint(*chunks)):
            parts.append(rng.randbytes(rng.randint(2000, 12000)))
            parts.append(bytes(rng.randint(0, 6000)))
        name = "bin/app%d" % n if n < 4 else "lib/libpart%d.so" % n
        write(os.path.join(root, name), b"".join(parts))
        os.chmod(os.path.join(root, name), 0o755)
    # Already-compressed resources, texts and many small assets.
    for n in range(media):
        write(os.path.join(root, "res/media%02d.pak" % n),
              rng.randbytes(rng.randint(500_000, 1_500_000)))
    for n in range(300):
        write(os.path.join(root, "share/doc/page%03d.html" % n),
              text_block(rng, rng.randint(5_000, 60_000)))
    for n in range(3000):
        write(os.path.join(root, "assets/i%02d/icon%04d.png" % (n % 30, n)),
              rng.randbytes(rng.randint(300, 6000)))


CORPORA = [("small files", "small", make_small),
           ("large files", "large", make_large),
           ("application mix", "app", make_app)]


def prepare(work):
    archives = []
    for label, name, maker in CORPORA:
        archive = os.path.join(work, name + ".zip")
        if not os.path.exists(archive):
            tree = os.path.join(work, name)
            shutil.rmtree(tree, ignore_errors=True)
            os.makedirs(tree)
            print("generating %s ..." % label, file=sys.stderr)
            maker(tree)
            subprocess.run(["zip", "-q", "-r", archive, "."], cwd=tree,
                           check=True)
            shutil.rmtree(tree)
        archives.append((label, archive))
    return archives


def measure(command, work):
    """Wall time, CPU time and peak memory of one run. /usr/bin/time starts
    the tool, so the peak is the tool's own and not this script's."""
    report = os.path.join(work, "time.txt")
    start = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-o", report, "-f", "%U %S %M"]
                            + command, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    if result.returncode != 0:
        sys.exit("failed (%d): %s" % (result.returncode, " ".join(command)))
    with open(report) as f:
        user, system, peak_kb = f.read().split()[-3:]
    return wall, float(user) + float(system), int(peak_kb) / 1024.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True, help="path of unzip_tool")
    parser.add_argument("--work", default="/tmp/unzip-bench")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--prepare-only", action="store_true")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    if args.prepare_only:
        prepare(args.work)
        return
    out = os.path.join(args.work, "out")
    tools = [("unzip_tool", lambda a: [args.tool, a, out]),
             ("unzip -q -o", lambda a: ["unzip", "-q", "-o", a, "-d", out]),
             ("bsdtar -xf", lambda a: ["bsdtar", "-xf", a, "-C", out])]
    print("| corpus | archive MB | tool | wall s | CPU s | peak MB |"
          " wall vs best other |")
    print("|---|---|---|---|---|---|---|")
    for label, archive in prepare(args.work):
        results = {name: [] for name, _ in tools}
        for run in range(args.runs):
            # Rotate the order so no tool always follows the same one.
            order = tools[run % len(tools):] + tools[:run % len(tools)]
            for name, command in order:
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                subprocess.run(["sync"])
                results[name].append(measure(command(archive), args.work))
        medians = {name: [statistics.median(r[i] for r in runs)
                          for i in range(3)]
                   for name, runs in results.items()}
        best_other = min(m[0] for n, m in medians.items() if n != "unzip_tool")
        size = os.path.getsize(archive) / 1e6
        for name, (wall, cpu, peak) in medians.items():
            ratio = ("%.2f" % (wall / best_other)) if name == "unzip_tool" else ""
            print("| %s | %.0f | %s | %.2f | %.2f | %.1f | %s |" %
                  (label, size, name, wall, cpu, peak, ratio))
        sys.stdout.flush()
    shutil.rmtree(out, ignore_errors=True)


if __name__ == "__main__":
    main()
