# The Debian 12 packages the build, the tests and the demo need (the
# Windows build's cross tool chain, Wine, and what tools/windows/build_deps.sh
# builds Debian's source packages with among them), and a
# function that installs the missing ones. Sourced by ./test.sh and
# ./demo.sh.

PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config clang-format-16
  zlib1g-dev libcurl4-openssl-dev
  libboost-dev libboost-thread-dev libboost-filesystem-dev libboost-regex-dev libboost-date-time-dev
  libsdl2-dev libsdl2-ttf-dev libfontconfig-dev fonts-liberation2 libpng-dev
  libgtest-dev libgmock-dev xvfb xdotool desktop-file-utils x11-apps imagemagick
  libcpp-httplib-dev libssl-dev
  zip unzip libarchive-tools p7zip-full python3 curl
  libsodium-dev minisign libisal-dev fonts-dejavu-core fonts-dejavu-extra openbox x11-utils
  libsqlite3-dev libpq-dev postgresql nginx chromium wrk apache2-utils debootstrap tinyproxy-bin strace openssl
  g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev wine wine64 nasm
  dpkg-dev autoconf automake libtool
)

# Runs "$@" with its output added to the file $1 only; when it fails, the
# file is printed, so a quiet step still shows why it failed.
quietly() {
  local log=$1
  shift
  mkdir -p "$(dirname "$log")"
  if ! "$@" >>"$log" 2>&1; then
    echo "failed: $*; its output ($log):" >&2
    cat "$log" >&2
    return 1
  fi
}

# apt's pages of progress go to a log file (APT_LOG), printed only when the
# installation fails; the terminal gets one line.
install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Installing ${#missing[@]} Debian packages..."
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
    # Asked here, on the terminal, before the output goes to the log.
    sudo -v
  fi
  local log=${APT_LOG:-${TMPDIR:-/tmp}/installer-apt-$(id -u).log}
  : >"$log"
  quietly "$log" $sudo apt-get update
  quietly "$log" $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y \
    --no-install-recommends "${missing[@]}"
}
