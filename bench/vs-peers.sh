#!/usr/bin/env bash
# Measures patchtool and its delta codec beside the patch tools a vendor might
# pick instead, interleaved in one run: patch size, build time, apply time (the
# whole transactional `patchtool apply`, and the codec alone) and peak memory.
#
#   bash bench/vs-peers.sh [--quick | --summary] [NAME...]
#
# NAME: a real pair of the shared pairs.list (lo webkit qemu grub curl sdboot)
# or a synthetic one (synth128, synth1024: 128 MiB and 1 GiB). Each real pair
# is measured twice: its main file alone against every peer, and its whole
# package tree against HDiffPatch's folder mode. --quick: fewer pairs, one run.
# --summary: only prints the summary of the figures already in RESULTS (of an
# earlier or an unfinished run).
#
# Environment:
#   PAIRS_DIR      cache of the real pairs (default build/bench/pairs); missing
#                  pairs are fetched with the shared fetch-pairs.sh
#   SYNTH_DIR      cache of the synthetic pairs (default build/bench/synth)
#   SHARED_BENCH   the shared benchmark folder with pairs.list, fetch-pairs.sh
#                  and peers/ (default: shared/bench beside the checkout or one
#                  level further up)
#   PEERS_DIR      hdiffz, hpatchz and gen-synth.c (default SHARED_BENCH/peers)
#   RUNS           runs of every measurement, median taken (default 3, quick 1)
#   PEERS          the peers to run on main files (default: hdiffpatch bsdiff
#                  xdelta3 zstd); the trees always run against hdiffpatch
#   BUILD_THREADS  threads for hdiffz's build (default: all cores)
#   PATCHTOOL, DELTA_BENCH, DURABLE_REPLACE  our programs (default
#                  build/native/...)
#   WINE_PATCHTOOL the 32-bit patchtool.exe: when set, it applies each main
#                  file under Wine too (row "ours-wine": time and peak memory),
#                  through WINE_RUN (default: wine-run beside its build folder)
#   RESULTS        where the raw figures go, one line each (default
#                  build/bench/results.tsv)
#
# Peers and their settings (HDiffPatch's are those of its README for the
# smallest patches):
#   hdiffz -m-6 -SD -c-zstd-21-24 -p-N -d -f OLD NEW P / hpatchz -f OLD P OUT
#   bsdiff OLD NEW P / bspatch OLD OUT P           (old files up to 512 MiB)
#   xdelta3 -e -9 -S djw -B WINDOW -s OLD NEW P / xdelta3 -d -s OLD P OUT
#   zstd -19 --long=31 --patch-from=OLD (-3 above 100 MiB) / zstd -d ...
# Every result of every run is compared byte for byte with the new version.
#
# Ratios in the summary: size = ours / the smallest peer's; apply = ours'
# throughput / the fastest peer's (best peer time / our time), both for the
# whole `patchtool apply` (hashing, journal, fsync) and for the codec alone;
# build = our time / the fastest peer's.
#
# Beside the whole apply of each main file, a plain durable replacement:
# durable_replace puts the new version in place of the old one the simplest
# way that cannot leave the file half made (written beside it and flushed as
# it is written, renamed over it, the folder flushed), for what the disk alone
# costs; it is none of the peers' figures.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
quick=false summary_only=false
case ${1:-} in
--quick) quick=true && shift ;;
--summary) summary_only=true && shift ;;
esac
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
    if $quick; then
        names=(qemu grub curl sdboot synth128)
    else
        names=(lo webkit qemu grub curl sdboot synth128 synth1024)
    fi
fi
runs=${RUNS:-$($quick && echo 1 || echo 3)}
threads=${BUILD_THREADS:-$(nproc)}
peer_list=" ${PEERS:-hdiffpatch bsdiff xdelta3 zstd} "
results=${RESULTS:-$root/build/bench/results.tsv}
patchtool=${PATCHTOOL:-$root/build/native/tool/patchtool}
delta_bench=${DELTA_BENCH:-$root/build/native/bench/delta_bench}
durable_replace=${DURABLE_REPLACE:-$root/build/native/bench/durable_replace}

source "$root/bench/pairs-lib.sh"
hdiffz=$peers/hdiffz hpatchz=$peers/hpatchz

if ! $summary_only; then
for program in "$patchtool" "$delta_bench" "$durable_replace"; do
    [ -x "$program" ] || { echo "no $program: build the native preset first" >&2; exit 1; }
done
wine_patchtool=${WINE_PATCHTOOL:-}
if [ -n "$wine_patchtool" ]; then
    wine_patchtool=$(realpath "$wine_patchtool")
    wine_run=${WINE_RUN:-$(dirname "$(dirname "$wine_patchtool")")/wine-run}
    [ -x "$wine_run" ] || { echo "no $wine_run: set WINE_RUN" >&2; exit 1; }
fi
for program in "$hdiffz" "$hpatchz"; do
    [ -x "$program" ] || { echo "no $program: set PEERS_DIR" >&2; exit 1; }
done
missing=()
for tool in bsdiff:bsdiff xdelta3:xdelta3 zstd:zstd time:/usr/bin/time; do
    command -v "${tool#*:}" >/dev/null || missing+=("${tool%%:*}")
done
if [ ${#missing[@]} -gt 0 ]; then
    apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null
fi

mkdir -p "$(dirname "$results")" "$synth" "$root/build/bench"
work=$(mktemp -d "$root/build/bench/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
: >"$results"

# measure NAME KIND TOOL STEP RUN COMMAND...: runs the command, records its
# wall time in seconds and its peak memory in MiB.
measure() {
    local name=$1 kind=$2 tool=$3 step=$4 run=$5
    shift 5
    # What earlier steps wrote (the product's copy, other tools' results) goes
    # to the disk first: its write-back would compete with this step's.
    sync
    local start=$EPOCHREALTIME
    if ! /usr/bin/time -f %M -o "$work/peak" "$@" >"$work/stdout" 2>"$work/stderr"; then
        echo "$name $kind: $tool $step failed: $*" >&2
        cat "$work/stderr" >&2
        exit 1
    fi
    local end=$EPOCHREALTIME
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$kind" "$tool" "$step-s" "$run" \
        "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')" >>"$results"
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$kind" "$tool" "$step-mib" "$run" \
        "$(tail -n 1 "$work/peak" | awk '{ printf "%.1f", $1 / 1024 }')" >>"$results"
}

record_size() { # NAME KIND TOOL FILE
    printf '%s\t%s\t%s\tbytes\t0\t%s\n' "$1" "$2" "$3" "$(stat -c %s "$4")" >>"$results"
}

wanted() { [[ $peer_list == *" $1 "* ]]; }

same_file() { # RESULT EXPECTED WHAT
    cmp -s "$1" "$2" || { echo "$3 gave a wrong result" >&2; exit 1; }
}

# Checks a file result and removes it, so that no tool pays for truncating the
# result of the one before it.
checked_out() { # RESULT EXPECTED WHAT
    same_file "$@"
    rm -f "$1"
}

# Trees compare by their directories and regular files: symbolic links are
# left out by both patchtool and HDiffPatch's folder mode.
same_tree() { # RESULT EXPECTED WHAT
    local file
    diff <(cd "$1" && find . -type d -o -type f | sort) \
        <(cd "$2" && find . -type d -o -type f | sort) >"$work/diff" ||
        { echo "$3 gave a wrong tree:" >&2; head "$work/diff" >&2; exit 1; }
    while IFS= read -r file; do
        same_file "$1/$file" "$2/$file" "$3 ($file)"
    done < <(cd "$2" && find . -type f)
}

# One run of every tool on the main file of a pair.
run_file() {
    local name=$1 run=$2 old=$3 new=$4 size
    local d=$work/$name-file
    local old_file=$d/old/$(basename "$new") new_file=$d/new/$(basename "$new")
    size=$(stat -c %s "$old")

    measure "$name" file ours build "$run" "$patchtool" build "$d/old" "$d/new" -o "$d/p.rtp"
    record_size "$name" file ours "$d/p.rtp"
    rm -rf "$d/product"
    cp -a --reflink=auto "$d/old" "$d/product"
    measure "$name" file ours apply "$run" "$patchtool" apply "$d/product" "$d/p.rtp"
    same_file "$d/product/$(basename "$new")" "$new" "$name: patchtool apply"
    rm -rf "$d/product"
    cp -a --reflink=auto "$d/old" "$d/product"
    measure "$name" file replace apply "$run" "$durable_replace" "$new" \
        "$d/product/$(basename "$new")"
    same_file "$d/product/$(basename "$new")" "$new" "$name: durable_replace"
    rm -rf "$d/product"
    if [ -n "$wine_patchtool" ]; then
        cp -a --reflink=auto "$d/old" "$d/product"
        measure "$name" file ours-wine apply "$run" "$wine_run" "$wine_patchtool" apply \
            "Z:$d/product" "Z:$d/p.rtp"
        same_file "$d/product/$(basename "$new")" "$new" "$name: patchtool.exe apply"
        rm -rf "$d/product"
    fi
    [ -f "$d/p.delta" ] || "$delta_bench" encode "$old_file" "$new_file" "$d/p.delta" >/dev/null
    rm -f "$d/out" # left by an interrupted run
    measure "$name" file ours codec "$run" "$delta_bench" decode "$old_file" "$d/p.delta" "$d/out"
    checked_out "$d/out" "$new" "$name: the codec"

    if wanted hdiffpatch; then
        measure "$name" file hdiffpatch build "$run" \
            "$hdiffz" -m-6 -SD -c-zstd-21-24 "-p-$threads" -d -f "$old" "$new" "$d/p.hdiff"
        record_size "$name" file hdiffpatch "$d/p.hdiff"
        measure "$name" file hdiffpatch apply "$run" "$hpatchz" -f "$old" "$d/p.hdiff" "$d/out"
        checked_out "$d/out" "$new" "$name: hpatchz"
    fi

    if wanted bsdiff && [ "$size" -le $((512 << 20)) ]; then
        measure "$name" file bsdiff build "$run" bsdiff "$old" "$new" "$d/p.bsdiff"
        record_size "$name" file bsdiff "$d/p.bsdiff"
        measure "$name" file bsdiff apply "$run" bspatch "$old" "$d/out" "$d/p.bsdiff"
        checked_out "$d/out" "$new" "$name: bspatch"
    fi

    if wanted xdelta3; then
        # xdelta3 finds matches only inside its source window.
        local window=$((size < (64 << 20) ? (64 << 20) : size))
        measure "$name" file xdelta3 build "$run" \
            xdelta3 -f -e -9 -S djw -B "$window" -s "$old" "$new" "$d/p.xd3"
        record_size "$name" file xdelta3 "$d/p.xd3"
        measure "$name" file xdelta3 apply "$run" \
            xdelta3 -f -d -B "$window" -s "$old" "$d/p.xd3" "$d/out"
        checked_out "$d/out" "$new" "$name: xdelta3"
    fi

    if wanted zstd; then
        local level=-19
        [ "$size" -le $((100 << 20)) ] || level=-3
        measure "$name" file zstd build "$run" \
            zstd -q -f "$level" --long=31 --patch-from="$old" "$new" -o "$d/p.zst"
        record_size "$name" file zstd "$d/p.zst"
        measure "$name" file zstd apply "$run" \
            zstd -q -f -d --long=31 --patch-from="$old" "$d/p.zst" -o "$d/out"
        checked_out "$d/out" "$new" "$name: zstd"
    fi
}

# One run of ours and HDiffPatch's folder mode on a pair's whole trees.
run_tree() {
    local name=$1 run=$2 old=$3 new=$4
    local d=$work/$name-tree
    mkdir -p "$d"
    measure "$name" tree ours build "$run" "$patchtool" build "$old" "$new" -o "$d/p.rtp"
    record_size "$name" tree ours "$d/p.rtp"
    rm -rf "$d/product"
    cp -a --reflink=auto "$old" "$d/product"
    measure "$name" tree ours apply "$run" "$patchtool" apply "$d/product" "$d/p.rtp"
    same_tree "$d/product" "$new" "$name: patchtool apply"
    rm -rf "$d/product"

    measure "$name" tree hdiffpatch build "$run" \
        "$hdiffz" -m-6 -SD -c-zstd-21-24 "-p-$threads" -d -f "$old" "$new" "$d/p.hdiff"
    record_size "$name" tree hdiffpatch "$d/p.hdiff"
    rm -rf "$d/out"
    measure "$name" tree hdiffpatch apply "$run" "$hpatchz" -f "$old" "$d/p.hdiff" "$d/out"
    same_tree "$d/out" "$new" "$name: hpatchz"
    rm -rf "$d/out"
}

declare -A old_of new_of main_of
for name in "${names[@]}"; do
    read -r old new main < <(pair_trees "$name")
    old_of[$name]=$old new_of[$name]=$new main_of[$name]=$main
    # The main file alone, as a tree of one file for patchtool.
    d=$work/$name-file
    mkdir -p "$d/old" "$d/new"
    cp -l "$old/$main" "$d/old/$(basename "$main")" 2>/dev/null ||
        cp "$old/$main" "$d/old/$(basename "$main")"
    cp -l "$new/$main" "$d/new/$(basename "$main")" 2>/dev/null ||
        cp "$new/$main" "$d/new/$(basename "$main")"
done

for run in $(seq 1 "$runs"); do
    for name in "${names[@]}"; do
        echo "run $run/$runs: $name" >&2
        old=${old_of[$name]} new=${new_of[$name]} main=${main_of[$name]}
        run_file "$name" "$run" "$old/$main" "$new/$main"
        case $name in synth*) ;; *) run_tree "$name" "$run" "$old" "$new" ;; esac
    done
done
fi

# The summary: medians of the runs, ratios to the best peer of each column.
awk -F '\t' -v names="${names[*]}" "$median_awk"'
function best(name, kind, metric,    t, k, b) {
    bestTool = ""
    for (t in tools) {
        k = name SUBSEP kind SUBSEP t SUBSEP metric
        if (t ~ /^(ours|replace)/ || !(k in count)) continue
        if (bestTool == "" || median(k) < b) { b = median(k); bestTool = t }
    }
    return b
}
function shown(name, kind, tool, metric, format) {
    if (!((name SUBSEP kind SUBSEP tool SUBSEP metric) in count)) return "-"
    return sprintf(format, get(name, kind, tool, metric))
}
function get(name, kind, tool, metric) { return median(name SUBSEP kind SUBSEP tool SUBSEP metric) }
function human(bytes) {
    if (bytes >= 1048576) return sprintf("%.1f MB", bytes / 1e6)
    if (bytes >= 10000) return sprintf("%.0f kB", bytes / 1e3)
    return bytes " B"
}
{
    key = $1 SUBSEP $2 SUBSEP $3 SUBSEP $4
    value[key, ++count[key]] = $6
    if ($5 > runs) runs = $5
    tools[$3] = 1
    kinds[$1 SUBSEP $2] = 1
}
END {
    printf "\nMedians of %d run(s). size: ours / smallest peer; apply: our throughput / fastest peer'"'"'s;\n", runs
    printf "build: our time / fastest peer'"'"'s. Trees are against HDiffPatch'"'"'s folder mode.\n\n"
    print "| pair | size | apply, whole `patchtool apply` | apply, codec alone | build time | apply MiB (best peer) | build MiB (best peer) |"
    print "|---|---:|---:|---:|---:|---:|---:|"
    n = split(names, list, " ")
    for (i = 1; i <= n; i++) {
        for (kk = 1; kk <= 2; kk++) {
            kind = kk == 1 ? "file" : "tree"
            if (!((list[i] SUBSEP kind) in kinds)) continue
            name = list[i]
            b = best(name, kind, "bytes"); sizeTool = bestTool
            size = sprintf("%.2f (%s, %s vs %s)", get(name, kind, "ours", "bytes") / b, sizeTool,
                           human(get(name, kind, "ours", "bytes")), human(b))
            b = best(name, kind, "apply-s"); applyTool = bestTool
            whole = sprintf("%.2f (%.3f s vs %s %.3f s", b / get(name, kind, "ours", "apply-s"),
                            get(name, kind, "ours", "apply-s"), applyTool, b)
            if ((name SUBSEP kind SUBSEP "replace" SUBSEP "apply-s") in count)
                whole = whole sprintf("; plain replace %.3f s", get(name, kind, "replace", "apply-s"))
            whole = whole ")"
            codec = "-"
            if ((name SUBSEP kind SUBSEP "ours" SUBSEP "codec-s") in count)
                codec = sprintf("%.2f (%.3f s)", b / get(name, kind, "ours", "codec-s"),
                                get(name, kind, "ours", "codec-s"))
            b = best(name, kind, "build-s")
            build = sprintf("%.2f (%.2f s vs %s %.2f s)", get(name, kind, "ours", "build-s") / b,
                            get(name, kind, "ours", "build-s"), bestTool, b)
            b = best(name, kind, "apply-mib")
            am = sprintf("%.0f (%.0f %s)", get(name, kind, "ours", "apply-mib"), b, bestTool)
            b = best(name, kind, "build-mib")
            bm = sprintf("%.0f (%.0f %s)", get(name, kind, "ours", "build-mib"), b, bestTool)
            printf "| %s %s | %s | %s | %s | %s | %s | %s |\n", name, kind, size, whole, codec, build, am, bm
        }
    }
    nt = split("ours ours-wine replace hdiffpatch bsdiff xdelta3 zstd", order, " ")
    printf "\nEvery tool (medians): patch bytes, build s / MiB, apply s / MiB (ours: codec s / MiB too)\n\n"
    printf "%-10s %-5s %-11s %12s %9s %7s %9s %7s %9s %7s\n", "pair", "kind", "tool", "bytes",
           "build s", "MiB", "apply s", "MiB", "codec s", "MiB"
    for (i = 1; i <= n; i++)
        for (kk = 1; kk <= 2; kk++) {
            kind = kk == 1 ? "file" : "tree"
            for (j = 1; j <= nt; j++) {
                t = order[j]
                if (!((list[i] SUBSEP kind SUBSEP t SUBSEP "apply-s") in count)) continue
                printf "%-10s %-5s %-11s %12s %9s %7s %9s %7s %9s %7s\n", list[i], kind, t,
                       shown(list[i], kind, t, "bytes", "%d"), shown(list[i], kind, t, "build-s", "%.3f"),
                       shown(list[i], kind, t, "build-mib", "%.0f"), shown(list[i], kind, t, "apply-s", "%.3f"),
                       shown(list[i], kind, t, "apply-mib", "%.0f"), shown(list[i], kind, t, "codec-s", "%.3f"),
                       shown(list[i], kind, t, "codec-mib", "%.0f")
            }
        }
}' "$results"
