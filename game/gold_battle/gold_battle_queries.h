// What other plug-ins ask of the gold battle. Until that plug-in is built it
// answers as switched off.
#pragma once

// The battle menu offers the gold battle's "hyper" value.
bool GoldBattleHyper();
