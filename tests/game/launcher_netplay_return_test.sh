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
. "$(dirname "$0")/launcher_netplay_common.sh"
netplay_window_test_begin "$out" "$program" "$python" "$xvfb"

for case in $cases; do
  dir="$out/$case"
  s="$dir/shots"
  mkdir -p "$s"
  netplay_start_service "$python" "$service" "$dir"
  # Each case as a first visit: no sign-in, no lobby address from the last.
  netplay_fresh_files
  # PLAY once the guest is in its room. The launcher it comes back to waits
  # until it has said why the match ended.
  netplay_room_scripts "$case"
  host="$host;wait:60;shot:$s/01_host_room.png;waitfile:$s/02_guest_room.png;wait:60;click:970,818;wait:30000;quit"
  guest="$guest;wait:200;shot:$s/02_guest_room.png;wait:30000;quit"
  # Who leaves: the guest, except in host-quit where the guest is left.
  case $case in host-quit) survivor=guest leaver=host ;; *) survivor=host leaver=guest ;; esac
  back() { echo "wait:30;shot:$s/03_$1_back.png;wait:30;shot:$s/04_$1_back_later.png;quit"; }
  # The survivor plays on until the match ends; the leaver's run is 300 frames
  # (it quits) or longer than the test (cut, where it is killed).
  frames() { if [ "$1" = "$leaver" ] && [ "$case" != cut ]; then echo 300; else echo 100000; fi; }
  netplay_run_program "$dir" host "$host" "$(back host)" 11 "$(frames host)" SNES_NET_PUBLISH_LOG="$dir/host_pub.txt"
  case $case in
    lan*) for i in $(seq 1 $step_bound); do [ -s "$s/01_host_room.png" ] && break; sleep 0.1; done
          [ -s "$s/01_host_room.png" ] || { echo "$case: the host never showed its room"; tail -30 "$dir/host.err"; exit 1; } ;;
    *) wait_for "$dir/transcript.jsonl" $step_bound '"op": "create"' || { echo "$case: the host never created a room"; tail -30 "$dir/host.err"; exit 1; } ;;
  esac
  rm -f "$exe_dir/netplay_secret"
  netplay_run_program "$dir" guest "$guest" "$(back guest)" 22 "$(frames guest)" SNES_NET_PUBLISH_LOG="$dir/guest_pub.txt"
  wait_for "$dir/host.err" $step_bound "netplay: the launcher's match: session" || { echo "$case: no match started"; tail -30 "$dir/host.err"; tail -30 "$dir/guest.err"; exit 1; }
  # The match runs: rows published on the guest's side.
  rows() { n=$(grep -vc '^digest ' "$dir/guest_pub.txt" 2>/dev/null) || true; echo "${n:-0}"; }
  for i in $(seq 1 $step_bound); do
    [ "$(rows)" -ge 120 ] && break
    sleep 0.1
  done
  [ "$(rows)" -ge 120 ] || { echo "$case: the match did not run"; tail -30 "$dir/guest.err"; exit 1; }
  case $case in *cut) kill -KILL "$(cat "$dir/$leaver.pid")" ;; esac
  # The survivor opens its launcher again in the same process.
  err="$dir/$survivor.err"
  wait_for "$err" $step_bound 'launcher: back to the rooms' || { echo "$case: the $survivor did not go back to its launcher"; tail -40 "$err"; exit 1; }
  wait_for "$err" $step_bound 'exit: player quit from the launcher' || { echo "$case: the launcher it came back to did not finish its script"; tail -40 "$err"; exit 1; }
  wait_for "$err" $step_bound 'launcher: netplay: ' || { echo "$case: the launcher it came back to said nothing"; tail -40 "$err"; exit 1; }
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
