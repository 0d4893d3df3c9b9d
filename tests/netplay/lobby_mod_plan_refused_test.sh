#!/bin/sh
# A lobby room whose host plays with one of the game's own features switched
# on, joined by a guest that keeps its own selection (the self-test has no
# player to ask): the guest refuses the match and ends with status 1 and the
# reason in its log, as a failed start should, not by an abort at exit. Each
# program in a folder of its own with the build's assets (the game's packages
# written into mods/preloaded for the ROM's identity).
#   lobby_mod_plan_refused_test.sh XVFB_RUN PROGRAM ROM PYTHON3 LOBBY_SERVICE OUTDIR
set -eu
xvfb=$1
program=$2
rom=$3
python=$4
service=$5
out=$6
rm -rf "$out"
mkdir -p "$out"
assets=$(cd "$(dirname "$program")" && pwd)/assets
OWN_PROCESS=$(cd "$(dirname "$0")/../support" && pwd)/own_process.sh
export OWN_PROCESS
. "$OWN_PROCESS"
cd "$out"

"$python" "$service" --lifetime 3600 > service.txt 2> service.err &
svc=$(own_process $!)
host=""
trap 'kill_own TERM $svc $host' EXIT
port=""
for i in $(seq 1 600); do
  port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' service.txt 2>/dev/null || true)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the lobby test service did not start"; cat service.err; exit 1; }

# The ROM's identity, as a player's rom_identity setting gives it.
sha=$(sha256sum "$rom" | cut -c1-64)
crc=$("$python" -c 'import sys, zlib; print("%08x" % zlib.crc32(open(sys.argv[1], "rb").read()))' "$rom")
for d in host guest; do
  mkdir -p $d
  cp "$rom" $d/rom.sfc
  : > $d/config.ini
  ln "$program" $d/TindralRecomp 2>/dev/null || cp "$program" $d/TindralRecomp
  ln -s "$assets" $d/assets
done
mkdir -p host/mods/preloaded
cat > host/mods/preloaded/state.toml <<'TOML'
format_version = 1

[[package]]
id = "tindral.cheats"
version = "1.0"

[[feature]]
package_id = "tindral.cheats"
id = "infinite_lives"
enabled = true
TOML

cat > run.sh <<'EOS'
#!/bin/sh
set -u
run() {  # run SIDE VAR=VALUE...
  side=$1
  shift
  (cd $side && exec env QUILLON_NO_LAUNCHER=1 QUILLON_RUN_FRAMES=600 SDL_AUDIODRIVER=dummy SNES_NET_MODE=delay \
    SNES_NET_HOST_AUTHORITY=0 SNES_NET_AUTO_TIMEOUT_MS=60000 SNES_NET_LOBBY_URL="$URL" SNES_NET_AUTO_ROOM=plan-room \
    SNES_NET_TRANSPORT=lan TND_ROM_SHA256=$SHA TND_ROM_CRC32=$CRC "$@" ./TindralRecomp --config config.ini rom.sfc \
    > out.txt 2>&1)
}
run host SNES_NET_AUTO_LAUNCH=host SNES_NET_AUTO_NAME=Hana SNES_NET_AUTO_BIND=0.0.0.0:$UDP &
. "$OWN_PROCESS"
own_process $! > host.pid
# A hang is bounded by the test's time-out.
run guest SNES_NET_AUTO_LAUNCH=guest SNES_NET_AUTO_NAME=Gil
echo $? > guest.status
EOS
udp=$("$python" -c 'import socket
s=socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
URL="ws://127.0.0.1:$port/" SHA=$sha CRC=$crc UDP=$udp "$xvfb" -a -s "-screen 0 1280x1024x24" sh ./run.sh || true
host=$(cat host.pid 2>/dev/null || true)

fail() {
  echo "$1"
  for d in host guest; do
    echo "--- $d"
    cat $d/out.txt
  done
  exit 1
}
grep -qF "mods: enabled tindral.cheats@1.0/infinite_lives" host/out.txt || fail "the host did not play with its feature on"
grep -qF "publishing mod plan (1 package(s))" host/out.txt || fail "the host did not publish its mod plan"
grep -qF "the host's mod configuration could not be matched" guest/out.txt || fail "the guest did not refuse the host's plan"
status=$(cat guest.status 2>/dev/null || echo none)
[ "$status" = 1 ] || fail "the guest's refused start ended with status $status, not 1"
if grep -q "CRASH" guest/out.txt; then fail "the guest crashed on its way out"; fi
echo "ok: a guest that refuses the host's mod plan ends with status 1 and says why"
