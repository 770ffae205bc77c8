# Sourced by the build, test and demo scripts.
#   configure_and_build SOURCE_DIR BUILD_ROOT PRESET [TARGET...]
# Configures PRESET into BUILD_ROOT/PRESET and builds it (only TARGETs when
# given); in CI warnings are errors.
configure_and_build() {
    local source=$1 build=$2 preset=$3
    shift 3
    local targets=()
    [ $# -eq 0 ] || targets=(--target "$@")
    local strict=()
    [ "${CI:-}" = "true" ] && strict=(-DZTR_WARNINGS_AS_ERRORS=ON)
    cmake --preset "$preset" -S "$source" -B "$build/$preset" "${strict[@]}" >/dev/null
    cmake --build "$build/$preset" -j "$(nproc)" "${targets[@]}"
}
