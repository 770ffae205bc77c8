#!/usr/bin/env bash
# Measures ZtrPatch.exe under Wine with big patches, as a user runs it: the
# real PATCHW32.dll (or the stand-in engine), the main dialog driven from
# outside by ztr_drive_program, which probes it with WM_NULL every 50 ms.
#
#   bash bench/window-bench.sh [small] [large] [standin] [lines] [flush] [removal] [huge] [table]
#
#   small    SMALL_FILES (default 10,000) small changed files: ZtrPatch.exe against
#            `patchtool.exe apply` of the same patch, both under Wine
#   large    a real pair of a few large files (PAIR, default lo): the
#            program's own time, total minus patchtool.exe's, and minus the
#            engine's alone through its apply entry (engine_seconds)
#   standin  the stand-in engine, FILES files of EVENTS progress events each
#            (default 100 x 100,000): the cost of an event in the program
#   lines    the stand-in with 10,000 files of 101 events (1 M list lines):
#            the program's peak memory
#   flush    what flushing 1 GiB costs here: writing it, then fsync
#   removal  how long removing a 3 GiB file holds up every other thread's
#            waits under Wine, at once and after cutting it in 64 MiB steps
#   huge     a product of a 1 GiB and a 3 GiB file: the engine's longest
#            silence between callbacks (ztr_callback_gaps) and the window's
#            answers through a whole run of ZtrPatch.exe
#   table    a patch of TABLE_ENTRIES (default 1,000,000) entries that change
#            nothing (ztr_large_table): the engine's longest silence while it
#            reads and checks the entry table
# No argument: all of them. Figures go to stdout as "scenario name value".
#
# Runs with the Wine prefix's theme as it is (Wine's default prefix draws with
# its "light" theme, as users have it). Everything is built and laid out under
# BUILD_ROOT (default build/); the large files are deleted at the end.
#
# Environment: BUILD_ROOT, SMALL_FILES, TABLE_ENTRIES, PAIR and RUNS (large: runs, medians
# printed; default 1), FILES and EVENTS (standin), PAIRS_DIR
# (the pairs of the shared fetch-pairs.sh; default build/bench/pairs).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_ROOT:-$root/build}
work=$build/bench/window
scenarios=("$@")
[ ${#scenarios[@]} -gt 0 ] || scenarios=(small large standin lines flush removal huge table)

source "$root/scripts/build-lib.sh"
source "$root/bench/pairs-lib.sh"
configure_and_build "$root" "$build" native >/dev/null
configure_and_build "$root" "$build" win32 >/dev/null
source "$root/scripts/wine-session.sh"
trap 'wine_session_stop' EXIT
wine_session_start "$build/win32/wineprefix"

patchtool=$build/native/tool/patchtool
win=$build/win32
theme=$(wine reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\ThemeManager' \
    /v ThemeActive 2>/dev/null </dev/null | tr -d '\r' | awk '/ThemeActive/ {print $3}')
echo "# Wine theme active: ${theme:-unset}; load average: $(cut -d' ' -f1-3 /proc/loadavg)"

winpath() { echo "Z:${1//\//\\}"; }

# now in seconds, with fractions
now() { date +%s.%N; }

# kit DIR ENGINE_DLL: the program and an engine beside the product, as unzipped.
kit() {
    cp "$win/app/ZtrPatch.exe" "$1/"
    cp "$2" "$1/PATCHW32.dll"
    [ -e "$1/Quorlind.exe" ] || echo "stand-in executable" >"$1/Quorlind.exe"
}

# report SCENARIO FILE: the driver's figures, prefixed
report() { tr -d '\r' <"$2" | sed "s/^/$1 /"; }

# product SCENARIO OLD NEW: builds the patch, lays out two copies of the old
# tree (one for patchtool.exe, one for the program), times patchtool.exe.
real_pair() {
    local name=$1 old=$2 new=$3 dir=$work/$1
    rm -rf "$dir" && mkdir -p "$dir"
    "$patchtool" build "$old" "$new" -o "$dir/qrl1_1.rtp" >/dev/null
    cp -a "$old" "$dir/tool" && cp -a "$old" "$dir/program"
    cp "$dir/qrl1_1.rtp" "$dir/program/"
    kit "$dir/program" "$win/engine/PATCHW32.dll"
    # Each of the three runs starts with the copies and the last run's files
    # on the disk, so that none pays for another's write-back.
    local start end
    sync
    start=$(now)
    wine "$win/tool/patchtool.exe" apply "$(winpath "$dir/tool")" "$(winpath "$dir/qrl1_1.rtp")" \
        >/dev/null 2>&1 </dev/null
    end=$(now)
    echo "$name patchtool_seconds $(echo "$end - $start" | bc)"
    # The same engine through its apply entry, without a window and without a
    # process start: what the program's own time is measured against.
    cp -a "$old" "$dir/engine" && cp "$dir/qrl1_1.rtp" "$dir/engine/"
    sync
    wine "$win/bench/window/ztr_callback_gaps.exe" "$(winpath "$win/engine/PATCHW32.dll")" \
        "$(winpath "$dir/engine")" qrl1_1.rtp </dev/null 2>/dev/null | tr -d '\r' |
        awk -v name="$name" '$1 == "seconds" {print name, "engine_seconds", $2}' || true
    rm -rf "$dir/engine"
    sync
    wine "$win/bench/window/ztr_drive_program.exe" "$(winpath "$dir/program")" </dev/null \
        >"$dir/figures" 2>/dev/null || true
    report "$name" "$dir/figures"
    "$patchtool" verify "$dir/program" "$dir/qrl1_1.rtp" | sed "s/^/$name verify /"
}

small() {
    local count=${SMALL_FILES:-10000}
    local trees=$work/small-trees-$count
    if [ ! -d "$trees/new" ]; then
        rm -rf "$trees"
        python3 "$root/bench/make-small-trees.py" "$trees" "$count" 100
    fi
    real_pair small "$trees/old" "$trees/new"
}

large() {
    local pair=${PAIR:-lo} runs=${RUNS:-1} run old new
    read -r old new _ < <(pair_trees "$pair")
    echo "large pair $pair files $(find "$new" -type f | wc -l) bytes $(du -sb "$new" | cut -f1)"
    for run in $(seq "$runs"); do
        real_pair large "$old" "$new"
    done | tee "$work/large-runs"
    # A one-second run swings by a tenth of a second from run to run: the
    # program's own time is taken from the medians.
    awk "$median_awk"'
        $2 ~ /^(patchtool_seconds|engine_seconds|seconds)$/ { value[$2, ++count[$2]] = $3 }
        END {
            tool = median("patchtool_seconds"); program = median("seconds")
            printf "large median runs %d patchtool_seconds %.2f engine_seconds %.2f seconds %.2f\n",
                count["seconds"], tool, median("engine_seconds"), program
            printf "large median own_seconds %.2f own_share %.0f %%\n", program - tool,
                100 * (program - tool) / program
        }' "$work/large-runs"
}

# standin_run SCENARIO SCRIPT_TEXT
standin_run() {
    local name=$1 dir=$work/$1
    rm -rf "$dir" && mkdir -p "$dir"
    printf '%s\n' "$2" >"$dir/script.txt"
    : >"$dir/qrl1_1.rtp"
    kit "$dir" "$win/tests/wine/standin/bin/PATCHW32.dll"
    ZTR_STANDIN_SCRIPT=$(winpath "$dir/script.txt") WINEDEBUG=-all \
        wine "$win/bench/window/ztr_drive_program.exe" "$(winpath "$dir")" </dev/null \
        >"$dir/figures" 2>/dev/null || true
    report "$name" "$dir/figures"
}

standin() {
    local files=${FILES:-100} events=${EVENTS:-100000}
    standin_run standin "int 6 $files
files $files $events
result 0"
    local seconds
    seconds=$(tr -d '\r' <"$work/standin/figures" | awk '$1 == "seconds" {print $2}')
    echo "standin events $((files * events))"
    echo "standin us_per_event $(echo "scale=2; $seconds * 1000000 / ($files * $events)" | bc)"
}

lines() {
    standin_run lines "int 6 10000
files 10000 101
result 0"
}

flush() {
    python3 - "$work/flush-probe.bin" <<'PY'
import os, sys, time
piece = os.urandom(1 << 20)
slowest = 0
with open(sys.argv[1], "wb") as f:
    start = time.monotonic()
    for _ in range(1024):
        before = time.monotonic()
        f.write(piece)
        f.flush()
        slowest = max(slowest, time.monotonic() - before)
    written = time.monotonic()
    os.fsync(f.fileno())
    synced = time.monotonic()
print("flush write_1GiB_seconds %.2f" % (written - start))
print("flush slowest_1MiB_write_ms %.0f" % (slowest * 1000))
print("flush fsync_seconds %.2f" % (synced - written))
PY
    rm -f "$work/flush-probe.bin"
}

# What removing a 3 GiB file costs the other threads here: at once, then
# after cutting its length in steps of 64 MiB.
removal() {
    local file
    file=$(winpath "$work/removal-probe.bin")
    wine "$win/bench/window/ztr_removal_stall.exe" "$file" 3 </dev/null | tr -d '\r' |
        sed 's/^/removal at_once /'
    wine "$win/bench/window/ztr_removal_stall.exe" "$file" 3 64 </dev/null | tr -d '\r' |
        sed 's/^/removal cut_64MiB /'
    rm -f "$work/removal-probe.bin"
}

huge() {
    local dir=$work/huge
    rm -rf "$dir" && mkdir -p "$dir/old" "$dir/new"
    # Mostly zeros with a random head and a few changed bytes: quick to build.
    for file in one:1024 three:3072; do
        local name=${file%%:*} mib=${file##*:}
        head -c $((4 << 20)) /dev/urandom >"$dir/old/$name.bin"
        truncate -s $((mib << 20)) "$dir/old/$name.bin"
        cp "$dir/old/$name.bin" "$dir/new/$name.bin"
        printf 'changed' | dd of="$dir/new/$name.bin" bs=1 seek=$((mib << 19)) conv=notrunc 2>/dev/null
    done
    local start
    start=$(now)
    "$patchtool" build "$dir/old" "$dir/new" -o "$dir/qrl1_1.rtp" >/dev/null
    echo "huge build_seconds $(echo "$(now) - $start" | bc)"
    mv "$dir/old" "$dir/product"
    cp "$dir/qrl1_1.rtp" "$dir/product/"
    wine "$win/bench/window/ztr_callback_gaps.exe" "$(winpath "$win/engine/PATCHW32.dll")" \
        "$(winpath "$dir/product")" qrl1_1.rtp </dev/null 2>/dev/null | tr -d '\r' |
        sed 's/^/huge engine /' || true
    # Back to the old version for the program's run: the files the run rebuilt go again.
    for name in one three; do
        printf '\0\0\0\0\0\0\0' | dd of="$dir/product/$name.bin" bs=1 seek=$(( $(stat -c %s "$dir/product/$name.bin") / 2 )) conv=notrunc 2>/dev/null
    done
    "$patchtool" verify "$dir/product" "$dir/qrl1_1.rtp" | sed 's/^/huge product before the program: /'
    kit "$dir/product" "$win/engine/PATCHW32.dll"
    wine "$win/bench/window/ztr_drive_program.exe" "$(winpath "$dir/product")" </dev/null \
        >"$dir/figures" 2>/dev/null || true
    report "huge program" "$dir/figures"
    rm -rf "$dir"
}

table() {
    local dir=$work/table entries=${TABLE_ENTRIES:-1000000}
    rm -rf "$dir" && mkdir -p "$dir"
    wine "$win/bench/window/ztr_large_table.exe" "$(winpath "$dir/qrl1_1.rtp")" "$entries" \
        </dev/null 2>/dev/null | tr -d '\r' | sed 's/^/table /'
    wine "$win/bench/window/ztr_callback_gaps.exe" "$(winpath "$win/engine/PATCHW32.dll")" \
        "$(winpath "$dir")" qrl1_1.rtp </dev/null 2>/dev/null | tr -d '\r' | sed 's/^/table engine /' || true
    rm -rf "$dir"
}

mkdir -p "$work"
for scenario in "${scenarios[@]}"; do
    "$scenario"
done
rm -rf "$work/small" "$work/large" "$work/large-runs"
