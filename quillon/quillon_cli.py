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

Exit codes: 0 written, 3 the ROM is not the expected dump, 4 the file is not a
cartridge image the program can run, 2 any other failure.
"""
import argparse
import hashlib
import json
import os
import sys
import tempfile
import zlib

EXIT_OK, EXIT_FAILED, EXIT_WRONG_DUMP, EXIT_NOT_A_ROM = 0, 2, 3, 4
MAX_ROM = 16 * 1024 * 1024 + 512
MIN_ROM = 32 * 1024
# The header places the cartridge loader tries: (offset, file length needed).
HEADER_PLACES = ((0x7FC0, 0x8000), (0x81C0, 0x8200), (0xFFC0, 0x10000), (0x101C0, 0x10200))
# The places behind a copier's 512-byte header, which is no part of the ROM.
COPIER_PLACES = (1, 3)
COPIER_HEADER = 512
# The least score of a header that belongs to a program (the loader's scale:
# a real cartridge scores 30 to 47, random bytes almost never 20).
LEAST_PLAUSIBLE_SCORE = 20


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


def header_score(data, pos):
    """The cartridge loader's score of the header at pos (higher: more like a real one)."""
    if pos + 64 > len(data):
        return -50, 0
    p = data[pos:pos + 64]
    mode, chips = p[21] & 15, p[22] & 15
    score = 5 if mode <= 3 or mode == 5 else -2
    score += 5 if p[21] & 0xE0 == 0x20 else -4
    score += 5 if p[22] < 0x60 or p[22] >= 0xE0 else -2
    score += 5 if chips <= 6 or chips in (9, 10) else -2
    score += 5 if p[25] < 0x15 else -2
    complement, checksum = p[28] | p[29] << 8, p[30] | p[31] << 8
    score += 8 if checksum + complement == 0xFFFF else -6
    reset = p[60] | p[61] << 8
    score += 8 if reset & 0x8000 else -20
    op_at = (reset & 0x7FFF) + (pos - 0x7FC0)
    opcode = data[op_at] if op_at < len(data) else None
    if opcode is None:
        score -= 14
    elif opcode in (0x78, 0x18):
        score += 6
    elif opcode in (0x4C, 0x5C, 0x9C):
        score += 3
    elif opcode in (0x00, 0xFF, 0xDB):
        score -= 6
    return score, reset


def cartridge_problem(data):
    """Why the file is not a cartridge image the program can run, or None.

    The same rule as the program's own check (TindralRecomp --check-rom): at
    least 32 KiB, and a header with a reset vector into the ROM that scores
    like a real one, so a document or random bytes are refused before the
    long build rather than by the game after it."""
    if len(data) < MIN_ROM:
        return f"the file is {len(data)} bytes long; a cartridge image is at least 32 KiB"
    scored = [header_score(data, pos) if len(data) >= need else (-50, 0) for pos, need in HEADER_PLACES]
    chosen, best = 0, max(scored[0][0], 0)
    for i in range(1, 4):
        if scored[i][0] > best:
            chosen, best = i, scored[i][0]
    score, reset = scored[chosen]
    if not reset & 0x8000 or score < LEAST_PLAUSIBLE_SCORE:
        return ("no cartridge header was found in it (title, map mode, checksum and a reset vector into the ROM): "
                "it is not a cartridge image")
    # A cartridge's chips fill more than half of the ROM size its header
    # declares (a 1.5 MiB game declares 2 MiB): a file holding half of it or
    # less is a dump cut short.
    pos = HEADER_PLACES[chosen][0]
    declared = declared_rom_size(data[pos + 23])
    in_file = len(data) - (COPIER_HEADER if chosen in COPIER_PLACES else 0)
    if declared and in_file <= declared // 2:
        return (f"it is cut short: its header declares a ROM of {size_text(declared)}, and the file holds only "
                f"{size_text(in_file)} of it (a partial or damaged dump)")
    return None


def declared_rom_size(code):
    """The header's ROM-size byte as bytes (1 KiB << code); 0 for a size no 32-bit field holds."""
    code &= 31
    return 1024 << code if code < 22 else 0


def size_text(n):
    """A size as the player reads it: "512 KiB", "2 MiB", "100,000 bytes"."""
    if n >= 1 << 20 and n % (1 << 20) == 0:
        return f"{n >> 20:,} MiB"
    if n >= 1024 and n % 1024 == 0:
        return f"{n >> 10:,} KiB"
    return f"{n:,} bytes"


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
    problem = cartridge_problem(data)
    if problem:
        rep.error(f"{os.path.basename(args.rom)} cannot be used: {problem}")
        return EXIT_NOT_A_ROM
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
