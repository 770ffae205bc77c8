#!/usr/bin/env bash
# Names and places of every kind, through the shipped pieces under Wine: a
# product whose files are named in many scripts (changed, added and removed,
# files and folders), patched by the real ZtrPatch.exe through the real
# PATCHW32.dll when "Apply Patch" is pressed, in a German folder under code
# page 1252, in a Japanese folder ending in 表 under code page 932, and at the
# root of a drive. Each time the list must show the names in the code page,
# patchtool must find the product new, and a second run must change nothing.
#
#   names-under-wine.sh WINE_RUN ZTRPATCH_EXE PATCHW32_DLL PATCHTOOL_EXE DRIVER_EXE LOCALES_DIR
set -euo pipefail
wine_run=$1 program=$2 engine=$3 patchtool=$4 driver=$5 locales=$6
here=$(cd "$(dirname "$0")" && pwd)
with_locale=$here/../../scripts/with-locale.sh

work=$(mktemp -d)
app_key='HKLM\Software\Microsoft\Windows\CurrentVersion\App Paths\Quorlind.exe'
drive=$WINEPREFIX/dosdevices/q:
saved=$("$wine_run" reg query "$app_key" /v Path 2>/dev/null </dev/null |
    tr -d '\r' | sed -n 's/^ *Path *REG_SZ *//p' || true)
restore() {
    if [ -n "$saved" ]; then
        "$wine_run" reg add "$app_key" /v Path /d "$saved" /f >/dev/null 2>&1 </dev/null || true
    else
        "$wine_run" reg delete "$app_key" /f >/dev/null 2>&1 </dev/null || true
    fi
    rm -f "$drive"
    rm -rf "$work"
}
trap restore EXIT
cd "$work"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

mkdir -p old new
add() { mkdir -p "$(dirname "$1/$2")" && head -c "$3" /dev/urandom >"$1/$2"; }
for name in Quorlind.exe Zürich.dat "Français/élève été.txt" 東京.dat "𝄞 Musik.ogg"; do
    add old "$name" 20000 && mkdir -p "$(dirname "new/$name")"
    { head -c 12000 "old/$name"; printf 'version 1.1'; tail -c 5000 "old/$name"; } >"new/$name"
done
add old "Ελληνικά/παλιό.txt" 3000 # removed with its folder
add old "北京/旧文件.txt" 3000    # removed, the folder stays
add new "北京/新文件.txt" 3000
add new "Москва/улица.map" 4000 # added with its folder
"$wine_run" "$patchtool" build old new -o qrl1_1.rtp </dev/null >/dev/null

# patch LOCALE DIR SHOWN... : installs the old version in DIR (a Unix path),
# registers it, runs ZtrPatch.exe twice under LOCALE and checks each SHOWN
# name (UTF-8) in the list of the first run.
patch() {
    local locale=$1 dir=$2 windows=${3:-}
    shift 3
    rm -rf "$dir" && mkdir -p "$dir" && cp -R old/. "$dir"
    cp "$program" "$engine" qrl1_1.rtp "$dir"
    [ -n "$windows" ] || windows=$("$wine_run" winepath -w "$dir" </dev/null | tr -d '\r')
    "$wine_run" reg add "$app_key" /v Path /d "$windows" /f >/dev/null 2>&1 </dev/null
    local charset
    charset=$([ "$locale" = ja_JP.UTF-8 ] && echo CP932 || echo CP1252)
    for run in first second; do
        local shown
        if ! shown=$(bash "$with_locale" "$locales" "$locale" "$wine_run" "$driver" "$windows" \
            </dev/null | iconv -f "$charset" -t UTF-8); then
            fail "$locale, $windows: the $run run did not succeed"
            echo "$shown" | sed 's/^/  /'
            return
        fi
        local list
        list=$(grep '^list: ' <<<"$shown")
        for name in "$@"; do
            if [ "$run" = first ] && ! grep -qF "$name" <<<"$list"; then
                fail "$locale, $windows: the list does not show $name"
            elif [ "$run" = second ] && grep -qF "$name" <<<"$list"; then
                fail "$locale, $windows: the second run wrote $name again"
            fi
        done
    done
    local state
    state=$("$wine_run" "$patchtool" verify "$windows" qrl1_1.rtp </dev/null | tr -d '\r')
    [ "$state" = new ] || fail "$locale, $windows: after the runs the product is '$state', not new"
    [ -z "$(find "$dir" -name '*~ztr*')" ] || fail "$locale, $windows: files of the engine left behind"
}

patch de_DE.UTF-8 "$work/Programme/Stadtpläne Zürich" "" Zürich.dat "Français\\élève été.txt" "??.dat"
patch ja_JP.UTF-8 "$work/製品/地図表" "" 東京.dat "Z?rich.dat" "北京\\新文件.txt"
ln -sfn "$work/root product" "$drive"
patch de_DE.UTF-8 "$work/root product" "Q:" Zürich.dat
state=$("$wine_run" "$patchtool" verify 'Q:\' qrl1_1.rtp </dev/null | tr -d '\r')
[ "$state" = new ] || fail "patchtool takes Q:\\ for '$state', not the new product at the root"

[ "$failures" -eq 0 ] && echo "the product was patched in every script, code page and place"
exit $((failures > 0))
