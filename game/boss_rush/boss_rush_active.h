// Whether a boss rush is running: the small query other plug-ins ask (the
// cheats stand aside during a rush). It answers false while the boss rush
// plug-in is off.
#pragma once

bool BossRushActive();
// Set by the boss rush mode when a rush starts and ends.
void BossRushSetActive(bool active);
// The picker keeps its choices across the title menus while the boss rush
// hands over to it (false while the boss rush is off).
bool BossRushKeepChoices();
// The picker's outcome for a rush it opened.
void BossRushPickerDone(bool cancelled);
