#!/bin/sh
# Starts or stops the wine server of one wine prefix, for a CTest run.
# usage: wine_session.sh start|stop PREFIX WINE_LOADER [WINEARCH]
# (/usr/lib/wine/wine64, or 32-bit wine's /usr/lib/wine/wine with win32 for
# a 32-bit prefix; the wine server is the 64-bit one for both)
set -eu
export WINEPREFIX="$2" WINEDEBUG=-all WINELOADER="$3"
[ -z "${4:-}" ] || export WINEARCH="$4"
case "$1" in
  start)
    # A persistent server, with nothing of it attached to the caller's pipes;
    # wineboot creates the prefix on the first run.
    mkdir -p "$2"
    wineserver -p </dev/null >/dev/null 2>&1
    "$3" wineboot </dev/null >/dev/null 2>&1
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    ;;
esac
