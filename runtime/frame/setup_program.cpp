// The setup build's program: it carries no translated game code, so SnesInit
// ends the program with directions to the launcher's rebuild, which makes the
// playable executable from the player's own ROM.
#include <cstddef>
#include <cstdint>

#include "host/base/die.h"
#include "runtime/frame/rtl_game.h"

extern "C" Snes *SnesInit(const uint8_t *, size_t) {
  Die("This is a setup build with no recompiled game code.\n"
      "Start it with --launcher and use \"Generate & rebuild\" with your own ROM; the rebuilt executable in build/ "
      "is the playable one.");
}
