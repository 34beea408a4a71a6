#!/usr/bin/env python3
"""Fails when a source file includes a header its layer may not use.

Usage: check_layers.py SOURCE_DIR

Each layer is a folder under src/ and a static library that links only the layers below it. The
linker would catch a call that points up the list only once someone calls it; an include is caught
here as soon as it is written. Every violation is printed as file:line so an editor can jump to it.
"""

import os
import re
import sys
from dataclasses import dataclass

BELOW_UI = ["runtime", "state", "services", "data", "models", "config", "shared", "platform"]


@dataclass(frozen=True)
class Rule:
    # The layers (folders under src/) whose headers this one may include, besides its own.
    layers: list
    # The Qt modules it may include; None for any module, QML and Quick aside.
    qt_modules: list = None
    # Whether it may include QML and Quick headers.
    quick: bool = False


# The one table of what each layer may include, bottom first.
RULES = {
    "src/platform": Rule(layers=[]),
    "src/shared": Rule(layers=["platform"]),
    "src/config": Rule(layers=["shared", "platform"]),
    "src/models": Rule(layers=["shared"], qt_modules=["QtCore"]),
    "src/data": Rule(layers=["models", "config", "shared", "platform"]),
    "src/services": Rule(layers=["data", "models", "config", "shared", "platform"]),
    # The state does no I/O of its own beyond saving its settings: whatever talks to the backend or
    # a printer lives in the features that write into it.
    "src/state": Rule(layers=["config", "models", "shared"]),
    "src/runtime": Rule(layers=["state", "services", "data", "models", "config", "shared", "platform"]),
    "src/ui": Rule(layers=BELOW_UI, quick=True),
    "src/app": Rule(layers=["ui"] + BELOW_UI, quick=True),
    # The simulated world speaks the wire formats on its own, so tests never check a client
    # against its own serializer.
    "tools/fakes": Rule(layers=["shared"]),
}

LAYERS = {os.path.basename(folder) for folder in RULES if folder.startswith("src/")}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
# Qt's QML and Quick modules, and the module-less spellings of their headers.
QUICK_MODULE = re.compile(r"^Qt(Qml|Quick)")
QUICK_HEADER = re.compile(r"^(QQml|QQuick|QJS)\w*(\.h)?$")


def included_layer(path, including_file, source_dir):
    """The layer folder a quoted or bracketed include names, or None when it is not one of ours."""
    if path.startswith("."):
        resolved = os.path.relpath(
            os.path.normpath(os.path.join(os.path.dirname(including_file), path)), source_dir
        )
        parts = resolved.split(os.sep)
        return parts[1] if len(parts) > 2 and parts[0] == "src" else None
    first = path.split("/", 1)[0]
    return first if "/" in path and first in LAYERS else None


def violations_in(file_path, rule_folder, rule, source_dir):
    own = os.path.basename(rule_folder) if rule_folder.startswith("src/") else None
    with open(file_path, encoding="utf-8", errors="replace") as source:
        for number, line in enumerate(source, start=1):
            match = INCLUDE.match(line)
            if not match:
                continue
            path = match.group(2)
            layer = included_layer(path, file_path, source_dir)
            if layer is not None and layer != own and layer not in rule.layers:
                yield number, f'{rule_folder}/ may not include "{path}" ({layer}/)'
                continue
            module = path.split("/", 1)[0] if "/" in path else None
            quick = (module is not None and QUICK_MODULE.match(module)) or (
                module is None and QUICK_HEADER.match(path)
            )
            if quick and not rule.quick:
                yield number, f"{rule_folder}/ may not include the QML or Quick header <{path}>"
            elif module is not None and module.startswith("Qt") and rule.qt_modules is not None:
                if module not in rule.qt_modules:
                    allowed = ", ".join(rule.qt_modules)
                    yield number, f"{rule_folder}/ may use only {allowed}, not <{path}>"


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    source_dir = os.path.abspath(sys.argv[1])
    problems = []

    for entry in sorted(os.listdir(os.path.join(source_dir, "src"))):
        folder = f"src/{entry}"
        if os.path.isdir(os.path.join(source_dir, folder)) and folder not in RULES:
            problems.append(f"{folder}/: no rule says what this layer may include; add one to {__file__}")

    for folder, rule in RULES.items():
        for root, _, files in os.walk(os.path.join(source_dir, folder)):
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES):
                    continue
                file_path = os.path.join(root, name)
                shown = os.path.relpath(file_path, source_dir)
                for number, message in violations_in(file_path, folder, rule, source_dir):
                    problems.append(f"{shown}:{number}: {message}")

    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) break the layer rules", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
