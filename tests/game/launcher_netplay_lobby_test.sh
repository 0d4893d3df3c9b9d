#!/bin/sh
# The program's start-up launcher against the lobby test service, with the
# real netplay table, used as a player would: NETPLAY, the online card, the
# Discord sign-in (the service hands out an account; the "browser" is a
# program that accepts the address and does nothing), the room list, Host
# Lobby with its dialog, Create Lobby, the room and its settings; then a second program
# signs in as another player, finds the room in its list and joins it; both
# copies of the game are ready and the host presses PLAY. Each screen is
# captured in OUTDIR for a person to look at; the service's transcript must
# show the sign-in's session in the hello, the list request, the created
# room, the join, both players ready and the host's start, and both programs
# must leave their launchers to play. The room's start then becomes one match
# of the two programs: the same session with seats 0 and 1, 600 frames of it
# on each side with the same inputs and the same final digest (the match runs
# over UDP on this machine, not over ICE, so the run needs no STUN server).
#   launcher_netplay_lobby_test.sh XVFB_RUN PROGRAM PYTHON3 LOBBY_SERVICE OUTDIR
set -eu
xvfb=$1
program=$2
python=$3
service=$4
out=$5
rm -rf "$out"
mkdir -p "$out/home" "$out/shots"
. "$(dirname "$0")/launcher_netplay_common.sh"
netplay_program_folder "$out" "$program"
netplay_fixture_rom "$python" "$out/fixture.sfc"

"$python" "$service" --lifetime 3600 --auth-pending 1 --transcript "$out/transcript.jsonl" > "$out/service.txt" 2> "$out/service.err" &
svc=$!
trap 'kill $svc 2>/dev/null || true' EXIT
port=""
for i in $(seq 1 600); do
  port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$out/service.txt" 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the lobby test service did not start"; cat "$out/service.err"; exit 1; }

s="$out/shots"
env_run() {
  HOME="$out/home" BROWSER=/bin/true RNET_LOBBY_URL="ws://127.0.0.1:$port" RNET_LOBBY_ALLOW_PLAINTEXT_SECRETS=1 \
    SDL_AUDIODRIVER=dummy RUV_SCRIPT="$1" SNES_NET_TRANSPORT=lan SNES_NET_STUN_HOST=127.0.0.1 SNES_NET_STUN_PORT=9 \
    SNES_NET_MODE=delay SNES_NET_HOST_AUTHORITY=0 SNES_NET_DISCONNECT_TIMEOUT_MS=10000 QUILLON_RUN_FRAMES=600 \
    SNES_NET_PUBLISH_LOG="$out/$2_pub.txt" QUILLON_NET_TEST_INPUT="$3" "$xvfb" -a -s "-screen 0 1920x1200x24 -noreset" \
    timeout -s TERM 1800 "$program" --launcher "$out/fixture.sfc" || [ $? -eq 124 ]
}
# Each program ends itself after the match's 600 frames; the half-hour limit
# is only there for a program that never gets that far. The launcher's frames
# are drawn by software OpenGL: on a small, busy machine the host's part alone
# (some 1,800 launcher frames and the match) has taken 100 seconds, and more
# than 200 in the sanitized build.
# Each player signs in afresh: a stored secret would sign the guest in as the host.
rm -f "$exe_dir/netplay_secret"
# The host, at 1100 x 880: NETPLAY (768,818) in the home footer, the online
# card (677,300), "Sign in with Discord" (143,306), Host Lobby (119,820) in the
# Netplay footer, Create Lobby (545,630) in its dialog; then it waits in the
# room until the guest has joined (the guest's picture of its ready room exists, so
# a guest drawing more slowly than the host is still waited for); its
# settings, Close (373,616), and PLAY (970,818).
host="wait:30;shot:$s/01_home.png;click:768,818;wait:10;shot:$s/02_mode.png;click:677,300;wait:10"
host="$host;shot:$s/03_signin.png;click:143,306;wait:150;shot:$s/04_rooms.png;click:119,820;wait:20"
host="$host;shot:$s/05_host_dialog.png;click:545,630;wait:60;shot:$s/06_room.png;waitfile:$s/12_guest_ready.png;wait:60;shot:$s/09_host_room.png;click:248,818;wait:30;shot:$s/10_room_settings.png;click:373,616;wait:10"
host="$host;shot:$s/11_host_ready.png;click:970,818;wait:600;quit"
env_run "$host" host 11 > "$out/host.txt" 2> "$out/host.err" &
host_pid=$!
for i in $(seq 1 $step_bound); do
  grep -q '"op": "create"' "$out/transcript.jsonl" 2>/dev/null && break
  sleep 0.1
done
grep -q '"op": "create"' "$out/transcript.jsonl" || { echo "the host never created a room"; tail -30 "$out/host.err"; exit 1; }
rm -f "$exe_dir/netplay_secret"
# The guest signs in, sees the room in the list and joins it (Join at 715,253).
guest="wait:30;click:768,818;wait:10;click:677,300;wait:10;click:143,306;wait:150;shot:$s/07_guest_rooms.png"
guest="$guest;click:715,253;wait:60;shot:$s/08_guest_room.png;wait:200;shot:$s/12_guest_ready.png;wait:1800;quit"
env_run "$guest" guest 22 > "$out/guest.txt" 2> "$out/guest.err" || { tail -30 "$out/guest.err"; exit 1; }
wait $host_pid || { tail -30 "$out/host.err"; exit 1; }
rm -f "$exe_dir/saves/netplay/network settings" "$exe_dir/netplay_secret"

check() {
  grep -q "$1" "$out/transcript.jsonl" || {
    echo "the service never saw: $1"
    cat "$out/transcript.jsonl"
    exit 1
  }
}
check '"op": "hello"'
check '"session": "sess-'
check '"op": "list"'
check '"op": "create"'
check '"op": "join"'
check '"op": "set_ready", "ready": true'
check '"op": "start"'
for who in host guest; do
  grep -q 'launcher: action=0' "$out/$who.err" || { echo "the $who did not leave the launcher to play"; tail -30 "$out/$who.err"; exit 1; }
done
# One match: the same session, complementary seats, the same 600 frames.
session() { sed -n "s/^netplay: the launcher's match: session \([0-9]*\), slot $2 of 2.*/\1/p" "$out/$1.err"; }
hs=$(session host 0)
gs=$(session guest 1)
[ -n "$hs" ] && [ "$hs" = "$gs" ] || { echo "no match from the room's start (host '$hs', guest '$gs')"; tail -40 "$out/host.err"; tail -40 "$out/guest.err"; exit 1; }
for who in host guest; do
  grep -q "exit: RUN_FRAMES reached after 600 frames" "$out/$who.err" || { echo "the $who did not play 600 frames of the match"; tail -40 "$out/$who.err"; exit 1; }
done
grep -v '^digest ' "$out/host_pub.txt" | head -600 > "$out/host_rows.txt"
grep -v '^digest ' "$out/guest_pub.txt" | head -600 > "$out/guest_rows.txt"
[ "$(wc -l < "$out/host_rows.txt")" -eq 600 ] && cmp -s "$out/host_rows.txt" "$out/guest_rows.txt" || { echo "the two sides' frames differ"; exit 1; }
hd=$(grep '^digest ' "$out/host_pub.txt" | tail -1)
gd=$(grep '^digest ' "$out/guest_pub.txt" | tail -1)
[ -n "$hd" ] && [ "$hd" = "$gd" ] || { echo "the final digests differ: '$hd' / '$gd'"; exit 1; }
for shot in 01_home 02_mode 03_signin 04_rooms 05_host_dialog 06_room 07_guest_rooms 08_guest_room 09_host_room 10_room_settings 11_host_ready 12_guest_ready; do
  test -s "$s/$shot.png" || { echo "no screenshot $shot"; exit 1; }
done
echo "netplay launcher against the lobby service: ok"
