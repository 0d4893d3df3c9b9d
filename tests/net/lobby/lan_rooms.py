#!/usr/bin/env python3
"""Serverless rooms between real processes of lan_cli.

  lan_rooms.py LAN_CLI direct   join, refusals (password, full), leave and rejoin, chat and start on 127.0.0.1
  lan_rooms.py LAN_CLI file     the room file in a temporary folder edited by several processes at once
  lan_rooms.py LAN_CLI netns    one real broadcast between two network namespaces joined by a veth pair

Exits 0 when everything was seen, 1 on a failure, 77 when namespaces are refused here."""
import os
import re
import socket
import stat
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from cli_program import HANG_BOUND, Program  # noqa: E402

SKIP = 77


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def run(cli, *args, timeout=60):  # a hang bound
    p = subprocess.run([cli] + list(args), capture_output=True, text=True, timeout=timeout)
    return p.returncode, p.stdout


def check(name, ok, detail=""):
    print("%s: %s %s" % ("ok" if ok else "FAIL", name, detail))
    if not ok:
        raise AssertionError(name)


def direct(cli):
    port = free_port()
    ep = "127.0.0.1:%d" % port
    with tempfile.TemporaryDirectory() as tmp:
        room_file = os.path.join(tmp, "netplay_lan_lobby.txt")
        host = Program([cli, "host", "--bind", ep, "--game", "Tindral", "--version", "1.0", "--password", "pw",
                        "--name", "Ana", "--room", "Den", "--file", room_file, "--seconds", "300"])
        try:
            host.wait("^HOSTING")
            # A reply within 30 s (a hang bound): the refusals are the verdict.
            join = [cli, "join", "--host", ep, "--game", "Tindral", "--version", "1.0", "--timeout", "30000"]
            rc, text = run(*join, "--password", "nope", "--name", "Bo")
            check("wrong password refused", rc == 3 and "REFUSED -3" in text, text)
            rc, text = run(*join, "--game", "Other", "--password", "pw", "--name", "Bo")
            check("other game refused", rc == 3 and "REFUSED -4" in text, text)
            # Bo keeps the seat until told to go (its standard input closed).
            bo = Program(join + ["--password", "pw", "--name", "Bo", "--say", "hello\rthere", "--seconds", "120",
                                 "--leave", "--until-eof"])
            host.wait("^JOINED Bo")
            check("host heard the chat", "Bo: hello there" in host.wait("^CHAT").string)
            rc, text = run(cli, "file", room_file, "read", "--game", "Tindral")
            check("the room file names the guest", "guest=Bo" in text, text)
            rc, text = run(*join, "--password", "pw", "--name", "Cy")
            check("second guest refused while the seat is taken", "REFUSED -2" in text, text)
            bo_out, _ = bo.finish()
            check("guest joined and left", "JOINED host=Ana guest=Bo" in bo_out and "LEAVE rc=0" in bo_out, bo_out)
            host.wait("^LEFT")
            cy = Program(join + ["--password", "pw", "--name", "Cy", "--seconds", "120"])
            host.wait("^JOINED Cy")
            host.send("chat welcome Cy\nstart\n")
            cy.wait("^START ")
            cy_out, _ = cy.finish()
            check("rejoin after the leave", "JOINED host=Ana guest=Cy" in cy_out, cy_out)
            check("guest got the host's chat", "CHAT host Ana: welcome Cy" in cy_out, cy_out)
            check("guest got the start", "START session=24301 delay=3 prediction=4" in cy_out, cy_out)
            host.send("quit\n")
            host.wait("^CLOSED")
            host.proc.wait(timeout=60)
            check("host removed the room file", not os.path.exists(room_file))
        finally:
            host.stop()


def file_test(cli):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "netplay_lan_lobby.txt")
        rc, text = run(cli, "file", path, "read")
        check("no file", "RC -1" in text, text)
        # An older host's file: the first form, then edited by a current program.
        with open(path, "w") as f:
            f.write("RNET_LAN_LOBBY_1\nDen\nTindral\n1.0\n127.0.0.1:7777\nAna\n\n\n0\n1\n")
        rc, text = run(cli, "file", path, "read", "--game", "Tindral", "--version", "1.0")
        check("first form reads", "delay=2 rollback=0 prediction=4" in text, text)
        rc, text = run(cli, "file", path, "join", "--name", "Bo")
        check("join of a first-form file", "guest=Bo" in text, text)
        with open(path) as f:
            check("rewritten in the current form", f.readline() == "RNET_LAN_LOBBY_3\n")
        check("created 0600", stat.S_IMODE(os.stat(path).st_mode) == 0o600)
        rc, text = run(cli, "file", path, "join", "--name", "Cy")
        check("seat taken", "RC -2" in text, text)
        run(cli, "file", path, "kick")
        rc, text = run(cli, "file", path, "join", "--name", "Cy")
        check("rejoin after kick", "guest=Cy" in text, text)
        with open(path, "a") as f:
            f.write("a-newer-line\n")
        # Many processes edit and read at once: every read sees a whole room and
        # the newer line survives every rewrite.
        procs = []
        for i in range(12):
            procs.append(subprocess.Popen([cli, "file", path, "started", str(i % 2)], stdout=subprocess.PIPE,
                                          text=True))
            procs.append(subprocess.Popen([cli, "file", path, "host-slot", str(i % 2)], stdout=subprocess.PIPE,
                                          text=True))
            procs.append(subprocess.Popen([cli, "file", path, "read", "--game", "Tindral"], stdout=subprocess.PIPE,
                                          text=True))
        results = [p.communicate(timeout=HANG_BOUND)[0] for p in procs]
        check("every edit and read succeeded", all("RC 0" in r for r in results),
              [r for r in results if "RC 0" not in r])
        with open(path) as f:
            body = f.read()
        check("newer line kept", body.endswith("a-newer-line\n"), body)
        check("no temporary files left", sorted(os.listdir(tmp)) == ["netplay_lan_lobby.txt",
                                                                   "netplay_lan_lobby.txt.lock"], os.listdir(tmp))
        run(cli, "file", path, "leave-guest")
        rc, text = run(cli, "file", path, "read")
        check("guest left", "guest= started=0" in text, text)
        run(cli, "file", path, "leave-host")
        check("host leave deletes", not os.path.exists(path))


def netns(cli):
    if os.geteuid() != 0:
        print("SKIP: network namespaces need root")
        return SKIP
    tag = "%x%x" % (os.getpid() & 0xffff, int(time.time() * 1000) & 0xfff)
    ns_a, ns_b = "tindral-lan-%s-a" % tag, "tindral-lan-%s-b" % tag
    dev_a, dev_b = ("vl%sa" % tag)[:15], ("vl%sb" % tag)[:15]
    made = []
    listener = None

    def ip(*args):
        return subprocess.run(["ip"] + list(args), capture_output=True, text=True)

    try:
        for n in (ns_a, ns_b):
            r = ip("netns", "add", n)
            if r.returncode != 0:
                print("SKIP: this machine refuses network namespaces (%s)" % r.stderr.strip())
                return SKIP
            made.append(n)
        steps = [("link", "add", dev_a, "type", "veth", "peer", "name", dev_b),
                 ("link", "set", dev_a, "netns", ns_a), ("link", "set", dev_b, "netns", ns_b),
                 ("-n", ns_a, "addr", "add", "10.213.7.1/24", "dev", dev_a),
                 ("-n", ns_b, "addr", "add", "10.213.7.2/24", "dev", dev_b),
                 ("-n", ns_a, "link", "set", dev_a, "up"), ("-n", ns_b, "link", "set", dev_b, "up"),
                 ("-n", ns_a, "link", "set", "lo", "up"), ("-n", ns_b, "link", "set", "lo", "up"),
                 # The limited broadcast leaves by the route to it; inside the namespace that is the veth.
                 ("-n", ns_a, "route", "add", "default", "dev", dev_a)]
        for s in steps:
            r = ip(*s)
            if r.returncode != 0:
                print("SKIP: could not build the namespaces (%s: %s)" % (" ".join(s), r.stderr.strip()))
                return SKIP
        listener = Program(["ip", "netns", "exec", ns_b, cli, "beacon", "listen", "--seconds", "60", "--first"])
        listener.wait("^LISTENING 48777")
        rc, text = run("ip", "netns", "exec", ns_a, cli, "beacon", "announce", "--id", "lan:10.213.7.1:7777",
                       "--endpoint", "10.213.7.1:7777", "--room", "Den", "--seconds", "2.5")
        # At most once a second (at 0, 1 and 2 s); a starved announcer may send fewer, never none.
        sent = re.search(r"SENT (\d+)", text)
        check("announcer sent no more than once a second", rc == 0 and sent and 1 <= int(sent.group(1)) <= 3, text)
        heard = listener.wait("^HEARD").string.rstrip("\n")
        check("listener in the other namespace heard the room",
              heard == "HEARD lan:10.213.7.1:7777 10.213.7.1:7777 Den", heard)
        listener.proc.wait(timeout=60)
        rc, text = run("ip", "netns", "exec", ns_a, cli, "beacon", "announce", "--id", "x",
                       "--endpoint", "8.8.4.4:7777", "--seconds", "0.1")
        check("a public endpoint is not announced", "REFUSED endpoint" in text, text)
    finally:
        if listener:
            listener.stop()
        for n in reversed(made):
            ip("netns", "del", n)  # takes its veth end, and so the pair, with it
    return 0


def main():
    cli, what = sys.argv[1], sys.argv[2]
    try:
        if what == "direct":
            direct(cli)
        elif what == "file":
            file_test(cli)
        elif what == "netns":
            return netns(cli)
        else:
            print("unknown test %r" % what)
            return 1
    except (AssertionError, subprocess.TimeoutExpired) as e:
        print("FAIL: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
