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

cp -r old prod
expect 0 verify prod update.rtp && says old
rm prod/data/core.bin
expect 15 apply prod update.rtp
printf 'other build' >prod/data/core.bin
expect 36 apply prod update.rtp
expect 36 verify prod update.rtp && says neither

rm -rf prod && cp -r old prod
head -c 100 update.rtp >truncated.rtp
expect 65 apply prod truncated.rtp
expect 65 info truncated.rtp
expect 65 apply prod no-such.rtp
expect 0 apply prod update.rtp
expect 0 verify prod update.rtp && says new
expect 0 apply prod update.rtp
diff -r prod new >/dev/null || { echo "FAIL: patched tree differs from new"; failures=$((failures + 1)); }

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
case "${tool[*]}" in
*.exe*) ;;
*)
    rm -rf bad && cp -r old bad && printf 'x' >"bad/caf$(printf '\351').txt"
    expect 2 build old bad -o bad.rtp && refused 'caf\xE9.txt'
    ;;
esac

[ "$failures" -eq 0 ] && echo "all patchtool checks passed"
exit $((failures > 0))
