#!/usr/bin/env python3
"""Offline differential check of the committed corpora against references.

Every zip corpus input (fuzz/corpus/zip, and fuzz/corpus/zip_stream less
its two control bytes) is judged by Python's zipfile and by our unzip
tool; every minisign corpus input that is a signature by the corpus key
(fuzz/corpus/minisign) by `minisign -V` and by our verifier. A verdict
that differs fails the check unless differential_allowed.txt beside this
script lists the input with the reason.

zipfile is taken as the reference for the format; the rules our unpacker
adds on purpose (names that climb out, links that lead out, methods other
than stored and Deflate) are applied to its side too, so that only the
reading of the format is compared.

Usage: differential_check.py UNZIP_TOOL VERIFY_SIGNATURE
"""

import os
import stat
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
# The corpus key and the bytes its signatures sign (see minisign_fuzzer.cpp).
KEY = "RWToyhLN7WA+EPmqvV7HKdJWu/dFvsXtcI6nWPv6zBpi5/b5Bv2K3B+S"
PACKAGE = b"package bytes"


def name_is_safe(name):
    parts = name.replace("\\", "/").split("/")
    return not (name.startswith(("/", "\\")) or ".." in parts or
                (len(name) > 1 and name[1] == ":") or "\0" in name)


def link_stays_inside(name, target):
    if not target or target.startswith("/"):
        return False
    depth = len([p for p in name.replace("\\", "/").split("/")[:-1]
                 if p not in ("", ".")])
    for part in target.split("/"):
        if part == "..":
            depth -= 1
            if depth < 0:
                return False
        elif part not in ("", "."):
            depth += 1
    return True


def zipfile_verdict(path):
    try:
        with zipfile.ZipFile(path) as archive:
            for info in archive.infolist():
                if info.compress_type not in (0, 8):
                    return False
                if not name_is_safe(info.filename):
                    return False
                data = archive.read(info)  # checks the local name and CRC
                mode = info.external_attr >> 16
                if info.create_system == 3 and stat.S_ISLNK(mode):
                    if not link_stays_inside(info.filename,
                                             data.decode("utf-8", "replace")):
                        return False
        return True
    except Exception:  # any refusal of zipfile is a "no"
        return False


def unzip_verdict(tool, path):
    with tempfile.TemporaryDirectory() as target:
        run = subprocess.run([tool, path, target], stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, check=False)
        # Our items may be read-only; the owner can always remove them.
        for root, folders, _ in os.walk(target):
            for folder in folders:
                os.chmod(os.path.join(root, folder), 0o700,
                         follow_symlinks=False)
        return run.returncode == 0


def minisign_verdict(package, signature):
    run = subprocess.run(["minisign", "-V", "-q", "-P", KEY, "-m", package,
                          "-x", signature], stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, check=False)
    return run.returncode == 0


def ours_verdict(tool, package, signature):
    run = subprocess.run([tool, KEY, package, signature],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         check=False)
    return run.returncode == 0


def allowed():
    listed = {}
    with open(os.path.join(HERE, "differential_allowed.txt")) as file:
        for line in file:
            line = line.split("#", 1)
            entry = line[0].strip()
            if entry:
                reason = line[1].strip() if len(line) > 1 else ""
                if not reason:
                    sys.exit("differential_allowed.txt: %s has no reason" %
                             entry)
                listed[entry] = reason
    return listed


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    unzip_tool, verify_tool = sys.argv[1:]
    listed = allowed()
    disagreements = []
    with tempfile.TemporaryDirectory() as scratch:
        for corpus, skip in (("zip", 0), ("zip_stream", 2)):
            folder = os.path.join(CORPUS, corpus)
            for name in sorted(os.listdir(folder)):
                with open(os.path.join(folder, name), "rb") as file:
                    data = file.read()[skip:]
                path = os.path.join(scratch, "input.zip")
                with open(path, "wb") as file:
                    file.write(data)
                reference = zipfile_verdict(path)
                ours = unzip_verdict(unzip_tool, path)
                if reference != ours:
                    disagreements.append(("%s/%s" % (corpus, name),
                                          "zipfile", reference, ours))
        package = os.path.join(scratch, "package")
        with open(package, "wb") as file:
            file.write(PACKAGE)
        folder = os.path.join(CORPUS, "minisign")
        for name in sorted(os.listdir(folder)):
            signature = os.path.join(folder, name)
            reference = minisign_verdict(package, signature)
            ours = ours_verdict(verify_tool, package, signature)
            if reference != ours:
                disagreements.append(("minisign/" + name, "minisign -V",
                                      reference, ours))
    unexpected = [d for d in disagreements if d[0] not in listed]
    for entry, reference, theirs, ours in disagreements:
        print("%s: %s %s, ours %s%s" % (
            entry, reference, "accepts" if theirs else "refuses",
            "accepts" if ours else "refuses",
            " (allowed: %s)" % listed[entry] if entry in listed else ""))
    stale = sorted(set(listed) - {d[0] for d in disagreements})
    for entry in stale:
        print("%s: listed in differential_allowed.txt but agrees" % entry)
    if unexpected or stale:
        sys.exit(1)
    print("differential check: %d disagreements, all allowed" %
          len(disagreements))


if __name__ == "__main__":
    main()
