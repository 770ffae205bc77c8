# Sourced by the test and demo scripts: a private 32-bit Wine prefix and, where
# no display is set, a headless X server, both kept alive until wine_session_stop.
#
#   wine_session_start PREFIX    creates PREFIX on first use, exports the Wine
#                                variables, starts Xvfb if needed and keeps one
#                                wineserver running
#   wine_session_stop            stops what wine_session_start started

wine_session_export() {
    export WINEPREFIX=$1
    export WINEARCH=win32
    export WINEDEBUG=-all
    # Skip the Mono and Gecko installers: nothing here needs them.
    export WINEDLLOVERRIDES="mscoree,mshtml="
}

wine_session_start() {
    wine_session_export "$1"
    if [ -z "${DISPLAY:-}" ]; then
        local number=99
        while [ -e "/tmp/.X11-unix/X$number" ] || [ -e "/tmp/.X$number-lock" ]; do
            number=$((number + 1))
        done
        Xvfb ":$number" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
        WINE_SESSION_XVFB_PID=$!
        export DISPLAY=":$number"
        local waited=0
        until [ -e "/tmp/.X11-unix/X$number" ]; do
            sleep 0.05
            waited=$((waited + 1))
            [ $waited -lt 200 ] || { echo "Xvfb did not start" >&2; return 1; }
        done
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        mkdir -p "$WINEPREFIX"
        # The first process starts services that inherit its output: keep pipes out of it.
        wineboot -i >/dev/null 2>&1 </dev/null
        wineserver -w
        # Without a window manager Wine waits ~2 s whenever a top-level window closes.
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 </dev/null
        wineserver -w
    fi
    # A server already kept for this prefix answers with status 2: that one serves.
    wineserver -p >/dev/null 2>&1 </dev/null || true
    wine cmd /c exit >/dev/null 2>&1 </dev/null || true
}

wine_session_stop() {
    [ -n "${WINEPREFIX:-}" ] && wineserver -k >/dev/null 2>&1 || true
    if [ -n "${WINE_SESSION_XVFB_PID:-}" ]; then
        kill "$WINE_SESSION_XVFB_PID" 2>/dev/null || true
        wait "$WINE_SESSION_XVFB_PID" 2>/dev/null || true
        unset WINE_SESSION_XVFB_PID
    fi
}
