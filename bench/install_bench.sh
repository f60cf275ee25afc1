#!/bin/sh
# The whole install (demo installer, window under Xvfb, start to exit)
# against the shell pipelines `curl -o p.zip URL && bsdtar -xf p.zip`,
# `curl -s URL | bsdtar -xf -` and `curl -o p.zip URL && unzip -q p.zip`,
# with a breakdown of one install by phase; see README.md. The logic lives
# in install_bench.py, which takes the same arguments. With --tail only the
# installers run, timed from the last byte received to the end (unpacking
# while downloading leaves that tail), best with a limited transfer:
# --rate 20000000 --tail.
#
#   bench/install_bench.sh [--runs 3] [--work DIR] [--rate BYTES_PER_SECOND]
#                          [--baseline OTHER_INSTALLER] [--tail]
#       (BUILD_DIR: default build; needs the targets lumenfield_installer,
#       devserver and demo_packages)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
for built in products/demo/lumenfield-installer tools/devserver/devserver \
             products/demo/packages; do
  if [ ! -e "$build/$built" ]; then
    echo "missing $build/$built: build the targets lumenfield_installer," \
         "devserver and demo_packages first" >&2
    exit 1
  fi
done
BUILD_DIR=$build exec python3 "$root/bench/install_bench.py" "$@"
