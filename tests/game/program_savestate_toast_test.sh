#!/bin/sh
# The save-state browser as a player meets it after a slot key, in a real X
# window: once the game shows its picture (the picture-processor self-test's
# "PASS", white on dark blue; QUILLON_SCREENSHOT keeps it as shot.ppm) the
# player saves slot 1 with its hotkey (Shift+F1), whose toast "Slot 1 saved"
# shows for two seconds, and opens the browser (F11). The program's toast
# clock is held (QUILLON_OSD_HOLD_CLOCK), so the toast is still up however
# long the keys take to arrive on a busy machine. The browser's
# first picture (QUILLON_OVERLAY_DUMP) shows the toast beside the title "SAVE
# STATES", in the title bar, the title whole, and slot 1's thumbnail as the
# game's picture. With Autosave on, the quit saves slot 0 with its thumbnail
# too. The pictures stay in OUTDIR as browser.png and shot.png for a person to
# look at. A sixth argument is one more [General] line of config.ini: with
# "DisableFrameDelay = 1" the game runs unpaced, thousands of frames a second,
# and the keys must reach it all the same.
#   program_savestate_toast_test.sh XVFB_RUN XDOTOOL PROGRAM ROM OUTDIR [SETTING]
set -eu
xvfb=$1
xdotool=$2
program=$3
rom=$4
out=$5
setting=${6:-}
rm -rf "$out"
mkdir -p "$out/home"
cp "$program" "$out/TindralRecomp"
cp "$rom" "$out/game.sfc"
printf '[General]\nAutosave = 1\n%s\n' "$setting" > "$out/config.ini"
cd "$out"

# Inside the X server: the program, and the player's two keys once the game
# runs (the pointer over the window gives it the keys); each step waits for
# what says it took, as long as a starved machine needs: it gives up only
# when the program has ended or after five minutes (a hang).
cat > keys.sh <<EOS
#!/bin/sh
set -u
wait_for() {
  i=0
  while ! eval "\$1"; do
    i=\$((i + 1))
    if [ \$i -gt 3000 ] || ! kill -0 \$pid 2>/dev/null; then
      echo "never: \$1"
      return 1
    fi
    sleep 0.1
  done
}
"\$@" > out.txt 2>&1 &
pid=\$!
ok=0
wait_for 'grep -q "entering main loop" out.txt' &&
  win=\$("$xdotool" search --sync --onlyvisible --pid \$pid | head -1) &&
  "$xdotool" mousemove --window "\$win" 50 50 &&
  wait_for '[ -s shot.ppm ]' &&
  "$xdotool" key shift+F1 && wait_for 'ls saves/*.sav > /dev/null 2>&1' &&
  "$xdotool" key F11 && wait_for '[ -s browser.ppm ]' && ok=1
# The quit's autosave writes slot 0 (Shift+F1's slot) and its thumbnail again.
mv saves/save0.sav.thumb hotkey.thumb 2> /dev/null
kill \$pid
wait \$pid
[ \$ok = 1 ]
EOS
chmod +x keys.sh
status=0
HOME="$out/home" SDL_AUDIODRIVER=dummy QUILLON_NO_LAUNCHER=1 QUILLON_OSD_HOLD_CLOCK=1 QUILLON_OVERLAY_DUMP="$out/browser.ppm" \
  QUILLON_SCREENSHOT="$out/shot.ppm" QUILLON_SCREENSHOT_FRAME=30 \
  "$xvfb" -a -s "-screen 0 1280x1024x24 -noreset" ./keys.sh ./TindralRecomp --config config.ini game.sfc || status=$?
[ $status = 0 ] && [ -s browser.ppm ] && [ -s shot.ppm ] || {
  echo "the browser's picture was not written ($status)"
  cat out.txt
  exit 1
}
# The browser fills the 512 x 448 picture. Its title, "SAVE STATES" at
# (20, 12) at twice the 8-pixel font, covers x 20..195, y 12..27: every
# pixel there is the bar's colour (23, 27, 37) or the title's gold (255,
# 210, 77). The toast (white text on (32, 32, 32)) is in the bar right of
# the title: x 204..507, y 4..35. Slot 1's card is the first; its
# thumbnail box, 116 by 100 at (108, 55), holds the 128 by 112 thumbnail
# by nearest sampling (box column x is thumbnail column x * 128 / 116, row
# y thumbnail row y * 112 / 100), and the thumbnail the game's picture
# (thumbnail column x is picture column width * x / 128, row y picture row
# height * y / 112), inside the box's one-pixel outline. A slot without a
# thumbnail fills the box with (36, 42, 53) and writes "SAVED" there.
# The pictures are also written as browser.png and shot.png.
python3 - browser.ppm browser.png shot.ppm shot.png <<'PY'
import os, struct, sys, zlib
def ppm(path):
    data = open(path, 'rb').read()
    parts = data.split(b'\n', 3)
    if len(parts) < 4 or parts[0] != b'P6' or parts[2] != b'255':
        print('%s is not a P6 picture: %r' % (path, data[:16]))
        sys.exit(1)
    w, h = map(int, parts[1].split())
    if len(parts[3]) != w * h * 3:
        print('%s is cut short' % path)
        sys.exit(1)
    return w, h, parts[3]
def png(path, w, h, px):
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    rows = b''.join(b'\0' + px[y * w * 3:(y + 1) * w * 3] for y in range(h))
    open(path, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
                           chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
bw, bh, px = ppm(sys.argv[1])
sw, sh, shot = ppm(sys.argv[3])
png(sys.argv[2], bw, bh, px)
png(sys.argv[4], sw, sh, shot)
if (bw, bh) != (512, 448):
    print('the browser is %dx%d, not 512x448' % (bw, bh))
    sys.exit(1)
def at(x, y):
    i = (y * 512 + x) * 3
    return tuple(px[i:i + 3])
def game(x, y):
    i = (y * sw + x) * 3
    return tuple(shot[i:i + 3])
title = {(23, 27, 37), (255, 210, 77)}
crossed = [(x, y) for y in range(12, 28) for x in range(20, 196) if at(x, y) not in title]
if crossed or at(18, 16) != (23, 27, 37):
    print('the title is crossed at %d pixels, first %s' % (len(crossed), crossed[:1]))
    sys.exit(1)
colours = {game(x, y) for y in range(sh) for x in range(sw)}
if (255, 255, 255) not in colours or len(colours) < 2:
    print('the game shows no picture to keep (colours %s)' % sorted(colours)[:4])
    sys.exit(1)
wrong = [(x, y) for y in range(1, 99) for x in range(1, 115)
         if at(108 + x, 55 + y) != game(sw * (x * 128 // 116) // 128, sh * (y * 112 // 100) // 112)]
if wrong:
    x, y = wrong[0]
    print("slot 1's thumbnail is not the game's picture at %d of its pixels, first box (%d, %d): %s" %
          (len(wrong), x, y, at(108 + x, 55 + y)))
    sys.exit(1)
for thumb in ('hotkey.thumb', 'saves/save0.sav.thumb'):
    if not os.path.isfile(thumb) or os.path.getsize(thumb) != 57356:
        print('%s is not a whole thumbnail' % thumb)
        sys.exit(1)
white = [1 for y in range(4, 36) for x in range(204, 508) if at(x, y) == (255, 255, 255)]
back = [1 for y in range(4, 36) for x in range(204, 508) if at(x, y) == (32, 32, 32)]
if not white or not back:
    print('no toast in the title bar beside the title')
    sys.exit(1)
PY
echo "ok: the toast stands beside the browser's title, and slot 1 shows the game's picture"
