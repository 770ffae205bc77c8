#!/usr/bin/env bash
# Measures the delta codec beside bsdiff, xdelta3 and zstd on old/new file
# pairs: patch size, build time and peak memory, apply time and peak memory.
#
#   bash bench/codec-vs-peers.sh PAIRS_DIR [DELTA_BENCH]
#
# PAIRS_DIR holds NAME/old/..., NAME/new/... and NAME/main (the file's path
# inside both trees), as the shared fetch-pairs.sh script makes them.
# DELTA_BENCH defaults to build/native/bench/delta_bench. Peer options:
#   bsdiff OLD NEW PATCH / bspatch OLD OUT PATCH
#   xdelta3 -9 -S djw -e -s OLD NEW PATCH / xdelta3 -d -s OLD PATCH OUT
#   zstd -19 --long=31 --patch-from=OLD / zstd -d --long=31 --patch-from=OLD
# Every applied result is compared with the new file.
set -euo pipefail

pairs=${1:?usage: codec-vs-peers.sh PAIRS_DIR [DELTA_BENCH]}
root=$(cd "$(dirname "$0")/.." && pwd)
ours=${2:-$root/build/native/bench/delta_bench}
[ -x "$ours" ] || { echo "no delta_bench at $ours: build the native preset first" >&2; exit 1; }
for tool in bsdiff bspatch xdelta3 zstd /usr/bin/time cmp; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command under /usr/bin/time; prints "SECONDS PEAK_MIB".
measure() {
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>"$work/err" ||
        { cat "$work/err" >&2; return 1; }
    awk '{ printf "%.2f %.0f", $1, $2 / 1024 }' "$work/time"
}

row() { # tool size build apply
    printf '%-8s %-8s %12s %8s %8s %8s %8s\n' "$1" "$2" "$3" $4 $5
}

printf '%-8s %-8s %12s %8s %8s %8s %8s\n' pair tool "patch B" "build s" "MiB" "apply s" "MiB"
for dir in "$pairs"/*/; do
    name=$(basename "$dir")
    [ -f "$dir/main" ] || continue
    main=$(cat "$dir/main")
    old=$dir/old/$main new=$dir/new/$main
    check() { cmp -s "$1" "$new" || { echo "$name: $2 gave a wrong result" >&2; exit 1; }; }

    build=$(measure "$ours" encode "$old" "$new" "$work/p.ztr")
    apply=$(measure "$ours" decode "$old" "$work/p.ztr" "$work/out")
    check "$work/out" ours
    row "$name" ours "$(stat -c %s "$work/p.ztr")" "$build" "$apply"

    build=$(measure bsdiff "$old" "$new" "$work/p.bsdiff")
    apply=$(measure bspatch "$old" "$work/out" "$work/p.bsdiff")
    check "$work/out" bsdiff
    row "$name" bsdiff "$(stat -c %s "$work/p.bsdiff")" "$build" "$apply"

    build=$(measure xdelta3 -f -9 -S djw -e -s "$old" "$new" "$work/p.xd3")
    apply=$(measure xdelta3 -f -d -s "$old" "$work/p.xd3" "$work/out")
    check "$work/out" xdelta3
    row "$name" xdelta3 "$(stat -c %s "$work/p.xd3")" "$build" "$apply"

    build=$(measure zstd -q -f -19 --long=31 --patch-from="$old" "$new" -o "$work/p.zst")
    apply=$(measure zstd -q -f -d --long=31 --patch-from="$old" "$work/p.zst" -o "$work/out")
    check "$work/out" zstd
    row "$name" zstd "$(stat -c %s "$work/p.zst")" "$build" "$apply"
done
