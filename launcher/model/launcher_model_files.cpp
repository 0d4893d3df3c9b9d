// The launcher's writes to the player's own files: the battery save (import
// and clear, each keeping the old save as "<save>.bak"), the game password,
// and the MSU-1 patched copy of the game file. Every write replaces whole
// files through a temporary, so a failure leaves the old file as it was.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/model/launcher_model.h"
#include "launcher/launcher_text.h"
#include "runtime/base/file_replace.h"
#include "runtime/cart/cart.h"
#include "runtime/base/text_utils.h"
#include "launcher/model/launcher_rom_patch.h"

namespace {

constexpr size_t kFileLimit = 16u * 1024u * 1024u;

bool Empty(const char *s) { return !s || !*s; }

// The whole file, or false with the reason (a missing or empty file reads as
// empty and false).
bool ReadWhole(const char *path, std::string *out, ReadFileStatus *why = nullptr, size_t limit = kFileLimit) {
  ReadFileStatus status;
  size_t size = 0;
  uint8_t *data = ReadFileBounded(path, limit, &size, &status);
  if (why) *why = status;
  if (!data) return false;
  out->assign(reinterpret_cast<const char *>(data), size);
  std::free(data);
  return true;
}

// The battery RAM the chosen game file's board has; 0 when no game file is
// chosen or it does not say.
uint32_t GameBatteryRamSize(const LauncherModel *m) {
  if (!m->rom_loaded || Empty(m->rom_path)) return 0;
  std::string rom;
  if (!ReadWhole(m->rom_path, &rom, nullptr, kCartMaxRomSize + 512)) return 0;
  return cart_battery_ram_size(reinterpret_cast<const uint8_t *>(rom.data()), rom.size());
}

bool SaveExists(const char *path) {
  if (Empty(path)) return false;
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  const bool ok = std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) >= 0;
  std::fclose(f);
  return ok;
}

// Copies the current save to "<save>.bak"; true when there was nothing to keep or it was kept.
bool KeepBackup(const char *save) {
  if (!SaveExists(save)) return true;
  std::string bytes;
  ReadWhole(save, &bytes);  // an empty save backs up as an empty file
  const std::string bak = std::string(save) + ".bak";
  if (ReplaceFileContents(bak.c_str(), bytes.data(), bytes.size())) return true;
  std::fprintf(stderr, "launcher: cannot write %s\n", bak.c_str());
  return false;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename... Args>
void SramNote(LauncherModel *m, bool failed, const char *format, Args... args) {
  std::snprintf(m->sram_note, sizeof m->sram_note, format, args...);
  m->sram_note_failed = failed ? 1 : 0;
}
#pragma GCC diagnostic pop

// Makes the folders above `path` that are missing.
bool MakeParentFolders(const std::string &path, std::string *why) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string folder = path.substr(0, at);
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
      *why = std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" {

void launcher_model_import_sram(LauncherModel *m, const char *path) {
  if (!m || Empty(m->sram_path) || Empty(path)) return;
  const char *name = launcher_file_name_part(path);
  std::string bytes;
  ReadFileStatus status = ReadFileStatus::kOk;
  // The largest battery save a board maps; a larger file is no battery save.
  if (!ReadWhole(path, &bytes, &status, kCartMaxSramSize)) {
    std::fprintf(stderr, "launcher: cannot read %s\n", path);
    if (status == ReadFileStatus::kEmpty) return SramNote(m, true, "Not imported: %s is empty.", name);
    if (status == ReadFileStatus::kTooLarge)
      return SramNote(m, true, "Not imported: %s is larger than any battery save (at most %u KiB).", name,
                      unsigned(kCartMaxSramSize / 1024));
    return SramNote(m, true, "Not imported: %s cannot be read (%s).", name,
                    status == ReadFileStatus::kCannotOpen ? std::strerror(errno) : "read error");
  }
  // The game's own battery RAM, from the chosen game file's header: a file
  // of another size is another game's save (or not a save at all).
  const uint32_t want = GameBatteryRamSize(m);
  if (want > 0 && bytes.size() != want)
    return SramNote(m, true, "Not imported: %s is %zu bytes; this game's battery save is %u bytes.", name,
                    bytes.size(), unsigned(want));
  if (!KeepBackup(m->sram_path))
    return SramNote(m, true, "Not imported: the current save could not be kept as %s.bak.",
                    launcher_file_name_part(m->sram_path));
  // A fresh installation has no save folder yet.
  std::string why;
  if (!MakeParentFolders(m->sram_path, &why)) {
    std::fprintf(stderr, "launcher: cannot make the folder of %s: %s\n", m->sram_path, why.c_str());
    return SramNote(m, true, "Not imported: the save folder cannot be made (%s).", why.c_str());
  }
  char reason[160] = "";
  if (!ReplaceFileContents(m->sram_path, bytes.data(), bytes.size(), reason, sizeof reason)) {
    std::fprintf(stderr, "launcher: cannot write %s\n", m->sram_path);
    return SramNote(m, true, "Not imported: %s cannot be written (%s).", m->sram_path, reason);
  }
  SramNote(m, false, "Imported %s as the game's save.", launcher_file_name_part(path));
}

void launcher_model_clear_sram(LauncherModel *m) {
  if (!m) return;
  m->confirm_clear_sram = 0;
  if (!SaveExists(m->sram_path)) return;
  if (!KeepBackup(m->sram_path))  // never delete a save that could not be kept
    return SramNote(m, true, "Not cleared: the save could not be kept as %s.bak.",
                    launcher_file_name_part(m->sram_path));
  // A write the game had not finished putting in place would be read as its
  // newest save when save.srm is gone: it goes first.
  const std::string cut = std::string(m->sram_path) + ".tmp";
  if (std::remove(cut.c_str()) != 0 && errno != ENOENT)
    return SramNote(m, true, "Not cleared: %s cannot be removed (%s).", cut.c_str(), std::strerror(errno));
  if (std::remove(m->sram_path) != 0)
    return SramNote(m, true, "Not cleared: %s cannot be removed (%s).", m->sram_path, std::strerror(errno));
  SramNote(m, false, "Save cleared; the old one is kept as %s.bak.", launcher_file_name_part(m->sram_path));
}

void launcher_model_request_clear_sram(LauncherModel *m) {
  if (m && SaveExists(m->sram_path)) m->confirm_clear_sram = 1;
}

void launcher_model_cancel_clear_sram(LauncherModel *m) {
  if (m) m->confirm_clear_sram = 0;
}

void launcher_model_password_commit(LauncherModel *m, const char *text) {
  if (!m || !text) return;
  const bool record = !Empty(m->password_record_path);
  if (!record) {
    if (Empty(m->password_text_path)) return;
    const std::string line = launcher_strip_controls(text) + "\n";
    if (ReplaceFileContents(m->password_text_path, line.data(), line.size())) launcher_model_password_reload(m);
    return;
  }
  uint8_t digits[12];
  int n = 0;
  for (const char *p = text; *p; ++p) {
    const char c = *p;
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-') continue;
    if (c < '1' || c > '8' || n == 12) return;
    digits[n++] = static_cast<uint8_t>(c - '0');
  }
  if (n != 12 || m->password_record_offset < 0) return;
  std::string file;
  ReadWhole(m->password_record_path, &file);
  const size_t need = static_cast<size_t>(m->password_record_offset) + 22;
  const size_t size = std::max(need, static_cast<size_t>(m->password_file_size > 0 ? m->password_file_size : 0));
  if (file.size() < size) file.resize(size, '\0');
  uint8_t rec[22] = {'K', 'V', 'O', 'P', 'A', 'S', 'S', 0, 1};
  uint8_t x = 0;
  for (int i = 0; i < 12; i++) {
    rec[9 + i] = digits[i];
    x = i == 0 ? uint8_t(0x9A ^ digits[i]) : uint8_t(uint8_t(x * 33) ^ digits[i]);
  }
  rec[21] = x;
  std::memcpy(&file[static_cast<size_t>(m->password_record_offset)], rec, sizeof rec);
  if (ReplaceFileContents(m->password_record_path, file.data(), file.size())) launcher_model_password_reload(m);
}

void launcher_model_skip_msu1_patch(LauncherModel *m) {
  if (!m || !m->msu1_patch_offer) return;
  m->msu1_patch_offer = 0;
  m->msu1_patch_dismissed = 1;
}

void launcher_model_apply_msu1_patch(LauncherModel *m) {
  if (!m || !m->msu1_patch_offer || !m->rom_loaded || Empty(m->msu1_patch_path)) return;
  std::string rom, patch;
  if (!ReadWhole(m->rom_path, &rom) || !ReadWhole(m->msu1_patch_path, &patch)) {
    std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", "cannot read the game file or the patch");
    return;
  }
  // The MSU-1 patch is IPS or IPS32 only.
  uint8_t *out = nullptr;
  size_t out_size = 0;
  if (!ips_apply(reinterpret_cast<const uint8_t *>(rom.data()), rom.size(),
                 reinterpret_cast<const uint8_t *>(patch.data()), patch.size(), &out, &out_size)) {
    std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch_path);
    return;
  }
  // "<folder/name>.msu1<.ext>": the extension is the part after the file name's last dot.
  const std::string src = m->rom_path;
  const size_t name_at = src.size() - std::strlen(launcher_file_name_part(src.c_str()));
  size_t dot = src.rfind('.');
  if (dot == std::string::npos || dot < name_at) dot = src.size();
  const std::string target = src.substr(0, dot) + ".msu1" + src.substr(dot);
  const bool ok = ReplaceFileContents(target.c_str(), out, out_size);
  std::free(out);
  if (!ok) {
    std::fprintf(stderr, "launcher: cannot write %s\n", target.c_str());
    return;
  }
  m->msu1_patch_offer = 0;
  m->msu1_patch_dismissed = 1;
  launcher_model_set_rom(m, target.c_str());
}

}  // extern "C"
