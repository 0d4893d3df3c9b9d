/*
 * Keeps one running flag, false until set; the picker calls are inert.
 */
#include "game/boss_rush/boss_rush_active.h"

namespace {
bool s_active = false;
}

bool BossRushActive() { return s_active; }
void BossRushSetActive(bool active) { s_active = active; }

bool BossRushKeepChoices() { return false; }
void BossRushPickerDone(bool) {}
