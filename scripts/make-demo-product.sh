#!/usr/bin/env bash
# Lays out the demo product "Quorlind" at versions 1.0, 1.0.1 and 1.1 from the
# built programs and generated map data. 1.0.1 has its own fix of the route
# planner and a corrected map; one patch turns 1.0 or 1.0.1 into 1.1.
#
#   make-demo-product.sh BUILD_ROOT OUT_DIR   makes OUT_DIR/1.0, OUT_DIR/1.0.1 and OUT_DIR/1.1
set -euo pipefail
build=$1
out=$2
make_map_data=$build/native/demo/product/make_map_data

for version in 1.0 1.0.1 1.1; do
    tree=$out/$version
    rm -rf "$tree"
    mkdir -p "$tree/maps"
    cp "$build/win32/demo/quorlind-$version/Quorlind.exe" "$build/win32/demo/quorlind-$version/qrlcore.dll" "$tree/"
    "$make_map_data" "$version" "$tree/maps/Central Region.map"
    printf 'Quorlind Map Planner %s\r\n\r\nStart Quorlind.exe to plan a route.\r\n' "$version" >"$tree/readme.txt"
done
# 1.0 and 1.0.1 ship an index that 1.1 no longer needs; 1.1 adds a new region.
for version in 1.0 1.0.1; do
    head -c 65536 "$out/$version/maps/Central Region.map" >"$out/$version/maps/legacy.idx"
done
tail -c 131072 "$out/1.1/maps/Central Region.map" >"$out/1.1/maps/Harbour.map"
