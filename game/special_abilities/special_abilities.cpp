/*
 * Once per pad step, PadHook counts down the timers, settles any caught clock through TimeStop and
 * runs StepSeat for each seat, which advances a running ability or lets Trigger start one. Effects
 * that need the game's own routines are queued, then injected one at a time: NextCall redirects
 * the interpreter with a return address that leads back to the pad step, so PadHook fires again
 * and either takes the next call or restores the registers. The smaller hooks run at other points
 * of the frame and read the same seat records to alter A just before the game uses it.
 */
#include "game/special_abilities/special_abilities.h"

#include <initializer_list>

#include "game/battle_rules/battle_rules_queries.h"
#include "game/coop/coop.h"
#include "game/extra_characters/extra_characters.h"
#include "game/extra_characters/extra_frame.h"
#include "game/special_abilities/ability_state.h"
#include "game/stage_sound/stage_sound.h"
#include "runtime/interp/pre_opcode_hooks.h"

namespace special_abilities {

State g_state;

namespace {

constexpr uint32_t kPadStep = 0xC00AF9, kSpeed = 0xC43180, kDeath = 0xC42CFE, kClockSite = 0xC542D3,
                   kRangeA = 0xC43040, kRangeB = 0xC42787;
// The stores into the object status byte that can kill a player.
constexpr uint32_t kKillStores[22] = {0xC119A6, 0xC31197, 0xC313A4, 0xC315B6, 0xC32CAE, 0xC33CA2, 0xC34D0A, 0xC5594A,
                                      0xC5595B, 0xC02DAA, 0xC03748, 0xC03775, 0xC32422, 0xC32699, 0xC326B7, 0xC3363E,
                                      0xC337D4, 0xC316DA, 0xC317F2, 0xC317FB, 0xC32133, 0xC442E5};

// An address with no ROM behind it counts as a mismatch, like a differing byte.
bool RomIs(uint32_t at, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) {
    const uint8_t *p = SnesRomPtr(at++);
    if (!p || *p != b) return false;
  }
  return true;
}

// The high byte of A is kept, because the hooked code may still hold a value there.
void SetLowA(CpuState *cpu, uint8_t v) { cpu->a = uint16_t((cpu->a & 0xFF00) | v); }

uint8_t DirectPage(const CpuState *cpu, uint32_t offset) { return Ram((cpu->d + offset) & 0xFFFF); }
void SetDirectPage(const CpuState *cpu, uint32_t offset, uint8_t v) { SetRam((cpu->d + offset) & 0xFFFF, v); }

// Works like a 65816 push: store at S, then move S down. Multi-byte values must therefore be
// pushed high byte first.
void Push(CpuState *cpu, uint8_t v) {
  SetRam(cpu->s, v);
  cpu->s = uint16_t(cpu->s - 1);
}

// A seat can be dazed by a time stop.
bool Dazeable(int k) { return Standing(k) && (Ram(kRides + k) & 0x82) == 0; }

// The 144 counts run down in PadHook before TimeStop is called, so a new daze loses its first
// count on the following pad step.
void Daze(int k) {
  if (!Dazeable(k)) return;
  queue_call({kDazeRoutine, 0, uint8_t(k), 0});
  SetRam(kDaze + uint32_t(k), 144);
}

// Source and catcher hold seat + 1, with 0 for none. Both are cleared before the range check, so
// one catch is handled once and a bad value does not linger. With source 2 and catcher 2, seat 1
// dazes all the other seats that are not on its side; with source 2 and catcher 4, only seat 1
// itself can be dazed, and not by a teammate.
void TimeStop() {
  const uint8_t c = Ram(kStopSource), d = Ram(kStopCatcher);
  SetRam(kStopSource, 0);
  SetRam(kStopCatcher, 0);
  if (c < 1 || c > 5 || d < 1 || d > 5) return;
  const int g = c - 1;
  SetRam16(kClock, 0);
  if (d == c) {
    for (int k = 0; k < kSeats; k++) {
      if (k == g) continue;
      const bool other = !Battle() ? ((Ram(kAllies) >> k) & 1) == 0 : !TeamBattle() || Team(k) != Team(g);
      if (other) Daze(k);
    }
  } else {
    const int catcher = d - 1;
    const bool daze = !Battle() ? ((Ram(kAllies) >> catcher) & 1) == 0
                                : !TeamBattle() || Team(g) != Team(catcher);
    if (daze) Daze(g);
  }
}

// 0 right, 1 down, 2 left, 3 up; -1 none.
int Direction(uint8_t bits) {
  if (bits & 1) return 0;
  if (bits & 4) return 1;
  if (bits & 2) return 2;
  if (bits & 15) return 3;
  return -1;
}

// Sets the press bit that Trigger had hidden, so the game sees the button after all, some frames
// late.
void HandBack(int s) { SetRam(kPressedButtons + s, uint8_t(Ram(kPressedButtons + s) | 8)); }

// Decides whether a press of button bit 8 starts the ability or goes to the game. With a direction
// it starts at once; without one the press is hidden and the wait counter gives the player 8 more
// steps to add a direction. Releasing the button or running out of steps hands the press back.
void Trigger(int s) {
  const uint32_t wait = kWait + uint32_t(s);
  const bool may_start = !(Ram(kRides + s) & 0x80) && InUse(s) && Ram(kStatus + s) <= 0x3F &&
                         Ram16(Rec(s, kDebuff)) == 0 && Ram16(Rec(s, kCooldown)) == 0 && Ram(Rec(s, kKind)) == 0;
  const bool held_button = (Ram(kHeldButtons + s) & 8) != 0;
  // A seat that loses the right to start in mid-wait must not keep the hidden press. It is
  // returned only while the button is still down.
  if (!may_start) {
    if (Ram(wait)) {
      SetRam(wait, 0);
      if (held_button) HandBack(s);
    }
    return;
  }
  // A fresh direction press wins over one that was already held.
  const int held = Direction(Ram(kHeldDirections + s)), pressed = Direction(Ram(kPressedDirections + s));
  bool started = false;
  if (Ram(kPressedButtons + s) & 8) {
    SetRam(kPressedButtons + s, uint8_t(Ram(kPressedButtons + s) & ~8));
    if (held < 0 && pressed < 0) {
      SetRam(wait, 8);
    } else {
      start(s, pressed >= 0 ? pressed : held);
      SetRam(wait, 0);
      started = true;
    }
  } else if (Ram(wait) == 0) {
    // No wait is running here, but a button kept down still starts the ability on a new direction
    // press, for example after its press was handed back.
    if (held_button && pressed >= 0) {
      start(s, pressed);
      started = true;
    }
  } else if (!held_button) {
    SetRam(wait, 0);
    HandBack(s);
  } else if (pressed >= 0) {
    SetRam(wait, 0);
    start(s, pressed);
    started = true;
  } else {
    // The wait goes from 8 to 0 in eight steps, and the press is handed back on the step that
    // reaches 0.
    SetRam(wait, uint8_t(Ram(wait) - 1));
    if (Ram(wait) == 0) HandBack(s);
  }
  // The input is swallowed only if start left a kind in the record; otherwise the game gets it as
  // usual.
  if (started && Ram(Rec(s, kKind))) {
    SetRam(kHeldDirections + s, 0);
    SetRam(kPressedDirections + s, 0);
    SetRam(kPressedButtons + s, 0);
  }
}

// The seat's input while its ability runs: true when frozen, with the
// direction byte to write.
bool Frozen(int s, uint32_t n, uint8_t *direction) {
  *direction = 0;
  // The limits below match those in SpeedHook, which reads the same counter and stop frame, so
  // change them together. Kind 4 stands still up to frame 48, is then steered along its stored
  // direction, and after a stop at frame 100 is held until frame 123.
  const uint32_t stop = Ram(Rec(s, kStopFrame));
  switch (Ram(Rec(s, kKind))) {
    case 0: return false;
    case 1: return n <= 54;
    case 4:
      if (Ram(Rec(s, kFlags)) & kFlagStopped) return n < stop + 24;
      if (n > 48) *direction = kDirBits[Ram(Rec(s, kDirection)) & 3];
      return true;
    case 5: return n <= 108;
    default: return true;
  }
}

void StepSeat(int s) {
  // The knock counter is handled before the ability check, so seats without an ability are knocked
  // too. It runs down even when no call is queued.
  const uint8_t knock = Ram(Rec(s, kKnock));
  if (knock) {
    SetRam(Rec(s, kKnock), uint8_t(knock - 1));
    if (Standing(s) && Battle()) queue_call({kKnockRoutine, 0, uint8_t(s), 1});
  }
  const Ability *a = ability_of(s);
  if (!a) {
    SetRam(kWait + uint32_t(s), 0);
    return;
  }
  // The first call renders the clip ahead of its use; later calls just find the filled slot.
  if (a->kind == 8) TndStageSoundPrepare(24, 648);
  for (uint32_t counter : {kDebuff, kCooldown})
    if (Ram16(Rec(s, counter))) SetRam16(Rec(s, counter), uint16_t(Ram16(Rec(s, counter)) - 1));
  if (Ram(Rec(s, kKind))) {
    // The wall has to be dropped while the record still says kind 8, before the kind is cleared.
    if (!Standing(s)) {
      if (Ram(Rec(s, kKind)) == 8) drop_wall(s);
      SetRam(Rec(s, kKind), 0);
    } else {
      // The record already holds t + 1 when step_kind works on frame t, so Frozen and the later
      // SpeedHook see the same number. If step_kind clears the kind, Frozen returns false and
      // Trigger runs in this same step.
      const uint16_t t = Ram16(Rec(s, kCounter));
      SetRam16(Rec(s, kCounter), uint16_t(t + 1));
      step_kind(s, t);
      uint8_t direction;
      if (Frozen(s, uint16_t(t + 1), &direction)) {
        SetRam(kHeldDirections + s, direction);
        SetRam(kPressedDirections + s, 0);
        SetRam(kPressedButtons + s, 0);
        SetRam(kWait + uint32_t(s), 0);
        return;
      }
    }
  }
  Trigger(s);
}

void PadHook(CpuState *cpu, uint32_t) {
  // While calls are being injected, reaching the pad step means that a routine has returned, not
  // that a new frame began, so no timer may advance here.
  if (g_state.injecting) {
    continue_injection(cpu);
    return;
  }
  if (!ExtraCharactersInstalled()) return;
  if (!in_scope()) {
    // Leaving the scene range wipes the whole record area, so no ability carries over. The scan
    // means nothing is written once the area is zero.
    for (uint32_t at = kRecords; at < kAreaEnd; at++)
      if (Ram(at)) {
        for (uint32_t k = kRecords; k < kAreaEnd; k++) SetRam(k, 0);
        break;
      }
    return;
  }
  g_state.fire_hits = 0;
  // Returning here while paused keeps every timer at its value.
  if (Ram(kPlaying) == 0 || Ram(kPaused)) return;
  g_state.call_count = g_state.call_next = 0;
  for (uint32_t k = 0; k < kSeats; k++)
    if (Ram(kDaze + k)) SetRam(kDaze + k, uint8_t(Ram(kDaze + k) - 1));
  TimeStop();
  for (int s = 0; s < kSeats; s++) StepSeat(s);
  if (g_state.call_count) begin_injection(cpu);
}

// Replaces the low byte of A with the seat's step. A step of -1 means the ability sets no speed,
// and then only a debuff changes the game's value.
void SpeedHook(CpuState *cpu, uint32_t) {
  if (!ExtraCharactersInstalled()) return;
  const int s = cpu->x & 0xFF;
  if (s >= kSeats || !ability_of(s)) return;
  const uint32_t n = Ram16(Rec(s, kCounter)), stop = Ram(Rec(s, kStopFrame));
  int step = -1;
  switch (Ram(Rec(s, kKind))) {
    case 2: case 3: case 6: case 7: case 8: step = 0; break;
    case 1: if (n < 55) step = 0; break;
    case 5: if (n < 109) step = 0; break;
    case 4:
      if (!(Ram(Rec(s, kFlags)) & kFlagStopped)) step = n < 49 ? 0 : 4;
      else if (n < stop + 24) step = 0;
      break;
    default: break;
  }
  if (step < 0) {
    if (!Ram16(Rec(s, kDebuff))) return;
    // Halves the speed and carries the lost half to the next call: a speed of 3 gives 1 with
    // remainder 1, then (3 + 1) / 2 = 2 with remainder 0, which averages 1.5.
    const uint32_t sum = (cpu->a & 0xFF) + (Ram(kHalf + uint32_t(s)) & 1);
    step = int(sum >> 1);
    SetRam(kHalf + uint32_t(s), uint8_t(sum & 1));
  }
  SetLowA(cpu, uint8_t(step));
  // The zero and negative flags must agree with the new A, and P is packed again to match them.
  cpu->flag_z = step == 0;
  cpu->flag_n = 0;
  cpu->p = cpu_state_pack_p(cpu);
}

void BombRangeHook(CpuState *cpu, uint32_t pc24) {
  if (!ExtraCharactersInstalled()) return;
  const int s = cpu->x & 0xFF;
  if (s >= kSeats || !Ram16(Rec(s, kDebuff))) return;
  // Setting bit 23 on both sides makes mirrored banks compare equal. One site takes a plain 1; the
  // other keeps the top bit, so $85 becomes $81.
  SetLowA(cpu, (pc24 | 0x800000) == (kRangeA | 0x800000) ? 1 : uint8_t((cpu->a & 0x80) | 1));
}

void KillHook(CpuState *cpu, uint32_t pc24) {
  if (!ExtraCharactersInstalled()) return;
  const uint8_t *op = SnesRomPtr(pc24);
  // Opcode $99 stores indexed by Y and $9D by X, so the opcode tells which register holds the
  // seat.
  const int s = (op && *op == 0x99 ? cpu->y : cpu->x) & 0xFF;
  if (s >= kSeats || !ability_of(s)) return;
  const uint8_t kind = Ram(Rec(s, kKind));
  // Only bit $40 is taken out of the value about to be stored; the other status bits still reach
  // the object.
  if (kind == 4 || kind == 8) cpu->a = uint16_t(cpu->a & ~0x40);
}

// Runs just before the game's AND #$04, so setting or clearing bit 2 of A decides the outcome of
// that test.
void DeathHook(CpuState *cpu, uint32_t) {
  if (!ExtraCharactersInstalled()) return;
  const int s = cpu->x & 0xFF;
  if (s >= kSeats) return;
  // Each fire hit is used up once. It is handled before the sparing rules, so neither the stance
  // nor a wall prevents this death.
  if ((g_state.fire_hits >> s) & 1) {
    g_state.fire_hits = uint8_t(g_state.fire_hits & ~(1 << s));
    if (Ram(kOwnDeath + s)) {
      cpu->a = uint16_t(cpu->a | 4);
      return;
    }
  }
  if (!(cpu->a & 4)) return;
  bool spared = Ram(Rec(s, kKind)) == 8;
  const uint8_t cell = Ram(kCell + s);
  // The cell byte packs row and column: $53 is column 3, row 5.
  const int col = cell & 15, row = cell >> 4;
  if (!spared && InMap(col, row) && (Ram(MapAt(col, row)) & 15) == 0x0C) {
    for (int w = 0; w < kSeats && !spared; w++) {
      if (!wall_holds(w, col, row)) continue;
      if (w == s) spared = true;
      else if (Battle()) spared = TeamBattle() && Team(w) == Team(s);
      else spared = ((Ram(kAllies) >> s) & 1) != 0;
    }
  }
  if (spared) cpu->a = uint16_t(cpu->a & ~4);
}

// Moves a pending stop into the source and catcher bytes, which TimeStop consumes on the next
// active pad step.
void ClockHook(CpuState *cpu, uint32_t) {
  if (!ExtraCharactersInstalled() || !Battle()) return;
  const uint8_t seat = DirectPage(cpu, 0x8D), pending = Ram(kStopPending);
  if (seat >= kSeats || pending < 1 || pending > 5) return;
  SetRam(kStopPending, 0);
  SetRam(kStopSource, pending);
  SetRam(kStopCatcher, uint8_t(seat + 1));
}

void NextCall(CpuState *cpu) {
  const Call &c = g_state.calls[g_state.call_next++];
  // RTL adds 1 to the address it pulls, so $C00AF8 is pushed to return to the pad step at $C00AF9.
  for (uint8_t b : {uint8_t(kPadStep >> 16), uint8_t((kPadStep - 1) >> 8), uint8_t(kPadStep - 1)}) Push(cpu, b);
  // Puts the word $36D0 on top, which an RTS pulls first, going on at $36D1 in the routine's own
  // bank.
  if (c.mode == 1) Push(cpu, 0x36), Push(cpu, 0xD0);
  const uint16_t high = c.a_high < 0 ? uint16_t(cpu->a & 0xFF00) : uint16_t((c.a_high & 0xFF) << 8);
  cpu->a = uint16_t(high | c.a_low);
  cpu->x = c.x;
  if (c.dp_ae >= 0) SetDirectPage(cpu, 0xAE, uint8_t(c.dp_ae));
  if (c.dp_8d >= 0) {
    // Saved only once per batch; a second save would record the value set for an earlier call.
    if (!g_state.scratch_saved) {
      g_state.saved_8d = DirectPage(cpu, 0x8D);
      g_state.saved_1cc7 = Ram(kScratch);
      g_state.scratch_saved = true;
    }
    SetDirectPage(cpu, 0x8D, uint8_t(c.dp_8d));
    SetRam(kScratch, 0);
  }
  interp_bridge_pre_opcode_redirect(c.routine);
}

}  // namespace

bool in_scope() {
  if (!ExtraCharactersInstalled()) return false;
  const uint8_t scene = Ram(kScene);
  return Battle() ? scene >= 0x74 && scene <= 0xA7 : scene >= 0x0D && scene <= 0x73;
}

// Choices 11 to 19 map to table entries 0 to 8, and an entry of kind 0 counts as no ability.
// Callers rely on the null result to skip the seat.
const Ability *ability_of(int s) {
  if (s < 0 || s >= kSeats || BattleRulesAbilitiesOff()) return nullptr;
  const uint8_t choice = ExtraCharacterSeatChoice(s);
  if (choice < 11 || choice > 19 || (choice == 19 && !TndExtrasEnabled())) return nullptr;
  const Ability *a = &kAbility[choice - 11];
  return a->kind ? a : nullptr;
}
uint8_t ability_kind(int s) {
  const Ability *a = ability_of(s);
  return a ? a->kind : 0;
}

// When the queue is full the call is dropped and false is returned.
bool queue_call(const Call &call) {
  if (g_state.call_count >= kMaxCalls) return false;
  g_state.calls[g_state.call_count++] = call;
  return true;
}

void begin_injection(CpuState *cpu) {
  g_state.saved_cpu = *cpu;
  g_state.injecting = true;
  g_state.scratch_saved = false;
  NextCall(cpu);
}

void continue_injection(CpuState *cpu) {
  if (g_state.call_next < g_state.call_count) {
    NextCall(cpu);
    return;
  }
  g_state.injecting = false;
  const CpuState &k = g_state.saved_cpu;
  // D is restored before the scratch bytes, because SetDirectPage addresses through it. With no
  // redirect this time, the pad step itself then executes.
  cpu->a = k.a, cpu->x = k.x, cpu->y = k.y, cpu->d = k.d, cpu->db = k.db;
  if (g_state.scratch_saved) {
    SetDirectPage(cpu, 0x8D, g_state.saved_8d);
    SetRam(kScratch, g_state.saved_1cc7);
    g_state.scratch_saved = false;
  }
}

}  // namespace special_abilities

using namespace special_abilities;

void SpecialAbilitiesInstall() {
  extra_characters::set_effect_drawer(SpecialAbilityDraw);
  if (g_state.hooks_installed) return;
  const bool pad = interp_bridge_add_pre_opcode_hook(kPadStep, PadHook);
  const bool speed = interp_bridge_add_pre_opcode_hook(kSpeed, SpeedHook);
  // The flag stays false unless both of these hooks were accepted, so the next call tries again.
  if (!pad || !speed) return;
  g_state.hooks_installed = true;
  if (!g_rom) return;
  // The remaining hooks are added only where the ROM holds the expected instruction bytes, since
  // they depend on what that instruction does with A.
  if (RomIs(kDeath, {0x29, 0x04})) interp_bridge_add_pre_opcode_hook(kDeath, DeathHook);
  if (RomIs(kClockSite, {0xDA, 0xA5, 0x8D})) interp_bridge_add_pre_opcode_hook(kClockSite, ClockHook);
  TndClockSparesMountsInstall();
  if (RomIs(kRangeA, {0x22, 0x68, 0x1A, 0xC5})) interp_bridge_add_pre_opcode_hook(kRangeA, BombRangeHook);
  if (RomIs(kRangeB, {0x22, 0x6D, 0x1A, 0xC5})) interp_bridge_add_pre_opcode_hook(kRangeB, BombRangeHook);
  for (uint32_t at : kKillStores)
    if (RomIs(at, {0x9D, 0xA2, 0x15}) || RomIs(at, {0x99, 0xA2, 0x15}))
      interp_bridge_add_pre_opcode_hook(at, KillHook);
}

// The state goes back to its startup values, hooks_installed included, so the next install
// registers the hooks again.
void SpecialAbilitiesReset() { g_state = State{}; }

bool SpecialAbilityDebuffed(uint32_t seat) { return seat < kSeats && Ram16(Rec(int(seat), kDebuff)) != 0; }
bool SpecialAbilityDazed(uint32_t seat) { return seat < kSeats && Ram(kDaze + seat) != 0; }
