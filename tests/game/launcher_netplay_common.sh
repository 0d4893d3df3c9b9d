# Shared by the netplay launcher tests (sourced): the program's own folder and
# the game file they hand it.
#   netplay_program_folder OUT PROGRAM   sets exe_dir and program
#   netplay_fixture_rom PYTHON PATH

# The program keeps its files beside itself (its settings, the lobby address,
# the sign-in secret): a test runs one copy in a folder of its own, linked
# where the file system allows, so that the tests starting the program from
# the build folder can run alongside it.
netplay_program_folder() {
  exe_dir=$1/bin
  mkdir -p "$exe_dir"
  ln "$2" "$exe_dir/" 2>/dev/null || cp "$2" "$exe_dir/"
  ln -s "$(cd "$(dirname "$2")" && pwd)/assets" "$exe_dir/assets"
  program=$exe_dir/$(basename "$2")
}

# A small LoROM image (reset vector at $8000 spinning in place): enough for the
# launcher to identify a game file.
netplay_fixture_rom() {
  "$1" - "$2" <<'PY'
import sys
rom = bytearray(512 * 1024)
rom[0:2] = b"\x80\xfe"
rom[0x7FC0:0x7FD5] = b"TINDRAL FIXTURE".ljust(21)
rom[0x7FD5] = 0x20
rom[0x7FD7] = 0x09
rom[0x7FFC:0x7FFE] = b"\x00\x80"
open(sys.argv[1], "wb").write(rom)
PY
}
