#!/bin/sh
# The in-game chat of a room's match as its players type it, both programs in
# real X windows (xdotool): "t", a line, Enter. The host's line is shown on the
# guest's chat and the guest's answer on the host's, each program logging the
# line it shows as it pops up; then Escape leaves the match. Once in a lobby
# room (the lobby test service carries the lines) and once in a LAN room
# joined by address (the match's own socket carries them).
#   match_chat_xvfb_test.sh XVFB_RUN XDOTOOL PROGRAM ROM PYTHON3 LOBBY_SERVICE OUTDIR
set -eu
xvfb=$1
xdotool=$2
program=$3
rom=$4
python=$5
service=$6
out=$7
rm -rf "$out"
mkdir -p "$out"
fonts=$(cd "$(dirname "$program")" && pwd)/assets/fonts
cd "$out"

# The service outlives every wait below (each bounds a hang at five minutes);
# ctest's own time-out ends a test that hangs past them.
"$python" "$service" --lifetime 850 --transcript transcript.jsonl > service.txt 2> service.err &
svc=$!
trap 'kill $svc 2>/dev/null || true' EXIT
port=""
for i in $(seq 1 600); do
  port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' service.txt 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the lobby test service did not start"; cat service.err; exit 1; }
log=saves/netplay/netplay_log.txt  # each program's match log, as keys.sh reads it

# Inside the X server: both programs, and the players' keys once the match
# runs. Each step waits for the line of the program's log that says the step
# before took.
cat > keys.sh <<'EOS'
#!/bin/sh
set -u
xdotool=$1
# The program's standard error is fully buffered, so a line can reach out.txt
# minutes after it was written; the netplay log (SNES_NET_DIAG) is written
# unbuffered from the match's start, and the steps wait on it instead.
log=saves/netplay/netplay_log.txt
# Five minutes bound a hang only.
wait_for() {  # wait_for FILE TEXT
  i=0
  while ! grep -qF "$2" "$1" 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 3000 ]; then
      echo "never saw '$2' in $1"
      return 1
    fi
    sleep 0.1
  done
}
start() {  # start SIDE ENV...
  side=$1
  shift
  (cd $side && exec env "$@" ./TindralRecomp --config config.ini rom.sfc > out.txt 2>&1) &
}
focus() {  # focus PID
  win=$("$xdotool" search --sync --onlyvisible --pid $1 | head -1) &&
    "$xdotool" windowfocus --sync "$win" && "$xdotool" mousemove --window "$win" 50 50
}
# The screen for a person to look at, where xwd and netpbm are installed.
shot() {
  if command -v xwd > /dev/null && command -v xwdtopnm > /dev/null && command -v pnmtopng > /dev/null; then
    xwd -root -silent | xwdtopnm 2> /dev/null | pnmtopng > "$1" || true
  fi
}
say() {  # say PID SIDE TEXT: the chat key, the line once its input is open, Enter
  focus $1 && "$xdotool" key t && wait_for $2/$log "chat: the input line is open" &&
    "$xdotool" type --delay 30 "$3" && "$xdotool" key Return
}
common="QUILLON_NO_LAUNCHER=1 QUILLON_RUN_FRAMES=100000 SDL_AUDIODRIVER=dummy SNES_NET_MODE=delay
  SNES_NET_HOST_AUTHORITY=0 SNES_NET_DISCONNECT_TIMEOUT_MS=10000 SNES_NET_AUTO_TIMEOUT_MS=60000 SNES_NET_DIAG=1"
# An online guest looks for the room until the host has made it; a LAN guest
# joins the host's address once (GUEST_AFTER_PORT: the host's UDP port, bound
# when its room is made).
start host $common $HOST_ENV
host=$!
if [ -n "${GUEST_AFTER_PORT:-}" ]; then
  i=0
  while [ -z "$(ss -Huln "sport = :$GUEST_AFTER_PORT")" ]; do
    i=$((i + 1))
    [ $i -gt 3000 ] && { echo "the host never bound port $GUEST_AFTER_PORT"; kill $host; exit 1; }
    sleep 0.1
  done
fi
start guest $common $GUEST_ENV
guest=$!
ok=0
wait_for host/$log "host's SRAM" &&
  say $host host "hello from Hana" && wait_for guest/$log "chat: shown Hana: hello from Hana" &&
  say $guest guest "hi Hana, Gil here" && wait_for host/$log "chat: shown Gil: hi Hana, Gil here" &&
  shot chat_shown.png &&
  focus $host && "$xdotool" key Escape && ok=1
[ $ok = 1 ] || kill $host $guest 2>/dev/null
wait $host
wait $guest
[ $ok = 1 ]
EOS
chmod +x keys.sh

fail() {
  echo "$1"
  for d in host guest; do
    echo "--- $d"
    cat $2/$d/out.txt $2/$d/saves/netplay/netplay_log.txt 2>/dev/null
  done
  exit 1
}
match() {  # match NAME HOST_ENV GUEST_ENV [GUEST_AFTER_PORT]
  rm -rf "$1"
  mkdir -p "$1/host" "$1/guest"
  # Each program in a folder of its own (its settings, its player id), with
  # the chat's font (and none of the game's packages, which a room would
  # offer its guest).
  for d in host guest; do
    cp "$rom" "$1/$d/rom.sfc"
    : > "$1/$d/config.ini"
    ln "$program" "$1/$d/TindralRecomp" 2>/dev/null || cp "$program" "$1/$d/TindralRecomp"
    mkdir "$1/$d/assets"
    ln -s "$fonts" "$1/$d/assets/fonts"
  done
  cp keys.sh "$1/keys.sh"
  status=0
  (cd "$1" && HOST_ENV="$2" GUEST_ENV="$3" GUEST_AFTER_PORT="${4:-}" "$xvfb" -a -s "-screen 0 1280x1024x24" \
    ./keys.sh "$xdotool") ||
    status=$?
  [ $status = 0 ] || fail "the $1 match's players could not chat ($status)" "$1"
}

udp_port=$("$python" -c 'import socket
s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
url="ws://127.0.0.1:$port/"
match lobby "SNES_NET_AUTO_LAUNCH=host SNES_NET_AUTO_NAME=Hana SNES_NET_LOBBY_URL=$url SNES_NET_AUTO_ROOM=chat-room
  SNES_NET_TRANSPORT=lan SNES_NET_AUTO_BIND=0.0.0.0:$udp_port" \
  "SNES_NET_AUTO_LAUNCH=guest SNES_NET_AUTO_NAME=Gil SNES_NET_LOBBY_URL=$url SNES_NET_AUTO_ROOM=chat-room
  SNES_NET_TRANSPORT=lan"
grep -q "leaving the match (escape)" lobby/host/$log || fail "Escape did not leave the lobby match" lobby
grep -qF '"op": "chat"' transcript.jsonl || fail "the lobby service carried no chat line" lobby
# Each line is shown once on each side: the sender's own as its, the other's by name.
for d in host guest; do
  [ "$(grep -c '^chat: shown' lobby/$d/$log)" = 2 ] || fail "the $d did not show each line once" lobby
done
grep -qF "chat: shown (mine) Hana: hello from Hana" lobby/host/$log || fail "the host did not show its own line" lobby
grep -qF "chat: shown (mine) Gil: hi Hana, Gil here" lobby/guest/$log || fail "the guest did not show its own line" lobby
if grep -q "chat: notice" lobby/host/out.txt lobby/guest/out.txt lobby/host/$log lobby/guest/$log; then fail "a lobby line was refused" lobby; fi

echo "ok: a lobby match carries chat lines both ways"

# A LAN room joined by address: the room's own chat messages travel on the
# match's socket once the match has closed the room's.
lan_port=$("$python" -c 'import socket
s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
match lan "SNES_NET_AUTO_LAUNCH=lan-host SNES_NET_AUTO_NAME=Hana SNES_NET_AUTO_ROOM=Den
  SNES_NET_AUTO_BIND=127.0.0.1:$lan_port" \
  "SNES_NET_AUTO_LAUNCH=lan-guest SNES_NET_AUTO_NAME=Gil SNES_NET_AUTO_PEER=127.0.0.1:$lan_port" "$lan_port"
grep -q "leaving the match (escape)" lan/host/$log || fail "Escape did not leave the LAN match" lan
for d in host guest; do
  [ "$(grep -c '^chat: shown' lan/$d/$log)" = 2 ] || fail "the $d did not show each line once" lan
done
grep -qF "chat: shown (mine) Hana: hello from Hana" lan/host/$log || fail "the host did not show its own line" lan
grep -qF "chat: shown (mine) Gil: hi Hana, Gil here" lan/guest/$log || fail "the guest did not show its own line" lan
if grep -q "chat: notice" lan/host/out.txt lan/guest/out.txt lan/host/$log lan/guest/$log; then
  fail "a LAN line was refused" lan
fi
echo "ok: a LAN room's match carries chat lines both ways"
