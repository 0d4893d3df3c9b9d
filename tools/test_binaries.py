#!/usr/bin/env python3
"""Lists the GoogleTest binaries of a build tree, one per line as
"<group>\t<binary>\t<working folder>", from ctest's own list of tests (the
per-test entries gtest_discover_tests made), so tools/test can run each binary
whole. Binaries that share a working folder or a ctest RESOURCE_LOCK get the
same group: tools/test runs one group's binaries one after another and the
groups side by side. Binaries whose every test carries the ctest label
"programs" (tindral_test_binary's PROGRAMS: the tests' work runs in programs
they start) are left out, each named on standard error."""
import json
import os
import subprocess
import sys


def main():
    build = sys.argv[1]
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"],
                             capture_output=True, text=True, check=True).stdout
    seen = {}
    for test in json.loads(listing).get("tests", []):
        command = test.get("command") or []
        if len(command) < 2 or not any(a.startswith("--gtest_filter=") for a in command[1:]):
            continue
        # Window runs wrap a binary (xvfb-run, sh); the binary itself is listed on its own.
        if os.path.basename(command[0]) in ("xvfb-run", "sh", "bash"):
            continue
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        folder = props.get("WORKING_DIRECTORY", os.path.dirname(command[0]))
        locks = props.get("RESOURCE_LOCK") or []
        if isinstance(locks, str):
            locks = [locks]
        labels = props.get("LABELS") or []
        if isinstance(labels, str):
            labels = [labels]
        entry = seen.setdefault(command[0], [folder, set(), True])
        entry[1].update(locks)
        entry[2] = entry[2] and "programs" in labels

    for binary in [b for b, (_, _, programs) in seen.items() if programs]:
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

    for binary, (folder, locks, _) in seen.items():
        union("bin:" + binary, "dir:" + folder)
        for lock in locks:
            union("bin:" + binary, "lock:" + lock)
    groups = {}
    for binary in sorted(seen):
        groups.setdefault(find("bin:" + binary), len(groups))
    for binary, (folder, _, _) in sorted(seen.items()):
        print(f"{groups[find('bin:' + binary)]}\t{binary}\t{folder}")


if __name__ == "__main__":
    main()
