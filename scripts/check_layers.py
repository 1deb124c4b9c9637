#!/usr/bin/env python3
"""Refuses an include, or a declaration of a type, that runs up the layers.

Each source folder is a layer; a file may include headers of its own folder
and of the folders listed below its own in LAYERS, never of a folder above
it.  Nor may it name a type that only a layer above it defines through a
declaration of its own (`struct Node;`, `std::function<void(struct Node&)>`):
the include check cannot see that, and a record of a lower layer would then
hold a higher layer's type.  Test code (tests/, *_test.cpp), the fuzz
targets, the benchmarks and the tools stand outside the stack and may
include any layer.  Prints every offending line and exits with status 1 when
there is one.
"""
import pathlib
import re
import sys

# Bottom up: each entry names a folder and the folders it may use.
LAYERS = {
    "base": [],
    "platform/posix": ["base"],
    "platform/dos": ["platform/posix", "base"],
    "platform/console": ["platform/posix", "base"],
    "platform/line": ["platform/posix", "base"],
    "platform/clock": ["platform/console", "platform/line", "platform/posix", "base"],
    "platform/pc": ["platform/line", "platform/posix", "base"],
    "platform/command": ["platform/clock", "platform/dos", "platform/console", "platform/posix",
                         "base"],
}
PLATFORM = list(LAYERS)
PROGRAM = ["host", "serial", "term", "sysinfo", "transfer", "shell", "startup"]
for i, folder in enumerate(PROGRAM):
    LAYERS[folder] = PROGRAM[:i] + PLATFORM

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# A class, struct or enum defined here: its name, then a base or the body.
DEFINITION = re.compile(r'^\s*(?:class|struct|enum class|enum struct)\s+(?:\[\[[^\]]*\]\]\s*)?'
                        r'(\w+)\s*(?:final\s*)?[:{]')
# A type named by a declaration of its own: `struct X;`, or `struct X&` and
# the like inside another declaration.
DECLARATION = re.compile(r'\b(?:class|struct)\s+(\w+)\s*[;&*>,)]')


def folder_of(path):
    parts = pathlib.PurePosixPath(path).parts
    for depth in (2, 1):
        candidate = "/".join(parts[:depth])
        if candidate in LAYERS:
            return candidate
    return None


def product_sources(root):
    for source in sorted(root.rglob("*")):
        if source.suffix not in (".h", ".cpp") or source.name.endswith("_test.cpp"):
            continue
        relative = source.relative_to(root).as_posix()
        own = folder_of(relative)
        if own is not None:  # None: the entry point
            yield relative, own, source.read_text(errors="replace").splitlines()


def main():
    root = pathlib.Path(__file__).resolve().parent.parent / "src"
    sources = list(product_sources(root))
    defined = {}  # type name -> the layers that define one of that name
    for _, own, lines in sources:
        for line in lines:
            if match := DEFINITION.match(line):
                defined.setdefault(match.group(1), set()).add(own)
    problems = []
    for relative, own, lines in sources:
        for number, line in enumerate(lines, 1):
            if not line.lstrip().startswith(("//", "#")):
                for name in DECLARATION.findall(line):
                    layers = defined.get(name, set())
                    if layers and not any(l == own or l in LAYERS[own] for l in layers):
                        problems.append(f"src/{relative}:{number}: {own} declares {name}, a type "
                                        f"of {', '.join(sorted(layers))}, a layer it may not use")
            match = INCLUDE.match(line)
            if not match:
                continue
            target = folder_of(match.group(1))
            if target is None:
                problems.append(f"src/{relative}:{number}: includes {match.group(1)}, "
                                "which is not in the product's layers")
            elif target != own and target not in LAYERS[own]:
                problems.append(f"src/{relative}:{number}: {own} includes {match.group(1)} "
                                f"from {target}, a layer it may not use")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) or declaration(s) run up the layers")
        return 1
    print("layers: every include and every declared type stays within its layer or below")
    return 0


if __name__ == "__main__":
    sys.exit(main())
