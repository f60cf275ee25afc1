#!/usr/bin/env bash
# The engine's package transfer against `curl -s -o` of the same file from
# the same loopback development web service. Prints one line per run and the
# medians; see README.md.
#
#   bench/transfer_bench.sh [SIZE_MB] [RUNS]     (BUILD_DIR: default build)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
SIZE_MB=${1:-500}
RUNS=${2:-3}
bench="$BUILD_DIR/bench/engine_transfer_bench"
devserver="$BUILD_DIR/tools/devserver/devserver"
# SERVER=python (default): Python's static file server, whose HEAD reply
# costs nothing, as with any real package server. SERVER=devserver: the
# development web service, which reads the whole file for a HEAD too.
SERVER=${SERVER:-python}
[ -x "$bench" ] || { echo "build $bench first" >&2; exit 1; }

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/packages/bench/1" "$work/uploads" "$work/home"
head -c "$((SIZE_MB * 1024 * 1024))" /dev/urandom > "$work/packages/bench/1/big.zip"
if [ "$SERVER" = devserver ]; then
  "$devserver" --port 0 --packages "$work/packages" --uploads "$work/uploads" \
    > "$work/server.out" 2>&1 &
  prefix=packages
else
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/packages" \
    > "$work/server.out" 2>&1 &
  prefix=
fi
server_pid=$!
port=
for _ in $(seq 200); do
  port=$(grep -o -m 1 -E '^[0-9]+$|port [0-9]+' "$work/server.out" 2>/dev/null | grep -o -E '[0-9]+' || true)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "server did not start" >&2; exit 1; }
url="http://127.0.0.1:$port/${prefix:+$prefix/}bench/1/big.zip"

# Runs a command and prints "wall user+sys" seconds.
measure() {
  local TIMEFORMAT='%R %U %S'
  local times
  times=$( { time "$@" > /dev/null; } 2>&1 | tail -n 1)
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<< "$times"
}

export HOME="$work/home" XDG_DATA_HOME="$work/home/data"
ours=() theirs=()
for run in $(seq "$RUNS"); do
  rm -f "$work/ours.zip" "$work/curl.zip"
  o=$(measure "$bench" "$url" "$work/ours.zip")
  c=$(measure curl -s -o "$work/curl.zip" "$url")
  cmp -s "$work/ours.zip" "$work/packages/bench/1/big.zip" || { echo "engine copy differs" >&2; exit 1; }
  cmp -s "$work/curl.zip" "$work/packages/bench/1/big.zip" || { echo "curl copy differs" >&2; exit 1; }
  echo "run $run: engine $o   curl $c   (wall s, cpu s; $SERVER)"
  ours+=("$o") theirs+=("$c")
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ours_wall=$(printf '%s\n' "${ours[@]}" | awk '{ print $1 }' | median)
ours_cpu=$(printf '%s\n' "${ours[@]}" | awk '{ print $2 }' | median)
curl_wall=$(printf '%s\n' "${theirs[@]}" | awk '{ print $1 }' | median)
curl_cpu=$(printf '%s\n' "${theirs[@]}" | awk '{ print $2 }' | median)
awk -v mb="$SIZE_MB" -v ow="$ours_wall" -v oc="$ours_cpu" -v cw="$curl_wall" -v cc="$curl_cpu" 'BEGIN {
  printf "| %d MB | engine %.1f MB/s, %.2f s CPU | curl %.1f MB/s, %.2f s CPU | ratio %.2f |\n",
    mb, mb / ow, oc, mb / cw, cc, cw / ow
}'
