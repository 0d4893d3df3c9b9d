// The moderation list and its file: levels, order, the file's sections, a
// hand-edited file, and names from the lobby that try to forge lines.
#include "launcher/launcher_moderation.h"

#include <gtest/gtest.h>

#include <string>

#include "launcher_fixture.h"

namespace {

using launcher_test::ReadFile;
using launcher_test::WriteFile;

// The moderation list belongs to the process and not to the fixture, so it is reset on both sides
// of each test; entries would otherwise carry over into the next one.
class LauncherModerationTest : public launcher_test::WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    recomp_moderation_reset();
  }
  void TearDown() override {
    recomp_moderation_reset();
    WorkDir::TearDown();
  }
  // The null pointers leave out the name and the level. The buffer starts zeroed, so the returned
  // text is terminated even when nothing was written to it.
  std::string IdAt(int i) {
    char id[40] = {};
    recomp_moderation_get(i, id, sizeof id, nullptr, 0, nullptr);
    return id;
  }
};

TEST_F(LauncherModerationTest, SaveBeforeLoadFails) {
  // Until a load has named the folder there is no place to write to, so save answers -1.
  EXPECT_EQ(recomp_moderation_save(), -1);
  recomp_moderation_set("acct1", "Bob", 2);  // not loaded: kept in memory, no file
  EXPECT_FALSE(std::filesystem::exists(Path("moderation.ini")));
}

TEST_F(LauncherModerationTest, LevelsOrderAndSections) {
  recomp_moderation_load(base_.c_str());
  recomp_moderation_set("a1", "Ann", 1);
  recomp_moderation_set("b2", "Ben", 1);
  recomp_moderation_set("c3", "Cy", 2);
  EXPECT_EQ(recomp_moderation_is_ignored("c3"), 1);  // blocked counts as ignored
  EXPECT_EQ(recomp_moderation_is_blocked("a1"), 0);
  EXPECT_EQ(recomp_moderation_level("A1"), 0);  // ids match exactly
  recomp_moderation_set("b2", "", 2);           // block an ignored player; the name stays
  const std::string file = ReadFile(Path("moderation.ini"));
  // Finding the section header also measures the comment block before it: editing that block by
  // one byte changes the expected offset.
  const size_t header = std::string(file).find("\n[ignored]");
  EXPECT_EQ(header, 561u);  // the comment block is 561 bytes
  EXPECT_NE(file.find("[ignored]\na1 = Ann\n\n[blocked]\nb2 = Ben\nc3 = Cy\n"), std::string::npos) << file;

  // Level 0 removes an entry. Of a1, b2, c3 the last moves into slot 0 and b2 stays at 1, so the
  // order is not that of insertion after a removal. A section left without entries loses its
  // header as well.
  recomp_moderation_set("a1", nullptr, 0);  // the last entry takes the removed one's place
  ASSERT_EQ(recomp_moderation_count(), 2);
  EXPECT_EQ(IdAt(0), "c3");
  EXPECT_EQ(IdAt(1), "b2");
  EXPECT_EQ(ReadFile(Path("moderation.ini")).find("\n[ignored]\n"), std::string::npos);

  char list[16];
  // The result is the length of the full list without its terminator, 2 + 1 + 2 = 5, whatever the
  // buffer holds. A caller can ask with null first, or compare the result with its buffer to
  // notice a cut list.
  EXPECT_EQ(recomp_moderation_blocked_list(nullptr, 0), 5u);
  EXPECT_EQ(recomp_moderation_blocked_list(list, sizeof list), 5u);
  EXPECT_STREQ(list, "c3;b2");
  EXPECT_EQ(recomp_moderation_blocked_list(list, 5), 5u);  // "c3;b2" needs 6 bytes: only whole ids
  EXPECT_STREQ(list, "c3");
}

TEST_F(LauncherModerationTest, HostileNamesCannotAddLines) {
  recomp_moderation_load(base_.c_str());
  // Line breaks are taken out of the name, so the text stays on one line of the file. Loading that
  // file again is the real check: one entry comes back, and friend is not among the blocked.
  recomp_moderation_set("victim", "x\n[blocked]\nfriend = y\r", 1);
  recomp_moderation_set("bad\nid", "z", 2);  // an id that could not be one line
  recomp_moderation_load(base_.c_str());
  EXPECT_EQ(recomp_moderation_count(), 1);
  EXPECT_EQ(recomp_moderation_level("victim"), 1);
  EXPECT_EQ(recomp_moderation_level("friend"), 0);
  char name[64];
  recomp_moderation_get(0, nullptr, 0, name, sizeof name, nullptr);
  EXPECT_STREQ(name, "x[blocked]friend = y");
}

TEST_F(LauncherModerationTest, ReadsAHandEditedFile) {
  // Three entries are expected: quiet1 and empty_name at level 1, loner at level 2. Blanks and a
  // carriage return around a value are trimmed, a line without an equals sign is an id with no
  // name, and lines under an unknown section are skipped, as is an id of 40 characters.
  WriteFile(Path("moderation.ini"),
            "# mine\n"
            "[ignored]\r\n"
            "  quiet1 =   Q  \r\n"
            "empty_name =\n"
            "\n"
            "[other]\n"
            "skipped = S\n"
            "[blocked]\n"
            "   loner\n"
            "; note\n" +
                std::string(40, 'x') + " = too long an id\n");
  recomp_moderation_load(base_.c_str());
  ASSERT_EQ(recomp_moderation_count(), 3);
  char id[40], name[64];
  int level = 0;
  ASSERT_TRUE(recomp_moderation_get(0, id, sizeof id, name, sizeof name, &level));
  EXPECT_STREQ(id, "quiet1");
  EXPECT_STREQ(name, "Q");
  EXPECT_EQ(level, 1);
  ASSERT_TRUE(recomp_moderation_get(1, id, sizeof id, name, sizeof name, &level));
  EXPECT_STREQ(id, "empty_name");
  EXPECT_STREQ(name, "");
  EXPECT_EQ(recomp_moderation_level("loner"), 2);
  EXPECT_EQ(recomp_moderation_level("skipped"), 0);
  EXPECT_FALSE(recomp_moderation_get(3, id, sizeof id, name, sizeof name, &level));
}

TEST_F(LauncherModerationTest, StopsAt512Entries) {
  recomp_moderation_load(base_.c_str());
  // Of 520 adds, id0 to id511 are kept and the last eight are dropped. The second load shows that
  // the file holds the same 512.
  for (int i = 0; i < 520; i++) recomp_moderation_set(("id" + std::to_string(i)).c_str(), "n", 2);
  EXPECT_EQ(recomp_moderation_count(), kModerationMaxEntries);
  recomp_moderation_load(base_.c_str());
  EXPECT_EQ(recomp_moderation_count(), kModerationMaxEntries);
  EXPECT_EQ(recomp_moderation_level("id511"), 2);
  EXPECT_EQ(recomp_moderation_level("id512"), 0);
}

}  // namespace
