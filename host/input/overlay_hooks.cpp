#include "host/input/overlay_hooks.h"

namespace {

bool NoOpen(uint32_t) { return false; }
bool NotOpen() { return false; }
void NoPad(uint32_t) {}
void Nothing() {}
bool KeepRunning() { return true; }

const HostOverlayHooks kNone = {NoOpen, NoOpen, NotOpen, NoPad, Nothing, Nothing,
                                Nothing, NotOpen, NotOpen, Nothing, KeepRunning};
HostOverlayHooks s_hooks = kNone;

template <typename T>
void Fill(T &slot, T fallback) {
  if (!slot) slot = fallback;
}

}  // namespace

extern "C" {

void quillon_host_set_overlay_hooks(const HostOverlayHooks *hooks) {
  s_hooks = hooks ? *hooks : kNone;
  Fill(s_hooks.menu_poll_open, kNone.menu_poll_open);
  Fill(s_hooks.menu_open, kNone.menu_open);
  Fill(s_hooks.menu_is_open, kNone.menu_is_open);
  Fill(s_hooks.menu_pad, kNone.menu_pad);
  Fill(s_hooks.menu_close, kNone.menu_close);
  Fill(s_hooks.run_menu_loop, kNone.run_menu_loop);
  Fill(s_hooks.present_frozen, kNone.present_frozen);
  Fill(s_hooks.rewind_is_open, kNone.rewind_is_open);
  Fill(s_hooks.rewind_open, kNone.rewind_open);
  Fill(s_hooks.run_rewind_loop, kNone.run_rewind_loop);
  Fill(s_hooks.run_launcher, kNone.run_launcher);
}

const HostOverlayHooks *quillon_host_overlay_hooks(void) { return &s_hooks; }

}  // extern "C"
