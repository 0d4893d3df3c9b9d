// config.ini and config.local.ini as the host reads them: the same bytes as
// both files (the main one from the defaults, the local one over it), then a
// section reload as the in-game settings do; and the same bytes as the
// keybinds.ini beside the program. Any text is read without a fault. The
// files live in a private temporary folder (includes resolve beside them, so
// an input that includes both files over and over meets the include rules).
//
// TINDRAL_FUZZ_SEED_DIR=<dir> writes the text a first run writes as a seed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>


#include "fuzz/support/fuzz_files.h"
#include "host/config/config.h"
#include "host/config/keybinds.h"

namespace {

std::string g_main, g_local, g_keybinds, g_program;  // the files' paths; the program beside them

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (const char *seeds = std::getenv("TINDRAL_FUZZ_SEED_DIR")) {
    const std::string path = std::string(seeds) + "/default_config.ini";
    fuzz_support::WriteFile(path, reinterpret_cast<const uint8_t *>(kDefaultConfigIniContent),
              std::strlen(kDefaultConfigIniContent));
    keybinds_init((std::string(seeds) + "/tindral").c_str());  // no file there: writes the defaults
  }
  const std::string dir = fuzz_support::TempDir("tindral_config_fuzz");
  g_main = dir + "/config.ini";
  g_local = dir + "/config.local.ini";
  g_keybinds = dir + "/keybinds.ini";
  g_program = dir + "/tindral";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!fuzz_support::WriteFile(g_main, data, size) || !fuzz_support::WriteFile(g_local, data, size) ||
      !fuzz_support::WriteFile(g_keybinds, data, size))
    std::abort();
  ConfigResetForTests();
  ParseConfigFile(g_main.c_str());
  ParseConfigFile(g_local.c_str());
  ReloadSection(g_main.c_str(), "[KeyMap]", kConfigSectionKeyMap, true);
  keybinds_init(g_program.c_str());
  return 0;
}
