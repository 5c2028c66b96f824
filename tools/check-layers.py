#!/usr/bin/env python3
"""Fails when an include runs against the layers of the build.

Each folder may include only itself and the folders below it (the same order as the static libraries
in CMakeLists.txt):

    core <- contracts <- bsp <- vis, files <- driver <- workspace <- watch, cli, preview <- gui/pages
         <- gui/view <- gui/shell

(cli/ and gui/ may also use watch/, the file watch they share.)

The compile core (core .. driver) and the Qt-free workspace library include no Qt or platform header, and no
two source files of one folder include each other's header (a pair that needs each other is one unit
or wants a third file). Usage: check-layers.py [ROOT] (default: the repository holding this script).
"""
import os
import re
import sys

CORE = ["core", "contracts", "bsp", "vis", "files", "driver"]
# Folder -> the folders its files may include (besides system headers).
ALLOWED = {
    "core": {"core"},
    "contracts": {"core", "contracts"},
    "bsp": {"core", "contracts", "bsp"},
    "vis": {"core", "contracts", "bsp", "vis"},
    "files": {"core", "contracts", "bsp", "files"},
    "driver": {"core", "contracts", "bsp", "vis", "files", "driver"},
    "workspace": {"core", "contracts", "bsp", "vis", "files", "driver", "workspace"},
    "watch": {"core", "contracts", "bsp", "vis", "files", "driver", "workspace", "watch"},
    "preview": {"core", "contracts", "bsp", "vis", "files", "driver", "preview"},
    "cli": {"core", "contracts", "bsp", "vis", "files", "driver", "workspace", "watch", "cli"},
    "gui/pages": {"core", "contracts", "bsp", "vis", "files", "driver", "workspace", "watch", "gui/pages"},
    "gui/view": {"core", "contracts", "bsp", "vis", "files", "driver", "workspace", "watch", "preview",
                 "gui/pages", "gui/view"},
    "gui/shell": {"core", "contracts", "bsp", "vis", "files", "driver", "workspace", "watch", "preview",
                  "gui/pages", "gui/view", "gui/shell"},
}
PLATFORM = re.compile(r'#\s*include\s*[<"](Q[A-Za-z]*|qt[^>"]*|windows\.h|unistd\.h|pthread\.h|sys/[^>"]*|fcntl\.h|dlfcn\.h)[>"]')
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def include_folder(target):
    """The layer an include names (gui/ is three: pages, view, shell), or None."""
    parts = target.split("/")
    if len(parts) > 2 and parts[0] == "gui":
        return "/".join(parts[:2])
    return parts[0] if len(parts) > 1 else None


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    problems = []
    includes = {}
    for folder in ALLOWED:
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            continue
        for name in sorted(os.listdir(base)):
            if not name.endswith((".h", ".cpp")):
                continue
            path = f"{folder}/{name}"
            with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
            includes[path] = set(INCLUDE.findall(text))
            for target in sorted(includes[path]):
                target_folder = include_folder(target)
                if target_folder and target_folder in ALLOWED and target_folder not in ALLOWED[folder]:
                    problems.append(f"{path}: includes {target}, a layer above {folder}/")
            if folder in CORE or folder == "workspace":
                for line_no, line in enumerate(text.splitlines(), 1):
                    if PLATFORM.search(line):
                        problems.append(f"{path}:{line_no}: Qt or platform header in the compile core: {line.strip()}")
    # Two units of one folder that include each other's header need each other.
    stems = {}
    for path, targets in includes.items():
        stem = path.rsplit(".", 1)[0]
        stems.setdefault(stem, set()).update(t.rsplit(".", 1)[0] for t in targets)
    for a in sorted(stems):
        for b in sorted(stems[a]):
            if a < b and b in stems and a in stems[b] and a.rsplit("/", 1)[0] == b.rsplit("/", 1)[0]:
                problems.append(f"{a} and {b} include each other")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) against the layers")
        return 1
    print("layers clean")
    return 0


if __name__ == "__main__":
    sys.exit(main())
