#!/usr/bin/env bash
# Compiles the locales the code-page tests run under into a folder of the build tree
# (used through LOCPATH), so the system's locale set is left alone.
set -euo pipefail
dir=$1
mkdir -p "$dir"
make_locale() {  # name input charmap
  [ -d "$dir/$1" ] || localedef -i "$2" -f "$3" "$dir/$1" 2>/dev/null || [ -d "$dir/$1" ]
}
make_locale zh_CN.GBK zh_CN GBK
make_locale en_US.UTF-8 en_US UTF-8
make_locale de_DE.UTF-8 de_DE UTF-8
make_locale en_US.ISO-8859-1 en_US ISO-8859-1
