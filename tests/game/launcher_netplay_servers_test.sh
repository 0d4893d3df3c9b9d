#!/bin/sh
# The program's start-up launcher meeting lobby servers that change, refuse
# or keep it waiting, used as a player would (every screen kept in
# OUTDIR/shots for a person to look at):
#   switch    signed in at service A, the player saves B's address in Network
#             Settings and signs in again there: A hears a close and nothing
#             more, B is greeted with the player's own name and no session,
#             then with B's handle and B's session; neither server sees the
#             other's session;
#   tls_*     a wss:// address whose certificate is refused (its issuer
#             unknown here, its time over, its name another server's): the
#             list and the sign-in say why, in the player's words;
#   policy    a raw server that refuses by policy (close 1008 "banned"): said,
#             and the client's close reaches it cleanly;
#   big_list  a raw server whose message is over the client's cap: the client
#             closes with 1009 and the server reads a clean end of stream;
#   close     a raw server that accepts and closes at once: the tries come 1,
#             2, 4 and 8 s apart at the least, and the loss is said;
#   odd_rooms a raw server listing a name with a line break and a colour
#             sequence, a room without an id and one of 2,147,483,648
#             players: one line without the sequence, the other two left
#             out; the automatch button says why this build cannot queue;
#   slow      a service that holds its welcome: the list says it is connecting
#             until then, and Back leaves the server (the welcome, sent after
#             it, is not answered).
# The test and the launcher take turns through files: the launcher's script
# holds at "waitfile:" until the test has seen what it waits for in what a
# server recorded (the program's own log reaches its file when it ends).
#   launcher_netplay_servers_test.sh XVFB_RUN PROGRAM PYTHON3 LOBBY_SERVICE RAW_SERVER OUTDIR
set -eu
xvfb=$1
program=$2
python=$3
service=$4
raw=$5
out=$6
rm -rf "$out"
mkdir -p "$out/home" "$out/shots" "$out/turns" "$out/certs"
. "$(dirname "$0")/launcher_netplay_common.sh"
netplay_program_folder "$out" "$program"
netplay_fixture_rom "$python" "$out/fixture.sfc"
s=$out/shots
t=$out/turns

pids=""
trap 'kill_own TERM $pids' EXIT
trap 'exit 1' INT TERM
# start NAME COMMAND...: a server that prints "PORT <n>"; its port in $port.
start() {
  name=$1
  shift
  "$@" > "$out/$name.txt" 2> "$out/$name.err" &
  pids="$pids $(own_process $!)"
  port=""
  for i in $(seq 1 600); do
    port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$out/$name.txt" 2>/dev/null || true)
    [ -n "$port" ] && return 0
    sleep 0.1
  done
  echo "$name did not start"
  cat "$out/$name.err"
  exit 1
}
service() {  # service NAME ARGS...
  n=$1
  shift
  start "$n" "$python" "$service" --lifetime 3600 --transcript "$out/$n.jsonl" "$@"
}
raw_server() {  # raw_server NAME MODE
  start "$1" "$python" "$raw" "$2" --log "$out/$1.log" --lifetime 3600
}
# wait_for WHAT CONDITION...: a step of the launcher's (its log shown when it never comes).
wait_for() {
  wf_what=$1
  shift
  netplay_step "$wf_what" "$out/$run.err" "$@"
}
# launcher RUN URL SCRIPT [VAR=VALUE...]: the launcher in the background; its pid in $prog.
launcher() {
  run=$1
  url=$2
  script=$3
  shift 3
  # Each run starts afresh: no sign-in, no saved lobby address.
  netplay_fresh_files
  (env HOME="$out/home" BROWSER=/bin/true RNET_LOBBY_URL="$url" SDL_AUDIODRIVER=dummy RUV_SCRIPT="$script" "$@" \
    "$xvfb" -a -s "-screen 0 1920x1200x24 -noreset" timeout -s TERM 1800 "$program" --launcher "$out/fixture.sfc") \
    > "$out/$run.txt" 2> "$out/$run.err" &
  prog=$!
  # The program under the subshell (xvfb-run's timeout's child), so that a
  # test that fails midway ends it too.
  for i in $(seq 1 600); do
    p=$(pgrep -f -n "^$program --launcher $out/fixture.sfc" || true)
    [ -n "$p" ] && { pids="$pids $(own_process "$p")"; break; }
    sleep 0.1
  done
}
finish() {  # finish: the launcher quits by its script
  wait $prog || { echo "the launcher of $run failed"; tail -30 "$out/$run.err"; exit 1; }
}
has() { grep -qF -- "$1" "$2" 2>/dev/null; }

# The launcher at 1100 x 880: NETPLAY (768,818) in the home footer, the online
# card (677,300), "Sign in with Discord" (143,306), the sign-in page's Back
# (84,413); on the list Network Settings (308,818), its address field
# (740,445) and Save (525,495); the Player Name dialog's "Sign in with
# Discord" (487,408), and without sign-in its name field (550,445) and Save
# (585,495); the header's Back (1021,47).
signin="wait:30;click:768,818;wait:10;click:677,300;wait:10;click:143,306"
guest="$signin;wait:60;click:84,413;wait:10;click:677,300;wait:20;click:550,445;text:Ana;click:585,495;wait:10"
clear=""
for i in $(seq 1 30); do clear="$clear;key:Backspace"; done
address() { echo "click:308,818;wait:20;click:740,445$clear;text:$1;click:525,495"; }

# switch
service a --auth-pending 1 --seed-rooms 2 --auth-handle-prefix alpha
pa=$port
service b --auth-pending 1 --seed-rooms 3 --auth-handle-prefix bravo
pb=$port
launcher switch "ws://127.0.0.1:$pa" "$signin;waitfile:$t/signed_a;wait:30;shot:$s/switch_1_at_a.png;$(address "ws://127.0.0.1:$pb");waitfile:$t/at_b;wait:20;shot:$s/switch_2_at_b.png;click:487,408;waitfile:$t/signed_b;wait:30;shot:$s/switch_3_signed_in_at_b.png;quit"
wait_for "the hello with A's session" has '"session"' "$out/a.jsonl"
touch "$t/signed_a"
wait_for "B's welcome" has '"op": "hello"' "$out/b.jsonl"
touch "$t/at_b"
wait_for "the hello with B's session" has '"session"' "$out/b.jsonl"
touch "$t/signed_b"
finish
has 'rnet_account: signed in as "alpha' "$out/switch.err" && has 'rnet_account: signed in as "bravo' "$out/switch.err" ||
  { echo "switch: the two sign-ins are not in the log"; exit 1; }
"$python" - "$out/a.jsonl" "$out/b.jsonl" <<'PY'
import json, sys
a = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
b = [json.loads(l) for l in open(sys.argv[2]) if l.strip()]
hellos_a = [l["msg"] for l in a if l.get("msg", {}).get("op") == "hello"]
hellos_b = [l["msg"] for l in b if l.get("msg", {}).get("op") == "hello"]
session_a = [h["session"] for h in hellos_a if "session" in h]
session_b = [h["session"] for h in hellos_b if "session" in h]
fail = []
if not session_a or not hellos_a[-1]["display_name"].startswith("alpha"):
    fail.append("A never had its own session and handle: %s" % hellos_a)
close_at = next((i for i, l in enumerate(a) if l.get("opcode") == 8), None)
if close_at is None:
    fail.append("A was not told the player left")
else:
    after = [l for l in a[close_at + 1:] if "msg" in l]
    if after:
        fail.append("A heard more after the switch: %s" % after)
if not hellos_b or "session" in hellos_b[0] or hellos_b[0]["display_name"].startswith("alpha"):
    fail.append("B's first hello carried A's name or a session: %s" % hellos_b[:1])
if not session_b or not hellos_b[-1]["display_name"].startswith("bravo"):
    fail.append("B never had its own session and handle: %s" % hellos_b)
if set(session_a) & set(session_b):
    fail.append("a session reached both servers")
for l in a:
    if any(sb in json.dumps(l) for sb in session_b):
        fail.append("B's session reached A: %s" % l)
for l in b:
    if any(sa in json.dumps(l) for sa in session_a):
        fail.append("A's session reached B: %s" % l)
if fail:
    print("\n".join(fail))
    sys.exit(1)
print("switch: A's session stayed at A, B's at B; B first saw %r" % hellos_b[0]["display_name"])
PY

# tls_*: the certificate of a wss:// address, refused three ways.
"$python" - "$out/certs" <<'PY'
import subprocess, sys, os
d = sys.argv[1]
def run(*a):
    subprocess.run(a, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
for name, san in (("unknown", "IP:127.0.0.1"), ("other", "DNS:other.test")):
    os.makedirs(d + "/" + name)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "1", "-subj", "/CN=lobby-test",
        "-addext", "subjectAltName=" + san, "-keyout", d + "/" + name + "/key.pem", "-out", d + "/" + name + "/cert.pem")
e = d + "/expired"
os.makedirs(e)
open(e + "/index.txt", "w").close()
open(e + "/serial", "w").write("01\n")
open(e + "/ca.cnf", "w").write("[ca]\ndefault_ca=d\n[d]\ndatabase=%s/index.txt\nnew_certs_dir=%s\nserial=%s/serial\n"
                               "default_md=sha256\npolicy=p\ncopy_extensions=copy\n[p]\ncommonName=supplied\n" % (e, e, e))
run("openssl", "req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=lobby-test", "-addext",
    "subjectAltName=IP:127.0.0.1", "-keyout", e + "/key.pem", "-out", e + "/req.pem")
run("openssl", "ca", "-batch", "-config", e + "/ca.cnf", "-selfsign", "-keyfile", e + "/key.pem", "-in", e + "/req.pem",
    "-out", e + "/cert.pem", "-startdate", "20200101000000Z", "-enddate", "20200102000000Z")
PY
for case in unknown expired other; do
  case $case in
    unknown) why="is not from an authority this computer trusts (a network that inspects secure connections can cause this)"; ca="" ;;
    expired) why="has expired, or this computer's clock is wrong"; ca="$out/certs/expired/cert.pem" ;;
    other) why="is for another server (check the lobby address; someone may be posing as the server)"; ca="$out/certs/other/cert.pem" ;;
  esac
  service "tls_$case" --auth-pending 1 --seed-rooms 1 --cert "$out/certs/$case/cert.pem" --key "$out/certs/$case/key.pem"
  pt=$port
  service "plain_$case" --auth-pending 1 --seed-rooms 1
  launcher "tls_$case" "ws://127.0.0.1:$port" "$signin;waitfile:$t/signed_$case;$(address "wss://127.0.0.1:$pt");wait:120;shot:$s/tls_${case}_1_list.png;click:487,408;wait:150;shot:$s/tls_${case}_2_signin.png;quit" ${ca:+RNET_LOBBY_CA_FILE=$ca}
  wait_for "the sign-in at the plain service" has '"session"' "$out/plain_$case.jsonl"
  touch "$t/signed_$case"
  finish
  has "launcher: netplay: Could not connect: the lobby server's certificate $why" "$out/tls_$case.err" ||
    { echo "tls_$case: the list did not say why"; grep 'launcher: netplay' "$out/tls_$case.err"; exit 1; }
  has "rnet_account: Could not start the sign-in: the lobby server's certificate $why" "$out/tls_$case.err" ||
    { echo "tls_$case: the sign-in did not say why"; grep 'rnet_account' "$out/tls_$case.err"; exit 1; }
  if [ -s "$out/tls_$case.jsonl" ]; then echo "tls_$case: something reached the refused server"; exit 1; fi
done

# policy and big_list: raw servers that end every connection.
for mode in policy big_list; do
  case $mode in
    policy) said="The lobby server refused this connection: banned"; code=1008 ;;
    big_list) said="The lobby server sent a message too large for this game, so the connection was closed."; code=1009 ;;
  esac
  raw_server "$mode" "$mode"
  launcher "$mode" "ws://127.0.0.1:$port" "$guest;waitfile:$t/$mode;wait:20;shot:$s/${mode}.png;quit"
  wait_for "the $mode server's record" has "\"client_close\": $code" "$out/$mode.log"
  touch "$t/$mode"
  finish
  has "launcher: netplay: $said" "$out/$mode.err" || { echo "$mode: not said"; grep 'launcher: netplay' "$out/$mode.err"; exit 1; }
  "$python" - "$out/$mode.log" "$code" <<'PY'
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1]) if l.strip() and '"account request"' not in l]
first = rows[0]
if first["client_close"] != int(sys.argv[2]) or first["end"] != "eof":
    print("the server saw %s" % first)
    sys.exit(1)
PY
done

# close: a raw server that accepts every connection and closes it at once,
# before any welcome: each try counts as a failed one, so the launcher waits
# 1, 2, 4 and then 8 s before the next (from when it saw the close, which
# comes after the server's accept), and says the connection was lost. Only
# lower bounds: a busy machine makes the waits longer, never shorter.
raw_server close close
launcher close "ws://127.0.0.1:$port" "$guest;waitfile:$t/close;wait:10;shot:$s/close.png;quit"
five_tries() { [ "$(grep -c '"closed here"' "$out/close.log" 2>/dev/null || true)" -ge 5 ]; }
wait_for "five tries at the server that closes" five_tries
touch "$t/close"
finish
has "launcher: netplay: The connection to the lobby server was lost." "$out/close.err" ||
  { echo "close: the loss was not said"; grep 'launcher: netplay' "$out/close.err"; exit 1; }
"$python" - "$out/close.log" <<'PY'
import sys, json
at = [json.loads(l)["at"] for l in open(sys.argv[1]) if '"closed here"' in l]
gaps = [round(b - a, 3) for a, b in zip(at, at[1:])][:4]
print("close: tries %.3f s apart" % gaps[0] + "".join(", %.3f" % g for g in gaps[1:]))
# The logged times are cut to the millisecond.
short = [(g, w) for g, w in zip(gaps, (1, 2, 4, 8)) if g < w - 0.002]
if short:
    print("close: tries came sooner than the back-off allows (gap, wait): %s" % short)
    sys.exit(1)
PY

# odd_rooms: rows a server should not send; and the automatch button,
# which says why it cannot be used (hovered by the click, in the shot).
raw_server odd odd_rooms
launcher odd "ws://127.0.0.1:$port" "$guest;wait:60;shot:$s/odd_rooms.png;click:980,818;wait:60;shot:$s/automatch_why.png;quit"
finish
has "rnet_lobby: 2 room row(s) left out of the list" "$out/odd.err" || { echo "odd_rooms: rows not left out"; exit 1; }

# slow: the welcome held until the launcher has shown the list and gone
# back, and Back while it is held.
service slow --auth-pending 1 --seed-rooms 2 --hook "{\"op\":\"welcome\",\"action\":\"delay\",\"until_file\":\"$t/slow_welcome\"}"
launcher slow "ws://127.0.0.1:$port" "$signin;waitfile:$t/slow_signed;wait:30;shot:$s/slow_1_connecting.png;click:1021,47;wait:10;shot:$s/slow_2_back.png;waitfile:$t/slow_left;wait:60;quit"
# The sign-in's second poll is its last; the service reads nothing of the
# lobby connection before its welcome has gone.
signed_twice() { [ "$(grep -c '/auth/discord/poll' "$out/slow.jsonl" 2>/dev/null || true)" -ge 2 ]; }
wait_for "the sign-in at the slow service" signed_twice
touch "$t/slow_signed"
wait_for "Back on the list" test -s "$s/slow_2_back.png"
touch "$t/slow_welcome"
# The service reads the connection once its welcome is out: a client still
# there would answer it with hello.
wait_for "the service reading after its welcome" has '"op": "list"' "$out/slow.jsonl"
touch "$t/slow_left"
finish
if has '"op": "hello"' "$out/slow.jsonl"; then echo "slow: the welcome was answered after Back"; exit 1; fi

for shot in switch_1_at_a switch_2_at_b switch_3_signed_in_at_b tls_unknown_1_list tls_unknown_2_signin \
    tls_expired_1_list tls_expired_2_signin tls_other_1_list tls_other_2_signin policy big_list close odd_rooms \
    automatch_why slow_1_connecting slow_2_back; do
  test -s "$s/$shot.png" || { echo "no screenshot $shot"; exit 1; }
done
echo "netplay launcher: a changed server, refused certificates, refusing and closing servers and a slow welcome: ok"
