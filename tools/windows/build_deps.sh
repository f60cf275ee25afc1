#!/usr/bin/env bash
# Cross-builds the libraries the Windows programs link, from Debian's
# source packages (apt-get source), into a prefix named after their source
# versions, this script and the cross compiler: a later run with the same
# three finds the prefix complete and builds nothing. The prefix lives
# outside any clone (WINDOWS_DEPS_CACHE, default ~/.cache/installer-windows),
# so fresh clones on one machine share it. Prints the prefix's path last.
#
# What is built, static, for x86_64-w64-mingw32:
#   libcurl   on Schannel (Windows' own TLS and certificate store), HTTP and
#             HTTPS with proxies, nothing else compiled in;
#   libsodium Ed25519 and BLAKE2b for package signatures;
#   ISA-L     igzip inflate and CRC-32 (assembled with nasm);
#   libpng    decoding the product's PNG images, encoding its icon;
#   Boost     the compiled parts the code uses (Filesystem, Thread, Regex),
#             against the headers of Debian's libboost1.74-dev, the very
#             version of the source package built here;
#   GoogleTest from libgtest-dev's sources in /usr/src/googletest.
# zlib comes ready-made from libz-mingw-w64-dev.
#
# The registry is the machine's: its sources are read from the apt sources
# (deb-src added in a private apt state), so nothing here names a host.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=${WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/installer-windows}
host=x86_64-w64-mingw32
jobs=$(nproc)
# The release's own versions (its point releases included), never a newer
# one of another suite the sources list may also hold.
release=$(. /etc/os-release && echo "$VERSION_CODENAME")
packages=(curl libsodium boost1.74 libisal libpng1.6)
packages=("${packages[@]/%//$release}")
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9

apt_dir=$cache/apt
apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o Debug::NoLocking=1 -o APT::Sandbox::User=root -qq)

# The machine's package sources, each turned into a source-package one.
read_sources() {
  rm -rf "$apt_dir/sources" && mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" \
    "$apt_dir/cache/archives/partial"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources/$(basename "$f")"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^deb \(.*\)/deb-src \1/p' "$f" >"$apt_dir/sources/$(basename "$f").list"
  done
  apt-get "${apt_options[@]}" update >&2
}

compiler=$host-g++-posix
read_sources
dscs=$(cd "$apt_dir" && apt-get "${apt_options[@]}" source --print-uris "${packages[@]}" |
  awk '{print $2}' | grep '\.dsc$' | sort)
[ "$(echo "$dscs" | wc -l)" -eq ${#packages[@]} ] || { echo "source packages not found: $dscs" >&2; exit 1; }
key=$( (echo "$dscs"; cat "$0"; "$compiler" --version | head -1;
  dpkg-query -W -f='${Version}\n' libboost1.74-dev libgtest-dev) | sha256sum | cut -c1-16)
prefix=$cache/prefix-$key
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

work=$cache/work-$key
rm -rf "$prefix" "$work" && mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" "$work"
cd "$work"
apt-get "${apt_options[@]}" source --download-only "${packages[@]}" >&2

# unpack NAME: the source package's tree with Debian's patches, fresh.
unpack() {
  rm -rf "$work/$1" && dpkg-source --no-check -x "$work"/"${1}"_*.dsc "$work/$1" >/dev/null
  cd "$work/$1"
}

build_curl() {
  unpack curl
  ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
    --with-schannel --without-openssl --without-ca-bundle --without-ca-path \
    --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp \
    --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap \
    --disable-smtp --disable-gopher --disable-mqtt --disable-smb --disable-manual \
    --without-zlib --without-brotli --without-zstd --without-libidn2 --without-libpsl \
    --without-nghttp2 --without-nghttp3 --without-ngtcp2 --without-librtmp \
    --without-libssh2 --without-libgsasl --disable-ares >/dev/null
  make -j"$jobs" -C lib >/dev/null
  make -C lib install >/dev/null
  make -C include install >/dev/null
  make install-pkgconfigDATA >/dev/null
}

build_libsodium() {
  unpack libsodium
  # Debian's tree is the project's own, without a generated configure.
  autoreconf -fi >/dev/null 2>&1
  ./configure --host=$host --prefix="$prefix" --disable-shared --enable-static \
    --disable-pie >/dev/null
  make -j"$jobs" -C src >/dev/null
  make -C src install >/dev/null
  make install-pkgconfigDATA >/dev/null
}

build_libisal() {
  unpack libisal
  make -f Makefile.unx -j"$jobs" arch=mingw AS=nasm lib >/dev/null
  mkdir -p "$prefix/include/isa-l"
  cp bin/isa-l.a "$prefix/lib/libisal.a"
  cp include/*.h "$prefix/include/isa-l/"
  # ISA-L's own build installs no pkg-config file; the project reads one.
  printf '%s\n' "prefix=$prefix" 'libdir=${prefix}/lib' 'includedir=${prefix}/include' '' \
    'Name: libisal' 'Description: ISA-L' 'Version: 2.30.0' 'Libs: -L${libdir} -lisal' \
    'Cflags: -I${includedir}' >"$prefix/lib/pkgconfig/libisal.pc"
}

# Only the compiled parts of the three libraries, by their source lists;
# the headers are Debian's own (a folder holding just boost/), since no
# other compiled Boost library is needed and b2 would build far more.
build_boost1.74() {
  mkdir -p "$work/boost" && cd "$work/boost"
  tar -xJf "$work"/boost1.74_*.orig.tar.xz --strip-components=1 \
    --wildcards '*/libs/filesystem/src/*' '*/libs/thread/src/*' '*/libs/regex/src/*'
  ln -sfn /usr/include/boost "$prefix/include/boost"
  local flags=(-O2 -std=c++17 -I"$prefix/include" -DBOOST_ALL_NO_LIB
    -DBOOST_FILESYSTEM_STATIC_LINK -DBOOST_THREAD_USE_LIB -DBOOST_THREAD_BUILD_LIB
    -DBOOST_REGEX_NO_LIB -DBOOST_FILESYSTEM_SOURCE -DBOOST_CHRONO_HEADER_ONLY)
  local name source objects
  for name in filesystem thread regex; do
    case $name in
      filesystem) set -- libs/filesystem/src/*.cpp ;;
      thread) set -- libs/thread/src/win32/thread.cpp libs/thread/src/win32/tss_dll.cpp \
        libs/thread/src/win32/tss_pe.cpp libs/thread/src/win32/thread_primitives.cpp \
        libs/thread/src/future.cpp ;;
      regex) set -- $(ls libs/regex/src/*.cpp | grep -v icu.cpp) ;;
    esac
    objects=()
    for source in "$@"; do
      objects+=("$work/boost/$(echo "$source" | tr / _).o")
    done
    printf '%s\n' "$@" | xargs -P"$jobs" -I{} sh -c \
      '"$0" "$@" -c {} -o "'"$work"'/boost/$(echo {} | tr / _).o"' "$compiler" "${flags[@]}"
    "$host-ar" crs "$prefix/lib/libboost_$name.a" "${objects[@]}"
  done
}

build_libpng1.6() {
  unpack libpng1.6
  cmake -S . -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/../../cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DPNG_SHARED=OFF \
    -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF >/dev/null
  cmake --build build -j"$jobs" >/dev/null
  cmake --install build >/dev/null
}

build_googletest() {
  cmake -S /usr/src/googletest -B "$work/googletest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$here/../../cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$work/googletest" -j"$jobs" >/dev/null
  cmake --install "$work/googletest" >/dev/null
}

for lib in libisal boost1.74 libsodium curl libpng1.6 googletest; do
  echo "Building $lib for Windows" >&2
  build_$lib
done
rm -rf "$work"
touch "$prefix/.complete"
echo "$prefix"
