#!/usr/bin/env bash
# Measures patchtool on whole package trees: for each pair directory with
# old/ and new/ (as the team's fetch-pairs script lays them out), the build
# time and peak memory, the patch size, and the apply and verify times and
# peak memory. Usage: measure-pairs.sh PATCHTOOL PAIRS_DIR [NAME...]
set -euo pipefail
tool=$(realpath "$1")
pairs=$(realpath "$2")
shift 2
names=("$@")
[ ${#names[@]} -gt 0 ] || names=($(cd "$pairs" && for d in */; do [ -d "$d/old" ] && echo "${d%/}"; done))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run LABEL COMMAND...: prints "seconds peak-KiB" of the command.
run() {
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/out" 2>"$work/err" ||
        { echo "failed: $*" >&2; cat "$work/err" >&2; return 1; }
    cat "$work/time"
}

printf '%-8s %12s %12s %8s %9s %9s %9s %9s\n' pair new-bytes patch-bytes ratio \
    build-s build-MiB apply-s apply-MiB
for name in "${names[@]}"; do
    rm -rf "$work/product" "$work/patch"
    read -r build_s build_k < <(run "$tool" build "$pairs/$name/old" "$pairs/$name/new" -o "$work/patch")
    new_bytes=$(du -sb --apparent-size "$pairs/$name/new" | cut -f1)
    patch_bytes=$(stat -c %s "$work/patch")
    cp -a "$pairs/$name/old" "$work/product"
    read -r apply_s apply_k < <(run "$tool" apply "$work/product" "$work/patch")
    state=$("$tool" verify "$work/product" "$work/patch" 2>/dev/null || true)
    [ "$state" = new ] || echo "$name: product is '$state' after apply" >&2
    printf '%-8s %12d %12d %7.2f%% %9s %9d %9s %9d\n' "$name" "$new_bytes" "$patch_bytes" \
        "$(echo "100 * $patch_bytes / $new_bytes" | bc -l)" "$build_s" $((build_k / 1024)) \
        "$apply_s" $((apply_k / 1024))
done
