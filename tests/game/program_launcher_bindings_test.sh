#!/bin/sh
# TindralRecomp's launcher as a player uses it to rebind, in a real X window:
# on the controller page player 1 clicks the A binding and presses K, then
# picks the scripted gamepad as its input source, clicks the Start binding
# and presses the pad's left-stick button. Each new binding shows on the card
# (screenshots in OUTDIR for a person to look at) and the game that PLAY
# starts obeys it: the fixture ROM turns its backdrop white while any button
# of pad 1 is held, and neither K nor the stick button is bound by default,
# so the same held input leaves the backdrop black before the rebinding.
#   program_launcher_bindings_test.sh XVFB_RUN XDOTOOL PROGRAM ASSETS BACKDROP_ROM OUTDIR
set -eu
xvfb=$1
xdotool=$2
program=$3
assets=$4
rom=$5
out=$6
rm -rf "$out"
mkdir -p "$out/home"
cp "$program" "$out/TindralRecomp"
cp -r "$assets" "$out/assets"
cp "$rom" "$out/backdrop.sfc"
cd "$out"

# Inside the X server: the program, and once its game runs a key held on the
# X keyboard until it exits (the pointer over the window gives it the keys;
# "-" holds none). The key waits for the game however long the launcher takes
# on a starved machine: pressed early, the launcher would take it instead.
cat > hold_key.sh <<EOF
#!/bin/sh
log=\$1
key=\$2
shift 2
"\$@" > "\$log" 2>&1 &
pid=\$!
while ! grep -q "entering main loop" "\$log" 2>/dev/null && kill -0 \$pid 2>/dev/null; do
  sleep 0.1
done
if [ "\$key" != - ]; then
  "$xdotool" mousemove 300 200
  "$xdotool" keydown "\$key"
fi
status=0
wait \$pid || status=\$?
[ "\$key" = - ] || "$xdotool" keyup "\$key"
exit \$status
EOF
chmod +x hold_key.sh

# run NAME KEY SCRIPT [ENV...]: one launcher run ending with PLAY; KEY is held
# in the game, whose frame 150 is written to NAME.ppm; the game ends just after
# it (its last frame is always drawn, so the picture is written whatever it skips).
run() {
  name=$1
  key=$2
  script=$3
  shift 3
  env HOME="$out/home" SDL_FILE_DIALOG_DRIVER=none SDL_AUDIODRIVER=dummy QUILLON_RUN_FRAMES=152 \
    QUILLON_SCREENSHOT="$out/$name.ppm" QUILLON_SCREENSHOT_FRAME=150 RUV_SCRIPT="$script" "$@" \
    "$xvfb" -a -s "-screen 0 1920x1200x24 -noreset" ./hold_key.sh "$name.txt" "$key" ./TindralRecomp --launcher backdrop.sfc || {
    cat "$name.txt"
    exit 1
  }
  grep -q "entering main loop" "$name.txt" || {
    echo "$name: PLAY did not start the game"
    cat "$name.txt"
    exit 1
  }
}
# backdrop NAME white|black: the colour of the game's picture.
backdrop() {
  python3 - "$out/$1.ppm" "$2" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
assert data.startswith(b'P6\n256 224\n255\n'), 'not a 256x224 picture'
px = data[15:]
white = all(b == 255 for b in px[:256 * 3])
black = all(b == 0 for b in px[:256 * 3])
want = sys.argv[2]
if not ((want == 'white' and white) or (want == 'black' and black)):
    sys.exit('%s: the backdrop is not %s (first pixel %s)' % (sys.argv[1], want, tuple(px[:3])))
PY
}
expect_line() {
  grep -qxF "$2" "$1" || {
    echo "$1: missing: $2"
    cat "$1"
    exit 1
  }
}

# Player 2 takes no pad, so the scripted one is player 1's to pick.
printf '[Controller]\nSourceP1 = 1\nSourceP2 = 0\n' > config.ini

# At 1100 x 880 on the controller page: the A binding at (451, 367), the Start
# binding at (705, 443), the input source box at (247, 207) whose list shows
# the pad at (196, 309); PLAY at (970, 818).
page="wait:5;view:controller;wait:5"
run before k "$page;shot:$out/keys_default.png;click:970,818;wait:10"
backdrop before black

run key k "$page;click:451,367;wait:4;shot:$out/key_listening.png;key:k;wait:4;shot:$out/key_bound.png;click:970,818;wait:10"
expect_line keybinds.ini "a       = K"
backdrop key white

# The pad: held from the game's start (the launcher's scripted pad ends with
# the launcher); without the binding the held stick button does nothing.
cp config.ini config_keys.ini
sed -i 's/^SourceP1 = 1$/SourceP1 = 2/' config.ini
printf 'GuidP1 = ff00a8d6536372697074205061007601\n' > guid.txt
sed -i '/^\[Controller\]$/r guid.txt' config.ini
env HOME="$out/home" SDL_AUDIODRIVER=dummy QUILLON_SCRIPT_PAD_HOLD=7 QUILLON_RUN_FRAMES=152 \
  QUILLON_SCREENSHOT="$out/pad_before.ppm" QUILLON_SCREENSHOT_FRAME=150 \
  "$xvfb" -a -s "-screen 0 1280x1024x24 -noreset" ./TindralRecomp --no-launcher backdrop.sfc > pad_before.txt 2>&1 || {
  cat pad_before.txt
  exit 1
}
grep -q "assigning to player 1" pad_before.txt || {
  echo "the scripted pad did not reach player 1"
  cat pad_before.txt
  exit 1
}
backdrop pad_before black
cp config_keys.ini config.ini

pad="$page;vpad:attach;wait:10;click:247,207;wait:6;click:196,309;wait:6;shot:$out/pad_default.png"
pad="$pad;click:705,443;wait:4;shot:$out/pad_listening.png;vpad:down:7;wait:4;vpad:up:7;wait:6"
run pad - "$pad;shot:$out/pad_bound.png;click:970,818;wait:10" QUILLON_SCRIPT_PAD_HOLD=7
expect_line config.ini "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, L3, B, A, Y, X, Lb, Rb"
expect_line config.ini "GuidP1 = ff00a8d6536372697074205061007601"
backdrop pad white
for shot in keys_default key_listening key_bound pad_default pad_listening pad_bound; do
  [ -s "$shot.png" ] || {
    echo "no $shot.png"
    exit 1
  }
done
echo "a key and a pad button bound in the launcher drive the game"
