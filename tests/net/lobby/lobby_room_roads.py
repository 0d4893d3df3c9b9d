#!/usr/bin/env python3
"""lobby_cli processes against the lobby test service, once per road a match
can take: a host with two guests on the direct road, and a host with one
guest over the server's input relay and over the host relay. Each process
prints the launch record it took; the binds and peers are checked per road.
Exits 0 when every road gave what it should."""
import os
import re
import subprocess
import sys
import tempfile
import time


def run_road(service, cli, tmp, name, service_args, host_args, guests):
    svc = subprocess.Popen([sys.executable, service, "--lifetime", "30",
                            "--transcript", os.path.join(tmp, name + ".jsonl")] + service_args,
                           stdout=subprocess.PIPE, text=True)
    try:
        line = svc.stdout.readline()
        if not line.startswith("PORT "):
            return None
        url = "ws://127.0.0.1:%s/" % line.split()[1]
        slots = str(1 + len(guests))
        host = subprocess.Popen([cli, "--url", url, "--name", "Ana", "--create", name, "--start",
                                 "--max-slots", slots, "--seconds", "5"] + host_args,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        time.sleep(0.4)
        procs = []
        for g in guests:
            procs.append(subprocess.Popen([cli, "--url", url, "--name", g, "--join-first", "--max-slots", slots,
                                           "--seconds", "4"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                          text=True))
            time.sleep(0.3)
        outs = [p.communicate(timeout=20)[0] for p in procs]
        return [host.communicate(timeout=20)[0]] + outs
    finally:
        svc.terminate()
        svc.wait(timeout=10)


def launch_of(out):
    m = re.search(r"launch: session \d+, bind (\S*), peer (\S*), server relay (\d), host relay (\d), ice (\d)", out)
    return m.groups() if m else None


def main():
    service, cli = sys.argv[1], sys.argv[2]
    guest_bind = r"0\.0\.0\.0:7[789]\d\d"
    roads = [
        # name, service args, host args, guests, expected (bind, peer, server relay, host relay) per process
        ("direct", [], [], ["Bo", "Cy"],
         [("0.0.0.0:7777", r"127\.0\.0\.1:7[789]\d\d", "0", "0"), (guest_bind, "127.0.0.1:7777", "0", "0"),
          (guest_bind, "127.0.0.1:7777", "0", "0")]),
        ("input-relay", [], ["--input-relay"], ["Bo"],
         [("0.0.0.0:0", "127.0.0.1:7777", "1", "0"), ("0.0.0.0:0", "127.0.0.1:7777", "1", "0")]),
        ("host-relay", ["--launch-transport", "host"], ["--relay-host"], ["Bo"],
         [("0.0.0.0:7777", "", "0", "1"), (guest_bind, "127.0.0.1:7777", "0", "1")]),
    ]
    failed = []
    with tempfile.TemporaryDirectory() as tmp:
        for name, svc_args, host_args, guests, expect in roads:
            outs = run_road(service, cli, tmp, name, svc_args, host_args, guests)
            if outs is None:
                failed.append(name + ": service did not start")
                continue
            for i, (out, want) in enumerate(zip(outs, expect)):
                got = launch_of(out)
                print("%s #%d: %s" % (name, i, got))
                ok = got is not None and all(re.fullmatch(w, g) for w, g in zip(want, got[:4]))
                if not ok:
                    failed.append("%s #%d" % (name, i))
                    print(out)
    for f in failed:
        print("FAILED:", f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
