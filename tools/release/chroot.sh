# Minimal Debian systems made with debootstrap from the Debian mirror this
# machine's apt sources name (RELEASE_MIRROR overrides it) and kept in the
# build folder, so a second run reuses them. Sourced by
# tools/release/build.sh and the release tests; needs root.

# debian_mirror [SOURCES_DIR]: the Debian mirror this machine's own apt
# sources name (default /etc/apt): the first deb822 stanza or one-line
# "deb" source of Debian proper (not its security archive).
debian_mirror() {
  local dir=${1:-/etc/apt} file uri=""
  for file in "$dir"/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    uri=$(awk 'BEGIN { RS = ""; FS = "\n" }
      /(^|\n)Types:[^\n]*deb([ \t\n]|$)/ && !/(^|\n)Suites:[^\n]*-security/ {
        for (i = 1; i <= NF; i++)
          if ($i ~ /^URIs:/) { split($i, word, /[ \t]+/); print word[2]; exit }
      }' "$file")
    [ -n "$uri" ] && break
  done
  if [ -z "$uri" ]; then
    uri=$(cat "$dir"/sources.list "$dir"/sources.list.d/*.list 2>/dev/null |
      awk '$1 == "deb" { url = ""; for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) { url = $i; suite = $(i + 1); break }
        if (url != "" && suite !~ /-security/) { print url; exit } }')
  fi
  [ -n "$uri" ] || return 1
  echo "${uri%/}"
}

if [ -z "${RELEASE_MIRROR:-}" ]; then
  RELEASE_MIRROR=$(debian_mirror) || {
    echo "No Debian mirror in this machine's apt sources (/etc/apt); set RELEASE_MIRROR" >&2
    return 1 2>/dev/null || exit 1
  }
fi
export RELEASE_MIRROR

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
