#!/usr/bin/env bash
# Checks the tables of the built PATCHW32.dll: exactly one export, ordinal 1
# without a name, and imports from system DLLs only (no MinGW runtime, no
# zlib or libgcrypt DLL: they are linked in).
# Usage: check-engine-dll.sh OBJDUMP DLL
set -euo pipefail
tables=$("$1" -p "$2")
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

system='^(KERNEL32|USER32|ADVAPI32|WS2_32|msvcrt)\.dll$'
while read -r dll; do
    grep -Eiq "$system" <<<"$dll" || fail "imports $dll, which is not part of Windows"
done < <(grep -E '^[[:space:]]*DLL Name:' <<<"$tables" | awk '{print $3}')

[ $failed -eq 0 ] && echo "PATCHW32.dll: ordinal 1 only, system imports only"
exit $failed
