#!/usr/bin/env python3
"""Two TindralRecomp programs in a direct-IP match (SNES_NET_BIND/PEER, the
default session id 1) in namespaces h and g behind a router r, and a third
host x on the router that forges datagrams with the guest's or the host's
address and port through a raw socket while the match runs: 3,000 INPUT
datagrams for seat 1 to the host, a save-state transfer in the host's name
to the guest every 20 s, and once the inputs are out a BYE in the guest's name.

  forge_match.py PROGRAM ROM [--ticks T] [--mode delay|rollback] [--no-forge] [--keep DIR]

The stranger never sees the match's traffic: it knows only the two endpoints
and the configured session id. At the host and the guest nftables counts the
datagrams without a UDP checksum, which only the stranger's are, so the run
says how many of them arrived. For each seat it prints the match's figures
(ticks a second, the last tick, the digest) and the session's lines about the
agreed id, desyncs, stalls and transfers. Needs root (namespaces, a raw
socket), Xvfb and nftables.
"""
import argparse, os, re, shutil, signal, socket, struct, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import match_measure as mm  # noqa: E402  (its Xvfb start and seat figures)

T = "fm%d" % os.getpid()
HOST, GUEST, STRANGER = "10.9.1.2", "10.9.2.2", "10.9.3.2"
HPORT, GPORT = 47001, 47002
MAGIC = 0x524E4554
SID = 1


def sh(*a):
    subprocess.run(a, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def ns(r):
    return T + r


def build():
    for r in "rhgx":
        sh("ip", "netns", "add", ns(r))
        sh("ip", "-n", ns(r), "link", "set", "lo", "up")
    for side, cidr_r, cidr_s in (("h", "10.9.1.1/24", "10.9.1.2/24"), ("g", "10.9.2.1/24", "10.9.2.2/24"),
                                 ("x", "10.9.3.1/24", "10.9.3.2/24")):
        a, b = T + side + "0", T + side + "1"
        sh("ip", "link", "add", a, "type", "veth", "peer", "name", b)
        sh("ip", "link", "set", a, "netns", ns("r"))
        sh("ip", "link", "set", b, "netns", ns(side))
        sh("ip", "-n", ns("r"), "addr", "add", cidr_r, "dev", a)
        sh("ip", "-n", ns("r"), "link", "set", a, "up")
        sh("ip", "-n", ns(side), "addr", "add", cidr_s, "dev", b)
        sh("ip", "-n", ns(side), "link", "set", b, "up")
        sh("ip", "-n", ns(side), "route", "add", "default", "via", cidr_r.split("/")[0])
    sh("ip", "netns", "exec", ns("r"), "sysctl", "-qw", "net.ipv4.ip_forward=1")
    sh("ip", "netns", "exec", ns("r"), "sysctl", "-qw", "net.ipv4.conf.all.rp_filter=0")
    sh("ip", "netns", "exec", ns("r"), "sysctl", "-qw", "net.ipv4.conf.%sx0.rp_filter=0" % T)
    # Counts, at the host and the guest, the datagrams without a UDP checksum:
    # only the stranger's (the system sums every real socket's).
    for side in "hg":
        rules = "table inet seen {\n chain in {\n  type filter hook input priority -5; policy accept;\n" \
                "  udp checksum 0 counter\n }\n}\n"
        subprocess.run(["ip", "netns", "exec", ns(side), "nft", "-f", "-"], input=rules, text=True, check=True)
    time.sleep(1.5)  # the carriers


def teardown():
    for r in "rhgx":
        subprocess.run(["ip", "netns", "del", ns(r)], stderr=subprocess.DEVNULL)


def fnv(b):
    h = 0x811C9DC5
    for x in b:
        h = ((h ^ x) * 16777619) & 0xFFFFFFFF
    return h


def seal(b):
    return b + struct.pack("<I", fnv(b))


def input_msg(first_tick):
    b = struct.pack("<IHIBBHI", MAGIC, 4, SID, 1, 21, 0, 0)
    for k in range(21):
        b += struct.pack("<IH", first_tick + k, 3) + b"\xee\xee\xee"
    return seal(b)


def state_begin(xid):
    return seal(struct.pack("<IHIBBBBIII", MAGIC, 8, SID, 0, 1, 0, 0, xid, 65536, 0x12345678))


def bye():
    return seal(struct.pack("<IHIBBBB", MAGIC, 7, SID, 1, 0, 0, 0))


def forged(raw, src, sport, dst, dport, payload):
    udp = struct.pack("!HHHH", sport, dport, 8 + len(payload), 0) + payload
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0, socket.inet_aton(src),
                     socket.inet_aton(dst))
    raw.sendto(ip + udp, (dst, 0))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("rom")
    ap.add_argument("--ticks", type=int, default=3600)
    ap.add_argument("--mode", default="delay")
    ap.add_argument("--no-forge", action="store_true")
    ap.add_argument("--keep", default=os.path.join(tempfile.gettempdir(), "forge_match"))
    args = ap.parse_args()
    shutil.rmtree(args.keep, ignore_errors=True)
    os.makedirs(args.keep)
    xvfb, display = mm.start_xvfb()
    procs = []
    try:
        build()
        for seat, (me, port, peer) in enumerate(((HOST, HPORT, "%s:%d" % (GUEST, GPORT)),
                                                 (GUEST, GPORT, "%s:%d" % (HOST, HPORT)))):
            d = os.path.join(args.keep, "seat%d" % seat)
            os.makedirs(d)
            shutil.copy(args.rom, os.path.join(d, "rom.sfc"))
            with open(os.path.join(d, "config.ini"), "w") as f:
                f.write("[Graphics]\nNewRenderer = 1\n[Sound]\nAudioFreq = 48000\n")
            env = {k: v for k, v in os.environ.items() if not re.match(r"(QUILLON_|TND_|SNES_|RNET_)", k)}
            env.update({"DISPLAY": display, "SDL_VIDEODRIVER": "x11", "SDL_AUDIODRIVER": "disk",
                        "SDL_AUDIO_DISK_OUTPUT_FILE": "out.raw", "QUILLON_NO_LAUNCHER": "1",
                        "QUILLON_RUN_FRAMES": str(args.ticks), "QUILLON_NET_TEST_INPUT": str(11 * (seat + 1)),
                        "SNES_NETPLAY": "1", "SNES_NET_SLOT": str(seat), "SNES_NET_SLOTS": "2",
                        "SNES_NET_MODE": args.mode, "SNES_NET_DELAY": "3", "SNES_NET_DIAG": "1",
                        "SNES_NET_DIAG_KEEP_STDERR": "1", "SNES_NET_BIND": "%s:%d" % (me, port),
                        "SNES_NET_PEER": peer})
            argv = ["ip", "netns", "exec", ns("hg"[seat]), os.path.abspath(args.program), "--config", "config.ini",
                    "rom.sfc"]
            out = open(os.path.join(d, "out.txt"), "w")
            procs.append(subprocess.Popen(argv, cwd=d, env=env, stdout=out, stderr=subprocess.STDOUT,
                                          start_new_session=True))
        # The stranger's raw socket, in its own namespace.
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        CLONE_NEWNET = 0x40000000
        fd = os.open("/run/netns/" + ns("x"), os.O_RDONLY)
        home = os.open("/proc/self/ns/net", os.O_RDONLY)
        if libc.setns(fd, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns")
        raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
        if libc.setns(home, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), "setns back")
        started = time.monotonic()
        import glob as _glob
        match_start = None
        sent, tick, next_begin, xid = 0, 0, 0.0, 100
        limit = 120 + args.ticks / 60.0 * 4
        while any(p.poll() is None for p in procs) and time.monotonic() - started < limit:
            if match_start is None:
                diag = _glob.glob(os.path.join(args.keep, "seat0", "saves", "netplay", "net_diag_*.jsonl"))
                if diag and '"running":1' in open(diag[0], errors="replace").read():
                    match_start = time.monotonic()
                    print("%.1f s: the match runs; forging%s" % (match_start - started, " nothing" if args.no_forge else ""),
                          flush=True)
            elif not args.no_forge:
                t = time.monotonic() - match_start
                if sent < 3000 and t > 2.0:
                    for _ in range(5):
                        forged(raw, GUEST, GPORT, HOST, HPORT, input_msg(tick))
                        tick = (tick + 21) % 4200
                        sent += 1
                    if sent == 3000:
                        print("%.1f s: 3,000 forged INPUT datagrams sent" % t, flush=True)
                        forged(raw, GUEST, GPORT, HOST, HPORT, bye())
                        print("%.1f s: a forged BYE sent" % t, flush=True)
                if t >= next_begin and t > 2.0:
                    forged(raw, HOST, HPORT, GUEST, GPORT, state_begin(xid))
                    xid += 1
                    print("%.1f s: a forged save-state transfer announced to the guest" % t, flush=True)
                    next_begin = t + 20.0
            time.sleep(0.005)
        for p in procs:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
            p.wait()
        for side, who in (("h", "host"), ("g", "guest")):
            out = subprocess.run(["ip", "netns", "exec", ns(side), "nft", "list", "table", "inet", "seen"],
                                 capture_output=True, text=True).stdout
            m = re.search(r"counter packets (\d+)", out)
            print("forged datagrams that reached the %s: %s" % (who, m.group(1) if m else "?"))
    finally:
        for p in procs:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        teardown()
        xvfb.kill()
        xvfb.wait()
    digests = set()
    for seat, p in enumerate(procs):
        d = os.path.join(args.keep, "seat%d" % seat)
        f = mm.seat_figures(d, False)
        digests.add(f.get("digest"))
        text = open(os.path.join(d, "out.txt"), errors="replace").read()
        notes = [l for l in text.splitlines() if re.search(r"agreed|desync|stall=|xfer_id|peer gone|disconnect", l)]
        print("seat %d: status %d, ticks/s %.1f, sim %s, digest %s, seconds %.1f" %
              (seat, p.returncode, f.get("ticks_per_s", 0), f.get("final_sim", f.get("sim")), f.get("digest"),
               f.get("seconds", 0)))
        for l in notes[:12]:
            print("   ", l)
    print("digests equal" if len(digests) == 1 and None not in digests else "digests DIFFER or missing")


if __name__ == "__main__":
    sys.exit(main())
