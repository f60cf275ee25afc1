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
      "$WINE_PROGRAM" wineboot --init </dev/null >/dev/null 2>&1
    fi
    # Detached from the test's output, which CTest reads to its end; it
    # ends by itself five minutes after its last program, should the stop
    # never come. One left by an earlier pass is replaced.
    "$WINESERVER_PROGRAM" -k 2>/dev/null || true
    "$WINESERVER_PROGRAM" --persistent=300 </dev/null >/dev/null 2>&1
    # Wine's own services start with the first program and live as long as
    # the server, holding that program's output open: started here, they
    # hold nothing a test reads.
    "$WINE_PROGRAM" cmd /c exit </dev/null >/dev/null 2>&1
    ;;
  stop)
    "$WINESERVER_PROGRAM" -k 2>/dev/null || true
    ;;
esac
