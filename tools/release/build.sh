#!/usr/bin/env bash
# Builds the installer a publisher ships (see "Building the installer you
# ship" in the README): in a minimal Debian 11 system, so it needs no newer
# C library than 2.31, linked statically but for the C library, and writes
# dist/ with the demo installer, the publisher's tool `publish` (which
# brands that installer for another product) and SHA256SUMS. Needs root
# (debootstrap, chroot) and the Debian mirror of this machine's apt
# sources (RELEASE_MIRROR overrides it). BUILD_DIR (default build) keeps the
# system, the sources and the libraries between runs; DIST_DIR (default
# dist) receives the result. The demo installer trusts the key pair in
# DEMO_SIGNING_DIR (made there with minisign when missing; default
# BUILD_DIR/release/signing); tests point it at the normal build's, whose
# packages they serve.
set -euo pipefail
cd "$(dirname "$0")/../.."
source_dir=$PWD
build_dir=$(realpath -m "${BUILD_DIR:-build}")
work=$build_dir/release
root=$work/chroot-bullseye
dist=$(realpath -m "${DIST_DIR:-dist}")
signing=$(realpath -m "${DEMO_SIGNING_DIR:-$work/signing}")
source tools/release/chroot.sh

# What the build needs there: the tool chain, the libraries Debian ships as
# .a files, and the headers SDL is built against (it loads the window
# system's libraries only when a window opens).
build_packages=(
  g++ cmake ninja-build pkg-config make perl nasm dpkg-dev xz-utils file
  fonts-dejavu-core
  libboost-dev libboost-thread-dev libboost-filesystem-dev libboost-regex-dev
  libboost-date-time-dev libsodium-dev zlib1g-dev libpng-dev libfreetype-dev
  libfontconfig-dev libexpat1-dev libbrotli-dev
  libx11-dev libxext-dev libxcursor-dev libxi-dev libxrandr-dev libxss-dev
  libxfixes-dev libxkbcommon-dev libwayland-dev wayland-protocols libegl-dev
)
make_chroot bullseye "$root" "${build_packages[@]}"

if [ ! -f "$signing/publisher.pub" ]; then
  mkdir -p "$signing"
  minisign -G -W -p "$signing/publisher.pub" -s "$signing/publisher.key" >/dev/null
fi

mkdir -p "$work/out"
RELEASE_BINDS="$source_dir:/src $work/out:/out $signing:/signing" \
  in_chroot "$root" /bin/sh /src/tools/release/build_in_chroot.sh

products=$work/out/build/products/demo
publish=$work/out/build/tools/publish/publish
shipped=("$products/lumenfield-installer" "$products/lumenfield_uninstaller" "$publish")
# The uninstaller is checked too: the installer carries it to the user.
tools/release/check_glibc_only.sh "${shipped[@]}"
tools/release/check_openssl_paths.sh "${shipped[@]}"
rm -rf "$dist" && mkdir -p "$dist"
cp "$products/lumenfield-installer" "$publish" "$dist/"
(cd "$dist" && sha256sum lumenfield-installer publish >SHA256SUMS)
echo "Wrote $dist (lumenfield-installer: $(stat -c %s "$dist/lumenfield-installer") bytes)"
