// Battle rules: a rules page between the ends of the game's battle menu and
// five rules (instant start or a 3-second countdown, shuffled start points,
// skills off, domino kicks, throw range). Works through pre-opcode hooks on
// the game's code, two small routines in free ROM at $C5:7520 and $C5:7540,
// per-frame work on work RAM, and drawing over the menu picture. Main thread
// only.
#pragma once
#include <cstdint>

#include "game/battle_rules/battle_rules_queries.h"
#include "runtime/translated/cpu_state.h"

struct StateStream;

void register_battle_rules();

// The glue's hooks.
void BattleRulesBeforeFrame();
void BattleRulesAfterFrame();
void BattleRulesReset();
void BattleRulesPrepareDraw();
void BattleRulesFinishDraw();
void BattleRulesDraw();
void BattleRulesSave(StateStream *st);
void BattleRulesLoad(StateStream *st, uint32_t version);

namespace battle_rules {

enum Rule { kInstantStart, kShuffleSpawn, kDisableSkills, kDomino, kThrowRange, kRules };
constexpr uint32_t kBlockSize = 61, kBlockHead = 39, kBlockTail = 22;

struct State {
  bool enabled = false;
  uint8_t opt[kRules] = {1, 0, 0, 0, 3};
  bool hooks_installed = false;
  bool sfx_installed = false, kick_installed = false;  // the replaced bytes ride in the plug-in's undo lists
  uint32_t frames = 0;
  bool rules_latch = false, page = false;
  uint8_t cur = 0;
  bool suppress = false;
  uint8_t prev_act[5] = {}, prev_dir[5] = {};
  uint16_t countdown = 0;
  bool round_armed = false;
  uint16_t timer_word = 0;
  uint8_t timer_byte = 0;
  uint8_t throw_step[20] = {};
  uint8_t spawn_mask = 0, spawn_x[5] = {}, spawn_y[5] = {};
  uint8_t perm[5] = {0, 1, 2, 3, 4};
  bool perm_valid = false;
  uint32_t rng = 0x9E3779B9u;
  bool kick_resuming = false;
  bool blanked = false;
  uint16_t saved_oam0 = 0, attr_label = 0, attr_blue = 0, attr_red = 0;
};
State &state();

// Game addresses.
constexpr uint32_t kPadStep = 0xC00AF9, kSoundRoutine = 0xC57520, kKickRoutine = 0xC57540;
constexpr uint32_t kSoundId = 0xC57527, kKickCell = 0xC57547, kKickDirection = 0xC5754B;
constexpr uint32_t kRoundA = 0xC50007, kRoundB = 0xC20BC1, kRoundC = 0xC50912, kStageStart = 0xC42A3C,
                   kActorUpdate = 0xC4221D, kActorSkip = 0xC4224E, kSpawn = 0xC216C7, kRoll = 0xC52182,
                   kThrow = 0xC5245B, kArc = 0xC520E7;
// Work RAM.
constexpr uint32_t kScene = 0x1031, kBattle = 0x1D1A, kPause = 0x1D1D, kMenuCursor = 0x1032;
constexpr uint32_t kClockWord = 0x0E1C, kClockByte = 0x0E1E, kRoundFlag = 0x0AEE;
constexpr uint32_t kSpawnX = 0x1D28, kSpawnY = 0x1D2A;

// The menu scene rule and battle play (see the plug-in).
void update_latch();
bool in_battle_play();
// The shuffle: recomputes perm from the stage's start points (or leaves
// spawn_mask 0); exposed for tests.
void shuffle_spawns();
// One xorshift step of the shuffle's generator.
uint32_t xorshift(uint32_t x);

// The hooks (registered at their addresses by the before-frame hook).
void pad_hook(CpuState *cpu, uint32_t pc24);
void round_hook(CpuState *cpu, uint32_t pc24);
void init_hook(CpuState *cpu, uint32_t pc24);
void actor_hook(CpuState *cpu, uint32_t pc24);
void spawn_hook(CpuState *cpu, uint32_t pc24);
void roll_hook(CpuState *cpu, uint32_t pc24);
void throw_hook(CpuState *cpu, uint32_t pc24);
void arc_hook(CpuState *cpu, uint32_t pc24);

}  // namespace battle_rules
