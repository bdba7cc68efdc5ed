#!/usr/bin/python3
"""Fails when a header's class does not carry the header's name.

A header that declares a class is about that class and is named after it,
without the T, E or I and without the window prefix: TDomainAdmin lives in
DomainAdmin.h, TfmLogin in Login.h, IChatRoomOwner in ChatRoomOwner.h. Beside
the class it names, a header may hold the helpers of that class (its records,
its exceptions, its subclasses).

Two kinds of header are named after their role instead:
- headers without a class: free functions, constants, plain records (struct);
- libraries of free functions: more free functions than classes, the classes
  being helpers of those functions (foundation/platform/PlatformUtil.h).
and the few collections of peer classes listed in PEER_COLLECTIONS.

Only top-level declarations count: classes nested in a class, functions in
a class body and forward declarations do not.

Usage: check_file_names.py <repository root>
Prints one line per misnamed header (file: the classes it declares) and exits
1 when there is any.
"""

import os
import re
import sys

LAYERS = ["foundation", "comm", "core", "ui", "companion"]

# The prefixes a class name carries before the name of its file.
PREFIXES = ("T", "E", "I", "Tfrm", "Tfm", "TFrm", "TFrame", "Tform")

# Headers that hold several peer classes on purpose, none of them first among
# the others. A header joins this list only when splitting it would scatter
# classes that are read, changed and reviewed together.
PEER_COLLECTIONS = {
    # The request, its result and the envelope with their queues: one
    # ownership story told in one place (see the header's opening comment).
    "comm/agent/AgentRequest.h",
    # The page builders, the progress events and the worker of an export.
    "core/export/ExportLib.h",
    # The store's plain records, kept apart from the managers that own the
    # live objects so those modules build on the store and not the reverse.
    "core/store/StoreRecords.h",
    # The windows' seams to the outside world, each interface beside its Qt
    # implementation; tests replace them together.
    "ui/forms/UiServices.h",
    # Dialogs on a common base, one window per class.
    "ui/chat/dialogs/InviteDialogs.h",
    "ui/chat/dialogs/RoomDialogs.h",
    "ui/roomlist/ExportDialogs.h",
}

_COMMENT_OR_TEXT = re.compile(
    r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.S)
_PREPROCESSOR = re.compile(r'^[ \t]*#(?:[^\n]*\\\n)*[^\n]*', re.M)
_TEMPLATE_HEAD = re.compile(r'^template\s*<[^{;]*?>\s*')
_TYPE_HEAD = re.compile(r'^(class|struct)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)')
# A macro call such as Q_DECLARE_METATYPE(T), with or without its semicolon.
_MACRO_CALL = re.compile(r'^[A-Z_][A-Z0-9_]*\s*\([^()]*\)\s*')
_NOT_A_FUNCTION = re.compile(r'^(?:using|typedef|static_assert|friend|enum)\b')


def _blank(match):
    # Keeps line breaks so that nothing after a comment moves up a line.
    text = match.group(0)
    if text.startswith("/"):
        return "\n" * text.count("\n") + " "
    return '""'


def top_level_declarations(text):
    """(classes, structs, functions) declared at namespace level in a header."""
    code = _COMMENT_OR_TEXT.sub(_blank, text)
    code = _PREPROCESSOR.sub("", code)
    classes, structs, functions = [], [], []
    scopes = []  # True for a namespace (or extern "C") scope, False for any other
    head = ""
    for char in code:
        at_top = all(scopes)
        if char == "{":
            if at_top:
                statement = " ".join(head.split())
                if re.match(r'^(?:inline\s+)?namespace\b|^extern\s*""', statement):
                    scopes.append(True)
                    head = ""
                    continue
                _record(statement, classes, structs, functions, has_body=True)
            scopes.append(False)
            head = ""
        elif char == "}":
            if scopes:
                scopes.pop()
            head = ""
        elif char == ";":
            if at_top:
                _record(" ".join(head.split()), classes, structs, functions, has_body=False)
            head = ""
        elif at_top:
            head += char
    return classes, structs, functions


def _record(statement, classes, structs, functions, has_body):
    statement = _TEMPLATE_HEAD.sub("", _MACRO_CALL.sub("", statement))
    if not statement:
        return
    declared = _TYPE_HEAD.match(statement)
    if declared:
        if has_body:
            (classes if declared.group(1) == "class" else structs).append(declared.group(2))
        return
    if _NOT_A_FUNCTION.match(statement):
        return
    paren = statement.find("(")
    if paren < 0:
        return
    equals = statement.find("=")
    if 0 <= equals < paren and not statement[:paren].rstrip().endswith("operator="):
        return  # a variable with an initialiser
    functions.append(statement[:paren].split()[-1] if statement[:paren].split() else statement)


# Misspellings that the design documents give a class name and the code keeps
# on that name alone (CONTRIBUTING.md): its file is spelt right.
DESIGN_MISSPELLINGS = {"Comfirm": "Confirm"}


def named_after(base, name):
    for wrong, right in DESIGN_MISSPELLINGS.items():
        name = name.replace(wrong, right)
    return any(name == prefix + base for prefix in PREFIXES)


def check_header(rel_path, text):
    """The problem with one header, or None."""
    classes, structs, functions = top_level_declarations(text)
    if not classes:
        return None
    base = os.path.splitext(os.path.basename(rel_path))[0]
    if any(named_after(base, name) for name in classes + structs):
        return None
    if len(functions) > len(classes):
        return None
    if rel_path in PEER_COLLECTIONS:
        return None
    return f"{rel_path}: declares {', '.join(classes)}; none is named after the file"


def check(root):
    problems = []
    seen = set()
    for top in LAYERS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(".h"):
                    continue
                path = os.path.join(folder, name)
                rel_path = os.path.relpath(path, root).replace(os.sep, "/")
                seen.add(rel_path)
                with open(path, encoding="utf-8", errors="replace") as header:
                    problem = check_header(rel_path, header.read())
                if problem:
                    problems.append(problem)
    for listed in sorted(PEER_COLLECTIONS - seen):
        problems.append(f"{listed}: listed as a collection of peer classes but not found")
    return problems


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(os.path.abspath(sys.argv[1]))
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} header(s) not named after their class", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
