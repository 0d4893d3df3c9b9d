# Sourced by the test scripts that start processes in the background and kill
# what is left of them when they end. A process id is kept with the process's
# start (clock ticks since boot, /proc/ID/stat) and killed only while it still
# names that process: the id of a process that ended goes back to the kernel,
# which on a busy machine hands it out again within minutes (ids run to 32768
# by default), and the new owner may be a compiler or another test's program.
#   own_process ID             prints "ID:START" for a process the script started
#   kill_own SIGNAL ENTRY...   sends SIGNAL to each entry's process that still runs
own_process_start() { sed 's/^.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20; }
own_process() { echo "$1:$(own_process_start "$1")"; }
kill_own() {
  ko_signal=$1
  shift
  for ko_entry in "$@"; do
    ko_id=${ko_entry%%:*}
    ko_start=${ko_entry#*:}
    # (It may end between the look and the signal.)
    if [ -n "$ko_start" ] && [ "$(own_process_start "$ko_id")" = "$ko_start" ]; then
      kill "-$ko_signal" "$ko_id" 2>/dev/null || true
    fi
  done
  return 0
}
