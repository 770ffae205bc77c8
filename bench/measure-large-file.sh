#!/usr/bin/env bash
# Measures patchtool on one large file: build, apply and verify times and peak
# memory. Usage: measure-large-file.sh PATCHTOOL [GIB] [WORKDIR]
# The work directory needs about four times GIB of free space.
set -euo pipefail
tool=$(realpath "$1")
gib=${2:-3}
work=${3:-$(mktemp -d)}
mkdir -p "$work"
trap 'rm -rf "$work"/old "$work"/new "$work"/product "$work"/update.rtp' EXIT
cd "$work"
mkdir -p old new

size=$((gib * 1024 * 1024 * 1024))
echo "making a ${gib} GiB file and an edited copy"
# Pseudo-random content, fast to make: AES-CTR of zeros.
head -c "$size" /dev/zero |
    openssl enc -aes-128-ctr -nosalt -pass pass:ztr -pbkdf2 2>/dev/null >old/big.bin
cp old/big.bin new/big.bin
# Small edits spread over the file, and some new bytes at the end.
for i in $(seq 1 64); do
    printf 'edit %04d' "$i" | dd of=new/big.bin bs=1 seek=$((i * (size / 65))) conv=notrunc status=none
done
head -c 1048576 /dev/urandom >>new/big.bin

measure() { # label command...
    local label=$1
    shift
    /usr/bin/time -f "$label: %e s, peak memory %M KiB" "$@" >/dev/null
}
measure build "$tool" build old new -o update.rtp
ls -l update.rtp | awk '{print "patch size: " $5 " bytes"}'
cp -r old product
measure apply "$tool" apply product update.rtp
measure verify "$tool" verify product update.rtp
cmp -s product/big.bin new/big.bin && echo "patched file matches the new version"
