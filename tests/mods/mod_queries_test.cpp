/*
 * Checks the questions asked of a loaded runtime: which version of a package is in use, whether a
 * picked file suits its resource, what validation reports, and which path a resource resolves to.
 * Most tests install manifests in a temporary folder, call init_runtime, then edit rt.selections
 * in place and ask again. The Runtime they hold is a reference to the one object behind state(),
 * so each such test builds its own setting before it queries.
 */
#include "mods/mod_queries.h"

#include <gtest/gtest.h>

#include "mod_fixture.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_c.h"
#include "runtime/base/hashes.h"
#include "tests/support/rom_builder.h"

using namespace Quillon;
using namespace mods_test;

TEST(ModQueries, SelectedVersionIsTheChosenOneElseTheGreatestText) {
  TempDir dir;
  install(dir.path(), "demo", "9.0", manifest("demo", "9.0"));
  install(dir.path(), "demo", "10.0", manifest("demo", "10.0"));
  Runtime &rt = init_runtime(dir.path());
  EXPECT_EQ(selected_package(rt, "demo")->version, "9.0");  // byte order: "9.0" > "10.0"
  rt.selections["demo"].version = "10.0";
  EXPECT_EQ(selected_package(rt, "demo")->version, "10.0");
  rt.selections["demo"].version = "8.0";  // removed since: falls back
  EXPECT_EQ(selected_package(rt, "demo")->version, "9.0");
  // An unknown id gives null, so a caller must check the result before using it.
  EXPECT_EQ(selected_package(rt, "absent"), nullptr);
}

// The result says whether the pick may stand, and the status text is set on success as well as on
// failure.
TEST(ModQueries, ResourceFileChecks) {
  TempDir dir;
  Resource file;
  file.label = "File";
  std::string status;
  EXPECT_FALSE(validate_resource_file(file, "", &status));
  EXPECT_EQ(status, "Required: select a file");
  Resource folder = file;
  folder.format = "folder";
  EXPECT_FALSE(validate_resource_file(folder, "", &status));
  EXPECT_EQ(status, "Required: select a folder");
  // An empty path passes only for an optional resource; a Resource is required unless told
  // otherwise.
  Resource optional = file;
  optional.required = false;
  EXPECT_TRUE(validate_resource_file(optional, "", &status));
  EXPECT_EQ(status, "Not selected");

  // The kind is checked in both directions: a file is refused for a folder resource, and a folder
  // for a file resource.
  write_file(dir.path() / "four.bin", "1234");
  EXPECT_FALSE(validate_resource_file(folder, (dir.path() / "four.bin").string(), &status));
  EXPECT_EQ(status, "Folder not found");
  EXPECT_FALSE(validate_resource_file(file, dir.path().string(), &status));
  EXPECT_EQ(status, "File not found");
  EXPECT_TRUE(validate_resource_file(folder, dir.path().string(), &status));
  EXPECT_EQ(status, "Selected");
  Resource sized = file;
  sized.size = 5;
  EXPECT_FALSE(validate_resource_file(sized, (dir.path() / "four.bin").string(), &status));
  EXPECT_EQ(status, "File size does not match");
  sized.size = 4;
  // With the size right and only a SHA-1 declared, the call succeeds without settling the
  // identity; the status says that waits for launch.
  sized.normalized_sha1 = std::string(40, '0');
  EXPECT_TRUE(validate_resource_file(sized, (dir.path() / "four.bin").string(), &status));
  EXPECT_EQ(status, "Selected; identity verified at launch");
}

TEST(ModQueries, RomResourceVerifiesWithoutItsCopierHeader) {
  TempDir dir;
  test_support::RomBuilder rom(test_support::RomLayout::kHiRom, 0x40000);
  const std::vector<uint8_t> bare = rom.build(false);
  const std::vector<uint8_t> headered = rom.build(true);
  uint8_t d[32];
  // The expected digest comes from the bare image while the file on disk holds the headered one,
  // so they can match only if the header is left out of the hash.
  sha256_compute(bare.data(), bare.size(), d);
  char hex[65];
  hash_to_hex(d, 32, hex);
  const fs::path path = dir.path() / "prequel.smc";
  write_file(path, std::string(headered.begin(), headered.end()));

  Resource r;
  r.label = "Prequel";
  r.normalized_sha256 = hex;
  std::string status;
  EXPECT_TRUE(validate_resource_file(r, path.string(), &status));
  EXPECT_EQ(status, "ROM verified");
  r.normalized_sha256 = std::string(64, 'e');
  EXPECT_FALSE(validate_resource_file(r, path.string(), &status));
  EXPECT_FALSE(status.empty());

  // Above 64 MiB nothing is hashed.
  const fs::path big = dir.path() / "big.sfc";
  { std::ofstream(big, std::ios::binary); }
  // One byte past the limit, 67108865. The digest in r is still the wrong one, so the status text,
  // not the false result, shows that size was the reason.
  fs::resize_file(big, 64ull * 1024 * 1024 + 1);
  EXPECT_FALSE(validate_resource_file(r, big.string(), &status));
  EXPECT_EQ(status, "ROM size is invalid");
}

TEST(ModQueries, ValidationReportsTargetsResourcesAndPlugins) {
  TempDir dir;
  // manifest() ends inside its feature section, so default_enabled must come first in the appended
  // text, before another section opens.
  install(dir.path(), "other.rom", "1", manifest("other.rom", "1", "default_enabled = true\n", std::string(64, 'c')) +
                                            "\n[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\n");
  install(dir.path(), "needs.file", "1",
          manifest("needs.file", "1", "default_enabled = true\n") +
              "\n[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\n"
              "\n[[resource]]\nfeature = \"main\"\nid = \"opt\"\nlabel = \"Opt\"\nrequired = false\n");
  // This feature is left off, so its unknown plugin adds no diagnostic; the unpicked optional
  // resource above adds none either.
  install(dir.path(), "off.pack", "1", manifest("off.pack", "1", "[[plugin]]\nid = \"nope\"\nfeature = \"main\"\n"));
  Runtime &rt = init_runtime(dir.path());
  const Validation &v = rt.validation;
  EXPECT_FALSE(v.ok);
  ASSERT_EQ(v.diagnostics.size(), 2u);
  EXPECT_EQ(v.diagnostics[0].package_id, "needs.file");
  EXPECT_EQ(v.diagnostics[0].scope, "resource:r");
  EXPECT_EQ(v.diagnostics[0].message, "Required: select a file");
  EXPECT_EQ(v.diagnostics[1].package_id, "other.rom");  // only the target, not its missing file
  EXPECT_EQ(v.diagnostics[1].scope, "target:" + kGameId);
  EXPECT_EQ(v.diagnostics[1].message, "This feature does not support the selected stock ROM.");
}

TEST(ModQueries, FlatResourcePathNeedsRoomForItsTerminator) {
  TempDir dir;
  install(dir.path(), "demo", "1",
          manifest("demo", "1") + "\n[[resource]]\nfeature = \"main\"\nid = \"r\"\nlabel = \"R\"\nformat = \"folder\"\n");
  Runtime &rt = init_runtime(dir.path());
  const std::string path = "/some/folder";
  rt.selections["demo"].features["main"].resources["r"] = path;
  char out[64];
  // The capacity counts the terminator: the path has 12 characters, so 12 is refused with an empty
  // string and 13 is enough.
  EXPECT_EQ(snes_mod_runtime_resource_path_c("demo", "main", "r", out, uint32_t(path.size())), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(snes_mod_runtime_resource_path_c("demo", "main", "r", out, uint32_t(path.size() + 1)), 1);
  EXPECT_EQ(out, path);
  EXPECT_EQ(snes_mod_runtime_resource_path_c("demo", "main", "missing", out, sizeof out), 0);
}

TEST(ModQueries, SharedResourceKeyCarriesAPickAcrossPackages) {
  TempDir dir;
  const std::string shared =
      "\n[[resource]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"R\"\nformat = \"folder\"\nshared_key = \"prequel\"\n";
  install(dir.path(), "first", "1", manifest("first", "1") + shared);
  install(dir.path(), "second", "1", manifest("second", "1") + shared);
  Runtime &rt = init_runtime(dir.path());
  // Only the second package has a pick, written straight into its selection. Asking for the first
  // package's resource has to find it through the shared key, and that call also records it in
  // shared_resources, so the lookup must come before the check on the map.
  rt.selections["second"].features["main"].resources["rom"] = "/roms/prequel";
  const Package *first = selected_package(rt, "first");
  EXPECT_EQ(resource_path(rt, *first, first->features[0], first->resources[0]), "/roms/prequel");
  EXPECT_EQ(rt.shared_resources.at("prequel"), "/roms/prequel");
}
