#!/usr/bin/env bash
# The delta codec alone against hpatchz on the main files of the pairs,
# interleaved, for weighing a change to the decoder: every DELTA_BENCH
# (by default the native build's) decodes each pair's delta, hpatchz applies
# HDiffPatch's, run after run, and the medians of the wall times are printed
# as throughput ratios to hpatchz (above 1: faster than hpatchz).
#
#   bash bench/codec-vs-hpatchz.sh [NAME...]
#
# NAME: a real pair (lo webkit qemu grub curl sdboot) or synth128/synth1024.
# Environment: PAIRS_DIR, SYNTH_DIR, SHARED_BENCH, PEERS_DIR as for
# bench/vs-peers.sh; RUNS (default 7); DELTA_BENCHES: space-separated
# delta_bench programs to compare, e.g. one built from main and one from a
# branch (default build/native/bench/delta_bench). Deltas are made once with
# the first of them.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(lo webkit qemu grub curl sdboot synth128)
runs=${RUNS:-7}
read -r -a benches <<<"${DELTA_BENCHES:-$root/build/native/bench/delta_bench}"

source "$root/bench/pairs-lib.sh"
for program in "${benches[@]}" "$peers/hdiffz" "$peers/hpatchz"; do
    [ -x "$program" ] || { echo "no $program" >&2; exit 1; }
done

mkdir -p "$root/build/bench"
work=$(mktemp -d "$root/build/bench/codec.XXXXXX")
trap 'rm -rf "$work"' EXIT

main_files() { # NAME: "OLD NEW"
    local old new main
    read -r old new main < <(pair_trees "$1")
    echo "$old/$main $new/$main"
}

# timed TSV_TAG COMMAND...: the wall time of one run, the output written to
# a file that does not exist yet, as each tool meets it in bench/vs-peers.sh.
timed() {
    local tag=$1
    shift
    rm -f "$work/out"
    sync
    local start=$EPOCHREALTIME
    "$@" >/dev/null
    local end=$EPOCHREALTIME
    cmp -s "$work/out" "$new" || { echo "$tag gave a wrong result" >&2; exit 1; }
    printf '%s\t%s\n' "$tag" "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.5f", b - a }')" \
        >>"$work/times"
}

: >"$work/times"
for name in "${names[@]}"; do
    read -r old new < <(main_files "$name")
    "${benches[0]}" encode "$old" "$new" "$work/$name.delta" >/dev/null
    "$peers/hdiffz" -m-6 -SD -c-zstd-21-24 "-p-$(nproc)" -d -f "$old" "$new" "$work/$name.hdiff" \
        >/dev/null
    for run in $(seq 1 "$runs"); do
        timed "$name hpatchz" "$peers/hpatchz" -f "$old" "$work/$name.hdiff" "$work/out"
        for i in "${!benches[@]}"; do
            timed "$name $i" "${benches[$i]}" decode "$old" "$work/$name.delta" "$work/out"
        done
    done
done

awk -F '\t' -v benches="${#benches[@]}" -v names="${names[*]}" "$median_awk"'
{ value[$1, ++count[$1]] = $2 }
END {
    printf "%-10s %10s", "pair", "hpatchz s"
    for (i = 0; i < benches; i++) printf " %10s %6s", "codec" i " s", "ratio"
    printf "\n"
    n = split(names, list, " ")
    for (k = 1; k <= n; k++) {
        peer = median(list[k] " hpatchz")
        printf "%-10s %10.4f", list[k], peer
        for (i = 0; i < benches; i++) {
            ours = median(list[k] " " i)
            printf " %10.4f %6.2f", ours, peer / ours
        }
        printf "\n"
    }
}' "$work/times"
