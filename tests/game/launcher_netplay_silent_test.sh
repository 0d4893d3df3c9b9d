#!/bin/sh
# A lobby connection that dies without a word, as a player meets it: in a
# network namespace of the test's own, the lobby test service and the
# program's start-up launcher (an X server of its own there) on the live room
# list; then every packet to and from the lobby's port is dropped (nftables,
# inside the namespace only). The launcher finds the silent connection by
# itself (a WebSocket ping that is never answered), says so, and keeps trying;
# once the path is let through again it is back on the list without a click.
# The drop lasts until the launcher has let the connection go, and at least
# HOLD seconds. Screens in OUTDIR/shots for a person to look at.
#   launcher_netplay_silent_test.sh XVFB_RUN PROGRAM PYTHON3 LOBBY_SERVICE OUTDIR [HOLD]
set -eu
xvfb=$1
program=$2
python=$3
service=$4
out=$5
hold=${6:-90}
rm -rf "$out"
mkdir -p "$out/home" "$out/shots" "$out/turns"
. "$(dirname "$0")/launcher_netplay_common.sh"
netplay_program_folder "$out" "$program"
netplay_fixture_rom "$python" "$out/fixture.sfc"
s=$out/shots
t=$out/turns
ns=tnd_silent_$$
if ! ip netns add "$ns" 2>/dev/null; then
  echo "no network namespaces here (needs the right to make one): skipped"
  exit 77
fi
pids=""
trap 'kill_own TERM $pids; ip netns del "$ns" 2>/dev/null || true' EXIT
trap 'exit 1' INT TERM
in_ns() { ip netns exec "$ns" "$@"; }
in_ns ip link set lo up
# Started without the function, whose shell would stand between: its id
# would be that shell's, and the service would outlive the test (and the
# namespace it holds).
ip netns exec "$ns" "$python" "$service" --lifetime 3600 --auth-pending 1 --seed-rooms 3 \
  --transcript "$out/svc.jsonl" > "$out/svc.txt" 2> "$out/svc.err" &
pids="$pids $(own_process $!)"
wait_for() {
  wf_what=$1
  shift
  netplay_step "$wf_what" "$out/launcher.err" "$@"
}
port_known() { port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$out/svc.txt" 2>/dev/null); [ -n "$port" ]; }
wait_for "the service's port" port_known
# Signed in and on the list; the script holds while the path is dropped and
# while it comes back.
script="wait:30;click:768,818;wait:10;click:677,300;wait:10;click:143,306;waitfile:$t/live;wait:30"
script="$script;shot:$s/silent_1_live.png;waitfile:$t/found;wait:10;shot:$s/silent_2_found.png"
script="$script;waitfile:$t/back;wait:30;shot:$s/silent_3_back.png;quit"
rm -f "$exe_dir/netplay_secret"
(in_ns env HOME="$out/home" BROWSER=/bin/true RNET_LOBBY_URL="ws://127.0.0.1:$port" SDL_AUDIODRIVER=dummy \
  RUV_SCRIPT="$script" "$xvfb" -a -s "-screen 0 1920x1200x24 -noreset" timeout -s TERM 1800 "$program" \
  --launcher "$out/fixture.sfc") > "$out/launcher.txt" 2> "$out/launcher.err" &
prog=$!
# The program under the subshell, so that a test that fails midway ends it too.
for i in $(seq 1 600); do
  p=$(pgrep -f -n "^$program --launcher $out/fixture.sfc" || true)
  [ -n "$p" ] && { pids="$pids $(own_process "$p")"; break; }
  sleep 0.1
done
has() { grep -qF -- "$1" "$2" 2>/dev/null; }
wait_for "the hello with a session" has '"session"' "$out/svc.jsonl"
touch "$t/live"
wait_for "the live list" test -s "$s/silent_1_live.png"
# The launcher's established connection to the lobby's port.
connected() { in_ns ss -tnp state established "( dport = :$port )" 2>/dev/null | grep -q TindralRecomp; }
connected || { echo "no connection from the launcher to the service"; exit 1; }
dropped_at=$(date +%s)
in_ns nft -f - <<NFT
table inet silent {
  chain out { type filter hook output priority 0; tcp dport $port drop; tcp sport $port drop; }
}
NFT
gone() { ! connected; }
wait_for "the silent connection let go" gone
touch "$t/found"
while [ $(($(date +%s) - dropped_at)) -lt "$hold" ]; do sleep 1; done
before=$(grep -c '"op": "hello"' "$out/svc.jsonl")
in_ns nft delete table inet silent
hello_again() { [ "$(grep -c '"op": "hello"' "$out/svc.jsonl")" -gt "$before" ]; }
wait_for "a new connection with a hello" hello_again
touch "$t/back"
wait $prog || { echo "the launcher failed"; tail -30 "$out/launcher.err"; exit 1; }
has "rnet_lobby: nothing from the lobby server for" "$out/launcher.err" &&
  has "launcher: netplay: The lobby server stopped answering (nothing heard for" "$out/launcher.err" ||
  { echo "the silence was not said"; grep 'rnet_lobby\|launcher: netplay' "$out/launcher.err" | tail; exit 1; }
for shot in silent_1_live silent_2_found silent_3_back; do
  test -s "$s/$shot.png" || { echo "no screenshot $shot"; exit 1; }
done
echo "netplay launcher: a silent lobby connection found, said and reached again: ok"
