#!/bin/sh
# Runs inside the Debian 11 system of tools/release/build.sh: /src is the
# source tree, /out the release work folder (kept between runs), /signing
# the demo publisher's key pair (made outside: Debian 11 has no minisign;
# only its public half is read here), RELEASE_MIRROR the Debian mirror the
# build machine uses. Builds the libraries Debian ships no static form of
# from Debian's source packages, then the demo installer and the
# publisher's tool against them.
#
# The sources are Debian 12's: the same versions the normal build links,
# whose interfaces the code uses (Debian 11's SDL2 and SDL2_ttf predate
# font sizes and wrapped alignment). Built with Debian 11's compiler and C
# library, they run on either.
set -eu
deps=/out/deps
sources=/out/sources
jobs=$(nproc)
export PKG_CONFIG_PATH=$deps/lib/pkgconfig

fetch_sources() {
  [ -f $sources/.fetched ] && return 0
  echo "deb-src $RELEASE_MIRROR bookworm main" >/etc/apt/sources.list.d/bookworm-src.list
  apt-get update -qq
  rm -rf $sources && mkdir -p $sources && cd $sources
  # Some of these source packages are unpacked from their original tarball
  # below; all are fetched as Debian's registry has them.
  apt-get source -qq --download-only openssl/bookworm curl/bookworm \
    libisal/bookworm libsdl2/bookworm libsdl2-ttf/bookworm
  touch .fetched
}

# unpack NAME: a fresh tree of the source package's original tarball with
# Debian's patches when its .dsc unpacks.
unpack() {
  rm -rf /tmp/$1 && mkdir -p /tmp/$1 && cd /tmp/$1
  dpkg-source --no-check -x $sources/${1}_*.dsc tree >/dev/null
  cd tree
}

# OpenSSL would look for provider modules and engines below the prefix it
# was built for, a folder no user's machine has but anyone with root could
# make. Outside modules are not loaded at all (no-dso), and the folders it
# names are below /dev/null, where nothing can be made.
openssl_module_dirs="MODULESDIR=/dev/null/ossl-modules ENGINESDIR=/dev/null/engines-3"

build_openssl() {
  unpack openssl
  # OPENSSLDIR is where OpenSSL looks for its configuration; /etc/ssl is
  # where Debian, Arch and openSUSE keep it. Certificates are located by
  # the installer itself (platform/ca_certificates.h).
  ./Configure linux-x86_64 --prefix=$deps --libdir=lib --openssldir=/etc/ssl \
    no-shared no-tests no-module no-engine no-dso >/dev/null
  make -j$jobs $openssl_module_dirs build_libs >/dev/null
  make $openssl_module_dirs install_dev >/dev/null
}

build_curl() {
  unpack curl
  # HTTP, HTTPS over OpenSSL and proxies; nothing else is compiled in.
  LIBS="-ldl -pthread" ./configure --prefix=$deps --disable-shared --enable-static \
    --with-openssl=$deps --without-ca-bundle --without-ca-path --without-ca-fallback \
    --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp \
    --disable-dict --disable-telnet --disable-tftp --disable-pop3 --disable-imap \
    --disable-smtp --disable-gopher --disable-mqtt --disable-smb --disable-manual \
    --without-zlib --without-brotli --without-zstd --without-libidn2 \
    --without-libpsl --without-nghttp2 --without-nghttp3 --without-ngtcp2 \
    --without-librtmp --without-libssh2 --without-libgsasl --disable-ares >/dev/null
  make -j$jobs -C lib >/dev/null
  make -C lib install >/dev/null
  make -C include install >/dev/null
  make install-pkgconfigDATA >/dev/null
}

build_isal() {
  unpack libisal
  make -f Makefile.unx -j$jobs lib >/dev/null
  mkdir -p $deps/include/isa-l $deps/lib/pkgconfig
  cp bin/isa-l.a $deps/lib/libisal.a
  cp include/*.h $deps/include/isa-l/
  cp isa-l.h $deps/include/ 2>/dev/null || true
  printf '%s\n' "prefix=$deps" 'libdir=${prefix}/lib' 'includedir=${prefix}/include' '' \
    'Name: libisal' 'Description: ISA-L' 'Version: 2.30.0' 'Libs: -L${libdir} -lisal' \
    'Cflags: -I${includedir}' >$deps/lib/pkgconfig/libisal.pc
}

build_sdl2() {
  unpack libsdl2
  # The window system's libraries are loaded when a window opens (the
  # -shared switches), so -silent starts without any of them. The installer
  # plays no sound and reads no game controllers.
  ./configure --prefix=$deps --disable-shared --enable-static --disable-rpath \
    --enable-video-x11 --enable-x11-shared --enable-video-wayland --enable-wayland-shared \
    --disable-libdecor --disable-video-kmsdrm --disable-audio --disable-joystick \
    --disable-haptic --disable-hidapi --disable-sensor --disable-libudev --disable-dbus \
    --disable-ime --disable-ibus --disable-fcitx --disable-pipewire --disable-pulseaudio \
    --disable-alsa --disable-jack --disable-sndio --disable-esd --disable-arts --disable-nas \
    --disable-libsamplerate >/dev/null
  make -j$jobs >/dev/null
  make install >/dev/null
}

build_sdl2_ttf() {
  unpack libsdl2-ttf
  # Latin status texts need no shaping; FreeType comes from Debian's .a.
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_INSTALL_PREFIX=$deps -DCMAKE_PREFIX_PATH=$deps -DSDL2TTF_HARFBUZZ=OFF \
    -DSDL2TTF_VENDORED=OFF -DSDL2TTF_SAMPLES=OFF >/dev/null
  cmake --build build -j$jobs >/dev/null
  cmake --install build >/dev/null
  # Its CMake build installs no pkg-config file, which the project reads.
  printf '%s\n' "prefix=$deps" 'libdir=${prefix}/lib' 'includedir=${prefix}/include' '' \
    'Name: SDL2_ttf' 'Description: TrueType fonts for SDL2' 'Version: 2.20.1' \
    'Requires: sdl2 >= 2.0.10' 'Requires.private: freetype2' \
    'Libs: -L${libdir} -lSDL2_ttf' 'Cflags: -I${includedir}/SDL2' \
    >$deps/lib/pkgconfig/SDL2_ttf.pc
}

# The version of each library's recipe above, raised when it changes, so
# a kept work folder builds that library again.
recipe() {
  case $1 in
    openssl) echo 2 ;;
    *) echo 1 ;;
  esac
}

# Each library once per work folder and recipe; a failed one is built
# again from a fresh tree.
build_deps() {
  mkdir -p $deps
  for lib in openssl curl isal sdl2 sdl2_ttf; do
    built=none
    [ -f $deps/.built-$lib ] && built=$(cat $deps/.built-$lib)
    [ "${built:-1}" = "$(recipe $lib)" ] && continue
    echo "Building $lib"
    build_$lib
    recipe $lib >$deps/.built-$lib
  done
}

fetch_sources
build_deps
cmake -S /src -B /out/build -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DINSTALLER_STATIC=ON -DINSTALLER_TESTS=OFF -DCMAKE_PREFIX_PATH=$deps \
  -DDEMO_PUBLIC_KEY=/signing/publisher.pub -DCMAKE_EXE_LINKER_FLAGS=-s >/dev/null
cmake --build /out/build -j$jobs --target lumenfield_installer publish
