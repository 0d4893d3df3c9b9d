// config.ini and config.local.ini as the host reads them: the same bytes as
// both files (the main one from the defaults, the local one over it), then a
// section reload as the in-game settings do. Any text is read without a fault.
// The files live in a private temporary folder (includes resolve beside them).
//
// TINDRAL_FUZZ_SEED_DIR=<dir> writes the text a first run writes as a seed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "host/config/config.h"

namespace {

std::string g_main, g_local;  // the two files' paths

bool WriteFile(const char *path, const uint8_t *data, size_t size) {
  FILE *f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (const char *seeds = std::getenv("TINDRAL_FUZZ_SEED_DIR")) {
    const std::string path = std::string(seeds) + "/default_config.ini";
    WriteFile(path.c_str(), reinterpret_cast<const uint8_t *>(kDefaultConfigIniContent),
              std::strlen(kDefaultConfigIniContent));
  }
  char dir[] = "/tmp/tindral_config_fuzz_XXXXXX";
  if (!::mkdtemp(dir)) std::abort();
  g_main = std::string(dir) + "/config.ini";
  g_local = std::string(dir) + "/config.local.ini";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!WriteFile(g_main.c_str(), data, size) || !WriteFile(g_local.c_str(), data, size)) std::abort();
  ConfigResetForTests();
  ParseConfigFile(g_main.c_str());
  ParseConfigFile(g_local.c_str());
  ReloadSection(g_main.c_str(), "[KeyMap]", kConfigSectionKeyMap, true);
  return 0;
}
