// What the other plug-ins ask of the co-op normal game. Until co-op is built
// it answers as switched off: one player.
#pragma once

unsigned NormalCoopPlayerCount();
