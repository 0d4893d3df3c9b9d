// The model's writes to the player's files and its play gates: battery-save
// import and clear (each keeps a ".bak"), the password record, the MSU-1
// patched copy, the skip switch and can_launch.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "launcher/model/launcher_model.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/support/rom_builder.h"

namespace {

using launcher_test::ReadFile;
using launcher_test::WorkDir;
using launcher_test::WriteBytes;
using launcher_test::WriteFile;

// Each case works on its own zeroed model. save_ is a member because the model's path fields are
// given its c_str(): set it before handing the pointer over and do not reassign it afterwards, or
// the model is left with a dangling path.
class ModelFiles : public WorkDir {
 protected:
  void SetUp() override {
    // This override replaces the base's SetUp, so the base has to be called explicitly, before
    // anything uses the work folder.
    WorkDir::SetUp();
    m_ = std::make_unique<LauncherModel>();
    std::memset(m_.get(), 0, sizeof *m_);
    m_->profile = &kSystemProfileSnes;
  }
  std::unique_ptr<LauncherModel> m_;
  std::string save_;
};

// The backup is always one step behind: after importing NEW and then THIRD, the save is THIRD and
// the .bak is NEW.
TEST_F(ModelFiles, ImportKeepsTheOldSaveThenCopies) {
  save_ = Path("game.srm");
  m_->sram_offered = 1;
  m_->sram_path = save_.c_str();
  WriteFile(Path("other.srm"), "NEW");
  launcher_model_import_sram(m_.get(), Path("other.srm").c_str());
  EXPECT_EQ(ReadFile(save_), "NEW");
  EXPECT_FALSE(std::filesystem::exists(save_ + ".bak"));  // nothing to keep the first time
  WriteFile(Path("third.srm"), "THIRD");
  launcher_model_import_sram(m_.get(), Path("third.srm").c_str());
  EXPECT_EQ(ReadFile(save_), "THIRD");
  EXPECT_EQ(ReadFile(save_ + ".bak"), "NEW");
  // The source must prove readable before the backup is touched. Otherwise .bak would now hold
  // THIRD and the only copy of NEW would be gone.
  launcher_model_import_sram(m_.get(), Path("missing.srm").c_str());  // unreadable: nothing changes
  EXPECT_EQ(ReadFile(save_), "THIRD");
  EXPECT_EQ(ReadFile(save_ + ".bak"), "NEW");
}

TEST_F(ModelFiles, ClearKeepsABackupAndRemoves) {
  save_ = Path("game.srm");
  m_->sram_offered = 1;
  m_->sram_path = save_.c_str();
  launcher_model_clear_sram(m_.get());  // no save: nothing
  EXPECT_FALSE(std::filesystem::exists(save_ + ".bak"));
  WriteFile(save_, "SAVE");
  // A write the game cut off would otherwise be read as its newest save.
  WriteFile(save_ + ".tmp", "CUT OFF");
  // The backup must come from the save itself, not from the .tmp beside it, and both files must be
  // gone afterwards.
  launcher_model_clear_sram(m_.get());
  EXPECT_FALSE(std::filesystem::exists(save_));
  EXPECT_FALSE(std::filesystem::exists(save_ + ".tmp"));
  EXPECT_EQ(ReadFile(save_ + ".bak"), "SAVE");
}

// Import takes only a file of the game's own battery-save size (from the
// chosen game file's header: code 5 is 1,024 << 5 = 32,768 bytes), and says
// why it takes nothing else; without a game file only the bounds hold.
TEST_F(ModelFiles, ImportTakesOnlyABatterySaveOfTheGamesSize) {
  // The image is 0x40000 = 262,144 bytes, which agrees with the header's ROM size code 8: 1,024 <<
  // 8 = 262,144.
  test_support::RomBuilder rom(test_support::RomLayout::kLoRom, 0x40000);
  rom.header().chipset = 0x02;
  rom.header().rom_size_code = 0x08;
  rom.header().ram_size_code = 0x05;
  rom.reset(0x8000);
  WriteBytes(Path("game.sfc"), rom.build());
  save_ = Path("game.srm");
  m_->sram_offered = 1;
  m_->sram_path = save_.c_str();
  // Import needs both the flag and the path to reach the header. The end of this case clears only
  // the flag, and rom_path alone then no longer brings in a size.
  m_->rom_loaded = 1;
  std::snprintf(m_->rom_path, sizeof m_->rom_path, "%s", Path("game.sfc").c_str());
  // The old save is all 'S' and the imported files all 'I', so a partial overwrite would show too.
  WriteFile(save_, std::string(32768, 'S'));
  // The cases share one save, and the only accepted file comes last, so each refusal is compared
  // with the untouched original. longer.srm is a single byte over, so the size must match exactly.
  // huge.srm breaks both the game's size and the general limit, and the note names the limit.
  struct Case {
    const char *name;
    size_t size;  // bytes of the file to import; 0: empty
    const char *note;
  } cases[] = {
      {"tiny.srm", 100, "Not imported: tiny.srm is 100 bytes; this game's battery save is 32768 bytes."},
      {"longer.srm", 32769, "Not imported: longer.srm is 32769 bytes; this game's battery save is 32768 bytes."},
      {"huge.srm", 64u << 20, "Not imported: huge.srm is larger than any battery save (at most 512 KiB)."},
      {"empty.srm", 0, "Not imported: empty.srm is empty."},
      {"right.srm", 32768, "Imported right.srm as the game's save."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path(c.name), std::string(c.size, 'I'));
    launcher_model_import_sram(m_.get(), Path(c.name).c_str());
    EXPECT_STREQ(m_->sram_note, c.note);
    if (c.size != 32768) {
      EXPECT_EQ(ReadFile(save_), std::string(32768, 'S')) << "nothing changed";
    }
    std::filesystem::remove(Path(c.name));
  }
  EXPECT_EQ(ReadFile(save_), std::string(32768, 'I'));
  launcher_model_import_sram(m_.get(), Path("missing.srm").c_str());
  EXPECT_STREQ(m_->sram_note, "Not imported: missing.srm cannot be read (No such file or directory).");
  // No game file chosen: the size cannot be known, the bounds still hold.
  m_->rom_loaded = 0;
  // The same 100 bytes that were refused above are accepted now.
  WriteFile(Path("tiny.srm"), std::string(100, 'T'));
  launcher_model_import_sram(m_.get(), Path("tiny.srm").c_str());
  EXPECT_STREQ(m_->sram_note, "Imported tiny.srm as the game's save.");
}

// A fresh installation has no saves/ folder yet: Import makes it, and every
// outcome is said on the card.
TEST_F(ModelFiles, ImportOnAFreshInstallMakesTheSaveFolderAndSaysWhatHappened) {
  // The result is read back through Path("saves/save.srm"), so this case relies on the work folder
  // being the current directory.
  save_ = "saves/save.srm";  // relative, as the program gives it
  m_->sram_offered = 1;
  m_->sram_path = save_.c_str();
  WriteFile(Path("mine.srm"), "MINE");
  launcher_model_import_sram(m_.get(), Path("mine.srm").c_str());
  EXPECT_EQ(ReadFile(Path("saves/save.srm")), "MINE");
  EXPECT_STREQ(m_->sram_note, "Imported mine.srm as the game's save.");
  EXPECT_EQ(m_->sram_note_failed, 0);
  launcher_model_import_sram(m_.get(), Path("missing.srm").c_str());
  EXPECT_STREQ(m_->sram_note, "Not imported: missing.srm cannot be read (No such file or directory).");
  EXPECT_EQ(m_->sram_note_failed, 1);
  // A file where the folder should be: said, nothing written.
  std::filesystem::remove_all(Path("saves"));
  WriteFile(Path("saves"), "not a folder");
  launcher_model_import_sram(m_.get(), Path("mine.srm").c_str());
  // rfind with position 0 is a prefix test: the note has to report a refusal, but its reason is
  // left open.
  EXPECT_EQ(std::string(m_->sram_note).rfind("Not imported: ", 0), 0u) << m_->sram_note;
  EXPECT_EQ(ReadFile(Path("saves")), "not a folder");
}

// Clear asks first; only the answer clears.
TEST_F(ModelFiles, ClearAsksFirst) {
  save_ = Path("game.srm");
  m_->sram_offered = 1;
  m_->sram_path = save_.c_str();
  // The request looks for the file first, so the question is raised only when there is a save to
  // lose.
  launcher_model_request_clear_sram(m_.get());
  EXPECT_EQ(m_->confirm_clear_sram, 0) << "nothing to clear, nothing to ask";
  WriteFile(save_, "SAVE");
  launcher_model_request_clear_sram(m_.get());
  EXPECT_EQ(m_->confirm_clear_sram, 1);
  EXPECT_EQ(ReadFile(save_), "SAVE");
  launcher_model_cancel_clear_sram(m_.get());
  EXPECT_EQ(m_->confirm_clear_sram, 0);
  EXPECT_EQ(ReadFile(save_), "SAVE");
  launcher_model_request_clear_sram(m_.get());
  // Clearing also takes the question down; no separate cancel is needed.
  launcher_model_clear_sram(m_.get());
  EXPECT_EQ(m_->confirm_clear_sram, 0);
  EXPECT_FALSE(std::filesystem::exists(save_));
  EXPECT_STREQ(m_->sram_note, "Save cleared; the old one is kept as game.srm.bak.");
}

TEST_F(ModelFiles, PasswordRecordRoundTrips) {
  save_ = Path("pw.bin");
  // The record sits at offset 16 of a file that does not exist yet. The commit has to create it at
  // its full 64 bytes, not just up to the end of the record.
  m_->password_record_path = save_.c_str();
  m_->password_record_offset = 16;
  m_->password_file_size = 64;
  // The space and tab between the last two groups come out as a single dash, so typed separators
  // are normalised before the password is kept.
  launcher_model_password_commit(m_.get(), "1234-5678 \t8765");
  EXPECT_STREQ(m_->game_password, "1234-5678-8765");
  EXPECT_EQ(ReadFile(save_).size(), 64u);
  // Too few groups, a digit too many, a 9 and a letter: each is refused, and the password accepted
  // before stays in the model.
  for (const char *bad : {"1234", "1234-5678-87651", "9234-5678-8765", "1234-5678-876a"}) {
    launcher_model_password_commit(m_.get(), bad);
    EXPECT_STREQ(m_->game_password, "1234-5678-8765") << bad;
  }
  std::string text_path = Path("pw.txt");
  // A second model, because this one keeps its password as text. The four-digit groups are not
  // required here; the line break inside the input is dropped, and the file gets one at its end.
  auto t = std::make_unique<LauncherModel>();
  std::memset(t.get(), 0, sizeof *t);
  t->password_text_path = text_path.c_str();
  launcher_model_password_commit(t.get(), "GOLD\nKEY");
  EXPECT_EQ(ReadFile(text_path), "GOLDKEY\n");  // one line, always
  EXPECT_STREQ(t->game_password, "GOLDKEY");
}

TEST_F(ModelFiles, Msu1PatchWritesACopyBesideTheGameAndSelectsIt) {
  std::vector<uint8_t> rom(0x8000, 0);
  WriteBytes(Path("game.sfc"), rom);
  // An IPS patch with one record: "PATCH", the three-byte offset 0x000010, the two-byte length
  // 0x0002, the data AB CD, then "EOF". Bytes 0x10 and 0x11 of the copy must change, and its size
  // must not.
  const std::vector<uint8_t> ips = {'P', 'A', 'T', 'C', 'H', 0x00, 0x00, 0x10, 0x00, 0x02, 0xAB, 0xCD, 'E', 'O', 'F'};
  WriteBytes(Path("msu1.ips"), ips);
  std::string patch = Path("msu1.ips");
  m_->msu1_patch_path = patch.c_str();
  m_->rom_loaded = 1;
  std::snprintf(m_->rom_path, sizeof m_->rom_path, "%s", Path("game.sfc").c_str());
  m_->msu1_patch_offer = 1;
  launcher_model_apply_msu1_patch(m_.get());
  const std::string copy = ReadFile(Path("game.msu1.sfc"));
  ASSERT_EQ(copy.size(), rom.size());
  EXPECT_EQ(uint8_t(copy[0x10]), 0xAB);
  EXPECT_EQ(uint8_t(copy[0x11]), 0xCD);
  EXPECT_EQ(ReadFile(Path("game.sfc")), std::string(rom.begin(), rom.end()));  // the original untouched
  EXPECT_EQ(std::string(m_->rom_path), Path("game.msu1.sfc"));
  EXPECT_EQ(m_->msu1_patch_offer, 0);

  m_->msu1_patch_offer = 1;
  WriteFile(patch, "not a patch");
  // The first patch left rom_path on the copy, so it is set back to the original before the second
  // try.
  std::snprintf(m_->rom_path, sizeof m_->rom_path, "%s", Path("game.sfc").c_str());
  launcher_model_apply_msu1_patch(m_.get());
  EXPECT_EQ(m_->msu1_patch_offer, 1);  // a failed patch leaves the offer open
  // Skipping closes the offer like a successful patch does, but also records that it was
  // dismissed.
  launcher_model_skip_msu1_patch(m_.get());
  EXPECT_EQ(m_->msu1_patch_offer, 0);
  EXPECT_EQ(m_->msu1_patch_dismissed, 1);
}

// With the switch off, a request only raises the question, and the setting changes on confirm.
// With it on, a request turns it off at once without asking.
TEST_F(ModelFiles, SkipSwitchAsksOnlyWhenTurningOn) {
  launcher_model_request_skip_toggle(m_.get());
  EXPECT_EQ(m_->settings.SkipLauncher, 0);
  EXPECT_EQ(m_->confirm_skip_launcher, 1);
  launcher_model_skip_confirm(m_.get());
  EXPECT_EQ(m_->settings.SkipLauncher, 1);
  EXPECT_EQ(m_->confirm_skip_launcher, 0);
  launcher_model_request_skip_toggle(m_.get());
  EXPECT_EQ(m_->settings.SkipLauncher, 0);
  EXPECT_EQ(m_->confirm_skip_launcher, 0);
}

// The checks build on one model, each step changing a field or two, so their order matters: a gate
// is first shown shut, then opened before the next one is tried.
TEST_F(ModelFiles, CanLaunchGates) {
  EXPECT_EQ(launcher_model_can_launch(nullptr), 0);
  EXPECT_EQ(launcher_model_can_launch(m_.get()), 0);  // no game file
  m_->rom_loaded = 1;
  m_->rom_verdict = kRomVerdictUnreadable;
  EXPECT_EQ(launcher_model_can_launch(m_.get()), 0);
  m_->rom_verdict = kRomVerdictNotVerified;
  EXPECT_EQ(launcher_model_can_launch(m_.get()), 1);  // nothing to compare with
  // Once the host has given a CRC, an unknown dump is refused; without one, a file that could not
  // be verified was still allowed.
  m_->rom_crc32_given = 1;
  m_->rom_verdict = kRomVerdictUnknown;
  EXPECT_EQ(launcher_model_can_launch(m_.get()), 0);  // the host names its dump
  m_->rom_verdict = kRomVerdictVerified;
  EXPECT_EQ(launcher_model_can_launch(m_.get()), 1);
  m_->job_running = 1;
  EXPECT_EQ(launcher_model_can_launch(m_.get()), 0);
  m_->job_running = 0;
  m_->rom_patch_offered = 1;
  m_->settings.rom_patch_enabled = 1;
  EXPECT_EQ(launcher_model_can_launch(m_.get()), 0);
  // An enabled patch needs a path, but p.ips is never created here, so this gate asks only that a
  // path is set and not that the file exists.
  std::strcpy(m_->settings.rom_patch_path, "p.ips");
  EXPECT_EQ(launcher_model_can_launch(m_.get()), 1);
  EXPECT_EQ(launcher_model_visible_player_count(nullptr), 1);
  // The count is capped: 12 players show as 8, and a null model counts as 1.
  m_->players = 12;
  EXPECT_EQ(launcher_model_visible_player_count(m_.get()), 8);
  EXPECT_STREQ(launcher_view_name(5), "Assist Tools");
  // An index without a view gives an empty string, not null.
  EXPECT_STREQ(launcher_view_name(8), "");
}

}  // namespace
