#!/bin/sh
# Runs the launcher preview in a real X window and chooses a ROM from the game
# card as a player would, then checks that the model took the file and
# verified it. The screenshots stay in OUTDIR for a person to look at.
#   builtin: SDL's dialog driver "none" (no desktop picker); the built-in
#            browser opens, the ROM path is typed and confirmed.
#   zenity:  SDL's zenity dialog back end, answered by a stand-in zenity on
#            PATH that prints the ROM path (and records its arguments).
#   launcher_preview_pick_test.sh XVFB_RUN PREVIEW OUTDIR builtin|zenity
set -eu
xvfb=$1
preview=$2
out=$3
mode=$4
rm -rf "$out"
mkdir -p "$out/home" "$out/bin"
rom="$out/home/game.sfc"
head -c 131072 /dev/zero > "$rom"
crc=7EE8CDCD  # CRC-32 of 128 KiB of zero bytes
cd "$out"
# At 1100 x 880 without a desktop picker: "Browse For ROM (built-in)" at (223, 517) and
# the browser's "Use selected file" at (303, 708); with one, "Browse For ROM" at (223, 533)
# (no Region row before a file is verified).
case "$mode" in
  builtin)
    driver=none
    script="wait:5;shot:$out/before.png;click:223,517;wait:5;text:$rom;wait:3;shot:$out/browser.png"
    script="$script;click:303,708;wait:5;shot:$out/after.png;size:760x880;wait:5;shot:$out/after_narrow.png;quit"
    ;;
  zenity)
    driver=zenity
    cat > bin/zenity << STANDIN
#!/bin/sh
echo "\$@" >> "$out/zenity_args.txt"
[ "\$1" = "--version" ] && { echo 3.44.0; exit 0; }
echo "$rom"
STANDIN
    chmod +x bin/zenity
    script="wait:5;shot:$out/before.png;click:223,533;wait:5;shot:$out/after.png;quit"
    ;;
  *)
    echo "unknown mode $mode"
    exit 2
    ;;
esac
HOME="$out/home" PATH="$out/bin:$PATH" SDL_FILE_DIALOG_DRIVER=$driver RUV_SCRIPT="$script" \
  "$xvfb" -a -s "-screen 0 1920x1200x24 -noreset" "$preview" --crc32=$crc > stdout.txt 2> stderr.txt || {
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
if [ "$mode" = zenity ]; then
  grep -q -- "--file-selection" zenity_args.txt
  grep -qF -- "--title Select ROM" zenity_args.txt
  grep -qF -- "*.sfc *.smc *.fig *.swc" zenity_args.txt
fi
for shot in before.png after.png; do
  test -s "$shot" || {
    echo "no screenshot $shot"
    exit 1
  }
done
