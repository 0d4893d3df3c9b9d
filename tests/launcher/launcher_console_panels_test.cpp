// The other consoles' panels over fake models: Transfer Pak cards, memory-card
// slots, the system panel and the solar sensor, drawn without a window (texts
// read back from Dear ImGui's text log, controls clicked with the pointer),
// and once per profile into a real renderer whose screenshots stay in the
// test folder for a person to look at.
#include "launcher/launcher_imgui/launcher_console_panels.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_sdlrenderer3.h>
#include <imgui_internal.h>

#include <SDL3/SDL.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "launcher/launcher_debug.h"
#include "launcher/launcher_window_loop.h"
#include "launcher/launcher_imgui/launcher_panels.h"
#include "launcher/launcher_imgui/launcher_ui_draw.h"
#include "launcher/model/launcher_model.h"
#include "launcher/model/launcher_model_hardware.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_theme.h"
#include "launcher_fake_shell_model.h"
#include "launcher_fixture.h"
#include "launcher_ui_pointer.h"

namespace {

// Draws the console-specific panels over a model filled in by hand and checks them from three
// sides: the text they log, the settings they change when clicked, and screenshots. host wraps a
// panel in a bare window and returns its text; Panels::frame runs that inside one UiFrame, and a
// UiPointer redraws the same body while it scans for enabled controls and clicks them. PanelShots
// adds a second Dear ImGui context on a real renderer, which must be built up and torn down in
// order around the first one. The flags keep the host free of decoration and saved layout, so
// positions can be computed.
constexpr ImGuiWindowFlags kHostFlags =
    ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;

// Draws `body` in a full-size host window and returns every text it rendered.
std::string host(float w, float h, const std::function<void()> &body) {
  // Position and size must be set before Begin, as they apply to the next window opened.
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(w, h));
  std::string text;
  if (ImGui::Begin("host", nullptr, kHostFlags)) {
    // Logging has to be on before the body draws, and the buffer must be copied before LogFinish,
    // which empties it.
    ImGui::LogToBuffer();
    body();
    text = GImGui->LogBuffer.c_str();
    ImGui::LogFinish();
  }
  // End is required even when Begin returns false; in that case the body is skipped and the text
  // returned is empty.
  ImGui::End();
  return text;
}

// The panels keep state outside the model, so it is reset both before and after a test: before, to
// start from a known state, and after, to leave nothing for other tests in the process.
struct Panels : public launcher_test::WorkDir {
  void SetUp() override {
    WorkDir::SetUp();
    launcher_console_panels_reset();
    g_save_fill_h = false;
    m_ = std::make_unique<LauncherModel>();
    th_ = launcher_theme_default();
  }
  void TearDown() override {
    launcher_console_panels_reset();
    g_save_fill_h = false;
    WorkDir::TearDown();
  }
  // Runs exactly one frame. The width and height are those of the host window, not of the display,
  // which stays 1000 by 700.
  std::string frame(const std::function<void()> &body, float w = 1000, float h = 700) {
    ui_.begin();
    const std::string t = host(w, h, body);
    ui_.end();
    return t;
  }
  LauncherModel &M() { return *m_; }
  // Makes the pak panel possible without switching a pak on; a test still has to toggle one or
  // give it a cartridge path.
  void N64Paks(int players) {
    M().profile = &kSystemProfileN64;
    M().players = players;
    M().tpak_offered = 1;
  }
  UiFrame ui_{1000, 700};
  std::unique_ptr<LauncherModel> m_;
  LauncherTheme th_;
};

TEST_F(Panels, NothingOfThemUnderThisGamesProfile) {
  M().profile = &kSystemProfileSnes;
  M().players = 2;
  M().sram_offered = 1;
  EXPECT_FALSE(avail_tpak(&M()));
  EXPECT_FALSE(avail_system(&M()));
  EXPECT_FALSE(avail_solar(&M()));
  M().tpak_offered = 1;  // a layout flag alone: no pak is on
  // Offering paks is not enough: the panel becomes available when a player's pak is enabled.
  EXPECT_FALSE(avail_tpak(&M()));
  const std::string t = frame([&] { panel_save_draw(&M(), &th_); });
  EXPECT_EQ(t.find("/ 15"), std::string::npos);
  EXPECT_EQ(t.find("Memory Card"), std::string::npos);
  EXPECT_FALSE(ui_.drawn("mcc0"));
  // Nor do the profile's page lists name them.
  for (const char *const *list : {kSystemProfileSnes.home_panels, kSystemProfileSnes.settings_panels})
    for (const char *const *p = list; p && *p; ++p)
      for (const char *other : {"tpak", "system", "solar"}) EXPECT_STRNE(*p, other);
}

// As many columns as fit at 300 wide plus a gap of 16, at least one and no more than there are
// cards. For 200 the division 216 / 316 gives 0 and is raised to 1; for 2000 it gives 6 and is cut
// to the 2 cards.
TEST_F(Panels, PakCardsFlowIntoColumnsOf300) {
  EXPECT_EQ(launcher_pak_columns(1000, 16, 4), 3);  // 1016 / 316 = 3.2
  EXPECT_EQ(launcher_pak_columns(200, 16, 4), 1);
  EXPECT_EQ(launcher_pak_columns(2000, 16, 2), 2);
  N64Paks(4);
  // Paks start off, so one toggle for each player switches all four on.
  for (int p = 0; p < 4; ++p) launcher_model_toggle_tpak(&M(), p);
  ASSERT_TRUE(avail_tpak(&M()));
  frame([&] { panel_tpak_draw(&M(), &th_); }, 1016);  // 1000 inside the host's padding
  // Finds a card's child window by part of its name, since Dear ImGui builds child names from the
  // parent's name and an id. Names containing "pak" are passed over. A missing window gives (-1,
  // -1), which makes the greater-than checks below fail because both sides are then equal.
  auto pos = [](const char *piece) {
    for (ImGuiWindow *w : GImGui->Windows)
      if (w->Active && std::strstr(w->Name, piece) && !std::strstr(w->Name, "pak")) return w->Pos;
    return ImVec2(-1, -1);
  };
  // Three columns for four cards: 0, 1 and 2 share the first row and card 3 starts the second row,
  // under card 0.
  EXPECT_EQ(pos("/pk0").y, pos("/pk2").y);
  EXPECT_GT(pos("/pk2").x, pos("/pk1").x);
  EXPECT_GT(pos("/pk3").y, pos("/pk0").y + 16);
  EXPECT_EQ(pos("/pk3").x, pos("/pk0").x);
  // A second toggle switches player 2's pak off again, which changes the heading to NONE.
  launcher_model_toggle_tpak(&M(), 1);
  char head[64];
  EXPECT_STREQ(launcher_pak_card_heading(&M(), 1, head, sizeof head), "PLAYER 2 - NONE");
}

TEST_F(Panels, PakCardTextsAndRemoveKeepsAnEmptyPak) {
  N64Paks(1);
  // No toggle is needed here: the heading checked below shows that a cartridge path alone counts
  // as a pak.
  snprintf(M().settings.tpak_rom[0], 512, "%s", "/games/gb/Pocket Quest (USA).gbc");
  std::string t = frame([&] { draw_pak_card(&M(), &th_, 0, 400); });
  char head[64];
  EXPECT_STREQ(launcher_pak_card_heading(&M(), 0, head, sizeof head), "PLAYER 1 - TRANSFER PAK");
  EXPECT_NE(t.find("Pocket Quest (USA).gbc"), std::string::npos);
  EXPECT_NE(t.find("No save data"), std::string::npos);
  EXPECT_NE(t.find("Change cartridge..."), std::string::npos);
  EXPECT_NE(t.find("Default (runtime chooses)"), std::string::npos);
  // Until this flag is set the card shows the file name and "No save data"; afterwards it uses the
  // title and save text read from the cartridge.
  M().tpak_cart_valid[0] = 1;
  snprintf(M().tpak_cart[0].cart_title, 96, "%s", "POCKET QUEST");
  snprintf(M().tpak_cart[0].save_info, 32, "%s", "32 KiB battery save");
  t = frame([&] { draw_pak_card(&M(), &th_, 0, 400); });
  EXPECT_NE(t.find("POCKET QUEST"), std::string::npos);
  EXPECT_NE(t.find("32 KiB battery save"), std::string::npos);
  // An empty cartridge id must leave out the whole "ID" part, not just its value.
  EXPECT_EQ(t.find("ID "), std::string::npos);
  snprintf(M().tpak_cart[0].cart_id, 16, "%s", "BPQE");
  t = frame([&] { draw_pak_card(&M(), &th_, 0, 400); });
  // The escaped bytes are the UTF-8 form of a middle dot.
  EXPECT_NE(t.find("32 KiB battery save  \xC2\xB7  ID BPQE"), std::string::npos);

  // The buttons down the right column: Change, Remove, then the save row.
  UiPointer ptr(ui_, [&] { host(1000, 700, [&] { draw_pak_card(&M(), &th_, 0, 400); }); });
  // Comes to x = 136, a vertical line that runs through the buttons to the right of the picture.
  const float x = 8 + 8 + 100 + 20;  // host and card padding, the picture column, into the buttons
  // Hits are ordered from top to bottom, so index 0 is Change and index 1 is Remove.
  const auto hits = ptr.scan(x, 0, 140);
  ASSERT_GE(hits.size(), 2u);
  ptr.click(x, hits[1].y);
  EXPECT_EQ(M().settings.tpak_rom[0][0], '\0');
  // Removing the cartridge clears its path but must not switch the pak off; the card then offers
  // to insert another one.
  EXPECT_TRUE(launcher_model_tpak_enabled(&M(), 0));
  t = frame([&] { draw_pak_card(&M(), &th_, 0, 400); });
  EXPECT_STREQ(launcher_pak_card_heading(&M(), 0, head, sizeof head), "PLAYER 1 - TRANSFER PAK");
  for (const char *want : {"Empty", "No cartridge", "Insert cartridge..."})
    EXPECT_NE(t.find(want), std::string::npos) << want;
  EXPECT_EQ(t.find("Battery save"), std::string::npos);
}

TEST_F(Panels, MemoryCardMaskSlotsAndFillMode) {
  // A local copy, because the shared profile is constant and this test changes its save fields.
  // The model holds a pointer to it, so a change to save_slots is seen on the next frame.
  LauncherSystemProfile prof = kSystemProfilePsx;
  prof.save_kind = 2;
  M().profile = &prof;
  M().players = 2;
  M().memcard_inspected[0] = 1;
  // A card has 15 blocks, bits 0 to 14. Bits 0, 2 and 5 count as used and bit 15 is ignored, hence
  // 3 and the text "3 / 15".
  M().memcard_properties[0] = (1u << 0) | (1u << 2) | (1u << 5) | (1u << 15);  // bit 15 is no block
  M().settings.memcard_enabled[0] = 1;
  snprintf(M().settings.memcard_path[0], 512, "%s", "/cards/epoch.mcd");
  EXPECT_EQ(launcher_memcard_block_count(M().memcard_properties[0]), 3);
  for (int slots : {0, 1, 2, 3}) {
    prof.save_slots = slots;
    const std::string t = frame([&] { panel_save_draw(&M(), &th_); });
    SCOPED_TRACE(slots);
    EXPECT_NE(t.find("epoch.mcd"), std::string::npos);
    EXPECT_NE(t.find("3 / 15"), std::string::npos);
    // A slot count of 1 hides the second card; 0, 2 and 3 all show it.
    EXPECT_EQ(ui_.drawn("mcc1"), slots != 1);
    EXPECT_EQ(t.find("Memory Card 2") != std::string::npos, slots != 1);
  }
  // The filled squares: accent for blocks 0, 2 and 5 only.
  prof.save_slots = 1;
  frame([&] { panel_save_draw(&M(), &th_); });
  // The squares carry no text, so the grid's draw list is searched for vertices in the accent
  // colour.
  int accent = 0;
  const ImU32 want = ui_u32(th_.accent);
  for (ImGuiWindow *w : GImGui->Windows) {
    if (!w->Active || !std::strstr(w->Name, "mcp0")) continue;
    for (const ImDrawVert &v : w->DrawList->VtxBuffer) accent += v.col == want;
  }
  EXPECT_GT(accent, 0);
  // A short column turns fill mode off; the flag always ends off.
  g_save_fill_h = true;
  frame([&] { panel_save_memcard_form(&M(), &th_); }, 1000, 150);
  EXPECT_FALSE(g_save_fill_h);
  g_save_fill_h = true;
  frame([&] { panel_save_memcard_form(&M(), &th_); }, 1000, 700);
  EXPECT_FALSE(g_save_fill_h);
}

TEST_F(Panels, SystemPanelOfferAndBiosRows) {
  M().profile = &kSystemProfilePsx;
  M().bios_offered = 1;
  ASSERT_TRUE(avail_system(&M()));
  std::string t = frame([&] { panel_system_draw(&M(), &th_); });
  EXPECT_NE(t.find("OpenBIOS"), std::string::npos);
  EXPECT_NE(t.find("Use OpenBIOS"), std::string::npos);
  EXPECT_EQ(t.find("Optimize FMV Playback"), std::string::npos);  // the host offers no job
  // The stub is never meant to run; a non-null pointer is what makes the panel offer the job.
  M().pgo_optimize = [](const char *, char *, size_t, char *, size_t, RecompLauncherCProgressFn, void *) -> int { return 1; };
  t = frame([&] { panel_system_draw(&M(), &th_); });
  EXPECT_NE(t.find("Optimize FMV Playback"), std::string::npos);
  // Without a game file the button does nothing; with one it asks first.
  UiPointer ptr(ui_, [&] { host(1000, 700, [&] { panel_system_draw(&M(), &th_); }); });
  // The scan reports enabled controls only, so a disabled button shows up as a missing hit. This
  // count, taken without a game file, is the baseline for the two checks below.
  const auto before = ptr.scan(40, 0, 400);
  M().rom_loaded = 1;
  snprintf(M().rom_path, 512, "%s", "/discs/game.cue");
  snprintf(M().rom_name, 128, "%s", "Game (USA)");
  const auto after = ptr.scan(40, 0, 400);
  ASSERT_EQ(after.size(), before.size() + 1) << "the optimise button is enabled only now";
  // The button is the lowest control on this line, hence the last hit. The click must set the
  // confirmation flag, not start the job.
  ptr.click(40, after.back().y);
  EXPECT_EQ(M().confirm_pgo, 1);
  M().confirm_pgo = 0;
  // While a job runs the button is disabled again, and the count falls back to the baseline.
  M().job_running = 1;
  EXPECT_EQ(ptr.scan(40, 0, 400).size(), before.size());
  // A game that names its BIOS file.
  M().bios_name = "SCPH1001.BIN";
  t = frame([&] { panel_system_draw(&M(), &th_); });
  EXPECT_NE(t.find("Not selected"), std::string::npos);
  EXPECT_NE(t.find("SCPH1001.BIN required"), std::string::npos);
  EXPECT_STREQ(named_bios_picker_title(&M()), "Select SCPH1001.BIN");
  M().bios_usable = 1;
  t = frame([&] { panel_system_draw(&M(), &th_); });
  EXPECT_NE(t.find("Found automatically"), std::string::npos);
  EXPECT_NE(t.find("SCPH1001.BIN OK"), std::string::npos);
  // Without a name there is no picker title, and the result is null rather than an empty string.
  M().bios_name = nullptr;
  EXPECT_EQ(named_bios_picker_title(&M()), nullptr);
  M().profile = &kSystemProfileGba;
  t = frame([&] { panel_system_draw(&M(), &th_); });
  EXPECT_NE(t.find("Retail GBA BIOS required"), std::string::npos);
  EXPECT_EQ(t.find("Use OpenBIOS"), std::string::npos);
}

TEST_F(Panels, SolarEditCancelAndSliders) {
  M().profile = &kSystemProfileGba;
  M().solar_offered = 1;
  snprintf(M().settings.solar_postal_code, 16, "%s", "10115");
  ASSERT_TRUE(avail_solar(&M()));
  std::string t = frame([&] { panel_solar_draw(&M(), &th_); });
  // The escaped bytes are a check mark in UTF-8; it marks the source in use.
  EXPECT_NE(t.find("Live \xE2\x9C\x93"), std::string::npos) << t;
  EXPECT_NE(t.find("10115"), std::string::npos);
  EXPECT_NE(t.find("us"), std::string::npos);          // no country: the placeholder
  EXPECT_NE(t.find("900 W/m\xC2\xB2"), std::string::npos);  // full sun unset

  UiPointer ptr(ui_, [&] { host(1000, 700, [&] { panel_solar_draw(&M(), &th_); }); });
  // Comes to x = 954: the window width less the host and card padding, then 30 more to land inside
  // a right-aligned button.
  const float edit_x = 1000 - 8 - 8 - 30;  // the Edit buttons at the right edge
  auto edits = ptr.scan(edit_x, 60, 200);
  ASSERT_GE(edits.size(), 2u);
  const float zip_y = edits[0].y;
  ptr.click(edit_x, zip_y);  // Edit: the field opens on the stored value
  // A horizontal scan also returns its position in the hit's y member, so row[i].y is an x
  // coordinate here and is passed as the first argument of click.
  auto row = ptr.scan_x(zip_y, 100, 990);
  ASSERT_EQ(row.size(), 3u) << "field, Save, Cancel";
  ptr.click(row[0].y, zip_y);  // into the field, then type
  // Queued characters are taken in by the next frame, which is why a frame without a press follows
  // before Cancel.
  ImGui::GetIO().AddInputCharactersUTF8("99");
  ptr.frame(row[0].y, zip_y, false);
  ptr.click(row[2].y, zip_y);  // Cancel
  EXPECT_STREQ(M().settings.solar_postal_code, "10115");
  // Guards against a stale edit buffer: if "99" survived the cancel, this Save would write it to
  // the settings.
  ptr.click(edit_x, zip_y);  // Edit again, then Save untouched: the stored value, not the abandoned edit
  row = ptr.scan_x(zip_y, 100, 990);
  ASSERT_EQ(row.size(), 3u);
  ptr.click(row[1].y, zip_y);
  EXPECT_STREQ(M().settings.solar_postal_code, "10115");

  // Fixed source: only the level slider, clamped to 0..8.
  launcher_model_set_solar_source(&M(), 1);
  // 12 is above the top step and is stored as 8, which the panel shows as "8 / 8".
  launcher_model_set_solar_manual_step(&M(), 12);
  EXPECT_EQ(M().settings.solar_level, 8);
  t = frame([&] { panel_solar_draw(&M(), &th_); });
  EXPECT_NE(t.find("Fixed \xE2\x9C\x93"), std::string::npos);
  EXPECT_NE(t.find("8 / 8"), std::string::npos);
  EXPECT_EQ(t.find("Postal code"), std::string::npos);
  // Full sun is held within 300 to 1200: 100 is raised to the lower end and 5000 is cut to the
  // upper one.
  launcher_model_set_solar_full_sun(&M(), 100);
  EXPECT_EQ(M().settings.solar_full_sun, 300);
  launcher_model_set_solar_full_sun(&M(), 5000);
  EXPECT_EQ(M().settings.solar_full_sun, 1200);
}

// ---- screenshots, one per profile, in a real renderer ----

class PanelShots : public Panels {
 protected:
  // SDL has to be made headless before render opens a window, so that a machine without a display
  // can run the test.
  void SetUp() override {
    Panels::SetUp();
    use_headless_sdl();
  }
  static std::string shot(const char *name) {
#ifdef TINDRAL_TEST_OUTPUT_DIR
    // The pictures go into a folder beside the configured output directory; without that setting
    // they go to GoogleTest's temporary directory.
    const std::filesystem::path dir = std::filesystem::path(TINDRAL_TEST_OUTPUT_DIR).parent_path() / "console_panels";
#else
    const std::filesystem::path dir = testing::TempDir();
#endif
    // Succeeds when the directory is already there, so calling this for each file and again for
    // the final check is harmless.
    std::filesystem::create_directories(dir);
    return (dir / name).string();
  }
  // One frame of `body` in a `w` x `h` window with the launcher's fonts, images and theme, saved as `file`.
  void render(const LauncherTheme &th, int w, int h, const char *file, const std::function<void()> &body) {
    LauncherPlatform p{};
    // On failure this returns from render alone, before a context or texture exists that would
    // need freeing; the calling test carries on.
    ASSERT_TRUE(launcher_platform_open(&p, "Panels", w, h));
    // The fixture's UiFrame has its own context, which must be current again when this function
    // returns.
    ImGuiContext *saved = ImGui::GetCurrentContext();
    ImGuiContext *ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(ctx);
    ImGuiIO &io = ImGui::GetIO();
    // Keeps Dear ImGui from writing a layout file into the working directory.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(float(w), float(h));
    ImFontConfig cfg;
    const std::string main = asset("assets/fonts/LatoLatin-Regular.ttf");
    const std::string symbols = asset("assets/fonts/NotoSansSymbols2-Regular.ttf");
    // Falls back to the built-in font when the file cannot be loaded, so the symbol font always
    // has a font to merge into.
    if (!io.Fonts->AddFontFromFileTTF(main.c_str(), th.font_size, &cfg, kRanges)) io.Fonts->AddFontDefault();
    ImFontConfig mc;
    // Merging adds the symbol glyphs to the font added just before, so the text font has to come
    // first.
    mc.MergeMode = true;
    if (std::filesystem::exists(symbols)) io.Fonts->AddFontFromFileTTF(symbols.c_str(), th.font_size, &mc, kSymbolRanges);
    launcher_style_from_theme(th, &ImGui::GetStyle());
    ImGui_ImplSDLRenderer3_Init(p.renderer);
    // The panels draw from these global textures. They are loaded once the renderer is open and
    // have to be freed before it closes.
    g_tpak = launcher_texture_load(asset("assets/img/tpak_empty.tga").c_str());
    const char *carts[5] = {"cart_empty", "cart_red", "cart_blue", "cart_yellow", "cart_green"};
    for (int i = 0; i < 5; ++i) g_cart[i] = launcher_texture_load(asset(("assets/img/" + std::string(carts[i]) + ".tga").c_str()).c_str());
    g_memcard = launcher_texture_load(asset("assets/img/memcard.tga").c_str());
    for (int f = 0; f < 6; ++f) {  // the first frames size the nested auto-resizing cards
      ImGui_ImplSDLRenderer3_NewFrame();
      io.DeltaTime = 1.0f / 60;
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(io.DisplaySize);
      // Pushed before Begin, which is where the window background is drawn, and popped after End
      // to keep the style stack level.
      ImGui::PushStyleColor(ImGuiCol_WindowBg, ui_col(th.bg));
      ImGui::Begin("host", nullptr, kHostFlags);
      body();
      ImGui::End();
      ImGui::PopStyleColor();
      ImGui::Render();
      SDL_SetRenderDrawColor(p.renderer, 0, 0, 0, 255);
      SDL_RenderClear(p.renderer);
      ImGui_ImplSDLRenderer3_RenderDrawData(ImGui::GetDrawData(), p.renderer);
    }
    // Read back before presenting, as SDL does not promise the back buffer's contents afterwards.
    // The picture is that of the sixth frame, when nested sizes have settled.
    EXPECT_TRUE(launcher_capture_png(shot(file).c_str(), p.pixel_w, p.pixel_h));
    SDL_RenderPresent(p.renderer);
    for (LauncherTexture *t : {&g_tpak, &g_cart[0], &g_cart[1], &g_cart[2], &g_cart[3], &g_cart[4], &g_memcard}) {
      // The handle is freed and the global then emptied, so that later draws cannot use a texture
      // of a closed renderer.
      launcher_texture_free(t);
      *t = LauncherTexture{};
    }
    // Teardown runs in reverse: the backend needs its context still current and its renderer still
    // open, so it goes first and the platform last.
    ImGui_ImplSDLRenderer3_Shutdown();
    ImGui::DestroyContext(ctx);
    // Destroying the current context leaves none current, so the fixture's own has to be put back
    // by hand.
    ImGui::SetCurrentContext(saved);
    launcher_platform_close(&p);
  }
};

TEST_F(PanelShots, OnePerProfile) {
  // N64: two Transfer Paks, one with an inspected cartridge, one empty.
  N64Paks(2);
  launcher_model_toggle_tpak(&M(), 0);
  launcher_model_toggle_tpak(&M(), 1);
  snprintf(M().settings.tpak_rom[0], 512, "%s", "/games/gb/Pocket Quest (USA).gbc");
  M().tpak_cart_valid[0] = 1;
  M().tpak_cart[0].cart_kind = 2;
  snprintf(M().tpak_cart[0].cart_title, 96, "%s", "POCKET QUEST");
  snprintf(M().tpak_cart[0].save_info, 32, "%s", "32 KiB battery save");
  snprintf(M().tpak_cart[0].cart_id, 16, "%s", "BPQE");
  render(launcher_theme_n64(), 900, 360, "n64_tpak.png", [&] { panel_tpak_draw(&M(), &th_); });

  // PlayStation: two memory cards (blocks 0, 2 and 5 used; slot 2 out) and the system panel.
  m_ = std::make_unique<LauncherModel>();
  LauncherSystemProfile prof = kSystemProfilePsx;
  prof.save_kind = 2;
  prof.save_slots = 2;
  M().profile = &prof;
  M().players = 2;
  M().memcard_inspected[0] = 1;
  // 0x25 is binary 100101, that is bits 0, 2 and 5: three used blocks.
  M().memcard_properties[0] = 0x25;
  M().settings.memcard_enabled[0] = 1;
  snprintf(M().settings.memcard_path[0], 512, "%s", "/cards/epoch.mcd");
  const LauncherTheme psx = launcher_theme_psx();
  render(psx, 720, 340, "psx_memcards.png", [&] { panel_save_draw(&M(), &psx); });
  M().bios_offered = 1;
  M().pgo_optimize = [](const char *, char *, size_t, char *, size_t, RecompLauncherCProgressFn, void *) -> int { return 1; };
  render(psx, 720, 300, "psx_system.png", [&] { panel_system_draw(&M(), &psx); });

  // Game Boy Advance: the solar sensor, live, and the system panel with its retail-BIOS row.
  m_ = std::make_unique<LauncherModel>();
  M().profile = &kSystemProfileGba;
  M().solar_offered = 1;
  M().bios_offered = 1;
  snprintf(M().settings.solar_postal_code, 16, "%s", "10115");
  const LauncherTheme gba = launcher_theme_gba();
  render(gba, 620, 400, "gba_solar_system.png", [&] {
    panel_solar_draw(&M(), &gba);
    ImGui::Dummy(ImVec2(1, 12));
    panel_system_draw(&M(), &gba);
  });
  // Only the presence of the files is checked; what they show is left to the person looking at
  // them.
  for (const char *f : {"n64_tpak.png", "psx_memcards.png", "psx_system.png", "gba_solar_system.png"})
    EXPECT_TRUE(std::filesystem::exists(shot(f))) << f;
}

}  // namespace
