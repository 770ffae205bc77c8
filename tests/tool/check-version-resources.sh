#!/usr/bin/env bash
# The version resources of PATCHW32.dll and patchtool.exe carry the version
# that patchtool.exe --version prints, in both the fixed part and the texts.
#
#   check-version-resources.sh WINDRES WINE_RUN PATCHTOOL_EXE PATCHW32_DLL
set -u
windres=$1 wine_run=$2 patchtool=$3 engine=$4

version=$("$wine_run" "$patchtool" --version </dev/null | tr -d '\r' | sed -n 's/^patchtool //p')
fixed=$(echo "$version" | tr '.' '\n' | paste -sd, | sed 's/,/, /g')
failures=0
# check BINARY FILE_NAME FILE_TYPE
check() {
    local resource
    resource=$("$windres" -i "$1" -O rc 2>&1)
    for want in "FILEVERSION $fixed" "PRODUCTVERSION $fixed" "FILETYPE $3" \
        "VALUE \"FileVersion\", \"$version\"" "VALUE \"ProductVersion\", \"$version\"" \
        "VALUE \"OriginalFilename\", \"$2\""; do
        if ! grep -qF "$want" <<<"$resource"; then
            echo "FAIL: $2 has no '$want' in its version resource"
            failures=$((failures + 1))
        fi
    done
}
[ -n "$version" ] || { echo "FAIL: patchtool.exe --version printed no version"; exit 1; }
check "$engine" PATCHW32.dll 0x2
check "$patchtool" patchtool.exe 0x1
[ "$failures" -eq 0 ] && echo "both binaries carry version $version"
exit $((failures > 0))
