#!/usr/bin/env python3
"""Lists the GoogleTest binaries of a build tree, one per line as
"<group>\t<binary>\t<working folder>", from ctest's own list of tests (the
per-test entries gtest_discover_tests made), so tools/test can run each binary
whole. Binaries that share a working folder or a ctest RESOURCE_LOCK get the
same group: tools/test runs one group's binaries one after another and the
groups side by side. Binaries whose every test carries the ctest label
"programs" (tindral_test_binary's PROGRAMS: the tests' work runs in programs
they start) are left out, each named on standard error.

With --wall-clock only the binaries whose tests carry the label "wall_clock"
are listed, with --others only the rest: tools/test runs the wall-clock tests
beside the others, so a lock held by a test of one kind and a test of the
other would not hold; such a lock is an error."""
import json
import os
import subprocess
import sys


def values(props, name):
    """A property's values as a list (ctest gives a single one as a string)."""
    value = props.get(name) or []
    return [value] if isinstance(value, str) else value


def labels_of(props):
    """The kinds a test's labels name; tindral_test_binary joins a binary's
    kinds into one label with "+" ("programs+wall_clock")."""
    return {kind for label in values(props, "LABELS") for kind in label.split("+")}


def main():
    build = sys.argv[1]
    select = sys.argv[2] if len(sys.argv) > 2 else ""
    if select not in ("", "--wall-clock", "--others"):
        sys.exit(f"usage: {sys.argv[0]} BUILD [--wall-clock|--others]")
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             capture_output=True, text=True, check=True).stdout
    seen = {}
    lock_kinds = {}  # lock -> {wall_clock?: a test name}
    tests = [(test, {p["name"]: p["value"] for p in test.get("properties", [])})
             for test in json.loads(listing).get("tests", [])]
    for test, props in tests:
        for lock in values(props, "RESOURCE_LOCK"):
            lock_kinds.setdefault(lock, {}).setdefault("wall_clock" in labels_of(props), test.get("name", "?"))
    mixed = {lock: kinds for lock, kinds in lock_kinds.items() if len(kinds) > 1}
    for lock, kinds in sorted(mixed.items()):
        print(f"lock {lock} is held by the wall-clock test {kinds[True]} and by {kinds[False]}, which is not one:"
              " label both or neither", file=sys.stderr)
    if mixed:
        sys.exit(1)
    for test, props in tests:
        command = test.get("command") or []
        if len(command) < 2 or not any(a.startswith("--gtest_filter=") for a in command[1:]):
            continue
        # Window runs wrap a binary (xvfb-run, sh); the binary itself is listed on its own.
        if os.path.basename(command[0]) in ("xvfb-run", "sh", "bash"):
            continue
        folder = props.get("WORKING_DIRECTORY", os.path.dirname(command[0]))
        labels = labels_of(props)
        entry = seen.setdefault(command[0], [folder, set(), True, False])
        entry[1].update(values(props, "RESOURCE_LOCK"))
        entry[2] = entry[2] and "programs" in labels
        entry[3] = entry[3] or "wall_clock" in labels

    for binary in [b for b, entry in seen.items() if entry[2]]:
        print(f"left out of the whole runs (its tests run programs): {os.path.basename(binary)}", file=sys.stderr)
        del seen[binary]

    # Union of binaries that share a folder or a lock.
    parent = {}

    def find(x):
        while parent.setdefault(x, x) != x:
            parent[x] = parent[parent[x]]
            x = parent[x]
        return x

    def union(a, b):
        parent[find(a)] = find(b)

    for binary, (folder, locks, _, _) in seen.items():
        union("bin:" + binary, "dir:" + folder)
        for lock in locks:
            union("bin:" + binary, "lock:" + lock)
    groups = {}
    for binary in sorted(seen):
        groups.setdefault(find("bin:" + binary), len(groups))
    for binary, (folder, _, _, wall_clock) in sorted(seen.items()):
        if (select == "--wall-clock" and not wall_clock) or (select == "--others" and wall_clock):
            continue
        print(f"{groups[find('bin:' + binary)]}\t{binary}\t{folder}")


if __name__ == "__main__":
    main()
