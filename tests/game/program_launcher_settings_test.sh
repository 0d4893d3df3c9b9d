#!/bin/sh
# TindralRecomp's launcher as a player uses it, in a real X window: on the
# Settings page the player turns the volume down to 50%, then presses PLAY. The
# launcher writes it into config.ini and the game that starts plays its tone at
# half the amplitude of a run at 100% (SDL's disk driver keeps the samples).
# This game's launcher offers no Shader row: a preset the player wrote into
# config.ini (with the OpenGL renderer it needs) is kept by the launcher's save
# and the game draws through it. The launcher's screenshots stay in OUTDIR for
# a person to look at.
#   program_launcher_settings_test.sh XVFB_RUN PROGRAM ASSETS TONE_ROM OUTDIR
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
cp "$rom" "$out/tone.sfc"
cd "$out"

# play NAME CLICKS: one launcher run (the clicks on the Settings page, then
# PLAY at the footer), four seconds of the game with its sound in NAME.raw.
play() {
  HOME="$out/home" SDL_FILE_DIALOG_DRIVER=none SDL_AUDIODRIVER=disk SDL_AUDIO_DISK_OUTPUT_FILE="$out/$1.raw" \
    QUILLON_RUN_FRAMES=240 \
    RUV_SCRIPT="wait:5;view:settings;wait:4;$2;wait:4;shot:$out/$1.png;click:970,818;wait:200" \
    "$xvfb" -a -s "-screen 0 1920x1200x24 -noreset" ./TindralRecomp --launcher tone.sfc > "$1.txt" 2>&1 || {
    cat "$1.txt"
    exit 1
  }
  grep -q "entering main loop" "$1.txt" || {
    echo "$1: PLAY did not start the game"
    cat "$1.txt"
    exit 1
  }
}
expect_line() {
  grep -qxF "$1" config.ini || {
    echo "config.ini: missing: $1"
    cat config.ini
    exit 1
  }
}
repeat() {
  s=""
  i=0
  while [ "$i" -lt "$2" ]; do
    s="$s$1;wait:2;"
    i=$((i + 1))
  done
  echo "${s%;}"
}

# At 1100 x 880: Volume "-" at (903, 275) and "+" at (1021, 275).
printf '[Sound]\nVolume = 80\n' > config.ini
play full "$(repeat click:1021,275 4)"
expect_line "Volume = 100"
expect_line "Shader = "
sed -i -e 's|^Shader = .*|Shader = assets/shaders/scanlines.glsl|' -e 's|^OutputMethod = .*|OutputMethod = OpenGL|' \
  -e 's|^Renderer = .*|Renderer = opengl|' config.ini
play half "$(repeat click:903,275 10)"
expect_line "Volume = 50"
expect_line "Shader = assets/shaders/scanlines.glsl"
expect_line "OutputMethod = OpenGL"
expect_line "Renderer = opengl"
grep -q "renderer initialized: opengl" half.txt || {
  echo "the game did not draw through OpenGL"
  cat half.txt
  exit 1
}
if grep -q "Unable to read file\|Error compiling" half.txt; then
  echo "the preset did not load"
  cat half.txt
  exit 1
fi

# The mixer scales by volume * 128 / 100: 64 of 128 at 50%, so half the amplitude.
# The disk driver writes silence wherever the game was late with its samples
# (a busy machine), so the tone's level is the median over the stretches that
# hold it, not the mean over the whole file.
python3 - "$out/full.raw" "$out/half.raw" <<'EOF'
import array, math, sys
def rms(path):
    a = array.array('h')
    a.frombytes(open(path, 'rb').read())
    a = a[len(a) // 3:]  # past the start of the tone
    n = 1024
    w = sorted(math.sqrt(sum(x * x for x in a[i:i + n]) / n) for i in range(0, len(a) - n + 1, n))
    if not w:
        return 0.0
    top = w[int(len(w) * 0.95) if len(w) > 1 else 0]
    held = [v for v in w if v >= 0.5 * top]
    return held[len(held) // 2]
full, half = rms(sys.argv[1]), rms(sys.argv[2])
print("rms at 100%%: %.1f, at 50%%: %.1f" % (full, half))
if full < 1000 or abs(half / full - 0.5) > 0.02:
    sys.exit("the game's volume does not follow the launcher's: ratio %.3f" % (half / max(full, 1)))
EOF
echo "launcher settings reached config.ini and the game"
