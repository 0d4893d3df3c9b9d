// Pixels of the software-drawn menu, worked out by hand from the layout
// rules, the default theme's colours (channel x 255, fraction dropped) and
// the font's glyph bits.
#include "launcher/runtime_ui/runtime_ui_render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/runtime_ui/runtime_ui_state.h"

namespace {

struct MenuDeleter {
  void operator()(RecompRuntimeUi *ui) const { recomp_runtime_ui_destroy(ui); }
};
using Menu = std::unique_ptr<RecompRuntimeUi, MenuDeleter>;

// Default theme: link (0.604, 0.361, 1.0), surface (0.078, 0.102, 0.157),
// text (0.925, 0.933, 0.965), text_muted (0.529, 0.565, 0.659),
// border (0.169, 0.208, 0.314), control_hover (0.145, 0.188, 0.278).
constexpr uint32_t kLink = 0xFF9A5CFF;
constexpr uint32_t kText = 0xFFEBEDF6;
constexpr uint32_t kMuted = 0xFF8690A8;
constexpr uint32_t kBorder = 0xFF2B3550;
constexpr uint32_t kBar = 0xFF242F46;
// Grey 128 darkened by 130: 128 x 125 / 255 = 62.
constexpr uint32_t kDarkGrey = 0xFF3E3E3E;
// The panel over it at alpha 238: (62 x 17 + c x 238) / 255 for c = 19, 26, 40.
constexpr uint32_t kPanel = 0xFF151C29;

struct Frame {
  int w, h;
  std::vector<uint32_t> px;
  Frame(int width, int height) : w(width), h(height), px(size_t(width) * size_t(height), 0xFF808080u) {}
  uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
  void draw(RecompRuntimeUi *ui) { recomp_runtime_ui_render_argb8888(ui, px.data(), w, h, w * 4); }
};

struct Fixture {
  std::vector<std::string> labels;
  std::vector<RecompRuntimeUiItem> items;
  RecompRuntimeUiConfig config{};
  Menu ui;
  explicit Fixture(int rows, const char *subtitle = nullptr) {
    labels.resize(size_t(rows));
    items.resize(size_t(rows));
    for (int i = 0; i < rows; i++) {
      labels[size_t(i)] = std::string(1, char('A' + i));
      items[size_t(i)].id = labels[size_t(i)].c_str();
      items[size_t(i)].path = "Video";
      items[size_t(i)].label = labels[size_t(i)].c_str();
      items[size_t(i)].kind = RECOMP_RUNTIME_UI_ACTION;
    }
    config.items = items.data();
    config.item_count = items.size();
    config.subtitle = subtitle;
    ui.reset(recomp_runtime_ui_create(&config));
  }
};

TEST(RuntimeUiRender, ScaleDarkeningPanelAndTitleGlyph) {
  struct Case {
    int w, h, s;
  };
  for (const Case c : {Case{256, 224, 1}, Case{512, 448, 2}, Case{256, 239, 1}, Case{256, 100, 1}}) {
    Fixture fx(2);
    recomp_runtime_ui_open(fx.ui.get());
    Frame f(c.w, c.h);
    f.draw(fx.ui.get());
    const int s = c.s;
    const int pw = std::min(244 * s, c.w - 12 * s);
    const int x0 = (c.w - pw) / 2, y0 = 6 * s, L = x0 + 8 * s;
    EXPECT_EQ(f.at(0, 0), kDarkGrey) << c.w << "x" << c.h;
    EXPECT_EQ(f.at(x0, y0), kLink);                  // outline corner
    EXPECT_EQ(f.at(x0 + s - 1, y0 + s - 1), kLink);  // outline is s thick
    EXPECT_EQ(f.at(x0 + s, y0 + s), kPanel);
    // "SETTINGS": 'S' is 78217420F, row 0 = 01111, row 1 = 10000.
    EXPECT_EQ(f.at(L, 14 * s), kPanel);
    EXPECT_EQ(f.at(L + s, 14 * s), kLink);
    EXPECT_EQ(f.at(L + s + s - 1, 14 * s + s - 1), kLink);
    EXPECT_EQ(f.at(L, 15 * s), kLink);
    EXPECT_EQ(f.at(L + s, 15 * s), kPanel);
    // Header rule s rows from 30s.
    EXPECT_EQ(f.at(L, 30 * s), kBorder);
    EXPECT_EQ(f.at(L, 30 * s + s - 1), kBorder);
    EXPECT_EQ(f.at(L, 30 * s + s), kPanel);
  }
  // A dim of 1 darkens by 220: 128 x 35 / 255 = 17.
  Fixture fx(1);
  recomp_runtime_ui_open(fx.ui.get());
  recomp_runtime_ui_set_backdrop(fx.ui.get(), 1.0f, 0.0f);
  Frame f(256, 224);
  f.draw(fx.ui.get());
  EXPECT_EQ(f.at(0, 0), 0xFF111111u);
  EXPECT_EQ(f.at(8, 8), 0xFF111111u);  // opacity 0: no fill
  EXPECT_EQ(f.at(6, 6), kLink);        // the outline still
}

TEST(RuntimeUiRender, TwentyRowsNineShownWithTheSubtitleMovedDown) {
  // "SETTINGS" (48) + 33 characters (198) + 4 > 244 - 16: the subtitle drops 10.
  Fixture fx(20, "a very long subtitle for the menu");
  recomp_runtime_ui_open_section(fx.ui.get(), "Video");
  fx.ui->selected = 12;
  recomp_runtime_ui_set_status(fx.ui.get(), "Hi");
  Frame f(256, 224);
  f.draw(fx.ui.get());
  // Subtitle right-aligned at R - 198 = 242 - 198 = 44, y 24: 'A' row 0 = 01110.
  EXPECT_EQ(f.at(44, 24), kPanel);
  EXPECT_EQ(f.at(45, 24), kMuted);
  EXPECT_EQ(f.at(14, 40), kBorder);  // the rule moved down too
  EXPECT_EQ(f.at(14, 30), kPanel);
  // top 48, F = 190, V = 142 / 15 = 9: rows 4..12, 'E' first (row 0 11111).
  EXPECT_EQ(f.at(18, 48), kMuted);
  // The bar behind place 8 (y 168): rows 165..179, x 10..245.
  EXPECT_EQ(f.at(10, 165), kBar);
  EXPECT_EQ(f.at(245, 179), kBar);
  EXPECT_EQ(f.at(10, 164), kPanel);
  EXPECT_EQ(f.at(10, 180), kPanel);
  EXPECT_EQ(f.at(246, 170), kPanel);
  // 'M' (row 0 10001) in the text colour on the bar; its value ">" in link
  // at R - 6 = 236 (row 0 of '>' is 00100 ... 01000? '>' is 208208888: row 0 01000).
  EXPECT_EQ(f.at(14, 168), kText);
  EXPECT_EQ(f.at(15, 168), kBar);
  EXPECT_EQ(f.at(237, 168), kLink);
  // Place 9 stays empty: no 'N' at y 183.
  EXPECT_EQ(f.at(14, 183), kPanel);
  // Footer rule at F - 4 = 186; hint "UP/DOWN..." at (14, 193): 'U' row 0 10001.
  EXPECT_EQ(f.at(14, 186), kBorder);
  EXPECT_EQ(f.at(14, 193), kMuted);
  // Status "HI" right-aligned at 242 - 12 = 230, y 206: 'H' row 0 10001.
  EXPECT_EQ(f.at(230, 206), kLink);
  EXPECT_EQ(fx.ui->status_frames, 179);
}

TEST(RuntimeUiRender, TextIsCapitalisedUnknownsAreQuestionMarksAndUtf8TakesNoRoom) {
  auto draw_title = [](const char *title) {
    Fixture fx(1);
    fx.config.title = title;
    Menu ui(recomp_runtime_ui_create(&fx.config));
    recomp_runtime_ui_open(ui.get());
    Frame f(256, 224);
    f.draw(ui.get());
    return f;
  };
  const Frame plain = draw_title("?A");
  const Frame odd = draw_title("\xC3\xA9{a");
  const Frame tilde = draw_title("~A");
  // '?' is 100420A2E: row 0 01110, row 6 00100.
  EXPECT_EQ(plain.at(14, 14), kPanel);
  EXPECT_EQ(plain.at(15, 14), kLink);
  EXPECT_EQ(plain.at(16, 20), kLink);
  EXPECT_EQ(plain.at(15, 20), kPanel);
  for (int y = 14; y < 21; y++)
    for (int x = 14; x < 26; x++) {
      ASSERT_EQ(odd.at(x, y), plain.at(x, y)) << x << "," << y;
      ASSERT_EQ(tilde.at(x, y), plain.at(x, y)) << x << "," << y;
    }
}

TEST(RuntimeUiRender, ToastLinesAndBox) {
  std::string body;
  for (int i = 0; i < 12; i++) {
    body += 'L';
    body += std::to_string(i);
    body += '\n';
  }
  struct Case {
    const char *title;
    bool open;
  };
  for (const Case c : {Case{"", false}, Case{"News", false}, Case{"News", true}}) {
    Fixture fx(1);
    if (c.open) recomp_runtime_ui_open(fx.ui.get());
    recomp_runtime_ui_set_toast(fx.ui.get(), c.title, body.c_str());
    Frame f(256, 224);
    f.draw(fx.ui.get());
    // Eight lines: 6 + 72 = 78 high from y 4, outline 1 thick; the widest
    // line is "L0" (12) without a title and "NEWS" (24) with one, plus 8.
    const int bw = c.title[0] ? 32 : 20, x = (256 - bw) / 2;
    EXPECT_EQ(f.at(x, 4), kLink);
    EXPECT_EQ(f.at(x + bw - 1, 81), kLink);
    EXPECT_NE(f.at(x + bw - 1, 82), kLink);
    // The first line at (x + 4, 8): the title's 'N' (10001) in link, or 'L' (10000) in text.
    EXPECT_EQ(f.at(x + 4, 8), c.title[0] ? kLink : kText);
    if (!c.open) {
      EXPECT_EQ(f.at(0, 0), 0xFF808080u);  // closed: nothing but the toast
    }
  }
}

TEST(RuntimeUiRender, RefusedFramesAreLeftAlone) {
  Fixture fx(1);
  recomp_runtime_ui_open(fx.ui.get());
  recomp_runtime_ui_set_status(fx.ui.get(), "x");
  Frame f(256, 224);
  recomp_runtime_ui_render_argb8888(fx.ui.get(), f.px.data(), 256, 224, 256 * 4 - 1);
  recomp_runtime_ui_render_argb8888(fx.ui.get(), f.px.data(), 0, 224, 256 * 4);
  recomp_runtime_ui_render_argb8888(fx.ui.get(), f.px.data(), 256, -1, 256 * 4);
  recomp_runtime_ui_render_argb8888(fx.ui.get(), nullptr, 256, 224, 256 * 4);
  recomp_runtime_ui_render_argb8888(nullptr, f.px.data(), 256, 224, 256 * 4);
  EXPECT_EQ(f.at(0, 0), 0xFF808080u);
  EXPECT_EQ(fx.ui->status_frames, 180);
}

TEST(RuntimeUiRender, FontTableMatchesItsGlyphs) {
  // Spot checks against the glyph pictures: '0' 3A39ACE2E is 01110 10001
  // 10011 10101 11001 10001 01110 from the top.
  const uint64_t zero = kMenuFont5x7['0' - 32];
  const int rows[7] = {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E};
  for (int r = 0; r < 7; r++) EXPECT_EQ(int((zero >> (5 * r)) & 31), rows[r]) << r;
  EXPECT_EQ(kMenuFont5x7[0], 0u);
  EXPECT_EQ(kMenuFont5x7['_' - 32], 0x7C0000000u);
}

}  // namespace

namespace {

TEST(RuntimeUiRender, ALongLabelStopsBeforeTheValue) {
  const std::string label(60, 'E');
  RecompRuntimeUiItem item{};
  item.id = "x";
  item.path = "P";
  item.label = label.c_str();
  item.kind = RECOMP_RUNTIME_UI_ACTION;  // value ">" (6 wide)
  RecompRuntimeUiConfig cfg{};
  cfg.items = &item;
  cfg.item_count = 1;
  Menu ui(recomp_runtime_ui_create(&cfg));
  recomp_runtime_ui_open_section(ui.get(), "P");
  Frame f(256, 224);
  f.draw(ui.get());
  // Limit 242 - 6 - 8 = 228: glyphs start at 14 + 6k while their 5 columns
  // end by 228, so the 35th starts at 218 and a 36th (224) is not drawn.
  EXPECT_EQ(f.at(218, 38), kText);
  EXPECT_EQ(f.at(222, 38), kText);
  EXPECT_EQ(f.at(224, 38), kBar);
  EXPECT_EQ(f.at(228, 38), kBar);
  EXPECT_EQ(f.at(237, 38), kLink);  // '>' row 0 is 01000 at 236
}

TEST(RuntimeUiRender, AHintWiderThanTheColumnGoesOnInTheStatusRow) {
  // The column holds (R - L) / 6s = 228 / 6 = 38 characters at every scale,
  // so the section list's 47-character hint breaks at its second double
  // space: "UP/DOWN SELECT  LEFT/RIGHT CHANGE" (33) at F + 3s and "ENTER ACCEPT"
  // at (L, y0 + ph - 12s), the status line's row. 'E' and 'T' have a full
  // first row (11111); 'C' (3A308422E) has 01110.
  struct Case {
    int w, h, s;
  };
  for (const Case c : {Case{256, 224, 1}, Case{256, 100, 1}, Case{512, 448, 2}, Case{768, 672, 3}}) {
    Fixture fx(2);
    recomp_runtime_ui_open(fx.ui.get());
    Frame f(c.w, c.h);
    f.draw(fx.ui.get());
    const int s = c.s, pw = std::min(244 * s, c.w - 12 * s), x0 = (c.w - pw) / 2, L = x0 + 8 * s;
    const int ph = c.h - 12 * s, y0 = 6 * s, F = y0 + ph - 28 * s, row2 = y0 + ph - 12 * s;
    const std::string at = std::to_string(c.w) + "x" + std::to_string(c.h);
    EXPECT_EQ(f.at(L + 32 * 6 * s, F + 3 * s), kMuted) << at << ": the first line's last 'E'";
    for (int cell = 33; cell < 38; cell++)
      for (int col = 0; col < 5 * s; col++) EXPECT_EQ(f.at(L + cell * 6 * s + col, F + 3 * s), kPanel) << at << " cell " << cell;
    EXPECT_EQ(f.at(L, row2), kMuted) << at << ": 'E' of ENTER";
    EXPECT_EQ(f.at(L + 4 * s, row2), kMuted) << at;
    EXPECT_EQ(f.at(L + 7 * 6 * s, row2), kPanel) << at << ": 'C' of ACCEPT";
    EXPECT_EQ(f.at(L + 7 * 6 * s + s, row2), kMuted) << at;
    EXPECT_EQ(f.at(L + 11 * 6 * s, row2), kMuted) << at << ": the last 'T'";
    EXPECT_EQ(f.at(L + 11 * 6 * s + 4 * s, row2), kMuted) << at;
  }
  // An item's help of 47 characters breaks at its last space that leaves at
  // most 38: "CLOSE THE GAME, OPEN THE LAUNCHER." (34) and "PRESS TWICE."; the
  // final '.' (18C000000) has row 5 00110.
  RecompRuntimeUiItem item{};
  item.id = "quit";
  item.path = "System";
  item.label = "Quit";
  item.help = "Close the game, open the launcher. Press twice.";
  item.kind = RECOMP_RUNTIME_UI_ACTION;
  RecompRuntimeUiConfig cfg{};
  cfg.items = &item;
  cfg.item_count = 1;
  Menu ui(recomp_runtime_ui_create(&cfg));
  recomp_runtime_ui_open_section(ui.get(), "System");
  Frame f(256, 224);
  f.draw(ui.get());
  // F = 190, the first line at 193; the status row at 206.
  EXPECT_EQ(f.at(14 + 33 * 6 + 3, 193 + 5), kMuted) << "the first line's '.'";
  EXPECT_EQ(f.at(14 + 35 * 6 + 1, 193), kPanel) << "no 'P' of PRESS after it";
  EXPECT_EQ(f.at(14, 206), kMuted) << "'P' of PRESS";
  EXPECT_EQ(f.at(14 + 11 * 6 + 2, 206 + 5), kMuted) << "the final '.'";
}

}  // namespace
