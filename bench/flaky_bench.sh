#!/bin/sh
# The install of the 66 MB benchmark package over a connection that is cut
# (with and without ranges) and over two runs, the first killed half-way;
# see README.md. The logic lives in flaky_bench.py, which takes the same
# arguments.
#
#   bench/flaky_bench.sh [--runs 1] [--work DIR] [--rate BYTES_PER_SECOND]
#                        [--cuts 3]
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
BUILD_DIR=$build exec python3 "$root/bench/flaky_bench.py" "$@"
