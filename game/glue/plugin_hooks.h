// The game's plug-in hook points. Each moment at which the glue calls the
// plug-ins is a list of fixed positions in the game's order; a plug-in fills
// its own positions when it registers, and an empty position is skipped. So
// the order is the glue's alone, whatever order the plug-ins are linked in.
// Main thread only; positions are filled before the host starts.
#pragma once
#include <cstdint>

struct Ppu;
struct StateStream;

namespace tnd {

using Hook = void (*)();
using Query = bool (*)();
using LineObserver = void (*)(Ppu *ppu, int line, void *user);
using SaveFn = void (*)(StateStream *st);
using LoadFn = void (*)(StateStream *st, uint32_t version);
using DrawObservedFn = void (*)(LineObserver observer, void *user);

// The plug-ins' registering functions, in registration order (also the order
// in which the mod runtime runs their reset callbacks).
enum class Registration {
  kDravKings, kExtraCharacters, kSubordinate, kSelectionColors, kCornerSpawns, kCoop, kBossRush, kBattleRules,
  kBattleVariants, kComLevel4, kInfiniteTime, kInfiniteLives, kPauseMenu, kGoldBattle, kMookra, kNormalHud,
  kPortalLabels, kNormalCharacters, kPtbr, kCount
};

// Before the guest frame (the picker's hook installation runs after all of these).
enum class BeforeFrame {
  kBossRushResults, kSubordinate, kExtraCharacters, kNormalCharacter, kSelectionColor, kNormalCoop, kInfiniteTime,
  kInfiniteLives, kPauseMenu, kGoldBattle, kMookra, kNormalHud, kComLevel4, kBattleVariants, kBattleRules, kBossRush,
  kNormalCharacterInstallHook, kCount
};

enum class AfterFrame {
  kMookra, kPauseMenu, kNormalCoop, kInfiniteLives, kBattleRules, kBattleVariants, kSelectionColor, kBossRush,
  kNormalCharacter, kNameTags, kBossRushResults, kDiscord, kCount
};

// The overlay line observers, in their order for lines 1 to 223 (line 224
// walks them backwards).
enum class Observer { kSelectionColor, kSubordinate, kExtraCharacters, kPortalLabels, kPauseMenu, kNormalHud, kCount };

// The queries that decide whether the overlay observer runs, in testing order.
enum class OverlayQuery {
  kNormalHud, kSelectionColor, kSubordinate, kExtraCharacters, kExtraCharactersPagelessMounts, kPauseMenu,
  kPortalLabels, kCount
};

// Around the picture: before it is rendered, then into the finished picture.
enum class Draw { kBattleRulesPrepare, kBattleRulesFinish, kBattleRules, kBattleVariants, kBossRush, kBossRushResults,
                  kCount };

// Session and hardware reset, after the beam frame driver's.
enum class Reset {
  kNormalHud, kNormalCharacter, kMookra, kGoldBattle, kPauseMenu, kBattleVariants, kBattleRules, kBossRush,
  kBossRushResults, kInfiniteLives, kInfiniteTime, kNormalCoop, kSelectionColor, kCount
};

// The tagged save blocks, in snapshot order (the execution-state record rides
// in front of the first, written by the picker's block).
enum class Block { kNormalCharacter, kSelectionColor, kNormalCoop, kPauseMenu, kGoldBattle, kMookra,
                   kBattleVariants, kBossRush, kBattleRules, kCount };

void set_registration(Registration at, Hook fn);
void set_before_frame(BeforeFrame at, Hook fn);
void set_after_frame(AfterFrame at, Hook fn);
void set_observer(Observer at, LineObserver fn);
void set_overlay_query(OverlayQuery at, Query fn);
void set_draw(Draw at, Hook fn);
void set_reset(Reset at, Hook fn);
void set_block(Block at, SaveFn save, LoadFn load);
// The Portuguese presentation's frame drawing (it calls the observer on
// every line); empty: the beam frame driver's own observed drawing.
void set_draw_observed(DrawObservedFn fn);
// The boss rush's snapshot permission; empty: snapshots are always allowed.
void set_snapshot_permission(Query fn);
// Empties every position (tests).
void clear_hooks();

// The glue's walks.
void run_registrations();
void run_before_frame();
void run_after_frame();
void run_observers(Ppu *ppu, int line, void *user);
bool any_overlay_wanted();
void run_draw(Draw at);
void run_resets();
DrawObservedFn draw_observed();
Query snapshot_permission();

// The tagged blocks: tag, size, and the length of the tail a loader reads only
// when bytes remain (0: none).
struct BlockInfo {
  char tag[5];
  uint32_t size;
  uint32_t optional_tail;
  uint32_t tail_threshold;  // the tail is read only when more than this many bytes remain
};
const BlockInfo &block_info(Block at);
SaveFn block_save(Block at);
LoadFn block_load(Block at);

}  // namespace tnd
