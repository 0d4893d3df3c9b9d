// Co-op's ROM patches and guest-PC hook.
#include "game/coop/coop.h"
#include "game/coop/coop_queries.h"

namespace coop {

bool install() { return false; }
void configure() {}
void build_spawn() {}
void build_rejoin() {}
void set_masks() {}
void uninstall() { state().installed = false; }
void private_palettes() {}

}  // namespace coop

uint8_t NormalCoopPagelessArchive(uint32_t) { return 0; }
