#!/bin/sh
# The program's start-up launcher on the online room list, used as a player
# would, against the lobby test service with six rooms already open:
#   rooms  signs in, joins each of rows 1 to 6 by its Join button and leaves
#          again (the service's transcript must show the six joins, in order);
#   drop   on the room list the service goes away and comes back on the same
#          port, then in a room it closes with 1012 "server restarting" and
#          comes back: the launcher says "Could not reach lobby server." and
#          then the server's reason, tries again by itself, and is back on the
#          list each time without a click.
# The test and the launcher take turns through files: the launcher's script
# makes a screenshot and holds at "waitfile:" until the test has stopped or
# started the service. Each screen is kept in OUTDIR/shots for a person to look at.
#   launcher_netplay_rooms_test.sh XVFB_RUN PROGRAM PYTHON3 LOBBY_SERVICE OUTDIR
set -eu
xvfb=$1
program=$2
python=$3
service=$4
out=$5
rm -rf "$out"
mkdir -p "$out/home" "$out/shots" "$out/turns"
. "$(dirname "$0")/launcher_netplay_common.sh"
netplay_program_folder "$out" "$program"
netplay_fixture_rom "$python" "$out/fixture.sfc"

svc=""
trap '[ -n "$svc" ] && kill $svc 2>/dev/null || true' EXIT
# start_service NAME [PORT]: the service with six rooms, its transcript in NAME.jsonl.
start_service() {
  "$python" "$service" --lifetime 3600 --auth-pending 1 --seed-rooms 6 --port "${2:-0}" \
    --transcript "$out/$1.jsonl" > "$out/$1.txt" 2> "$out/$1.err" &
  svc=$!
  port=""
  for i in $(seq 1 600); do
    port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$out/$1.txt" 2>/dev/null || true)
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { echo "the lobby test service did not start"; cat "$out/$1.err"; exit 1; }
}
# wait_for WHAT CONDITION...: a step of the launcher's (its log shown when it never comes).
wait_for() {
  wf_what=$1
  shift
  netplay_step "$wf_what" "$out/$run.err" "$@"
}
launcher() {
  run=$1
  (HOME="$out/home" BROWSER=/bin/true RNET_LOBBY_URL="ws://127.0.0.1:$port" \
    RNET_LOBBY_ALLOW_PLAINTEXT_SECRETS=1 SDL_AUDIODRIVER=dummy RUV_SCRIPT="$2" \
    "$xvfb" -a -s "-screen 0 1920x1200x24 -noreset" timeout -s TERM 1800 "$program" --launcher "$out/fixture.sfc") \
    > "$out/$run.txt" 2> "$out/$run.err"
}
# The launcher at 1100 x 880: NETPLAY (768,818) in the home footer, the online
# card (677,300), "Sign in with Discord" (143,306); on the list the rows' Join
# buttons at x 715, y 253 + 38 per row (under the status line's two lines);
# in a room Leave Lobby (98,818).
s=$out/shots
signin="wait:30;click:768,818;wait:10;click:677,300;wait:10;click:143,306;wait:150"

start_service rooms
script="$signin;shot:$s/rooms_1_list.png"
for row in 1 2 3 4 5 6; do
  script="$script;click:715,$((253 + 38 * (row - 1)));wait:60;shot:$s/rooms_2_row$row.png;click:98,818;wait:40"
done
rm -f "$exe_dir/netplay_secret"
launcher rooms "$script;shot:$s/rooms_3_list.png;quit" || { tail -30 "$out/rooms.err"; exit 1; }
joined=$(sed -n 's/.*"op": "join", "lobby_id": "\([^"]*\)".*/\1/p' "$out/rooms.jsonl" | tr '\n' ' ')
[ "$joined" = "S1 S2 S3 S4 S5 S6 " ] || { echo "joined '$joined', not rows 1 to 6 in order"; exit 1; }
turns=$(sed -n 's/.*"op": "\(join\|leave\)".*/\1/p' "$out/rooms.jsonl" | head -12 | tr '\n' ' ')
[ "$turns" = "join leave join leave join leave join leave join leave join leave " ] ||
  { echo "each room was not left before the next join: $turns"; exit 1; }
kill $svc
wait $svc 2>/dev/null || true

# The drop: the list, the service gone, back; a room, closed for a restart, back.
t=$out/turns
start_service drop1
script="$signin;shot:$s/drop_1_list.png;waitfile:$t/down;wait:60;shot:$s/drop_2_gone.png;waitfile:$t/up;wait:30"
script="$script;shot:$s/drop_3_back.png;click:715,253;wait:60;shot:$s/drop_4_room.png;waitfile:$t/restarting;wait:60"
script="$script;shot:$s/drop_5_restarting.png;waitfile:$t/up_again;wait:30;shot:$s/drop_6_back.png;quit"
rm -f "$exe_dir/netplay_secret"
launcher drop "$script" &
prog=$!
wait_for "the room list" test -s "$out/shots/drop_1_list.png"
kill $svc
wait $svc 2>/dev/null || true
touch "$t/down"
wait_for "the list without its server" test -s "$out/shots/drop_2_gone.png"
start_service drop2 "$port"
wait_for "a new connection by itself" grep -q '"op": "list"' "$out/drop2.jsonl"
touch "$t/up"
wait_for "the room" grep -q '"op": "join"' "$out/drop2.jsonl"
wait_for "the room's screen" test -s "$out/shots/drop_4_room.png"
kill -USR1 $svc
wait $svc 2>/dev/null || true
touch "$t/restarting"
wait_for "the list after the restart" test -s "$out/shots/drop_5_restarting.png"
start_service drop3 "$port"
wait_for "a new connection after the restart" grep -q '"op": "list"' "$out/drop3.jsonl"
touch "$t/up_again"
wait $prog || { tail -30 "$out/drop.err"; exit 1; }
kill $svc 2>/dev/null || true
grep -q 'the server closed the connection (1012: server restarting)' "$out/drop.err" ||
  { echo "the restart's close was not read"; tail -30 "$out/drop.err"; exit 1; }
for shot in rooms_1_list rooms_2_row1 rooms_2_row2 rooms_2_row3 rooms_2_row4 rooms_2_row5 rooms_2_row6 rooms_3_list \
    drop_1_list drop_2_gone drop_3_back drop_4_room drop_5_restarting drop_6_back; do
  test -s "$out/shots/$shot.png" || { echo "no screenshot $shot"; exit 1; }
done
echo "netplay launcher: six rooms joined, a dropped server explained and reached again: ok"
