#!/usr/bin/env python3
"""Lists the GoogleTest binaries of a build tree, one per line as
"<binary>\t<working folder>", from ctest's own list of tests (the per-test
entries gtest_discover_tests made), so tools/test can run each binary whole."""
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
        seen.setdefault(command[0], props.get("WORKING_DIRECTORY", os.path.dirname(command[0])))
    for binary, folder in sorted(seen.items()):
        print(f"{binary}\t{folder}")


if __name__ == "__main__":
    main()
