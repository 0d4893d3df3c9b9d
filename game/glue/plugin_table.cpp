/*
 * Fills the registration positions with the plug-ins' registering functions, without calling them.
 * They run later, when run_registrations walks the positions, and from there a plug-in can fill
 * its own frame, draw, reset and save positions. The table therefore has to be installed before
 * that walk, since a position still empty then is skipped.
 */
#include "game/glue/plugin_table.h"

#include "game/battle_rules/battle_rules.h"
#include "game/battle_variants/battle_variants.h"
#include "game/boss_rush/boss_rush.h"
#include "game/character_picker/character_picker.h"
#include "game/cheats/cheats.h"
#include "game/coop/coop.h"
#include "game/drav_kings/drav_kings.h"
#include "game/extra_characters/extra_characters.h"
#include "game/glue/plugin_hooks.h"
#include "game/pause_menu/pause_menu.h"
#include "game/gold_battle/gold_battle.h"
#include "game/mookra/mookra.h"
#include "game/normal_hud/normal_hud.h"
#include "game/portal_labels/portal_labels.h"
#include "game/ptbr/ptbr.h"
#include "game/selection_colors/selection_colors.h"
#include "game/subordinate/subordinate.h"

namespace tnd {

void install_plugin_table() {
  set_registration(Registration::kDravKings, register_drav_kings);
  set_registration(Registration::kExtraCharacters, register_extra_characters);
  set_registration(Registration::kSubordinate, register_subordinate);
  set_registration(Registration::kSelectionColors, register_selection_colors);
  set_registration(Registration::kCornerSpawns, register_coop_corner_spawns);
  set_registration(Registration::kCoop, register_normal_coop);
  set_registration(Registration::kBossRush, register_boss_rush);
  // The variants are set before the rules here, although Registration places kBattleRules ahead of
  // kBattleVariants. The enum position decides the running order, so moving these lines changes
  // nothing; to change the order, edit the enum. A new plug-in needs both an enum entry and a line
  // here.
  set_registration(Registration::kBattleVariants, register_battle_variants);
  set_registration(Registration::kBattleRules, register_battle_rules);
  set_registration(Registration::kComLevel4, register_com_level4);
  set_registration(Registration::kInfiniteTime, register_infinite_time);
  set_registration(Registration::kInfiniteLives, register_infinite_lives);
  set_registration(Registration::kPauseMenu, register_pause_menu);
  set_registration(Registration::kGoldBattle, register_gold_battle);
  set_registration(Registration::kMookra, register_mookras);
  set_registration(Registration::kNormalHud, register_normal_hud);
  set_registration(Registration::kPortalLabels, register_portal_labels);
  set_registration(Registration::kNormalCharacters, register_normal_characters);
  set_registration(Registration::kPtbr, register_ptbr);
}

}  // namespace tnd
