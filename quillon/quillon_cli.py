#!/usr/bin/env python3
"""The project's own generator: writes the game program for the player's ROM.

    quillon_cli.py generate --project-root DIR --rom ROM --cfg-dir DIR --out-dir DIR
                   [--funcs-h FILE] [--cfg-roots] [--expected-crc32 HEX]
                   [--expected-sha256 HEX] [--json-progress]

It translates nothing: the program it writes is the interpreter-only program
(every routine of the game runs in the 65816 interpreter), carrying the ROM's
identity so the rebuilt game accepts exactly this dump. With --json-progress
every step is reported on standard output as one JSON object per line
({"event": "phase"|"log"|"error", ...}); otherwise as plain text.

Exit codes: 0 written, 3 the ROM is not the expected dump, 2 any other failure.
"""
import argparse
import hashlib
import json
import os
import sys
import tempfile
import zlib

EXIT_OK, EXIT_FAILED, EXIT_WRONG_DUMP = 0, 2, 3
MAX_ROM = 16 * 1024 * 1024 + 512


class Reporter:
    def __init__(self, json_lines):
        self.json_lines = json_lines

    def _emit(self, obj, text):
        if self.json_lines:
            print(json.dumps(obj), flush=True)
        else:
            print(text, flush=True)

    def phase(self, phase, pct, message=""):
        obj = {"event": "phase", "phase": phase, "pct": round(pct, 3)}
        if message:
            obj["message"] = message
        self._emit(obj, f"[{phase}] {message or phase}")

    def log(self, message):
        self._emit({"event": "log", "message": message}, message)

    def error(self, message):
        self._emit({"event": "error", "message": message}, "error: " + message)


def c_string(text):
    out = []
    for ch in text:
        o = ord(ch)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 32 <= o < 127:
            out.append(ch)
        else:
            out.append("\\%03o" % (o & 0xFF))
    return '"' + "".join(out) + '"'


def header_title(image):
    """The internal title of the header at $7FC0 (LoROM) or $FFC0 (HiROM), printable only."""
    best = ""
    for base in (0x7FC0, 0xFFC0):
        if len(image) >= base + 0x40:
            raw = image[base:base + 21]
            text = "".join(chr(b) if 32 <= b < 127 else " " for b in raw).strip()
            if len(text) > len(best):
                best = text
    return best


def write_atomically(path, text):
    folder = os.path.dirname(path)
    fd, tmp = tempfile.mkstemp(prefix=".quillon-", dir=folder)
    try:
        with os.fdopen(fd, "w", encoding="ascii", newline="\n") as f:
            f.write(text)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o644)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


PROGRAM_CMAKE = """# Written by quillon generate: the game program for the player's ROM, linked
# into the rebuilt executable (TindralQuillon).
add_library(tindral_program_generated OBJECT dispatch_v2.c)
"""


def program_source(rom_name, size, crc, sha, title):
    shown = "".join(ch if 32 <= ord(ch) < 127 else "?" for ch in rom_name).replace("*/", "* /")
    return f"""/* The game program for the ROM {shown}, written by quillon generate.
   Nothing is translated: every routine runs in the 65816 interpreter. Regenerate
   it from the launcher (Generate & rebuild) instead of editing it. */
#include <stdint.h>

const char quillon_generated_rom_sha256[] = "{sha}";
const char quillon_generated_rom_crc32[] = "{crc:08X}";
const char quillon_generated_rom_title[] = {c_string(title)};
const uint32_t quillon_generated_rom_size = {size}u;
const uint32_t quillon_generated_function_count = 0u;
"""


def generate(args, rep):
    root = os.path.abspath(args.project_root)
    if not os.path.isdir(root):
        rep.error(f"project root not found: {root}")
        return EXIT_FAILED
    cfg_dir = os.path.join(root, args.cfg_dir)
    if not os.path.isfile(os.path.join(cfg_dir, "bank00.cfg")):
        rep.error(f"No such file: {os.path.join(cfg_dir, 'bank00.cfg')}")
        return EXIT_FAILED
    if args.funcs_h and not os.path.isfile(os.path.join(root, args.funcs_h)):
        rep.error(f"No such file: {os.path.join(root, args.funcs_h)}")
        return EXIT_FAILED

    rep.phase("load", 0.1, "Reading the ROM")
    try:
        with open(args.rom, "rb") as f:
            data = f.read(MAX_ROM + 1)
    except OSError as e:
        rep.error(f"cannot read the ROM: {e.strerror}")
        return EXIT_FAILED
    if not data or len(data) > MAX_ROM:
        rep.error("the ROM is empty or larger than 16 MiB")
        return EXIT_FAILED
    image = data[512:] if len(data) % 1024 == 512 else data

    rep.phase("verify", 0.3, "Checking the ROM's identity")
    sha = hashlib.sha256(image).hexdigest()
    crc = zlib.crc32(image) & 0xFFFFFFFF
    if args.expected_sha256 and args.expected_sha256.lower() != sha:
        rep.error(f"ROM SHA-256 {sha} is not the expected {args.expected_sha256.lower()}")
        return EXIT_WRONG_DUMP
    if args.expected_crc32:
        try:
            want = int(args.expected_crc32, 16)
        except ValueError:
            rep.error(f"bad expected CRC-32: {args.expected_crc32}")
            return EXIT_FAILED
        if want != crc:
            rep.error(f"ROM CRC-32 {crc:08X} is not the expected {want:08X}")
            return EXIT_WRONG_DUMP
    rep.log(f"ROM {os.path.basename(args.rom)}: {len(image)} bytes, CRC-32 {crc:08X}, SHA-256 {sha}")

    rep.phase("translate", 0.6, "Nothing to translate: the interpreter runs every routine")
    out_dir = os.path.join(root, args.out_dir)
    rep.phase("write", 0.9, "Writing the game program")
    try:
        os.makedirs(out_dir, exist_ok=True)
        write_atomically(os.path.join(out_dir, "CMakeLists.txt"), PROGRAM_CMAKE)
        # Last: its presence tells the launcher that sources exist.
        write_atomically(os.path.join(out_dir, "dispatch_v2.c"),
                         program_source(os.path.basename(args.rom), len(image), crc, sha, header_title(image)))
    except OSError as e:
        rep.error(f"cannot write {out_dir}: {e.strerror}")
        return EXIT_FAILED
    rep.phase("done", 1.0, "Game program written")
    return EXIT_OK


def main(argv):
    parser = argparse.ArgumentParser(prog="quillon_cli.py")
    sub = parser.add_subparsers(dest="command", required=True)
    g = sub.add_parser("generate", help="write the game program for a ROM")
    g.add_argument("--project-root", required=True)
    g.add_argument("--rom", required=True)
    g.add_argument("--cfg-dir", default="recomp")
    g.add_argument("--out-dir", default="src/gen")
    g.add_argument("--funcs-h")
    g.add_argument("--cfg-roots", action="store_true")
    g.add_argument("--expected-crc32")
    g.add_argument("--expected-sha256")
    g.add_argument("--json-progress", action="store_true")
    try:
        args = parser.parse_args(argv)
    except SystemExit as e:
        return EXIT_FAILED if e.code else EXIT_OK
    return generate(args, Reporter(args.json_progress))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
