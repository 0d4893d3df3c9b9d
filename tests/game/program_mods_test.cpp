// TindralRecomp with mod packages, as a player sets them up: two packages in
// mods/preloaded, a saved selection that switches one feature on, and the
// program run headless over a test ROM reporting what it runs with; a music
// pack named outside its package is refused with a message; a translation
// package changes the text on screen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/base/hashes.h"
#include "tests/game/program_runner.h"

#ifdef TINDRAL_PPU_SELFTEST
namespace {

namespace fs = std::filesystem;

// Parent folders are made first because std::ofstream creates the file but never its directory. An
// existing file is replaced whole, and the temporary stream closes at the end of the statement, so
// the text is on disk before a later Run starts the program.
void Write(const fs::path &path, const std::string &text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class ProgramMods : public ::testing::Test {
 protected:
  // The process id keeps test processes that run at the same time apart. Tests within one process
  // get the same folder name, so whatever an earlier one left is removed before the folder is made
  // again.
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("program_mods_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy_file(TINDRAL_PPU_SELFTEST, dir_ / "selftest.sfc");
    const std::string rom = SlurpFile(dir_ / "selftest.sfc");
    uint8_t d[32];
    sha256_compute(rom.data(), rom.size(), d);
    // Room for 64 hex digits, two for each of the 32 digest bytes, and the closing NUL.
    char hex[65];
    hash_to_hex(d, 32, hex);
    sha_ = hex;
    // Eight digits and the NUL; %08x keeps leading zeros, so the text has the same length for
    // every checksum.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", crc32_compute(rom.data(), rom.size()));
    crc_ = crc;
    Write(dir_ / "config.ini", "");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Builds the manifest's text up to the end of its [[target]] table and appends features as it
  // stands. That text must open with a table header of its own, or its keys would fall into
  // [[target]]. The digest comes from sha_, so SetUp must have run; nothing is escaped, so a quote
  // in id or version would break the TOML.
  std::string Package(const std::string &id, const std::string &version, const std::string &features) {
    return "format_version = 1\nid = \"" + id + "\"\nversion = \"" + version + "\"\nname = \"" + id +
           "\"\n\n[[target]]\ngame_id = \"tindral-jpn\"\nrom_sha256 = \"" + sha_ + "\"\n" + features;
  }
  fs::path Packages() const { return dir_ / "mods" / "preloaded" / "packages"; }

  // The ROM's digests go in through the environment, the SHA-256 being the same string that
  // Package writes into the manifest's target. Entries in extra follow the fixed ones. Checks for
  // missing text after a second Run need out_ to hold that run's output alone.
  int Run(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {TINDRAL_PROGRAM, "--config", "config.ini", "selftest.sfc"};
    std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_LAUNCHER=1",
                                    "QUILLON_RUN_FRAMES=12", "TND_ROM_SHA256=" + sha_, "TND_ROM_CRC32=" + crc_};
    env.insert(env.end(), extra.begin(), extra.end());
    return RunProgramIn(dir_, argv, env, &out_);
  }

  fs::path dir_;
  std::string sha_, crc_, out_;
};

TEST_F(ProgramMods, ReportsTheEnabledFeatureAtStart) {
  Write(Packages() / "hud.pack" / "1.0.0" / "manifest.toml",
        Package("hud.pack", "1.0.0",
                "\n[[feature]]\nid = \"bigger-numbers\"\nname = \"Bigger numbers\"\n"
                "\n[[option]]\nfeature = \"bigger-numbers\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = \"integer\"\n"
                "default = 2\nmin = 1\nmax = 4\n"));
  // Installed but absent from the saved selection, and its feature has no default_enabled, so it
  // must not be reported as enabled.
  Write(Packages() / "rules.pack" / "2.1" / "manifest.toml",
        Package("rules.pack", "2.1", "\n[[feature]]\nid = \"no-items\"\nname = \"No items\"\n"));
  // The stored 3 lies within 1 to 4 and differs from the default 2, so scale=3 in the output can
  // only come from this file.
  Write(dir_ / "mods" / "preloaded" / "state.toml",
        "format_version = 1\n\n[[feature]]\npackage_id = \"hud.pack\"\nid = \"bigger-numbers\"\nenabled = true\n"
        "\n[feature.values]\nscale = \"3\"\n");
  ASSERT_EQ(Run(), 0) << out_;
  // The newline ends the value: without it, scale=30 would match too.
  EXPECT_NE(out_.find("mods: enabled hud.pack@1.0.0/bigger-numbers scale=3\n"), std::string::npos) << out_;
  EXPECT_EQ(out_.find("rules.pack@"), std::string::npos) << out_;
  EXPECT_NE(out_.find("exit: RUN_FRAMES reached after 12 frames"), std::string::npos) << out_;
  // The commit saved the selection with every package's version.
  const std::string saved = SlurpFile(dir_ / "mods" / "preloaded" / "state.toml");
  // The state written above has no [[package]] table, so finding one shows that the program
  // rewrote the file.
  EXPECT_NE(saved.find("[[package]]\nid = \"rules.pack\"\nversion = \"2.1\""), std::string::npos) << saved;
}

TEST_F(ProgramMods, AMusicPackOutsideItsPackageIsRefusedWithAMessage) {
  Write(Packages() / "music.pack" / "1" / "manifest.toml",
        Package("music.pack", "1",
                "\n[[feature]]\nid = \"music\"\nname = \"Music\"\ndefault_enabled = true\n"
                "\n[[resource]]\nfeature = \"music\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
                "identity = \"snes.msu1.pack\"\n"));
  // The folder exists, so the refusal is not about a missing path.
  fs::create_directories(dir_ / "elsewhere");
  // Counted from the version folder, the five steps up pass music.pack, packages, preloaded and
  // mods and end in dir_, so the path names dir_/elsewhere.
  Write(dir_ / "mods" / "preloaded" / "state.toml",
        "format_version = 1\n\n[[feature]]\npackage_id = \"music.pack\"\nid = \"music\"\nenabled = true\n"
        "\n[[resource]]\npackage_id = \"music.pack\"\nfeature_id = \"music\"\nid = \"pack\"\n"
        "path = \"../../../../../elsewhere\"\n");
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_NE(out_.find("mods: Music pack not used: music.pack"), std::string::npos)
      << out_;
  // Only the resource is turned down; the feature itself stays enabled.
  EXPECT_NE(out_.find("mods: enabled music.pack@1/music"), std::string::npos) << out_;
}

TEST_F(ProgramMods, ATranslationPackageRewritesTheTextOnScreen) {
  // The table's addr counts bytes: word $05AC times 2 is 0x0B58. Its src_hex holds four two-byte
  // entries, and FALA encodes to four as well: 04 00, 02 00, 06 00, 02 00.
  Write(Packages() / "pt.pack" / "1.0" / "manifest.toml",
        Package("pt.pack", "1.0",
                "\n[[feature]]\nid = \"text\"\nname = \"Portuguese text\"\ndefault_enabled = true\n"
                "\n[[resource]]\nfeature = \"text\"\nid = \"table\"\nlabel = \"Table\"\n"
                "identity = \"snes.text.table\"\n"));
  // The self-test's PASS (map word $05AC) becomes FALA through its own font.
  Write(Packages() / "pt.pack" / "1.0" / "table.txt",
        "default_lang = \"pt\"\n[[glyph]]\nchar = \"F\"\nhex = \"04 00\"\n[[glyph]]\nchar = \"A\"\nhex = \"02 00\"\n"
        "[[glyph]]\nchar = \"L\"\nhex = \"06 00\"\n[[vram_patch]]\naddr = 0x0B58\n"
        "src_hex = \"01 00 02 00 03 00 03 00\"\npt = \"FALA\"\n");
  // No [[feature]] entry here: default_enabled in the manifest switches the feature on.
  Write(dir_ / "mods" / "preloaded" / "state.toml",
        "format_version = 1\n\n[[resource]]\npackage_id = \"pt.pack\"\nfeature_id = \"text\"\nid = \"table\"\n"
        "path = \"table.txt\"\n");
  // Frame 10 falls within the 12 frames that Run asks for, and both runs use the same frame, so
  // the pictures differ by the translation alone.
  std::vector<std::string> shot = {"QUILLON_SCREENSHOT=shot.ppm", "QUILLON_SCREENSHOT_FRAME=10"};
  ASSERT_EQ(Run(shot), 0) << out_;
  EXPECT_NE(out_.find("mods: translation pt from pt.pack"), std::string::npos) << out_;
  // Read now, since the second run writes to the same file name.
  const std::string translated = SlurpFile(dir_ / "shot.ppm");
  // The same run with the feature off shows the untranslated picture.
  Write(dir_ / "mods" / "preloaded" / "state.toml",
        "format_version = 1\n\n[[feature]]\npackage_id = \"pt.pack\"\nid = \"text\"\nenabled = false\n");
  ASSERT_EQ(Run(shot), 0) << out_;
  EXPECT_EQ(out_.find("mods: translation"), std::string::npos) << out_;
  const std::string plain = SlurpFile(dir_ / "shot.ppm");
  ASSERT_EQ(translated.size(), plain.size());
  // With the sizes equal, the difference lies in the picture's content. A first picture left in
  // place by the second run would compare equal and fail here.
  EXPECT_NE(translated, plain);
}

// What a killed install or state write left goes at the next start, and a
// stored value the manifest does not allow falls back to the default with a
// notice in the window.
TEST_F(ProgramMods, LeftoversGoAndADamagedStoredValueFallsBackToTheDefault) {
  Write(Packages() / "hud.pack" / "1.0.0" / "manifest.toml",
        Package("hud.pack", "1.0.0",
                "\n[[feature]]\nid = \"bigger-numbers\"\nname = \"Bigger numbers\"\n"
                "\n[[option]]\nfeature = \"bigger-numbers\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = \"integer\"\n"
                "default = 2\nmin = 1\nmax = 4\n"));
  // 99 is above the option's max of 4, so the run must report the default 2.
  Write(dir_ / "mods" / "preloaded" / "state.toml",
        "format_version = 1\n\n[[feature]]\npackage_id = \"hud.pack\"\nid = \"bigger-numbers\"\nenabled = true\n"
        "\n[feature.values]\nscale = \"99\"\n");
  Write(dir_ / "mods" / "preloaded" / ".staging-4242" / "manifest.toml", "half unpacked");
  Write(dir_ / "mods" / "preloaded" / "state.toml.tmp999999999-3", "half written");
  const std::string manifest = SlurpFile(Packages() / "hud.pack" / "1.0.0" / "manifest.toml");
  ASSERT_EQ(Run(), 0) << out_;
  EXPECT_NE(out_.find("mods: enabled hud.pack@1.0.0/bigger-numbers scale=2\n"), std::string::npos) << out_;
  EXPECT_NE(out_.find("window notice: hud.pack: Scale is outside its allowed range; the default (2) is used"),
            std::string::npos)
      << out_;
  // Said once on the terminal (and once in the window), not at reading and again at the commit.
  const std::string line = "mods: hud.pack: Scale is outside its allowed range; the default (2) is used\n";
  // The leading "mods: " keeps the window notice, which carries the same sentence, from being
  // counted. The second search starts one character past the first hit, so it finds only a repeat.
  const size_t first = out_.find(line);
  EXPECT_NE(first, std::string::npos) << out_;
  EXPECT_EQ(out_.find(line, first + 1), std::string::npos) << out_;
  EXPECT_FALSE(fs::exists(dir_ / "mods" / "preloaded" / ".staging-4242"));
  EXPECT_FALSE(fs::exists(dir_ / "mods" / "preloaded" / "state.toml.tmp999999999-3"));
  EXPECT_EQ(SlurpFile(Packages() / "hud.pack" / "1.0.0" / "manifest.toml"), manifest) << "the package is untouched";
  // The refused value must not survive in the saved state either.
  EXPECT_EQ(SlurpFile(dir_ / "mods" / "preloaded" / "state.toml").find("scale = \"99\""), std::string::npos);
}

}  // namespace
#endif
