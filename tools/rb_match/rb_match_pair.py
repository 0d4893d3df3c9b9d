#!/usr/bin/env python3
"""Two rb_match programs, host and guest, in one benchmark-style match.

  rb_match_pair.py <rb_match binary> [--ticks N] [--delay D] [--latency-ms L]
                   [--jitter-ms J] [--loss-pct P] [--hz H] [--runs R] [--logs DIR]
                   [--netns] [-- extra rb_match args]

Both run on loopback under the session's link simulator (RNET_SIM_LATENCY_MS
and friends, each way), or with --netns in two network namespaces joined by
a real delaying wire (a vde switch on a tap in each, vde's wirefilter between
them adding L ms each way, J ms of jitter; loss from nftables in each
namespace; needs root), on a fixed schedule of H frames a second, and the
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
import shutil
import signal
import subprocess
import sys
import tempfile
import time


class VdeLink:
    """Namespaces <tag>a (10.79.0.1) and <tag>b (10.79.0.2), each with a vde
    switch on a tap, and wirefilter plugged between the two switches."""

    def __init__(self, latency_ms, jitter_ms, loss_pct):
        self.tag = "rbm%d" % os.getpid()
        self.dir = tempfile.mkdtemp(prefix="rb_match_netns-")
        self.made, self.daemons = [], []
        try:
            for role, cidr in (("a", "10.79.0.1/24"), ("b", "10.79.0.2/24")):
                ns, tap, sock = self.ns(role), self.tag + role, os.path.join(self.dir, "sw" + role)
                self.run("ip", "netns", "add", ns)
                self.made.append(ns)
                self.run("ip", "-n", ns, "link", "set", "lo", "up")
                self.daemon(["ip", "netns", "exec", ns, "vde_switch", "-s", sock, "-t", tap, "-d", "-p"], "sw" + role)
                self.run("ip", "-n", ns, "addr", "add", cidr, "dev", tap)
                self.run("ip", "-n", ns, "link", "set", tap, "up")
                if loss_pct > 0:
                    rules = os.path.join(self.dir, "loss-%s.nft" % role)
                    with open(rules, "w") as f:
                        f.write("table inet loss {\n  chain in {\n    type filter hook input priority 0; policy "
                                "accept;\n    meta l4proto udp numgen random mod 100 < %d drop\n  }\n}\n" % loss_pct)
                    self.run("ip", "netns", "exec", ns, "nft", "-f", rules)
            delay = str(latency_ms) + ("+%d" % jitter_ms if jitter_ms else "")
            self.daemon(["wirefilter", "-v", "%s/swa:%s/swb" % (self.dir, self.dir), "-d", delay, "--daemon",
                         "--pidfile"], "wire")
        except Exception:
            self.close()
            raise

    def ns(self, role):
        return self.tag + role

    def run(self, *argv):
        subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    def daemon(self, argv, name):
        pidfile = os.path.join(self.dir, name + ".pid")
        self.run(*(argv + [pidfile]))
        for _ in range(200):
            try:
                with open(pidfile) as f:
                    self.daemons.append(int(f.read().split()[0]))
                    return
            except (OSError, ValueError, IndexError):
                time.sleep(0.01)
        raise RuntimeError("%s wrote no pid" % name)

    def close(self):
        for pid in self.daemons:
            try:
                os.kill(pid, signal.SIGTERM)
            except OSError:
                pass
        time.sleep(0.05)
        for pid in self.daemons:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        for ns in reversed(self.made):
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.dir, ignore_errors=True)


def one_match(args, extra, link=None):
    env = dict(os.environ)
    if link is None:
        env["RNET_SIM_LATENCY_MS"] = str(args.latency_ms)
        if args.jitter_ms:
            env["RNET_SIM_JITTER_MS"] = str(args.jitter_ms)
        if args.loss_pct:
            env["RNET_SIM_LOSS_PCT"] = str(args.loss_pct)
        host_argv, guest_argv, host_ip, guest_ip = [args.binary], [args.binary], "127.0.0.1", "127.0.0.1"
    else:
        host_argv = ["ip", "netns", "exec", link.ns("a"), args.binary]
        guest_argv = ["ip", "netns", "exec", link.ns("b"), args.binary]
        host_ip, guest_ip = "10.79.0.1", "10.79.0.2"
    common = ["--ticks", str(args.ticks), "--delay", str(args.delay), "--hz", str(args.hz)] + extra
    # Each side writes to a file: a pipe read only at the end would fill and
    # stop a side that logs much.
    files = [tempfile.TemporaryFile(mode="w+") for _ in range(4)]
    host = subprocess.Popen(host_argv + ["host", "--bind", host_ip + ":0"] + common, stdout=subprocess.PIPE,
                            stderr=files[1], env=env, text=True)
    port = None
    line = host.stdout.readline()
    m = re.match(r"port (\d+)", line)
    if m:
        port = m.group(1)
    if not port:
        host.kill()
        return None, "the host printed no port"
    guest = subprocess.Popen(guest_argv + ["guest", "--bind", guest_ip + ":0", "--peer", host_ip + ":" + port] + common,
                             stdout=files[2],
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
    ap.add_argument("--netns", action="store_true", help="two namespaces and a vde wire instead of the simulator")
    args, extra = ap.parse_known_args()
    extra = [e for e in extra if e != "--"]
    link = VdeLink(args.latency_ms, args.jitter_ms, args.loss_pct) if args.netns else None
    try:
        return run_matches(args, extra, link)
    finally:
        if link:
            link.close()


def run_matches(args, extra, link):
    failed = False
    for run in range(args.runs):
        started = time.monotonic()
        sides, why = one_match(args, extra, link)
        if not sides:
            print("run %d: %s" % (run + 1, why))
            failed = True
            continue
        h, g = sides
        equal = h["digest"] == g["digest"] and h["digest"] != "00000000"
        failed = failed or not equal
        print("run %d: %s, round trip %d ms, delay %d -> %s/%s (max %s/%s), ticks/s %s/%s, episodes %s/%s, "
              "replayed %s/%s, invented %s/%s, digests %s (%s), %.1f s" %
              (run + 1, "namespaces" if link else "simulator", 2 * args.latency_ms, args.delay, h["delay"],
               g["delay"], h["delay_max"], g["delay_max"],
               h["ticks_per_s"], g["ticks_per_s"], h["episodes"], g["episodes"], h["replayed"], g["replayed"],
               h["invented"], g["invented"], "equal" if equal else "DIFFER", h["digest"],
               time.monotonic() - started))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
