#!/usr/bin/env bash
# Measures the kit's Windows binaries at one or more revisions: the bytes of
# ZtrPatch.exe and PATCHW32.dll, each zipped alone and both in one zip (as
# scripts/make-kit.sh zips); and, with --pair, the time patchtool.exe takes
# under Wine to apply the patch between the pair's old and new main file (a
# tree of that one file), and to verify the result (which is mostly hashing).
#
#   bench/measure-kit.sh [--pair DIR] [--runs N] [REV...]     (default: HEAD)
#
# DIR holds old/ and new/ trees and a file `main` naming the main file's path
# in them. Each revision is exported and built with the win32 preset under
# build/kit-measure/ (kept, so reruns build only new revisions); the apply
# runs alternate between the revisions, and each prints its times and their
# median.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build/kit-measure
pair=
runs=5
revisions=()
while [ $# -gt 0 ]; do
    case $1 in
    --pair) pair=$(realpath "$2") && shift 2 ;;
    --runs) runs=$2 && shift 2 ;;
    *) revisions+=("$1") && shift ;;
    esac
done
[ ${#revisions[@]} -gt 0 ] || revisions=(HEAD)

# build REV: prints the build folder of REV's win32 binaries.
build() {
    local commit dir
    commit=$(git -C "$root" rev-parse --verify "$1^{commit}")
    dir=$work/$commit
    if [ ! -f "$dir/built" ]; then
        rm -rf "$dir"
        mkdir -p "$dir/src"
        git -C "$root" archive "$commit" | tar -x -C "$dir/src"
        cmake --preset win32 -S "$dir/src" -B "$dir/win32" >/dev/null
        cmake --build "$dir/win32" -j 8 --target ZtrPatch patchw32 patchtool >/dev/null
        touch "$dir/built"
    fi
    echo "$dir/win32"
}

zipped() { # FILE...: bytes of one zip holding FILES
    zip -q -X -j - "$@" | wc -c
}

declare -A folder
printf '%-12s %12s %12s %12s %12s %12s\n' revision exe-bytes exe-zipped dll-bytes dll-zipped \
    both-zipped
for rev in "${revisions[@]}"; do
    folder[$rev]=$(build "$rev")
    exe=${folder[$rev]}/app/ZtrPatch.exe
    dll=${folder[$rev]}/engine/PATCHW32.dll
    printf '%-12s %12d %12d %12d %12d %12d\n' "$rev" "$(stat -c %s "$exe")" "$(zipped "$exe")" \
        "$(stat -c %s "$dll")" "$(zipped "$dll")" "$(zipped "$exe" "$dll")"
done
[ -n "$pair" ] || exit 0

main=$(cat "$pair/main")
name=$(basename "$main")
runtime=$(mktemp -d "$work/run.XXXXXX")
source "$root/scripts/wine-session.sh"
trap 'wine_session_stop; rm -rf "$runtime"' EXIT
wine_session_start "$work/wineprefix"
cd "$runtime"
mkdir -p old new
cp "$pair/old/$main" old/"$name"
cp "$pair/new/$main" new/"$name"

# timed COMMAND...: runs COMMAND quietly; sets wall and cpu (user + system) seconds.
timed() {
    local TIMEFORMAT='%R %U %S' status=0 user system
    { time "$@" >"$runtime/out" 2>/dev/null </dev/null || status=$?; } 2>"$runtime/time"
    read -r wall user system <"$runtime/time"
    cpu=$(echo "$user + $system" | bc -l | xargs printf '%.2f')
    return $status
}
median() { # TIMES...
    printf '%s\n' "$@" | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'
}

# Each revision applies the patch its own patchtool builds.
for i in "${!revisions[@]}"; do
    wine "${folder[${revisions[$i]}]}/tool/patchtool.exe" build old new -o "patch$i.rtp" \
        >/dev/null 2>&1 </dev/null
done

declare -A walls cpus # by "apply REV" and "verify REV"
for run in $(seq "$runs"); do
    for i in "${!revisions[@]}"; do
        rev=${revisions[$i]}
        tool=${folder[$rev]}/tool/patchtool.exe
        patch=patch$i.rtp
        rm -rf product && cp -r old product
        timed wine "$tool" apply product "$patch" || { echo "$rev: apply failed" >&2; exit 1; }
        cmp -s product/"$name" new/"$name" || { echo "$rev: apply did not give the new file" >&2; exit 1; }
        walls[apply $rev]+="$wall " cpus[apply $rev]+="$cpu "
        timed wine "$tool" verify product "$patch" || true
        [ "$(tr -d '\r' <"$runtime/out")" = new ] || { echo "$rev: verify says '$(cat "$runtime/out")', not new" >&2; exit 1; }
        walls[verify $rev]+="$wall " cpus[verify $rev]+="$cpu "
    done
done

echo
echo "$name ($(stat -c %s old/"$name") -> $(stat -c %s new/"$name") bytes) under Wine, medians of $runs runs"
echo "(seconds; cpu = user + system of the process; the runs after the colon):"
for rev in "${revisions[@]}"; do
    echo "$rev"
    for what in apply verify; do
        key="$what $rev"
        printf '  %-6s wall %6s  cpu %6s   wall: %s  cpu: %s\n' "$what" "$(median ${walls[$key]})" \
            "$(median ${cpus[$key]})" "${walls[$key]% }" "${cpus[$key]% }"
    done
done
