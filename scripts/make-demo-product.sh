#!/usr/bin/env bash
# Lays out the demo product "Quorlind" at versions 1.0 and 1.1 from the built
# programs and generated map data.
#
#   make-demo-product.sh BUILD_ROOT OUT_DIR   makes OUT_DIR/quorlind-1.0 and OUT_DIR/quorlind-1.1
set -euo pipefail
build=$1
out=$2
make_map_data=$build/native/demo/product/make_map_data

for version in 1.0 1.1; do
    tree=$out/quorlind-$version
    rm -rf "$tree"
    mkdir -p "$tree/maps"
    cp "$build/win32/demo/quorlind-$version/Quorlind.exe" "$build/win32/demo/quorlind-$version/qrlcore.dll" "$tree/"
    "$make_map_data" "$version" "$tree/maps/Central Region.map"
    printf 'Quorlind Map Planner %s\r\n\r\nStart Quorlind.exe to plan a route.\r\n' "$version" >"$tree/readme.txt"
done
# 1.0 ships an index that 1.1 no longer needs; 1.1 adds a new region.
head -c 65536 "$out/quorlind-1.0/maps/Central Region.map" >"$out/quorlind-1.0/maps/legacy.idx"
tail -c 131072 "$out/quorlind-1.1/maps/Central Region.map" >"$out/quorlind-1.1/maps/Harbour.map"
