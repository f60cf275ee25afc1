#!/bin/sh
# Updates that fetch only the changed items against the whole package: the
# install benchmark's 66 MB package with 1% and 10% of its files changed,
# served at 20 MB/s by the development web service; bytes sent and time to
# "Update complete!" side by side; see README.md. The logic lives in
# delta_bench.py, which takes the same arguments.
#
#   bench/delta_bench.sh [--runs 3] [--work DIR]
#       (BUILD_DIR: default build; needs the targets lumenfield_installer,
#       devserver, publish and demo_packages)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
for built in products/demo/lumenfield-installer tools/devserver/devserver \
             tools/publish/publish products/demo/packages; do
  if [ ! -e "$build/$built" ]; then
    echo "missing $build/$built: build the targets lumenfield_installer," \
         "devserver, publish and demo_packages first" >&2
    exit 1
  fi
done
BUILD_DIR=$build exec python3 "$root/bench/delta_bench.py" "$@"
