// The cartridge's state walk at the console's walk version (kept apart from
// cart.cpp so the cartridge builds without the console record's code).
#include "runtime/cart/cart.h"
#include "runtime/console/snes.h"

extern "C" void cart_saveload(Cart *cart, StateStream *st) {
  cart_saveload_version(cart, st, snes_saveload_get_version());
}
