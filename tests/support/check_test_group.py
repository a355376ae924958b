#!/usr/bin/env python3
"""Checks the files of one test executable before it links (cmake/Corvane.cmake).

The files of a folder that link the same libraries share an executable. Two things would make one
file's cases run differently there than alone, and both fail the build:
  - a file defines a function or variable that a library also defines: linked first, it would
    replace the library's for every file of the executable;
  - two files give one inline function or class member different bodies (a class of the same name
    in each, outside an unnamed namespace): the link keeps one body for both.
A test that replaces library code keeps it in a helper file beside its test file, and gets an
executable of its own.

Usage: check_test_group.py --nm NM --archives BUILD_DIR (--member NAME OBJECT...)...
"""
import os
import struct
import subprocess
import sys

STRONG = set("TDBRG")
WEAK = set("WVu")
LIBRARY_SCOPES = ("std::", "__gnu_cxx::", "__cxxabiv1::", "testing::", "__sanitizer", "__asan", "__ubsan")
KINDS = ("vtable for", "typeinfo for", "typeinfo name for", "guard variable for", "VTT for")


def defined_symbols(nm, obj):
    out = subprocess.run([nm, "-P", "-S", "--defined-only", "-g", obj],
                         capture_output=True, text=True, check=True).stdout
    strong, weak = set(), {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2:
            continue
        name, kind = parts[0], parts[1]
        size = parts[3] if len(parts) > 3 else ""
        if kind in STRONG:
            strong.add(name)
        elif kind in WEAK:
            weak[name] = size
    return strong, weak


def archive_index(path):
    """The global symbols an archive defines, from its symbol table."""
    try:
        with open(path, "rb") as f:
            header = f.read(68)
            if not header.startswith(b"!<arch>\n") or len(header) < 68:
                return set()
            name = header[8:24].strip()
            size = int(header[56:66].strip() or b"0")
            body = f.read(size)
    except (OSError, ValueError):
        return set()
    if name == b"/":
        width = 4
    elif name == b"/SYM64/":
        width = 8
    else:
        return set()
    fmt = ">I" if width == 4 else ">Q"
    try:
        count = struct.unpack(fmt, body[:width])[0]
    except struct.error:
        return set()  # an archive another target is writing: not one this executable links
    names = body[width * (count + 1):].split(b"\0")[:count]
    return {n.decode("latin-1") for n in names}


def main(argv):
    nm, build, members, current = "nm", ".", {}, None
    i = 0
    while i < len(argv):
        if argv[i] == "--nm":
            nm, i = argv[i + 1], i + 2
        elif argv[i] == "--archives":
            build, i = argv[i + 1], i + 2
        elif argv[i] == "--member":
            current, i = argv[i + 1], i + 2
            members[current] = []
        else:
            members[current].append(argv[i])
            i += 1

    strong, weak = {}, {}
    for member, objects in members.items():
        for obj in objects:
            s, w = defined_symbols(nm, obj)
            for name in s:
                strong.setdefault(name, []).append((member, obj))
            for name, size in w.items():
                weak.setdefault(name, {}).setdefault(size, []).append((member, obj))

    # Library templates and inline functions may come out in different sizes from different files
    # alike: only names the test code itself declares are compared.
    names = sorted(weak)
    plain = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True,
                           check=True).stdout.splitlines()
    for name, readable in zip(names, plain):
        if "<" in readable or readable.startswith(LIBRARY_SCOPES) or \
                readable.startswith(tuple(f"{k} {s}" for k in KINDS for s in LIBRARY_SCOPES)):
            del weak[name]

    problems = []
    libraries = {}
    for folder, _, files in os.walk(build):
        for f in files:
            if f.endswith(".a"):
                for name in archive_index(os.path.join(folder, f)) & strong.keys():
                    libraries.setdefault(name, []).append(f)
    for name, lib in sorted(libraries.items()):
        member, obj = strong[name][0]
        problems.append(f"{member}: {os.path.basename(obj)} defines {name}, which {lib[0]} defines too")
    for name, sizes in sorted(weak.items()):
        owners = {m for found in sizes.values() for m, _ in found}
        if len(sizes) > 1 and len(owners) > 1:
            where = "; ".join(f"{m} ({os.path.basename(o)}, size {size or '?'})"
                              for size, found in sizes.items() for m, o in found[:1])
            problems.append(f"{name} has different bodies in {where}")
    if problems:
        print("These test files cannot share an executable:", file=sys.stderr)
        for p in problems:
            print("  " + p, file=sys.stderr)
        print("Give a replacement of library code a helper file of its own beside the test file, and "
              "keep classes of a test file in its unnamed namespace.", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
