#!/bin/sh
# The update and rebuild progress windows as a player's window manager sees
# them, in a real X window: each title is plain ASCII ("Tindral - updating",
# "<game> - rebuilding", "<game> - rebuild failed"), since X takes an untyped
# window name as Latin-1 and an em dash's UTF-8 bytes showed as "â" in the
# title bar. The rebuild window is shown under way and failed (the marker the
# job leaves beside its log), the failed one with the compiler's error.
# The windows' screenshots stay in OUTDIR for a person to look at.
#   program_progress_windows_test.sh XVFB_RUN XDOTOOL PROGRAM ASSETS OUTDIR
set -eu
xvfb=$1
xdotool=$2
program=$3
assets=$4
out=$5
rm -rf "$out"
mkdir -p "$out/home"
# The windows draw with the fonts the program finds beside itself.
cp "$program" "$out/TindralRecomp"
cp -r "$assets" "$out/assets"
cd "$out"

# The update window starts the updater itself: a stand-in reports as the
# updater does (on descriptor 3) and ends with the window.
cat > updater.sh <<'EOS'
#!/bin/sh
printf 'say Downloading Tindral v9.9.9 (4.0 MiB)...\nsay Checksum OK\nsay Installing into here\n' >&3
while kill -0 $PPID 2>/dev/null; do sleep 0.1; done
EOS
chmod +x updater.sh
printf 'Generating sources...\n' > rebuild.log
mkdir failed
printf 'Generating sources...\nBuilding...\n[1/3] Building CXX object src/gen/bank_c0.cpp.o\nFAILED: src/gen/bank_c0.cpp.o\n/usr/bin/c++ -O2 -c ../src/gen/bank_c0.cpp\n../src/gen/bank_c0.cpp:12:5: error: x was not declared in this scope\n   12 |     x = 1;\n      |     ^\n[2/3] Building CXX object src/gen/bank_c1.cpp.o\nninja: build stopped: subcommand failed.\n' > failed/rebuild.log
printf 'the build stopped with status 1\n' > failed/quillon_rebuild_failed.txt

# Inside the X server: one window at a time, open until its stand-in job (a
# sleeping process, whose id stands for JOB in the command) is stopped; its
# title as X holds it goes to NAME.title.
cat > windows.sh <<EOS
#!/bin/sh
set -u
show() {
  name=\$1
  shift
  sleep 600 &
  job=\$!
  cmd=""
  for a in "\$@"; do
    [ "\$a" = JOB ] && a=\$job
    cmd="\$cmd '\$a'"
  done
  eval "exec \$cmd" > "\$name.txt" 2>&1 &
  pid=\$!
  i=0
  while [ ! -s "\$name.png" ] && [ \$i -lt 3000 ] && kill -0 \$pid 2>/dev/null; do
    sleep 0.1
    i=\$((i + 1))
  done
  # Looked up once the window has drawn: the renderer's start may replace
  # the first X window it was given.
  win=0
  kill -0 \$pid 2>/dev/null && win=\$("$xdotool" search --sync --onlyvisible --pid \$pid | head -1)
  xprop -id "\$win" WM_NAME _NET_WM_NAME > "\$name.title"
  kill \$job
  # Either window would close by itself a moment after its job.
  kill \$pid 2>/dev/null
  wait \$pid 2>/dev/null
  return 0
}
show update env HOME="$out/home" QUILLON_UPDATE_WINDOW_SHOT="$out/update.png" \
  ./TindralRecomp --update-progress "$out/updater.sh" JOB "$out"
show rebuild env HOME="$out/home" QUILLON_REBUILD_WINDOW_SHOT="$out/rebuild.png" \
  ./TindralRecomp --rebuild-progress rebuild.log JOB 0 Tindral
show rebuild_failed env HOME="$out/home" QUILLON_REBUILD_WINDOW_SHOT="$out/rebuild_failed.png" \
  ./TindralRecomp --rebuild-progress failed/rebuild.log JOB 0 Tindral
EOS
chmod +x windows.sh
"$xvfb" -a -s "-screen 0 1280x1024x24 -noreset" ./windows.sh

fail() {
  echo "$1"
  for f in update.txt update.title rebuild.txt rebuild.title rebuild_failed.txt rebuild_failed.title; do
    [ -f "$f" ] && { echo "--- $f"; cat "$f"; }
  done
  exit 1
}
# expect NAME TITLE: X holds the title as plain text (STRING, every byte
# ASCII) and as UTF-8, both the same.
expect() {
  [ -s "$1.png" ] || fail "no screenshot of the $1 window"
  grep -qxF "WM_NAME(STRING) = \"$2\"" "$1.title" || grep -qxF "WM_NAME(UTF8_STRING) = \"$2\"" "$1.title" ||
    fail "the $1 window's WM_NAME is not \"$2\""
  grep -qxF "_NET_WM_NAME(UTF8_STRING) = \"$2\"" "$1.title" || fail "the $1 window's _NET_WM_NAME is not \"$2\""
  if LC_ALL=C grep -q "$(printf '[\200-\377]')" "$1.title"; then
    fail "the $1 window's title has bytes outside ASCII"
  fi
}
expect update "Tindral - updating"
expect rebuild "Tindral - rebuilding"
expect rebuild_failed "Tindral - rebuild failed"
echo "ok: the progress windows' titles are plain ASCII"
