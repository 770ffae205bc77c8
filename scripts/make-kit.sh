#!/usr/bin/env bash
# Makes the zip a vendor ships: ZtrPatch.exe, PATCHW32.dll and the patch from
# each OLD_DIR (a release, named after its folder) to NEW_DIR, named
# qrl1_1.rtp as this build of the program expects.
# Nothing else is needed on the user's machine: both programs are linked
# statically.
#
#   bash scripts/make-kit.sh OLD_DIR... NEW_DIR ZIP_FILE
set -euo pipefail

if [ $# -lt 3 ]; then
    echo "usage: make-kit.sh OLD_DIR... NEW_DIR ZIP_FILE" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_ROOT:-$root/build}
trees=("${@:1:$#-1}") # the old trees, then the new one
zip_file=$(realpath -m "${!#}")
patch_name=qrl1_1.rtp

"$root/scripts/install-deps.sh"
source "$root/scripts/build-lib.sh"
configure_and_build "$root" "$build" native >/dev/null
configure_and_build "$root" "$build" win32 >/dev/null

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
"$build/native/tool/patchtool" build "${trees[@]}" -o "$staging/$patch_name"
cp "$build/win32/app/ZtrPatch.exe" "$build/win32/engine/PATCHW32.dll" "$staging/"
rm -f "$zip_file"
(cd "$staging" && zip -q -X "$zip_file" ZtrPatch.exe PATCHW32.dll "$patch_name")
echo "kit: $zip_file"
unzip -l "$zip_file"
