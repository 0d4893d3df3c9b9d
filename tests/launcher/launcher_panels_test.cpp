// The panel registry, the shared text shortener, the link scheme rule, the
// game card's art budget and browse caption.
#include "launcher/launcher_imgui/launcher_panels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/model/launcher_model.h"

namespace {

// Ten pixels a byte ("…" is three bytes, so thirty).
float ten_per_byte(const char *t) { return 10.0f * float(std::strlen(t)); }

TEST(PanelRegistry, FindTable) {
  EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
  EXPECT_EQ(launcher_panel_find(""), nullptr);
  EXPECT_EQ(launcher_panel_find("Game"), nullptr);
  EXPECT_EQ(launcher_panel_find("games"), nullptr);
  EXPECT_EQ(launcher_panel_find("controller_config"), &kPanelRegistry[11]);
  EXPECT_EQ(launcher_panel_find("game"), &kPanelRegistry[0]);
  EXPECT_EQ(launcher_panels_all(), &kPanelRegistry[0]);
  const char *order[kPanelCount] = {"game",  "controller", "identity", "save",    "tpak",    "video",
                                    "audio", "input",      "system",   "solar",   "hotkeys", "controller_config"};
  const int pages[kPanelCount] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2};
  for (int i = 0; i < kPanelCount; ++i) {
    EXPECT_STREQ(kPanelRegistry[i].name, order[i]);
    EXPECT_EQ(kPanelRegistry[i].page, pages[i]) << order[i];
    EXPECT_NE(kPanelRegistry[i].draw, nullptr);
  }
}

TEST(PanelRegistry, Availability) {
  auto m = std::make_unique<LauncherModel>();
  std::memset(m.get(), 0, sizeof *m);
  EXPECT_FALSE(launcher_panel_available(nullptr, m.get()));
  EXPECT_TRUE(launcher_panel_available(launcher_panel_find("game"), m.get()));  // no test: always
  EXPECT_FALSE(avail_save(m.get()));                                           // no profile
  m->profile = &kSystemProfileSnes;
  EXPECT_FALSE(avail_save(m.get()));  // a battery-save profile without a save path
  m->sram_offered = 1;
  EXPECT_TRUE(avail_save(m.get()));
  m->sram_offered = 0;
  m->profile = &kSystemProfilePsx;  // memory cards
  EXPECT_TRUE(avail_save(m.get()));
  EXPECT_FALSE(launcher_panel_available(launcher_panel_find("identity"), m.get()));
  m->identity_offered = 1;
  EXPECT_TRUE(launcher_panel_available(launcher_panel_find("identity"), m.get()));
}

TEST(ElideLeft, Table) {
  struct Case {
    const char *text;
    float width;
    const char *want;
  } cases[] = {
      {"abc", 30, "abc"},                  // fits whole
      {"abcdef", 60, "abcdef"},
      {"abcdefg", 60, "\xE2\x80\xA6" "efg"},  // 30 for the ellipsis leaves three bytes
      {"abcdef", 59, "\xE2\x80\xA6" "ef"},
      {"abcdef", 40, "\xE2\x80\xA6" "f"},
      {"abcdef", 35, "\xE2\x80\xA6"},       // nothing fits beside it
      {"a", 5, "\xE2\x80\xA6"},             // a one-byte text that does not fit
      {"", 0, ""},
  };
  for (const Case &c : cases) {
    char out[64];
    EXPECT_STREQ(elide_left_measured(c.text, c.width, out, sizeof out, ten_per_byte), c.want) << c.text << c.width;
  }
  // A name with a two-byte letter: the cut falls before it, never inside it.
  char out[64];
  EXPECT_STREQ(elide_left_measured("ab\xC3\xA9" "cd", 59, out, sizeof out, ten_per_byte), "\xE2\x80\xA6" "cd");
  EXPECT_STREQ(elide_right_measured("ab\xC3\xA9" "cd", 50, out, sizeof out, ten_per_byte), "ab\xE2\x80\xA6");
  char small[3];
  EXPECT_STREQ(elide_left_measured("abcdef", 59, small, sizeof small, ten_per_byte), "\xE2\x80");  // cut to the buffer
}

TEST(ElideRight, KeepsTheBeginning) {
  char out[64];
  EXPECT_STREQ(elide_right_measured("save_file.srm", 130, out, sizeof out, ten_per_byte), "save_file.srm");
  EXPECT_STREQ(elide_right_measured("save_file.srm", 80, out, sizeof out, ten_per_byte), "save_\xE2\x80\xA6");
  EXPECT_STREQ(elide_right_measured("save_file.srm", 20, out, sizeof out, ten_per_byte), "\xE2\x80\xA6");
}

TEST(Links, OnlyHttpAndHttpsOpen) {
  struct Case {
    const char *url;
    bool want;
  } cases[] = {{"https://example.org/", true}, {"HTTP://example.org", true}, {"http://", false},
               {"file:///etc/passwd", false},  {"javascript:alert(1)", false}, {"ftp://x", false},
               {"steam://run/1", false},       {"httpx://x", false},          {" https://x", false},
               {"", false},                    {nullptr, false}};
  for (const Case &c : cases) EXPECT_EQ(launcher_link_url_allowed(c.url), c.want) << (c.url ? c.url : "null");
  EXPECT_FALSE(launcher_open_link("file:///etc/passwd"));
}

TEST(GameCard, ArtBudget) {
  EXPECT_EQ(launcher_game_art_height(2000, 24, 198), 368);         // a tall page: capped
  EXPECT_EQ(launcher_game_art_height(600, 24, 198), 600 - 48 - 198);
  EXPECT_EQ(launcher_game_art_height(48 + 198 + 96, 24, 198), 96);  // exactly the least
  EXPECT_EQ(launcher_game_art_height(48 + 198 + 95, 24, 198), 0);   // under it: no art
}

TEST(GameCard, BoxArtKeepsItsAspectWithinTheCard) {
  float w = 0, h = 0;
  launcher_game_art_size(300, 400, 368, 352, &w, &h);  // a portrait box: the art height rules
  EXPECT_FLOAT_EQ(w, 276);
  EXPECT_FLOAT_EQ(h, 368);
  launcher_game_art_size(800, 400, 368, 352, &w, &h);  // wider than the card: the card's width rules
  EXPECT_FLOAT_EQ(w, 352);
  EXPECT_FLOAT_EQ(h, 176);
}

TEST(GameCard, BrowseCaption) {
  auto m = std::make_unique<LauncherModel>();
  std::memset(m.get(), 0, sizeof *m);
  char out[48];
  launcher_game_browse_label(m.get(), out, sizeof out);
  EXPECT_STREQ(out, "Browse For ROM");
  m->sbi_pair = [](const char *, const char *, char *, size_t, char *, size_t) { return 0; };
  launcher_game_browse_label(m.get(), out, sizeof out);
  EXPECT_STREQ(out, "Browse For ROM / SBI");
  m->sbi_pair = nullptr;
  m->item_word = "Disc";
  static const RecompLauncherCDisc discs[2] = {{0, nullptr, nullptr}, {0, nullptr, nullptr}};
  m->discs = discs;
  m->disc_count = 2;
  m->disc_selected = 1;
  launcher_game_browse_label(m.get(), out, sizeof out);
  EXPECT_STREQ(out, "Browse For Disc 2");
}

}  // namespace
