#!/usr/bin/env bash
# Builds the engine's fuzz harnesses with clang (libFuzzer, ASan, UBSan),
# makes their seed corpora with the engine itself, and runs every harness
# side by side for SECONDS each. Not part of ctest.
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
harnesses=(${FUZZ_ONLY:-patch delta sections journal apply})

declare -A source=([patch]=FuzzPatchFormat [delta]=FuzzDeltaDecode [sections]=FuzzDeltaSections [journal]=FuzzJournal
                   [apply]=FuzzApply)

cxx=${CXX_FUZZ:-clang++}
lzma=/usr/include/lzma
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -I"$root" -isystem "$lzma" -D_7ZIP_ST
       -fsanitize="${FUZZ_SANITIZERS:-address,undefined}" -fno-sanitize-recover=undefined)
libs=(-lgcrypt -lgpg-error)

engine_sources=(
    engine/Apply.cpp engine/CommandLine.cpp engine/DeltaBase.cpp engine/FileStreams.cpp
    engine/Journal.cpp engine/Outcome.cpp engine/PatchBuilder.cpp engine/PatchFormat.cpp
    engine/PatchPath.cpp engine/Resemblance.cpp
    engine/Sha256.cpp engine/Survey.cpp engine/fs/FileSystem.cpp engine/fs/PosixFileSystem.cpp
    engine/delta/ChunkWriter.cpp engine/delta/Decoder.cpp engine/delta/Delta.cpp
    engine/delta/Encoder.cpp engine/delta/Predictor.cpp engine/delta/SectionPacking.cpp
    engine/delta/SectionUnpacking.cpp
)
lzma_sources=(LzmaDec.c LzmaEnc.c LzFind.c)

mkdir -p "$build/obj"
objects=()
for src in "${engine_sources[@]}"; do
    obj="$build/obj/$(echo "$src" | tr / _).o"
    if [[ ! -f "$obj" || "$root/$src" -nt "$obj" ]]; then
        "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$root/$src" -o "$obj" &
    fi
    objects+=("$obj")
done
for src in "${lzma_sources[@]}"; do
    obj="$build/obj/lzma_$src.o"
    [[ -f "$obj" ]] || "${CC_FUZZ:-clang}" -x c -g -O1 -D_7ZIP_ST -w \
        -fsanitize="${FUZZ_SANITIZERS:-address,undefined}" -fsanitize=fuzzer-no-link \
        -c "$lzma/$src" -o "$obj" &
    objects+=("$obj")
done
wait

"$cxx" "${flags[@]}" "$root/bench/fuzz/MakeSeeds.cpp" "${objects[@]}" "${libs[@]}" \
    -o "$build/make-seeds"
for name in "${harnesses[@]}"; do
    "$cxx" "${flags[@]}" -fsanitize=fuzzer "$root/bench/fuzz/${source[$name]}.cpp" \
        "${objects[@]}" "${libs[@]}" -o "$build/fuzz-$name" &
done
wait

rm -rf "$build/seeds"
ASAN_OPTIONS=detect_leaks=0 "$build/make-seeds" "$build/seeds"

for name in "${harnesses[@]}"; do
    mkdir -p "$build/corpus/$name" "$build/artifacts/$name"
    (
        cd "$build/artifacts/$name"
        "$build/fuzz-$name" -fork="$workers" -max_total_time="$seconds" -timeout=10 \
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
