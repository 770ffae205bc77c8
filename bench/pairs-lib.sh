# Sourced by the benchmarks that run on the shared old/new pairs, with `root`
# set to the checkout. Sets `shared`, `peers`, `pairs` and `synth` from
# SHARED_BENCH, PEERS_DIR, PAIRS_DIR and SYNTH_DIR (see bench/vs-peers.sh),
# defines pair_trees, and holds median_awk.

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

# An awk function to put before a summary's program: median(KEY) of the
# count[KEY] figures value[KEY, 1..count[KEY]].
median_awk='function median(key,    n, i, j, t, v) {
    n = count[key]
    for (i = 1; i <= n; i++) v[i] = value[key, i]
    for (i = 2; i <= n; i++)
        for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}
'
