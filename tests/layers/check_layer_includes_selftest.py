#!/usr/bin/python3
"""The layer check itself: it must name every include that runs up the layers
and pass the ones that do not, however the include is spelled, and name the
include circles within a module folder."""

import importlib.util
import os
import sys
import tempfile

spec = importlib.util.spec_from_file_location(
    "check_layer_includes", os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layer_includes.py"))
checker = importlib.util.module_from_spec(spec)
spec.loader.exec_module(checker)

# (file, include line, flagged)
CASES = [
    ("foundation/base/A.h", '#include "foundation/net/B.h"', False),
    ("foundation/base/A.h", '#include "comm/agent/B.h"', True),
    ("comm/agent/A.cpp", '#include "core/store/B.h"', True),
    ("comm/agent/A.cpp", '#include "foundation/base/B.h"', False),
    ("core/store/A.cpp", '#include "ui/forms/B.h"', True),
    ("core/store/A.cpp", '#include "comm/sync/B.h"', False),
    ("ui/main/A.cpp", '#include "core/session/B.h"', False),
    ("ui/main/A.cpp", '#include "comm/login/B.h"', True),
    ("ui/main/A.cpp", '#include "foundation/base/B.h"', False),
    ("ui/main/A.cpp", '#include "companion/B.h"', True),
    ("companion/A.cpp", '#include "comm/notilink/B.h"', False),
    ("companion/A.cpp", '#include "core/session/B.h"', True),
    ("foundation/base/A.h", '#include <comm/agent/B.h>', True),
    ("foundation/base/A.h", '  #  include "comm/agent/B.h"', True),
    ("comm/agent/A.cpp", '#include "../../core/store/B.h"', True),
    ("comm/agent/A.cpp", '#include "B.h"', False),
    ("core/store/A.cpp", '#include <QString>', False),
    ("core/store/A.cpp", '// #include "ui/forms/B.h"', False),
]

# ({file: include lines}, what is flagged)
CIRCLE_CASES = [
    ({"core/session/A.h": ['#include "core/session/B.h"'], "core/session/B.cpp": ['#include "core/session/A.h"']},
     ["core/session/A.h:2:"]),
    ({"core/session/A.cpp": ['#include "core/session/B.h"'], "core/session/B.cpp": ['#include "core/session/C.h"'],
      "core/session/C.cpp": ['#include "core/session/A.h"']},
     ["core/session/A.cpp:2:"]),
    ({"core/session/A.cpp": ['#include "B.h"'], "core/session/B.cpp": ['#include "core/session/A.h"']},
     ["core/session/A.cpp:2:"]),
    ({"core/session/A.cpp": ['#include "core/session/A.h"', '#include "core/session/B.h"'],
      "core/session/A.h": ['#include "core/session/C.h"'], "core/session/B.h": ['#include "core/session/C.h"']},
     []),
    ({"core/room/A.cpp": ['#include "core/room/B.h"'], "core/room/B.cpp": ['#include "core/room/A.h"']},
     ["core/room/A.cpp:2:"]),
    # Files of two modules may include each other's headers both ways.
    ({"core/room/A.cpp": ['#include "core/buddy/B.h"'], "core/buddy/B.cpp": ['#include "core/room/A.h"']}, []),
]


def write(root, files):
    for path, lines in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as source:
            source.write("#pragma once\n" + "".join(line + "\n" for line in lines))


def main():
    failures = 0
    for files, expected in CIRCLE_CASES:
        with tempfile.TemporaryDirectory() as root:
            write(root, files)
            problems = checker.check(root)
        got = [problem.split(" ")[0] for problem in problems]
        if got != expected:
            print(f"{sorted(files)}: expected {expected}, got {problems}")
            failures += 1
    for path, line, flagged in CASES:
        with tempfile.TemporaryDirectory() as root:
            write(root, {path: [line]})
            problems = checker.check(root)
        expected = [f"{path}:2:"] if flagged else []
        got = [problem.split(" ")[0] for problem in problems]
        if got != expected:
            print(f"{path} with {line!r}: expected {expected}, got {problems}")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
