#!/usr/bin/env bash
# Runs the suites on a machine that is busy elsewhere, to find tests that
# pass only when they get the processor in time: the end-to-end suites
# (tests/e2e, tests/silent) ROUNDS times in a row with every core loaded by
# stress-ng, then the unit suites ROUNDS times each, under the same load.
# Not part of CI's normal run; run it after changing tests that wait for
# processes, files or windows. Exits non-zero on the first failing round.
#
#   tests/shake.sh            # uses ./build, as ./test.sh makes it
#   BUILD_DIR=build-ci ROUNDS=5 tests/shake.sh
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
ROUNDS=${ROUNDS:-3}
END_TO_END='^(e2e|silent|exit_upload|shell\.window)\.'

if ! command -v stress-ng >/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends stress-ng
fi
[ -d "$BUILD_DIR" ] || { echo "no build in $BUILD_DIR: run ./test.sh first"; exit 1; }

# One worker per core, for at most three hours; stopped by its process id.
stress-ng --cpu "$(nproc)" --timeout 3h --quiet &
load=$!
trap 'kill "$load" 2>/dev/null; wait "$load" 2>/dev/null || true' EXIT

for round in $(seq "$ROUNDS"); do
  echo "== end-to-end suites under load, round $round of $ROUNDS"
  ctest --test-dir "$BUILD_DIR" -R "$END_TO_END" --output-on-failure
done
echo "== unit suites under load, each up to $ROUNDS times"
ctest --test-dir "$BUILD_DIR" -E "$END_TO_END" --output-on-failure -j "$(nproc)" \
  --repeat "until-fail:$ROUNDS"
echo "every round passed under load"
