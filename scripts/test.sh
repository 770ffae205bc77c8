#!/usr/bin/env bash
# The test command: installs what is missing, builds the native, sanitizer and
# Windows configurations, and runs every test level. BUILD_ROOT picks the build
# folder (default: build/ in the checkout).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_ROOT:-$root/build}
jobs=$(nproc)

"$root/scripts/install-deps.sh"

strict=()
[ "${CI:-}" = "true" ] && strict=(-DZTR_WARNINGS_AS_ERRORS=ON)

configure_and_build() { # preset
    cmake --preset "$1" -S "$root" -B "$build/$1" "${strict[@]}" >/dev/null
    cmake --build "$build/$1" -j "$jobs"
}

status=0
run_tests() { # preset
    echo "== tests: $1"
    ctest --test-dir "$build/$1" --output-on-failure -j "$jobs" || status=1
}

configure_and_build native
run_tests native

configure_and_build native-asan
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_tests native-asan

configure_and_build win32
source "$root/scripts/wine-session.sh"
trap wine_session_stop EXIT
wine_session_start "$build/win32/wineprefix"
run_tests win32

exit $status
