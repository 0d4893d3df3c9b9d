#!/usr/bin/env python3
"""Two lobby_cli processes and coturn (as the STUN server the lobby hands out)
on loopback: one hosts a room, the other lists the rooms and probes the host
over ICE through probe_signal messages. Exits 0 when the prober reports a
measured round trip for the room; 77 (skipped) without coturn."""
import os
import re
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from cli_program import HANG_BOUND, Program, wait_for_stun  # noqa: E402


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    service, cli = sys.argv[1], sys.argv[2]
    if not os.path.exists("/usr/bin/turnserver"):
        print("turnserver is not installed")
        return 77
    with tempfile.TemporaryDirectory() as tmp:
        port = free_udp_port()
        conf = os.path.join(tmp, "turnserver.conf")
        with open(conf, "w") as f:
            f.write("listening-ip=127.0.0.1\nrelay-ip=127.0.0.1\nlistening-port=%d\nmin-port=%d\nmax-port=%d\n"
                    "lt-cred-mech\nuser=probe:probe-pw\nrealm=tindral.test\nfingerprint\nno-tcp\nno-tls\nno-dtls\n"
                    "no-tcp-relay\nno-cli\nallow-loopback-peers\nno-multicast-peers\nuserdb=%s/turndb\n"
                    "pidfile=%s/turnserver.pid\nlog-file=%s/turnserver.log\nsimple-log\nno-stdout-log\n"
                    % (port, 41000 + port % 1000, 41000 + port % 1000 + 20, tmp, tmp, tmp))
        turn = subprocess.Popen(["/usr/bin/turnserver", "-c", conf], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        # The service outlives any wait below; the script ends it.
        svc = subprocess.Popen([sys.executable, service, "--lifetime", "600", "--turn-password", "probe-pw",
                                "--stun-port", str(port), "--turn-port", str(port)],
                               stdout=subprocess.PIPE, text=True)
        players = []
        try:
            line = svc.stdout.readline()
            if not line.startswith("PORT "):
                print("service did not start")
                return 1
            url = "ws://127.0.0.1:%s/" % line.split()[1]
            wait_for_stun(port)  # coturn answers before the agents gather
            # Both stay until the prober has reported and the script closes their input.
            stay = ["--until-eof", "--seconds", "300", "--probe-bind", "127.0.0.1"]
            host = Program([cli, "--url", url, "--name", "Ana", "--create", "demo"] + stay)
            players.append(host)
            host.wait(r"room L1, hosting")
            prober = Program([cli, "--url", url, "--name", "Pat", "--probe"] + stay)
            players.append(prober)
            prober.wait(r"probe L1: round trip")
            p_out, p_err = prober.finish()
            h_out, h_err = host.finish()
        except AssertionError as e:
            print("FAILED:", e)
            return 1
        finally:
            for p in players:
                p.stop()
            svc.terminate()
            svc.wait(timeout=HANG_BOUND)
            turn.terminate()
            turn.wait(timeout=HANG_BOUND)
    print(p_out)
    m = re.search(r"probe L1: round trip (\d+) ms \(measured 1, shown (\d+)\)", p_out)
    checks = [
        ("prober measured the host", m is not None),
        ("the list shows the measurement", m is not None and m.group(1) == m.group(2)),
        ("STUN from the lobby's credentials", "turn_credentials ok stun=127.0.0.1:%d" % port in p_err),
        ("no TURN password logged", "probe-pw" not in p_err + h_err),
    ]
    failed = [n for n, ok in checks if not ok]
    for n in failed:
        print("FAILED:", n)
    if failed:
        print(p_err[-3000:])
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
