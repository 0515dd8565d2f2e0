#!/bin/sh
# Starts or stops the Wine session the Windows end-to-end tests run in (WINEPREFIX from the
# environment).
#   wine_session.sh start WINE EXE   create the prefix if needed and keep one server running
#   wine_session.sh stop WINE        end the server and every Wine process of the prefix
#
# The first program run in a prefix starts Wine's background services, and they keep the
# standard streams they were started with; started here with a log file, they never hold a
# test's pipes open. A persistent server also spares each test the server's start-up.
set -u
# No window is ever wanted: without a display Wine cannot open one or wait on it.
unset DISPLAY WAYLAND_DISPLAY
action=$1
wine=$2
wineserver=$(dirname "$wine")/wineserver
log=$WINEPREFIX.log

case $action in
start)
    mkdir -p "$WINEPREFIX"
    : >"$log"
    "$wineserver" -p </dev/null >>"$log" 2>&1
    # Creating a prefix takes a while; no display is needed for it or for console programs.
    if ! timeout 300 "$wine" wineboot --init </dev/null >>"$log" 2>&1 ||
        ! timeout 60 "$wine" "$3" -h </dev/null >>"$log" 2>&1; then
        echo "Wine could not start; its log ($log):"
        cat "$log"
        "$wineserver" -k >/dev/null 2>&1
        exit 1
    fi
    echo "Wine session ready in $WINEPREFIX"
    ;;
stop)
    "$wineserver" -k </dev/null >/dev/null 2>&1
    exit 0
    ;;
*)
    echo "usage: wine_session.sh start WINE EXE | stop WINE" >&2
    exit 2
    ;;
esac
