#!/usr/bin/env bash
# Builds the Windows programs (lumenfield-installer.exe with its
# uninstaller) and the Windows unit suites into build-windows/, cross-built
# with MinGW-w64 (see "The Windows build" in the README), then writes
# dist-windows/ with the installer a user downloads and its SHA256SUMS.
#
# The libraries come from tools/windows/build_deps.sh (built once per
# source version, kept outside the clone). The resource compiler, the asset
# packer and the demo's signed packages come from a build of this tree for
# this machine: HOST_BUILD_DIR (default build), configured here when it is
# not yet. WINDOWS_BUILD_DIR (default build-windows) chooses the output
# folder; CMAKE_OPTIONS passes options to its configuration; WINDOWS_DIST_DIR
# (default dist-windows) receives the result.
set -euo pipefail
cd "$(dirname "$0")/../.."
host_build=$(realpath -m "${HOST_BUILD_DIR:-build}")
build=$(realpath -m "${WINDOWS_BUILD_DIR:-build-windows}")
dist=$(realpath -m "${WINDOWS_DIST_DIR:-dist-windows}")
jobs=$(nproc)

if [ ! -f "$host_build/CMakeCache.txt" ]; then
  cmake -S . -B "$host_build" -G Ninja
fi
# Only what the Windows build runs or serves: the two tools, the demo's
# key and packages, and the development web service its tests start.
cmake --build "$host_build" -j "$jobs" --target rc pack-assets demo_packages devserver

prefix=$(tools/windows/build_deps.sh | tail -n 1)
# shellcheck disable=SC2086
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
  -DWINDOWS_DEPS_PREFIX="$prefix" -DINSTALLER_HOST_BUILD="$host_build" \
  -DDEMO_PUBLIC_KEY="$host_build/products/demo/signing/publisher.pub" ${CMAKE_OPTIONS:-}
cmake --build "$build" -j "$jobs"

products=$build/products/demo
# The uninstaller is checked too: the installer carries it to the user.
tools/windows/check_system_dlls.sh "$products/lumenfield-installer.exe" \
  "$products/lumenfield_uninstaller.exe"
rm -rf "$dist" && mkdir -p "$dist"
cp "$products/lumenfield-installer.exe" "$dist/"
(cd "$dist" && sha256sum lumenfield-installer.exe >SHA256SUMS)
echo "Wrote $dist ($(stat -c %s "$dist/lumenfield-installer.exe") bytes)"
