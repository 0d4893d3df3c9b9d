#!/bin/sh
# Runs the launcher preview in a real X window and uses its own pages and
# dialogs as a player would: the Mods view (switching a package off, removing
# one through its confirmation), "Skip the launcher on boot?", "Player Name"
# and the Credits page with colour emoji. Each step checks what the model or
# the preview's mod provider reports; the screenshots stay in OUTDIR for a
# person to look at.
#   launcher_preview_views_test.sh XVFB_RUN PREVIEW OUTDIR
set -eu
xvfb=$1
preview=$2
out=$3
rm -rf "$out"
mkdir -p "$out/home"
cd "$out"

# run NAME SCRIPT ARGS...: one preview run, its output in NAME.txt.
run() {
  name=$1
  script=$2
  shift 2
  HOME="$out/home" SDL_FILE_DIALOG_DRIVER=none RUV_SCRIPT="$script" \
    "$xvfb" -a -s "-screen 0 1920x1200x24 -noreset" "$preview" "$@" > "$name.txt" 2> "$name.err" || {
    cat "$name.err"
    exit 1
  }
}
expect() {
  grep -qxF "$2" "$1.txt" || {
    echo "$1: missing: $2"
    cat "$1.txt"
    exit 1
  }
}

# At 1100 x 880: the first package's "Enabled" box at (380, 521) and "Remove" at
# (699, 521); the confirmation's "Remove" at (551, 474).
run mods "wait:5;view:mods;wait:5;shot:$out/mods.png;click:380,521;wait:3;click:699,521;wait:5;shot:$out/remove.png;click:551,474;wait:5;shot:$out/removed.png;quit" --mods
expect mods "[preview] mod enable tindral.widescreen 0"
expect mods "[preview] mod remove tindral.widescreen 1.2.0"

# "Skip on Boot" at (547, 492).
run skip "wait:5;shot:$out/skip.png;click:547,492;wait:3;shot:$out/skip_after.png;quit" --open=skip
expect skip "[preview] skip_launcher=1"

# The name field at (549, 444), "Save" at (585, 495).
run name "wait:5;click:549,444;wait:2;text:Ana;wait:3;shot:$out/name.png;click:585,495;wait:3;quit" --open=name
expect name "[preview] player_name=Ana"
expect name "[preview] lobby_name=Ana's Lobby"

run credits "wait:5;view:credits;wait:5;shot:$out/credits.png;quit" --credits
for shot in mods.png remove.png removed.png skip.png name.png credits.png; do
  test -s "$shot" || {
    echo "no screenshot $shot"
    exit 1
  }
done
echo "views and dialogs: ok"
