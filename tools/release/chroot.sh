# Minimal Debian systems made with debootstrap from Debian's registry and
# kept in the build folder, so a second run reuses them. Sourced by
# tools/release/build.sh and the release tests; needs root.

RELEASE_MIRROR=${RELEASE_MIRROR:-http://deb.debian.org/debian}

# make_chroot SUITE DIR [PACKAGE...]: a --variant=minbase system of SUITE in
# DIR with PACKAGEs added. The system is made beside DIR and renamed into
# place only when complete, and remembered with the package list it was made
# with: a changed list makes it again, a killed run leaves nothing half-made.
make_chroot() {
  local suite=$1 dir=$2
  shift 2
  local wanted="$suite $*"
  if [ -f "$dir/.made-with" ] && [ "$(cat "$dir/.made-with")" = "$wanted" ]; then
    return 0
  fi
  local partial="$dir.partial"
  rm -rf "$dir"
  mkdir -p "$(dirname "$dir")"
  echo "Making a minimal $suite system in $dir"
  # A bootstrapped system is kept when adding the packages fails.
  if [ ! -f "$partial/.bootstrapped" ]; then
    rm -rf "$partial"
    # The downloaded packages are kept too, for the next system of the suite.
    # Two systems of one suite are made one after the other (the build's and
    # a test's may be made at once): they share that cache. A download that
    # fails is tried once more, as the registry may drop a connection.
    local debs
    debs=$(realpath -m "$(dirname "$dir")/debs-$suite")
    mkdir -p "$debs"
    local try
    for try in 1 2; do
      rm -rf "$partial"
      flock "$debs.lock" debootstrap --variant=minbase --cache-dir="$debs" \
        "$suite" "$partial" "$RELEASE_MIRROR" >"$partial.log" 2>&1 && break
      tail -n 20 "$partial.log"
      [ "$try" -eq 2 ] && return 1
      echo "Trying the $suite system once more"
    done
    touch "$partial/.bootstrapped"
  fi
  if [ $# -gt 0 ]; then
    in_chroot "$partial" sh -c "apt-get update -qq &&
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $* >/dev/null" ||
      return 1
  fi
  echo "$wanted" >"$partial/.made-with"
  mv "$partial" "$dir"
  rm -f "$partial.log"
}

# in_chroot DIR COMMAND...: runs COMMAND in DIR with /proc and /dev, in a
# mount namespace of its own so nothing stays mounted when it ends, however
# it ends. RELEASE_BINDS holds "host-path:chroot-path" pairs to bind as well.
in_chroot() {
  local dir=$1
  shift
  local binds="" pair
  for pair in ${RELEASE_BINDS:-}; do
    mkdir -p "$dir/${pair#*:}"
    binds="$binds mount --bind '${pair%%:*}' '$dir/${pair#*:}' &&"
  done
  cp /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null || true
  unshare -m --propagation private sh -c "
    mount -t proc proc '$dir/proc' && mount --rbind /dev '$dir/dev' && $binds
    exec chroot '$dir' \"\$@\"" in_chroot "$@"
}
