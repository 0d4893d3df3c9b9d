#!/usr/bin/env python3
"""Two players in a room as they use it: two TindralRecomp launchers in real X
windows, one hosting a room and one joining it, then the host's PLAY.

  room_launchers.py PROGRAM [--room lan|online] [--netns] [--latency-ms L]
                    [--jitter-ms J] [--loss-pct P]
                    [--wait-s S] [--frames N] [--cut AT:SECONDS] [--rematch]
                    [--rom GAME] [--sound] [--keep DIR] [--env NAME=VALUE ...]

Each launcher is a copy of the program in a folder and home of its own (two
machines), following the scripted clicks of the project's netplay window
tests (tests/game/launcher_netplay_common.sh; RUV_SCRIPT): online, both sign in to the lobby test
service (tests/support/lobby_service.py), the host creates a room and the
guest joins it from the room list; on the LAN the host makes a LAN room and
the guest joins its row. With --netns the host (and the lobby service) run in
one network namespace and the guest in another, joined by a vde wire that
delays every packet L ms each way (give or take J ms; P % of them lost each
way) (needs root); without it both run on
loopback. Both sit in the room for S seconds, each launcher saving a picture
of it (what it shows as the other player's latency), then the host presses
PLAY and both play N frames of a small fixture game. --cut AT:SECONDS drops
every datagram in both namespaces for SECONDS from AT seconds into the match
(--netns only): past the match's disconnect time both must come back to the
room, and a LAN guest re-joins by itself. --rematch: once both are back, the
host presses PLAY again and the second match plays N frames (the pictures of
the first return are kept in shots/first).

--rom plays that game instead of the window tests' fixture (which spins in
place and makes no sound); --sound records each side's sound with the disk
driver (48 kHz) and prints each match's figures as match_measure.py does:
ticks a second, presents a tick, rollbacks a second, the share of the sound
in silences of 10 ms or more, and the final digest (of one match: not with
--rematch).

It prints the input delay each side's match started with, what each side's
launcher said when the match ended and whether each came back to its room,
and keeps every picture in DIR/shots for a person to look at.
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

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "rb_match"))
sys.path.insert(0, HERE)

from match_measure import Namespaces, seat_figures, start_xvfb  # noqa: E402

SERVICE = os.path.join(ROOT, "tests", "support", "lobby_service.py")

COMMON = os.path.join(ROOT, "tests", "game", "launcher_netplay_common.sh")


def common(command, *args):
    """What a function of the netplay window tests' shared shell part prints."""
    # The part finds its own helpers beside the script that sources it ($0).
    argv = ["bash", "-c", '. "$1" && shift && ' + command, os.path.join(os.path.dirname(COMMON), "room_launchers"),
            COMMON] + list(args)
    return subprocess.run(argv, check=True, capture_output=True, text=True).stdout


# The launcher's game file: the window tests' small fixture.
def fixture_rom(path):
    common('netplay_fixture_rom "$1" "$2"', sys.executable, path)


# The clicks into a room, as the window tests make them.
def room_scripts(room):
    out = common('netplay_room_scripts "$1" && printf "%s\\n%s\\n" "$host" "$guest"', room)
    host, guest = out.splitlines()[:2]
    return host, guest


# A match's start in a program's log: a delay-based match, or the rollback engine's.
START = r"snes_netplay: (?:started|ROLLBACK start)"


def wait_for(path, text, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if re.search(text, open(path, errors="replace").read()):
                return True
        except OSError:
            pass
        time.sleep(0.1)
    return False


def main():
    # A stop from outside still ends the launchers, the service, the X server and the namespaces (the finally below).
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    ap = argparse.ArgumentParser()
    ap.add_argument("program")
    ap.add_argument("--room", choices=("lan", "online"), default="lan")
    ap.add_argument("--netns", action="store_true")
    ap.add_argument("--latency-ms", type=int, default=40)
    ap.add_argument("--jitter-ms", type=int, default=0)
    ap.add_argument("--loss-pct", type=int, default=0)
    ap.add_argument("--wait-s", type=float, default=6)
    ap.add_argument("--frames", type=int, default=900)
    ap.add_argument("--cut", help="AT:SECONDS, a cut of the link in both namespaces")
    ap.add_argument("--rematch", action="store_true", help="back in the room, the host presses PLAY again")
    ap.add_argument("--rom", help="the game file (default: the window tests' fixture)")
    ap.add_argument("--sound", action="store_true", help="record each side's sound and print the match's figures")
    ap.add_argument("--keep", help="a folder for the run")
    ap.add_argument("--env", action="append", default=[], help="NAME=VALUE for both launchers")
    args = ap.parse_args()
    if args.sound and args.rematch:
        ap.error("--sound measures one match: leave --rematch out")

    out = args.keep or tempfile.mkdtemp(prefix="room_launchers-")
    shutil.rmtree(out, ignore_errors=True)
    shots = os.path.join(out, "shots")
    turns = os.path.join(out, "turns")
    for d in (shots, turns):
        os.makedirs(d, exist_ok=True)
    # Each player's machine: the program (which keeps its settings, the lobby
    # address and the sign-in secret beside itself) in a folder of its own,
    # and a home of its own (a LAN room on one machine is also met through
    # the room file there, which two machines do not share).
    program = {}
    for role in ("host", "guest"):
        bin_dir = os.path.join(out, role, "bin")
        os.makedirs(bin_dir)
        os.makedirs(os.path.join(out, role, "home"))
        program[role] = os.path.join(bin_dir, os.path.basename(args.program))
        if args.sound:
            # The rate the gap measure reads the recording at.
            with open(os.path.join(bin_dir, "config.ini"), "w") as f:
                f.write("[Sound]\nAudioFreq = 48000\n")
        shutil.copy(args.program, program[role])
        os.symlink(os.path.join(os.path.dirname(os.path.abspath(args.program)), "assets"),
                   os.path.join(bin_dir, "assets"))
    rom = os.path.join(out, "fixture.sfc")
    if args.rom:
        shutil.copy(args.rom, rom)
    else:
        fixture_rom(rom)

    xvfb, display = start_xvfb()
    nets = Namespaces(args.latency_ms, args.jitter_ms, args.loss_pct) if args.netns else None
    procs, service = [], None
    try:
        host_ip = nets.ip(0) if nets else "127.0.0.1"
        if args.room == "online":
            argv = [service_python(), SERVICE, "--lifetime", "3600", "--auth-pending", "1", "--host", "0.0.0.0",
                    "--transcript", os.path.join(out, "transcript.jsonl")]
            if nets:
                argv = ["ip", "netns", "exec", nets.ns(0)] + argv
            service = subprocess.Popen(argv, stdout=open(os.path.join(out, "service.txt"), "w"),
                                       stderr=open(os.path.join(out, "service.err"), "w"), start_new_session=True)
            if not wait_for(os.path.join(out, "service.txt"), r"^PORT \d+", 60):
                print("the lobby test service did not start")
                return 1
            port = re.search(r"^PORT (\d+)", open(os.path.join(out, "service.txt")).read(), re.M).group(1)
        host_in, guest_in = room_scripts(args.room)
        stay = int(args.wait_s * 60)
        # The host waits until the guest has its picture of the room, sits on,
        # takes its own, presses PLAY; back in the room it takes two more.
        host = "%s;waitfile:%s/guest_in;wait:%d;shot:%s/1_host_room.png;click:970,818;wait:100000;quit" % (
            host_in, turns, stay, shots)
        guest = "%s;wait:%d;shot:%s/2_guest_room.png;wait:100000;quit" % (guest_in, stay, shots)
        back = "wait:120;shot:%s/3_%%s_back.png;wait:600;shot:%s/4_%%s_back_later.png;" % (shots, shots)
        # The host's second PLAY waits for the tool's word, given once.
        host_back = back + ("waitfile:%s/rematch;click:970,818;" % turns if args.rematch else "") + "wait:100000;quit"
        back += "wait:100000;quit"
        sides = {}
        for role, script in (("host", host), ("guest", guest)):
            env = {k: v for k, v in os.environ.items() if not re.match(r"(QUILLON_|TND_|SNES_|RNET_|RUV_)", k)}
            env.update({"HOME": os.path.join(out, role, "home"), "BROWSER": "/bin/true", "DISPLAY": display,
                        "SDL_AUDIODRIVER": "disk" if args.sound else "dummy", "SDL_AUDIO_DISK_OUTPUT_FILE": "out.raw",
                        "RUV_SCRIPT": script,
                        "RUV_SCRIPT_RETURN": (host_back if role == "host" else back) % (role, role),
                        "SNES_NET_DIAG_KEEP_STDERR": "1",
                        "RNET_LOBBY_ALLOW_PLAINTEXT_SECRETS": "1",
                        "SNES_NET_STUN_HOST": "127.0.0.1", "SNES_NET_STUN_PORT": "9",
                        "QUILLON_RUN_FRAMES": str(args.frames), "SNES_NET_DIAG": "1",
                        "QUILLON_NET_TEST_INPUT": "11" if role == "host" else "22"})
            if args.room == "online":
                env["RNET_LOBBY_URL"] = "ws://%s:%s" % (host_ip, port)
            # The window tests' direct transport for an online room's match
            # reaches the other program on this machine's loopback; across
            # the namespaces the match goes over ICE, as a player's does.
            if not (nets and args.room == "online"):
                env["SNES_NET_TRANSPORT"] = "lan"
            for kv in args.env:
                k, _, v = kv.partition("=")
                env[k] = v
            argv = [program[role], "--launcher", rom]
            if nets:
                argv = ["ip", "netns", "exec", nets.ns(0 if role == "host" else 1)] + argv
            err = os.path.join(out, role + ".err")
            sides[role] = err
            procs.append(subprocess.Popen(argv, cwd=os.path.dirname(program[role]), env=env,
                                          stdout=open(os.path.join(out, role + ".txt"), "w"),
                                          stderr=open(err, "w"), start_new_session=True))
            if role == "host":
                # The guest starts once the room is there (a LAN room's is
                # made about three seconds into the launcher's script).
                if args.room == "online":
                    wait_for(os.path.join(out, "transcript.jsonl"), r'"op": "create"', 120)
                else:
                    time.sleep(8)
        # The guest's picture of the room, then the host's turn.
        if not wait_until_file(os.path.join(shots, "2_guest_room.png"), 300):
            print("the guest never showed its room")
        open(os.path.join(turns, "guest_in"), "w").close()
        started = wait_for(sides["host"], START, 300)
        if not started:
            print("no match started")
        if started and args.cut and nets:
            at, secs = (float(x) for x in args.cut.split(":"))
            time.sleep(at)
            nets.cut(True)
            print("%.1f s: link cut" % at)
            time.sleep(secs)
            nets.cut(False)
            print("%.1f s: link back" % (at + secs))
        # A match that plays its N frames ends the programs (they do not come back).
        for role in ("host", "guest") if started else ():
            wait_until_file(os.path.join(shots, "4_%s_back_later.png" % role), 240, procs)
        if started and args.rematch:
            first = os.path.join(shots, "first")
            os.makedirs(first)
            for name in os.listdir(shots):
                if name.endswith(".png"):
                    os.rename(os.path.join(shots, name), os.path.join(first, name))
            open(os.path.join(turns, "rematch"), "w").close()
            print("both back: the host presses PLAY again")
            if not wait_count(sides["host"], START, 2, 300):
                print("no second match started")
            else:
                for role in ("host", "guest"):
                    wait_until_file(os.path.join(shots, "4_%s_back_later.png" % role), 240 + args.frames / 30, procs)
    finally:
        for p in procs:
            if p.poll() is None:
                os.killpg(p.pid, 9)
            p.wait()
        if service and service.poll() is None:
            os.killpg(service.pid, 15)
            service.wait()
        if nets:
            nets.cut(False)
            nets.close()
        xvfb.terminate()
        try:
            xvfb.wait(timeout=5)
        except subprocess.TimeoutExpired:
            xvfb.kill()
    for role, err in sides.items():
        text = open(err, errors="replace").read()
        m = re.search(START + r" .*?(?: delay=| D=)(\d+)", text)
        starts = re.findall(r"snes_netplay: started .*? delay=(\d+)", text)
        ends = re.findall(r"snes_netplay: ended \(([^)]*)\)", text)
        said = re.findall(r"^launcher: netplay: (.*)$", text, re.M)
        print("%s: start delay %s, rollback %s, match ended: %s, back in the room: %s, launcher said: %s" % (
            role, m.group(1) if m else "-", "yes" if "ROLLBACK start" in text else "no",
            ", ".join(ends) or "-", "yes" if "launcher: back to the rooms" in text else "no",
            said[-1] if said else "-"))
        if len(starts) > 1:
            print("  %s: the matches started at delays %s" % (role, ", ".join(starts)))
        digests = re.findall(r"final digest sim=(\d+) frames=\d+ master=([0-9a-f]+)", text)
        if digests:
            print("  %s: final digests %s" % (role, ", ".join("%s at tick %s" % (d, t) for t, d in digests)))
        for line in re.findall(r"^.*(?:re-join|rejoin|LAN rematch).*$", text, re.M)[-4:]:
            print("  %s: %s" % (role, line))
        if args.sound:
            folder = os.path.dirname(program[role])
            with open(os.path.join(folder, "out.txt"), "w") as f:
                f.write(open(os.path.join(out, role + ".txt"), errors="replace").read() + text)
            fig = seat_figures(folder, False)
            print("  %s: %s" % (role, ", ".join(
                "%s %s" % (k, ("%.3f" % v) if isinstance(v, float) else v) for k, v in sorted(fig.items())
                if k != "out")))
    print("pictures in %s" % shots)
    return 0


def service_python():
    """A Python that has the lobby test service's websockets module: this one, else the system's (the tests' own)."""
    try:
        import websockets  # noqa: F401
        return sys.executable
    except ImportError:
        return "/usr/bin/python3"


def wait_count(path, text, count, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            if len(re.findall(text, open(path, errors="replace").read())) >= count:
                return True
        except OSError:
            pass
        time.sleep(0.1)
    return False


def wait_until_file(path, seconds, procs=()):
    """Until the file is there, or the time is up, or every one of procs has ended."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if os.path.exists(path) and os.path.getsize(path) > 0:
            return True
        if procs and all(p.poll() is not None for p in procs):
            return False
        time.sleep(0.1)
    return False


if __name__ == "__main__":
    sys.exit(main())
