#!/usr/bin/env bash
# Installs the Debian packages Kestrin needs to build and test. Safe to run again.
set -euo pipefail
packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          clang clang-format libclang-rt-14-dev llvm python3
          # The command line's argument parser and JSON writer.
          libcli11-dev nlohmann-json3-dev
          # The desktop application and its tests: Qt 6 Widgets/OpenGL, a virtual X server for the
          # tests with real windows, Mesa's software OpenGL, and the fonts the windows are laid out with.
          qt6-base-dev libqt6opengl6-dev xvfb xauth libgl1-mesa-dri fonts-dejavu-core
          # The installed files: man pages made from --help, and the validators the install check runs
          # on the launcher entry and the AppStream metadata (man renders the pages through groff).
          help2man man-db groff-base desktop-file-utils appstream
          # Real key presses, clicks and window lookups in the tests that drive the running program and
          # fly the preview.
          xdotool)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
