#!/usr/bin/env bash
# One patch for several releases against one patch per release, on real data:
#  - the project's own Windows build (ZtrPatch.exe, PATCHW32.dll,
#    patchtool.exe and the demo product's Quorlind.exe and qrlcore.dll) at
#    three older commits as the releases, into the build of this checkout;
#  - a curl pair (old and new libcurl package trees) with a third release
#    made from the old one by a rebuild-like edit (its build ID and a few
#    scattered words changed), the old and the rebuilt one into the new.
# For each: the size of the patch for all releases against the sum of the
# single patches and against the largest, how many old versions reach
# another's through a bridge, the build times, and the apply time from each
# release (each result checked byte for byte).
#
#   bash bench/multibase.sh [COMMIT...]   (default: e93c132 a6a1c1a f0b921e)
# Environment: BUILD_ROOT (default build/); NEW_REV, a commit whose build is
# the new version instead of this checkout's (so that two builders can be
# compared on the same trees); CURL_PAIR, the curl pair made by
# the bench pairs' fetch script (a folder with old/, new/ and main, the path of
# the library); without it the curl part is left out.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_ROOT:-$root/build}
commits=("$@")
[ ${#commits[@]} -gt 0 ] || commits=(e93c132 a6a1c1a f0b921e)
curl_pair=${CURL_PAIR:-}
new_rev=${NEW_REV:-}
work=$build/multibase-bench
jobs=${JOBS:-8}

"$root/scripts/install-deps.sh" >/dev/null
mkdir -p "$work"
cmake --preset native -S "$root" -B "$work/build-native" >/dev/null
cmake --build "$work/build-native" -j "$jobs" --target patchtool >/dev/null
patchtool=$work/build-native/tool/patchtool

# The shipped files of a win32 build folder, laid out as one release.
lay_out() {
    local from=$1 to=$2
    rm -rf "$to"
    mkdir -p "$to/demo"
    cp "$from/app/ZtrPatch.exe" "$from/engine/PATCHW32.dll" "$from/tool/patchtool.exe" "$to/"
    cp "$from/demo/quorlind-1.1/Quorlind.exe" "$from/demo/quorlind-1.1/qrlcore.dll" "$to/demo/"
}

build_win32() {
    local source=$1 binary=$2
    cmake --preset win32 -S "$source" -B "$binary" >/dev/null
    cmake --build "$binary" -j "$jobs" >/dev/null
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
size_of() { stat -c %s "$1"; }

# measure NAME NEW_DIR OLD_DIR...: builds the single patches and the one for
# all, applies each to a copy of every release and prints the figures.
measure() {
    local name=$1 new=$2
    shift 2
    local olds=("$@") out=$work/patches-$name
    rm -rf "$out"
    mkdir -p "$out"
    local sum=0 largest=0 single_time=0
    for old in "${olds[@]}"; do
        local start end
        start=$(now)
        "$patchtool" build "$old" "$new" -o "$out/$(basename "$old").rtp" >/dev/null
        end=$(now)
        single_time=$(awk -v s="$single_time" -v d="$(elapsed "$start" "$end")" 'BEGIN { print s + d }')
        local size
        size=$(size_of "$out/$(basename "$old").rtp")
        sum=$((sum + size))
        [ "$size" -gt "$largest" ] && largest=$size
        printf '  single from %-10s %9d bytes\n' "$(basename "$old")" "$size"
    done
    local start end
    start=$(now)
    "$patchtool" build "${olds[@]}" "$new" -o "$out/all.rtp" >/dev/null
    end=$(now)
    local all
    all=$(size_of "$out/all.rtp")
    printf '  one patch for all   %9d bytes: %.1f %% of the sum (%d), %.2f x the largest (%d)\n' \
        "$all" "$(awk -v a="$all" -v s="$sum" 'BEGIN { print 100 * a / s }')" "$sum" \
        "$(awk -v a="$all" -v l="$largest" 'BEGIN { print a / l }')" "$largest"
    printf '  build: one patch %s s, the single patches %.2f s together\n' \
        "$(elapsed "$start" "$end")" "$single_time"
    "$patchtool" info --json "$out/all.rtp" | python3 -c '
import json, sys
entries = json.load(sys.stdin)["entries"]
sources = [s for e in entries if "oldDigest" in e for s in [e] + e.get("otherSources", [])]
print("  old versions: %d, bridged to another: %d" %
      (len(sources), sum(1 for s in sources if "bridgeTo" in s)))'

    for old in "${olds[@]}"; do
        local product=$out/product
        for patch in "$out/all.rtp" "$out/$(basename "$old").rtp"; do
            rm -rf "$product"
            cp -r "$old" "$product"
            start=$(now)
            "$patchtool" apply "$product" "$patch" >/dev/null
            end=$(now)
            diff -r "$product" "$new" >/dev/null || { echo "patched $old differs from $new" >&2; exit 1; }
            printf '  apply %-8s from %-10s %s s\n' "$(basename "$patch" .rtp)" "$(basename "$old")" \
                "$(elapsed "$start" "$end")"
        done
    done
}

# Each revision's build, from a detached worktree of its own.
build_revision() {
    local commit=$1 source=$work/src-$1
    [ -d "$source" ] || git -C "$root" worktree add --detach "$source" "$commit" >/dev/null
    build_win32 "$source" "$work/build-$commit"
    lay_out "$work/build-$commit" "$work/own/$commit"
}

echo "== the project's Windows build at ${commits[*]} into ${new_rev:-this checkout}"
if [ -n "$new_rev" ]; then
    build_revision "$new_rev"
    rm -rf "$work/own/current"
    cp -r "$work/own/$new_rev" "$work/own/current"
else
    build_win32 "$root" "$work/build-current"
    lay_out "$work/build-current" "$work/own/current"
fi
olds=()
for commit in "${commits[@]}"; do
    build_revision "$commit"
    olds+=("$work/own/$commit")
done
measure own "$work/own/current" "${olds[@]}"

if [ -z "$curl_pair" ]; then
    echo "== curl left out: set CURL_PAIR"
    exit 0
fi
echo "== curl: the old and a rebuilt old release into the new one"
rm -rf "$work/curl"
mkdir -p "$work/curl"
cp -r "$curl_pair/old" "$work/curl/old"
cp -r "$curl_pair/new" "$work/curl/new"
cp -r "$curl_pair/old" "$work/curl/rebuilt"
library=$(cat "$curl_pair/main")
python3 - "$work/curl/rebuilt/$library" <<'EOF'
import sys
path = sys.argv[1]
data = bytearray(open(path, 'rb').read())
# A new build ID (the 20 bytes after the "GNU" of the note), and one word in
# every 32 KiB moved by a relocation-like offset.
note = data.find(b'GNU\0', 0, 4096)
for i in range(note + 4, note + 24):
    data[i] ^= 0x5A
for at in range(4096, len(data) - 4, 32768):
    word = int.from_bytes(data[at:at + 4], 'little')
    data[at:at + 4] = ((word + 0x40) & 0xFFFFFFFF).to_bytes(4, 'little')
open(path, 'wb').write(data)
EOF
measure curl "$work/curl/new" "$work/curl/old" "$work/curl/rebuilt"
