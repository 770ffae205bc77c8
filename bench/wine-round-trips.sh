#!/usr/bin/env bash
# Counts the wineserver round trips that one small changed file costs
# `patchtool.exe apply` under Wine, by request: two patches of N and 2N small
# files in two directories are applied with the server's trace on, and the
# difference of the two runs' requests, divided by N, leaves out what a run
# costs whatever its size (process start, DLL loading, the journal).
#
#   bash bench/wine-round-trips.sh
#
# Environment: BUILD_ROOT (default build/), ROUND_TRIP_FILES (N, default 100).
# Figures go to stdout as "round_trips REQUEST PER_FILE", then the total.
# Runs in a Wine prefix of its own: the trace needs a server started for it.
# What the prefix's own processes ask meanwhile counts too: a few hundredths.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_ROOT:-$root/build}
files=${ROUND_TRIP_FILES:-100}
work=$build/bench/round-trips

source "$root/scripts/build-lib.sh"
configure_and_build "$root" "$build" native >/dev/null
configure_and_build "$root" "$build" win32 >/dev/null
source "$root/scripts/wine-session.sh"
# The prefix is made (on first use) by a session, which is then stopped: each
# run starts a server of its own, without a display, so that no desktop
# process starts beside it.
wine_session_start "$work/wineprefix"
wine_session_stop
unset DISPLAY

patchtool=$build/native/tool/patchtool
winpath() { echo "Z:${1//\//\\}"; }

# requests COUNT: the server's requests of one apply of COUNT files, by name
requests() {
    local count=$1 dir=$work/$1
    rm -rf "$dir" && mkdir -p "$dir"
    python3 "$root/bench/make-small-trees.py" "$dir" "$count" 2
    "$patchtool" build "$dir/old" "$dir/new" -o "$dir/patch.rtp" >/dev/null
    cp -a "$dir/old" "$dir/product"
    # A server of its own, started by the run, traces to the run's stderr.
    wineserver -w 2>/dev/null || true
    WINEDEBUG=+server wine "$build/win32/tool/patchtool.exe" apply "$(winpath "$dir/product")" \
        "$(winpath "$dir/patch.rtp")" >/dev/null 2>"$dir/trace" </dev/null
    wineserver -w 2>/dev/null || true
    grep -q "set_fd_name_info( .*$dir/product" "$dir/trace" || { echo "the run of $count files went untraced" >&2; return 1; }
    "$patchtool" verify "$dir/product" "$dir/patch.rtp" | grep -q new ||
        { echo "the run of $count files did not patch" >&2; return 1; }
    # Each request is traced as it is asked ("name( "), and again with its
    # reply. Only the run's own process counts: its first thread, the first
    # of the trace, and the threads started in that process by its threads;
    # the system's processes (wineboot, services) ask as much as they like.
    awk '
        !seed && / init_first_thread\( / { seed = $1; own[$1] = 1 }
        own[$1] && / new_thread\( process=ffffffff/ { starting[$1] = 1 }
        starting[$1] && / new_thread\(\) = 0 / { match($0, /tid=[0-9a-f]+/); own[substr($0, RSTART + 4, RLENGTH - 4) ":"] = 1; starting[$1] = 0 }
        own[$1] && $2 ~ /^[a-z_]+\($/ && $3 != "=" && $2 !~ /\)$/ { print substr($2, 1, length($2) - 1) }
    ' "$dir/trace" | sort | uniq -c
}

join -1 2 -2 2 -a 2 -e 0 -o 0,1.1,2.1 <(requests "$files" | sort -k2) \
    <(requests $((files * 2)) | sort -k2) |
    awk -v n="$files" '{ d = ($3 - $2) / n; if (d >= 0.05) { printf "round_trips %s %.2f\n", $1, d; t += d } }
         END { printf "round_trips total %.2f\n", t }' | sort -k3 -rn
