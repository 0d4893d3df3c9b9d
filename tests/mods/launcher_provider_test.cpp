// The launcher's mod provider driven slot by slot as the launcher drives it,
// with the records' layouts checked against their field widths.
#include "mods/launcher_provider.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "archive_fixture.h"
#include "host/base/paths.h"
#include "mods/mod_queries.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_c.h"
#include "runtime/base/hashes.h"

using namespace Quillon;
using namespace mods_test;

namespace {

// Does nothing when called; the test just needs a function to register for prov.shared, the
// plug-in id that both features of plug.pack name.
void ProvActivate() {}

// Hashes the bytes with SHA-256 and spells the 32-byte digest as 64 hex digits; the buffer's 65th
// byte is for the terminating zero.
std::string Hex(const std::string &bytes) {
  uint8_t d[32];
  sha256_compute(bytes.data(), bytes.size(), d);
  char hex[65];
  hash_to_hex(d, 32, hex);
  return hex;
}

// The same bytes are hashed into DemoV2's manifest and later written as prequel.sfc, so the digest
// check holds as long as both uses take this constant.
const std::string kRomBytes(8192, 'r');

// The description and group lines continue the feature table that manifest() ends with, so they
// must come before the first [[option]]. An [[option.choice]] belongs to the option above it,
// which is why calm and wild follow mode. Speed names no step, and the test expects the default of
// 1.
std::string DemoV2() {
  return manifest("demo.pack", "2.0",
                  "description = \"The demo feature\"\ngroup = \"Play\"\n") +
         "\n[[option]]\nfeature = \"main\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\ndefault = 2\n"
         "min = 1\nmax = 4\n"
         "\n[[option]]\nfeature = \"main\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"calm\"\n"
         "\n[[option.choice]]\nvalue = \"calm\"\nlabel = \"Calm\"\n"
         "\n[[option.choice]]\nvalue = \"wild\"\nlabel = \"Wild\"\n"
         "\n[[resource]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"Prequel ROM\"\nnormalized_sha256 = \"" +
         Hex(kRomBytes) + "\"\nfile_patterns = \"*.sfc\"\n";
}

// Both features are on by default and claim prov.shared, so the conflict exists as soon as the
// packages are loaded, before the test selects anything.
std::string PlugPack() {
  return "format_version = 1\nid = \"plug.pack\"\nversion = \"1\"\nname = \"Plugs\"\n"
         "[[target]]\ngame_id = \"" + kGameId + "\"\nrom_sha256 = \"" + kRomSha + "\"\n"
         "[[feature]]\nid = \"one\"\nname = \"One\"\ndefault_enabled = true\n"
         "[[plugin]]\nid = \"prov.shared\"\nfeature = \"one\"\n"
         "[[feature]]\nid = \"two\"\nname = \"Two\"\ndefault_enabled = true\n"
         "[[plugin]]\nid = \"prov.shared\"\nfeature = \"two\"\n";
}

// Puts back the process-wide pieces the test moves, however it ends.
struct PathsReset {
  // A failing ASSERT returns from the test body at once and would skip a reset written at its end;
  // a destructor still runs.
  ~PathsReset() {
    quillon_paths_set_exe_path_override(nullptr);
    mod_queries_reset();
  }
};

}  // namespace

// A field that is widened, moved or inserted shifts the ones behind it, which still compiles, so
// the positions are pinned here. The provider is measured in pointers. With 8-byte pointers
// conceal_hidden lies at 240 and prepare_supported at 244, two flags sharing slot 30, and the
// whole record takes 33 * 8 = 264 bytes.
TEST(LauncherProvider, RecordsHaveTheirFieldsAtTheGivenOffsets) {
  EXPECT_EQ(sizeof(RecompLauncherCModProvider), 33 * sizeof(void *));
  EXPECT_EQ(offsetof(RecompLauncherCModProvider, commit), 12 * sizeof(void *));
  EXPECT_EQ(offsetof(RecompLauncherCModProvider, error), 13 * sizeof(void *));
  EXPECT_EQ(offsetof(RecompLauncherCModProvider, diagnostic_get), 21 * sizeof(void *));
  EXPECT_EQ(offsetof(RecompLauncherCModProvider, archive_extension), 22 * sizeof(void *));
  EXPECT_EQ(offsetof(RecompLauncherCModProvider, feature_resource_set_path), 27 * sizeof(void *));
  EXPECT_EQ(offsetof(RecompLauncherCModProvider, load_error_count), 28 * sizeof(void *));
  EXPECT_EQ(offsetof(RecompLauncherCModProvider, conceal_hidden), 30 * sizeof(void *));
  EXPECT_EQ(offsetof(RecompLauncherCModProvider, prepare_supported), 30 * sizeof(void *) + 4);
  EXPECT_EQ(offsetof(RecompLauncherCModProvider, prepare_token), 32 * sizeof(void *));

  EXPECT_EQ(offsetof(RecompLauncherCModPackage, version), 96u);
  EXPECT_EQ(offsetof(RecompLauncherCModPackage, author), 256u);
  // The author field starts at 256 and the links at 352; the count comes after room for eight
  // links, however large one link is.
  EXPECT_EQ(offsetof(RecompLauncherCModPackage, author_link_count), 352u + 8 * sizeof(RecompLauncherCModAuthorLink));
  EXPECT_EQ(offsetof(RecompLauncherCModPackage, status), offsetof(RecompLauncherCModPackage, license) + 64 + 384);
  EXPECT_EQ(offsetof(RecompLauncherCModPackage, needs_attention), offsetof(RecompLauncherCModPackage, status) + 256 + 12);
  EXPECT_EQ(sizeof(RecompLauncherCModVersion), 40u);
  EXPECT_EQ(offsetof(RecompLauncherCModFeature, package_version), 192u);
  EXPECT_EQ(offsetof(RecompLauncherCModFeature, package_author), 480u);
  EXPECT_EQ(offsetof(RecompLauncherCModFeature, group), offsetof(RecompLauncherCModFeature, description) + 512 + 384);
  EXPECT_EQ(offsetof(RecompLauncherCModFeature, source_url), offsetof(RecompLauncherCModFeature, description) + 512 + 128);
  EXPECT_EQ(offsetof(RecompLauncherCModFeature, hidden), offsetof(RecompLauncherCModFeature, status) + 256 + 16);
  EXPECT_EQ(offsetof(RecompLauncherCModFeature, tier), offsetof(RecompLauncherCModFeature, status) + 256 + 20);
  EXPECT_EQ(offsetof(RecompLauncherCModOption, type), 1088u);
  // The type starts at 1088, but min is an eight-byte number and so begins at the next multiple of
  // eight after it, 1096. Three such numbers end at 1096 + 24 = 1120, where choice_count begins.
  EXPECT_EQ(offsetof(RecompLauncherCModOption, min), 1096u);
  EXPECT_EQ(offsetof(RecompLauncherCModOption, choice_count), 1120u);
  EXPECT_EQ(offsetof(RecompLauncherCModOption, disabled), 1124u);
  EXPECT_EQ(sizeof(RecompLauncherCModChoice), 256u);
  EXPECT_EQ(offsetof(RecompLauncherCModDiagnostic, scope), 4u);
  EXPECT_EQ(offsetof(RecompLauncherCModDiagnostic, related_feature_id), 804u);
  EXPECT_EQ(offsetof(RecompLauncherCModResource, path), 736u);
  EXPECT_EQ(offsetof(RecompLauncherCModResource, required), 2272u);
  EXPECT_EQ(offsetof(RecompLauncherCModResource, format), 2280u);
}

// The sections run on one shared runtime and build on each other, so their order matters. Version
// 2.0 of demo.pack must stay selected until the option and resource checks are done, the plug-in
// conflict must be read before "two" is switched on, and the package count of 3 near the end
// relies on the earlier removal having left version 1.0 in place.
TEST(LauncherProvider, EverySlotAsTheLauncherUsesIt) {
  TempDir dir;
  // Declared after dir and therefore destroyed before it, so the path override is dropped while
  // the directory object still exists.
  PathsReset reset;
  mod_queries_reset();
  const fs::path game = dir.path() / "game";
  fs::create_directories(game);
  // Makes the game folder the root that resource paths are stored against. The mods folder is its
  // sibling, not a child of it.
  quillon_paths_set_exe_path_override((game / "TindralRecomp").c_str());
  const fs::path mods = dir.path() / "mods";
  install(mods, "demo.pack", "1.0", manifest("demo.pack", "1.0"));
  install(mods, "demo.pack", "2.0", DemoV2());
  install(mods, "plug.pack", "1", PlugPack());
  ASSERT_EQ(snes_mod_register_activation_plugin("prov.shared", ProvActivate), 1);

  Runtime &rt = state();
  // Clears what an earlier test in the process may have left. The assignment keeps the object
  // itself, so rt goes on showing what the provider's slots change.
  rt = Runtime{};
  // The C entry point gives null until init_runtime has run, while the C++ function hands out the
  // table at once; afterwards both return the same pointer.
  EXPECT_EQ(snes_mod_runtime_launcher_provider_c(), nullptr);
  const RecompLauncherCModProvider *p = mod_runtime_launcher_provider();
  ASSERT_NE(p, nullptr);
  init_runtime(mods);
  ASSERT_EQ(snes_mod_runtime_launcher_provider_c(), p);
  // Null here, yet still passed as the first argument of each call, as the slots' signatures ask.
  void *u = p->user_data;
  EXPECT_EQ(u, nullptr);
  EXPECT_STREQ(p->archive_extension, ".snesmod");
  EXPECT_STREQ(p->archive_filter_label, "Quillon mod package (.snesmod)");
  // These slots are left null or zero, so a caller has to test a pointer among them before calling
  // through it.
  EXPECT_EQ(p->reserved, nullptr);
  EXPECT_EQ(p->load_error_count, nullptr);
  EXPECT_EQ(p->load_error_get, nullptr);
  EXPECT_EQ(p->conceal_hidden, 0);
  EXPECT_EQ(p->prepare_supported, 0);
  EXPECT_EQ(p->prepare_check, nullptr);
  EXPECT_EQ(p->prepare_token, nullptr);

  // Packages: the built-in one hidden; the greatest version in use.
  ASSERT_EQ(p->package_count(u), 2);
  RecompLauncherCModPackage pkg;
  ASSERT_EQ(p->package_get(u, 0, &pkg), 1);
  EXPECT_STREQ(pkg.id, "demo.pack");
  EXPECT_STREQ(pkg.version, "2.0");
  EXPECT_STREQ(pkg.name, "Demo");
  EXPECT_STREQ(pkg.status, "Installed");
  // Counts speed and mode; the ROM resource is not an option.
  EXPECT_EQ(pkg.option_count, 2);
  EXPECT_EQ(pkg.removable, 1);
  EXPECT_EQ(pkg.author_link_count, 0);
  ASSERT_EQ(p->package_get(u, 1, &pkg), 1);
  EXPECT_STREQ(pkg.id, "plug.pack");
  EXPECT_EQ(pkg.needs_attention, 1);  // its two features claim one plug-in
  EXPECT_STREQ(pkg.status, "Needs attention");
  // With two packages the valid indexes are 0 and 1, so 2 is the first one past the end; a
  // negative index is refused too.
  EXPECT_EQ(p->package_get(u, 2, &pkg), 0);
  EXPECT_EQ(p->package_get(u, -1, &pkg), 0);

  // Versions in byte order, the one in use selected.
  ASSERT_EQ(p->version_count(u, "demo.pack"), 2);
  // An unknown id and a null id both count as zero versions, so a loop over the count simply does
  // nothing.
  EXPECT_EQ(p->version_count(u, "absent"), 0);
  EXPECT_EQ(p->version_count(u, nullptr), 0);
  RecompLauncherCModVersion ver;
  ASSERT_EQ(p->version_get(u, "demo.pack", 0, &ver), 1);
  EXPECT_STREQ(ver.version, "1.0");
  EXPECT_EQ(ver.selected, 0);
  ASSERT_EQ(p->version_get(u, "demo.pack", 1, &ver), 1);
  EXPECT_STREQ(ver.version, "2.0");
  EXPECT_EQ(ver.selected, 1);
  EXPECT_EQ(ver.removable, 1);
  EXPECT_EQ(p->select(u, "demo.pack", "1.0"), 1);
  ASSERT_EQ(p->package_get(u, 0, &pkg), 1);
  EXPECT_STREQ(pkg.version, "1.0");
  EXPECT_EQ(p->select(u, "demo.pack", "3.0"), 0);
  EXPECT_STREQ(p->error(u), "Unknown package version.");
  // Puts back the version whose options and resource the later sections need, and shows that a
  // successful call clears the text of the failed one before it.
  EXPECT_EQ(p->select(u, "demo.pack", "2.0"), 1);
  EXPECT_STREQ(p->error(u), "");

  // Package-level options are not used.
  RecompLauncherCModOption opt;
  RecompLauncherCModChoice choice;
  // Index 0 and "speed" are good arguments at feature level, so the refusal comes from the slot
  // and not from a wrong name.
  EXPECT_EQ(p->option_get(u, "demo.pack", 0, &opt), 0);
  EXPECT_EQ(p->choice_get(u, "demo.pack", "speed", 0, &choice), 0);
  EXPECT_EQ(p->set_option(u, "demo.pack", "speed", "3"), 0);
  EXPECT_STREQ(p->error(u), "Package-level options are not used; edit the feature.");

  // Features: every selected version's, the built-in one locked.
  ASSERT_EQ(p->feature_count(u), 4);
  // Four is main of demo.pack, one and two of plug.pack, and a single built-in feature at index 3.
  RecompLauncherCModFeature feat;
  ASSERT_EQ(p->feature_get(u, 0, &feat), 1);
  EXPECT_STREQ(feat.id, "main");
  EXPECT_STREQ(feat.package_id, "demo.pack");
  EXPECT_STREQ(feat.package_version, "2.0");
  EXPECT_STREQ(feat.group, "Play");
  EXPECT_STREQ(feat.description, "The demo feature");
  // The manifest of version 2.0 does not set default_enabled, so the feature starts off, unlike
  // the two of plug.pack.
  EXPECT_STREQ(feat.status, "Disabled");
  EXPECT_EQ(feat.option_count, 2);
  ASSERT_EQ(p->feature_get(u, 1, &feat), 1);
  EXPECT_STREQ(feat.package_id, "plug.pack");
  EXPECT_STREQ(feat.status, "Needs attention");
  ASSERT_EQ(p->feature_get(u, 3, &feat), 1);
  EXPECT_STREQ(feat.package_id, kBuiltinPackageId);
  // The built-in package is left out of package_count, but its feature is still listed here and
  // only marked as hidden.
  EXPECT_EQ(feat.hidden, 1);
  EXPECT_STREQ(feat.status, "Disabled (selection)");
  EXPECT_EQ(p->feature_get(u, 4, &feat), 0);

  // Options and choices of a feature.
  ASSERT_EQ(p->feature_option_get(u, "demo.pack", "main", 0, &opt), 1);
  EXPECT_STREQ(opt.id, "speed");
  EXPECT_STREQ(opt.value, "2");
  EXPECT_EQ(opt.type, 2);
  EXPECT_EQ(opt.min, 1);
  EXPECT_EQ(opt.max, 4);
  EXPECT_EQ(opt.step, 1);
  ASSERT_EQ(p->feature_option_get(u, "demo.pack", "main", 1, &opt), 1);
  EXPECT_STREQ(opt.id, "mode");
  EXPECT_EQ(opt.choice_count, 2);
  EXPECT_EQ(p->feature_option_get(u, "demo.pack", "main", 2, &opt), 0);
  EXPECT_EQ(p->feature_option_get(u, "demo.pack", "nope", 0, &opt), 0);
  ASSERT_EQ(p->feature_choice_get(u, "demo.pack", "main", "mode", 1, &choice), 1);
  EXPECT_STREQ(choice.value, "wild");
  EXPECT_STREQ(choice.label, "Wild");
  EXPECT_EQ(p->feature_choice_get(u, "demo.pack", "main", "mode", 2, &choice), 0);
  // The maximum is 4, so 9 is refused and 4 is the largest value accepted below. The message opens
  // with the option's label, Speed, not its id.
  EXPECT_EQ(p->feature_set_option(u, "demo.pack", "main", "speed", "9"), 0);
  EXPECT_STREQ(p->error(u), "Speed is outside its allowed range");
  EXPECT_EQ(p->feature_set_option(u, "demo.pack", "main", "speed", "4"), 1);
  ASSERT_EQ(p->feature_option_get(u, "demo.pack", "main", 0, &opt), 1);
  EXPECT_STREQ(opt.value, "4");
  // Setting a value leaves the default alone: the value is now 4, the default still 2.
  EXPECT_STREQ(opt.default_value, "2");
  EXPECT_EQ(p->feature_set_option(u, "demo.pack", "main", "absent", "1"), 0);
  EXPECT_EQ(p->feature_set_option(u, "demo.pack", "main", nullptr, "1"), 0);

  // Diagnostics of a feature, with the other party of a conflict.
  ASSERT_EQ(p->diagnostic_count(u, "plug.pack", "two"), 1);
  RecompLauncherCModDiagnostic diag;
  ASSERT_EQ(p->diagnostic_get(u, "plug.pack", "two", 0, &diag), 1);
  EXPECT_EQ(diag.severity, 2);
  EXPECT_STREQ(diag.scope, "plugin:prov.shared");
  EXPECT_STREQ(diag.message, "Two enabled features claim the same trusted plugin.");
  EXPECT_STREQ(diag.related_package_id, "plug.pack");
  EXPECT_STREQ(diag.related_feature_id, "one");
  EXPECT_EQ(p->diagnostic_get(u, "plug.pack", "two", 1, &diag), 0);
  // Switching "two" on switches its rival off and clears the finding.
  ASSERT_EQ(p->feature_enable(u, "plug.pack", "two", 1), 1);
  EXPECT_EQ(p->diagnostic_count(u, "plug.pack", "two"), 0);
  // Index 1 is feature "one", which read "Needs attention" before; with its rival on it is plainly
  // off.
  ASSERT_EQ(p->feature_get(u, 1, &feat), 1);
  EXPECT_STREQ(feat.status, "Disabled");
  EXPECT_EQ(p->feature_enable(u, "plug.pack", "absent", 1), 0);

  // Resources: a path inside the game root is stored relative to it and shown resolved.
  ASSERT_EQ(p->feature_resource_count(u, "demo.pack", "main"), 1);
  write_file(game / "roms" / "prequel.sfc", kRomBytes);
  ASSERT_EQ(p->feature_resource_set_path(u, "demo.pack", "main", "rom", (game / "roms" / "prequel.sfc").c_str()), 1);
  // The stored text is the full path with the game folder cut from its front:
  // game/roms/prequel.sfc becomes roms/prequel.sfc. The resource_get call below has to join the
  // two again.
  EXPECT_EQ(rt.selections["demo.pack"].features["main"].resources["rom"], "roms/prequel.sfc");
  RecompLauncherCModResource res;
  ASSERT_EQ(p->feature_resource_get(u, "demo.pack", "main", 0, &res), 1);
  EXPECT_STREQ(res.id, "rom");
  EXPECT_STREQ(res.label, "Prequel ROM");
  EXPECT_EQ(std::string(res.path), (game / "roms" / "prequel.sfc").string());
  // Verified because the SHA-256 of the file's 8192 bytes equals the normalized_sha256 that DemoV2
  // put in the manifest.
  EXPECT_STREQ(res.status, "ROM verified");
  EXPECT_EQ(res.valid, 1);
  EXPECT_EQ(res.required, 1);
  EXPECT_STREQ(res.file_patterns, "*.sfc");
  EXPECT_EQ(p->feature_resource_get(u, "demo.pack", "main", 1, &res), 0);
  EXPECT_EQ(p->feature_resource_set_path(u, "demo.pack", "main", "absent", "x"), 0);

  // Whole packages on and off; a version in use with a feature on cannot go.
  ASSERT_EQ(p->enable(u, "demo.pack", 1), 1);
  ASSERT_EQ(p->package_get(u, 0, &pkg), 1);
  EXPECT_STREQ(pkg.status, "Enabled");
  ASSERT_EQ(p->version_get(u, "demo.pack", 1, &ver), 1);
  // The same version was removable while its feature was off; enabling the package switched that
  // feature on.
  EXPECT_EQ(ver.removable, 0);
  EXPECT_EQ(p->remove(u, "demo.pack", "2.0"), 0);
  EXPECT_STREQ(p->error(u), "Disable this package's features before removing it.");
  // An unknown version and an unknown id share one message, distinct from the one for a version
  // still in use.
  EXPECT_EQ(p->remove(u, "demo.pack", "9.9"), 0);
  EXPECT_STREQ(p->error(u), "Cannot remove package version.");
  EXPECT_EQ(p->remove(u, "absent", "1"), 0);
  EXPECT_STREQ(p->error(u), "Cannot remove package version.");
  EXPECT_EQ(p->remove(u, kBuiltinPackageId, kBuiltinPackageVersion), 0);
  // The feature must be off before the same remove call can succeed.
  ASSERT_EQ(p->enable(u, "demo.pack", 0), 1);
  ASSERT_EQ(p->remove(u, "demo.pack", "2.0"), 1) << p->error(u);
  EXPECT_FALSE(fs::exists(mods / "packages" / "demo.pack" / "2.0"));
  // With 2.0 gone from disk, the package stays at index 0 and falls back to the version that is
  // left.
  ASSERT_EQ(p->package_get(u, 0, &pkg), 1);
  EXPECT_STREQ(pkg.version, "1.0");
  EXPECT_EQ(p->enable(u, "absent", 1), 0);

  // Install from an archive; the same id and version again is refused and changes nothing.
  const fs::path archive = dir.path() / "new.snesmod";
  ASSERT_TRUE(python_zip(dir.path(), archive, {"manifest.toml=" + manifest("fresh.pack", "0.1")}));
  ASSERT_EQ(p->install(u, archive.c_str()), 1) << p->error(u);
  // Installing also selects the new version, with no separate select call.
  EXPECT_EQ(rt.selections["fresh.pack"].version, "0.1");
  EXPECT_EQ(p->package_count(u), 3);
  EXPECT_EQ(p->install(u, archive.c_str()), 0);
  EXPECT_STREQ(p->error(u), "fresh.pack 0.1 is already installed");
  EXPECT_EQ(p->install(u, nullptr), 0);
  // The id's folder goes with its last version.
  ASSERT_EQ(p->remove(u, "fresh.pack", "0.1"), 1) << p->error(u);
  EXPECT_FALSE(fs::exists(mods / "packages" / "fresh.pack"));
  EXPECT_TRUE(fs::exists(mods / "packages" / "demo.pack")) << "another id's folder with a version left stays";
  // The same archive goes in again after the removal, so nothing left behind makes it count as
  // already installed.
  ASSERT_EQ(p->install(u, archive.c_str()), 1) << p->error(u);

  // Commit for no ROM; its failure lands in the error text.
  EXPECT_EQ(p->commit(u, nullptr), 1) << p->error(u);
  EXPECT_STREQ(p->error(u), "");
  EXPECT_EQ(p->commit(u, (dir.path() / "absent.sfc").c_str()), 0);
  // Finding the text at position 0 with rfind is a starts-with test; the rest of the message is
  // left open.
  EXPECT_EQ(std::string(p->error(u)).rfind("cannot open ", 0), 0u) << p->error(u);
}
