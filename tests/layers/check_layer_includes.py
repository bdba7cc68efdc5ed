#!/usr/bin/python3
"""Fails when a source file includes a header of a layer above its own.

The layers, lowest first: foundation, comm, core, ui. A file may include
headers of its own layer and of the layers below it, except that ui reaches
the server only through core: it includes no comm header. Ardeno (companion/)
is a program of its own beside ui: it stands on foundation and comm only, and
nothing includes it.

Within one module folder no file includes, directly or through others of the
folder, a file that includes it back (a header and its .cpp count as one
file). In the session's folder (core/session) that is what keeps the session
and the components it owns apart: each reaches the session only through a
host of its own.

Usage: check_layer_includes.py <repository root>
Prints one line per offending include (file:line: what is wrong) and exits 1
when there is any.
"""

import os
import re
import sys

# The top folders whose files each top folder may include.
ALLOWED = {
    "foundation": ["foundation"],
    "comm": ["foundation", "comm"],
    "core": ["foundation", "comm", "core"],
    "ui": ["foundation", "core", "ui"],
    "companion": ["foundation", "comm", "companion"],
}

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".cxx", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]')


def included_top(root, source_dir, target):
    """The repository top folder an include names, or None outside the repository."""
    if target.startswith("."):
        resolved = os.path.normpath(os.path.join(source_dir, target))
        rel = os.path.relpath(resolved, root)
        if rel.startswith(".."):
            return None
        return rel.split(os.sep)[0]
    return target.split("/")[0]


def circles(root, folder):
    """One line per include circle among the files of folder."""
    includes = {}  # file without its suffix -> {file without suffix: first include line}
    base = os.path.join(root, folder)
    if not os.path.isdir(base):
        return []
    for name in sorted(os.listdir(base)):
        if not name.endswith(SOURCE_SUFFIXES):
            continue
        unit = os.path.splitext(os.path.join(folder, name))[0]
        edges = includes.setdefault(unit, {})
        with open(os.path.join(base, name), encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                target = match.group(1)
                if target.startswith("."):
                    target = os.path.relpath(os.path.normpath(os.path.join(base, target)), root)
                elif "/" not in target:
                    target = os.path.join(folder, target)
                included = os.path.splitext(target)[0]
                if os.path.dirname(target) == folder and included != unit:
                    edges.setdefault(included, f"{folder}/{name}:{number}")
    problems = []
    reported = set()
    for start in sorted(includes):
        # The shortest way from start back to itself, breadth first.
        came_from = {}
        queue = [start]
        while queue and start not in came_from:
            unit = queue.pop(0)
            for included in sorted(includes.get(unit, {})):
                if included not in came_from:
                    came_from[included] = unit
                    queue.append(included)
        if start not in came_from:
            continue
        steps = [start]
        while len(steps) == 1 or steps[-1] != start:
            steps.append(came_from[steps[-1]])
        steps.reverse()
        if frozenset(steps) in reported:
            continue
        reported.add(frozenset(steps))
        where = includes[steps[0]][steps[1]]
        problems.append(f"{where}: include circle {' -> '.join(steps)}")
    return problems


def check(root):
    problems = []
    for top in sorted(ALLOWED):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            problems += circles(root, os.path.relpath(folder, root))
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(folder, name)
                rel_path = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = match.group(1)
                        included = included_top(root, folder, target)
                        if included in ALLOWED and included not in ALLOWED[top]:
                            problems.append(f"{rel_path}:{number}: {top} must not include {target}"
                                            f" ({top} may include {', '.join(ALLOWED[top])})")
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(os.path.abspath(sys.argv[1]))
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) break the layering or close a circle", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
