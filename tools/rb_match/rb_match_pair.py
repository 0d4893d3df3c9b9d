#!/usr/bin/env python3
"""Two rb_match programs, host and guest, in one benchmark-style match.

  rb_match_pair.py <rb_match binary> [--ticks N] [--delay D] [--latency-ms L]
                   [--jitter-ms J] [--loss-pct P] [--hz H] [--runs R] [--logs DIR]
                   [-- extra rb_match args]

Both run on loopback under the session's link simulator (RNET_SIM_LATENCY_MS
and friends, each way) on a fixed schedule of H frames a second, and the
summary shows what a player would feel: the input delay at the start, at the
end and at most, the live ticks a second on each side, the correction
episodes and replayed ticks, and whether the two sides ended on the same
state digest. The environment passes through, so engine settings
(RBE_RB_*, RB_MATCH_*) apply to both sides. Exit status 1 when a side failed
or the digests differ.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time


def one_match(args, extra):
    env = dict(os.environ)
    env["RNET_SIM_LATENCY_MS"] = str(args.latency_ms)
    if args.jitter_ms:
        env["RNET_SIM_JITTER_MS"] = str(args.jitter_ms)
    if args.loss_pct:
        env["RNET_SIM_LOSS_PCT"] = str(args.loss_pct)
    common = ["--ticks", str(args.ticks), "--delay", str(args.delay), "--hz", str(args.hz)] + extra
    # Each side writes to a file: a pipe read only at the end would fill and
    # stop a side that logs much.
    files = [tempfile.TemporaryFile(mode="w+") for _ in range(4)]
    host = subprocess.Popen([args.binary, "host"] + common, stdout=subprocess.PIPE, stderr=files[1], env=env,
                            text=True)
    port = None
    line = host.stdout.readline()
    m = re.match(r"port (\d+)", line)
    if m:
        port = m.group(1)
    if not port:
        host.kill()
        return None, "the host printed no port"
    guest = subprocess.Popen([args.binary, "guest", "--peer", "127.0.0.1:" + port] + common, stdout=files[2],
                             stderr=files[3], env=env, text=True)
    limit = 120 + args.ticks / max(args.hz, 1) * 4
    host_out = host.communicate(timeout=limit)[0]
    guest.wait(timeout=limit)
    outs = []
    for rc, out, err in ((host.returncode, host_out, files[1]), (guest.returncode, files[2], files[3])):
        texts = []
        for f in (out, err):
            if isinstance(f, str):
                texts.append(f)
            else:
                f.seek(0)
                texts.append(f.read())
        outs.append((rc, texts[0], texts[1]))
    if args.logs:
        os.makedirs(args.logs, exist_ok=True)
        for name, (rc, out, err) in zip(("host", "guest"), outs):
            with open(os.path.join(args.logs, name + ".log"), "w") as f:
                f.write(out + err)
    sides = []
    for rc, out, err in outs:
        done = [l for l in out.splitlines() if l.startswith("done ")]
        if rc != 0 or not done:
            return None, "a side failed (status %d): %s" % (rc, (done or [""])[-1])
        sides.append(dict(kv.split("=", 1) for kv in done[-1].split()[1:]))
    return sides, None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--ticks", type=int, default=1800)
    ap.add_argument("--delay", type=int, default=2)
    ap.add_argument("--latency-ms", type=int, default=40)
    ap.add_argument("--jitter-ms", type=int, default=0)
    ap.add_argument("--loss-pct", type=int, default=0)
    ap.add_argument("--hz", type=int, default=60)
    ap.add_argument("--runs", type=int, default=1)
    ap.add_argument("--logs", help="a folder for each side's output")
    args, extra = ap.parse_known_args()
    extra = [e for e in extra if e != "--"]
    failed = False
    for run in range(args.runs):
        started = time.monotonic()
        sides, why = one_match(args, extra)
        if not sides:
            print("run %d: %s" % (run + 1, why))
            failed = True
            continue
        h, g = sides
        equal = h["digest"] == g["digest"] and h["digest"] != "00000000"
        failed = failed or not equal
        print("run %d: round trip %d ms, delay %d -> %s/%s (max %s/%s), ticks/s %s/%s, episodes %s/%s, "
              "replayed %s/%s, invented %s/%s, digests %s (%s), %.1f s" %
              (run + 1, 2 * args.latency_ms, args.delay, h["delay"], g["delay"], h["delay_max"], g["delay_max"],
               h["ticks_per_s"], g["ticks_per_s"], h["episodes"], g["episodes"], h["replayed"], g["replayed"],
               h["invented"], g["invented"], "equal" if equal else "DIFFER", h["digest"],
               time.monotonic() - started))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
