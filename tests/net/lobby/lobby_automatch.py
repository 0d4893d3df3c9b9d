#!/usr/bin/env python3
"""Accounts and automatch between lobby_cli processes and the lobby test
service: two players sign in through a recorded "browser" (BROWSER names a
script that writes the URL down), queue (the service wants a signed-in
session), probe the service's UDP echo, get an offer and both accept into one
room; then one declines and the other is queued again; then a stored secret is
refreshed by its proof and signed out. Exits 0 when all of that is seen."""
import json
import os
import re
import stat
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from cli_program import HANG_BOUND, Program  # noqa: E402

RECORDER = '#!/bin/sh\nprintf "%s\\n" "$1" >> "$0.urls"\n'


def start_service(service, tmp, extra):
    # The service outlives any wait below; the script ends it.
    svc = subprocess.Popen([sys.executable, service, "--lifetime", "600", "--transcript",
                            os.path.join(tmp, "t.jsonl"), "--am-need-account", "--auth-pending", "1"] + extra,
                           stdout=subprocess.PIPE, text=True)
    line = svc.stdout.readline()
    if not line.startswith("PORT "):
        svc.terminate()
        raise SystemExit("service did not start")
    return svc, "ws://127.0.0.1:%s/" % line.split()[1]


def run_pair(cli, url, tmp, name_a, args_a, wait_a, name_b, args_b, wait_b):
    """Runs two players side by side until each has printed the lines it waits
    for, then ends both. A wait is a regular expression, or a tuple of the
    arguments of Program.wait."""
    env = dict(os.environ, BROWSER=os.path.join(tmp, "browser"))
    procs = []
    try:
        for name, args in ((name_a, args_a), (name_b, args_b)):
            home = os.path.join(tmp, name)
            os.makedirs(home, exist_ok=True)
            procs.append(Program([cli, "--url", url, "--name", name, "--until-eof", "--seconds", "300"] + args,
                                 cwd=home, env=env))
        for p, lines in zip(procs, (wait_a, wait_b)):
            for line in lines:
                p.wait(*line) if isinstance(line, tuple) else p.wait(line)
        return [p.finish() for p in procs]
    finally:
        for p in procs:
            p.stop()


def main():
    service, cli = sys.argv[1], sys.argv[2]
    checks = []
    with tempfile.TemporaryDirectory() as tmp:
        browser = os.path.join(tmp, "browser")
        with open(browser, "w") as f:
            f.write(RECORDER)
        os.chmod(browser, 0o700)

        # Both accept: one room, the first as host.
        # The offer's answer deadline outlasts any starved player: both answers count.
        svc, url = start_service(service, tmp, ["--am-accept-secs", "120"])
        try:
            (a_out, a_err), (b_out, b_err) = run_pair(
                cli, url, tmp, "Ana", ["--account", "--automatch"], [r"probe round trip", r"automatch room "],
                "Bo", ["--account", "--automatch"], [r"automatch room "])
        finally:
            svc.terminate()
            svc.wait(timeout=HANG_BOUND)
        print(a_out, b_out, sep="\n")
        urls = open(browser + ".urls").read().split()
        secret_a = os.path.join(tmp, "Ana", "netplay_secret")
        checks += [
            ("both signed in", "account: signed in as" in a_out and "account: signed in as" in b_out),
            ("browser got the sign-in pages", len(urls) == 2 and all("/sign-in?code=" in u for u in urls)),
            ("secret file private", stat.S_IMODE(os.stat(secret_a).st_mode) == 0o600),
            ("probe measured", re.search(r"automatch probe round trip \d+ ms", a_out) is not None),
            # Whoever queued first hosts; the two processes race to sign in.
            ("one hosts, one joins", sorted(re.findall(r"automatch room L1, (\w+)", a_out + b_out)) ==
             ["guest", "hosting"] and "automatch room" in a_out and "automatch room" in b_out),
            ("no secret logged", open(secret_a).read().split()[1] not in a_err + a_out),
        ]
        transcript = [json.loads(l) for l in open(os.path.join(tmp, "t.jsonl"))]
        probes = [t for t in transcript if "probe" in t]
        checks.append(("probe datagrams are 14 bytes", probes and all(len(t["probe"]) == 28 for t in probes)))
        # One hello for the welcome, and one more once signed in: the session with the handle.
        hellos = {}
        for t in transcript:
            if t.get("msg", {}).get("op") == "hello":
                hellos[t["conn"]] = hellos.get(t["conn"], 0) + 1
        checks.append(("two hellos a player", sorted(hellos.values()) == [2, 2]))
        queues = [t["msg"] for t in transcript if t.get("msg", {}).get("op") == "automatch_queue"]
        checks.append(("queue requests carry the fingerprint",
                       len(queues) == 2 and all(len(q["titles"][0]["disc_fp"]) == 64 for q in queues)))

        # One declines: the other is queued again; the decliner is idle.
        os.remove(os.path.join(tmp, "t.jsonl"))
        svc, url = start_service(service, tmp, ["--am-accept-secs", "120"])
        try:
            (c_out, _), (d_out, _) = run_pair(
                cli, url, tmp, "Cy", ["--account", "--automatch", "--answer", "decline"],
                [(r"automatch idle", r"answered decline")],
                "Di", ["--account", "--automatch"],
                # The other side may or may not have seen the offer before the
                # decline took it away; either way its log says it is queued again.
                [(r"automatch re-queued", None, "err")])
        finally:
            svc.terminate()
            svc.wait(timeout=HANG_BOUND)
        print(c_out, d_out, sep="\n")
        after_offer = d_out.split("automatch answered accept")[-1]
        checks += [
            ("decliner idle", "automatch answered decline\nlobby_cli: automatch idle" in c_out),
            ("other side queued again", "automatch queued" in after_offer and "automatch room" not in d_out),
        ]

        # A stored secret: refreshed by its proof, then signed out (revoked, file deleted).
        os.remove(os.path.join(tmp, "t.jsonl"))
        # The file names the server that issued it; the new service stands in
        # for that server, so the file names the new service's address.
        player, secret, issuer = open(secret_a).read().split()
        svc, url = start_service(service, tmp, ["--auth-account", "%s:%s" % (player, secret)])
        with open(secret_a, "w") as f:
            f.write("%s %s %s\n" % (player, secret, url))
        try:
            # The program ends by itself once signed out; its time only bounds a hang.
            out = subprocess.run([cli, "--url", url, "--name", "Ana", "--account", "--sign-out", "--seconds", "120"],
                                 cwd=os.path.join(tmp, "Ana"), capture_output=True, text=True, timeout=180).stdout
        finally:
            svc.terminate()
            svc.wait(timeout=HANG_BOUND)
        print(out)
        transcript = [json.loads(l) for l in open(os.path.join(tmp, "t.jsonl"))]
        paths = [t["http"] for t in transcript if "http" in t]
        checks += [
            ("stored sign-in refreshed", "stored sign-in for %s, refreshing" % player in out and
             "account: signed in as stored-" in out),
            ("refresh by challenge and proof", paths[:2] == ["/auth/challenge", "/auth/session"]),
            ("signed out and revoked", "account: signed out" in out and "/auth/secret/revoke" in paths),
            ("secret file deleted", not os.path.exists(secret_a)),
        ]
    failed = [name for name, ok in checks if not ok]
    for name in failed:
        print("FAILED:", name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
