#!/usr/bin/env python3
"""Checks the floor plan: which folder's code may use which.

    check_layers.py includes SOURCE_DIR
        every quoted #include of the project's code names a header of its own folder or of a
        folder it may use; the folders without Qt include no Qt header.
    check_layers.py targets SOURCE_DIR SCRATCH_DIR [GENERATOR]
        configures the project into SCRATCH_DIR with `cmake --graphviz` and checks every link
        edge between the project's targets the same way; the targets of the folders without Qt
        link no Qt library, and only the history's library links Qt SQL.
    check_layers.py links-no-qt PROGRAM
        `ldd PROGRAM` shows no Qt library.
    check_layers.py links-no-qt-gui PROGRAM
        `ldd PROGRAM` shows no Qt GUI, Widgets or Network library (the command line starts
        without them; its certificate program alone loads Qt GUI, and the network ports' module,
        loaded at the first use of a network port, Qt Network).
    check_layers.py docs SOURCE_DIR
        the floor drawing of docs/architecture.md names every folder of the plan, and no folder
        the plan lacks.
    check_layers.py links-no-qt-sql PROGRAM
        `ldd PROGRAM` shows no Qt SQL library (the command line starts without it; its history
        program alone loads it).
    check_layers.py self-test
        the include check finds an include that runs upward, a cycle and a Qt header where none
        may be.
"""

import os
import re
import subprocess
import sys
import tempfile

# What each folder's code may use directly, from the bottom floor up. A folder not named here
# holds tests, benchmarks or tools: nothing of the program may use it.
MAY_USE = {
    "platform/version": [],
    "platform/core": [],
    "codec": [],
    "catalogue": [],
    "stats": [],
    "rtu": ["codec", "catalogue"],
    "mbap": ["codec", "catalogue", "rtu"],
    "telnet": ["codec", "catalogue", "rtu"],
    # The messages of the service's local socket and the rules both ends share.
    "lend/protocol": ["codec", "catalogue", "rtu"],
    "serial": ["platform/core", "platform/version", "codec", "catalogue", "rtu", "mbap"],
    # The network ports, a module that the serial library loads at their first use.
    "serial/network": ["serial", "platform/core", "platform/version", "codec", "catalogue",
                       "rtu", "mbap", "telnet"],
    # The command line's side of the line lent, beneath the client library: never the service.
    "lend/client": ["lend/protocol", "serial", "platform/core", "codec", "catalogue", "rtu"],
    "autodetect": ["serial", "platform/core", "platform/version", "codec", "catalogue", "rtu"],
    "platform/widgets": ["platform/core"],
    "console": ["platform/widgets", "autodetect", "serial", "platform/core", "platform/version",
                "codec", "catalogue", "rtu"],
    # The client library: what talks to modules, beneath every front end, one room a folder.
    "client/link": ["serial", "codec", "catalogue", "rtu"],
    "client/statistics": ["client/link", "stats", "serial", "codec", "catalogue", "rtu"],
    "client/plan": ["codec", "catalogue", "rtu"],
    "client/scan": ["client/plan", "client/link", "serial", "codec", "catalogue", "rtu"],
    "client/reading": ["client/link", "serial", "codec", "catalogue", "rtu"],
    "client/snapshot": ["client/reading", "client/link", "serial", "platform/core", "codec",
                        "catalogue", "rtu"],
    "client/diagnosis": ["serial", "platform/core", "codec", "catalogue", "rtu"],
    "client/probe": ["client/scan", "client/plan", "client/link", "serial", "codec", "catalogue",
                     "rtu"],
    "client/ports": ["client/link", "client/diagnosis", "lend/client", "lend/protocol", "serial",
                     "platform/core", "codec", "catalogue", "rtu"],
    # The command line: options, commands and output over the client library.
    "ctl": ["client/link", "client/statistics", "client/plan", "client/scan", "client/reading",
            "client/snapshot", "client/diagnosis", "client/probe", "client/ports", "serial",
            "platform/core", "platform/version", "codec", "catalogue", "rtu", "stats",
            "service/model", "calibration", "commissioning"],
    # The service's parts beneath its program; none uses the command line or the window.
    "service/model": ["stats", "platform/version", "codec", "catalogue", "rtu"],
    "service/config": ["client/plan", "platform/core", "codec", "catalogue", "rtu"],
    "service/history": ["service/model", "stats", "platform/version", "codec", "catalogue",
                        "rtu"],
    "service/poll": ["service/model", "service/config", "stats", "platform/core", "codec", "catalogue", "rtu"],
    "service/mqtt": ["service/model", "stats", "platform/version", "codec", "catalogue", "rtu"],
    # The MQTT side's writes put between a port's polls: the one floor that sees both.
    "service/write": ["service/mqtt", "service/poll", "service/model", "service/config", "stats",
                      "platform/core", "platform/version", "codec", "catalogue", "rtu"],
    "service/http": [],
    "service/metrics": ["service/model", "stats", "catalogue"],
    "service/web": ["service/http", "service/metrics", "service/model", "stats"],
    "service/lend": ["lend/protocol", "service/poll", "service/model", "service/config",
                     "platform/core", "codec", "catalogue", "rtu"],
    # tkv40-history, the program that tkv40ctl history runs: the one that loads Qt SQL for it.
    "history": ["service/history", "service/model", "stats", "platform/version", "codec",
                "catalogue", "rtu"],
    # The service tkv40d: its parts put together over the client library's link to the modules.
    "daemon": ["service/model", "service/config", "service/poll", "service/history",
               "service/web", "service/http", "service/metrics", "service/lend", "lend/protocol",
               "service/mqtt", "service/write", "client/link", "client/plan",
               "client/scan", "client/reading", "client/ports", "client/diagnosis", "serial",
               "stats", "platform/core", "platform/version", "codec", "catalogue", "rtu"],
    "sim": ["platform/version", "codec", "catalogue", "rtu"],
    "calibration": ["catalogue", "rtu", "codec", "platform/core"],
    "certificate": ["calibration", "catalogue", "platform/version"],
    "commissioning": ["catalogue", "rtu", "codec", "platform/core"],
    "app": ["console", "platform/widgets", "autodetect", "serial", "platform/core",
            "platform/version", "codec", "catalogue", "rtu"],
    # The build's maker of the bash completion, from the programs' --help and the catalogue.
    "packaging/completion": ["catalogue"],
}
WITHOUT_QT = {"platform/version", "codec", "catalogue", "stats", "rtu", "mbap", "telnet", "sim",
              "packaging/completion", "service/http", "lend/protocol"}
# The one folder whose library links Qt SQL: a program loads it only for the history.
WITH_QT_SQL = {"service/history"}
# Folders of tests, benchmarks and tools: they may use anything, and are skipped.
ABOVE_ALL = {"tests", "bench", "fuzz", "scripts", "docs", "cmake", "build"}

HEADER_SUFFIXES = (".h", ".hpp", ".h.in")
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".h.in")
QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
QT_INCLUDE = re.compile(r"^\s*#\s*include\s+<(Q\w*|Qt\w*/\w+)>", re.M)


def unit_of(relative_dir):
    """The folder of MAY_USE that holds relative_dir, None for tests and tools, '?' if unknown."""
    parts = relative_dir.replace(os.sep, "/").split("/")
    for depth in range(len(parts), 0, -1):
        candidate = "/".join(parts[:depth])
        if candidate in MAY_USE:
            return candidate
    if not parts[0] or parts[0] == "." or parts[0] in ABOVE_ALL or parts[0].startswith("build"):
        return None
    return "?"


def collect(source_dir):
    """(headers: base name -> set of units, files: list of (unit, path))."""
    headers, files = {}, []
    for root, dirs, names in os.walk(source_dir):
        dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build")]
        relative = os.path.relpath(root, source_dir)
        unit = unit_of(relative) if relative != "." else None
        for name in names:
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            if unit == "?":
                sys.exit(f"{os.path.join(relative, name)}: folder not in the floor plan "
                         f"(add it to MAY_USE in {os.path.basename(__file__)})")
            if unit is None:
                continue
            files.append((unit, os.path.join(root, name)))
            if name.endswith(HEADER_SUFFIXES):
                base = name[: -len(".in")] if name.endswith(".in") else name
                headers.setdefault(base, set()).add(unit)
    return headers, files


def find_cycle(edges):
    """A list of units that use each other in a ring, or None."""
    state = {}

    def visit(node, path):
        state[node] = "open"
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                return path + [node, nxt]
            if nxt not in state:
                found = visit(nxt, path + [node])
                if found:
                    return found
        state[node] = "done"
        return None

    for node in sorted(edges):
        if node not in state:
            found = visit(node, [])
            if found:
                return found
    return None


def check_includes(source_dir):
    headers, files = collect(source_dir)
    faults, edges = [], {}
    for unit, path in files:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        where = os.path.relpath(path, source_dir)
        for name in QUOTED_INCLUDE.findall(text):
            if name.endswith(".moc"):
                continue
            if "/" in name:
                # A path from the root: the folder that holds it, if it is there.
                held = os.path.isfile(os.path.join(source_dir, name))
                owners = {unit_of(os.path.dirname(name))} - {None, "?"} if held else set()
            else:
                owners = headers.get(name, set())
            if unit in owners:
                continue
            if not owners:
                faults.append(f"{where}: includes \"{name}\", a header of no folder of the program")
                continue
            if len(owners) > 1:
                faults.append(f"{where}: \"{name}\" is a header of several folders: "
                              + ", ".join(sorted(owners)))
                continue
            owner = next(iter(owners))
            edges.setdefault(unit, set()).add(owner)
            if owner not in MAY_USE[unit]:
                faults.append(f"{where}: {unit} includes \"{name}\" of {owner}, which it may not use")
        if unit in WITHOUT_QT:
            for name in QT_INCLUDE.findall(text):
                faults.append(f"{where}: {unit} is without Qt but includes <{name}>")
    cycle = find_cycle(edges)
    if cycle:
        faults.append("folders include each other: " + " -> ".join(cycle))
    return faults


def read_target_folders(path):
    folders = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            target, _, folder = line.rstrip("\n").partition("\t")
            folders[target] = folder
    return folders


def check_targets(source_dir, scratch_dir, generator=None):
    dot = os.path.join(scratch_dir, "targets.dot")
    command = ["cmake", "-S", source_dir, "-B", scratch_dir, "-DTKV_BUILD_TESTS=OFF",
               "-DTKV_BUILD_BENCHMARKS=OFF", f"--graphviz={dot}"]
    if generator:
        command += ["-G", generator]
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    folders = read_target_folders(os.path.join(scratch_dir, "target-folders.txt"))
    with open(dot, encoding="utf-8") as f:
        text = f.read()
    # A node's label is the target's name, then "\n(alias)" for an aliased library.
    labels = dict(re.findall(r'"(node\d+)"\s*\[\s*label\s*=\s*"([^"\\]+)', text))
    faults, edges = [], {}
    for source, target in re.findall(r'"(node\d+)"\s*->\s*"(node\d+)"', text):
        user, used = labels[source], labels[target]
        if user not in folders:
            continue
        user_unit = unit_of(folders[user])
        if user_unit in (None, "?"):
            continue
        if used.startswith("Qt6::") or used.startswith("Qt::"):
            if user_unit in WITHOUT_QT:
                faults.append(f"{user} ({user_unit}) is without Qt but links {used}")
            elif used.endswith("::Sql") and user_unit not in WITH_QT_SQL:
                faults.append(f"{user} ({user_unit}) links {used}, which only the history's "
                              "library may")
            continue
        if used not in folders:
            continue
        used_unit = unit_of(folders[used])
        if used_unit == user_unit:
            continue
        edges.setdefault(user_unit, set()).add(used_unit)
        if used_unit not in MAY_USE[user_unit]:
            faults.append(f"{user} ({user_unit}) links {used} ({used_unit}), which it may not use")
    if not edges:
        faults.append("no link edge between the project's folders was found in " + dot)
    cycle = find_cycle(edges)
    if cycle:
        faults.append("targets link each other's folders: " + " -> ".join(cycle))
    return faults


def check_links_no_qt(program, pattern=r"libQt"):
    listing = subprocess.run(["ldd", program], check=True, capture_output=True, text=True).stdout
    if "libc.so" not in listing:
        return [f"ldd {program} listed no C library: {listing!r}"]
    return [f"{program} links {line.split()[0]}" for line in listing.splitlines()
            if re.search(pattern, line)]


# A folder in the floor drawing: two spaces into a line (after "+ " for a folder drawn with the
# one above), or after a column's bar, a lower-case path and then its description; the lines
# that go on describing a folder are indented further.
DRAWN_FOLDER = re.compile(r"(?:^  (?:\+ )?|│ )([a-z][a-z0-9_]*(?:/[a-z0-9_]+)*)/?\s", re.M)


def check_docs(source_dir):
    path = os.path.join(source_dir, "docs", "architecture.md")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    floors = text.split("## Floors", 1)[-1]
    drawing = floors.split("```", 2)[1] if floors.count("```") >= 2 else ""
    drawn = set(DRAWN_FOLDER.findall(drawing))
    faults = [f"docs/architecture.md: the floor drawing does not show {unit}"
              for unit in sorted(MAY_USE) if unit not in drawn]
    faults += [f"docs/architecture.md: the floor drawing shows {unit}, which MAY_USE lacks"
               for unit in sorted(drawn - set(MAY_USE))]
    return faults


def self_test():
    def tree(files):
        root = tempfile.mkdtemp(prefix="check-layers-")
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as f:
                f.write(text)
        return root

    good = {"codec/Codec.h": "", "serial/cComm.h": '#include "Codec.h"\n',
            "console/frmMain.h": '#include "cComm.h"\n#include <QWidget>\n'}
    cases = [
        ("a floor plan kept", good, None),
        ("an include upward", dict(good, **{"serial/cComm.cpp": '#include "frmMain.h"\n'}),
         "serial includes \"frmMain.h\" of console"),
        ("a header of no folder", dict(good, **{"serial/x.cpp": '#include "Gone.h"\n'}),
         "a header of no folder"),
        ("Qt where none may be", dict(good, **{"codec/Codec.cpp": "#include <QString>\n"}),
         "codec is without Qt but includes <QString>"),
        ("a folder outside the plan", dict(good, **{"extra/x.cpp": ""}), "not in the floor plan"),
        ("a path from the root kept", dict(good, **{"serial/x.cpp": '#include "codec/Codec.h"\n'}),
         None),
        ("a path from the root upward",
         dict(good, **{"serial/x.cpp": '#include "console/frmMain.h"\n'}),
         "serial includes \"console/frmMain.h\" of console"),
        ("a path to no header", dict(good, **{"serial/x.cpp": '#include "codec/Gone.h"\n'}),
         "a header of no folder"),
    ]
    failed = 0
    for name, files, expected in cases:
        root = tree(files)
        try:
            faults = check_includes(root)
        except SystemExit as stop:
            faults = [str(stop)]
        ok = not faults if expected is None else any(expected in f for f in faults)
        print(("ok   " if ok else "FAIL ") + name + ("" if ok else f": {faults}"))
        failed += not ok
    saved = dict(MAY_USE)
    MAY_USE["codec"] = ["serial"]
    faults = check_includes(tree(dict(good, **{"codec/Codec.cpp": '#include "cComm.h"\n'})))
    MAY_USE.clear()
    MAY_USE.update(saved)
    ok = any("include each other" in f for f in faults)
    print(("ok   " if ok else "FAIL ") + "a cycle" + ("" if ok else f": {faults}"))
    failed += not ok
    drawing = "".join(f"  {unit}/   its job\n" for unit in sorted(MAY_USE) if unit != "stats")
    drawing += "  extra/   no folder of the plan\n"
    docs = tree({"docs/architecture.md": f"## Floors\n\n```\n{drawing}```\n"})
    faults = check_docs(docs)
    ok = sorted(faults) == sorted(["docs/architecture.md: the floor drawing does not show stats",
                                   "docs/architecture.md: the floor drawing shows extra, which "
                                   "MAY_USE lacks"])
    print(("ok   " if ok else "FAIL ") + "a drawing without a folder"
          + ("" if ok else f": {faults}"))
    failed += not ok
    return ["self-test failed"] if failed else []


def main(argv):
    if len(argv) >= 3 and argv[1] == "includes":
        faults = check_includes(argv[2])
    elif len(argv) >= 4 and argv[1] == "targets":
        faults = check_targets(argv[2], argv[3], argv[4] if len(argv) >= 5 else None)
    elif len(argv) >= 3 and argv[1] == "links-no-qt":
        faults = check_links_no_qt(argv[2])
    elif len(argv) >= 3 and argv[1] == "links-no-qt-gui":
        faults = check_links_no_qt(argv[2], r"libQt6?(Gui|Widgets|OpenGL|Network)")
    elif len(argv) >= 3 and argv[1] == "docs":
        faults = check_docs(argv[2])
    elif len(argv) >= 3 and argv[1] == "links-no-qt-sql":
        faults = check_links_no_qt(argv[2], r"libQt6?Sql")
    elif len(argv) >= 2 and argv[1] == "self-test":
        faults = self_test()
    else:
        sys.exit(__doc__)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
