#!/usr/bin/env bash
# Remakes docs/kestrin-gui.png, the picture of the desktop application in the README: kestrin-gui on
# a virtual X server opens the example workspace, compiles it and saves its main window.
# Usage: tools/screenshots.sh [BUILD_DIR] (default: build; kestrin-gui must be built there).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
gui="$build/kestrin-gui"
[ -x "$gui" ] || { echo "screenshots.sh: $gui is not built" >&2; exit 1; }
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
chmod 700 "$home"
# A main window just large enough for one workspace window keeps the picture small.
mkdir -p "$home/config/Kestrin"
printf '[WinPos]\nMain="0,1,-1,-1,-1,-1,0,0,760,532"\n' >"$home/config/Kestrin/Kestrin.ini"
mkdir -p docs
XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home" \
  xvfb-run -a -s "-screen 0 1280x800x24" \
  "$gui" --compile --screenshot docs/kestrin-gui.png --exit examples/rooms.kwp
echo "wrote docs/kestrin-gui.png ($(stat -c %s docs/kestrin-gui.png) bytes)"
