#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks that what a user runs is there and runs.
# Usage: tools/check-install.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: check-install.sh BUILD_DIR}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
source=$(cd "$(dirname "$0")/.." && pwd)
# Stripped, as the README's install command does it.
cmake --install "$build" --prefix "$prefix" --strip >/dev/null
"$prefix/bin/kestrin" --version | grep -q '^kestrin [0-9]' || { echo "installed kestrin does not run"; exit 1; }
fail() { echo "install: $1"; exit 1; }
for program in "$prefix"/bin/*; do
  ! readelf -S "$program" | grep -q '\.debug_info' || fail "$(basename "$program") is not stripped"
done

# The man pages render without a complaint, the command's with the options of compile.
pages=(kestrin)
[ -x "$build/kestrin-gui" ] && pages+=(kestrin-gui)
for page in "${pages[@]}"; do
  file="$prefix/share/man/man1/$page.1"
  [ -f "$file" ] || fail "man page $page.1 missing"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=100 MANPAGER=cat man -l "$file" 2>"$prefix/man-errors") || fail "man -l $page.1 failed"
  [ ! -s "$prefix/man-errors" ] || fail "man -l $page.1: $(cat "$prefix/man-errors")"
  grep -q "^NAME" <<<"$text" || fail "man page $page.1 has no NAME"
done
grep -q -- '--full-pvs' <<<"$(MANPAGER=cat man -l "$prefix/share/man/man1/kestrin.1" 2>/dev/null)" ||
  fail "the kestrin man page lacks the compile options"

# The documentation, and the licence when the source has one (it has none today).
[ -f "$prefix/share/doc/kestrin/json-events.md" ] || fail "share/doc/kestrin/json-events.md missing"
for licence in "$source"/LICENSE* "$source"/COPYING*; do
  [ -e "$licence" ] || continue
  [ -f "$prefix/share/doc/kestrin/$(basename "$licence")" ] || fail "the licence $(basename "$licence") is not installed"
done

# Bash completion: the subcommands, every option of each subcommand's --help, and the --set keys.
completion="$prefix/share/bash-completion/completions/kestrin"
[ -f "$completion" ] || fail "bash completion missing"
complete_words() { # prints what completing the words given (the last one partly typed) offers
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _kestrin; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$completion" "$@" 2>/dev/null
}
[ "$(complete_words "$prefix/bin/kestrin" comp)" = compile ] || fail "completion does not offer compile"
for command in compile watch info convert check workspace options; do
  offered=$(complete_words "$prefix/bin/kestrin" "$command" -)
  # The option lines of the help: indented, starting with a dash.
  for option in $("$prefix/bin/kestrin" "$command" --help | grep -- '^ \{1,4\}-' |
                  grep -o -- '\(^\| \)--\?[a-z][a-z-]*' | sort -u); do
    grep -qx -- "$option" <<<"$offered" || fail "completion of $command lacks $option"
  done
done
grep -qx 'OptionsPVS.FullCompile=' <<<"$(complete_words "$prefix/bin/kestrin" compile x.map --set OptionsPVS.F)" ||
  fail "completion does not offer the --set keys"

# The level editor's compile profile: valid, one profile per PVS, each running options compile knows.
profile="$prefix/share/kestrin/trenchbroom/CompilationProfiles.cfg"
[ -f "$profile" ] || fail "the editor's compile profile is missing"
python3 - "$profile" "$("$prefix/bin/kestrin" compile --help)" <<'PY' || fail "the editor's compile profile is not usable"
import json, re, shlex, sys
config = json.load(open(sys.argv[1]))
assert config["version"] == 1
known = set(re.findall(r"--[a-z][a-z-]*|-[a-z]\b", sys.argv[2]))
full = []
for profile in config["profiles"]:
    tools = [t for t in profile["tasks"] if t["type"] == "tool"]
    assert len(tools) == 1 and tools[0]["tool"] == "kestrin", profile["name"]
    words = shlex.split(tools[0]["parameters"])
    assert words[0] == "compile", profile["name"]
    for word in words:
        assert not word.startswith("-") or word in known, word
    full.append("--full-pvs" in words)
assert sorted(full) == [False, True], full
PY
# The desktop application, when it was built: the program, its launcher entry, the workspace file type
# and the icons the two name.
if [ -x "$build/kestrin-gui" ]; then
  [ -x "$prefix/bin/kestrin-gui" ] || fail "bin/kestrin-gui missing"
  desktop="$prefix/share/applications/kestrin-gui.desktop"
  mime="$prefix/share/mime/packages/kestrin-gui.xml"
  [ -f "$desktop" ] || fail "the .desktop file is missing"
  grep -qx 'Exec=kestrin-gui %F' "$desktop" || fail "the .desktop file does not start kestrin-gui with files"
  grep -qx 'Icon=kestrin-gui' "$desktop" || fail "the .desktop file names no icon"
  type=$(sed -n 's/^MimeType=\(.*\);$/\1/p' "$desktop")
  [ -n "$type" ] || fail "the .desktop file opens no file type"
  # The validators' hints count too (two main categories were one).
  validation=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $validation"
  [ -z "$validation" ] || fail "desktop-file-validate: $validation"
  metainfo="$prefix/share/metainfo/org.kestrin.kestrin.metainfo.xml"
  [ -f "$metainfo" ] || fail "the AppStream metainfo is missing"
  validation=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $validation"
  version=$("$prefix/bin/kestrin" --version | cut -d' ' -f2)
  grep -q "<release version=\"$version\"" "$metainfo" || fail "the metainfo has no release $version"
  grep -q '<launchable type="desktop-id">kestrin-gui.desktop</launchable>' "$metainfo" ||
    fail "the metainfo does not launch the desktop entry"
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
rm -f "$prefix/man-errors"
echo "install into a temporary prefix: ok ($(cd "$prefix" && find . -type f | wc -l) files)"
