// Game variants: registration (built-in and declared, collisions, the full
// registry, a save namespace that is no plain name), clearing, the checks of
// a declared variant against fake program modules with source ROM files and
// IPS patches, save roots, the last-selection file and preparation (module,
// boot policy, game record, save root).
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <functional>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "overlays/variant_registry.h"
#include "runtime/base/hashes.h"
#include "runtime/frame/generic_frame_driver.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/state/save_slots.h"
#include "runtime/translated/program_module.h"
#include "runtime/translated/translated_program.h"

namespace {

namespace fs = std::filesystem;

// Answers that the two query callbacks below give to the registry. The callbacks are plain
// function pointers and cannot capture, so the state is global; SetUp and the case loop put it
// back to these defaults, which mean feature on and no ROM chosen.
struct Fake {
  bool enabled = true;
  std::string rom_path;  // the source ROM resource; empty: none selected
};
Fake g_fake;

// Says yes for exactly the package and feature that Declared fills in, so a registry that passed
// other names, or swapped the two, would see the feature as off.
int FakeEnabled(const char *package, const char *feature) {
  return g_fake.enabled && std::strcmp(package, "pkg") == 0 && std::strcmp(feature, "alt") == 0;
}
// Ignores which resource is asked for, so any non-empty source_rom name leads to the same path.
// With no path set it returns 0 and leaves the buffer untouched.
int FakePath(const char *, const char *, const char *, char *buffer, int size) {
  if (g_fake.rom_path.empty()) return 0;
  std::snprintf(buffer, size_t(size), "%s", g_fake.rom_path.c_str());
  return 1;
}

// Byte i is i * 7 + seed, cut to 8 bits. Two images with seeds 1 and 9 therefore differ by 8 at
// each index, and their digests can stand for two different ROMs.
std::vector<uint8_t> Image(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; i++) v[i] = uint8_t(i * 7 + seed);
  return v;
}
std::array<uint8_t, 32> Sha(const std::vector<uint8_t> &v) {
  std::array<uint8_t, 32> d;
  sha256_compute(v.data(), v.size(), d.data());
  return d;
}
// An IPS patch writing bytes at offset.
std::vector<uint8_t> Ips(uint32_t offset, const std::vector<uint8_t> &bytes) {
  // Layout: "PATCH", a 3-byte big-endian offset, a 2-byte big-endian length, the data, "EOF".
  // Ips(0x100, {0xAB}) gives the record 00 01 00, 00 01, AB, 14 bytes in all. Keep bytes between 1
  // and 65535 long: in IPS a length of 0 marks a run-length record instead.
  std::vector<uint8_t> p = {'P', 'A', 'T', 'C', 'H', uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset),
                            uint8_t(bytes.size() >> 8), uint8_t(bytes.size())};
  p.insert(p.end(), bytes.begin(), bytes.end());
  for (char c : std::string("EOF")) p.push_back(uint8_t(c));
  return p;
}

// Opens in binary so that line endings compare exactly as stored. A file that cannot be opened
// reads as an empty string.
std::string SlurpText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int g_session_resets = 0;
void CountReset() { g_session_resets++; }

// Fixture with two registered modules, "main" matching launched_ and "alt-module" matching alt_.
// The registries, save root, boot policy and game record are process-wide, so SetUp starts from
// cleared registries and TearDown undoes what a preparation may have selected.
class Variants : public ::testing::Test {
 protected:
  void SetUp() override {
    snes_variant_reset_for_tests();
    snes_program_module_reset();
    g_fake = Fake{};
    g_session_resets = 0;
    // The process id keeps test runs going on at the same time apart. Tests within one process
    // share the name, which is why the folder is removed before it is created.
    dir_ = fs::path(::testing::TempDir()) / ("variants_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Just a path at this point: dir_ is created above, but "saves" below it is not.
    base_ = (dir_ / "saves").string();
    RtlSetSaveRoot(base_.c_str());
    // Static, so the pointer given to the registry stays good after SetUp returns.
    static const VariantModQueries queries = {FakeEnabled, FakePath};
    snes_variant_set_mod_queries(&queries);
    launched_ = Image(1 << 20, 1);
    alt_ = Image(1 << 20, 9);
    Module(&main_module_, "main", launched_);
    Module(&alt_module_, "alt-module", alt_);
    // Kept so that TearDown can tell whether the test registered another game record.
    previous_game_ = g_rtl_game_info;
  }
  void TearDown() override {
    snes_variant_reset_for_tests();
    snes_program_module_reset();
    snes_program_module_select(nullptr);
    snes_generic_frame_driver_set_boot_policy(nullptr);
    RtlSetSaveRoot(nullptr);
    // A preparation registers its variant's record; an earlier test's record may be gone by now.
    if (g_rtl_game_info != previous_game_) RtlRegisterGame(nullptr);
    fs::remove_all(dir_);
  }
  // Fills a module whose size and digest are those of rom, then registers it. The registry hands
  // this same pointer back later, as the preparation test checks, so the object must stay in place
  // while lookups can happen. A failed ASSERT here leaves this helper and not the calling test.
  static void Module(SnesProgramModule *m, const char *id, const std::vector<uint8_t> &rom) {
    std::memset(m, 0, sizeof *m);
    m->id = id;
    m->rom_size = uint32_t(rom.size());
    sha256_compute(rom.data(), rom.size(), m->rom_sha256);
    ASSERT_EQ(snes_program_module_register(m), 1);
  }
  // The smallest declaration: no source ROM, patch or digest, and an empty display name and save
  // namespace. Without a source_rom the check uses the launched ROM, so an unchanged record does
  // not match "alt-module" when launched_ is passed; tests set just the fields they are about.
  static VariantRecord Declared(const char *id, const char *module = "alt-module") {
    VariantRecord r;
    std::memset(&r, 0, sizeof r);
    std::snprintf(r.id, sizeof r.id, "%s", id);
    std::snprintf(r.module, sizeof r.module, "%s", module);
    std::snprintf(r.package_id, sizeof r.package_id, "pkg");
    std::snprintf(r.feature, sizeof r.feature, "alt");
    return r;
  }
  std::string Write(const char *name, const std::vector<uint8_t> &bytes) {
    const fs::path p = dir_ / name;
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before the path is returned.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return p.string();
  }
  // Refresh with the launched ROM and the variant's status.
  std::string Status(const VariantRecord &declared) {
    // The returned pointer is the registry's own record, which the refresh below updates, so the
    // status is read from it and not from the caller's copy. Registering the same id again
    // replaces the earlier record, which lets the case loop use "alt" throughout.
    VariantRecord *r = snes_variant_register_declared(&declared);
    EXPECT_NE(r, nullptr);
    if (!r) return "(refused)";
    snes_variant_refresh(launched_.data(), launched_.size());
    // An empty status is how the registry says a variant can be launched; ready has to agree with
    // it in each case.
    EXPECT_EQ(r->ready, r->status[0] == 0 ? 1u : 0u);
    return r->status;
  }

  fs::path dir_;
  std::string base_;
  std::vector<uint8_t> launched_, alt_;
  SnesProgramModule main_module_, alt_module_;
  const RtlGameInfo *previous_game_ = nullptr;
};

TEST_F(Variants, BuiltinRegistrationDefaultsAndRefusals) {
  // Empty or null arguments fall back: the display name to the id, the module to "main", the group
  // to "default". The save namespace is not a parameter here and comes from the id.
  VariantRecord *a = snes_variant_register_builtin("base", "", nullptr, nullptr, 0, 0, 0, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->display_name, "base");
  EXPECT_STREQ(a->module, "main");
  EXPECT_STREQ(a->selector_group, "default");
  EXPECT_STREQ(a->save_namespace, "base");
  EXPECT_EQ(a->builtin, 1u);
  EXPECT_EQ(a->ready, 1u);
  EXPECT_EQ(snes_variant_active(), a);  // the first built-in one
  EXPECT_EQ(snes_variant_register_builtin("", "x", "main", "g", 0, 0, 0, 0), nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(snes_variant_register_builtin("base", "again", "main", "g", 0, 0, 0, 0), nullptr);
  EXPECT_EQ(snes_variant_register_builtin("../up", "x", "main", "g", 0, 0, 0, 0), nullptr);
  // "base" holds one entry and v1 to v31 fill the other 31, making 32. That all of these succeed
  // also shows that the refused duplicate and "../up" took no room.
  for (int i = 1; i < 32; i++)
    ASSERT_NE(snes_variant_register_builtin(("v" + std::to_string(i)).c_str(), "", "", "", i, 0, 0, 0), nullptr);
  EXPECT_EQ(snes_variant_register_builtin("v32", "", "", "", 0, 0, 0, 0), nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[variant] duplicate builtin id 'base'\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[variant] registry full (32); 'v32' dropped\n"), std::string::npos) << err;
  EXPECT_NE(err.find("'../up'"), std::string::npos) << err;
  EXPECT_EQ(snes_variant_count(), 32u);
  EXPECT_EQ(snes_variant_at(32), nullptr);
  EXPECT_EQ(snes_variant_active(), a);
}

TEST_F(Variants, DeclaredRegistrationReplacesCollidesAndClears) {
  snes_variant_register_builtin("base", "Base", "main", "g", 0, 0, 0, 0);
  VariantRecord d = Declared("alt");
  std::snprintf(d.display_name, sizeof d.display_name, "First");
  // More than a record can hold; registration cuts the count to 8 instead of refusing the variant.
  d.boot_poke_count = 20;
  VariantRecord *r = snes_variant_register_declared(&d);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->status, "not yet checked");
  EXPECT_EQ(r->ready, 0u);
  EXPECT_EQ(r->boot_poke_count, 8u);
  EXPECT_STREQ(r->save_namespace, "alt");  // the id when empty
  EXPECT_STREQ(r->selector_group, "default");
  std::snprintf(d.display_name, sizeof d.display_name, "Second");
  // The same address comes back, so a pointer kept from the first registration now shows the new
  // contents.
  EXPECT_EQ(snes_variant_register_declared(&d), r);  // replaced in place
  EXPECT_STREQ(r->display_name, "Second");
  EXPECT_EQ(snes_variant_count(), 2u);
  EXPECT_STREQ(snes_variant_active()->id, "base");  // declared ones never become active here
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(snes_variant_register_declared(&(d = Declared("base"))), nullptr);
  VariantRecord escape = Declared("escape");
  // The namespace becomes a folder name below the save root, so one with ".." or slashes could
  // lead out of it. It is refused at registration, before any path is built.
  std::snprintf(escape.save_namespace, sizeof escape.save_namespace, "../../home");
  EXPECT_EQ(snes_variant_register_declared(&escape), nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[variant] package variant 'base' collides with the title's builtin variant; ignored\n"),
            std::string::npos) << err;
  EXPECT_NE(err.find("'escape' has a save namespace that is not a valid id"), std::string::npos) << err;
  // Registered after "alt", so the order is base, alt, later. Clearing takes out the middle entry
  // and "later" moves from index 2 to 1: indexes and record pointers should not be kept across a
  // clear.
  snes_variant_register_builtin("later", "", "", "g", 0, 0, 0, 0);
  snes_variant_clear_declared();
  ASSERT_EQ(snes_variant_count(), 2u);
  EXPECT_STREQ(snes_variant_at(0)->id, "base");
  EXPECT_STREQ(snes_variant_at(1)->id, "later");
  EXPECT_STREQ(snes_variant_active()->id, "base");
}

TEST_F(Variants, ChecksOfADeclaredVariant) {
  // The launched ROM with one byte changed: index 0x100 held 0x100 * 7 + 1 = 0x701, cut to 0x01,
  // and now holds 0xAB. The patch file written below makes the same change.
  const std::vector<uint8_t> patched = [&] {
    std::vector<uint8_t> v = launched_;
    v[0x100] = 0xAB;
    return v;
  }();
  SnesProgramModule patched_module;
  Module(&patched_module, "patched-module", patched);
  // A 512-byte copier header in front of alt_. Its bytes are not zero, to show that the header's
  // contents do not matter.
  std::vector<uint8_t> headered(512, 0x55);
  headered.insert(headered.end(), alt_.begin(), alt_.end());
  const std::string alt_file = Write("alt.sfc", headered), patch = Write("fix.ips", Ips(0x100, {0xAB})),
                    junk = Write("junk.ips", {1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Each case changes the record or g_fake and names the status expected. The cases also fix the
  // order of the checks: with the feature off, the record's image does not match its module
  // either, yet the feature is what gets reported.
  struct Case {
    const char *name;
    std::function<void(VariantRecord &)> set;
    const char *status;
  } cases[] = {
      {"feature off", [](VariantRecord &) { g_fake.enabled = false; }, "enable it in Mods"},
      {"no module", [](VariantRecord &r) { std::snprintf(r.module, sizeof r.module, "gone"); },
       "module 'gone' is not part of this build"},
      {"launched ROM, wrong module", [](VariantRecord &) {}, "image does not match module 'alt-module'"},
      {"no file chosen", [](VariantRecord &r) { std::snprintf(r.source_rom, sizeof r.source_rom, "alt_rom"); },
       "select the required ROM in Mods"},
      {"file gone",
       [&](VariantRecord &r) {
         std::snprintf(r.source_rom, sizeof r.source_rom, "alt_rom");
         g_fake.rom_path = (dir_ / "missing.sfc").string();
       },
       "ROM file not found"},
      {"a folder for a file",
       [&](VariantRecord &r) {
         // The path exists but is not a file, and it gets the same status as a missing one.
         std::snprintf(r.source_rom, sizeof r.source_rom, "alt_rom");
         g_fake.rom_path = dir_.string();
       },
       "ROM file not found"},
      {"headered source ROM",
       [&](VariantRecord &r) {
         std::snprintf(r.source_rom, sizeof r.source_rom, "alt_rom");
         g_fake.rom_path = alt_file;
         // The digest is taken over alt_ without the header while the file has it, so the header
         // must be dropped before both the digest check and the module match.
         const auto d = Sha(alt_);
         std::memcpy(r.source_sha256, d.data(), 32);
         r.has_source_sha256 = 1;
       },
       ""},
      {"source digest differs",
       [&](VariantRecord &r) {
         std::snprintf(r.source_rom, sizeof r.source_rom, "alt_rom");
         g_fake.rom_path = alt_file;
         r.has_source_sha256 = 1;
       },
       "ROM does not match the required image"},
      {"patch missing",
       [&](VariantRecord &r) {
         // No source_rom is set, so the launched ROM is what gets patched. The missing file is
         // reported before any comparison with the module.
         std::snprintf(r.module, sizeof r.module, "patched-module");
         std::snprintf(r.patch_path, sizeof r.patch_path, "%s", (dir_ / "none.ips").c_str());
       },
       "patch file missing"},
      {"patch invalid",
       [&](VariantRecord &r) {
         std::snprintf(r.module, sizeof r.module, "patched-module");
         std::snprintf(r.patch_path, sizeof r.patch_path, "%s", junk.c_str());
       },
       "patch is not a valid IPS or BPS file"},
      {"patched digest differs",
       [&](VariantRecord &r) {
         // This patch applies cleanly and its result matches the module, as the next case shows,
         // so the declared digest alone causes the refusal.
         std::snprintf(r.module, sizeof r.module, "patched-module");
         std::snprintf(r.patch_path, sizeof r.patch_path, "%s", patch.c_str());
         r.has_patch_sha256 = 1;
       },
       "patched ROM does not match its declared digest"},
      {"patched",
       [&](VariantRecord &r) {
         std::snprintf(r.module, sizeof r.module, "patched-module");
         std::snprintf(r.patch_path, sizeof r.patch_path, "%s", patch.c_str());
         const auto d = Sha(patched);
         std::memcpy(r.patch_sha256, d.data(), 32);
         r.has_patch_sha256 = 1;
       },
       ""},
  };
  for (const Case &c : cases) {
    // Must come before c.set, which may change g_fake; otherwise one case's path or switched-off
    // feature would carry over into the next.
    g_fake = Fake{};
    VariantRecord d = Declared("alt");
    c.set(d);
    EXPECT_EQ(Status(d), c.status) << c.name;
  }
  // No launched ROM and no source ROM of its own.
  g_fake = Fake{};
  VariantRecord d = Declared("alt");
  snes_variant_register_declared(&d);
  // Called directly because Status would pass the launched ROM.
  snes_variant_refresh(nullptr, 0);
  EXPECT_STREQ(snes_variant_find("alt")->status, "no source ROM");
}

TEST_F(Variants, PrepareADeclaredVariantHandsOutTheVerifiedImage) {
  snes_variant_register_builtin("base", "Base", "main", "g", 0, 0, 0, 0);
  std::vector<uint8_t> headered(512, 0);
  headered.insert(headered.end(), alt_.begin(), alt_.end());
  g_fake.rom_path = Write("alt.sfc", headered);
  VariantRecord d = Declared("alt");
  std::snprintf(d.source_rom, sizeof d.source_rom, "alt_rom");
  std::snprintf(d.save_namespace, sizeof d.save_namespace, "alt-saves");
  d.boot_pokes[0] = {0x7E0100, 0x42};
  d.boot_poke_count = 1;
  d.boot_entry = 0xC08000;
  snes_variant_register_declared(&d);
  RtlGameInfo game{};
  game.id = "alt-game";
  game.session_reset = CountReset;
  // The record is bound to the module id, not to the variant id "alt"; preparation finds it
  // through the variant's module.
  snes_variant_bind_game_info("alt-module", &game);
  uint8_t *image = nullptr;
  size_t length = 0;
  int owned = -1;
  char error[160] = "x";
  // Profile 7 is above the range and becomes 3, as the paths and the stored selection below show.
  // owned and error start with odd values, so the checks prove that the call wrote both.
  ASSERT_EQ(snes_variant_prepare("alt", 7, launched_.data(), launched_.size(), &image, &length, &owned, error,
                                 sizeof error), 1) << error;
  EXPECT_STREQ(error, "");
  // 1048576 bytes, not the 1049088 of the file with its header.
  ASSERT_EQ(length, alt_.size());
  EXPECT_EQ(std::memcmp(image, alt_.data(), length), 0);  // without the copier header
  // 1 means that the image was allocated for the caller, who must release it with free.
  EXPECT_EQ(owned, 1);
  std::free(image);
  EXPECT_STREQ(snes_variant_active()->id, "alt");
  EXPECT_EQ(snes_variant_active_profile(), 3);
  EXPECT_EQ(snes_program_module_active(), &alt_module_);
  EXPECT_EQ(g_rtl_game_info, &game);
  EXPECT_EQ(g_session_resets, 1);
  const SnesBootPolicy *policy = snes_generic_frame_driver_boot_policy();
  ASSERT_NE(policy, nullptr);
  EXPECT_EQ(policy->poke_count, 1u);
  EXPECT_EQ(policy->pokes[0].address, 0x7E0100u);
  EXPECT_EQ(policy->pokes[0].value, 0x42);
  EXPECT_EQ(policy->entry_pc, 0xC08000u);
  // Made from the base root, the save namespace and the profile, not from the variant's id. The
  // folder already exists when the call returns.
  EXPECT_EQ(std::string(RtlSaveRoot()), base_ + "/variants/alt-saves/p3");
  EXPECT_TRUE(fs::is_directory(base_ + "/variants/alt-saves/p3"));
  char id[64];
  int profile = 0;
  // The selection is stored under the base root, not in the variant's own folder, so it can be
  // read before it is known which variant to start.
  EXPECT_EQ(snes_variant_load_last_selection(base_.c_str(), id, sizeof id, &profile), 1);
  EXPECT_STREQ(id, "alt");
  EXPECT_EQ(profile, 3);
  // Clearing the declared variants makes the first built-in one active again.
  snes_variant_clear_declared();
  EXPECT_STREQ(snes_variant_active()->id, "base");
}

TEST_F(Variants, PrepareRefusalsLeaveTheSaveRootAlone) {
  snes_variant_register_builtin("base", "Base", "main", "g", 0, 0, 0, 0);
  g_fake.enabled = false;
  VariantRecord d = Declared("alt");
  snes_variant_register_declared(&d);
  uint8_t *image = nullptr;
  size_t length = 0;
  int owned = 0;
  char error[160];
  EXPECT_EQ(snes_variant_prepare("alt", 1, launched_.data(), launched_.size(), &image, &length, &owned, error,
                                 sizeof error), 0);
  EXPECT_STREQ(error, "enable it in Mods");
  EXPECT_EQ(snes_variant_prepare("nope", 1, launched_.data(), launched_.size(), &image, &length, &owned, error,
                                 sizeof error), 0);
  EXPECT_STREQ(error, "unknown variant");
  // A null output pointer is refused before the variant is looked at: "alt" is still switched off
  // here, but the error is about the request.
  EXPECT_EQ(snes_variant_prepare("alt", 1, launched_.data(), launched_.size(), nullptr, &length, &owned, error,
                                 sizeof error), 0);
  EXPECT_STREQ(error, "invalid variant request");
  EXPECT_EQ(snes_variant_prepare("base", 1, nullptr, 0, &image, &length, &owned, error, sizeof error), 0);
  EXPECT_STREQ(error, "no launched ROM");
  // A folder the runtime's save root could not hold whole.
  VariantRecord wide = Declared("wide");
  // The folder would be the base root plus 76 characters: "/variants/" is 10, the name 63 and
  // "/p1" 3. The feature is on and alt_ matches the module, so the length is all that is left to
  // refuse.
  std::snprintf(wide.save_namespace, sizeof wide.save_namespace, "%s", std::string(63, 'n').c_str());
  g_fake.enabled = true;
  snes_variant_register_declared(&wide);
  EXPECT_EQ(snes_variant_prepare("wide", 1, alt_.data(), alt_.size(), &image, &length, &owned, error, sizeof error),
            0);
  EXPECT_STREQ(error, "save folder path is too long");
  // After all these refusals the root and the active variant are as before, so a caller can go on
  // with what was running.
  EXPECT_EQ(std::string(RtlSaveRoot()), base_);
  EXPECT_STREQ(snes_variant_active()->id, "base");
}

TEST_F(Variants, PrepareABuiltinVariantKeepsTheBaseRootForProfileOne) {
  VariantRecord *b = snes_variant_register_builtin("base", "Base", "main", "g", 0, 0, 0, 0);
  uint8_t *image = nullptr;
  size_t length = 0;
  int owned = -1;
  char error[160];
  ASSERT_EQ(snes_variant_prepare("base", 1, launched_.data(), launched_.size(), &image, &length, &owned, error,
                                 sizeof error), 1);
  // With no patch or source ROM the caller's own buffer comes back. owned is 0, so it must not be
  // freed through image.
  EXPECT_EQ(image, launched_.data());
  EXPECT_EQ(owned, 0);
  EXPECT_EQ(std::string(RtlSaveRoot()), base_);
  EXPECT_EQ(snes_generic_frame_driver_boot_policy(), nullptr);
  EXPECT_EQ(snes_variant_game_info_for(b), g_rtl_game_info);  // the generic record for its id
  EXPECT_STREQ(g_rtl_game_info->id, "base");
  // Profile 2 gets a folder of its own, even for a built-in variant.
  ASSERT_EQ(snes_variant_prepare("base", 2, launched_.data(), launched_.size(), &image, &length, &owned, error,
                                 sizeof error), 1);
  EXPECT_EQ(std::string(RtlSaveRoot()), base_ + "/variants/base/p2");
}

TEST_F(Variants, SaveRoots) {
  VariantRecord *b = snes_variant_register_builtin("base", "Base", "main", "g", 0, 0, 0, 0);
  VariantRecord d = Declared("alt");
  std::snprintf(d.save_namespace, sizeof d.save_namespace, "alt-ns");
  VariantRecord *r = snes_variant_register_declared(&d);
  // Profiles are brought into 1 to 3, so 0 and -4 give 1 and 7 gives 3. A built-in variant at
  // profile 1, or a null record, uses the base itself; a declared variant gets its own folder even
  // at profile 1. An empty or null base becomes "saves".
  struct Case {
    const VariantRecord *record;
    int profile;
    const char *base;
    const char *root;
  } cases[] = {{b, 1, "root", "root"},       {b, 0, "root", "root"},       {b, 2, "root", "root/variants/base/p2"},
               {b, 7, "root", "root/variants/base/p3"}, {nullptr, 3, "root", "root"}, {b, 1, "", "saves"},
               {b, 2, nullptr, "saves/variants/base/p2"}, {r, 1, "root", "root/variants/alt-ns/p1"},
               {r, -4, "root", "root/variants/alt-ns/p1"}};
  for (const Case &c : cases) {
    char buffer[128];
    const int n = snes_variant_save_root(c.record, c.profile, c.base, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, c.root);
    EXPECT_EQ(n, int(std::strlen(c.root)));
  }
  char small[8];
  // "root/variants/base/p2" is 4 + 10 + 4 + 3 = 21 characters. As with snprintf, a result of at
  // least the buffer's size means the text was cut, here to 7 characters and the terminator.
  EXPECT_EQ(snes_variant_save_root(b, 2, "root", small, sizeof small), 21);  // the length it needs; cut
  EXPECT_STREQ(small, "root/va");
}

TEST_F(Variants, LastSelectionFile) {
  VariantRecord *b = snes_variant_register_builtin("base", "Base", "main", "g", 0, 0, 0, 0);
  ASSERT_EQ(snes_variant_store_last_selection(base_.c_str(), b, 2), 1);
  EXPECT_EQ(SlurpText(base_ + "/variants/last-selection.txt"), "base\n2\n");
  char id[64];
  int profile = 0;
  EXPECT_EQ(snes_variant_load_last_selection(base_.c_str(), id, sizeof id, &profile), 1);
  EXPECT_STREQ(id, "base");
  EXPECT_EQ(profile, 2);
  // A carriage return is dropped, and a profile that is missing, not a number or outside 1 to 3
  // reads as 1. An id that is not registered returns 0 but still fills in id and profile, so
  // callers must look at the result first. With an empty id the second line is not used: "\n2\n"
  // gives profile 1.
  struct Case {
    const char *text;
    int result;
    const char *id;
    int profile;
  } cases[] = {{"base\r\n0\n", 1, "base", 1}, {"base\n9\n", 1, "base", 1}, {"base", 1, "base", 1},
               {"other\n3\n", 0, "other", 3}, {"\n2\n", 0, "", 1},          {"base\nx\n", 1, "base", 1}};
  for (const Case &c : cases) {
    std::ofstream(base_ + "/variants/last-selection.txt", std::ios::binary) << c.text;
    EXPECT_EQ(snes_variant_load_last_selection(base_.c_str(), id, sizeof id, &profile), c.result) << c.text;
    EXPECT_STREQ(id, c.id) << c.text;
    EXPECT_EQ(profile, c.profile) << c.text;
  }
  // Storing a null record succeeds and leaves nothing to load, which is how a selection is
  // forgotten.
  ASSERT_EQ(snes_variant_store_last_selection(base_.c_str(), nullptr, 1), 1);
  EXPECT_EQ(snes_variant_load_last_selection(base_.c_str(), id, sizeof id, &profile), 0);
  // Nothing exists at this path yet, so the store has to create the folders itself.
  EXPECT_EQ(snes_variant_store_last_selection((dir_ / "file").c_str(), b, 1), 1);
  std::ofstream(dir_ / "blocked", std::ios::binary) << "x";  // a file where the folder must go
  EXPECT_EQ(snes_variant_store_last_selection((dir_ / "blocked").c_str(), b, 1), 0);
}

}  // namespace
