#!/usr/bin/python3
"""Checks that every layer of the library uses only itself and the layers below it.

  check_layers.py --nm NM --source LIBDIR OBJECT...

The layers, lowest first: memctrl, modules/file, and in modules/cb: pool,
cluster, records, search, formats, training.  Two checks:

- includes: a source or private header of a layer includes the private
  headers ("cb/<folder>/...", "file/...", "memctrl/...") of its own layer
  and the layers below only (the headers of the cb root, such as
  cb/internal.h, belong to every cb layer);
- calls: every function or object that an object file of a layer refers to
  and another object of the library defines (strongly: inline copies and
  templates, defined weakly in every object that uses them, are left out) is
  defined in its own layer or a layer below.

The public headers declare every layer's operations, so only the objects
show which layer a call reaches.  Prints every violation and exits 1 when
there is any.
"""

import argparse
import os
import re
import subprocess
import sys

LAYERS = ["memctrl", "file", "cb/pool", "cb/cluster", "cb/records", "cb/search", "cb/formats",
          "cb/training"]


def layer_of(path):
    """The layer of a path in the library's tree, an object's or an include's."""
    path = path.replace("\\", "/")
    at = path.rfind("modules/")
    if at >= 0:
        path = path[at + len("modules/"):]
    elif path.rfind("memctrl/") >= 0:
        path = path[path.rfind("memctrl/"):]
    for index in reversed(range(len(LAYERS))):
        if path.startswith(LAYERS[index] + "/"):
            return index
    return None


def check_includes(source):
    problems = []
    for root, _, files in os.walk(source):
        for name in files:
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(root, name)
            mine = layer_of(os.path.relpath(path, source))
            if mine is None:
                continue
            with open(path, encoding="utf-8") as text:
                for number, line in enumerate(text, 1):
                    match = re.match(r'\s*#\s*include\s+"([^"]+)"', line)
                    if not match:
                        continue
                    theirs = layer_of(match.group(1))
                    if theirs is not None and theirs > mine:
                        problems.append(f"{os.path.relpath(path, source)}:{number}: "
                                        f"{LAYERS[mine]} includes {match.group(1)} of "
                                        f"{LAYERS[theirs]}")
    return problems


def symbols(nm, obj, *flags):
    out = subprocess.run([nm, *flags, obj], capture_output=True, text=True, check=True).stdout
    return out.splitlines()


def check_calls(nm, objects):
    defined = {}   # symbol -> layers that define it strongly
    wanted = {}    # object -> symbols it refers to
    layers = {}
    for obj in objects:
        layer = layer_of(obj)
        if layer is None:
            continue
        layers[obj] = layer
        for line in symbols(nm, obj, "--defined-only", "-g"):
            parts = line.split()
            if len(parts) >= 3 and parts[1] in "TDBR":
                defined.setdefault(parts[2], set()).add(layer)
        wanted[obj] = [line.split()[-1] for line in symbols(nm, obj, "-u") if line.strip()]
    problems = []
    for obj, refs in wanted.items():
        mine = layers[obj]
        for symbol in refs:
            owners = defined.get(symbol)
            if not owners or min(owners) <= mine:
                continue
            shown = subprocess.run(["c++filt", symbol], capture_output=True,
                                   text=True).stdout.strip() or symbol
            problems.append(f"{os.path.basename(obj)} ({LAYERS[mine]}) calls {shown} of "
                            f"{LAYERS[min(owners)]}")
    return problems, len(layers)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--source", required=True)
    parser.add_argument("objects", nargs="+")
    a = parser.parse_args()
    problems = check_includes(a.source)
    calls, counted = check_calls(a.nm, a.objects)
    problems += calls
    if counted == 0:
        print("no object of a layer found", file=sys.stderr)
        return 1
    for problem in sorted(set(problems)):
        print(problem)
    print(f"{counted} objects and the sources of {a.source} checked: "
          f"{len(set(problems))} uses of a higher layer")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
