#!/bin/sh
# A match started from an online room ends, and the survivor comes back to
# its launcher and reads why: two programs sign in to the lobby test service,
# the host creates a room, the guest joins, the host presses PLAY; then
#   quit: the guest's run ends (it says goodbye as a player who quits does),
#   cut:  the guest is killed mid-match (its datagrams stop, no goodbye),
#   host-quit: the host's run ends instead, and the guest is the one left,
#   lan-quit: the guest quits a LAN room's match (it joined the host's row).
# The program left in the match must open its launcher again, in the same
# process, on the netplay page of the rooms it came from (the one that left
# must not), and that launcher must show "The other player left the match."
# or "The other player stopped responding. Rejoin to retry."; its picture is
# kept in OUTDIR for a person to look at. Both programs share one X server
# started here.
#   launcher_netplay_return_test.sh XVFB PROGRAM PYTHON3 LOBBY_SERVICE OUTDIR [quit|cut ...]
set -eu
xvfb=$1
program=$2
python=$3
service=$4
out=$5
shift 5
cases=${*:-quit cut host-quit lan-quit}
rm -rf "$out"
mkdir -p "$out/home"
. "$(dirname "$0")/launcher_netplay_common.sh"
netplay_program_folder "$out" "$program"
netplay_fixture_rom "$python" "$out/fixture.sfc"

pids=""
# The processes this test started: Xvfb, the services, and the programs by
# the ids their shells wrote before becoming them.
cleanup() {
  for f in "$out"/*/*.pid; do [ -s "$f" ] && pids="$pids $(cat "$f")"; done
  for p in $pids; do kill -KILL "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

"$xvfb" -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3> "$out/display.txt" 2> "$out/xvfb.err" &
pids="$pids $!"
display=""
for i in $(seq 1 600); do
  display=$(cat "$out/display.txt" 2>/dev/null || true)
  [ -n "$display" ] && break
  sleep 0.1
done
[ -n "$display" ] || { echo "Xvfb did not start"; cat "$out/xvfb.err"; exit 1; }

# Waits (at most $2 tenths of a second: a bound on a hang, not a verdict) until file $1 holds text $3.
wait_for() {
  for i in $(seq 1 "$2"); do
    grep -q "$3" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# One program of a case: $1 case folder, $2 role, $3 launcher script, $4 the
# script of the launcher it comes back to, $5 test input seed, $6 frames to run.
# The program's process id goes to $1/$2.pid (the shell execs it).
run_program() {
  HOME="$out/home" BROWSER=/bin/true RNET_LOBBY_URL="ws://127.0.0.1:$port" RNET_LOBBY_ALLOW_PLAINTEXT_SECRETS=1 \
    DISPLAY=":$display" SDL_AUDIODRIVER=dummy RUV_SCRIPT="$3" RUV_SCRIPT_RETURN="$4" SNES_NET_TRANSPORT=lan \
    SNES_NET_STUN_HOST=127.0.0.1 SNES_NET_STUN_PORT=9 SNES_NET_MODE=delay SNES_NET_HOST_AUTHORITY=0 \
    SNES_NET_DISCONNECT_TIMEOUT_MS=10000 QUILLON_RUN_FRAMES="$6" SNES_NET_PUBLISH_LOG="$1/$2_pub.txt" \
    QUILLON_NET_TEST_INPUT="$5" sh -c 'echo $$ > "$0"; exec "$1" --launcher "$2"' "$1/$2.pid" "$program" \
    "$out/fixture.sfc" > "$1/$2.txt" 2> "$1/$2.err" &
}

for case in $cases; do
  dir="$out/$case"
  s="$dir/shots"
  mkdir -p "$s"
  "$python" "$service" --lifetime 240 --auth-pending 1 --transcript "$dir/transcript.jsonl" > "$dir/service.txt" 2> "$dir/service.err" &
  svc=$!
  pids="$pids $svc"
  wait_for "$dir/service.txt" 150 '^PORT ' || { echo "the lobby test service did not start"; cat "$dir/service.err"; exit 1; }
  port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$dir/service.txt")
  # Each case as a first visit: no sign-in, no lobby address from the last.
  rm -f "$exe_dir/netplay_secret" "$exe_dir/saves/netplay/network settings"
  # The host (1100 x 880): NETPLAY; online, as in the lobby test: the online
  # card, sign in, Host Lobby, Create Lobby; on the LAN: the LAN card, a name
  # typed into the player-name prompt and saved, Host Lobby, Create Lobby.
  # PLAY once the guest is in its room. The launcher it comes back to waits
  # until it has said why the match ended.
  case $case in
    lan*)
      host="wait:30;click:768,818;wait:10;click:245,300;wait:30;click:548,500;wait:5;text:Hana;wait:5;click:583,550"
      host="$host;wait:20;click:119,818;wait:20;click:545,618"
      guest="wait:30;click:768,818;wait:10;click:245,300;wait:30;click:548,500;wait:5;text:Gil;wait:5;click:583,550"
      guest="$guest;wait:60;click:1009,209" ;;
    *)
      host="wait:30;click:768,818;wait:10;click:677,300;wait:10;click:143,306;wait:150;click:119,820;wait:20;click:545,630"
      guest="wait:30;click:768,818;wait:10;click:677,300;wait:10;click:143,306;wait:150;click:715,209" ;;
  esac
  host="$host;wait:60;shot:$s/01_host_room.png;waitfile:$s/02_guest_room.png;wait:60;click:970,818;wait:30000;quit"
  guest="$guest;wait:200;shot:$s/02_guest_room.png;wait:30000;quit"
  # Who leaves: the guest, except in host-quit where the guest is left.
  case $case in host-quit) survivor=guest leaver=host ;; *) survivor=host leaver=guest ;; esac
  back() { echo "wait:30;shot:$s/03_$1_back.png;wait:30;shot:$s/04_$1_back_later.png;quit"; }
  # The survivor plays on until the match ends; the leaver's run is 300 frames
  # (it quits) or longer than the test (cut, where it is killed).
  frames() { if [ "$1" = "$leaver" ] && [ "$case" != cut ]; then echo 300; else echo 100000; fi; }
  run_program "$dir" host "$host" "$(back host)" 11 "$(frames host)"
  case $case in
    lan*) for i in $(seq 1 600); do [ -s "$s/01_host_room.png" ] && break; sleep 0.1; done
          [ -s "$s/01_host_room.png" ] || { echo "$case: the host never showed its room"; tail -30 "$dir/host.err"; exit 1; } ;;
    *) wait_for "$dir/transcript.jsonl" 600 '"op": "create"' || { echo "$case: the host never created a room"; tail -30 "$dir/host.err"; exit 1; } ;;
  esac
  rm -f "$exe_dir/netplay_secret"
  run_program "$dir" guest "$guest" "$(back guest)" 22 "$(frames guest)"
  wait_for "$dir/host.err" 2000 "netplay: the launcher's match: session" || { echo "$case: no match started"; tail -30 "$dir/host.err"; tail -30 "$dir/guest.err"; exit 1; }
  # The match runs: rows published on the guest's side.
  rows() { n=$(grep -vc '^digest ' "$dir/guest_pub.txt" 2>/dev/null) || true; echo "${n:-0}"; }
  for i in $(seq 1 1200); do
    [ "$(rows)" -ge 120 ] && break
    sleep 0.1
  done
  [ "$(rows)" -ge 120 ] || { echo "$case: the match did not run"; tail -30 "$dir/guest.err"; exit 1; }
  case $case in *cut) kill -KILL "$(cat "$dir/$leaver.pid")" ;; esac
  # The survivor opens its launcher again in the same process.
  err="$dir/$survivor.err"
  wait_for "$err" 1200 'launcher: back to the rooms' || { echo "$case: the $survivor did not go back to its launcher"; tail -40 "$err"; exit 1; }
  wait_for "$err" 1800 'exit: player quit from the launcher' || { echo "$case: the launcher it came back to did not finish its script"; tail -40 "$err"; exit 1; }
  wait_for "$err" 300 'launcher: netplay: ' || { echo "$case: the launcher it came back to said nothing"; tail -40 "$err"; exit 1; }
  ! grep -q '\[relaunch\] started' "$err" || { echo "$case: the $survivor restarted instead"; exit 1; }
  ! grep -q 'launcher: back to the rooms' "$dir/$leaver.err" || { echo "$case: the $leaver, which left, went back too"; exit 1; }
  kill "$svc" 2>/dev/null || true
  case $case in
    *cut) want="The other player stopped responding. Rejoin to retry."
          end="peer disconnected (silent for 10000 ms)"
          code=peer_disconnected ;;
    *) want="The other player left the match."
       end="peer left the match (BYE)"
       code=peer_left ;;
  esac
  case $case in lan*) rooms=LAN ;; *) rooms=online ;; esac
  grep -q "snes_netplay: $end" "$err" || { echo "$case: the $survivor did not see: $end"; tail -40 "$err"; exit 1; }
  grep -q "netplay: back to the launcher's $rooms rooms: $code" "$err" || { echo "$case: the $survivor did not go back to the $rooms rooms with $code"; tail -40 "$err"; exit 1; }
  shown=$(sed -n 's/^launcher: netplay: //p' "$err" | tail -1)
  [ "$shown" = "$want" ] || { echo "$case: the launcher said '$shown', not '$want'"; exit 1; }
  for shot in 01_host_room 02_guest_room 03_${survivor}_back 04_${survivor}_back_later; do
    test -s "$s/$shot.png" || { echo "$case: no screenshot $shot"; exit 1; }
  done
  echo "$case: the $survivor came back to its launcher, which said: $shown"
done
rm -f "$exe_dir/saves/netplay/network settings" "$exe_dir/netplay_secret"
echo "netplay return to the launcher: ok"
