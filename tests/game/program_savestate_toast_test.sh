#!/bin/sh
# The save-state browser's toast as a player meets it, in a real X window:
# the player saves slot 1 with its hotkey (Shift+F1), whose toast "Slot 1
# saved" shows for two seconds, and opens the browser at once (F11). The
# browser's first picture (QUILLON_OVERLAY_DUMP) shows the toast beside the
# title "SAVE STATES", in the title bar, and the title whole. The picture
# stays in OUTDIR as browser.png for a person to look at.
#   program_savestate_toast_test.sh XVFB_RUN XDOTOOL PROGRAM ROM OUTDIR
set -eu
xvfb=$1
xdotool=$2
program=$3
rom=$4
out=$5
rm -rf "$out"
mkdir -p "$out/home"
cp "$program" "$out/TindralRecomp"
cp "$rom" "$out/tone.sfc"
: > "$out/config.ini"
cd "$out"

# Inside the X server: the program, and the player's two keys once the game
# runs (the pointer over the window gives it the keys); each step waits, at
# most a minute, for what says it took.
cat > keys.sh <<EOS
#!/bin/sh
set -u
wait_for() {
  i=0
  while ! eval "\$1"; do
    i=\$((i + 1))
    if [ \$i -gt 600 ]; then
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
  "$xdotool" key shift+F1 && wait_for 'ls saves/*.sav > /dev/null 2>&1' &&
  "$xdotool" key F11 && wait_for '[ -s browser.ppm ]' && ok=1
kill \$pid
wait \$pid
[ \$ok = 1 ]
EOS
chmod +x keys.sh
# walk: one run of the program; 0 when the browser's picture holds the toast
# where it belongs, 1 when it crosses the title, 2 when the picture holds no
# toast (the two seconds between the keys passed on a starved machine: the
# walk is run again, at most three times).
walk() {
  rm -rf saves browser.ppm
  status=0
  HOME="$out/home" SDL_AUDIODRIVER=dummy QUILLON_NO_LAUNCHER=1 QUILLON_OVERLAY_DUMP="$out/browser.ppm" \
    "$xvfb" -a -s "-screen 0 1280x1024x24 -noreset" ./keys.sh ./TindralRecomp --config config.ini tone.sfc || status=$?
  [ $status = 0 ] && [ -s browser.ppm ] || {
    echo "the browser's picture was not written ($status)"
    cat out.txt
    exit 1
  }
  # The browser fills the 512 x 448 picture. Its title, "SAVE STATES" at
  # (20, 12) at twice the 8-pixel font, covers x 20..195, y 12..27: every
  # pixel there is the bar's colour (23, 27, 37) or the title's gold (255,
  # 210, 77). The toast (white text on (32, 32, 32)) is in the bar right of
  # the title: x 204..507, y 4..35.
  # The picture is also written as browser.png for a person to look at.
  python3 - browser.ppm browser.png <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
head = b'P6\n512 448\n255\n'
if not data.startswith(head):
    print('not a 512x448 picture: %r' % data[:16])
    sys.exit(1)
px = data[len(head):]
def chunk(kind, body):
    return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
rows = b''.join(b'\0' + px[y * 1536:(y + 1) * 1536] for y in range(448))
open(sys.argv[2], 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 512, 448, 8, 2, 0, 0, 0)) +
                              chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
def at(x, y):
    i = (y * 512 + x) * 3
    return tuple(px[i:i + 3])
title = {(23, 27, 37), (255, 210, 77)}
crossed = [(x, y) for y in range(12, 28) for x in range(20, 196) if at(x, y) not in title]
if crossed or at(18, 16) != (23, 27, 37):
    print('the title is crossed at %d pixels, first %s' % (len(crossed), crossed[:1]))
    sys.exit(1)
white = [1 for y in range(4, 36) for x in range(204, 508) if at(x, y) == (255, 255, 255)]
back = [1 for y in range(4, 36) for x in range(204, 508) if at(x, y) == (32, 32, 32)]
if not white or not back:
    print('no toast in the title bar beside the title')
    sys.exit(2)
PY
}
tries=0
while :; do
  tries=$((tries + 1))
  result=0
  walk || result=$?
  [ $result = 2 ] && [ $tries -lt 3 ] && continue
  [ $result = 0 ] || exit 1
  break
done
echo "ok: the toast stands beside the browser's title"
