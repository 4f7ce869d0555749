#!/usr/bin/env python3
"""Checks the layering of src/: the folder include graph has no cycle, every folder's CMake
target declares the folders it includes, the preview includes no session-side folder, one file
writes the server's command line, and no code name is the Mac's, Metal's, Cocoa's or the
Finder's. Prints every breach and exits 1 on any.
   check-structure.py SOURCE_DIR"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
src = root / "src"
breaches = []

# A folder is a library: src/<name> or src/<name>/<sub> with a CMakeLists of its own.
def folder_of(path):
    rel = path.relative_to(src).parts[:-1]
    for depth in (2, 1):
        if len(rel) >= depth and (src.joinpath(*rel[:depth]) / "CMakeLists.txt").exists():
            return "/".join(rel[:depth])
    return None

def target_of(folder):
    return "vistrel_" + folder.replace("/", "_")

sources = [p for p in src.rglob("*") if p.suffix in (".cpp", ".h")]
includes = {}  # folder -> {included folder: first file}
for path in sources:
    folder = folder_of(path)
    if folder is None:
        continue
    for match in re.finditer(r'^#include "([a-z]+(?:/[a-z]+)?)/[A-Za-z0-9_]+\.h"',
                             path.read_text(), re.M):
        parts = match.group(1).split("/")
        target = match.group(1) if (src / match.group(1) / "CMakeLists.txt").exists() \
            and len(parts) == 2 else parts[0]
        if target != folder:
            includes.setdefault(folder, {}).setdefault(target, path.relative_to(root))

# What each folder's CMakeLists links.
links = {}
for cmake in src.rglob("CMakeLists.txt"):
    folder = "/".join(cmake.relative_to(src).parts[:-1])
    text = cmake.read_text()
    links[folder] = set(re.findall(r"\bvistrel_([a-z_]+)\b", text)) - {"library", "warnings"}

def name_of_target(folder):
    return folder.replace("/", "_")

for folder, used in sorted(includes.items()):
    for other, where in sorted(used.items()):
        if name_of_target(other) not in links.get(folder, set()):
            breaches.append(f"{where}: {folder} includes {other} but its CMakeLists does not "
                            f"link {target_of(other)}")

# No cycle in the include graph.
state = {}
def visit(folder, trail):
    if state.get(folder) == "done":
        return
    if state.get(folder) == "open":
        cycle = trail[trail.index(folder):] + [folder]
        breaches.append("include cycle: " + " -> ".join(cycle))
        return
    state[folder] = "open"
    for other in sorted(includes.get(folder, {})):
        visit(other, trail + [folder])
    state[folder] = "done"
for folder in sorted(includes):
    visit(folder, [])

# The preview is a view: it draws what it is handed and reports what the user asks for.
session_side = {"track", "transport", "audio", "capture", "camera", "immersive", "thirdperson",
                "server", "session", "pairing", "app"}
for other, where in sorted(includes.get("preview", {}).items()):
    if other.split("/")[0] in session_side:
        breaches.append(f"{where}: the preview includes {other}")

# One file writes the server's command line.
writers = sorted(str(p.relative_to(root)) for p in sources if "app_process" in p.read_text())
if len(writers) != 1:
    breaches.append("the server's command line is written in " + (", ".join(writers) or
                                                                   "no file"))

# Code names of this Linux program are not the Mac's. Comments and string literals (user texts,
# which go through the table of platform words) are left out.
platform_words = {"mac", "macos", "metal", "cocoa", "finder"}
def words(name):
    return [w.lower() for w in re.findall(r"[A-Z]+(?![a-z])|[A-Z]?[a-z]+|[0-9]+", name)]
def platform_named(name):
    return name != "Q_OS_MACOS" and any(w in platform_words for w in words(name))
strip = re.compile(r'//[^\n]*|/\*.*?\*/|R"\((?:.|\n)*?\)"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\])\'',
                   re.S)
for path in sources:
    code = strip.sub(" ", path.read_text())
    for token in sorted(set(re.findall(r"[A-Za-z_][A-Za-z0-9_]*", code))):
        if platform_named(token):
            breaches.append(f"{path.relative_to(root)}: the name {token}")
    if platform_named(path.stem):
        breaches.append(f"{path.relative_to(root)}: the file name")

for breach in breaches:
    print(breach)
sys.exit(1 if breaches else 0)
