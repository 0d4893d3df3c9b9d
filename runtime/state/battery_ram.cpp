#include "runtime/state/battery_ram.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/base/player_notice.h"
#include "runtime/base/regular_file.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/state/save_file.h"
#include "runtime/state/save_slots.h"
#include "runtime/translated/translated_program.h"

namespace {

// Larger than any battery RAM a cartridge maps; a bigger legacy file is not ours.
constexpr size_t kLegacyFileLimit = 16u * 1024u * 1024u;

bool has_battery_ram() { return g_sram && g_sram_size > 0; }

// How a battery-RAM file read: the whole cartridge's worth, or not.
enum class SramFile { kMissing, kWhole, kShort, kLong, kUnreadable };

struct SramRead {
  SramFile kind = SramFile::kMissing;
  std::vector<uint8_t> bytes;  // what was read, at most g_sram_size
  long long length = 0;        // the file's length when it opened
  const char *reason = "";     // why it did not open
};

SramRead read_file(const char *name) {
  SramRead r;
  errno = 0;
  FILE *f = save_file_ops().open(name, "rb");
  if (!f) {
    r.kind = errno == ENOENT || errno == 0 ? SramFile::kMissing : SramFile::kUnreadable;
    r.reason = RegularFileReason(errno);
    return r;
  }
  r.bytes.resize(size_t(g_sram_size));
  const size_t got = std::fread(r.bytes.data(), 1, r.bytes.size(), f);
  const bool failed = std::ferror(f) != 0;
  // One byte more tells an over-long file from an exact one.
  char extra;
  const bool longer = got == r.bytes.size() && std::fread(&extra, 1, 1, f) == 1;
  if (longer && std::fseek(f, 0, SEEK_END) == 0) r.length = std::ftell(f);
  save_file_ops().close(f);
  r.bytes.resize(got);
  if (failed) r.kind = SramFile::kUnreadable, r.reason = "read error";
  else if (got < size_t(g_sram_size)) r.kind = SramFile::kShort, r.length = (long long)got;
  else if (longer) r.kind = SramFile::kLong;
  else r.kind = SramFile::kWhole, r.length = (long long)got;
  return r;
}

void load(const SramRead &r) {
  if (!r.bytes.empty()) std::memcpy(g_sram, r.bytes.data(), r.bytes.size());
}

// Whether the file on disk is a complete copy of battery RAM as the game last
// had it. When it is not (short, unreadable, longer than the cartridge's),
// the next write replaces it without making it the backup, so the backup, the
// last complete copy, is kept; without a whole backup the file itself becomes
// the backup (another dump's save, or another tool's, is never just lost).
bool s_current_whole = true;
bool s_backup_whole = false;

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
    warning_line("Unable to write %s", name);
    return;
  }
  warning_line("[saves] migrated legacy %s -> %s", old_name, name);
}

void RtlReadSram(void) {
  if (!has_battery_ram()) return;
  RtlMigrateLegacySram(g_rtl_game_info ? g_rtl_game_info->id : nullptr);
  char name[128];
  RtlSramFilePath(name, sizeof name);
  char backup[140], pending[140];
  std::snprintf(backup, sizeof backup, "%s.bak", name);
  std::snprintf(pending, sizeof pending, "%s.tmp", name);
  s_current_whole = true;
  const SramRead current = read_file(name);
  switch (current.kind) {
    case SramFile::kWhole:
      load(current);
      return;
    case SramFile::kLong:
      // Another tool's file, or a header before the data: the first bytes are
      // the cartridge's, the rest is not ours to keep.
      load(current);
      s_current_whole = false;
      s_backup_whole = read_file(backup).kind == SramFile::kWhole;
      player_notice("%s is longer than the battery RAM (%lld of %d bytes); the first %d were loaded", name,
                    current.length, int(g_sram_size), int(g_sram_size));
      return;
    case SramFile::kMissing: {
      // No current file is a new save or one the player cleared (the backup
      // then stays as it is and is not loaded). A whole temporary file beside
      // it is a write cut off before it was put in place, by this program or
      // an earlier one that moved the old file aside first: the newest save.
      const SramRead cut = read_file(pending);
      if (cut.kind == SramFile::kWhole) {
        load(cut);
        warning_line("[saves] %s missing; loaded %s, the last save, which was cut off before it was put in place",
                     name, pending);
      }
      return;
    }
    case SramFile::kShort:
    case SramFile::kUnreadable:
      break;
  }
  warning_line("Error reading %s", name);
  s_current_whole = false;
  // A damaged current file leaves the backup the last good copy.
  const SramRead old = read_file(backup);
  s_backup_whole = old.kind == SramFile::kWhole;
  if (old.kind == SramFile::kWhole) {
    load(old);
    player_notice("%s is damaged; loaded the backup %s", name, backup);
    return;
  }
  // No good backup: what the current file held is kept.
  load(current);
  if (current.kind == SramFile::kUnreadable)
    player_notice("%s cannot be read (%s) and has no good backup", name, current.reason);
  else
    player_notice("%s is damaged (%lld of %d bytes) and has no good backup", name, current.length, int(g_sram_size));
}

bool RtlTryWriteSram(void) {
  if (!has_battery_ram()) return true;
  RtlEnsureSaveDir();
  char name[128];
  RtlSramFilePath(name, sizeof name);
  int error = 0;
  const bool keep = s_current_whole || !s_backup_whole;
  const SaveFileStep step = save_file_publish(name, g_sram, g_sram_size, keep, &error);
  if (step == SaveFileStep::kDone) {
    s_current_whole = true;
    return true;
  }
  // What the player still has on disk after the failed write.
  char backup[140];
  std::snprintf(backup, sizeof backup, "%s.bak", name);
  const char *kept = save_file_exists(name)     ? "the previous save is kept"
                     : save_file_exists(backup) ? "the previous save is kept as the backup"
                                                : "there was no earlier save";
  char cause[96] = "";
  if (error) std::snprintf(cause, sizeof cause, " (%s)", save_file_cause(error));
  switch (step) {
    case SaveFileStep::kDone:
      break;
    case SaveFileStep::kCreate:
    case SaveFileStep::kWrite:
      player_notice("Unable to write %s.tmp%s; %s", name, cause, kept);
      break;
    case SaveFileStep::kRotate:
      player_notice("Unable to rotate %s to %s%s; %s", name, backup, cause, kept);
      break;
    case SaveFileStep::kPublish:
      player_notice("Unable to publish %s%s; %s", name, cause, kept);
      break;
  }
  return false;
}

bool RtlWriteSram(void) { return RtlTryWriteSram(); }

}  // extern "C"
