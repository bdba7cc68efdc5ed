#!/usr/bin/python3
"""The layer check itself: it must name every include that runs up the layers
and pass the ones that do not, however the include is spelled."""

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


def main():
    failures = 0
    for path, line, flagged in CASES:
        with tempfile.TemporaryDirectory() as root:
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full))
            with open(full, "w", encoding="utf-8") as source:
                source.write("#pragma once\n" + line + "\n")
            problems = checker.check(root)
        expected = [f"{path}:2:"] if flagged else []
        got = [problem.split(" ")[0] for problem in problems]
        if got != expected:
            print(f"{path} with {line!r}: expected {expected}, got {problems}")
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
