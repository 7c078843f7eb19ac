#!/usr/bin/env bash
# scripts/install-desktop-entry against build paths that hold the characters
# a desktop entry must quote or escape: each entry is started the way a
# desktop starts it (GLib's `gio launch`, with a zoq: link for %u), and the
# program must receive its own path and the link unchanged.
# Usage: install_desktop_entry_test.sh <source-dir>
set -euo pipefail
source_dir=$(cd "$1" && pwd)
install=$source_dir/scripts/install-desktop-entry
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work/home XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
unset DISPLAY WAYLAND_DISPLAY
entry=$XDG_DATA_HOME/applications/zoq-launcher.desktop
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

names=(
  'plain'
  'a|b'
  'a&b'
  'a%b'
  'a$b'
  'a\b'
  'a b'
  $'every | & % $ \\ " \' ` ~ ; # * ? ( ) < > = \t tab'
)
for i in "${!names[@]}"; do
  build="$work/builds/$i/${names[$i]}"
  mkdir -p "$build/apps/desktop"
  printf '#!/bin/sh\nprintf "%%s\\n" "$0" "$@" > "%s"\n' "$work/record" >"$build/apps/desktop/zoq-launcher"
  chmod +x "$build/apps/desktop/zoq-launcher"
  rm -f "$work/record"
  "$install" "$build" || { fail "install refused ${names[$i]}"; continue; }
  link='zoq:projects/x%41y'
  gio launch "$entry" "$link" || { fail "gio launch refused the entry for ${names[$i]}: $(grep '^Exec=' "$entry")"; continue; }
  for _ in $(seq 1 100); do [ -s "$work/record" ] && break; sleep 0.05; done
  expected=$(printf '%s\n%s' "$build/apps/desktop/zoq-launcher" "$link")
  actual=$(cat "$work/record" 2>/dev/null || true)
  [ "$actual" = "$expected" ] || fail "${names[$i]}: started as [$actual], expected [$expected]; $(grep '^Exec=' "$entry")"
done

# The icon in the hicolor theme, named by Icon=; one main category.
cmp -s "$source_dir/apps/desktop/resources/icon.png" "$XDG_DATA_HOME/icons/hicolor/32x32/apps/zoq-launcher.png" ||
  fail "application icon not installed"
grep -qx 'Icon=zoq-launcher' "$entry" || fail "no Icon=zoq-launcher"
grep -qx 'Categories=Development;' "$entry" || fail "categories: $(grep '^Categories=' "$entry")"
grep -qx 'MimeType=x-scheme-handler/zoq;' "$entry" || fail "no zoq: handler"

# A path that is not UTF-8 cannot be written into the entry: refused, the
# previous entry left as it was.
before=$(cat "$entry")
bad="$work/builds/"$'\xff'
mkdir -p "$bad/apps/desktop"
if "$install" "$bad" 2>"$work/stderr"; then fail "a non-UTF-8 path was written"; fi
grep -q 'not valid UTF-8' "$work/stderr" || fail "no message for a non-UTF-8 path: $(cat "$work/stderr")"
[ "$(cat "$entry")" = "$before" ] || fail "the refused install changed the entry"

((failures == 0)) || exit 1
echo "desktop entry: ${#names[@]} build paths start as written"
