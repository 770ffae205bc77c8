#!/usr/bin/env bash
# What a user downloads stays small: ZtrPatch.exe and PATCHW32.dll in one zip,
# made as scripts/make-kit.sh makes it, are at most LIMIT bytes.
# Usage: check-kit-size.sh LIMIT ZTRPATCH_EXE PATCHW32_DLL
set -euo pipefail
limit=$1
bytes=$(zip -q -X -9 -j - "$2" "$3" | wc -c)
if [ "$bytes" -gt "$limit" ]; then
    echo "FAIL: ZtrPatch.exe and PATCHW32.dll zip to $bytes bytes, more than $limit" >&2
    exit 1
fi
echo "ZtrPatch.exe and PATCHW32.dll zip to $bytes bytes (at most $limit)"
