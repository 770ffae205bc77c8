#!/usr/bin/env bash
# Takes the README's screenshots on a headless X server of its own: the main
# dialog during a run held at 50 %, the About box opened during that run, and
# the failure box that ends it. Writes docs/images/*.png.
#
#   bash scripts/screenshots.sh      (BUILD_ROOT as for scripts/test.sh)
#
# The program runs with the test build's scripted stand-in engine, posed by
# ztr_screenshot_stage; the pictures need no patch file and change nothing.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_ROOT:-$root/build}
images=$root/docs/images

"$root/scripts/install-deps.sh"
source "$root/scripts/build-lib.sh"
configure_and_build "$root" "$build" win32

win32=$build/win32
program=$win32/app/ZtrPatch.exe
engine=$win32/tests/wine/standin/bin/PATCHW32.dll
stage=$win32/tests/wine/ztr_screenshot_stage.exe
for file in "$program" "$engine" "$stage"; do
    [ -f "$file" ] || { echo "missing $file" >&2; exit 1; }
done

# Our own X server, so the pictures never show the caller's desktop.
unset DISPLAY
source "$root/scripts/wine-session.sh"
handshake=$(mktemp -d)
cleanup() {
    wine_session_stop
    rm -rf "$handshake"
}
trap cleanup EXIT
wine_session_start "$win32/wineprefix"

wine "$stage" --program="$program" --engine="$engine" --handshake="$handshake" </dev/null &
stage_pid=$!

mkdir -p "$images"
for name in main-dialog-running about-box failure-box; do
    waited=0
    until [ -e "$handshake/$name.ready" ]; do
        kill -0 $stage_pid 2>/dev/null || { echo "the stage ended before $name" >&2; exit 1; }
        sleep 0.05
        waited=$((waited + 1))
        [ $waited -lt 600 ] || { echo "no $name within 30 s" >&2; exit 1; }
    done
    area=$(tr -d '\r\n' <"$handshake/$name.ready")
    import -display "$DISPLAY" -window root -crop "$area" +repage "$images/$name.png"
    echo "$images/$name.png ($area)"
    touch "$handshake/$name.done"
done
wait $stage_pid
