#!/bin/sh
# Two players play a second match in the room they played the first one from:
# two programs sign in to the lobby test service (online) or meet in a LAN
# room (lan), the host presses PLAY; in the match the guest presses Escape in
# its game window. Both programs must come back to their launcher in the same
# process, in the same room: the guest saying "You left the match.", the host
# "The other player left the match."; then the host presses PLAY again and the
# second match must play to its end (QUILLON_RUN_FRAMES) on both sides with
# equal digests. Screenshots of each step are kept in OUTDIR for a person.
# The case port-taken is the online one with the game's UDP port 7777 held by
# another program: the host moves to another port, which must not be the one
# the guest on this machine took.
#   launcher_netplay_rematch_test.sh XVFB XDOTOOL PROGRAM PYTHON3 LOBBY_SERVICE OUTDIR [online|lan|port-taken ...]
set -eu
xvfb=$1
xdotool=$2
program=$3
python=$4
service=$5
out=$6
shift 6
# By default the LAN room and the online room with the port taken (an online
# rematch as well); "online" is the same with the port free.
cases=${*:-lan port-taken}
. "$(dirname "$0")/launcher_netplay_common.sh"
netplay_window_test_begin "$out" "$program" "$python" "$xvfb"
export DISPLAY=":$display"

# The same, until $3 is found at least $4 times.
wait_count() {
  for i in $(seq 1 "$2"); do
    [ "$(grep -c "$3" "$1" 2>/dev/null || true)" -ge "$4" ] && return 0
    sleep 0.1
  done
  return 1
}
# The whole screen for a person to look at, where xwd and netpbm are installed.
root_shot() {
  if command -v xwd > /dev/null && command -v xwdtopnm > /dev/null && command -v pnmtopng > /dev/null; then
    xwd -root -silent | xwdtopnm 2> /dev/null | pnmtopng > "$1" || true
  fi
}

for case in $cases; do
  dir="$out/$case"
  s="$dir/shots"
  mkdir -p "$s"
  netplay_start_service "$python" "$service" "$dir"
  netplay_fresh_files
  if [ "$case" = port-taken ]; then
    "$python" -c 'import socket, sys, time
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 7777))
print("HELD", flush=True)
time.sleep(7200)' > "$dir/held.txt" &
    pids="$pids $(own_process $!)"
    wait_for "$dir/held.txt" 600 HELD || { echo "$case: port 7777 could not be held"; exit 1; }
  fi
  # The way into the room, as in the return test (1100 x 880 launchers).
  netplay_room_scripts "$case"
  case $case in lan) rooms=LAN ;; *) rooms=online ;; esac
  # PLAY once the guest is in the room; back in it, PLAY again once the test
  # has seen both players back (the file go2).
  host="$host;wait:60;shot:$s/01_host_room.png;waitfile:$s/02_guest_room.png;wait:60;click:970,818;wait:30000;quit"
  host_back="wait:60;shot:$s/04_host_back.png;waitfile:$dir/go2;wait:30;shot:$s/05_host_before_play.png;click:970,818;wait:30000;quit"
  guest="$guest;wait:200;shot:$s/02_guest_room.png;wait:30000;quit"
  guest_back="wait:60;shot:$s/04_guest_back.png;wait:30000;quit"
  # Both matches run at most 1,800 frames; the first ends earlier by the guest's Escape.
  netplay_run_program "$dir" host "$host" "$host_back" 11 1800
  case $case in
    lan) for i in $(seq 1 $step_bound); do [ -s "$s/01_host_room.png" ] && break; sleep 0.1; done
         [ -s "$s/01_host_room.png" ] || { echo "$case: the host never showed its room"; tail -30 "$dir/host.err"; exit 1; } ;;
    *) wait_for "$dir/transcript.jsonl" $step_bound '"op": "create"' || { echo "$case: the host never created a room"; tail -30 "$dir/host.err"; exit 1; } ;;
  esac
  rm -f "$exe_dir/netplay_secret"
  netplay_run_program "$dir" guest "$guest" "$guest_back" 22 1800 SNES_NET_PUBLISH_LOG="$dir/guest_pub.txt"
  wait_for "$dir/guest.err" $step_bound "netplay: the launcher's match: session" || { echo "$case: no match started"; tail -30 "$dir/host.err"; tail -30 "$dir/guest.err"; exit 1; }
  wait_for "$dir/guest.err" $step_bound "snes_netplay: started transport" || { echo "$case: the guest's match did not start"; tail -30 "$dir/guest.err"; exit 1; }
  # The first match runs (the guest has published two seconds of rows), then the guest presses Escape.
  rows() { n=$(grep -vc '^digest ' "$dir/guest_pub.txt" 2>/dev/null) || true; echo "${n:-0}"; }
  for i in $(seq 1 $step_bound); do
    [ "$(rows)" -ge 120 ] && break
    sleep 0.1
  done
  [ "$(rows)" -ge 120 ] || { echo "$case: the first match did not run"; tail -30 "$dir/guest.err"; exit 1; }
  root_shot "$s/03_first_match.png"
  guest_pid=$(cat "$dir/guest.pid")
  win=$("$xdotool" search --sync --onlyvisible --pid "$guest_pid" | head -1)
  "$xdotool" windowfocus --sync "$win"
  "$xdotool" key Escape
  wait_for "$dir/guest.err" $step_bound "netplay: back to the launcher's $rooms rooms: left_match" || { echo "$case: the guest did not go back to its room after Escape"; tail -40 "$dir/guest.err"; exit 1; }
  wait_for "$dir/host.err" $step_bound "netplay: back to the launcher's $rooms rooms: peer_left" || { echo "$case: the host did not go back to its room"; tail -40 "$dir/host.err"; exit 1; }
  for who in host guest; do
    ! grep -q '\[relaunch\] started' "$dir/$who.err" || { echo "$case: the $who restarted instead of going back in its process"; exit 1; }
    for i in $(seq 1 $step_bound); do [ -s "$s/04_${who}_back.png" ] && break; sleep 0.1; done
    [ -s "$s/04_${who}_back.png" ] || { echo "$case: the $who's launcher never showed the room again"; tail -30 "$dir/$who.err"; exit 1; }
  done
  # (The LAN guest's re-seating is read from its log at the end: the log is
  # written out when the program ends.)
  : > "$dir/go2"
  # The second match, in the same room.
  for who in host guest; do
    wait_count "$dir/$who.err" $step_bound "netplay: the launcher's match: session" 2 || { echo "$case: the $who did not start a second match"; tail -40 "$dir/$who.err"; exit 1; }
  done
  sleep 4
  root_shot "$s/06_second_match.png"
  for who in host guest; do
    wait_for "$dir/$who.err" $step_bound "snes_netplay: final digest" || { echo "$case: the $who's second match did not reach its end"; tail -40 "$dir/$who.err"; exit 1; }
    wait_for "$dir/$who.err" $step_bound "exit: RUN_FRAMES reached" || { echo "$case: the $who did not end after the second match"; tail -20 "$dir/$who.err"; exit 1; }
  done
  kill "$svc" 2>/dev/null || true
  if [ "$case" = port-taken ]; then
    grep -q "started transport=lan slot=0 .* bind=0.0.0.0:7810 " "$dir/host.err" || { echo "$case: the host did not move to port 7810"; grep "started transport" "$dir/host.err"; exit 1; }
  fi
  # What each launcher said on the way back (its log is complete once the program ended).
  grep -q "^launcher: netplay: You left the match.$" "$dir/guest.err" || { echo "$case: the guest's launcher did not say why"; exit 1; }
  grep -q "^launcher: netplay: The other player left the match.$" "$dir/host.err" || { echo "$case: the host's launcher did not say why"; exit 1; }
  s1=$(sed -n 's/.*the launcher.s match: session \([0-9]*\),.*/\1/p' "$dir/host.err" | tr '\n' ' ')
  g1=$(sed -n 's/.*the launcher.s match: session \([0-9]*\),.*/\1/p' "$dir/guest.err" | tr '\n' ' ')
  [ "$s1" = "$g1" ] || { echo "$case: the two sides played different sessions: host $s1, guest $g1"; exit 1; }
  hd=$(sed -n 's/.*final digest sim=\([0-9]*\) .*master=\([0-9a-f]*\).*/\1 \2/p' "$dir/host.err")
  gd=$(sed -n 's/.*final digest sim=\([0-9]*\) .*master=\([0-9a-f]*\).*/\1 \2/p' "$dir/guest.err")
  [ -n "$hd" ] && [ "$hd" = "$gd" ] || { echo "$case: the second match's digests differ: host '$hd', guest '$gd'"; exit 1; }
  if [ "$case" = lan ]; then
    grep -q "LAN rematch: re-seated with the host" "$dir/guest.err" || { echo "$case: the guest was not re-seated"; exit 1; }
    grep -q "LAN rematch: listening on .* again" "$dir/host.err" || { echo "$case: the host did not listen again"; exit 1; }
  fi
  for shot in 01_host_room 02_guest_room 04_host_back 04_guest_back 05_host_before_play; do
    test -s "$s/$shot.png" || { echo "$case: no screenshot $shot"; exit 1; }
  done
  echo "$case: sessions $s1; back in the room, a second match to tick and digest $hd on both sides"
done
rm -f "$exe_dir/saves/netplay/network settings" "$exe_dir/netplay_secret"
echo "netplay rematch in the same room: ok"
