// Whether the Portuguese presentation is on (the boss-rush screens then speak
// Portuguese). Until that plug-in is built it answers as switched off.
#pragma once

bool PtbrEnabled();
