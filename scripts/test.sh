#!/usr/bin/env bash
# The test command: installs what is missing, builds the native, sanitizer and
# Windows configurations, and runs every test level. BUILD_ROOT picks the build
# folder (default: build/ in the checkout).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_ROOT:-$root/build}
jobs=$(nproc)

"$root/scripts/install-deps.sh"

source "$root/scripts/build-lib.sh"

status=0
echo "== format: clang-format"
(cd "$root" && git ls-files -- '*.cpp' '*.h' | xargs clang-format --dry-run --Werror) || status=1

run_tests() { # preset
    echo "== tests: $1"
    ctest --test-dir "$build/$1" --output-on-failure -j "$jobs" || status=1
}

configure_and_build "$root" "$build" native
run_tests native

configure_and_build "$root" "$build" native-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests native-asan

# The fuzz harnesses are built, so that they keep up with the engine, not run.
configure_and_build "$root" "$build" fuzz ztr_fuzz

configure_and_build "$root" "$build" win32
source "$root/scripts/wine-session.sh"
trap wine_session_stop EXIT
wine_session_start "$build/win32/wineprefix"
run_tests win32

exit $status
