#!/usr/bin/env bash
# Checks the built PATCHW32.dll: exactly one export, ordinal 1 without a
# name; imports from system DLLs only (no MinGW runtime or library DLL: they are
# linked in); and, from the linker's map (the DLL itself is stripped), that
# nothing of the vendor's builder, the delta encoder or the tests went into it.
# Usage: check-engine-dll.sh OBJDUMP DLL MAP
set -euo pipefail
tables=$("$1" -p "$2")
map=$3
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

grep -Eq '^Name[[:space:]]+[0-9a-f]+[[:space:]]+PATCHW32\.dll$' <<<"$tables" ||
    fail "export table's module name is not PATCHW32.dll"
addresses=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<<"$tables" | grep -E '^\s*\[')
[ "$(wc -l <<<"$addresses")" -eq 1 ] && grep -q '+base\[   1\]' <<<"$addresses" ||
    fail "exports are not exactly ordinal 1: $addresses"
names=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$tables" | tail -n +2 | sed '/^$/d')
[ -z "$names" ] || fail "exports names: $names"

system='^(KERNEL32|USER32|ADVAPI32|bcrypt|ntdll|msvcrt)\.dll$'
while read -r dll; do
    grep -Eiq "$system" <<<"$dll" || fail "imports $dll, which is not part of Windows"
done < <(grep -E '^[[:space:]]*DLL Name:' <<<"$tables" | awk '{print $3}')

# Archive members the linker pulled in, and the symbols it placed (demangled).
members=$(sed -n '/^Archive member included/,/^Discarded input sections/p' "$map" | grep -E '^[^[:space:]]')
symbols=$(sed -n '/^Linker script and memory map/,$p' "$map" |
    sed -nE 's/^[[:space:]]+0x[0-9a-f]+[[:space:]]{2,}([^[:space:]].*)$/\1/p')
grep -q '^engine::ApplyPatch(' <<<"$symbols" || fail "the map $map lists no engine::ApplyPatch: not the DLL's map?"

vendor_only='(^|/)lib(ztr_builder|ztr_delta_encode|ztr_lzma_encoder|ztr_engine_testing|gtest|gtest_main)\.a\('
found=$(grep -E "$vendor_only" <<<"$members" || true)
[ -z "$found" ] || fail "links members of vendor or test libraries: $found"
forbidden='(^|[^[:alnum:]_:])(engine::(BuildPatch|BuildListener|BuildSummary|FaultyFileSystem|MemoryFile)|delta::(Encode|ChunkWriter|PackSection)|LzmaEnc|testing::)'
found=$(grep -E "$forbidden" <<<"$symbols" | sort -u | head -20 || true)
[ -z "$found" ] || fail "holds builder, encoder or test code: $found"

[ $failed -eq 0 ] && echo "PATCHW32.dll: ordinal 1 only, system imports only, no builder, encoder or test code"
exit $failed
