// TindralRecomp: for now it chooses and checks the player's ROM and reports
// what it found; the game itself cannot run yet.
#include <cstdio>
#include <cstring>

#include "game/glue/rom_report.h"

int main(int argc, char **argv) {
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("Usage: TindralRecomp [path/to/rom.sfc]\n"
                  "Checks your ROM dump of Tindral and reports its board. Without a path it uses the ROM\n"
                  "remembered in rom.cfg beside the program.\n"
                  "The dump's expected digests come from TND_ROM_SHA256 and TND_ROM_CRC32, or from\n"
                  "rom_identity.txt beside the program (lines \"sha256 = ...\" and \"crc32 = ...\").\n");
      return 0;
    }
  }
  return TindralRomReport(argc, argv, &kTindralRomIdentity, stdout);
}
