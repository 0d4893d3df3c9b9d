// Damaged manifests and state files: every copy is refused with one of the
// reader's messages or read into records that keep the package rules; a
// damaged state file never stops initialisation and saves back stably.
#include <gtest/gtest.h>

#include <set>

#include "mod_fixture.h"
#include "mods/manifest_reader.h"
#include "mods/manifest_values.h"
#include "mods/mod_state_file.h"
#include "tests/support/damage.h"

using namespace Quillon;
using namespace mods_test;

namespace {

// A manifest with many kinds of section, so that damage can land in many parts of the reader. Its
// parts fit together: the default 4 lies within 0 to 8, the variant names the ROM and the patch
// declared above it, and the digest has 64 hex digits. The # inside the choice label must stay
// part of the quoted text.
std::string RichManifest() {
  return manifest("rich.pack", "1.2.3", "default_enabled = true\n") +
         "\n[[plugin]]\nid = \"rich.plugin\"\nfeature = \"main\"\n"
         "\n[[option]]\nfeature = \"main\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\n"
         "default = 4\nmin = 0\nmax = 8\nstep = 2\n"
         "\n[[option]]\nfeature = \"main\"\nid = \"hue\"\nlabel = \"Hue\"\ntype = \"choice\"\ndefault = \"red\"\n"
         "[[option.choice]]\nvalue = \"red\"\nlabel = \"Red # not a comment\"\n"
         "\n[[external_rom]]\nfeature = \"main\"\nid = \"rom\"\nlabel = \"ROM\"\nnormalized_sha256 = \"" +
         std::string(64, 'd') + "\"\nsize = 4096\n"
         "\n[[patch]]\nfeature = \"main\"\nid = \"fix\"\nfile = \"p/fix.bps\"\n"
         "\n[[variant]]\nfeature = \"main\"\nid = \"alt\"\nmodule = \"alt\"\nsource_rom = \"rom\"\npatch = \"fix\"\n"
         "boot_pokes = \"0x7E0000=1,0x7E0001=2\"\nselector_wram = \"0x100=3\"\nboot_entry = 0x8000\n";
}

// Accepts a message by its fixed opening or its fixed ending, because the line numbers, field
// names and labels between them vary with the damage. A new message in the reader has to be added
// here, or damaged copies that trigger it will fail the test.
bool KnownMessage(const std::string &m) {
  static const char *const kPrefixes[] = {
      "invalid manifest line ", "invalid or unsupported manifest field '", "unsupported manifest section [[",
      "option.choice appears before option", "plugin has an invalid feature or id",
      "manifest is missing required package fields", "manifest has an invalid", "choice option has no valid choices",
      "variant '"};
  for (const char *p : kPrefixes)
    if (m.rfind(p, 0) == 0) return true;
  // The option value check's messages start with a label the damage may have changed.
  for (const char *s : {" must be true or false", " has an unknown choice", " is outside its allowed range"}) {
    const std::string suffix = s;
    // The size test comes first, so the subtraction cannot wrap around. It also demands at least
    // one character of label before the ending.
    if (m.size() > suffix.size() && m.compare(m.size() - suffix.size(), suffix.size(), suffix) == 0) return true;
  }
  return false;
}

// Cuts at every line start and end, where the reader's states change.
std::vector<size_t> LineEdges(const std::string &text) {
  // Holds the offset of each newline: "a\nb\n" gives 1 and 3.
  std::vector<size_t> edges;
  for (size_t i = 0; i < text.size(); i++)
    if (text[i] == '\n') edges.push_back(i);
  return edges;
}

}  // namespace

TEST(ModsDamagedInput, DamagedManifestsAreRefusedOrKeepThePackageRules) {
  TempDir dir;
  const fs::path path = dir.path() / "manifest.toml";
  const std::string text = RichManifest();
  {
    Package p;
    std::string error;
    write_file(path, text);
    // The undamaged text has to be accepted first. Otherwise a mistake in RichManifest would make
    // nearly every copy a refusal, and the loop would show little.
    ASSERT_TRUE(read_manifest(path, &p, &error)) << error;
  }
  test_support::DamagePlan plan;
  plan.edges = LineEdges(text);
  plan.random_points = 300;
  plan.bit_flips = 300;
  int accepted = 0, refused = 0;
  test_support::ForEachDamaged(std::vector<uint8_t>(text.begin(), text.end()), plan,
                               [&](const std::vector<uint8_t> &bytes, const std::string &label) {
                                 SCOPED_TRACE(label);
                                 write_file(path, std::string(bytes.begin(), bytes.end()));
                                 // A new package and error for each copy, so nothing read from an
                                 // earlier copy can satisfy or spoil the checks below.
                                 Package p;
                                 std::string error;
                                 if (!read_manifest(path, &p, &error)) {
                                   refused++;
                                   EXPECT_TRUE(KnownMessage(error)) << error;
                                   // Leaves only the lambda, so the remaining copies are still
                                   // tried.
                                   return;
                                 }
                                 accepted++;
                                 EXPECT_EQ(p.format_version, 1);
                                 EXPECT_TRUE(valid_id(p.id));
                                 EXPECT_TRUE(valid_version(p.version));
                                 // A copy that has lost whole sections still passes, since these
                                 // loops check just the rows that were read.
                                 for (const Target &t : p.targets) EXPECT_TRUE(valid_sha256(t.rom_sha256));
                                 for (const PatchRow &r : p.patches) {
                                   // A patch path must stay inside its package, so an accepted one
                                   // has neither a parent step nor a drive colon.
                                   EXPECT_EQ(r.file.find(".."), std::string::npos);
                                   EXPECT_EQ(r.file.find(':'), std::string::npos);
                                 }
                                 for (const VariantRow &v : p.variants) EXPECT_LE(v.boot_pokes.size(), 8u);
                               });
  // Both outcomes must occur. A reader that refused every copy would never reach the package
  // checks, and one that accepted every copy would never have its messages checked.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

TEST(ModsDamagedInput, DamagedStateFilesInitialiseAndSaveBackStably) {
  TempDir dir;
  install(dir.path(), "rich.pack", "1.2.3", RichManifest());
  Runtime &rt = init_runtime(dir.path());
  rt.shared_resources["key"] = "/a \"b\"";
  FeatureSelection &f = rt.selections["rich.pack"].features["main"];
  f.enabled = true;
  f.enabled_chosen = true;
  // The value 6 fits the option's range and step, while hue holds a tab instead of its declared
  // choice. Together with the quotes and the backslash in the two paths, this puts escapes into
  // the saved file for the damage to break.
  f.values["level"] = "6";
  f.values["hue"] = "tab\there";
  f.resources["rom"] = "/roms/x\\y.sfc";
  ASSERT_TRUE(save_state(rt));
  const std::string valid = read_text(dir.path() / "state.toml");

  test_support::DamagePlan plan;
  plan.edges = LineEdges(valid);
  plan.random_points = 150;
  plan.bit_flips = 150;
  test_support::ForEachDamaged(std::vector<uint8_t>(valid.begin(), valid.end()), plan,
                               [&](const std::vector<uint8_t> &bytes, const std::string &label) {
                                 SCOPED_TRACE(label);
                                 write_file(dir.path() / "state.toml", std::string(bytes.begin(), bytes.end()));
                                 Runtime &first = init_runtime(dir.path());
                                 // A failed ASSERT returns from the lambda alone, so the next
                                 // damaged copy is still run.
                                 ASSERT_TRUE(save_state(first));
                                 // This text is not compared with the undamaged one, because
                                 // damage may rightly drop or change entries. What must hold is
                                 // that loading and saving it once more changes nothing: whatever
                                 // the first load tidied up stays tidy.
                                 const std::string once = read_text(dir.path() / "state.toml");
                                 Runtime &second = init_runtime(dir.path());
                                 ASSERT_TRUE(save_state(second));
                                 EXPECT_EQ(read_text(dir.path() / "state.toml"), once);
                               });
}
