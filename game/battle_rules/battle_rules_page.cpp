// The rules page's input at the game's pad step: opening from either end of
// the battle menu, moving and changing rules, handing back with an injected
// press so the game's menu moves on, and the countdown's input lock.
#include "game/battle_rules/battle_rules.h"

#include <initializer_list>

#include "runtime/frame/rtl_game.h"
#include "runtime/interp/pre_opcode_hooks.h"
#include "runtime/translated/translated_program.h"

namespace battle_rules {

namespace {

constexpr uint32_t kButtons = 0x2C, kDirections = 0x31, kPadBytes[5] = {0x2C, 0x31, 0x36, 0x3B, 0x40};
constexpr uint8_t kRight = 1, kLeft = 2, kDown = 4, kUp = 8, kConfirm = 0x80;

// A pad byte of seat s in the pad step's direct page (bank $00's mirror of
// the first 8 KiB of work RAM).
uint8_t &Pad(const CpuState *cpu, uint32_t offset, int s) { return g_ram[(cpu->d + offset + uint32_t(s)) & 0x1FFF]; }

void ClearAll(const CpuState *cpu) {
  for (int s = 0; s < 5; s++)
    for (uint32_t o : kPadBytes) Pad(cpu, o, s) = 0;
}

// What the game must not see of a press the page took.
void ClearTaken(const CpuState *cpu) {
  for (int s = 0; s < 5; s++) {
    Pad(cpu, 0x31, s) = Pad(cpu, 0x3B, s) = Pad(cpu, 0x40, s) = 0;
    Pad(cpu, 0x2C, s) &= uint8_t(~kConfirm);
    Pad(cpu, 0x36, s) &= uint8_t(~kConfirm);
  }
}

void CursorSound() {
  if (!state().sfx_installed) return;
  if (uint8_t *id = SnesRomPtr(kSoundId)) *id = 1;
  interp_bridge_pre_opcode_redirect(kSoundRoutine);
}

}  // namespace

void pad_hook(CpuState *cpu, uint32_t) {
  State &st = state();
  if (!st.enabled) return;
  uint8_t act[5], dir[5], was_act[5], was_dir[5];
  bool any = false;
  for (int s = 0; s < 5; s++) {
    act[s] = Pad(cpu, kButtons, s);
    dir[s] = Pad(cpu, kDirections, s);
    was_act[s] = st.prev_act[s];
    was_dir[s] = st.prev_dir[s];
    st.prev_act[s] = act[s];
    st.prev_dir[s] = dir[s];
    any = any || act[s] || dir[s];
  }
  if (st.countdown) {
    ClearAll(cpu);
    return;
  }
  if (!st.rules_latch) {
    st.page = false;
    st.suppress = false;
    return;
  }
  if (st.suppress) {
    if (!any) st.suppress = false;
    else ClearAll(cpu);
    return;
  }
  uint8_t pressed[5];
  bool confirm[5];
  for (int s = 0; s < 5; s++) {
    pressed[s] = uint8_t(dir[s] & ~was_dir[s]);
    confirm[s] = (act[s] & kConfirm) && !(was_act[s] & kConfirm);
  }
  const uint8_t menu = g_ram[kMenuCursor];
  if (!st.page) {
    for (int s = 0; s < 5; s++) {
      const bool down = (pressed[s] & kDown) && menu == 5, up = (pressed[s] & kUp) && menu == 0;
      if (!down && !up) continue;
      st.cur = down ? 0 : 4;
      st.page = true;
      st.suppress = true;
      ClearAll(cpu);
      CursorSound();
      return;
    }
    return;
  }
  int seat = -1;
  uint8_t event = 0;
  for (int s = 0; s < 5 && seat < 0; s++) {
    for (uint8_t e : {kDown, kUp, kLeft, kRight})
      if (pressed[s] & e) {
        event = e;
        break;
      }
    if (!event && confirm[s]) event = kConfirm;
    if (event) seat = s;
  }
  ClearTaken(cpu);
  if (seat < 0) return;
  uint8_t inject = 0;
  bool leave = false;
  if (event == kDown) {
    if (st.cur < 4) st.cur++;
    else {
      leave = true;
      if (menu == 5) inject = kDown;
    }
  } else if (event == kUp) {
    if (st.cur > 0) st.cur--;
    else {
      leave = true;
      if (menu == 0) inject = kUp;
    }
  } else if (st.cur == kThrowRange) {
    uint8_t &range = st.opt[kThrowRange];
    if (event == kLeft) range = range <= 1 ? 5 : uint8_t(range - 1);
    else range = range >= 5 ? 1 : uint8_t(range + 1);
  } else {
    st.opt[st.cur] ^= 1;
  }
  if (leave) {
    st.page = false;
    st.suppress = true;
    if (inject) {
      Pad(cpu, 0x31, seat) = Pad(cpu, 0x3B, seat) = Pad(cpu, 0x40, seat) = inject;
      return;
    }
  }
  CursorSound();
}

}  // namespace battle_rules
