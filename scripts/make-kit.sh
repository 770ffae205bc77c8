#!/usr/bin/env bash
# Makes the zip a vendor ships: ZtrPatch.exe, PATCHW32.dll and the patch from
# each OLD_DIR (a release, named after its folder) to NEW_DIR under the patch
# file name the program expects. Nothing else is needed on the user's machine:
# both programs are linked statically.
#
#   bash scripts/make-kit.sh [OPTIONS] OLD_DIR... NEW_DIR ZIP_FILE
#
# The product (default: Quorlind 1.1, Quorlind.exe, qrl1_1.rtp):
#   --product NAME        the product's name, in the title, About box and hints
#   --executable FILE     the product's executable, as registered under App Paths
#   --patch-file FILE     the patch file's name beside the program
#   --version VERSION     the version the patch brings, as the title names it
# The program is built for another product than the default in a build folder
# of its own (BUILD_ROOT/kit), so the other builds keep the default.
#
# Authenticode signature of ZtrPatch.exe and PATCHW32.dll (default: unsigned):
#   --sign CERT.pfx       the vendor's certificate and private key (PKCS#12)
#   --password-file FILE  the file holding the key's password (read by osslsigncode
#                         itself; never give the password on a command line)
#   --timestamp URL       an RFC 3161 time-stamping server, so that the signature
#                         outlives the certificate
set -euo pipefail

usage() {
    echo "usage: make-kit.sh [--product NAME] [--executable FILE] [--patch-file FILE]" \
        "[--version VERSION] [--sign CERT.pfx [--password-file FILE] [--timestamp URL]]" \
        "OLD_DIR... NEW_DIR ZIP_FILE" >&2
    exit 2
}

product=Quorlind executable=Quorlind.exe patch_name=qrl1_1.rtp version=1.1 # the defaults of cmake/ProductProfile.cmake
cert="" sign_options=()
while [ $# -gt 0 ]; do
    case $1 in
    --product | --executable | --patch-file | --version | --sign | --password-file | --timestamp)
        [ $# -ge 2 ] || usage
        case $1 in
        --product) product=$2 ;;
        --executable) executable=$2 ;;
        --patch-file) patch_name=$2 ;;
        --version) version=$2 ;;
        --sign) cert=$(realpath "$2") ;;
        --password-file) sign_options+=(--password-file "$(realpath "$2")") ;;
        --timestamp) sign_options+=(--timestamp "$2") ;;
        esac
        shift 2
        ;;
    --*) usage ;;
    *) break ;;
    esac
done
[ $# -ge 3 ] || usage
if [ -z "$cert" ] && [ ${#sign_options[@]} -gt 0 ]; then
    echo "make-kit.sh: --password-file and --timestamp need --sign" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_ROOT:-$root/build}
trees=("${@:1:$#-1}") # the old trees, then the new one
zip_file=$(realpath -m "${!#}")

"$root/scripts/install-deps.sh"
source "$root/scripts/build-lib.sh"
configure_and_build "$root" "$build" native >/dev/null
# The default product is the Windows build's own; any other gets a folder of
# its own. The profile is given in full each time, so that neither folder
# keeps an earlier one.
windows=$build/win32
[ "$product|$executable|$patch_name|$version" = "Quorlind|Quorlind.exe|qrl1_1.rtp|1.1" ] ||
    windows=$build/kit
cmake --preset win32 -S "$root" -B "$windows" -DZTR_PRODUCT_NAME="$product" \
    -DZTR_PRODUCT_EXECUTABLE="$executable" -DZTR_PATCH_FILE="$patch_name" \
    -DZTR_PRODUCT_VERSION="$version" >/dev/null
cmake --build "$windows" -j "$(nproc)" --target ZtrPatch patchw32 >/dev/null

staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT
"$build/native/tool/patchtool" build "${trees[@]}" -o "$staging/$patch_name"
cp "$windows/app/ZtrPatch.exe" "$windows/engine/PATCHW32.dll" "$staging/"
if [ -n "$cert" ]; then
    "$root/scripts/sign-binaries.sh" "$cert" "${sign_options[@]}" \
        --description "$product Patch $version" "$staging/ZtrPatch.exe" "$staging/PATCHW32.dll"
fi
rm -f "$zip_file"
(cd "$staging" && zip -q -X -9 "$zip_file" ZtrPatch.exe PATCHW32.dll "$patch_name")
echo "kit for $product $version: $zip_file"
unzip -l "$zip_file"
