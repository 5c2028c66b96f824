#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks that what a user runs is there and runs.
# Usage: tools/check-install.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: check-install.sh BUILD_DIR}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
"$prefix/bin/kestrin" --version | grep -q '^kestrin [0-9]' || { echo "installed kestrin does not run"; exit 1; }
# The desktop application, when it was built: the program, its launcher entry, the workspace file type
# and the icons the two name.
if [ -x "$build/kestrin-gui" ]; then
  fail() { echo "install: $1"; exit 1; }
  [ -x "$prefix/bin/kestrin-gui" ] || fail "bin/kestrin-gui missing"
  desktop="$prefix/share/applications/kestrin-gui.desktop"
  mime="$prefix/share/mime/packages/kestrin-gui.xml"
  [ -f "$desktop" ] || fail "the .desktop file is missing"
  grep -qx 'Exec=kestrin-gui %F' "$desktop" || fail "the .desktop file does not start kestrin-gui with files"
  grep -qx 'Icon=kestrin-gui' "$desktop" || fail "the .desktop file names no icon"
  type=$(sed -n 's/^MimeType=\(.*\);$/\1/p' "$desktop")
  [ -n "$type" ] || fail "the .desktop file opens no file type"
  [ -f "$mime" ] || fail "the MIME type file is missing"
  python3 - "$mime" "$type" <<'PY' || fail "the MIME type file does not describe the workspaces"
import sys
import xml.etree.ElementTree as ET
ns = {"m": "http://www.freedesktop.org/standards/shared-mime-info"}
root = ET.parse(sys.argv[1]).getroot()
types = [t for t in root.findall("m:mime-type", ns) if t.get("type") == sys.argv[2]]
assert types, "no such type"
assert any(g.get("pattern") == "*.kwp" for g in types[0].findall("m:glob", ns)), "no *.kwp glob"
PY
  for size in 16 32 48 128 256; do
    for icon in "apps/kestrin-gui.png" "mimetypes/${type//\//-}.png"; do
      file="$prefix/share/icons/hicolor/${size}x$size/$icon"
      [ "$(head -c 8 "$file" 2>/dev/null | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "icon $size $icon missing"
    done
  done
fi
echo "install into a temporary prefix: ok ($(cd "$prefix" && find . -type f | wc -l) files)"
