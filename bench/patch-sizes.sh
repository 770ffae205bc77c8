#!/usr/bin/env bash
# Patch sizes only, quickly: patchtool's patch of each pair's main file and
# of its whole tree, one line each, for before/after comparisons of the
# encoder without the peers and the timed runs of bench/vs-peers.sh.
#
#   bash bench/patch-sizes.sh [NAME...]
#
# NAME as for bench/vs-peers.sh (default: every real pair, then synth128).
# Environment: PAIRS_DIR, SYNTH_DIR, SHARED_BENCH, PEERS_DIR (see
# bench/vs-peers.sh); PATCHTOOL (default build/native/tool/patchtool).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/bench/pairs-lib.sh"
patchtool=${PATCHTOOL:-$root/build/native/tool/patchtool}
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(lo webkit qemu grub curl sdboot synth128)

mkdir -p "$root/build"
work=$(mktemp -d "$root/build/patch-sizes.XXXXXX")
trap 'rm -rf "$work"' EXIT

size_of() { # OLD NEW
    "$patchtool" build "$1" "$2" -o "$work/p.rtp" >/dev/null 2>&1
    stat -c %s "$work/p.rtp"
}

printf '%-10s %12s %12s\n' pair file tree
for name in "${names[@]}"; do
    read -r old new main < <(pair_trees "$name")
    rm -rf "$work/old" "$work/new"
    mkdir -p "$work/old" "$work/new"
    for side in old new; do
        local_path=$([ $side = old ] && echo "$old/$main" || echo "$new/$main")
        cp -l "$local_path" "$work/$side/" 2>/dev/null || cp "$local_path" "$work/$side/"
    done
    file=$(size_of "$work/old" "$work/new")
    tree=-
    case $name in synth*) ;; *) tree=$(size_of "$old" "$new") ;; esac
    printf '%-10s %12s %12s\n' "$name" "$file" "$tree"
done
