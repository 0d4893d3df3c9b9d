// What of a selection takes part in a match: the cosmetic allow-list grammar,
// presentation-only exemptions, the effective set and the two lists, checking
// against the host's set and adopting it (only with the player's agreement),
// the netplay rows and the netplay layer's table of operations.
#include "mods/netplay_mod_set.h"

#include <gtest/gtest.h>

#include <cstring>

#include "mod_fixture.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_c.h"
#include "mods/netplay_mod_rows.h"
#include "mods/package_image.h"

using namespace Quillon;
using namespace mods_test;

namespace {

// Neither callback does anything. They differ in how they are registered, one as a presentation
// plug-in and one as an activation plug-in, and that kind decides whether a presentation-only
// claim is believed.
void CosmeticActivate() {}
void SimActivate() {}

int g_asked = 0;
int g_answer = 1;
std::string g_host_seen;
int Consent(void *user, const char *host, const char *) {
  g_asked++;
  g_host_seen = host;
  // The address of g_answer doubles as the user pointer. If the runtime handed back another
  // pointer, the answer would be 0, a refusal, and the adoption test would fail.
  return user == &g_answer ? g_answer : 0;
}

std::string Text(int (*fn)(char *, uint32_t)) {
  char buf[4096];
  const int n = fn(buf, sizeof buf);
  // The list functions return the full length even when they cut the text, so equal lengths prove
  // that the 4096 bytes held everything.
  EXPECT_EQ(size_t(n), std::strlen(buf));
  return buf;
}

// skin.pack: one presentation-only feature and nothing but its manifest.
std::string Skin(const std::string &version = "3") {
  return "format_version = 1\nid = \"skin.pack\"\nversion = \"" + version + "\"\nname = \"Skin\"\n"
         "[[target]]\ngame_id = \"" + kGameId + "\"\nrom_sha256 = \"" + kRomSha + "\"\n"
         "[[feature]]\nid = \"look\"\nname = \"Look\"\ndefault_enabled = true\npresentation_only = true\n"
         "[[plugin]]\nid = \"np.cosmetic\"\nfeature = \"look\"\n";
}

// rules.pack: a simulation feature with two options, declared zoom before alpha.
std::string Rules(const std::string &version = "1") {
  // Declaring zoom before alpha lets the tests see that a set lists options by id. The feature
  // extra has no default_enabled, so it starts switched off and appears in no set until a host's
  // set turns it on.
  return manifest("rules.pack", version, "default_enabled = true\n") +
         "\n[[option]]\nfeature = \"main\"\nid = \"zoom\"\nlabel = \"Zoom\"\ntype = \"integer\"\ndefault = 2\n"
         "min = 1\nmax = 4\n"
         "\n[[option]]\nfeature = \"main\"\nid = \"alpha\"\nlabel = \"Alpha\"\ntype = \"choice\"\ndefault = \"a\"\n"
         "[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"B\"\n"
         "\n[[feature]]\nid = \"extra\"\nname = \"Extra\"\n";
}

struct NetplayFixture : ::testing::Test {
  TempDir dir;
  fs::path mods;
  void SetUp() override {
    mods = dir.path() / "mods";
    // The plug-ins are registered for each test because the registry is put back to its start-up
    // state before each one. They go in before init_runtime, whose validation looks up the
    // plug-ins that the manifests name.
    snes_mod_register_presentation_plugin("np.cosmetic", CosmeticActivate);
    snes_mod_register_activation_plugin("np.sim", SimActivate);
    install(mods, "skin.pack", "3", Skin());
    install(mods, "rules.pack", "1", Rules());
    init_runtime(mods);
    g_asked = 0;
    g_answer = 1;
    snes_mod_runtime_set_adopt_consent_c(Consent, &g_answer);
  }
  // The callback registration belongs to the process and not to the fixture, so it is taken back
  // here.
  void TearDown() override { snes_mod_runtime_set_adopt_consent_c(nullptr, nullptr); }
  std::string SkinDigest() {
    std::string digest;
    EXPECT_TRUE(package_digest("skin.pack", "3", &digest));
    return digest;
  }
};

}  // namespace

TEST_F(NetplayFixture, CosmeticAllowListGrammar) {
  const std::string digest = SkinDigest();
  std::string upper = digest;
  for (char &c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  // Entries are separated by semicolons and read id@version, with an optional # and digest; spaces
  // around the parts do not matter and the digest may be in capitals. One matching entry is
  // enough, so a wrong digest followed by a plain skin.pack@3 still allows the package. Nothing
  // after the # counts as no digest, but a digest one character short matches nothing.
  struct Case {
    std::string allow;
    bool allowed;
  } cases[] = {
      {"", false},
      {"skin.pack@3", true},
      {" skin.pack@3 ; other@2", true},
      {" skin.pack@3 # " + upper + " ; other@2", true},
      {"skin.pack@3#" + std::string(64, '0'), false},
      {"skin.pack@3#" + std::string(64, '0') + ";skin.pack@3", true},
      {"skin.pack@3#", true},
      {"skin.pack@4", false},
      {"skin.pack", false},
      {";;", false},
      {"skin.pack@3#" + digest.substr(0, 63), false},
  };
  Runtime &rt = state();
  const Package &skin = rt.packages.at("skin.pack").at("3");
  for (const Case &c : cases) {
    // Set directly on the runtime, so this loop tests the matching alone and not the setter.
    rt.cosmetic_allow = c.allow;
    EXPECT_EQ(cosmetic_allowed(rt, skin), c.allowed) << "'" << c.allow << "'";
  }
  // Setting the same list twice is one change.
  snes_mod_runtime_set_cosmetic_allow_c("skin.pack@3");
  snes_mod_runtime_set_cosmetic_allow_c("skin.pack@3");
  char buf[8];
  // The result is the whole length, 11 for skin.pack@3, while the 8 bytes take 7 characters and
  // the terminator.
  EXPECT_EQ(snes_mod_runtime_get_cosmetic_allow_c(buf, sizeof buf), 11);
  EXPECT_STREQ(buf, "skin.pa");
  snes_mod_runtime_set_cosmetic_allow_c(nullptr);
  // A null list clears the setting, and a null buffer of size 0 just asks for the length.
  EXPECT_EQ(snes_mod_runtime_get_cosmetic_allow_c(nullptr, 0), 0);
}

TEST_F(NetplayFixture, EffectiveSetExemptionsAndUnapprovedLists) {
  // Without an allow-list the cosmetic feature counts and is unapproved.
  EXPECT_EQ(Text(snes_mod_runtime_effective_set_c),
            "rules.pack@1/main alpha=a zoom=2\nskin.pack@3/look\n");
  EXPECT_EQ(Text(snes_mod_runtime_unapproved_cosmetics_c), "skin.pack@3/look\n");
  EXPECT_EQ(Text(snes_mod_runtime_exempted_packages_c), "");

  // The host allows it: it leaves the set and is listed with its digest.
  snes_mod_runtime_set_cosmetic_allow_c("skin.pack@3");
  EXPECT_EQ(Text(snes_mod_runtime_effective_set_c), "rules.pack@1/main alpha=a zoom=2\n");
  EXPECT_EQ(Text(snes_mod_runtime_unapproved_cosmetics_c), "");
  EXPECT_EQ(Text(snes_mod_runtime_exempted_packages_c), "skin.pack@3#" + SkinDigest() + "\n");

  // A cut buffer still reports the whole length.
  char small[10];
  // The line counts 33 characters with its newline; 10 bytes keep the first 9 and the terminator.
  EXPECT_EQ(snes_mod_runtime_effective_set_c(small, sizeof small), 33);
  EXPECT_STREQ(small, "rules.pac");

  // Nothing on: "(none)\n", 7 characters.
  state().selections["rules.pack"].features["main"].enabled = false;
  state().selections["rules.pack"].features["main"].enabled_chosen = true;
  char buf[16];
  EXPECT_EQ(snes_mod_runtime_effective_set_c(buf, sizeof buf), 7);
  EXPECT_STREQ(buf, "(none)\n");
}

TEST_F(NetplayFixture, PresentationClaimsNeedPresentationPluginsAndNoFiles) {
  snes_mod_runtime_set_cosmetic_allow_c("skin.pack@4;sim.pack@1");
  // A package that ships a picture is not exempt even when allowed.
  install(mods, "skin.pack", "4", Skin("4"));
  // The picture alone spoils the claim. The nested manifest.toml written next does not count as
  // content, which shows once the art folder is gone.
  write_file(mods / "packages" / "skin.pack" / "4" / "art" / "face.png", "png");
  write_file(mods / "packages" / "skin.pack" / "4" / "sub" / "manifest.toml", "only a manifest");
  // A presentation claim over a simulation plug-in is refused.
  install(mods, "sim.pack", "1",
          manifest("sim.pack", "1", "default_enabled = true\npresentation_only = true\n") +
              "[[plugin]]\nid = \"np.sim\"\nfeature = \"main\"\n");
  Runtime &rt = init_runtime(mods);
  rt.cosmetic_allow = "skin.pack@4;sim.pack@1";
  // Version 3 is installed as well, so the test names the version it means.
  rt.selections["skin.pack"].version = "4";
  // Both packages are on the allow-list and both claim to be presentation-only, yet both stay in
  // the set: one ships a picture and the other uses a simulation plug-in.
  EXPECT_EQ(Text(snes_mod_runtime_effective_set_c),
            "rules.pack@1/main alpha=a zoom=2\nsim.pack@1/main\nskin.pack@4/look\n");
  EXPECT_EQ(rt.claim_cache.at("skin.pack@4"), false);
  // Manifests alone, at any depth, pass.
  fs::remove_all(mods / "packages" / "skin.pack" / "4" / "art");
  // The refusal of skin.pack@4 was remembered under that key, as checked above, so it has to be
  // forgotten before the changed folder is judged again.
  rt.claim_cache.clear();
  EXPECT_EQ(Text(snes_mod_runtime_effective_set_c), "rules.pack@1/main alpha=a zoom=2\nsim.pack@1/main\n");
}

TEST_F(NetplayFixture, CheckCodesAgainstTheHostsSet) {
  // Code 0 means the same set, 1 a package that is not installed, 2 a package installed only in
  // other versions, and 3 any other difference. The text must match exactly: without its last
  // newline the same set gives 3. Lines or options that cannot be parsed get no message of their
  // own and end in the general mismatch. The value zoom=9 is refused because the option ends at 4.
  struct Case {
    std::string host;
    int code;
    std::string message;
  } cases[] = {
      {"rules.pack@1/main alpha=a zoom=2\nskin.pack@3/look\n", 0, ""},
      {"rules.pack@1/main alpha=a zoom=2\nskin.pack@3/look", 3, "your selection differs; match the host's"},
      {"gone.pack@1/main\n", 1, "missing mod: gone.pack"},
      {"rules.pack@2/main\n", 2, "rules.pack needs version 2"},
      {"rules.pack@1/nope\n", 3, "rules.pack has no feature nope"},
      {"rules.pack@1/main speed=3\n", 3, "rules.pack has no option speed"},
      {"rules.pack@1/main zoom=9\n", 3, "zoom=9 not available here"},
      {"(none)\n", 3, "your selection differs; match the host's"},
      {"not a line\nrules.pack@1/main zoomless\n", 3, "your selection differs; match the host's"},
  };
  for (const Case &c : cases) {
    char message[160];
    EXPECT_EQ(snes_mod_runtime_check_set_c(c.host.c_str(), message, sizeof message), c.code) << c.host;
    EXPECT_EQ(std::string(message), c.message) << c.host;
  }
  char message[160];
  EXPECT_EQ(snes_mod_runtime_check_set_c(nullptr, message, sizeof message), 3);
  EXPECT_STREQ(message, "no set supplied");

  // A local set of 4,096 characters cannot be compared.
  std::string many;
  // The loop counts the letters of the ids alone. Each line of the set adds 8 more characters,
  // "@1/main" and a newline, so 4200 letters of ids are sure to pass the limit. That takes about
  // 390 packages.
  for (int i = 0; many.size() < 4200; i++) {
    const std::string id = "pad" + std::to_string(i) + ".pack";
    install(mods, id, "1", manifest(id, "1", "default_enabled = true\n"));
    many += id;
  }
  // The new packages are found only when the folder is read again.
  init_runtime(mods);
  EXPECT_EQ(snes_mod_runtime_check_set_c("(none)\n", message, sizeof message), 4);
  EXPECT_STREQ(message, "local mod set too large to compare");
}

TEST_F(NetplayFixture, AdoptingTheHostsSetNeedsThePlayersAgreement) {
  snes_mod_runtime_set_cosmetic_allow_c("skin.pack@3");
  // Options are sorted by id, but features keep the order of their manifest, so main comes before
  // extra. The text has to follow both rules, because it is later compared with the local set as a
  // whole.
  const std::string host = "rules.pack@1/main alpha=b zoom=4\nrules.pack@1/extra\n";
  char message[160];

  // The player says no: nothing changes and nothing is saved.
  g_answer = 0;
  // A refusal shares code 3 with an ordinary mismatch; only the message tells them apart.
  EXPECT_EQ(snes_mod_runtime_adopt_set_c(host.c_str(), message, sizeof message), 3);
  EXPECT_STREQ(message, "the player kept their own mod selection");
  EXPECT_EQ(g_asked, 1);
  // The player is shown the host's text exactly as it arrived.
  EXPECT_EQ(g_host_seen, host);
  EXPECT_FALSE(fs::exists(mods / "state.toml"));
  EXPECT_EQ(Text(snes_mod_runtime_effective_set_c), "rules.pack@1/main alpha=a zoom=2\n");

  // With nobody to ask nothing is adopted either.
  snes_mod_runtime_set_adopt_consent_c(nullptr, nullptr);
  EXPECT_EQ(snes_mod_runtime_adopt_set_c(host.c_str(), message, sizeof message), 3);
  EXPECT_FALSE(fs::exists(mods / "state.toml"));

  // The player agrees: the host's features and values, the exempt skin kept, saved.
  snes_mod_runtime_set_adopt_consent_c(Consent, &g_answer);
  g_answer = 1;
  EXPECT_EQ(snes_mod_runtime_adopt_set_c(host.c_str(), message, sizeof message), 0) << message;
  EXPECT_STREQ(message, "");
  EXPECT_EQ(Text(snes_mod_runtime_effective_set_c), host);
  // The host's set does not mention the skin, yet adopting leaves it on because it is exempt.
  EXPECT_TRUE(state().selections["skin.pack"].features["look"].enabled);
  EXPECT_NE(read_text(mods / "state.toml").find("alpha = \"b\""), std::string::npos);
  // Matching now, nobody is asked again.
  g_asked = 0;
  // A set that already matches returns 0 before the question is put.
  EXPECT_EQ(snes_mod_runtime_adopt_set_c(host.c_str(), message, sizeof message), 0);
  EXPECT_EQ(g_asked, 0);

  // Codes 1 and 2 change nothing; a refused value stops adopting with its token.
  EXPECT_EQ(snes_mod_runtime_adopt_set_c("gone.pack@1/main\n", message, sizeof message), 1);
  EXPECT_EQ(snes_mod_runtime_adopt_set_c("rules.pack@1/main zoom=9\n", message, sizeof message), 3);
  EXPECT_STREQ(message, "could not set zoom=9");
  char tiny[6];
  // The code does not depend on the room for the message: 6 bytes hold 5 letters and the
  // terminator.
  EXPECT_EQ(snes_mod_runtime_adopt_set_c("gone.pack@1/main\n", tiny, sizeof tiny), 1);
  EXPECT_STREQ(tiny, "missi");
}

TEST_F(NetplayFixture, RowsPackagesMissingFilesAndTheOperationsTable) {
  // Three versions of one package show the order of the installed list, which compares versions as
  // text: 1.10 comes before 1.9 because the character 1 sorts before 9.
  install(mods, "rules.pack", "1.10", Rules("1.10"));
  install(mods, "rules.pack", "1.9", Rules("1.9"));
  // An id of 95 characters is the longest that a row takes. With 96 the package gets no row at
  // all, since a cut id would name a different package.
  const std::string long_id(95, 'l');
  install(mods, long_id, "1", manifest(long_id, "1", "default_enabled = true\n"));
  const std::string too_long(96, 't');
  install(mods, too_long, "1", manifest(too_long, "1", "default_enabled = true\n"));
  // Its features are off by default, so the package appears among the installed rows but not in
  // the plan. Two of its three files belong to abc and one to de.
  install(mods, "needs.rom", "1",
          "format_version = 1\nid = \"needs.rom\"\nversion = \"1\"\nname = \"" + std::string(64, 'N') + "\"\n"
          "[[target]]\ngame_id = \"" + kGameId + "\"\nrom_sha256 = \"" + kRomSha + "\"\n"
          "[[feature]]\nid = \"abc\"\nname = \"A\"\n"
          "[[resource]]\nfeature = \"abc\"\nid = \"r1\"\nlabel = \"R1\"\n"
          "[[resource]]\nfeature = \"abc\"\nid = \"r2\"\nlabel = \"R2\"\n"
          "[[feature]]\nid = \"de\"\nname = \"D\"\n"
          "[[resource]]\nfeature = \"de\"\nid = \"r3\"\nlabel = \"R3\"\n");
  Runtime &rt = init_runtime(mods);
  rt.selections["rules.pack"].version = "1";
  snes_mod_runtime_set_cosmetic_allow_c("skin.pack@3");

  SnesModRow rows[16];
  const int plan = snes_mod_runtime_plan_rows_c(rows, 16);
  ASSERT_EQ(plan, 2);  // the long id, rules; the exempt skin and the too-long id give none
  EXPECT_EQ(std::string(rows[0].id), long_id);
  EXPECT_STREQ(rows[1].id, "rules.pack");
  EXPECT_STREQ(rows[1].version, "1");
  EXPECT_STREQ(rows[1].name, "Demo");
  EXPECT_STREQ(rows[1].detail, "main");
  // The row functions return the number of rows written, so no room gives 0. The text functions
  // differ, as they report the full length.
  EXPECT_EQ(snes_mod_runtime_plan_rows_c(rows, 0), 0);

  const int installed = snes_mod_runtime_installed_rows_c(rows, 16);
  std::vector<std::string> seen;
  for (int i = 0; i < installed; i++) seen.push_back(std::string(rows[i].id) + "@" + rows[i].version);
  const std::vector<std::string> want = {long_id + "@1", "needs.rom@1", "rules.pack@1", "rules.pack@1.10",
                                         "rules.pack@1.9", "skin.pack@3"};
  EXPECT_EQ(seen, want);
  // Unlike an id that is too long, such a name costs only itself: the row stays, with an empty
  // name.
  EXPECT_STREQ(rows[1].name, "");  // a 64-character name does not fit
  EXPECT_EQ(snes_mod_runtime_installed_rows_c(rows, 2), 2);

  char name[64];
  // A null version accepts any installed one. The result is 1 for a match, 0 when only other
  // versions are installed and -1 for an unknown id, which also empties the name buffer.
  EXPECT_EQ(snes_mod_runtime_have_package_c("rules.pack", nullptr, name, sizeof name), 1);
  EXPECT_STREQ(name, "Demo");
  EXPECT_EQ(snes_mod_runtime_have_package_c("rules.pack", "1.9", name, sizeof name), 1);
  EXPECT_EQ(snes_mod_runtime_have_package_c("rules.pack", "7", name, sizeof name), 0);
  EXPECT_EQ(snes_mod_runtime_have_package_c("gone", "1", name, sizeof name), -1);
  EXPECT_STREQ(name, "");

  char list[4];
  // The count is of features with a missing file, not of files: abc lacks two and de lacks one,
  // which gives 2. It stays 2 when the list of names is cut to fit.
  EXPECT_EQ(snes_mod_runtime_missing_files_c("needs.rom", list, sizeof list), 2);
  EXPECT_STREQ(list, "abc");
  char wide[32];
  EXPECT_EQ(snes_mod_runtime_missing_files_c("needs.rom", wide, sizeof wide), 2);
  EXPECT_STREQ(wide, "abc,de");
  EXPECT_EQ(snes_mod_runtime_missing_files_c("rules.pack", wide, sizeof wide), 0);

  // The netplay layer's table: rows widened, the check folded to 0/1, transfer slots as they are.
  const RecompNetplayModOps &ops = g_snes_mods;
  RecompNetplayModRow wide_rows[4];
  // Filling the rows with a non-zero byte first means that a zero in reserved must have been
  // written by the conversion.
  std::memset(wide_rows, 0x55, sizeof wide_rows);
  ASSERT_EQ(ops.plan_rows(nullptr, wide_rows, 4), 2);
  EXPECT_STREQ(wide_rows[1].id, "rules.pack");
  EXPECT_STREQ(wide_rows[1].detail, "main");
  EXPECT_EQ(wide_rows[1].reserved[0], 0);
  // Six packages could be listed, but the room is for four.
  EXPECT_EQ(ops.installed_rows(nullptr, wide_rows, 4), 4);
  char text[256];
  EXPECT_EQ(ops.effective_set(nullptr, text, sizeof text), snes_mod_runtime_effective_set_c(nullptr, 0));
  // The text just fetched is our own set, so handing it back as the host's must match. A null
  // message buffer of size 0 is accepted.
  EXPECT_EQ(ops.check_set(nullptr, text, nullptr, 0), 0);
  EXPECT_EQ(ops.check_set(nullptr, "gone.pack@1/x\n", nullptr, 0), 1);
  EXPECT_EQ(ops.adopt_set(nullptr, "gone.pack@1/x\n", nullptr, 0), 1);
  EXPECT_EQ(ops.have_package(nullptr, "gone", nullptr, nullptr, 0), -1);
  // The skin is on the allow-list, so nothing is unapproved and the exempted list is not empty.
  EXPECT_EQ(ops.unapproved_cosmetics(nullptr, text, sizeof text), 0);
  EXPECT_GT(ops.exempted_packages(nullptr, text, sizeof text), 0);
  EXPECT_EQ(ops.export_package, snes_mod_runtime_export_package_c);
  EXPECT_EQ(ops.free_blob, snes_mod_runtime_free_blob_c);
  EXPECT_EQ(ops.install_blob, snes_mod_runtime_install_blob_c);
  EXPECT_EQ(ops.unused, nullptr);
  EXPECT_EQ(ops.missing_files(nullptr, "needs.rom", nullptr, 0), 2);
  // An empty list clears the setting, as a null one does.
  ops.set_cosmetic_allow(nullptr, "");
  EXPECT_EQ(snes_mod_runtime_get_cosmetic_allow_c(nullptr, 0), 0);
}
