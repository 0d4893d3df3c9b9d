#!/usr/bin/env python3
"""lobby_cli processes against the lobby test service, once per road a match
can take: a host with two guests on the direct road, and a host with one
guest over the server's input relay and over the host relay; with coturn
installed (the STUN server the lobby hands out), a host and two guests whose
room ICE hub connects them before the launch hands the agents over. Each process
prints the launch record it took; the binds and peers are checked per road.
Exits 0 when every road gave what it should."""
import os
import re
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from cli_program import HANG_BOUND, Program, wait_for_stun  # noqa: E402


def start_coturn(tmp):
    if not os.path.exists("/usr/bin/turnserver"):
        return None, 0
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    conf = os.path.join(tmp, "turnserver.conf")
    with open(conf, "w") as f:
        f.write("listening-ip=127.0.0.1\nrelay-ip=127.0.0.1\nlistening-port=%d\nmin-port=%d\nmax-port=%d\n"
                "lt-cred-mech\nuser=roads:roads-pw\nrealm=tindral.test\nfingerprint\nno-tcp\nno-tls\nno-dtls\n"
                "no-tcp-relay\nno-cli\nallow-loopback-peers\nno-multicast-peers\nuserdb=%s/turndb\n"
                "pidfile=%s/turnserver.pid\nlog-file=%s/turnserver.log\nsimple-log\nno-stdout-log\n"
                % (port, 43000 + port % 1000, 43000 + port % 1000 + 20, tmp, tmp, tmp))
    return subprocess.Popen(["/usr/bin/turnserver", "-c", conf], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL), port


def run_road(service, cli, tmp, name, service_args, host_args, guests):
    # The service outlives any wait below; the script ends it.
    svc = subprocess.Popen([sys.executable, service, "--lifetime", "600",
                            "--transcript", os.path.join(tmp, name + ".jsonl")] + service_args,
                           stdout=subprocess.PIPE, text=True)
    procs = []
    try:
        line = svc.stdout.readline()
        if not line.startswith("PORT "):
            return None
        url = "ws://127.0.0.1:%s/" % line.split()[1]
        slots = str(1 + len(guests))
        ice = "--ice" in host_args
        # Each process stays until every one has taken its launch and the script closes its input.
        stay = ["--until-eof", "--seconds", "300"]
        procs.append(Program([cli, "--url", url, "--name", "Ana", "--create", name, "--start",
                              "--max-slots", slots] + stay + host_args))
        procs[0].wait(r"room L1, hosting")
        # The guests join one after another, so they take the seats in their order.
        for i, g in enumerate(guests):
            procs.append(Program([cli, "--url", url, "--name", g, "--join-first", "--max-slots", slots] + stay
                                 + (["--ice"] if ice else [])))
            procs[-1].wait(r"room L1, guest, %d member" % (i + 2))
        for p in procs:
            p.wait(r"ice handover: " if ice else r"launch: ")
        return [p.finish()[0] for p in procs]
    finally:
        for p in procs:
            p.stop()
        svc.terminate()
        svc.wait(timeout=HANG_BOUND)


def launch_of(out):
    m = re.search(r"launch: session \d+, bind (\S*), peer (\S*), server relay (\d), host relay (\d), ice (\d)", out)
    return m.groups() if m else None


def main():
    service, cli = sys.argv[1], sys.argv[2]
    # The ICE roads' agents gather on loopback, where the peers are, so a
    # machine whose only interface is loopback runs them too.
    os.environ.setdefault("RNET_HOST_ICE_BIND", "127.0.0.1")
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
        turn, turn_port = start_coturn(tmp)
        try:
            if turn:
                roads.append(("ice", ["--launch-transport", "host", "--turn-password", "roads-pw", "--stun-port",
                                      str(turn_port), "--turn-port", str(turn_port)], ["--ice"], ["Bo", "Cy"],
                              [("0.0.0.0:0", "", "0", "1"), ("0.0.0.0:0", "", "0", "1"), ("0.0.0.0:0", "", "0", "1")]))
                handovers = {0: "ice handover: 2 agent(s)", 1: "ice handover: 1 agent(s)",
                             2: "ice handover: 1 agent(s)"}
            else:
                print("turnserver is not installed; the ICE road is skipped")
            for name, svc_args, host_args, guests, expect in roads:
                try:
                    if name == "ice":
                        wait_for_stun(turn_port)  # coturn answers before the agents gather
                    outs = run_road(service, cli, tmp, name, svc_args, host_args, guests)
                except AssertionError as e:
                    failed.append("%s: %s" % (name, e))
                    continue
                if outs is None:
                    failed.append(name + ": service did not start")
                    continue
                for i, (out, want) in enumerate(zip(outs, expect)):
                    got = launch_of(out)
                    print("%s #%d: %s" % (name, i, got))
                    ok = got is not None and all(re.fullmatch(w, g) for w, g in zip(want, got[:4]))
                    if ok and name == "ice":
                        ok = got[4] == "1" and handovers[i] in out
                    if not ok:
                        failed.append("%s #%d" % (name, i))
                        print(out)
        finally:
            if turn:
                turn.terminate()
                turn.wait(timeout=HANG_BOUND)
    for f in failed:
        print("FAILED:", f)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
