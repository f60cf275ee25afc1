#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12, as root), builds and
# runs every test. Extra CMake options may be passed through CMAKE_OPTIONS;
# BUILD_DIR chooses the build folder (default: build).
set -euo pipefail
cd "$(dirname "$0")"

# The package list lives in tools/debian_packages.sh, shared with ./demo.sh.
source tools/debian_packages.sh
install_missing

BUILD_DIR=${BUILD_DIR:-build}
# The compiler's pages go to a log, printed only when the build fails.
echo "Building..."
mkdir -p "$BUILD_DIR"
: >"$BUILD_DIR/build.log"
# shellcheck disable=SC2086
quietly "$BUILD_DIR/build.log" cmake -S . -B "$BUILD_DIR" -G Ninja ${CMAKE_OPTIONS:-}
quietly "$BUILD_DIR/build.log" cmake --build "$BUILD_DIR" -j "$(nproc)"
echo "Testing..."
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$(nproc)" ${CTEST_OPTIONS:-}
