#!/bin/sh
# Runs the launcher preview in a real X window with the desktop file dialog
# switched off (SDL's dialog driver "none"), opens the built-in browser from
# the game card, types a ROM path, confirms, and checks that the model took
# the file and verified it. The screenshots stay in OUTDIR for a person to look at.
#   launcher_preview_browse_test.sh XVFB_RUN PREVIEW OUTDIR
set -eu
xvfb=$1
preview=$2
out=$3
rm -rf "$out"
mkdir -p "$out/home"
rom="$out/home/game.sfc"
head -c 131072 /dev/zero > "$rom"
crc=7EE8CDCD  # CRC-32 of 128 KiB of zero bytes
# At 1100 x 880: "Browse For ROM (built-in)" at (223, 589), the browser's "Use selected file" at (303, 708).
script="wait:5;shot:$out/before.png;click:223,589;wait:5;text:$rom;wait:3;shot:$out/browser.png"
script="$script;click:303,708;wait:5;shot:$out/after.png;size:760x880;wait:5;shot:$out/after_narrow.png;quit"
cd "$out"
HOME="$out/home" SDL_FILE_DIALOG_DRIVER=none RUV_SCRIPT="$script" \
  "$xvfb" -a -s "-screen 0 1920x1200x24" "$preview" --crc32=$crc > stdout.txt 2> stderr.txt || {
  cat stderr.txt
  exit 1
}
cat stdout.txt
expect() {
  grep -qxF "$1" stdout.txt || {
    echo "missing: $1"
    exit 1
  }
}
expect "[preview] start headline=No ROM loaded"
expect "[preview] rom_path=$rom"
expect "[preview] rom_name=game.sfc"
expect "[preview] headline=ROM verified"
for shot in before browser after after_narrow; do
  test -s "$shot.png" || {
    echo "no screenshot $shot.png"
    exit 1
  }
done
