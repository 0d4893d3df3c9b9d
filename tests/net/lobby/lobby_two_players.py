#!/usr/bin/env python3
"""Two lobby_cli processes against the lobby test service: one hosts a room,
the other lists and joins it, both chat, the host starts, and both take the
launch with the endpoints the lobby derived; a third asks for a room that is
not there and fails. Exits 0 when all of that is seen."""
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from cli_program import HANG_BOUND, Program  # noqa: E402


def main():
    service, cli = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        # The service outlives any wait below; the script ends it.
        svc = subprocess.Popen([sys.executable, service, "--lifetime", "600", "--turn-password", "TWO-PW",
                                "--transcript", os.path.join(tmp, "t.jsonl")],
                               stdout=subprocess.PIPE, text=True)
        players = []
        try:
            line = svc.stdout.readline()
            if not line.startswith("PORT "):
                print("service did not start")
                return 1
            url = "ws://127.0.0.1:%s/" % line.split()[1]
            # Both run as a test build of another version: the room is created with it.
            env = dict(os.environ, RNET_CHAT_FILTER="1", RNET_LOBBY_GAME_VERSION="9.9-test")
            # Each stays until the script has seen what it waits for and closes its input.
            host = Program([cli, "--url", url, "--name", "Ana", "--create", "demo", "--say", "welcome",
                            "--start", "--until-eof", "--seconds", "300"], env=env)
            players.append(host)
            host.wait(r"room L1, hosting")
            guest = Program([cli, "--url", url, "--name", "Bo", "--join-first", "--say", "f.u.c.k, hello",
                             "--until-eof", "--seconds", "300"], env=env)
            players.append(guest)
            for who, line in ((guest, r"room L1, guest, 2 member"), (guest, r"chat <Bo> .* \(mine\)"),
                              (host, r"chat <Bo> "), (host, r"launch: "), (guest, r"launch: ")):
                who.wait(line)
            g_out, g_err = guest.finish()
            h_out, h_err = host.finish()
            # A room that is not there: the server's error is printed and the run fails.
            missing = subprocess.run([cli, "--url", url, "--name", "Cy", "--join", "NOPE", "--seconds", "3"],
                                     capture_output=True, text=True, timeout=HANG_BOUND, env=env)
        except AssertionError as e:
            print("FAILED:", e)
            return 1
        finally:
            for p in players:
                p.stop()
            svc.terminate()
            svc.wait(timeout=HANG_BOUND)
        sent = [json.loads(l).get("msg", {}) for l in open(os.path.join(tmp, "t.jsonl"))]
    created = [m for m in sent if m.get("op") == "create"]
    print(h_out)
    print(g_out)
    checks = [
        ("host hosts", "room L1, hosting" in h_out),
        ("guest joins", "room L1, guest, 2 member(s)" in g_out),
        ("chat masked for the host", "chat <Bo> *******, hello" in h_out),
        ("chat masked for the guest", "chat <Bo> *******, hello (mine)" in g_out),
        # The guest's port is the first free one from 7778; the host learns it through the room.
        ("host launch", re.search(r"bind 0\.0\.0\.0:7777, peer 127\.0\.0\.1:77[789]\d, server relay 0", h_out)),
        ("guest launch", re.search(r"bind 0\.0\.0\.0:77[789]\d, peer 127\.0\.0\.1:7777, server relay 0", g_out)),
        ("no secret logged", "TWO-PW" not in h_err + g_err),
        ("the room has the forced version", len(created) == 1 and created[0].get("game_version") == "9.9-test"),
        ("a refused join fails the run", missing.returncode == 1 and "error no_such_lobby" in missing.stdout),
    ]
    failed = [name for name, ok in checks if not ok]
    for name in failed:
        print("FAILED:", name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
