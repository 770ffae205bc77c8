# Sourced by the benchmarks that run on the shared old/new pairs, with `root`
# set to the checkout. Sets `shared`, `peers`, `pairs` and `synth` from
# SHARED_BENCH, PEERS_DIR, PAIRS_DIR and SYNTH_DIR (see bench/vs-peers.sh),
# and defines pair_trees.

find_shared() {
    local dir
    for dir in "$root/../shared/bench" "$root/../../shared/bench"; do
        [ -f "$dir/pairs.list" ] && { (cd "$dir" && pwd); return; }
    done
    echo "no shared benchmark folder beside the checkout: set SHARED_BENCH" >&2
    exit 1
}
shared=${SHARED_BENCH:-$(find_shared)}
peers=${PEERS_DIR:-$shared/peers}
pairs=${PAIRS_DIR:-$root/build/bench/pairs}
synth=${SYNTH_DIR:-$root/build/bench/synth}

# pair_trees NAME: prints "OLD_TREE NEW_TREE MAIN" (MAIN: the main file's
# path in both), fetching the real pairs or making a synthetic one first.
pair_trees() {
    local name=$1
    case $name in
    synth*)
        local mib=${name#synth}
        if [ ! -f "$synth/$name/new/data.bin" ]; then
            mkdir -p "$synth"
            [ -x "$synth/gen-synth" ] || cc -O2 -o "$synth/gen-synth" "$peers/gen-synth.c"
            "$synth/gen-synth" "$mib" "$synth/$name" >/dev/null
        fi
        echo "$synth/$name/old $synth/$name/new data.bin"
        ;;
    *)
        [ -f "$pairs/$name/main" ] || bash "$shared/fetch-pairs.sh" "$pairs" >&2
        echo "$pairs/$name/old $pairs/$name/new $(cat "$pairs/$name/main")"
        ;;
    esac
}
