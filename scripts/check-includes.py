#!/usr/bin/env python3
"""Fails when a file of app/src reaches a file from a folder above its own in the application's
layers (README, "Code map"), unless that file is listed for its folder below. A C++ file reaches
what it includes, in any form ("bridge/X.h", <bridge/X.h>, "../bridge/X.h"), and everything those
headers include in turn; a QML file reaches the components and C++ types of the module it names,
and what they include. Prints every upward use it finds with the path that leads to it.
An argument names another source root to check (the script's own tests use a scratch tree); a
"layers.json" beside that root ({"layers": [...], "interfaces": {folder: [file, ...]}}) gives the
layers and listed files to check it by."""
import json
import pathlib
import re
import sys
from collections import deque

# Bottom to top: a folder may use its own files and those of the folders before it.
LAYERS = ["foundation", "agents", "design", "dictation", "updates", "diagnostics", "markdown", "boundary",
          "engines", "mcpinterface", "sessionrecords", "bridge", "chatstate", "transcript", "coreclient",
          "panes", "lanes", "changes", "grid", "sessions", "delegation", "connectors", "chatpane",
          "localserver", "routines", "inbox", "settings", "usagepage", "agentpages", "sidebar", "window"]
# The files a folder may use from above it, and why: a header of a higher folder that a lower one
# cannot do without. Keep it for that; an interface a lower folder declares and a higher one fills
# needs no entry.
INTERFACES = {
    # None: each interface a lower folder declares is filled from above without an include from
    # below (MCPServer, LocalAPIInbox, AskService, the feedback mail of AppSettings,
    # FleetSession::worked, Diagnostics::observeEngines).
}

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^">\n]+)[">]', re.M)
CLASS = re.compile(r'\b(?:class|struct)\s+(\w+)\s*(?:final\s*)?(?::[^;{]*)?\{')
NAMED_ELEMENT = re.compile(r'\bQML_NAMED_ELEMENT\(\s*(\w+)\s*\)')
QML_TYPE_MARK = re.compile(r'\bQML_(?:ELEMENT|SINGLETON)\b')
QML_NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|`(?:\\.|[^`\\])*`', re.S)
TYPE_NAME = re.compile(r'\b[A-Z]\w*\b')


def qml_types(root: pathlib.Path, files: list) -> dict:
    """The module's type names: each QML file's name and each C++ type registered in a header."""
    types = {}
    for path in files:
        if path.suffix == ".qml":
            types[path.stem] = path
        elif path.suffix == ".h":
            text = path.read_text(encoding="utf-8")
            classes = list(CLASS.finditer(text))
            for index, match in enumerate(classes):
                end = classes[index + 1].start() if index + 1 < len(classes) else len(text)
                body = text[match.end():end]
                named = NAMED_ELEMENT.search(body)
                if named:
                    types[named.group(1)] = path
                elif QML_TYPE_MARK.search(body):
                    types[match.group(1)] = path
    return types


def uses(path: pathlib.Path, root: pathlib.Path, types: dict) -> list:
    """The files of the source root this file names directly."""
    text = path.read_text(encoding="utf-8")
    found = []
    if path.suffix == ".qml":
        for name in sorted(set(TYPE_NAME.findall(QML_NOISE.sub(" ", text)))):
            if name in types and types[name] != path:
                found.append(types[name])
        return found
    for form, name in INCLUDE.findall(text):
        candidates = ([path.parent / name] if form == '"' else []) + [root / name]
        for candidate in candidates:
            if candidate.is_file():
                resolved = candidate.resolve()
                if resolved.is_relative_to(root):
                    found.append(resolved)
                break
    return found


def main() -> int:
    default_root = pathlib.Path(__file__).resolve().parent.parent / "app" / "src"
    root = (pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else default_root).resolve()
    layers, interfaces = LAYERS, INTERFACES
    scratch_layers = root.parent / "layers.json"
    if root != default_root and scratch_layers.is_file():
        given = json.loads(scratch_layers.read_text(encoding="utf-8"))
        layers = given["layers"]
        interfaces = {folder: set(names) for folder, names in given.get("interfaces", {}).items()}
    rank = {folder: index for index, folder in enumerate(layers)}
    files = sorted(path for path in root.rglob("*")
                   if path.suffix in (".h", ".cpp", ".qml") and path.parent != root and path.is_file())
    types = qml_types(root, files)
    direct = {path: uses(path, root, types) for path in files}

    def name(path: pathlib.Path) -> str:
        return path.relative_to(root).as_posix()

    def folder_of(path: pathlib.Path) -> str:
        return path.relative_to(root).parts[0]

    failures = 0
    used = set()
    for path in files:
        folder = folder_of(path)
        if folder not in rank:
            print(f"{name(path)}: folder '{folder}' has no place in the layers")
            failures += 1
            continue

        def upward(target: pathlib.Path) -> bool:
            return folder_of(target) in rank and rank[folder_of(target)] > rank[folder]

        reached, queue = {path}, deque([path])
        while queue:
            for target in direct.get(queue.popleft(), ()):
                if target not in reached:
                    reached.add(target)
                    queue.append(target)
        # An upward file passes when it is listed for this folder, or when a passing upward file
        # of its own folder includes it: a listed header brings the parts of its folder it uses.
        listed = {target for target in reached if upward(target) and name(target) in interfaces.get(folder, ())}
        used |= {(folder, name(target)) for target in listed}
        passing = {target for target in reached if not upward(target)} | listed
        grown = True
        while grown:
            grown = False
            for target in reached - passing:
                if any(target in direct[parent] and upward(parent) and folder_of(parent) == folder_of(target)
                       for parent in passing):
                    passing.add(target)
                    grown = True
        # The path to each passing file, then each fault where it first leaves them, told once.
        came_from, queue = {path: None}, deque([path])
        while queue:
            current = queue.popleft()
            for target in direct.get(current, ()):
                if target in passing and target not in came_from:
                    came_from[target] = current
                    queue.append(target)

        def chain(target: pathlib.Path) -> str:
            steps = []
            while target is not None:
                steps.append(name(target))
                target = came_from[target]
            return " -> ".join(reversed(steps))

        for target in sorted(direct[path]):
            if upward(target) and target in passing:
                print(f"{name(path)} -> {name(target)} (listed)")
        for target in sorted(reached - passing):
            parent = next((parent for parent in sorted(came_from) if target in direct.get(parent, ())), None)
            if parent is not None:
                print(f"{chain(parent)} -> {name(target)}: reaches above its layer")
                failures += 1
    # A listed file that its folder no longer uses would let the next such use pass unseen (the
    # list is the application's; a scratch tree uses only some of it).
    for folder, names in interfaces.items() if root == default_root else ():
        for stale in sorted(names - {entry for owner, entry in used if owner == folder}):
            print(f"{folder}: lists {stale}, which none of its files uses")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
