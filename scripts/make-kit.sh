#!/usr/bin/env bash
# Makes the zip a vendor ships: ZtrPatch.exe, PATCHW32.dll and the patch file,
# side by side, with nothing else needed on the user's machine.
#
#   make-kit.sh BUILD_ROOT PATCH_FILE ZIP_FILE
set -euo pipefail
build=$1
patch_file=$2
zip_file=$(realpath -m "$3")

program=$build/win32/app/ZtrPatch.exe
engine=$(find "$build/win32/engine" -name PATCHW32.dll -print -quit)
for file in "$program" "$engine" "$patch_file"; do
    [ -f "$file" ] || { echo "make-kit: missing $file (build the win32 preset first)" >&2; exit 1; }
done
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
cp "$program" "$engine" "$patch_file" "$staging/"
rm -f "$zip_file"
(cd "$staging" && zip -q -X "$zip_file" ./*)
echo "kit: $zip_file"
unzip -l "$zip_file"
