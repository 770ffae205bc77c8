#!/usr/bin/env bash
# Builds the engine's fuzz harnesses with the fuzz preset (clang, libFuzzer,
# ASan, UBSan), makes their seed corpora with the engine itself, and runs
# every harness side by side for SECONDS each. Not part of ctest.
#
#   bench/fuzz/run.sh [SECONDS] [BUILD_DIR]      (default: 300, build/fuzz)
#
# FUZZ_WORKERS sets the processes per harness (default 3); FUZZ_ONLY picks
# harnesses by name (e.g. "delta journal"); FUZZ_SANITIZERS replaces
# "address,undefined" (e.g. "integer", whose reports do not stop the run).
# Crashes, hangs (10 s) and sanitizer reports land in BUILD_DIR/artifacts/NAME/, the logs beside them.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-300}
build=${2:-$root/build/fuzz}
workers=${FUZZ_WORKERS:-3}
harnesses=(${FUZZ_ONLY:-patch delta sections journal apply deflate})

cmake --preset fuzz -S "$root" -B "$build" \
    -DZTR_FUZZ_SANITIZERS="${FUZZ_SANITIZERS:-address,undefined}" >/dev/null
cmake --build "$build" --target ztr_fuzz -j "$(nproc)" >/dev/null
bin=$build/bench/fuzz

rm -rf "$build/seeds"
ASAN_OPTIONS=detect_leaks=0 "$bin/make-seeds" "$build/seeds"

for name in "${harnesses[@]}"; do
    mkdir -p "$build/corpus/$name" "$build/artifacts/$name"
    (
        cd "$build/artifacts/$name"
        "$bin/fuzz-$name" -fork="$workers" -max_total_time="$seconds" -timeout=10 \
            -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$build/artifacts/$name/" \
            "$build/corpus/$name" "$build/seeds/$name" >"$build/$name.log" 2>&1 || true
    ) &
done
wait

status=0
for name in "${harnesses[@]}"; do
    runs=$(grep -oE '^#[0-9]+' "$build/$name.log" | tail -1 | tr -d '#')
    found=$(find "$build/artifacts/$name" -type f \( -name 'crash-*' -o -name 'timeout-*' \
        -o -name 'leak-*' -o -name 'oom-*' \) | wc -l)
    echo "$name: ${runs:-0} executions, $found findings (log: $build/$name.log)"
    [[ $found -eq 0 ]] || status=1
done
exit $status
