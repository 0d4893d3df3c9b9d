// The launcher preview's in-memory mod provider (three packages, every option kind).
#pragma once
#include "mods/launcher_provider.h"

const RecompLauncherCModProvider *launcher_preview_mod_provider(void);
