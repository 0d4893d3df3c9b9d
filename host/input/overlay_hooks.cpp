/*
 * Keeps one table of overlay callbacks for the frame loop and the input self-tests, filled at
 * first with functions that do nothing. Installing a table patches its empty slots, so callers can
 * use each slot without a null check.
 */
#include "host/input/overlay_hooks.h"

#include "host/table_slots.h"

namespace {

bool NoOpen(uint32_t) { return false; }
bool NotOpen() { return false; }
void NoPad(uint32_t) {}
void Nothing() {}
// Stands in for run_launcher, where false would end the frame loop.
bool KeepRunning() { return true; }

const HostOverlayHooks kNone = {NoOpen, NoOpen, NotOpen, NoPad, Nothing, Nothing,
                                Nothing, NotOpen, NotOpen, Nothing, KeepRunning};
HostOverlayHooks s_hooks = kNone;

}  // namespace

extern "C" {

void quillon_host_set_overlay_hooks(const HostOverlayHooks *hooks) {
  // Copied by value, so the caller's table need not outlive the call.
  s_hooks = hooks ? *hooks : kNone;
  FillSlot(s_hooks.menu_poll_open, kNone.menu_poll_open);
  FillSlot(s_hooks.menu_open, kNone.menu_open);
  FillSlot(s_hooks.menu_is_open, kNone.menu_is_open);
  FillSlot(s_hooks.menu_pad, kNone.menu_pad);
  FillSlot(s_hooks.menu_close, kNone.menu_close);
  FillSlot(s_hooks.run_menu_loop, kNone.run_menu_loop);
  FillSlot(s_hooks.present_frozen, kNone.present_frozen);
  FillSlot(s_hooks.rewind_is_open, kNone.rewind_is_open);
  FillSlot(s_hooks.rewind_open, kNone.rewind_open);
  FillSlot(s_hooks.run_rewind_loop, kNone.run_rewind_loop);
  FillSlot(s_hooks.run_launcher, kNone.run_launcher);
}

const HostOverlayHooks *quillon_host_overlay_hooks(void) { return &s_hooks; }

}  // extern "C"
