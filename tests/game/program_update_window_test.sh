#!/bin/sh
# The update's progress window in a real X window, as the launcher's update
# button starts it (the game in its --update-progress mode, which starts the
# updater): the bar shows the bytes received; Escape asks the updater to stop
# and its reason is shown; an updater killed half-way is said and the game is
# started again with the reason; and the real updater, with no release service
# to reach, starts the game again itself (once). Stand-in updaters report on
# descriptor 3 as the updater does. The screenshots stay in OUTDIR for a
# person to look at.
#   program_update_window_test.sh XVFB_RUN XDOTOOL PROGRAM UPDATER ASSETS OUTDIR
set -eu
xvfb=$1
xdotool=$2
program=$3
real_updater=$4
assets=$5
out=$6
rm -rf "$out"
mkdir -p "$out/home"
cp "$program" "$out/TindralRecomp"
cp -r "$assets" "$out/assets"
cd "$out"

# An installation per case, with a stand-in game that notes each start and
# the reason it was given.
for c in cancel killed real; do
  mkdir -p "inst-$c"
  printf '3.2.2\n' > "inst-$c/VERSION"
  printf '#!/bin/sh\necho "started [$*] reason=${TND_UPDATE_FAILED:-}" >> "$(dirname "$0")/game.txt"\n' \
    > "inst-$c/TindralRecomp"
  chmod +x "inst-$c/TindralRecomp"
done
# Reports a download a quarter done, then waits; asked to stop, it says so.
cat > cancel-updater.sh <<EOS
#!/bin/sh
trap 'echo "say The update was cancelled. Nothing was changed." >&3; echo "end 1" >&3; echo stopped > "$out/cancel-updater.txt"; exit 1' TERM
echo "say Tindral Recompiled updater" >&3
echo "say Downloading TindralRecomp-3.3.0-linux-x64.zip..." >&3
echo "progress Downloading 3145728 12582912" >&3
i=0
while [ \$i -lt 3000 ]; do sleep 0.1; i=\$((i + 1)); done
EOS
# Begins replacing files, then is killed (as a closed terminal or a crash would).
cat > killed-updater.sh <<'EOS'
#!/bin/sh
echo "say Installing into somewhere..." >&3
echo "progress Installing 30 120" >&3
sleep 1
kill -9 $$
EOS
chmod +x cancel-updater.sh killed-updater.sh
true & gone=$!
wait $gone

cat > windows.sh <<EOS
#!/bin/sh
set -u
# window NAME UPDATER INSTALLATION: the window started as the launcher starts
# it; its process id goes to pid.
window() {
  HOME="$out/home" QUILLON_UPDATE_WINDOW_SHOT="$out/\$1.png" ./TindralRecomp --update-progress "\$2" $gone "\$3" \
    > "\$1.out" 2> "\$1.err" &
  pid=\$!
}
wait_for() {
  i=0
  while ! eval "\$1" && [ \$i -lt 3000 ]; do sleep 0.1; i=\$((i + 1)); done
}
window cancel "$out/cancel-updater.sh" "$out/inst-cancel"
wait_for '[ -s cancel.png ]'
wait_for 'grep -q "3.0 of 12.0 MB received" cancel.err'
sleep 1
cp cancel.png cancel-downloading.png
win=\$("$xdotool" search --sync --onlyvisible --pid \$pid | head -1)
"$xdotool" windowfocus --sync "\$win"
"$xdotool" key Escape
wait_for 'grep -q "The update was cancelled" cancel.err'
sleep 1
cp cancel.png cancel-cancelled.png
wait \$pid

window killed "$out/killed-updater.sh" "$out/inst-killed"
wait_for 'grep -q "stopped before it finished" killed.err'
sleep 1
cp killed.png killed-said.png
wait \$pid

unset TND_UPDATE_RELEASE_URL
window real "$real_updater" "$out/inst-real"
wait_for 'grep -q "Could not reach" real.err'
sleep 1
cp real.png real-said.png
wait \$pid
exit 0
EOS
chmod +x windows.sh
"$xvfb" -a -s "-screen 0 1280x1024x24 -noreset" ./windows.sh

fail() {
  echo "$1"
  for f in cancel.err killed.err real.err inst-*/game.txt; do
    [ -f "$f" ] && { echo "--- $f"; grep -v '^\[dbg\]' "$f"; }
  done
  exit 1
}
said() { grep -qF "[update] $2" "$1.err" || fail "the $1 window did not say: $2"; }
said cancel "Downloading TindralRecomp-3.3.0-linux-x64.zip... 3.0 of 12.0 MB received"
said cancel "the player asked the update to stop"
said cancel "The update was cancelled. Nothing was changed. The game starts again."
[ "$(cat cancel-updater.txt 2>/dev/null)" = stopped ] || fail "Escape did not ask the updater to stop"
[ ! -e inst-cancel/game.txt ] || fail "the window started the game though the updater said its end"
said killed "The updater was stopped before it finished (signal 9). The game starts again."
grep -qxF "started [] reason=The updater was stopped before it finished (signal 9)." inst-killed/game.txt ||
  fail "the game did not start again with the killed updater's reason"
grep -qxF "The updater was stopped before it finished (signal 9)." inst-killed/.cache/update-failed.txt ||
  fail "the reason was not left for the launcher"
said real "Could not reach the release service. Check your internet connection and try again."
[ "$(wc -l < inst-real/game.txt)" -eq 1 ] || fail "the game did not start again exactly once"
grep -qF "reason=The release query failed: " inst-real/game.txt || fail "the real updater's reason did not ride along"
for shot in cancel-downloading cancel-cancelled killed-said real-said; do
  [ -s "$shot.png" ] || fail "no screenshot $shot.png"
done
echo "ok: the update window shows the bytes, stops on Escape and brings the game back with the reason"
