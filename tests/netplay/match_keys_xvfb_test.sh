#!/bin/sh
# The keys of a match as its host's player presses them, in a real X window:
# F11 (the fixture's menu key) opens the synced save-state menu on every seat, Escape closes it (and
# does not leave the match), and Escape outside the menu leaves the match,
# which the guest sees as the host's goodbye. The guest runs headless.
#   match_keys_xvfb_test.sh XVFB_RUN XDOTOOL PROGRAM ROM OUTDIR
set -eu
xvfb=$1
xdotool=$2
program=$3
rom=$4
out=$5
rm -rf "$out"
mkdir -p "$out/host" "$out/guest"
for d in host guest; do
  cp "$rom" "$out/$d/rom.sfc"
  : > "$out/$d/config.ini"
done
cp "$program" "$out/TindralRecomp"
cd "$out"
ports=$(python3 -c 'import socket
s=[socket.socket(socket.AF_INET, socket.SOCK_DGRAM) for _ in range(2)]
[x.bind(("127.0.0.1", 0)) for x in s]
print(" ".join(str(x.getsockname()[1]) for x in s))')
a=127.0.0.1:${ports% *}
b=127.0.0.1:${ports#* }
common="QUILLON_NO_LAUNCHER=1 QUILLON_RUN_FRAMES=100000 SNES_NETPLAY=1 SDL_AUDIODRIVER=dummy SNES_NET_HOST_AUTHORITY=0 SNES_NET_DISCONNECT_TIMEOUT_MS=10000 SNES_NET_DIAG=1"

# Inside the X server: the host, and the player's keys once the match runs
# (once the battery RAM is settled the match runs; each step waits, at most
# a minute, for the line that says it took). The steps read each program's
# netplay log (SNES_NET_DIAG), written unbuffered from the match's start: the
# program's standard error is fully buffered, so out.txt can show a line
# minutes late.
cat > keys.sh <<'EOS'
#!/bin/sh
set -u
xdotool=$1
shift
log=host/saves/netplay/netplay_log.txt
wait_for() {
  i=0
  while ! grep -q "$1" $log 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 600 ]; then
      echo "never saw '$1' in the host's output"
      return 1
    fi
    sleep 0.1
  done
}
# The host's menu takes keys once every seat has paused on one state: the
# pause line says so when the states matched, the sent-state line when the
# host's state had to be sent (the menu ignores keys before then).
wait_for_ready() {
  wait_for "menu paused at tick" || return 1
  grep -q "menu paused at tick.*peers match" $log || wait_for "every peer paused on host state"
}
(cd host && exec env "$@" ../TindralRecomp --config config.ini rom.sfc > out.txt 2>&1) &
pid=$!
ok=0
wait_for "host.s SRAM" &&
  win=$("$xdotool" search --sync --onlyvisible --pid $pid | head -1) &&
  "$xdotool" windowfocus --sync "$win" && "$xdotool" mousemove --window "$win" 50 50 &&
  "$xdotool" key F11 && wait_for_ready &&
  "$xdotool" key Escape && wait_for "menu resumed" &&
  "$xdotool" key Escape && ok=1
[ $ok = 1 ] || kill $pid
wait $pid
EOS
chmod +x keys.sh

(cd guest && exec env $common SDL_VIDEODRIVER=dummy SNES_NET_SLOT=1 SNES_NET_BIND=$b SNES_NET_PEER=$a \
  ../TindralRecomp --config config.ini rom.sfc > out.txt 2>&1) &
guest=$!
status=0
"$xvfb" -a -s "-screen 0 1280x1024x24 -noreset" ./keys.sh "$xdotool" $common SNES_NET_SLOT=0 SNES_NET_BIND=$a \
  SNES_NET_PEER=$b || status=$?
wait $guest || status=$?
log=saves/netplay/netplay_log.txt  # each program's match log, as keys.sh reads it
fail() {
  echo "$1"
  for d in host guest; do
    echo "--- $d"; cat $d/out.txt $d/$log 2>/dev/null
  done
  exit 1
}
[ $status = 0 ] || fail "a program failed ($status)"
grep -q "menu paused at tick" guest/$log || fail "the guest never paused for the host's menu"
grep -q "leaving the match (escape)" host/$log || fail "Escape did not leave the match"
grep -q "peer left the match (BYE)" guest/$log || fail "the guest did not see the host leave"
echo "ok: F11 opened the synced menu, Escape closed it, Escape left the match"
