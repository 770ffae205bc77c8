#!/usr/bin/env bash
# The shipped pieces together under Wine: a patch for two releases built by
# patchtool.exe, applied by the real ZtrPatch.exe through the real
# PATCHW32.dll when "Apply Patch" is pressed to the release whose program
# reaches the other's through a bridge, after which patchtool verifies the
# product as new.
#
#   real-kit-under-wine.sh WINE_RUN ZTRPATCH_EXE PATCHW32_DLL PATCHTOOL_EXE DRIVER_EXE
set -euo pipefail
wine_run=$1 program=$2 engine=$3 patchtool=$4 driver=$5

work=$(mktemp -d)
app_key='HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\Quorlind.exe'
saved=$("$wine_run" reg query "$app_key" /v Path 2>/dev/null </dev/null |
    tr -d '\r' | sed -n 's/^ *Path *REG_SZ *//p' || true)
restore() {
    if [ -n "$saved" ]; then
        "$wine_run" reg add "$app_key" /v Path /d "$saved" /f >/dev/null 2>&1 </dev/null || true
    else
        "$wine_run" reg delete "$app_key" /f >/dev/null 2>&1 </dev/null || true
    fi
    rm -rf "$work"
}
trap restore EXIT
cd "$work"

# Two versions of a small product, with every kind of change.
mkdir -p old/maps new/maps "new/Route Planner"
head -c 150000 /dev/urandom >old/Quorlind.exe
{ head -c 100000 old/Quorlind.exe; printf 'version 1.1'; tail -c 30000 old/Quorlind.exe; } >new/Quorlind.exe
head -c 400000 /dev/urandom >"old/maps/Central Region.map"
cp "old/maps/Central Region.map" "new/maps/Central Region.map"
printf 'road fix' | dd of="new/maps/Central Region.map" bs=1 seek=200000 conv=notrunc status=none
head -c 65536 /dev/urandom >old/maps/legacy.idx
head -c 20000 /dev/urandom >"new/Route Planner/planner.dat"
# A rebuild of the old release with a fix of its own, which the new one lacks.
cp -R old rebuilt
head -c 2000 /dev/urandom | dd of=rebuilt/Quorlind.exe bs=1 seek=50000 conv=notrunc status=none

"$wine_run" "$patchtool" build old rebuilt new -o qrl1_1.rtp </dev/null
"$wine_run" "$patchtool" info qrl1_1.rtp </dev/null | tr -d '\r' | grep -q 'bridged to source 0' ||
    { echo "FAIL: the rebuilt program does not reach the old one through a bridge"; exit 1; }
cp -R rebuilt product
cp "$program" "$engine" qrl1_1.rtp product/

product_windows=$("$wine_run" winepath -w "$work/product" </dev/null | tr -d '\r')
"$wine_run" reg add "$app_key" /v Path /d "$product_windows" /f >/dev/null 2>&1 </dev/null
"$wine_run" "$driver" "$product_windows" </dev/null

state=$("$wine_run" "$patchtool" verify product qrl1_1.rtp </dev/null | tr -d '\r')
[ "$state" = new ] || { echo "FAIL: after the run the product is '$state', not new"; exit 1; }
leftovers=$(find product -name '*~ztr*')
[ -z "$leftovers" ] || { echo "FAIL: files of the engine left behind: $leftovers"; exit 1; }
echo "ZtrPatch.exe with PATCHW32.dll patched the product to the new version"
