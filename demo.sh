#!/usr/bin/env bash
# Shows the installer at work, from nothing: installs the Debian packages it
# needs (as root, or through sudo), builds, starts the release service on
# 127.0.0.1 (SQLite in the sandbox), publishes the demo application's
# version 1 to it and runs the demo installer in a sandbox home, so your own
# menus and desktop are left alone. Then it publishes version 2 and runs the
# installer again with -update, and once more with -update -silent, as a
# script would. Last, an update fails (the package was removed from the
# store): its log reaches the service, and the dashboard shows the failure.
# At the end it prints what happened.
#
# With a display the window shows on it; without one it runs under a
# virtual X server and saves a screenshot of the window. A screenshot of
# the dashboard is saved either way (headless Chromium).
#
#   ./demo.sh            BUILD_DIR (default build) chooses the build folder;
#                        KEEP_SANDBOX=0 removes the sandbox at the end.
set -euo pipefail
cd "$(dirname "$0")"
BUILD_DIR=${BUILD_DIR:-build}

source tools/debian_packages.sh
install_missing

echo "Building..."
mkdir -p "$BUILD_DIR"
: >"$BUILD_DIR/build.log"
quietly "$BUILD_DIR/build.log" cmake -S . -B "$BUILD_DIR" -G Ninja
quietly "$BUILD_DIR/build.log" cmake --build "$BUILD_DIR" -j "$(nproc)" --target lumenfield_installer release-service demo_packages
BUILT=$(cd "$BUILD_DIR" && pwd)
INSTALLER="$BUILT/products/demo/lumenfield-installer"
SERVICE="$BUILT/service/release-service"
BUILT_PACKAGES="$BUILT/products/demo/packages"
PORT=$(sed -n 's/^ *1002 *"[^:]*:\([0-9]*\)".*/\1/p' products/demo/demo.rc)
[ -x "$INSTALLER" ] && [ -x "$SERVICE" ] || { echo "build did not produce the installer and the release service" >&2; exit 1; }

# The product's port is fixed: take turns with the end-to-end tests.
exec 8>"${TMPDIR:-/tmp}/installer-port-$PORT.lock"
flock -w 600 8 || { echo "port $PORT stays busy (another demo or test run)" >&2; exit 1; }

SANDBOX=$(mktemp -d /tmp/lumenfield-demo.XXXXXX)
HOME_DIR="$SANDBOX/home"
STORE="$SANDBOX/store"
DATABASE="sqlite:$SANDBOX/service.db"
TOKEN_FILE="$SANDBOX/admin-token"
# A desktop user's home has its Desktop folder; the installer puts an entry
# there but does not create the folder.
mkdir -p "$HOME_DIR/Desktop"
DATA="$HOME_DIR/.local/share"
TOPIC_DIR="$DATA/Tarnwick/P_Quillon_01"
SCREENSHOT="$SANDBOX/installer-window.png"
DASHBOARD_SHOT="$SANDBOX/dashboard.png"
XVFB_PID=""
SERVER_PID=""
INSTALLER_PID=""

# Stops everything this script started, whatever way it ends.
cleanup() {
  local status=$?
  for pid in $INSTALLER_PID $SERVER_PID $XVFB_PID; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
  # The launched application runs detached; it lives in the sandbox.
  for proc in /proc/[0-9]*; do
    case "$(readlink "$proc/exe" 2>/dev/null)" in
      "$SANDBOX"/*) kill "${proc#/proc/}" 2>/dev/null || true ;;
    esac
  done
  if [ "${KEEP_SANDBOX:-1}" = 0 ]; then rm -rf "$SANDBOX"; fi
  exit $status
}
trap cleanup EXIT INT TERM

# Polls `$@` until it succeeds; gives up after $WAIT seconds with a message.
WAIT=${WAIT:-60}
wait_for() {
  local what=$1; shift
  local deadline=$((SECONDS + WAIT))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || { echo "gave up waiting for $what" >&2; return 1; }
    sleep 0.1
  done
}

# -- display ---------------------------------------------------------
HEADLESS=0
if [ -z "${DISPLAY:-}" ] || ! xdotool getdisplaygeometry >/dev/null 2>&1; then
  HEADLESS=1
  Xvfb -displayfd 9 -nolisten tcp -noreset -screen 0 1024x768x24 9>"$SANDBOX/display" 2>/dev/null &
  XVFB_PID=$!
  wait_for "the virtual X server" test -s "$SANDBOX/display"
  export DISPLAY=":$(head -n 1 "$SANDBOX/display")"
  echo "== No display found: running under a virtual X server ($DISPLAY)"
fi

# -- release service -------------------------------------------------
# The build signs the demo packages as a publisher does with minisign (see
# README "Publishing a package"): a folder of the zip and its .minisig is
# what `release-service add` takes.
publish() {
  "$SERVICE" add --database "$DATABASE" --store "$STORE" --topic P_Quillon_01 \
    "$BUILT_PACKAGES/$1" | sed 's/^/  /'
}
QUERY="http://127.0.0.1:$PORT/query.php?get_package_version=1&topic_name=P_Quillon_01"
offered() { curl -s "$QUERY" | grep -qx "package_version=$1"; }
publish 1
head -c 32 /dev/urandom | base64 >"$TOKEN_FILE"
chmod 600 "$TOKEN_FILE"
"$SERVICE" serve --listen "127.0.0.1:$PORT" --database "$DATABASE" --store "$STORE" \
  --admin-token-file "$TOKEN_FILE" 2>"$SANDBOX/service.log" &
SERVER_PID=$!
service_up() { grep -q "listening on" "$SANDBOX/service.log" || ! kill -0 "$SERVER_PID" 2>/dev/null; }
wait_for "the release service on port $PORT" service_up
if ! kill -0 "$SERVER_PID" 2>/dev/null; then
  echo "the release service did not start (is port $PORT taken?):" >&2
  cat "$SANDBOX/service.log" >&2
  exit 1
fi
echo "== Release service on 127.0.0.1:$PORT (database $DATABASE, store $STORE)"

# -- one run of the installer ------------------------------------------
sandboxed() {
  env -u XDG_CONFIG_DIRS -u XDG_DATA_DIRS -u XDG_RUNTIME_DIR \
    HOME="$HOME_DIR" XDG_DATA_HOME="$DATA" XDG_CONFIG_HOME="$HOME_DIR/.config" \
    XDG_CACHE_HOME="$HOME_DIR/.cache" LUMENFIELD_SHOW_SECONDS="${LUMENFIELD_SHOW_SECONDS:-3}" "$@"
}

window_visible() { xdotool search --onlyvisible --name '^Lumenfield Installer$' >/dev/null 2>&1; }
download_started() { compgen -G "$TOPIC_DIR/Temp/*.zip" >/dev/null; }
installer_ended() { ! kill -0 "$INSTALLER_PID" 2>/dev/null; }
window_or_end() { window_visible || installer_ended; }

run_installer() {
  # The program's debug trace goes to a file; the summary shows its log.
  (cd "$HOME_DIR" && sandboxed "$INSTALLER" "$@" 2>>"$SANDBOX/installer-trace.txt") &
  INSTALLER_PID=$!
  wait_for "the installer's window" window_or_end
  if [ "$HEADLESS" = 1 ] && [ ! -s "$SCREENSHOT" ] && window_visible; then
    # The release service sends the package at loopback speed: the window
    # may be gone before the download is seen. This is only a picture.
    local waited=0
    while ! download_started && ! installer_ended && [ $waited -lt 100 ]; do
      sleep 0.1
      waited=$((waited + 1))
    done
    local window
    window=$(xdotool search --onlyvisible --name '^Lumenfield Installer$' 2>/dev/null | head -n 1 || true)
    [ -z "$window" ] || import -window "$window" "$SCREENSHOT" 2>/dev/null || true
  fi
  # Without a display nobody can answer a box: a failure box is captured,
  # answered and reported instead of waiting for ever.
  local failed=0
  while ! installer_ended; do
    if [ "$HEADLESS" = 1 ] && xdotool search --onlyvisible --name '^Error$' >/dev/null 2>&1; then
      local box
      box=$(xdotool search --onlyvisible --name '^Error$' | head -n 1)
      import -window "$box" "$SANDBOX/error-box.png" 2>/dev/null || true
      xdotool windowfocus --sync "$box" key Return
      failed=1
      break
    fi
    sleep 0.1
  done
  local status=0
  wait "$INSTALLER_PID" || status=$?
  INSTALLER_PID=""
  if [ "$failed" = 1 ]; then
    echo "The installer showed its failure box (saved as $SANDBOX/error-box.png)." >&2
    grep -o 'Status: .*\|ERROR: .*' "$DATA/Tarnwick/InstallLog.txt" >&2 || true
    return 1
  fi
  return $status
}

# The launched application keeps its program busy while it runs; as a user
# would, the update waits until it has been closed.
app_running() {
  local proc
  for proc in /proc/[0-9]*; do
    case "$(readlink "$proc/exe" 2>/dev/null)" in
      "$TOPIC_DIR"/*) return 0 ;;
    esac
  done
  return 1
}
app_closed() { ! app_running; }

# -- the summary -------------------------------------------------------
show() {
  echo
  echo "---- $1"
  shift
  "$@" 2>&1 | sed 's/^/  /' || true
}
# Which package the run took, and whether the publisher's signature on it
# verified (the demo installer carries the demo key made by the build).
verification() {
  show "the package: its signature, and what was unpacked while it arrived" grep -o 'Unpacked .* while downloading\|Package verified: .*\|Not verified: .*\|VerifyPackage(): .*' "$DATA/Tarnwick/InstallLog.txt"
}
summary() {
  show "status lines of the run" grep -o 'Status: .*' "$DATA/Tarnwick/InstallLog.txt"
  verification
  show "installed tree ($TOPIC_DIR)" bash -c "cd '$TOPIC_DIR' && find . -not -path './Temp*' | sort"
  show "version file" bash -c "cat '$TOPIC_DIR/version.txt'; echo"
  for entry in "$DATA/applications/Lumenfield/"*.desktop "$HOME_DIR/Desktop/"*.desktop; do
    show "desktop entry $entry" cat "$entry"
  done
  show "registry" bash -c "find '$DATA/registry' -name '*.reg' -exec sh -c 'echo \"{}\"; cat \"{}\"' \;"
  show "what the launched application wrote" cat "$DATA/Lumenfield/launched.txt"
}

launched_version() { grep -q "Lumenfield $1 started" "$DATA/Lumenfield/launched.txt" 2>/dev/null; }
check_run() {
  local version=$1 noun=$2
  grep -q "Status: $noun complete!" "$DATA/Tarnwick/InstallLog.txt" || { echo "the $noun did not complete" >&2; return 1; }
  [ "$(cat "$TOPIC_DIR/version.txt")" = "$version" ] || { echo "version.txt does not say $version" >&2; return 1; }
  wait_for "Lumenfield $version to start" launched_version "$version"
}

echo "== First run: installation of Lumenfield 1"
run_installer
check_run 1 Installation
summary

echo
echo "== Second run: publishing Lumenfield 2 and updating with -update"
publish 2
wait_for "version 2 to be offered" offered 2
wait_for "Lumenfield 1 to be closed" app_closed
run_installer -update
check_run 2 Update
show "status lines of the update" grep -o 'Status: .*' "$DATA/Tarnwick/InstallLog.txt"
verification
show "version file" bash -c "cat '$TOPIC_DIR/version.txt'; echo"
show "what the launched application wrote" cat "$DATA/Lumenfield/launched.txt"

echo
echo "== Third run: the same update unattended, as a script runs it: -update -silent"
echo "   (no window and no box; progress and messages on standard error, plain"
echo "   lines here because it goes through a pipe; the exit code tells the end)"
wait_for "Lumenfield 2 to be closed" app_closed
launches_of_2() { grep -c "Lumenfield 2 started" "$DATA/Lumenfield/launched.txt" 2>/dev/null || true; }
BEFORE=$(launches_of_2)
set +e
(cd "$HOME_DIR" && sandboxed "$INSTALLER" -update -silent) 2>&1 | sed 's/^/  /'
status=${PIPESTATUS[0]}
set -e
echo "  exit code: $status"
[ "$status" = 0 ] || { echo "the silent update failed (exit code $status)" >&2; exit 1; }
started_again() { [ "$(launches_of_2)" -gt "$BEFORE" ]; }
wait_for "Lumenfield 2 to start again" started_again

echo
echo "== Fourth run: an update that fails, because the package is gone from the store"
echo "   (its item index too: with it, the update would see that nothing changed"
echo "   and fetch nothing, as the third run did)"
wait_for "Lumenfield 2 to be closed again" app_closed
rm "$STORE/P_Quillon_01/2/Lumenfield-2.zip" "$STORE/P_Quillon_01/2/Lumenfield-2.zip.index" \
   "$STORE/P_Quillon_01/2/Lumenfield-2.zip.index.minisig"
set +e
(cd "$HOME_DIR" && sandboxed "$INSTALLER" -update -silent -nolaunch) 2>&1 | sed 's/^/  /'
status=${PIPESTATUS[0]}
set -e
echo "  exit code: $status"
[ "$status" = 1 ] || { echo "the update should have failed (exit code $status)" >&2; exit 1; }
[ "$(cat "$TOPIC_DIR/version.txt")" = 2 ] || { echo "the failed update changed the installed version" >&2; exit 1; }

# The run's log went to the release service; its dashboard groups it.
failures() {
  curl -s -H "Authorization: Bearer $(cat "$TOKEN_FILE")" \
    "http://127.0.0.1:$PORT/admin/api/failures"
}
has_failure() { failures | grep -q '"signature"'; }
wait_for "the failed run's log on the dashboard" has_failure
show "the dashboard's failure line (signature, count, version of the failed run)" \
  python3 -c 'import json, sys
data = json.load(sys.stdin)
for group in data["groups"]:
    print("%d x %s" % (group["count"], group["signature"]))
for upload in data["uploads"][:1]:
    print("last upload: product %s, version %s, network %s"
          % (upload["product"], upload["version"], upload["network"]))' \
  < <(failures)
python3 tests/service/headless_browser.py "http://127.0.0.1:$PORT" "$TOKEN_FILE" "$DASHBOARD_SHOT" \
  || echo "(no screenshot of the dashboard: headless Chromium failed)" >&2

echo
echo "== Done: Lumenfield 1 was installed and started, then updated to 2 and started,"
echo "   then updated once more without a window; an update whose package was gone"
echo "   failed and left version 2 as it was, and its log is on the dashboard."
echo "   Sandbox home: $HOME_DIR"
[ -s "$SCREENSHOT" ] && echo "   Screenshot of the window: $SCREENSHOT"
[ -s "$DASHBOARD_SHOT" ] && echo "   Screenshot of the dashboard: $DASHBOARD_SHOT"
echo "   Uninstall it with: HOME=$HOME_DIR XDG_DATA_HOME=$DATA '$TOPIC_DIR/Uninstaller.exe' --yes"
exit 0
