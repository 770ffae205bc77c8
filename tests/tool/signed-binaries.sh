#!/usr/bin/env bash
# Authenticode signing of the kit's binaries with scripts/sign-binaries.sh, as
# make-kit.sh --sign does it: a throwaway self-signed certificate whose key has
# a password, copies of ZtrPatch.exe and PATCHW32.dll signed with it, and
# osslsigncode verify, trusting that certificate, on their bytes as they are.
# No time stamp: the tests use no network.
#
#   signed-binaries.sh ZTRPATCH_EXE PATCHW32_DLL
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
verifies() { # FILE: a valid signature by the test's certificate over FILE's bytes
    osslsigncode verify -CAfile cert.pem -in "$1" >verify.log 2>&1
}

password="not on any command line $$"
printf '%s\n' "$password" >password
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
    -subj "/CN=ZtrPatch Test Vendor" 2>/dev/null
openssl pkcs12 -export -inkey key.pem -in cert.pem -out vendor.pfx -passout file:password
cp "$1" ZtrPatch.exe
cp "$2" PATCHW32.dll

verifies ZtrPatch.exe && fail "the unsigned ZtrPatch.exe verifies"
printf 'wrong\n' >wrong-password
cp PATCHW32.dll unsigned.dll
bash "$root/scripts/sign-binaries.sh" vendor.pfx --password-file wrong-password PATCHW32.dll \
    >wrong.log 2>&1 && fail "signing with a wrong password succeeded"
cmp -s PATCHW32.dll unsigned.dll || fail "a failed signing changed PATCHW32.dll"

bash "$root/scripts/sign-binaries.sh" vendor.pfx --password-file password \
    --description "Quorlind Patch 1.1" ZtrPatch.exe PATCHW32.dll >sign.log 2>&1 ||
    { fail "signing failed:"; sed 's/^/  /' sign.log; }
grep -qF "$password" sign.log wrong.log && fail "the password appears in the signing output"
for binary in ZtrPatch.exe PATCHW32.dll; do
    if ! verifies "$binary"; then
        fail "$binary carries no valid signature:"
        sed 's/^/  /' verify.log
    fi
    grep -q "Text description: Quorlind Patch 1.1" verify.log ||
        fail "$binary's signature does not name the program"
done

# One byte changed after signing: the signature no longer covers the bytes.
printf 'X' | dd of=PATCHW32.dll bs=1 seek=1024 conv=notrunc status=none
verifies PATCHW32.dll && fail "PATCHW32.dll still verifies after a byte changed"

[ "$failures" -eq 0 ] && echo "both binaries carry a valid signature over their bytes"
exit $((failures > 0))
