// Battle stage variants ("tindral.battle.variants"): a menu between the
// battle mode's stage select and the match. A confirm press on the stage
// select is held back and a panel opens with "ORIGINAL" and up to four
// variants (the effects of the game's four battle passwords: three other
// arena layouts and blocks that turn into items), each with a preview. The
// choice goes into the game's password-effect bytes, the confirm press is
// handed back to the game for the seat that chose, and the bytes come back
// once the battle range is left. Works through a pre-opcode hook at the
// game's pad step and a sound stub in free ROM. Main thread only.
#pragma once
#include <cstdint>

struct StateStream;

void register_battle_variants();

bool BattleVariantsEnabled();
bool BattleVariantsMenuOpen();

// The glue's hooks.
void BattleVariantsBeforeFrame();
void BattleVariantsAfterFrame();
void BattleVariantsDraw();
void BattleVariantsReset();
void BattleVariantsSave(StateStream *st);
void BattleVariantsLoad(StateStream *st, uint32_t version);

// 5 when the stage under the cursor offers the items variant, else 4.
int BattleVariantsCount();

// State, for tests and diagnostics.
struct BattleVariantsView {
  bool hook_installed, sfx_installed, open_menu, suppress, restore_pending;
  uint8_t cursor, inject_seat, saved_bits, saved_saved_bits;
};
BattleVariantsView BattleVariantsState();

namespace variants_ram {
constexpr uint32_t kMode = 0x1031, kScriptLow = 0x0C90, kScriptHigh = 0x0CB8, kScriptBank = 0x0CE0;
constexpr uint32_t kStage = 0x625A, kEffects = 0x6274, kEffects2 = 0x6273, kItems = 0x2900;
constexpr uint32_t kPadStep = 0xC00AF9, kStub = 0xC57500, kStubSound = 0xC57507;
constexpr uint32_t kScreenFirst = 0xC6A1AC, kScreenLast = 0xC6A33C;
constexpr uint8_t kAct = 0x2C, kDir = 0x31, kPads = 0x36;
}  // namespace variants_ram
