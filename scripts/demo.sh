#!/usr/bin/env bash
# The main job, end to end: builds everything, makes the demo product
# "Quorlind" 1.0, 1.0.1 and 1.1, builds the one patch qrl1_1.rtp for both old
# releases with patchtool, installs 1.0 into the private Wine prefix and
# registers it, unzips the vendor's kit into the product folder and runs
# ZtrPatch.exe there.
#
#   bash scripts/demo.sh                 run (installs 1.0 on the first run only)
#   bash scripts/demo.sh --fresh         reinstall 1.0 first
#   bash scripts/demo.sh --from 1.0.1    install 1.0.1 instead (always afresh)
#
# With a display the user presses "Apply Patch"; without one a headless X
# server is started, the button is pressed for them, what the program shows
# is printed, a screenshot is saved, and the product is verified afterwards.
# Exit status 0 means the product now holds version 1.1.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_ROOT:-$root/build}
fresh=false
release=1.0
case "${1:-}" in
--fresh) fresh=true ;;
--from)
    release=${2:-}
    fresh=true
    if [ "$release" != 1.0 ] && [ "$release" != 1.0.1 ]; then
        echo "usage: demo.sh [--fresh | --from 1.0|1.0.1]" >&2
        exit 2
    fi
    ;;
esac

"$root/scripts/install-deps.sh"
source "$root/scripts/build-lib.sh"
configure_and_build "$root" "$build" native
configure_and_build "$root" "$build" win32

demo=$build/demo
patchtool=$build/native/tool/patchtool
kit=$demo/ZtrPatch-Quorlind-1.1.zip
echo "== making the demo product and the vendor's kit"
"$root/scripts/make-demo-product.sh" "$build" "$demo"
"$root/scripts/make-kit.sh" "$demo/1.0" "$demo/1.0.1" "$demo/1.1" "$kit"
rm -rf "$demo/kit"
unzip -q "$kit" -d "$demo/kit"

source "$root/scripts/wine-session.sh"
had_display=${DISPLAY:-}
trap wine_session_stop EXIT
wine_session_start "$build/win32/wineprefix"

product_windows='C:\Program Files\Quorlind Map Planner'
product=$WINEPREFIX/drive_c/Program\ Files/Quorlind\ Map\ Planner
if $fresh || [ ! -e "$product/Quorlind.exe" ]; then
    echo "== installing Quorlind $release into $product_windows"
    rm -rf "$product"
    mkdir -p "$product"
    cp -R "$demo/$release/." "$product/"
    wine reg add 'HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\Quorlind.exe' \
        /v Path /d "$product_windows" /f >/dev/null 2>&1 </dev/null
fi
echo "== unzipping the kit into the product folder, as the user does"
unzip -o -q "$kit" -d "$product"

if [ -n "$had_display" ]; then
    echo "== starting ZtrPatch.exe: press \"Apply Patch\""
    (cd "$product" && wine ZtrPatch.exe) || true
else
    echo "== no display: pressing \"Apply Patch\" on a headless X server"
    handshake=$(mktemp -d "$demo/handshake.XXXXXX")
    driver=$(find "$build/win32/demo" -name ztr_demo_driver.exe | head -n 1)
    wine "$driver" "$product_windows" "$(winepath -w "$handshake")" </dev/null &
    driver_pid=$!
    for _ in $(seq 1 1200); do
        [ -e "$handshake/box-shown" ] || ! kill -0 $driver_pid 2>/dev/null && break
        sleep 0.05
    done
    if [ -e "$handshake/box-shown" ]; then
        import -window root -display "$DISPLAY" "$demo/screenshot.png"
        echo "(screenshot saved: $demo/screenshot.png)"
        touch "$handshake/box-done"
    fi
    outcome=0
    wait $driver_pid || outcome=$?
    rm -rf "$handshake"
    [ $outcome -eq 0 ] || echo "ZtrPatch.exe did not report success"
fi

echo "== checking the product with patchtool verify"
state=$("$patchtool" verify "$product" "$demo/kit/qrl1_1.rtp") || true
echo "the product holds: ${state:-an unreadable state} (new = 1.1)"
[ "$state" = "new" ]
