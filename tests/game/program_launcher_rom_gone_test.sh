#!/bin/sh
# TindralRecomp's launcher as a player meets it, in a real X window: the ROM on
# the card is deleted while the launcher is open, and PLAY brings the launcher
# back (its card saying the file is gone) instead of ending the program after
# a message box. The launcher's screenshots stay in OUTDIR for a person to
# look at.
#   program_launcher_rom_gone_test.sh XVFB_RUN PROGRAM ASSETS ROM OUTDIR
set -eu
xvfb=$1
program=$2
assets=$3
rom=$4
out=$5
rm -rf "$out"
mkdir -p "$out/home"
# The program anchors its files beside itself: a copy of it with the assets it reads.
cp "$program" "$out/TindralRecomp"
cp -r "$assets" "$out/assets"
cp "$rom" "$out/game.sfc"
cd "$out"

# At 1100 x 880: PLAY at (970, 818). The first run holds until the file is
# gone; the second (the return's script) only looks and quits.
HOME="$out/home" SDL_FILE_DIALOG_DRIVER=none SDL_AUDIODRIVER=dummy QUILLON_RUN_FRAMES=60 \
  RUV_SCRIPT="wait:5;shot:$out/before.png;waitfile:$out/gone;wait:3;click:970,818;wait:100;quit" \
  RUV_SCRIPT_RETURN="wait:10;shot:$out/back.png;quit" \
  "$xvfb" -a -s "-screen 0 1920x1200x24 -noreset" ./TindralRecomp --launcher game.sfc > run.txt 2>&1 &
pid=$!
i=0
# The program's output is buffered: the screenshot file says the card is up.
until [ -s "$out/before.png" ]; do
  i=$((i + 1))
  if [ "$i" -gt 600 ] || ! kill -0 "$pid" 2>/dev/null; then
    echo "the launcher never showed its card"
    cat run.txt
    kill "$pid" 2>/dev/null || true
    exit 1
  fi
  sleep 0.5
done
rm game.sfc
touch gone
status=0
wait "$pid" || status=$?
fail() {
  echo "$1"
  cat run.txt
  exit 1
}
[ "$status" = 0 ] || fail "the program ended with status $status"
[ "$(grep -c 'launcher: opening GUI' run.txt)" = 2 ] || fail "the launcher did not open again"
grep -q "game.sfc' cannot be opened: No such file or directory." run.txt || fail "the reason was not said"
grep -q "shot -> $out/back.png" run.txt || fail "the second launcher did not run its script"
grep -q "exit: player quit from the launcher" run.txt || fail "the second launcher did not end the program"
if grep -q "entering main loop" run.txt; then fail "a game started without its ROM"; fi
echo "PLAY on a ROM gone since it was chosen went back to the launcher"
