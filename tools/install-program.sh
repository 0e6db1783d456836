#!/usr/bin/env bash
# Installs the program directory of a build tree into PREFIX, over an earlier install:
# the program's own files are replaced, but the root autoexec.txt and the files under
# resource/ that the user has changed since the last install are kept; the new version of
# such a file goes beside it as NAME.new. .installed.sha256 in PREFIX records what the
# last install wrote (a file that differs from that record, or that an install without a
# record finds different, is the user's).
# Usage: tools/install-program.sh BUILD PREFIX
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BUILD PREFIX" >&2; exit 2; }
build=$1
prefix=$2
record=.installed.sha256

work=$(mktemp -d "${TMPDIR:-/tmp}/tavik-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/stage
cmake --install "$build" --prefix "$stage" > /dev/null
(cd "$stage" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort) > "$work/files"
mkdir -p "$prefix"

# The sum the last install recorded for a file; empty when none.
recorded() { [ -f "$prefix/$record" ] && awk -v f="$1" 'substr($0, 67) == f { print $1; exit }' "$prefix/$record"; }
sum() { sha256sum < "$1" | cut -d' ' -f1; }

while IFS= read -r file; do
  target="$prefix/$file"
  mkdir -p "$(dirname "$target")"
  case "$file" in
    autoexec.txt | resource/*) editable=1 ;;
    *) editable=0 ;;
  esac
  if [ $editable -eq 1 ] && [ -f "$target" ] && [ ! -L "$target" ]; then
    now=$(sum "$target")
    if [ "$now" != "$(sum "$stage/$file")" ] && [ "$now" != "$(recorded "$file")" ]; then
      cp -p "$stage/$file" "$target.new"
      echo "kept your $file; the new one is $file.new"
      continue
    fi
  fi
  rm -f "$target"
  cp -P -p "$stage/$file" "$target"
done < "$work/files"

# What this install wrote, for the next one.
(cd "$stage" && while IFS= read -r file; do
  [ -L "$file" ] || printf '%s  %s\n' "$(sum "$file")" "$file"
done < "$work/files") > "$prefix/$record"
