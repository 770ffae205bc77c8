#!/usr/bin/env bash
# Measures `patchtool build` against HDiffPatch's build (hdiffz -m-6 -SD
# -c-zstd-21-24 -p-N, N = all cores), interleaved run by run, on each pair's
# main file and whole tree and on the synthetic pairs, and checks the goals:
# build time at most half of hdiffz's, peak memory at most the old file's (or
# old tree's) size plus 256 MiB. Every patch is applied and compared with the
# new version.
#
#   bash bench/build-budget.sh [NAME...]
#
# NAME: lo webkit qemu grub curl sdboot synth128 synth1024 (default: all).
# Environment as bench/vs-peers.sh: PAIRS_DIR, SYNTH_DIR, SHARED_BENCH,
# PEERS_DIR, PATCHTOOL, BUILD_THREADS, RUNS (default 3, median taken), and
# RESULTS (default build/bench/build-budget.tsv).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(lo webkit qemu grub curl sdboot synth128 synth1024)
runs=${RUNS:-3}
threads=${BUILD_THREADS:-$(nproc)}
results=${RESULTS:-$root/build/bench/build-budget.tsv}
patchtool=${PATCHTOOL:-$root/build/native/tool/patchtool}

source "$root/bench/pairs-lib.sh"
hdiffz=$peers/hdiffz
[ -x "$patchtool" ] || { echo "no $patchtool: build the native preset first" >&2; exit 1; }
[ -x "$hdiffz" ] || { echo "no $hdiffz: set PEERS_DIR" >&2; exit 1; }

mkdir -p "$(dirname "$results")" "$synth"
work=$(mktemp -d "$root/build/bench/budget.XXXXXX")
trap 'rm -rf "$work"' EXIT
: >"$results"

# measure NAME KIND TOOL RUN COMMAND...: records wall seconds and peak MiB.
measure() {
    local name=$1 kind=$2 tool=$3 run=$4
    shift 4
    sync
    local start=$EPOCHREALTIME
    /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null 2>"$work/stderr" ||
        { echo "$name $kind: $tool failed" >&2; cat "$work/stderr" >&2; exit 1; }
    local end=$EPOCHREALTIME
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$kind" "$tool" "$run" \
        "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')" \
        "$(tail -n 1 "$work/peak" | awk '{ printf "%.1f", $1 / 1024 }')" >>"$results"
}

# check_patch OLD_TREE NEW_TREE PATCH: applies the patch to a copy of the old
# tree and compares every regular file with the new tree.
check_patch() {
    rm -rf "$work/product"
    cp -a --reflink=auto "$1" "$work/product"
    "$patchtool" apply "$work/product" "$3" >/dev/null
    diff <(cd "$work/product" && find . -type f -exec sha256sum {} + | sort -k2) \
        <(cd "$2" && find . -type f -exec sha256sum {} + | sort -k2) >/dev/null ||
        { echo "$3: apply gave a wrong tree" >&2; exit 1; }
    rm -rf "$work/product"
}

declare -A old_of new_of budget_of
kinds=()
for name in "${names[@]}"; do
    read -r old new main < <(pair_trees "$name")
    d=$work/$name-file
    mkdir -p "$d/old" "$d/new"
    cp -l "$old/$main" "$d/old/" 2>/dev/null || cp "$old/$main" "$d/old/"
    cp -l "$new/$main" "$d/new/" 2>/dev/null || cp "$new/$main" "$d/new/"
    old_of[$name/file]=$d/old new_of[$name/file]=$d/new
    budget_of[$name/file]=$(du -sb "$d/old" | awk '{ printf "%.1f", $1 / 1048576 + 256 }')
    kinds+=("$name/file")
    case $name in
    synth*) ;;
    *)
        old_of[$name/tree]=$old new_of[$name/tree]=$new
        budget_of[$name/tree]=$(du -sb "$old" | awk '{ printf "%.1f", $1 / 1048576 + 256 }')
        kinds+=("$name/tree")
        ;;
    esac
done

for run in $(seq 1 "$runs"); do
    for key in "${kinds[@]}"; do
        name=${key%/*} kind=${key#*/}
        echo "run $run/$runs: $name $kind" >&2
        old=${old_of[$key]} new=${new_of[$key]}
        measure "$name" "$kind" ours "$run" "$patchtool" build "$old" "$new" -o "$work/p.rtp"
        printf '%s\t%s\tours\t%s\tbytes\t%s\n' "$name" "$kind" "$run" \
            "$(stat -c %s "$work/p.rtp")" >>"$results"
        [ "$run" -gt 1 ] || check_patch "$old" "$new" "$work/p.rtp"
        if [ "$kind" = file ]; then
            old=$(dirname "$old")/old/$(ls "$old") new=$(dirname "$new")/new/$(ls "$new")
        fi
        measure "$name" "$kind" hdiffz "$run" \
            "$hdiffz" -m-6 -SD -c-zstd-21-24 "-p-$threads" -d -f "$old" "$new" "$work/p.hdiff"
        printf '%s\t%s\thdiffz\t%s\tbytes\t%s\n' "$name" "$kind" "$run" \
            "$(stat -c %s "$work/p.hdiff")" >>"$results"
    done
done

budgets=$(for key in "${kinds[@]}"; do printf '%s %s\n' "${key/\// }" "${budget_of[$key]}"; done)
awk -F '\t' -v budgets="$budgets" "$median_awk"'
$5 == "bytes" { bytes[$1 SUBSEP $2 SUBSEP $3] = $6; next }
{
    key = $1 SUBSEP $2 SUBSEP $3
    value[key "s", ++count[key "s"]] = $5
    value[key "m", ++count[key "m"]] = $6
}
END {
    print "| pair | time ratio (goal <= 0.5) | ours s | hdiffz s | peak MiB | budget MiB | ours bytes | hdiffz bytes |"
    print "|---|---:|---:|---:|---:|---:|---:|---:|"
    n = split(budgets, line, "\n")
    for (i = 1; i <= n; i++) {
        split(line[i], f, " ")
        o = f[1] SUBSEP f[2] SUBSEP "ours"; h = f[1] SUBSEP f[2] SUBSEP "hdiffz"
        ratio = median(o "s") / median(h "s"); peak = median(o "m")
        printf "| %s %s | %.2f%s | %.2f | %.2f | %.0f%s | %.0f | %d | %d |\n", f[1], f[2], ratio,
               (ratio > 0.5 ? " MISS" : ""), median(o "s"), median(h "s"), peak,
               (peak > f[3] ? " MISS" : ""), f[3], bytes[o], bytes[h]
    }
}' "$results"
