#!/usr/bin/env python3
"""A match as players run it: N TindralRecomp programs in real X windows.

  match_measure.py PROGRAM ROM [--seats N] [--mode rollback|delay|solo]
                   [--delay D] [--ticks T] [--latency-ms L] [--jitter-ms J]
                   [--loss-pct P] [--netns] [--cut AT:SECONDS] [--shot AT]
                   [--keep DIR] [--env NAME=VALUE ...]

Every seat is a separate process with its own folder, window and frame phase,
started on one Xvfb display the script starts (or DISPLAY when --display is
given), its sound written by SDL's disk audio driver. Seats meet on loopback
under the session's link simulator (RNET_SIM_LATENCY_MS and friends, each
way), or with --netns across a vde wire between two network namespaces (the
host in one, every guest in the other; vde's wirefilter adds L ms each way and
J ms of jitter, nftables drops P % of the datagrams in each namespace; needs
root). --cut AT:SECONDS drops every datagram in both namespaces for SECONDS
from AT seconds into the match (--netns only); --shot AT saves a picture of the
screen AT seconds into the match (xwd and netpbm).

For each seat it prints what a player meets: live ticks a second over the
match (from the seat's diagnostics samples), presents per tick, corrections a
second, the share of the match that the seat's sound spent in silent
stretches of 10 ms or more (and their count and longest), the digest, and
whether every seat ended on the same state. --mode solo runs one program with
no match for the same figures. Exit status 1 when a seat failed or the digests
differ.
"""
import argparse
import glob
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "rb_match"))

# A sample quieter than this is silence (the test programs' tone peaks near 14,000).
SILENT = 1000
# Stretches at least this long count as gaps: 10 ms at the recording's rate.
GAP_MS = 10
AUDIO_HZ = 48000


class Namespaces:
    """The host's namespace and the guests' one, joined by a vde wire (see rb_match_pair.py)."""

    def __init__(self, latency_ms, jitter_ms, loss_pct):
        from rb_match_pair import VdeLink
        self.link = VdeLink(latency_ms, jitter_ms, loss_pct)

    def ns(self, seat):
        return self.link.ns("a" if seat == 0 else "b")

    def ip(self, seat):
        return "10.79.0.1" if seat == 0 else "10.79.0.2"

    def cut(self, on):
        for role in ("a", "b"):
            ns = self.link.ns(role)
            if on:
                rules = "table inet cut {\n chain in {\n  type filter hook input priority -10; policy accept;\n" \
                        "  meta l4proto udp drop\n }\n}\n"
                subprocess.run(["ip", "netns", "exec", ns, "nft", "-f", "-"], input=rules, text=True, check=True)
            else:
                subprocess.run(["ip", "netns", "exec", ns, "nft", "delete", "table", "inet", "cut"],
                               stderr=subprocess.DEVNULL)

    def close(self):
        self.link.close()


def free_ports(n):
    socks = [socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(n)]
    for s in socks:
        s.bind(("0.0.0.0", 0))
    ports = [s.getsockname()[1] for s in socks]
    for s in socks:
        s.close()
    return ports


def start_xvfb():
    for n in range(140, 200):
        if os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
            continue
        p = subprocess.Popen(["Xvfb", ":%d" % n, "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X%d" % n):
                return p, ":%d" % n
            if p.poll() is not None:
                break
            time.sleep(0.05)
        p.kill()
    raise RuntimeError("no X display could be started")


def gaps(raw_path):
    """(share of the span in gaps, gap count, longest ms, span seconds) of a disk driver recording."""
    try:
        with open(raw_path, "rb") as f:
            raw = f.read()
    except OSError:
        return None
    n = len(raw) // 4
    left = struct.unpack("<%dh" % (n * 2), raw[:n * 4])[0::2]
    first = next((i for i, v in enumerate(left) if abs(v) >= SILENT), None)
    if first is None:
        return (1.0, 0, 0.0, 0.0)
    last = n - 1 - next(i for i, v in enumerate(reversed(left)) if abs(v) >= SILENT)
    need = AUDIO_HZ * GAP_MS // 1000
    silent_total, count, longest, run = 0, 0, 0, 0
    for v in left[first:last + 1]:
        if abs(v) < SILENT:
            run += 1
            continue
        if run >= need:
            silent_total += run
            count += 1
            longest = max(longest, run)
        run = 0
    span = last - first + 1
    return (silent_total / span, count, longest * 1000.0 / AUDIO_HZ, span / AUDIO_HZ)


def seat_figures(folder, solo):
    out = open(os.path.join(folder, "out.txt"), errors="replace").read()
    fig = {"out": out}
    if solo:
        m = re.search(r"video totals: simulations=(\d+) presentations=(\d+) seconds=([\d.]+)", out)
        if m:
            sims, presents, secs = int(m.group(1)), int(m.group(2)), float(m.group(3))
            fig.update(ticks_per_s=sims / secs if secs else 0, presents_per_tick=presents / max(sims, 1),
                       rollbacks_per_s=0.0, sim=sims)
    else:
        files = glob.glob(os.path.join(folder, "saves", "netplay", "net_diag_*.jsonl"))
        rows = []
        for f in files:
            for line in open(f):
                try:
                    rows.append(json.loads(line))
                except ValueError:
                    pass
        run = [r for r in rows if r.get("running") == 1 and "sim_tick" in r]
        # The match from its first tick to its last: samples whose tick moved.
        moving = [r for r in run if r["sim_tick"] > 0]
        # ... up to the sample that first shows its last tick (the end's settling after it is no play).
        if moving:
            top = max(r["sim_tick"] for r in moving)
            moving = moving[:next(i for i, r in enumerate(moving) if r["sim_tick"] == top) + 1]
        if len(moving) >= 2:
            a, b = moving[0], moving[-1]
            secs = (b["t_ms"] - a["t_ms"]) / 1000.0
            ticks = b["sim_tick"] - a["sim_tick"]
            presents = sum(r["presents"] for r in moving[1:])
            frames = sum(r["frames"] for r in moving[1:])
            fig.update(ticks_per_s=ticks / secs if secs > 0 else 0, presents_per_tick=presents / max(frames, 1),
                       sim=b["sim_tick"], seconds=secs)
            # The same past the match's first five seconds (its start: the boot digest, the first corrections).
            later = [r for r in moving if r["t_ms"] - a["t_ms"] >= 5000]
            if len(later) >= 2 and later[-1]["t_ms"] > later[0]["t_ms"]:
                fig["steady_ticks_per_s"] = (later[-1]["sim_tick"] - later[0]["sim_tick"]) * 1000.0 / (
                    later[-1]["t_ms"] - later[0]["t_ms"])
        m = re.search(r"RB summary episodes=(\d+) resim_ticks=(\d+)", out)
        if m and fig.get("seconds"):
            fig["rollbacks_per_s"] = int(m.group(1)) / fig["seconds"]
            fig["replayed"] = int(m.group(2))
        else:
            fig["rollbacks_per_s"] = 0.0
        m = re.search(r"final digest sim=(\d+) frames=\d+ master=([0-9a-f]+)", out)
        if m:
            fig["digest"] = m.group(2)
            fig["final_sim"] = int(m.group(1))
    g = gaps(os.path.join(folder, "out.raw"))
    if g:
        fig.update(gap_share=g[0], gap_count=g[1], gap_longest_ms=g[2], sound_s=g[3])
    return fig


def main():
    # A stop from outside still ends the seats, the X server and the namespaces (the finally below).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("rom")
    ap.add_argument("--seats", type=int, default=2)
    ap.add_argument("--mode", choices=("rollback", "delay", "solo"), default="rollback")
    ap.add_argument("--delay", type=int, default=3)
    ap.add_argument("--ticks", type=int, default=1500)
    ap.add_argument("--latency-ms", type=int, default=40)
    ap.add_argument("--jitter-ms", type=int, default=0)
    ap.add_argument("--loss-pct", type=int, default=0)
    ap.add_argument("--netns", action="store_true")
    ap.add_argument("--cut", help="AT:SECONDS, a cut of the link in both namespaces")
    ap.add_argument("--pause", help="AT:SECONDS:SEAT, the seat's program stopped (SIGSTOP) for SECONDS: a hiccup")
    ap.add_argument("--shot", type=float, action="append", default=[], help="each window's picture AT seconds in")
    ap.add_argument("--display", help="an X display to use instead of a new Xvfb")
    ap.add_argument("--keep", help="a folder for the seats' folders")
    ap.add_argument("--env", action="append", default=[], help="NAME=VALUE for every seat")
    args = ap.parse_args()

    root = args.keep or tempfile.mkdtemp(prefix="match_measure-")
    if args.keep:
        shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root, exist_ok=True)
    solo = args.mode == "solo"
    seats = 1 if solo else args.seats
    # One X display a seat: a window the others cover shows nothing to a picture of it.
    xvfbs, displays = [], []
    for _ in range(seats):
        x, d = (None, args.display) if args.display else start_xvfb()
        xvfbs.append(x)
        displays.append(d)
    display = displays[0]
    nets = Namespaces(args.latency_ms, args.jitter_ms, args.loss_pct) if args.netns and not solo else None
    procs = []
    try:
        ports = free_ports(seats)
        for seat in range(seats):
            d = os.path.join(root, "seat%d" % seat)
            os.makedirs(d)
            shutil.copy(args.rom, os.path.join(d, "rom.sfc"))
            with open(os.path.join(d, "config.ini"), "w") as f:
                f.write("[Graphics]\nNewRenderer = 1\n[Sound]\nAudioFreq = 48000\n")
            env = {k: v for k, v in os.environ.items() if not re.match(r"(QUILLON_|TND_|SNES_|RNET_)", k)}
            env.update({"DISPLAY": displays[seat], "SDL_VIDEODRIVER": "x11", "SDL_AUDIODRIVER": "disk",
                        "SDL_AUDIO_DISK_OUTPUT_FILE": "out.raw", "QUILLON_NO_LAUNCHER": "1",
                        "QUILLON_RUN_FRAMES": str(args.ticks), "QUILLON_NET_TEST_INPUT": str(11 * (seat + 1))})
            if not solo:
                ip = nets.ip(seat) if nets else "127.0.0.1"
                host_ip = nets.ip(0) if nets else "127.0.0.1"
                env.update({"SNES_NETPLAY": "1", "SNES_NET_SLOT": str(seat), "SNES_NET_SLOTS": str(seats),
                            "SNES_NET_MODE": args.mode, "SNES_NET_DELAY": str(args.delay),
                            "SNES_NET_DIAG": "1", "SNES_NET_DIAG_KEEP_STDERR": "1",
                            "SNES_NET_BIND": "%s:%d" % (ip, ports[seat])})
                if seat == 0:
                    if seats > 2:
                        env["SNES_NET_LAN_HUB"] = "1"
                    else:
                        env["SNES_NET_PEER"] = "%s:%d" % (nets.ip(1) if nets else "127.0.0.1", ports[1])
                else:
                    env["SNES_NET_PEER"] = "%s:%d" % (host_ip, ports[0])
                if seats > 2:
                    env["SNES_MULTITAP"] = "both"
                if not nets:
                    env["RNET_SIM_LATENCY_MS"] = str(args.latency_ms)
                    if args.jitter_ms:
                        env["RNET_SIM_JITTER_MS"] = str(args.jitter_ms)
                    if args.loss_pct:
                        env["RNET_SIM_LOSS_PCT"] = str(args.loss_pct)
            for kv in args.env:
                k, _, v = kv.partition("=")
                env[k] = v
            argv = [os.path.abspath(args.program), "--config", "config.ini", "rom.sfc"]
            if nets:
                argv = ["ip", "netns", "exec", nets.ns(seat)] + argv
            out = open(os.path.join(d, "out.txt"), "w")
            procs.append(subprocess.Popen(argv, cwd=d, env=env, stdout=out, stderr=subprocess.STDOUT,
                                          start_new_session=True))
        started = time.monotonic()
        events = []
        if args.cut and nets:
            at, secs = (float(x) for x in args.cut.split(":"))
            events += [(at, "cut", True), (at + secs, "cut", False)]
        if args.pause:
            at, secs, seat = args.pause.split(":")
            events += [(float(at), "pause", (int(seat), True)), (float(at) + float(secs), "pause", (int(seat), False))]
        events += [(at, "shot", at) for at in args.shot]
        events.sort(key=lambda e: e[0])
        # Times count from the first seat's first tick (its netplay log).
        match_start = None
        limit = 120 + args.ticks / 60.0 * 4
        while any(p.poll() is None for p in procs) and time.monotonic() - started < limit:
            if match_start is None:
                # The first diagnostics sample with a tick run (two a second).
                diag = glob.glob(os.path.join(root, "seat0", "saves", "netplay", "net_diag_*.jsonl"))
                if solo or (diag and '"running":1,"sim_tick":' in open(diag[0], errors="replace").read()
                            and re.search(r'"running":1,"sim_tick":[1-9]', open(diag[0], errors="replace").read())):
                    match_start = time.monotonic()
            elif events and time.monotonic() - match_start >= events[0][0]:
                at, kind, v = events.pop(0)
                if kind == "cut":
                    nets.cut(v)
                    print("%.1f s: link %s" % (at, "cut" if v else "back"))
                elif kind == "pause":
                    os.killpg(procs[v[0]].pid, signal.SIGSTOP if v[1] else signal.SIGCONT)
                    print("%.1f s: seat %d %s" % (at, v[0], "stopped" if v[1] else "goes on"))
                else:
                    for seat, d in enumerate(displays):
                        png = os.path.join(root, "shot_%.1fs_seat%d.png" % (v, seat))
                        subprocess.run("xwd -root -silent -display %s | xwdtopnm 2>/dev/null | pnmtopng > %s" %
                                       (d, png), shell=True)
                        print("%.1f s: picture %s" % (at, png))
            time.sleep(0.02)
        for p in procs:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
            p.wait()
    finally:
        if nets:
            nets.cut(False)
            nets.close()
        for x in xvfbs:
            if x:
                x.terminate()  # not a kill: the server removes its lock file and socket itself
                try:
                    x.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    x.kill()
                    x.wait()
    failed = False
    digests = set()
    for seat, p in enumerate(procs):
        f = seat_figures(os.path.join(root, "seat%d" % seat), solo)
        digests.add(f.get("digest"))
        failed = failed or p.returncode != 0
        print("seat %d: status %d, ticks/s %.1f (past 5 s %.1f), presents/tick %.2f, rollbacks/s %.2f, sound gaps "
              "%.1f %% (%d, longest %.0f ms, %.1f s), sim %s, digest %s" %
              (seat, p.returncode, f.get("ticks_per_s", 0), f.get("steady_ticks_per_s", f.get("ticks_per_s", 0)),
               f.get("presents_per_tick", 0),
               f.get("rollbacks_per_s", 0), 100 * f.get("gap_share", 1), f.get("gap_count", 0),
               f.get("gap_longest_ms", 0), f.get("sound_s", 0), f.get("final_sim", f.get("sim")), f.get("digest")))
    if not solo and (len(digests) != 1 or None in digests):
        print("digests DIFFER or missing")
        failed = True
    elif not solo:
        print("digests equal")
    if not args.keep:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
