#!/usr/bin/env python3
"""Checks the program's include structure: every #include "folder/..." of the product's
sources against the layers the build allows, and no include cycle between folders.

The layers are the build's own: each tavik_layer(...) call in the folders' CMakeLists.txt
names its folder and the layer libraries it links, and a folder may include the folders
of everything it links, directly or through them. The platform layer and the tipc library
are built outside those calls; their edges are given here.

Usage: check_layers.py SOURCE_DIR
"""

import os
import re
import sys

# Folders of the product; everything else (tests, tools, package) is not checked.
FOLDERS = ["platform", "support", "base", "display", "animation", "console", "ipc", "net", "speech", "core", "tipc"]
# Libraries built outside tavik_layer: their folder and the folders they may include.
OUTSIDE = {
    "tavik_platform": ("platform", []),
    "tavik_mailslot": ("platform", []),
    "tipc": ("tipc", ["ipc", "platform"]),
}

SOURCE_SUFFIXES = (".h", ".cpp", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
LAYER_CALL = re.compile(r"\btavik_layer\s*\(([^)]*)\)", re.DOTALL)
KEYWORDS = {"SOURCES", "LAYERS", "LIBRARIES"}


def read_layers(root):
    """target -> (folder, [linked targets]) from the tavik_layer calls."""
    layers = {}
    for folder in FOLDERS:
        path = os.path.join(root, folder, "CMakeLists.txt")
        if not os.path.exists(path):
            continue
        with open(path, encoding="utf-8") as f:
            text = re.sub(r"#[^\n]*", "", f.read())
        for call in LAYER_CALL.finditer(text):
            words = call.group(1).split()
            target, where = words[0], words[1]
            linked, section = [], None
            for word in words[2:]:
                if word in KEYWORDS:
                    section = word
                elif section == "LAYERS":
                    linked.append(word)
            layers[target] = (where, linked)
    return layers


def allowed_folders(layers):
    """folder -> set of folders it may include (its own excluded)."""
    targets = dict(layers)
    targets.update(OUTSIDE)
    folder_of = {t: entry[0] for t, entry in targets.items()}

    def reach(target, seen):
        for dep in targets[target][1] if target in targets else []:
            if dep in folder_of and dep not in seen:
                seen.add(dep)
                reach(dep, seen)
        return seen

    allowed = {}
    for target, (folder, linked) in targets.items():
        folders = allowed.setdefault(folder, set())
        folders.update(folder_of[t] for t in reach(target, set()))
        folders.update(f for f in linked if f in FOLDERS)  # OUTSIDE lists folders
    for folder in allowed:
        allowed[folder].discard(folder)
    return allowed


def includes(root):
    """(file relative to root, folder, included path) for every quoted include."""
    for folder in FOLDERS:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for match in INCLUDE.finditer(text):
                    yield os.path.relpath(path, root), folder, match.group(1)


def find_cycle(edges):
    """One cycle of the folder graph as a list of folders, or None."""
    state = {}
    stack = []

    def visit(node):
        state[node] = "open"
        stack.append(node)
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                return stack[stack.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt)
                if found:
                    return found
        stack.pop()
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return None


def check(root):
    layers = read_layers(root)
    if not layers:
        return ["no tavik_layer calls found under " + root]
    allowed = allowed_folders(layers)
    problems = []
    edges = {}
    for path, folder, included in includes(root):
        target = included.split("/")[0] if "/" in included else folder
        if target == folder or target not in FOLDERS:
            continue
        edges.setdefault(folder, set()).add(target)
        if target not in allowed.get(folder, set()):
            problems.append(f"{path}: includes \"{included}\": {folder}/ may not include {target}/ "
                            f"(it may include: {', '.join(sorted(allowed.get(folder, set()))) or 'nothing'})")
    cycle = find_cycle(edges)
    if cycle:
        problems.append("include cycle between folders: " + " -> ".join(cycle))
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    problems = check(sys.argv[1])
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("layers: every include follows the layers; no cycle between folders")
    return 0


if __name__ == "__main__":
    sys.exit(main())
