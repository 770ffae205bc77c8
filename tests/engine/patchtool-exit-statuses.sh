#!/usr/bin/env bash
# patchtool's exit statuses and answers, through its real binary.
# Usage: patchtool-exit-statuses.sh COMMAND...  (the command that runs patchtool)
set -u
tool=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

mkdir -p old/data new/data "new/new folder"
head -c 200000 /dev/urandom >old/data/core.bin
{ head -c 150000 old/data/core.bin; printf 'changed'; tail -c 40000 old/data/core.bin; } >new/data/core.bin
printf 'gone' >old/obsolete.txt
printf 'fresh' >"new/new folder/added file.txt"

failures=0
# expect STATUS ARGS...: runs patchtool, keeps its output in out and err.
expect() {
    local want=$1
    shift
    "${tool[@]}" "$@" >out 2>err
    local got=$?
    if [ "$got" -ne "$want" ]; then
        echo "FAIL: patchtool $* exited with $got, expected $want"
        sed 's/^/  stderr: /' err
        failures=$((failures + 1))
    fi
}
# json FILTER...: the last command printed one JSON document for which the
# jq filter holds (jq's --arg NAME VALUE may come before the filter).
json() {
    if ! jq -e "$@" <out >/dev/null; then
        echo "FAIL: JSON output does not satisfy: ${*: -1}"
        sed 's/^/  stdout: /' out
        failures=$((failures + 1))
    fi
}
# file_digest FILE: the patch format's digest of FILE, in hexadecimal: SHA-256
# of its size (8 bytes, little-endian) and of each 1 MiB segment's SHA-256.
file_digest() {
    local size i
    size=$(stat -c %s "$1")
    {
        for i in 0 1 2 3 4 5 6 7; do
            printf "\\$(printf %03o $(((size >> (8 * i)) & 255)))"
        done
        split -b 1048576 --filter='sha256sum | cut -c1-64 | tr a-f A-F | basenc --base16 -d' "$1"
    } | sha256sum | cut -c1-64
}
# says WORD: the last command printed exactly WORD.
says() {
    if [ "$(tr -d '\r' <out)" != "$1" ]; then
        echo "FAIL: expected output '$1', got '$(cat out)'"
        failures=$((failures + 1))
    fi
}

expect 0 --help
expect 2
expect 2 frobnicate
expect 2 build old new
expect 2 apply prod
expect 0 build old new -o update.rtp
expect 1 build old new -o missing-dir/update.rtp
expect 0 info update.rtp
expect 0 --version
grep -q '^patchtool [0-9][0-9.]*' out && grep -q '^patch file format: reads version [0-9]' out ||
    { echo "FAIL: --version printed '$(cat out)'"; failures=$((failures + 1)); }

expect 0 info --json update.rtp
json --arg core "$(file_digest new/data/core.bin)" --arg old_core "$(file_digest old/data/core.bin)" '
    .file == "update.rtp" and .size == '"$(stat -c %s update.rtp)"' and (.digest | length) == 64
    and (.entries | length) == 4
    and (.entries | map(select(.path == "data/core.bin"))[0] |
         .kind == "changed" and .oldSize == 200000 and .oldDigest == $old_core
         and .newSize == 190007 and .newDigest == $core and .streamLength > 0)
    and (.entries | map(select(.path == "obsolete.txt"))[0] |
         .kind == "removed" and .oldSize == 4 and has("newSize") == false)
    and (.entries | map(select(.path == "new folder"))[0] | .kind == "directory added")
    and (.entries | map(select(.path == "new folder/added file.txt"))[0] | .newSize == 5)'
expect 2 info --json

cp -r old prod
expect 0 verify prod update.rtp && says "old old"
expect 0 verify --json prod update.rtp
json '.directory == "prod" and .patch == "update.rtp" and .state == "old" and .releases == ["old"]
    and .differences == []'
rm prod/data/core.bin
expect 15 apply prod update.rtp
printf 'other build' >prod/data/core.bin
expect 36 apply prod update.rtp
expect 36 verify prod update.rtp && says neither
expect 36 verify prod update.rtp --json
json '.state == "neither" and (.differences | length) == 1 and (.differences[0] | contains("data/core.bin"))'

rm -rf prod && cp -r old prod
head -c 100 update.rtp >truncated.rtp
expect 65 apply prod truncated.rtp
expect 65 info truncated.rtp
expect 65 verify --json prod truncated.rtp
expect 65 apply prod no-such.rtp
expect 0 apply prod update.rtp
expect 0 verify prod update.rtp && says new
expect 0 apply prod update.rtp
diff -r prod new >/dev/null || { echo "FAIL: patched tree differs from new"; failures=$((failures + 1)); }

# Names as the host's file system allows them (Windows refuses quotes,
# backslashes and control bytes in names): the JSON stays valid and gives them
# back exactly; bytes that are not UTF-8 come back as U+FFFD.
if [ $# -eq 1 ]; then
    odd=$(printf 'q"b\\s\tt\001c\037 é 中.rtp')
    cp update.rtp "$odd"
    expect 0 info --json "$odd"
    json --arg want "$odd" '.file == $want'
    expect 0 verify --json prod "$odd"
    json --arg want "$odd" '.patch == $want and .state == "new"'
    cp update.rtp "$(printf 'bad\377\300\257.rtp')"
    expect 0 info --json bad*.rtp
    json '.file == "bad\ufffd\ufffd\ufffd.rtp"'
fi

# Names no ANSI code page holds all of, in the arguments and in the output.
mkdir -p "東京 旧" "東京 新"
printf 'alt' >"東京 旧/Zürich.dat" && printf 'neu' >"東京 新/Zürich.dat"
expect 0 build "東京 旧" "東京 新" -o 更新.rtp
expect 0 info 更新.rtp
grep -qF 'Zürich.dat' out || { echo "FAIL: info does not list Zürich.dat: $(cat out)"; failures=$((failures + 1)); }
cp -r "東京 旧" "東京 製品"
expect 0 apply "東京 製品" 更新.rtp
expect 0 verify "東京 製品" 更新.rtp && says new

# refused WORD...: the last command's message names each WORD, and wrote no patch.
refused() {
    for word in "$@"; do
        grep -qF "$word" err || { echo "FAIL: the refusal does not name $word: $(cat err)"; failures=$((failures + 1)); }
    done
    [ ! -e bad.rtp ] || { echo "FAIL: a patch was written despite the refusal"; failures=$((failures + 1)); }
}

# Two names that Windows takes for one; made here, where the file system holds both.
rm -rf bad && cp -r old bad && printf 'upper' >bad/Ä.txt && printf 'lower' >bad/ä.txt
expect 2 build old bad -o bad.rtp && refused Ä.txt ä.txt

# A name that is not UTF-8 (Latin-1 "café"): only a POSIX file system holds one.
if [ $# -eq 1 ]; then
    rm -rf bad && cp -r old bad && printf 'x' >"bad/caf$(printf '\351').txt"
    expect 2 build old bad -o bad.rtp && refused 'caf\xE9.txt'
fi

# One patch for two releases, named by folder or by --name; verify names the
# release a product holds, or lists each file's for a mix.
mkdir -p 1.0.1/data && cp old/data/core.bin 1.0.1/data/ && printf 'fix' >>1.0.1/data/core.bin
expect 2 build old 1.0.1 new -o both.rtp --name only-one
expect 0 build old 1.0.1 new -o both.rtp
expect 0 info both.rtp
tr -d '\r' <out | grep -q '^baselines 2: old 1.0.1$' || { echo "FAIL: info printed '$(cat out)'"; failures=$((failures + 1)); }
expect 0 build old 1.0.1 new -o both.rtp --name 1.0 --name 1.0.1
expect 0 info --json both.rtp
json '.baselines == ["1.0", "1.0.1"]
    and (.entries | map(select(.path == "data/core.bin"))[0] |
         .releases == ["1.0"] and .otherSources[0].releases == ["1.0.1"]
         and .otherSources[0].oldSize == 200003)'
rm -rf prod && cp -r 1.0.1 prod
expect 0 verify prod both.rtp && says "old 1.0.1"
cp old/obsolete.txt prod/
expect 0 verify prod both.rtp && says "mixed
data/core.bin: 1.0.1
new folder/added file.txt: 1.0, 1.0.1
obsolete.txt: 1.0"
expect 0 verify --json prod both.rtp
json '.state == "mixed" and (.files | map(select(.path == "obsolete.txt"))[0].releases == ["1.0"])'
expect 0 apply prod both.rtp
diff -r prod new >/dev/null || { echo "FAIL: mixed tree patched differs from new"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "all patchtool checks passed"
exit $((failures > 0))
