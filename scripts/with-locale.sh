#!/usr/bin/env bash
# Runs COMMAND under LOCALE (e.g. ja_JP.UTF-8), compiled into DIR on first use
# from the sources of Debian's package locales, so that the system's own
# locales stay as they are. Wine takes the ANSI code page from the locale
# (ja_JP: 932, de_DE: 1252).
#
#   with-locale.sh DIR LOCALE COMMAND...
set -euo pipefail
dir=$1 locale=$2
shift 2
if [ ! -e "$dir/$locale/LC_CTYPE" ]; then
    mkdir -p "$dir"
    temp=$(mktemp -d "$dir/.new.XXXXXX")
    localedef -i "${locale%%.*}" -f "${locale#*.}" "$temp/$locale"
    # Tests run side by side: whichever compiled it first has put it in place.
    mv -T "$temp/$locale" "$dir/$locale" 2>/dev/null || true
    rm -rf "$temp"
fi
# Through env: this shell itself would try the locale before it can find it.
exec env LOCPATH="$dir" LANG="$locale" LC_ALL="$locale" "$@"
