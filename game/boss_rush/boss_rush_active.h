// Whether a boss rush is running: the small query other plug-ins ask (the
// cheats stand aside during a rush). It answers false while the boss rush
// plug-in is off.
#pragma once

bool BossRushActive();
// Set by the boss rush mode when a rush starts and ends.
void BossRushSetActive(bool active);
