#!/usr/bin/env bash
# Checks the application manifest of a built Windows program: exactly one, as
# resource type 24 ID 1, requesting LEVEL (which also turns off the
# redirection of writes into the VirtualStore), naming Windows Vista to 11 as
# supported, and without the dependency on the common controls 6, so that the
# classic controls keep the look of the dialog templates.
# Usage: check-manifest.sh OBJDUMP EXE LEVEL
set -euo pipefail
objdump=$1 exe=$2 level=$3
tables=$("$objdump" -p "$exe")
failed=0
fail() {
    echo "FAIL: $(basename "$exe"): $*" >&2
    failed=1
}

resources=$(sed -n '/The .rsrc Resource Directory section/,$p' <<<"$tables")
# The type table's entry for type 24, then the leaf under its one name entry.
manifest_entry=$(grep -E '^[0-9a-f]+   Entry: ID: 0x000018,' <<<"$resources" || true)
[ -n "$manifest_entry" ] || { fail "no manifest resource (type 24)"; exit 1; }
subtree=$(awk '/^[0-9a-f]+   Entry: ID: 0x000018,/{on=1; next} on && /^[0-9a-f]+   Entry:/{exit} on' \
    <<<"$resources")
names=$(grep -cE '^[0-9a-f]+     Entry: ID:' <<<"$subtree" || true)
grep -Eq '^[0-9a-f]+     Entry: ID: 0x000001,' <<<"$subtree" && [ "$names" -eq 1 ] ||
    fail "the manifest is not the one resource 24 with ID 1"
leaf=$(grep -E 'Leaf: Addr:' <<<"$subtree" | head -1)
address=$((0x$(sed -E 's/.*Addr: 0x([0-9a-f]+),.*/\1/' <<<"$leaf")))
size=$((0x$(sed -E 's/.*Size: 0x([0-9a-f]+),.*/\1/' <<<"$leaf")))
base=$((0x$(awk '$1 == "ImageBase" {print $2}' <<<"$tables")))
start=$((base + address))
xml=$("$objdump" -s -j .rsrc --start-address=$start --stop-address=$((start + size)) "$exe" |
    awk '/^ [0-9a-f]+ / {for (i = 2; i <= 5; i++) if ($i ~ /^[0-9a-f]+$/) printf "%s", $i}' |
    perl -ne 'print pack("H*", $_)')

grep -q "<requestedExecutionLevel level=\"$level\"" <<<"$xml" ||
    fail "does not request the execution level $level"
for os in e2011457-1546-43c5-a5fe-008deee3d3f0 35138b9a-5d96-4fbd-8e2d-a2440225f93a \
    4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
    8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
    grep -qi "<supportedOS Id=\"{$os}\"" <<<"$xml" || fail "does not name the supported OS {$os}"
done
if grep -q "Microsoft.Windows.Common-Controls" <<<"$xml"; then
    fail "depends on the common controls 6"
fi

[ $failed -eq 0 ] && echo "$(basename "$exe") manifest: $level, Windows Vista to 11, classic controls"
exit $failed
