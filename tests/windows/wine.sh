#!/bin/sh
# start: makes the Wine prefix WINEPREFIX names when it is missing (once per
# build folder) and keeps its wineserver running, so every suite and
# program after it starts in a fraction of a second; stop: ends that
# wineserver (wineserver -k ends only the server of this prefix).
set -eu
case "$1" in
  start)
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      rm -rf "$WINEPREFIX"
      mkdir -p "$HOME"
      "$WINE_PROGRAM" wineboot --init >/dev/null 2>&1
    fi
    "$WINESERVER_PROGRAM" --persistent=60
    ;;
  stop)
    "$WINESERVER_PROGRAM" -k 2>/dev/null || true
    ;;
esac
