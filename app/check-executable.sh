#!/usr/bin/env bash
# Checks the tables of the built ZtrPatch.exe: a GUI program for Windows 4.0
# that exports _CallBack@8 under the module name Ztrpatch.exe, imports only
# ordinal 1 (no name) of PATCHW32.dll and needs no MinGW runtime DLL.
# Usage: check-executable.sh OBJDUMP EXE
set -euo pipefail
objdump=$1
exe=$2
tables=$("$objdump" -p "$exe")
failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

grep -Eq '^Subsystem[[:space:]]+0*2[[:space:]]' <<<"$tables" || fail "not a Windows GUI program"
grep -Eq '^MajorSubsystemVersion[[:space:]]+4$' <<<"$tables" || fail "subsystem major version is not 4"
grep -Eq '^MinorSubsystemVersion[[:space:]]+0$' <<<"$tables" || fail "subsystem minor version is not 0"

grep -Eq '^Name[[:space:]]+[0-9a-f]+[[:space:]]+Ztrpatch\.exe$' <<<"$tables" ||
    fail "export table's module name is not Ztrpatch.exe"
exports=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$tables" | tail -n +2 | sed '/^$/d')
[ "$(awk '{print $NF}' <<<"$exports")" = "_CallBack@8" ] ||
    fail "exports are not exactly _CallBack@8: $exports"

dlls=$(grep -E '^[[:space:]]*DLL Name:' <<<"$tables" | awk '{print $3}')
if grep -Eiq 'libgcc|libstdc|libwinpthread|mingw' <<<"$dlls"; then
    fail "imports MinGW runtime DLLs: $dlls"
fi
# The import entries listed under PATCHW32.dll, up to the blank line after them.
engine=$(awk '/DLL Name: PATCHW32.dll/{on=1; next} on && /^[[:space:]]*$/{exit} on' <<<"$tables" |
    grep -E '^[[:space:]]+[0-9a-f]+[[:space:]]' || true)
[ -n "$engine" ] || fail "no import from PATCHW32.dll"
[ "$(wc -l <<<"$engine")" -eq 1 ] || fail "more than one import from PATCHW32.dll: $engine"
# By ordinal: the entry has the high bit set and "<none>" for its name.
grep -Eq '^[[:space:]]+80000001[[:space:]]+1[[:space:]]+<none>' <<<"$engine" ||
    fail "the PATCHW32.dll import is not ordinal 1 without a name: $engine"

[ $failed -eq 0 ] && echo "ZtrPatch.exe tables: ok"
exit $failed
