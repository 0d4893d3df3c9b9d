# Shared by the netplay launcher tests (sourced): the program's own folder and
# the game file they hand it, and (below) what the window tests of a room's
# match share.
#   netplay_program_folder OUT PROGRAM   sets exe_dir and program
#   netplay_fresh_files                  a first visit's files in exe_dir
#   netplay_fixture_rom PYTHON PATH

# The program keeps its files beside itself (its settings, the lobby address,
# the sign-in secret): a test runs one copy in a folder of its own, linked
# where the file system allows, so that the tests starting the program from
# the build folder can run alongside it.
netplay_program_folder() {
  exe_dir=$1/bin
  mkdir -p "$exe_dir"
  ln "$2" "$exe_dir/" 2>/dev/null || cp "$2" "$exe_dir/"
  ln -s "$(cd "$(dirname "$2")" && pwd)/assets" "$exe_dir/assets"
  program=$exe_dir/$(basename "$2")
  netplay_fresh_files
}

# A first visit's files: no sign-in and no saved lobby address; the address
# rooms are hosted on is loopback, as a player on one machine may pick it, so
# that the programs of a test, which share this machine, send nothing off it
# (a fresh launcher would take the machine's first network address).
netplay_fresh_files() {
  rm -f "$exe_dir/netplay_secret" "$exe_dir/saves/netplay/network settings"
  mkdir -p "$exe_dir/saves/netplay"
  printf 'preferred_ip=127.0.0.1\n' > "$exe_dir/saves/netplay/network settings"
}

# A small LoROM image (reset vector at $8000 spinning in place): enough for the
# launcher to identify a game file.
netplay_fixture_rom() {
  "$1" - "$2" <<'PY'
import sys
rom = bytearray(512 * 1024)
rom[0:2] = b"\x80\xfe"
rom[0x7FC0:0x7FD5] = b"TINDRAL FIXTURE".ljust(21)
rom[0x7FD5] = 0x20
rom[0x7FD7] = 0x09
rom[0x7FFC:0x7FFE] = b"\x00\x80"
open(sys.argv[1], "wb").write(rom)
PY
}

. "$(dirname "$0")/../support/own_process.sh"

# The window tests of a match from a room (sourced after the two above).
#   netplay_window_test_begin OUT PROGRAM PYTHON XVFB
#                                    a fresh OUT with the program's folder, the
#                                    game file (OUT/fixture.sfc) and an X server
#                                    of its own; every process the test starts
#                                    (pids, as own_process entries) that still
#                                    runs is killed when the test's shell ends
#   netplay_start_xvfb XVFB OUT      starts an X server of the test's own
#                                    (display set, its id added to pids)
#   wait_for FILE TENTHS TEXT        until FILE holds TEXT (a bound on a hang)
#   netplay_step WHAT LOG COND...    waits (step_bound) until COND holds; when it
#                                    never does, says WHAT it waited for, shows
#                                    the end of LOG and fails the test
#   step_bound                       the tenths of a second one step of a program
#                                    (its next screen, a match's start or end) may
#                                    take before it counts as hung
#   netplay_start_service PYTHON SERVICE DIR   the lobby test service (svc, port set)
#   netplay_room_scripts CASE        the launcher scripts that lead into a
#                                    room: host and guest (LAN for lan*, else online)
#   netplay_run_program DIR ROLE SCRIPT RETURN_SCRIPT SEED FRAMES [VAR=VALUE ...]
#                                    one program, its process id in DIR/ROLE.pid
# A sanitized build on a busy two-core machine has taken over three minutes for
# one step; the bound is far past that and only stops a hang.
step_bound=6000

netplay_step() {
  ns_what=$1
  ns_log=$2
  shift 2
  for i in $(seq 1 $step_bound); do
    "$@" && return 0
    sleep 0.1
  done
  echo "the launcher never got to: $ns_what"
  tail -30 "$ns_log"
  exit 1
}

netplay_window_test_begin() {
  netplay_out=$1
  rm -rf "$1"
  mkdir -p "$1/home"
  netplay_program_folder "$1" "$2"
  netplay_fixture_rom "$3" "$1/fixture.sfc"
  pids=""
  trap netplay_cleanup EXIT
  netplay_start_xvfb "$4" "$1"
}

# The processes the test started and that still run: Xvfb, the services and
# the programs. Most ended long before (a case's programs quit, its service is
# stopped), and their ids may be another process's by now.
netplay_cleanup() {
  kill_own KILL $pids
}

netplay_start_xvfb() {
  "$1" -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp -noreset 3> "$2/display.txt" 2> "$2/xvfb.err" &
  pids="$pids $(own_process $!)"
  display=""
  for i in $(seq 1 600); do
    display=$(cat "$2/display.txt" 2>/dev/null || true)
    [ -n "$display" ] && break
    sleep 0.1
  done
  [ -n "$display" ] || { echo "Xvfb did not start"; cat "$2/xvfb.err"; exit 1; }
}

wait_for() {
  for i in $(seq 1 "$2"); do
    grep -q "$3" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

netplay_start_service() {
  "$1" "$2" --lifetime 3600 --auth-pending 1 --transcript "$3/transcript.jsonl" > "$3/service.txt" 2> "$3/service.err" &
  svc=$!
  pids="$pids $(own_process $svc)"
  wait_for "$3/service.txt" 600 '^PORT ' || { echo "the lobby test service did not start"; cat "$3/service.err"; exit 1; }
  port=$(sed -n 's/^PORT \([0-9]*\)$/\1/p' "$3/service.txt")
}

# The host (1100 x 880): NETPLAY; online, as in the lobby test: the online
# card, sign in, Host Lobby, Create Lobby; on the LAN: the LAN card, a name
# typed into the player-name prompt and saved, Host Lobby, Create Lobby. The
# guest the same way to the room list, then the room's Join.
netplay_room_scripts() {
  case $1 in
    lan*)
      host="wait:30;click:768,818;wait:10;click:245,300;wait:30;click:548,500;wait:5;text:Hana;wait:5;click:583,550"
      host="$host;wait:20;click:119,818;wait:20;click:545,618"
      guest="wait:30;click:768,818;wait:10;click:245,300;wait:30;click:548,500;wait:5;text:Gil;wait:5;click:583,550"
      guest="$guest;wait:60;click:1009,253" ;;
    *)
      host="wait:30;click:768,818;wait:10;click:677,300;wait:10;click:143,306;wait:150;click:119,820;wait:20;click:545,630"
      guest="wait:30;click:768,818;wait:10;click:677,300;wait:10;click:143,306;wait:150;click:715,253" ;;
  esac
}

netplay_run_program() {
  np_dir=$1 np_role=$2 np_script=$3 np_back=$4 np_seed=$5 np_frames=$6
  shift 6
  env HOME="$out/home" BROWSER=/bin/true RNET_LOBBY_URL="ws://127.0.0.1:$port" RNET_LOBBY_ALLOW_PLAINTEXT_SECRETS=1 \
    DISPLAY=":$display" SDL_AUDIODRIVER=dummy RUV_SCRIPT="$np_script" RUV_SCRIPT_RETURN="$np_back" \
    SNES_NET_TRANSPORT=lan SNES_NET_STUN_HOST=127.0.0.1 SNES_NET_STUN_PORT=9 SNES_NET_MODE=delay \
    SNES_NET_HOST_AUTHORITY=0 SNES_NET_DISCONNECT_TIMEOUT_MS=10000 QUILLON_RUN_FRAMES="$np_frames" \
    QUILLON_NET_TEST_INPUT="$np_seed" "$@" \
    sh -c 'echo $$ > "$0"; exec "$1" --launcher "$2"' "$np_dir/$np_role.pid" "$program" \
    "$out/fixture.sfc" > "$np_dir/$np_role.txt" 2> "$np_dir/$np_role.err" &
  pids="$pids $(own_process $!)"
}
