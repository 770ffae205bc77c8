#!/usr/bin/env bash
# Signs Windows binaries in place with Authenticode (osslsigncode), SHA-256,
# with the vendor's certificate and key in a PKCS#12 file. make-kit.sh --sign
# calls this before it zips the kit.
#
#   sign-binaries.sh CERT.pfx [--password-file FILE] [--timestamp URL]
#                    [--description TEXT] BINARY...
#
# The password is read by osslsigncode from FILE itself: it never stands on a
# command line or in the output. --timestamp asks the RFC 3161 server at URL to
# countersign, so that the signature stays valid after the certificate expires.
# --description names the program in the signature (Windows shows it as the
# program's name when it asks for elevation).
set -euo pipefail

usage() {
    echo "usage: sign-binaries.sh CERT.pfx [--password-file FILE] [--timestamp URL]" \
        "[--description TEXT] BINARY..." >&2
    exit 2
}
[ $# -ge 1 ] || usage
cert=$1
shift
options=()
description=ZtrPatch
while [ $# -gt 0 ]; do
    case $1 in
    --password-file)
        [ $# -ge 2 ] || usage
        options+=(-readpass "$2")
        shift 2
        ;;
    --timestamp)
        [ $# -ge 2 ] || usage
        options+=(-ts "$2")
        shift 2
        ;;
    --description)
        [ $# -ge 2 ] || usage
        description=$2
        shift 2
        ;;
    --*) usage ;;
    *) break ;;
    esac
done
[ $# -ge 1 ] || usage
[ -r "$cert" ] || { echo "sign-binaries.sh: cannot read the certificate $cert" >&2; exit 1; }

# osslsigncode writes a new file: each binary is signed into this folder and
# copied back over the original only once signing succeeded.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for binary in "$@"; do
    if ! osslsigncode sign -pkcs12 "$cert" "${options[@]}" -h sha256 -n "$description" \
        -in "$binary" -out "$work/signed" >"$work/log" 2>&1; then
        echo "sign-binaries.sh: cannot sign $binary:" >&2
        sed 's/^/  /' "$work/log" >&2
        exit 1
    fi
    cat "$work/signed" >"$binary"
    rm -f "$work/signed"
    echo "signed: $binary"
done
