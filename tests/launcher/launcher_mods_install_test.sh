#!/bin/sh
# The program's launcher with the real mod runtime, in a real X window, used
# as a player would: open Mods, install a .snesmod through "Install .snesmod"
# and the built-in browser, switch a feature on, step its option, press PLAY.
# The game then runs a few frames over the test ROM and reports the features
# it runs with. Screenshots stay in OUTDIR for a person to look at.
#   launcher_mods_install_test.sh XVFB_RUN PROGRAM ROM OUTDIR
set -eu
xvfb=$1
program=$2
rom_in=$3
out=$4
rm -rf "$out"
mkdir -p "$out/home" "$out/mods/preloaded"
# The program keeps rom.cfg and keybinds.ini beside itself: it runs from a
# link in this folder (with the assets beside it), so none land beside the
# build's own program.
ln "$program" "$out/" 2>/dev/null || cp "$program" "$out/"
ln -s "$(cd "$(dirname "$program")" && pwd)/assets" "$out/assets"
program=$out/$(basename "$program")
cd "$out"
cp "$rom_in" game.sfc
: > config.ini
sha=$(sha256sum game.sfc | cut -d' ' -f1)
crc=$(python3 -c "import sys, zlib; print('%08x' % zlib.crc32(open(sys.argv[1], 'rb').read()))" game.sfc)
python3 - "$sha" "$out/home/hud.snesmod" << 'MAKE'
import sys, zipfile
manifest = '''format_version = 1
id = "hud.pack"
version = "1.0.0"
name = "Bigger HUD"
author = "Ana Ferreira"

[[target]]
game_id = "tindral-jpn"
rom_sha256 = "%s"

[[feature]]
id = "bigger-numbers"
name = "Bigger numbers"
description = "Draws the status bar's numbers at a larger size."
group = "Display"

[[option]]
feature = "bigger-numbers"
id = "scale"
label = "Scale"
type = "integer"
default = 2
min = 1
max = 4

[[feature]]
id = "no-items"
name = "No items"
group = "Rules"
''' % sys.argv[1]
with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('manifest.toml', manifest)
MAKE
# At 1100 x 880: "Install .snesmod" at (90, 199); the browser's "Use selected
# file" at (303, 708); the search box at (553, 199), which keeps the list to the
# new package's features beside the game's own packages; the first feature's
# switch at (65, 341) and its name at (150, 345), which shows its option, whose
# "+" is at (842, 461); PLAY at (970, 818).
script="wait:15;view:mods;wait:5;shot:$out/mods_empty.png;click:90,199;wait:5;text:$out/home/hud.snesmod;wait:3"
script="$script;shot:$out/browser.png;click:303,708;wait:5;shot:$out/installed.png;click:553,199;wait:2"
script="$script;text:Bigger;wait:3;shot:$out/found.png;click:65,341;wait:3;click:150,345;wait:3"
script="$script;click:842,461;wait:3;shot:$out/enabled.png;click:970,818;wait:10"
# -noreset: without it the X server resets whenever its last client leaves,
# and a connection made during the reset fails; the program's renderer probes
# leave before the launcher's window connects, which on a busy machine then
# found no display and stopped with the launcher's message box open.
HOME="$out/home" SDL_FILE_DIALOG_DRIVER=none SDL_AUDIODRIVER=dummy TND_ROM_SHA256=$sha TND_ROM_CRC32=$crc \
  QUILLON_RUN_FRAMES=30 QUILLON_SCREENSHOT="$out/game.ppm" QUILLON_SCREENSHOT_FRAME=25 RUV_SCRIPT="$script" \
  "$xvfb" -a -s "-screen 0 1920x1200x24 -noreset" "$program" --launcher --config config.ini game.sfc \
  > stdout.txt 2> stderr.txt || {
  cat stdout.txt stderr.txt
  exit 1
}
expect() {
  grep -qF "$1" "$2" || {
    echo "missing in $2: $1"
    cat stdout.txt stderr.txt
    exit 1
  }
}
for shot in mods_empty browser installed found enabled; do
  [ -s "$shot.png" ] || {
    echo "no $shot.png"
    exit 1
  }
done
expect "mods: enabled hud.pack@1.0.0/bigger-numbers scale=3" stdout.txt
expect "exit: RUN_FRAMES reached after 30 frames" stderr.txt
expect 'id = "bigger-numbers"' mods/preloaded/state.toml
[ -s game.ppm ] || {
  echo "the game drew no frame"
  exit 1
}
if grep -q "no-items" stdout.txt; then
  echo "a feature left off is running"
  exit 1
fi

# The launcher again: the other feature switched on and the launcher closed
# without PLAY. The tick is kept, as the settings are (state.toml), and no
# game starts. At 1100 x 880 the search box is at (553, 199) and, with no
# notice above the list this time, the first feature's switch at (65, 315).
script="wait:15;view:mods;wait:5;click:553,199;wait:2;text:No items;wait:3;click:65,315;wait:3"
script="$script;shot:$out/ticked.png;quit"
HOME="$out/home" SDL_FILE_DIALOG_DRIVER=none SDL_AUDIODRIVER=dummy TND_ROM_SHA256=$sha TND_ROM_CRC32=$crc \
  RUV_SCRIPT="$script" "$xvfb" -a -s "-screen 0 1920x1200x24 -noreset" "$program" --launcher --config config.ini \
  game.sfc > closed_stdout.txt 2> closed_stderr.txt || {
  cat closed_stdout.txt closed_stderr.txt
  exit 1
}
[ -s ticked.png ] || {
  echo "no ticked.png"
  exit 1
}
expect "exit: player quit from the launcher" closed_stderr.txt
python3 - mods/preloaded/state.toml << 'STATE' || { cat mods/preloaded/state.toml; exit 1; }
import sys
blocks = open(sys.argv[1]).read().split("[[feature]]")
on = [b for b in blocks if 'id = "no-items"' in b and "enabled = true" in b]
kept = [b for b in blocks if 'id = "bigger-numbers"' in b and "enabled = true" in b]
if not on or not kept:
    sys.exit("state.toml: no-items switched on %s, bigger-numbers kept %s" % (bool(on), bool(kept)))
STATE
if grep -q "entering main loop" closed_stderr.txt closed_stdout.txt; then
  echo "closing the launcher started the game"
  exit 1
fi
echo "installed, enabled and played; a feature switched on and the launcher closed: kept"
