/*
 * Keeps a fixed table of game variants, some built in and some declared by mod packages, and
 * switches the running game between them. Registration fills the table, a refresh marks which
 * entries could start, and snes_variant_prepare builds the chosen ROM image, selects its program
 * module and moves the save root. Declared entries go through Check on each refresh and each
 * prepare, while built-in ones use the launched ROM as it is. The active pointer, its profile and
 * the captured base save folder are shared by these steps and are unlocked static state. Callers
 * hold pointers into the table, and clearing the declared entries moves records beneath them.
 */
#include "overlays/variant_registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "overlays/variant_registry_internal.h"
#include "runtime/base/hashes.h"
#include "runtime/cart/rom_patch.h"
#include "runtime/frame/generic_frame_driver.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/state/save_slots.h"
#include "runtime/translated/translated_program.h"

namespace {

// build_group writes into an array of 32 pointers, so raising this number means changing that
// bound too.
constexpr uint32_t kMaxVariants = 32;
constexpr int kMaxBindings = 16;
// A source ROM or patch file larger than this is refused before it is read:
// no image the patcher may produce is larger, and a header adds 512 bytes.
constexpr size_t kMaxFileBytes = kRomPatchMaxOutput + 512;

// The module name is copied but info is only pointed to, so the RtlGameInfo must outlive the
// binding.
struct Binding {
  char module[64];
  const RtlGameInfo *info;
};

VariantRecord s_records[kMaxVariants];
uint32_t s_count = 0;
// Points into s_records, or is null while nothing is registered. Code that moves records has to
// set it again.
VariantRecord *s_active = nullptr;
int s_active_profile = 1;
// The save root as it was before the first variant moved it, cut to 95 characters. Empty means not
// captured yet.
char s_base_root[96] = "";
Binding s_bindings[kMaxBindings];
int s_binding_count = 0;
VariantModQueries s_queries = {nullptr, nullptr};

// Cut to the buffer, always terminated.
void Copy(char *dst, size_t size, const char *src) {
  // A null source gives an empty string. strnlen stops at size - 1, so the source need not be
  // terminated within that length.
  if (!dst || size == 0) return;
  const size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) std::memmove(dst, src, n);
  dst[n] = 0;
}

// Forces a profile into 1..3: 0 becomes 1 and 7 becomes 3.
int ClampProfile(int p) { return p < 1 ? 1 : p > 3 ? 3 : p; }

void SetStatus(VariantRecord *r, const char *text) { Copy(r->status, sizeof r->status, text); }

// The whole regular file, at most limit bytes; false when it cannot be read
// (missing, not a regular file, too large, a short read).
bool ReadFileBounded(const char *path, size_t limit, std::vector<uint8_t> *out) {
  out->clear();
  if (!path || !path[0]) return false;
  // O_NONBLOCK keeps the open from hanging when the path names a FIFO; the S_ISREG test below then
  // turns it away.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // The negative test comes before the cast to uint64_t, which would otherwise turn a negative
  // size into a huge one.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 || uint64_t(st.st_size) > limit) {
    close(fd);
    return false;
  }
  // An empty file counts as a success with an empty vector, so callers that need content test for
  // it themselves, as Check does with source_length.
  out->resize(size_t(st.st_size));
  size_t done = 0;
  while (done < out->size()) {
    const ssize_t n = read(fd, out->data() + done, out->size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero here means the file became shorter after fstat. The loop ends and the size comparison
    // below reports the short read.
    if (n <= 0) break;
    done += size_t(n);
  }
  close(fd);
  if (done != out->size()) {
    out->clear();
    return false;
  }
  return true;
}

const char *Base(const char *base) { return base && base[0] ? base : "saves"; }

// Runs once per process or test reset. snes_variant_prepare later points the runtime's save root
// at the variant's own folder, so reading the root again would nest the next variant inside it, as
// in "saves/variants/a/p1/variants/b/p1".
void CaptureBase() {
  if (s_base_root[0]) return;
  const char *root = RtlSaveRoot();
  Copy(s_base_root, sizeof s_base_root, root && root[0] ? root : "saves");
}

// Creates every level of a relative or absolute folder path.
void MakeFolders(const std::string &path) {
  // Starts at 1 so that the leading slash of an absolute path does not produce an empty name.
  // "saves/variants" makes "saves" and then "saves/variants". The mkdir results are ignored
  // because existing levels fail with EEXIST, and a real failure shows up when a file is opened
  // there.
  for (size_t i = 1; i <= path.size(); i++) {
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  }
}

// The check of a declared variant against the launched ROM: status set, the
// verified image handed out when asked for (malloc'd), else freed.
bool Check(VariantRecord *r, const uint8_t *launched, size_t length, uint8_t **image, size_t *image_length) {
  // The tests run in the order a user can act on them: feature switched on, module present, source
  // ROM found, digests, then the module's own match. The first failure sets the status and ends
  // the check. image and image_length must be passed together or both left null.
  char text[160];
  r->program_module = snes_program_module_find(r->module);
  // Without installed queries no declared variant can pass, since whether its feature is on cannot
  // be asked.
  if (!s_queries.feature_enabled || !s_queries.feature_enabled(r->package_id, r->feature)) {
    SetStatus(r, "enable it in Mods");
    return false;
  }
  if (!r->program_module) {
    std::snprintf(text, sizeof text, "module '%s' is not part of this build", r->module);
    SetStatus(r, text);
    return false;
  }
  std::vector<uint8_t> file;
  const uint8_t *source = launched;
  size_t source_length = launched ? length : 0;
  // A variant that names no source ROM is built from the launched one.
  if (r->source_rom[0]) {
    char path[1024] = "";
    if (!s_queries.resource_path ||
        !s_queries.resource_path(r->package_id, r->feature, r->source_rom, path, int(sizeof path)) || !path[0]) {
      SetStatus(r, "select the required ROM in Mods");
      return false;
    }
    if (!ReadFileBounded(path, kMaxFileBytes, &file)) {
      SetStatus(r, "ROM file not found");
      return false;
    }
    // A 33,280-byte file leaves 512 over a multiple of 1024, so its first 512 bytes are skipped
    // and 32,768 remain. A file of exactly 512 bytes leaves nothing and ends as "no source ROM"
    // below.
    const size_t skip = file.size() % 1024 == 512 ? 512 : 0;  // a copier header
    source = file.data() + skip;
    source_length = file.size() - skip;
  }
  if (!source || source_length == 0) {
    SetStatus(r, "no source ROM");
    return false;
  }
  // The digest covers the image after the header is skipped, so the same ROM with or without a
  // copier header gives the same result.
  if (r->has_source_sha256) {
    uint8_t digest[32];
    sha256_compute(source, source_length, digest);
    if (std::memcmp(digest, r->source_sha256, 32) != 0) {
      SetStatus(r, "ROM does not match the required image");
      return false;
    }
  }
  uint8_t *out = nullptr;
  size_t out_length = 0;
  if (r->patch_path[0]) {
    std::vector<uint8_t> patch;
    if (!ReadFileBounded(r->patch_path, kMaxFileBytes, &patch)) {
      SetStatus(r, "patch file missing");
      return false;
    }
    const int status = snes_rom_patch_apply(source, source_length, patch.data(), patch.size(), kRomPatchMaxOutput,
                                            &out, &out_length);
    if (status != kRomPatchOk) {
      SetStatus(r, snes_rom_patch_status_text(status));
      return false;
    }
    // patch_sha256 is compared with the patched output, not with the patch file's own bytes.
    if (r->has_patch_sha256) {
      uint8_t digest[32];
      sha256_compute(out, out_length, digest);
      if (std::memcmp(digest, r->patch_sha256, 32) != 0) {
        std::free(out);
        SetStatus(r, "patched ROM does not match its declared digest");
        return false;
      }
    }
  } else {
    // The unpatched image is copied too, so that both branches leave a buffer that std::free
    // releases and the caller may keep after the file vector is gone.
    out = static_cast<uint8_t *>(std::malloc(source_length));
    if (!out) {
      SetStatus(r, "out of memory");
      return false;
    }
    std::memcpy(out, source, source_length);
    out_length = source_length;
  }
  if (!snes_program_module_rom_matches(r->program_module, out, out_length)) {
    std::free(out);
    std::snprintf(text, sizeof text, "image does not match module '%s'", r->module);
    SetStatus(r, text);
    return false;
  }
  // An empty status stands for a passed check.
  r->status[0] = 0;
  if (image) {
    *image = out;
    *image_length = out_length;
  } else {
    // A refresh only wants the verdict, yet the whole image is built for it, because the last test
    // needs the finished bytes.
    std::free(out);
  }
  return true;
}

}  // namespace

// Accepts 1 to 96 characters of lower-case letters, digits, '.', '-' and '_', with no dot at
// either end. "hack-1.2" passes; "..", "a/b" and "Hack" do not, so a name stays a single folder
// level and cannot differ from another by case alone.
bool variant_namespace_valid(const char *name) {
  if (!name) return false;
  const size_t n = std::strlen(name);
  if (n < 1 || n > 96 || name[0] == '.' || name[n - 1] == '.') return false;
  for (size_t i = 0; i < n; i++) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_')) return false;
  }
  return true;
}

extern "C" {

void snes_variant_set_mod_queries(const VariantModQueries *queries) {
  // The struct is copied, so the caller's may go away, but the functions it points to must remain
  // callable. Null removes both queries.
  s_queries = queries ? *queries : VariantModQueries{nullptr, nullptr};
}

VariantRecord *snes_variant_register_builtin(const char *id, const char *display_name, const char *module,
                                             const char *group, int32_t order, uint32_t has_selector_wram,
                                             uint32_t wram_address, uint8_t wram_value) {
  if (!id || !id[0]) return nullptr;
  // Looks through declared records as well, so a built-in variant must be registered before a
  // package claims the same id.
  if (snes_variant_find(id)) {
    std::fprintf(stderr, "[variant] duplicate builtin id '%s'\n", id);
    return nullptr;
  }
  // The id doubles as the save namespace, so it has to meet the folder-name rule and fit the 63
  // characters the record keeps.
  if (!variant_namespace_valid(id) || std::strlen(id) > 63) {
    std::fprintf(stderr, "[variant] builtin id '%s' cannot name a save folder; ignored\n", id);
    return nullptr;
  }
  if (s_count >= kMaxVariants) {
    std::fprintf(stderr, "[variant] registry full (%u); '%s' dropped\n", unsigned(kMaxVariants), id);
    return nullptr;
  }
  VariantRecord *r = &s_records[s_count++];
  std::memset(r, 0, sizeof *r);
  Copy(r->id, sizeof r->id, id);
  Copy(r->display_name, sizeof r->display_name, display_name && display_name[0] ? display_name : id);
  Copy(r->module, sizeof r->module, module && module[0] ? module : "main");
  Copy(r->save_namespace, sizeof r->save_namespace, r->id);
  Copy(r->selector_group, sizeof r->selector_group, group && group[0] ? group : "default");
  r->selector_order = order;
  r->has_selector_wram = has_selector_wram;
  r->selector_wram_address = wram_address;
  r->selector_wram_value = wram_value;
  r->builtin = 1;
  r->ready = 1;
  // The first built-in variant registered while nothing is active becomes the active one. This
  // sets only the pointer and profile; no module is selected and no save folder moves until
  // snes_variant_prepare.
  if (!s_active) {
    s_active = r;
    s_active_profile = 1;
  }
  return r;
}

VariantRecord *snes_variant_register_declared(const VariantRecord *declared) {
  if (!declared || !declared->id[0]) return nullptr;
  // Works on a local copy, so the caller's record stays untouched and a refused one leaves the
  // table as it was.
  VariantRecord copy = *declared;
  copy.id[63] = 0;
  if (!copy.save_namespace[0]) Copy(copy.save_namespace, sizeof copy.save_namespace, copy.id);
  copy.save_namespace[63] = 0;
  // The namespace becomes a folder: it must be a plain name.
  if (!variant_namespace_valid(copy.save_namespace)) {
    std::fprintf(stderr, "[variant] package variant '%s' has a save namespace that is not a valid id; ignored\n",
                 copy.id);
    return nullptr;
  }
  // A declared variant with a known id is replaced in its own slot, which keeps its position and
  // any pointer to it, s_active included.
  VariantRecord *r = snes_variant_find(copy.id);
  if (r && r->builtin) {
    std::fprintf(stderr, "[variant] package variant '%s' collides with the title's builtin variant; ignored\n",
                 copy.id);
    return nullptr;
  }
  if (!r) {
    if (s_count >= kMaxVariants) {
      std::fprintf(stderr, "[variant] registry full (%u); '%s' dropped\n", unsigned(kMaxVariants), copy.id);
      return nullptr;
    }
    r = &s_records[s_count++];
  }
  *r = copy;
  for (char *text : {r->display_name, r->module, r->selector_group, r->package_id, r->feature, r->source_rom})
    text[63] = 0;
  r->patch_path[sizeof r->patch_path - 1] = 0;
  if (!r->display_name[0]) Copy(r->display_name, sizeof r->display_name, r->id);
  if (!r->selector_group[0]) Copy(r->selector_group, sizeof r->selector_group, "default");
  // The boot pokes are an array read up to this count, so a larger number from a package is cut to
  // 8.
  if (r->boot_poke_count > 8) r->boot_poke_count = 8;
  r->builtin = 0;
  // Stays unready until snes_variant_refresh or snes_variant_prepare has run Check on it.
  r->ready = 0;
  SetStatus(r, "not yet checked");
  r->program_module = nullptr;
  return r;
}

// Packs the built-in records to the front in their old order. With a declared record at 0 and
// built-ins at 1 and 2, the built-ins end at 0 and 1. Pointers obtained earlier from find, at or
// register may then name another record or a blank one, so callers must look them up again.
void snes_variant_clear_declared(void) {
  char active_id[64] = "";
  const bool active_declared = s_active && !s_active->builtin;
  // The id is saved before the packing because afterwards s_active may point at a different
  // record's data.
  if (s_active) Copy(active_id, sizeof active_id, s_active->id);
  uint32_t kept = 0;
  for (uint32_t i = 0; i < s_count; i++)
    if (s_records[i].builtin) s_records[kept++] = s_records[i];
  for (uint32_t i = kept; i < s_count; i++) std::memset(&s_records[i], 0, sizeof s_records[i]);
  s_count = kept;
  // When the active variant was itself declared, the first built-in one takes its place, or none
  // if the table is empty.
  if (active_declared) s_active = s_count ? &s_records[0] : nullptr;
  else if (s_active) s_active = snes_variant_find(active_id);  // moved by the compaction
}

uint32_t snes_variant_count(void) { return s_count; }
VariantRecord *snes_variant_at(uint32_t index) { return index < s_count ? &s_records[index] : nullptr; }

VariantRecord *snes_variant_find(const char *id) {
  if (!id) return nullptr;
  for (uint32_t i = 0; i < s_count; i++)
    if (std::strcmp(s_records[i].id, id) == 0) return &s_records[i];
  return nullptr;
}

VariantRecord *snes_variant_active(void) { return s_active; }
int snes_variant_active_profile(void) { return s_active_profile; }

// Binding a module again replaces its info. Once 16 different modules are bound, a further one is
// ignored without a message.
void snes_variant_bind_game_info(const char *module, const RtlGameInfo *info) {
  if (!module || !module[0]) return;
  for (int i = 0; i < s_binding_count; i++)
    if (std::strcmp(s_bindings[i].module, module) == 0) {
      s_bindings[i].info = info;
      return;
    }
  if (s_binding_count >= kMaxBindings) return;
  Copy(s_bindings[s_binding_count].module, sizeof s_bindings[0].module, module);
  s_bindings[s_binding_count++].info = info;
}

// A binding is found by module name, so variants sharing a module share its info. Without one, the
// generic frame driver is asked by variant id instead.
const RtlGameInfo *snes_variant_game_info_for(const VariantRecord *record) {
  if (!record) return nullptr;
  for (int i = 0; i < s_binding_count; i++)
    if (std::strcmp(s_bindings[i].module, record->module) == 0) return s_bindings[i].info;
  return snes_generic_frame_driver_game_info(record->id);
}

// Updates status and readiness only; the active variant stays as it is. Built-in variants are
// always ready, while each declared one is read, patched and compared again, so the cost grows
// with their number.
void snes_variant_refresh(const uint8_t *launched_rom, size_t length) {
  for (uint32_t i = 0; i < s_count; i++) {
    VariantRecord *r = &s_records[i];
    if (r->builtin) {
      r->program_module = snes_program_module_find(r->module);
      r->status[0] = 0;
      r->ready = 1;
    } else {
      r->ready = Check(r, launched_rom, length, nullptr, nullptr) ? 1 : 0;
    }
  }
}

// Gives "saves" for a built-in variant at profile 1 and "saves/variants/hack/p2" for namespace
// "hack" at profile 2. A declared variant gets its own folder even at profile 1. The result is
// snprintf's length, so a value of size or more means the path was cut; 0 means it could not be
// made.
int snes_variant_save_root(const VariantRecord *record, int profile, const char *base, char *buffer, size_t size) {
  const char *b = Base(base);
  int n;
  if (!record || (record->builtin && profile < 2)) {
    n = std::snprintf(buffer, size, "%s", b);
  } else {
    if (!variant_namespace_valid(record->save_namespace)) {
      if (buffer && size) buffer[0] = 0;
      return 0;
    }
    n = std::snprintf(buffer, size, "%s/variants/%s/p%d", b, record->save_namespace, ClampProfile(profile));
  }
  return n < 0 ? 0 : n;
}

// Reads the id from the first line and the profile from the second: "hack\n2\n" gives "hack" and
// 2. The outputs are filled even when the result is 0 because that id is not registered, so the
// caller must go by the return value. A missing or out-of-range profile becomes 1.
int snes_variant_load_last_selection(const char *base, char *id, size_t size, int *profile) {
  if (id && size) id[0] = 0;
  if (profile) *profile = 1;
  const std::string path = std::string(Base(base)) + "/variants/last-selection.txt";
  std::vector<uint8_t> bytes;
  if (!ReadFileBounded(path.c_str(), 4096, &bytes)) return 0;
  const std::string text(bytes.begin(), bytes.end());
  const size_t end1 = text.find('\n');
  std::string first = text.substr(0, end1);
  while (!first.empty() && (first.back() == '\r' || first.back() == '\n')) first.pop_back();
  if (first.empty()) return 0;
  if (id && size) Copy(id, size, first.c_str());
  if (profile && end1 != std::string::npos) {
    // If no second newline follows, the count becomes very large and substr stops at the end of
    // the text.
    const std::string second = text.substr(end1 + 1, text.find('\n', end1 + 1) - (end1 + 1));
    char *stop = nullptr;
    const long p = std::strtol(second.c_str(), &stop, 10);
    *profile = stop != second.c_str() && p >= 1 && p <= 3 ? int(p) : 1;
  }
  return snes_variant_find(first.c_str()) ? 1 : 0;
}

// Writes a temporary file and renames it over the old one, so a failed write leaves the previous
// selection readable. A null record stores an empty first line, which loading treats as no
// selection.
int snes_variant_store_last_selection(const char *base, const VariantRecord *record, int profile) {
  const std::string folder = std::string(Base(base)) + "/variants";
  MakeFolders(folder);
  const std::string path = folder + "/last-selection.txt", temp = path + ".tmp";
  FILE *f = std::fopen(temp.c_str(), "wb");
  if (!f) return 0;
  const bool written = std::fprintf(f, "%s\n%d\n", record ? record->id : "", profile) > 0;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return 0;
  }
  return 1;
}

// All checks that can refuse the request come before the switch, so a failure leaves the active
// variant, selected module and save root alone. On success the caller frees the image only if
// owned is 1.
int snes_variant_prepare(const char *id, int profile, const uint8_t *launched_rom, size_t length, uint8_t **image,
                         size_t *image_length, int *owned, char *error, size_t error_size) {
  auto fail = [&](const char *text) {
    if (error && error_size) Copy(error, error_size, text);
    return 0;
  };
  if (error && error_size) error[0] = 0;
  if (!id || !image || !image_length || !owned) return fail("invalid variant request");
  VariantRecord *r = snes_variant_find(id);
  if (!r) return fail("unknown variant");
  const int p = ClampProfile(profile);
  // The save folder is decided first: one the runtime cannot hold whole is refused
  // before anything changes.
  CaptureBase();
  char folder[256];
  // Builds the same path as snes_variant_save_root, but from the captured base; the two must be
  // changed together. At most it takes 95 + 10 + 63 + 3 = 171 characters, which fits the buffer,
  // so only the runtime's own limit below can refuse it.
  const int n = (r->builtin && profile < 2)
                    ? std::snprintf(folder, sizeof folder, "%s", s_base_root)
                    : std::snprintf(folder, sizeof folder, "%s/variants/%s/p%d", s_base_root, r->save_namespace, p);
  if (!variant_namespace_valid(r->save_namespace)) return fail("invalid save namespace");
  if (n < 0 || size_t(n) > kSaveRootChars) return fail("save folder path is too long");
  uint8_t *out = nullptr;
  size_t out_length = 0;
  bool out_owned = false;
  if (r->builtin) {
    r->program_module = snes_program_module_find(r->module);
    if (!launched_rom || length == 0) return fail("no launched ROM");
    // Hands back the launched ROM itself, not a copy, so owned stays 0 and the caller must neither
    // free it nor treat it as a private buffer.
    out = const_cast<uint8_t *>(launched_rom);
    out_length = length;
  } else {
    // Check runs here whatever an earlier refresh found, since the files or the feature switch may
    // have changed since.
    if (!Check(r, launched_rom, length, &out, &out_length)) {
      r->ready = 0;
      return fail(r->status);
    }
    out_owned = true;
  }
  // No return below this line reports failure: from here the switch is carried through.
  r->ready = 1;
  snes_program_module_select(r->program_module);
  if (r->builtin) {
    // A built-in variant passes no policy, so pokes and an entry point set for a declared one are
    // replaced.
    snes_generic_frame_driver_set_boot_policy(nullptr);
  } else {
    SnesBootPolicy policy;
    std::memset(&policy, 0, sizeof policy);
    policy.poke_count = r->boot_poke_count > 8 ? 8 : r->boot_poke_count;
    for (uint32_t i = 0; i < policy.poke_count; i++) {
      policy.pokes[i].address = r->boot_pokes[i].address;
      policy.pokes[i].value = r->boot_pokes[i].value;
    }
    policy.entry_pc = r->boot_entry;
    snes_generic_frame_driver_set_boot_policy(&policy);
  }
  snes_generic_frame_driver_reset();
  const RtlGameInfo *info = snes_variant_game_info_for(r);
  RtlRegisterGame(info);
  if (info && info->session_reset) info->session_reset();
  // Every level is created before the runtime is pointed at the folder.
  MakeFolders(folder);
  RtlSetSaveRoot(folder);
  RtlEnsureSaveDir();
  s_active = r;
  s_active_profile = p;
  // The result is ignored: if the selection cannot be stored, the variant still runs and only the
  // remembered choice is out of date. It goes under the captured base, where all variants share
  // one file.
  snes_variant_store_last_selection(s_base_root, r, p);
  std::fprintf(stderr, "[variant] active '%s' (module %s) profile %d saves=%s\n", r->id,
               r->program_module ? r->program_module->id : "default", p, folder);
  *image = out;
  *image_length = out_length;
  *owned = out_owned ? 1 : 0;
  return 1;
}

}  // extern "C"

void snes_variant_reset_for_tests() {
  std::memset(s_records, 0, sizeof s_records);
  s_count = 0;
  s_active = nullptr;
  s_active_profile = 1;
  // Emptied so that the next prepare captures the save root afresh.
  s_base_root[0] = 0;
  s_binding_count = 0;
  s_queries = {nullptr, nullptr};
  variants::selector_reset();
}

namespace variants {

// Collects the variants that share the active one's selector group, ready or not, and returns how
// many there are. The pointers lead into the table, so they hold only until the declared records
// are cleared.
int build_group(VariantRecord *out[32]) {
  if (!s_active) return 0;
  int n = 0;
  for (uint32_t i = 0; i < s_count && n < 32; i++)
    if (std::strcmp(s_records[i].selector_group, s_active->selector_group) == 0) out[n++] = &s_records[i];
  // A stable sort keeps registration order among equals: orders 2, 1, 1 come out as the two 1s in
  // the order they were registered, then the 2.
  std::stable_sort(out, out + n,
                   [](const VariantRecord *a, const VariantRecord *b) { return a->selector_order < b->selector_order; });
  return n;
}

}  // namespace variants
