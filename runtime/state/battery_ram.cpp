#include "runtime/state/battery_ram.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/frame/rtl_game.h"
#include "runtime/state/save_file.h"
#include "runtime/state/save_slots.h"
#include "runtime/translated/translated_program.h"

namespace {

// Larger than any battery RAM a cartridge maps; a bigger legacy file is not ours.
constexpr size_t kLegacyFileLimit = 16u * 1024u * 1024u;

bool has_battery_ram() { return g_sram && g_sram_size > 0; }

// Reads up to g_sram_size bytes of the file into battery RAM; false when it
// does not open. A short file keeps what it had.
bool read_into_sram(const char *name) {
  FILE *f = save_file_ops().open(name, "rb");
  if (!f) return false;
  if (std::fread(g_sram, 1, g_sram_size, f) != g_sram_size) std::fprintf(stderr, "Error reading %s\n", name);
  save_file_ops().close(f);
  return true;
}

}  // namespace

extern "C" {

int RtlSramFilePath(char *buffer, size_t size) { return std::snprintf(buffer, size, "%s/save.srm", RtlSaveRoot()); }

void RtlMigrateLegacySram(const char *game_id) {
  if (!game_id || !*game_id || std::strcmp(RtlSaveRoot(), "saves") != 0) return;
  char name[128];
  RtlSramFilePath(name, sizeof name);
  if (save_file_exists(name)) return;
  char old_name[64];
  std::snprintf(old_name, sizeof old_name, "saves/%s.srm", game_id);
  if (std::strcmp(old_name, name) == 0) return;
  std::vector<uint8_t> bytes;
  if (!save_file_read_all(old_name, kLegacyFileLimit, &bytes)) return;
  RtlEnsureSaveDir();
  if (save_file_publish(name, bytes.data(), bytes.size(), false) != SaveFileStep::kDone) {
    std::fprintf(stderr, "Unable to write %s\n", name);
    return;
  }
  std::fprintf(stderr, "[saves] migrated legacy %s -> %s\n", old_name, name);
}

void RtlReadSram(void) {
  if (!has_battery_ram()) return;
  RtlMigrateLegacySram(g_rtl_game_info ? g_rtl_game_info->id : nullptr);
  char name[128];
  RtlSramFilePath(name, sizeof name);
  if (read_into_sram(name)) return;
  // A crash between moving the old file aside and publishing the new one
  // leaves only the backup; it is the latest complete copy.
  char backup[140];
  std::snprintf(backup, sizeof backup, "%s.bak", name);
  if (read_into_sram(backup)) std::fprintf(stderr, "[saves] %s missing; loaded %s\n", name, backup);
}

bool RtlTryWriteSram(void) {
  if (!has_battery_ram()) return true;
  RtlEnsureSaveDir();
  char name[128];
  RtlSramFilePath(name, sizeof name);
  switch (save_file_publish(name, g_sram, g_sram_size, true)) {
    case SaveFileStep::kDone:
      return true;
    case SaveFileStep::kCreate:
    case SaveFileStep::kWrite:
      std::fprintf(stderr, "Unable to write %s.tmp\n", name);
      return false;
    case SaveFileStep::kRotate:
      std::fprintf(stderr, "Unable to rotate %s to %s.bak\n", name, name);
      return false;
    case SaveFileStep::kPublish:
      std::fprintf(stderr, "Unable to publish %s\n", name);
      return false;
  }
  return false;
}

bool RtlWriteSram(void) { return RtlTryWriteSram(); }

}  // extern "C"
