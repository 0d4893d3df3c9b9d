// The joined room against the recording fake of the netplay table: the
// room's snapshot from member rows (seat and spectator limits, empty names),
// the start readiness reasons in order, each outcome of dropping a row, the
// swap question's 30-second auto-decline, frames of the room drawn, and the
// room's mod dialogs (the plan list, the files still to select and when they ask).
#include "launcher/launcher_imgui/launcher_lobby_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "launcher/launcher_imgui/launcher_lobby_mods.h"
#include "launcher/launcher_imgui/launcher_main_window.h"
#include "launcher/launcher_imgui/launcher_netplay_views.h"
#include "launcher/model/launcher_model.h"
#include "launcher/launcher_theme.h"
#include "launcher_fake_mod_provider.h"
#include "launcher_fake_netplay.h"
#include "launcher_fixture.h"
#include "launcher_ui_pointer.h"
#include "launcher_ui_frame.h"

namespace {

using launcher_test::WorkDir;

// Builds on the fake's plain member and overwrites slot, name and roles. The defaults describe a
// ready, seated, remote guest, so a test spells out just what differs.
RecompLauncherCNetplayMemberRow row(int slot, const char *name, int local = 0, int host = 0, int ready = 1,
                                    int spectator = 0) {
  RecompLauncherCNetplayMemberRow r = FakeNetplay::member(-1, local, ready);
  r.slot = slot;
  std::snprintf(r.name, sizeof r.name, "%s", name);
  r.host = host;
  r.spectator = spectator;
  return r;
}

// A model that already sits in a netplay room, with the fake table answering for the room. Tests
// change the fake's fields and then take a snapshot, drop a row or draw frames.
class Lobby : public WorkDir {
 protected:
  void SetUp() override {
    // The working folder is switched before the model is built, so files the launcher reads or
    // writes by relative path belong to this test.
    WorkDir::SetUp();
    // The netplay views keep state outside the model, so it is cleared both before and after a
    // test.
    launcher_netplay_views_reset();
    RecompLauncherCConfig config{};
    config.title = "Test Game";
    config.netplay_offered = 1;
    config.netplay = &fake_.table;
    config.players = 8;
    RecompLauncherCSettings settings{};
    model_ = std::make_unique<LauncherModel>();
    launcher_model_init(model_.get(), &settings, &config, "");
    m = model_.get();
    fake_.in_lobby = 1;
    // Forgets calls recorded while the model was being set up, so that a test sees the calls it
    // caused.
    fake_.calls.clear();
  }
  void TearDown() override {
    launcher_netplay_views_reset();
    WorkDir::TearDown();
  }
  // Rebuilt from the fake's current fields on each call. It is not a pure read: it also stores a
  // valid announced room size in the model's room_max_players.
  LobbySnapshot snap() {
    LobbySnapshot s;
    np_lobby_snapshot(m, &fake_.table, &s);
    return s;
  }
  FakeNetplay fake_;
  std::unique_ptr<LauncherModel> model_;
  LauncherModel *m = nullptr;
};

TEST_F(Lobby, SnapshotSeatAndSpectatorLimits) {
  // The table announces 12 seats, but the snapshot stops at 8.
  fake_.lobby_max_slots = 12;
  EXPECT_EQ(snap().seat_count, 8);
  fake_.lobby_max_slots = 1;  // below 2: the room size the model knows
  m->room_max_players = 0;
  EXPECT_EQ(snap().seat_count, launcher_model_netplay_room_max_players(m, 0));
  // A remembered size of 1 is raised to 2, the smallest room.
  m->room_max_players = 1;
  EXPECT_EQ(snap().seat_count, 2);
  fake_.lobby_max_slots = 4;
  EXPECT_EQ(snap().seat_count, 4);
  EXPECT_EQ(m->room_max_players, 4);

  fake_.allow_spectators = 1;
  fake_.max_spectators = 6;
  fake_.spectator_base = 0;  // no first spectator slot: no spectator table
  EXPECT_EQ(snap().spectator_slots, 0);
  fake_.spectator_base = 8;
  // Six spectators are allowed but four places are given. With the first at slot 8, they cover
  // slots 8 to 11.
  EXPECT_EQ(snap().spectator_slots, 4);

  // With four seats and spectator slots 8 to 11, "Out" at slot 9 is no spectator and has no seat,
  // and "FarSpec" at slot 20 lies past the last spectator place. Neither is counted, which leaves
  // Ana and Bo as the two seated players.
  fake_.members = {row(0, "Ana", 1, 1), row(1, ""), row(2, "Bo", 0, 0, 0), row(9, "Out"), row(9, "Watcher", 0, 0, 1, 1),
                   row(20, "FarSpec", 0, 0, 1, 1)};
  const LobbySnapshot s = snap();
  EXPECT_EQ(s.seat_present[0], 1);
  EXPECT_EQ(s.seat_present[1], 0);  // an empty name is an open seat
  EXPECT_EQ(s.seat_present[2], 1);
  EXPECT_EQ(s.seated_count, 2);
  EXPECT_EQ(s.spectator_present[1], 1);  // slot 9 is the second spectator place
  EXPECT_STREQ(s.spectators[1].name, "Watcher");
  EXPECT_EQ(s.not_ready_count, 1);
  EXPECT_STREQ(s.not_ready_names, "Bo");
  // Ana's row is marked both local and host, yet this stays 0: the answer comes from the table's
  // own is_host, not from the member row.
  EXPECT_EQ(s.local_is_host, 0);
}

TEST_F(Lobby, SnapshotCountsModsAndFiles) {
  fake_.lobby_max_slots = 4;
  RecompLauncherCNetplayMemberRow a = row(1, "Cy"), b = row(2, "Di"), c = row(3, "Ed");
  // Cy has the packages but still has to select files, so Cy counts as waiting for files and not
  // as unready. Di says ready but lacks two packages, and Ed is plainly not ready, so those two
  // make up the unready names.
  a.mod_ready_known = 1;
  a.files_missing = 1;
  // Entries are split at the semicolons. The empty one and "broken", which has no slash, are
  // dropped, and the second hud/art adds nothing, which leaves art and music.
  std::snprintf(a.missing_detail, sizeof a.missing_detail, "hud/art;;broken;hud/art;hud/music");
  b.mod_ready_known = 1;
  b.packages_missing = 2;
  c.ready = 0;
  fake_.members = {row(0, "Ana", 1, 1), a, b, c};
  const LobbySnapshot s = snap();
  EXPECT_EQ(s.files_waiting_count, 1);
  EXPECT_STREQ(s.files_waiting_text, "Cy (art, music)");  // no provider: feature ids, no repeats
  EXPECT_EQ(s.not_ready_count, 2);
  EXPECT_STREQ(s.not_ready_names, "Di, Ed");
  EXPECT_EQ(lobby_files_labels(m, nullptr), "");
}

// Starts with all five causes present and removes the one just reported on each turn, so a wrong
// order shows up as the wrong text. The chain of removals below has to follow the same order as
// the list of texts.
TEST(LobbyStart, ReadinessReasonsInOrder) {
  LobbySnapshot s;
  std::memset(&s, 0, sizeof s);
  s.seated_count = 1;
  s.local_not_ready = 1;
  s.missing_files_count = 1;
  s.not_ready_count = 1;
  s.files_waiting_count = 1;
  const char *want[] = {"Waiting for another player to join", "Select your copy of the game first",
                        "Select the files this lobby's mods need first",
                        "Waiting for every player to be ready (their copy of the game, or this lobby's mods)",
                        "Waiting for every player to select the files this lobby's mods need"};
  const char *reason = nullptr;
  for (const char *w : want) {
    EXPECT_FALSE(lobby_start_ready(s, &reason));
    EXPECT_STREQ(reason, w);
    if (s.seated_count < 2) s.seated_count = 2;
    else if (s.local_not_ready) s.local_not_ready = 0;
    else if (s.missing_files_count) s.missing_files_count = 0;
    else if (s.not_ready_count) s.not_ready_count = 0;
    else s.files_waiting_count = 0;
  }
  EXPECT_TRUE(lobby_start_ready(s, &reason));
  // A room that can start also clears the reason left by the failed check before it.
  EXPECT_EQ(reason, nullptr);
}

// The two numbers given to lobby_drop are the slot dragged from and the slot dropped on. Seats
// here are 0 to 3 and spectator places 8 and 9, shown to players as P1 to P4 and S1 and S2.
TEST_F(Lobby, DropOutcomes) {
  fake_.lobby_max_slots = 4;
  fake_.allow_spectators = 1;
  fake_.max_spectators = 2;
  fake_.spectator_base = 8;
  // The host moves a guest; a failure names the player and the place.
  fake_.is_host = 1;
  fake_.members = {row(0, "Ana", 1, 1), row(1, "Bo")};
  LobbySnapshot s = snap();
  lobby_drop(m, &fake_.table, s, 1, 3);
  EXPECT_EQ(fake_.calls.back(), "move_member(1,3)");
  // From here the fake refuses host moves. Slot 8 is the first spectator place, hence S1 in the
  // message.
  fake_.move_result = -1;
  lobby_drop(m, &fake_.table, s, 1, 8);
  EXPECT_STREQ(m->netplay_status, "Could not move Bo to S1.");
  fake_.calls.clear();
  lobby_drop(m, &fake_.table, s, 1, 1);   // onto itself
  lobby_drop(m, &fake_.table, s, 1, 30);  // outside every table
  EXPECT_TRUE(fake_.calls.empty());
  // The host's own row into the spectator table: refused here.
  lobby_drop(m, &fake_.table, s, 0, 9);
  EXPECT_STREQ(m->netplay_status, "This room cannot run the match with the host in the spectator table.");
  EXPECT_TRUE(fake_.calls.empty());
  // The host's own row onto an open seat moves itself.
  lobby_drop(m, &fake_.table, s, 0, 2);
  EXPECT_EQ(fake_.calls.back(), "seat_move_self(2)");

  // A guest: somebody else's row does nothing; its own row asks or moves.
  fake_.is_host = 0;
  fake_.members = {row(0, "Ana", 0, 1), row(1, "Me", 1), row(2, "Cy")};
  // lobby_drop is handed a snapshot, so a new one is needed once the members or the host role have
  // changed.
  s = snap();
  fake_.calls.clear();
  lobby_drop(m, &fake_.table, s, 2, 3);
  EXPECT_TRUE(fake_.calls.empty());
  lobby_drop(m, &fake_.table, s, 1, 2);
  // Slot 2 is taken by Cy, so the guest asks for a swap. Slot 3 further down is open, so there the
  // guest moves straight away.
  EXPECT_EQ(fake_.calls.back(), "seat_swap_request(2)");
  fake_.swap_request_result = -1;
  lobby_drop(m, &fake_.table, s, 1, 0);
  EXPECT_STREQ(m->netplay_status, "Could not ask Ana to swap seats.");
  lobby_drop(m, &fake_.table, s, 1, 3);
  EXPECT_EQ(fake_.calls.back(), "seat_move_self(3)");
  fake_.move_self_result = -1;
  lobby_drop(m, &fake_.table, s, 1, 8);
  EXPECT_STREQ(m->netplay_status, "Could not move to S1 (seat refused by the host).");
  // A table without the swap call cannot ask, so an occupied seat is simply reported as taken.
  // Slot 2 is shown as P3.
  fake_.table.cb_seat_swap_request = nullptr;
  lobby_drop(m, &fake_.table, s, 1, 2);
  EXPECT_STREQ(m->netplay_status, "P3 is taken.");
}

// Time is passed in as seconds, so the test steps through the half minute without waiting.
TEST_F(Lobby, KeepMySeatDeclinesFor30Seconds) {
  char name[64];
  int slot = 0;
  EXPECT_FALSE(lobby_swap_should_ask(&fake_.table, 10.0, name, sizeof name, &slot));
  fake_.swap_asker = "Bo";
  fake_.swap_asker_slot = 2;
  ASSERT_TRUE(lobby_swap_should_ask(&fake_.table, 10.0, name, sizeof name, &slot));
  EXPECT_STREQ(name, "Bo");
  EXPECT_EQ(slot, 2);
  lobby_swap_keep_seat(&fake_.table, 10.0);
  EXPECT_EQ(fake_.calls.back(), "seat_swap_respond(0)");
  // Kept at 10.0, so requests are declined until 10 + 30 = 40.
  EXPECT_DOUBLE_EQ(lobby_swap_decline_until(), 40.0);
  fake_.swap_asker = "Bo";
  fake_.calls.clear();
  EXPECT_FALSE(lobby_swap_should_ask(&fake_.table, 39.9, name, sizeof name, &slot));  // answered no, no question
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"seat_swap_respond(0)"}));
  // The end of the period is exclusive: at 39.9 a request is answered no by itself, at exactly
  // 40.0 the player is asked again.
  fake_.swap_asker = "Bo";
  EXPECT_TRUE(lobby_swap_should_ask(&fake_.table, 40.0, name, sizeof name, &slot));
}

TEST_F(Lobby, RoomFramesDrawSeatsAndTheFooter) {
  fake_.connected = 1;
  fake_.is_host = 1;
  fake_.lobby_max_slots = 3;
  fake_.allow_spectators = 1;
  fake_.max_spectators = 2;
  fake_.spectator_base = 8;
  // The name holds printf directives and ImGui's ## id marker. Player names come from other
  // machines and must be drawn as plain text.
  fake_.members = {row(0, "Ana", 1, 1), row(1, "%s%n##x"), row(8, "Watcher", 0, 0, 1, 1)};
  m->view = 7;
  LauncherTheme th = launcher_theme_default();
  for (float w : {1100.0f, 860.0f}) {
    UiFrame ui(w, 880);
    // ImGui sizes windows from what the frame before contained, so a few frames are drawn before
    // looking at the result.
    for (int i = 0; i < 3; ++i) {
      ui.begin();
      draw_ui(m, &th, w);
      ui.end();
    }
    EXPECT_TRUE(ui.drawn("lobby_seats")) << w;
    EXPECT_TRUE(ui.drawn("lobby_side")) << w;
    EXPECT_TRUE(ui.drawn("Game ROM needed")) << w;  // no game chosen
  }
}

// Walking down the seat table's right edge (the Kick column's buttons when the
// host sees it): the host clicks a guest's Kick, a guest meets no Kick button
// on any row, not even a greyed one, and no click there kicks anybody.
TEST_F(Lobby, OnlyTheHostIsOfferedKick) {
  fake_.connected = 1;
  fake_.lobby_max_slots = 3;
  m->view = 7;
  LauncherTheme th = launcher_theme_default();
  for (int host : {1, 0}) {
    SCOPED_TRACE(host ? "host" : "guest");
    fake_.is_host = host;
    // The same three seats seen from both sides: as host the local player sits in slot 0, as guest
    // in slot 1 under Ana.
    fake_.members = {row(0, host ? "Me" : "Ana", host, 1), row(1, host ? "Bo" : "Me", !host), row(2, "Cy")};
    fake_.calls.clear();
    UiFrame ui(1100, 880);
    UiPointer pointer(ui, [&] { draw_ui(m, &th, 1100); });
    for (int i = 0; i < 3; ++i) pointer.frame(0, 0, false);
    if (ImGuiWindow *rom = ImGui::FindWindowByName("Game ROM needed"); rom && rom->Active) {  // "Later" first
      const ImGuiID later = UiPointer::id_of("Game ROM needed", {"Later"});
      // Sweeps the dialog in rows 4 pixels apart until a click on "Later" closes it. A hit's y is
      // the position along the scan, which runs sideways here, so it is passed as the x of the
      // click, 2 pixels further in to land inside the button.
      for (float y = rom->Pos.y; y < rom->Pos.y + rom->Size.y && rom->Active; y += 4)
        for (const UiPointer::Hit &h : pointer.scan_x(y, rom->Pos.x, rom->Pos.x + rom->Size.x, 20))
          if (h.id == later) pointer.click(h.y + 2, y);
    }
    ASSERT_FALSE(ui.drawn("Game ROM needed"));
    ImGuiWindow *seats = nullptr;
    // ImGui builds a child window's name from its parent's name and an id, so the table is found
    // by a part of its name.
    for (ImGuiWindow *w : GImGui->Windows)
      if (w->Active && std::strstr(w->Name, "lobby_seats")) seats = w;
    ASSERT_NE(seats, nullptr);
    const float x = seats->Pos.x + seats->Size.x - 40;
    int disabled = 0;
    std::vector<float> enabled;
    ImGuiID last = 0;
    // Steps of 2 pixels meet the same button several times, so a button is counted when the
    // hovered id changes. A greyed button still reports an id and is told apart by the disabled
    // flag.
    for (float y = seats->Pos.y; y < seats->Pos.y + seats->Size.y; y += 2) {
      pointer.frame(x, y, false);
      if (!GImGui->HoveredId || GImGui->HoveredId == last) continue;
      last = GImGui->HoveredId;
      if (GImGui->HoveredIdIsDisabled) ++disabled;
      else enabled.push_back(y);
    }
    // Clicked after the walk is over, so that a kick cannot change the rows while they are still
    // being counted.
    for (float y : enabled) pointer.click(x, y);
    if (host) {
      EXPECT_EQ(disabled, 1);  // the host's own row
      EXPECT_TRUE(fake_.called("kick_member(1)"));
      EXPECT_TRUE(fake_.called("kick_member(2)"));
    } else {
      EXPECT_EQ(disabled, 0);
      // The open bracket makes this match a kick of any slot.
      EXPECT_FALSE(fake_.called("kick_member("));
    }
  }
}

TEST_F(Lobby, LobbySettingsShowsTheHostsValuesClampedToAGuest) {
  fake_.connected = 1;
  fake_.members = {row(0, "Ana", 0, 1), row(1, "Me", 1)};
  fake_.room_delay = 30;
  fake_.room_prediction = 1;
  fake_.room_rollback = 0;
  m->view = 7;
  m->room_info_open = 1;
  LauncherTheme th = launcher_theme_default();
  UiFrame ui(1100, 880);
  for (int i = 0; i < 3; ++i) {
    ui.begin();
    draw_ui(m, &th, 1100);
    ui.end();
  }
  EXPECT_TRUE(ui.drawn("Lobby Settings"));
  // The host's 30 is shown as 20, the highest delay, and the prediction depth of 1 as 2, the
  // lowest.
  EXPECT_EQ(m->np_input_delay, 20);
  EXPECT_EQ(m->np_prediction_depth, 2);
  EXPECT_EQ(m->np_rollback, 0);
  fake_.room_delay = 7;  // a guest follows the host on every frame
  ui.begin();
  draw_ui(m, &th, 1100);
  ui.end();
  EXPECT_EQ(m->np_input_delay, 7);
  // Following the host's values must not send them back as if the guest had chosen them.
  EXPECT_FALSE(fake_.called("input_delay_set("));
  m->room_info_open = 0;
  ui.begin();
  draw_ui(m, &th, 1100);
  ui.end();
  ui.begin();
  draw_ui(m, &th, 1100);
  ui.end();
  EXPECT_FALSE(ui.drawn("Lobby Settings"));
}

// The room's mod plan as the table gives it: rows by index, one feature per line in files.
std::vector<RecompLauncherCNetplayModRow> g_plan;
// These are globals because the table's entries are plain function pointers, and a lambda that
// captures cannot become one.
std::vector<std::string> g_plan_calls;
// What the fake download returns: -1 stands for a refusal, 0 for a download that started.
int g_download_answer = 0;

void plan_slots(RecompLauncherCNetplayCallbacks &t) {
  t.cb_lobby_mods_count = [](void *) { return int(g_plan.size()); };
  t.cb_lobby_mods_get = [](void *, int i, RecompLauncherCNetplayModRow *out) {
    // An index outside the plan answers 0 and leaves the row untouched.
    if (i < 0 || size_t(i) >= g_plan.size()) return 0;
    *out = g_plan[size_t(i)];
    return 1;
  };
  t.cb_lobby_mods_download = [](void *) {
    g_plan_calls.push_back("download");
    return g_download_answer;
  };
  t.cb_push_match_caps = [](void *) {
    g_plan_calls.push_back("push_match_caps");
    return 1;
  };
}

RecompLauncherCNetplayModRow plan_row(const char *id, int installed, const char *files) {
  RecompLauncherCNetplayModRow r{};
  std::snprintf(r.id, sizeof r.id, "%s", id);
  std::snprintf(r.name, sizeof r.name, "%s", id);
  std::snprintf(r.version, sizeof r.version, "1.0");
  std::snprintf(r.files, sizeof r.files, "%s", files);
  r.installed = installed;
  return r;
}

// A required file that still has to be selected, unless valid is set.
RecompLauncherCModResource needed(const char *id, const char *label, int valid = 0) {
  RecompLauncherCModResource r{};
  std::snprintf(r.id, sizeof r.id, "%s", id);
  std::snprintf(r.label, sizeof r.label, "%s", label);
  r.required = 1;
  r.valid = valid;
  return r;
}

// The dialog compares the key's length with the one it remembers. Going from r1 to r2 keeps 7
// characters, so it stays closed after Later. Two entries make 14, so it opens again. Falling back
// to 7 leaves it open, since Later was not pressed in between. An empty key forgets everything, so
// the same file asks anew.
TEST(LobbyFiles, TheDialogAsksAgainOnlyWhenTheKeyGrows) {
  launcher_lobby_mods_reset();
  EXPECT_FALSE(lobby_files_key_seen(""));
  EXPECT_TRUE(lobby_files_key_seen("a/f/r1;"));  // a file to select
  lobby_files_later();
  EXPECT_FALSE(lobby_files_key_seen("a/f/r1;"));  // Later: stays closed
  EXPECT_FALSE(lobby_files_key_seen("a/f/r2;"));  // changed, not longer
  EXPECT_TRUE(lobby_files_key_seen("a/f/r2;a/g/r3;"));  // another feature needs a file
  EXPECT_TRUE(lobby_files_key_seen("a/g/r3;"));  // one of two selected: stays as it was
  lobby_files_later();
  EXPECT_FALSE(lobby_files_key_seen("a/g/r3;"));
  EXPECT_FALSE(lobby_files_key_seen(""));  // nothing missing closes it
  EXPECT_TRUE(lobby_files_key_seen("a/g/r3;"));
  // The remembered key outlives the test, so it is cleared for the next one.
  launcher_lobby_mods_reset();
}

// Adds a mod provider and a mod plan to the room. The base fixture is set up first because the
// provider is hung on the model it creates.
class LobbyMods : public Lobby {
 protected:
  void SetUp() override {
    Lobby::SetUp();
    launcher_lobby_mods_reset();
    g_plan.clear();
    g_plan_calls.clear();
    plan_slots(fake_.table);
    mods_.make();
    m->mod_provider = &mods_.table;
    fake_.connected = 1;
  }
  void TearDown() override {
    launcher_lobby_mods_reset();
    g_plan.clear();
    Lobby::TearDown();
  }
  void frames(UiFrame &ui, int n = 3) {
    LauncherTheme th = launcher_theme_default();
    for (int i = 0; i < n; ++i) {
      ui.begin();
      draw_ui(m, &th, 1100);
      ui.end();
    }
  }
  FakeModProvider mods_;
};

TEST_F(LobbyMods, MissingFilesComeFromInstalledRowsFeatureLines) {
  FakeModFeature hud;
  hud.package_id = "hud";
  hud.id = "art";
  hud.resources = {needed("disc", "Other game disc"), needed("opt", "Chosen already", 1)};
  FakeModFeature music = hud;
  music.id = "music";
  music.resources = {needed("disc2", "Other game disc"), needed("cd", "Soundtrack CD")};
  mods_.features = {hud, music};
  // Of the four resources, "opt" is already valid and "disc2" repeats a label seen under art,
  // which leaves disc and cd. The line break at the end of the files text adds no feature, and
  // "absent" is skipped because it is not installed.
  g_plan = {plan_row("hud", 1, "art\nmusic\n"), plan_row("absent", 0, "art")};
  const std::vector<LobbyMissingFile> files = lobby_local_missing_files(m, &fake_.table);
  ASSERT_EQ(files.size(), 2u);  // the same label once; valid and not-installed rows left out
  EXPECT_STREQ(files[0].resource.label, "Other game disc");
  EXPECT_EQ(files[1].feature_id, "music");
  // One entry per file, as package, feature and resource id, each closed by a semicolon.
  EXPECT_EQ(lobby_files_key(files), "hud/art/disc;hud/music/cd;");
}

TEST_F(LobbyMods, GuestPlanAndHostFeatureListDraw) {
  m->room_mods_open = 1;
  g_plan = {plan_row("hud", 1, "art"), plan_row("%s%n", 0, "")};
  fake_.lobby_mods_missing = 1;
  fake_.members = {row(0, "Ana", 0, 1), row(1, "Me", 1)};
  UiFrame ui(1100, 880);
  frames(ui);
  EXPECT_TRUE(ui.drawn("Lobby Mods"));
  EXPECT_TRUE(ui.drawn("##lobby_plan_list"));
  EXPECT_FALSE(ui.drawn("##lobby_mod_list"));
  EXPECT_FALSE(ui.drawn("Mod files needed"));  // not while Lobby Mods is asked for

  // The same open dialog changes from the read-only plan to the host's own feature list as soon as
  // the role changes.
  fake_.is_host = 1;
  fake_.members = {row(0, "Me", 1, 1)};
  frames(ui);
  EXPECT_TRUE(ui.drawn("##lobby_mod_list"));
  m->room_mods_open = 0;
  frames(ui);
  EXPECT_FALSE(ui.drawn("Lobby Mods"));
  // Drawing alone must neither start a download nor push the match settings.
  EXPECT_TRUE(g_plan_calls.empty());
}

TEST_F(LobbyMods, FilesDialogWaitsForAVerifiedGame) {
  FakeModFeature hud;
  hud.package_id = "hud";
  hud.id = "art";
  hud.resources = {needed("disc", "Other game disc")};
  mods_.features = {hud};
  g_plan = {plan_row("hud", 1, "art")};
  fake_.members = {row(0, "Ana", 0, 1), row(1, "Me", 1)};
  UiFrame ui(1100, 880);
  frames(ui);
  EXPECT_FALSE(ui.drawn("Mod files needed"));  // no game chosen: the ROM dialog, not this one
  EXPECT_TRUE(lobby_files_key_seen("hud/art/disc;"));  // the key was not stored meanwhile
  // The check above stored the key itself, so it is cleared again.
  launcher_lobby_mods_reset();
}

TEST_F(LobbyMods, DownloadAllCallsTheTableAndARefusalSaysSo) {
  m->room_mods_open = 1;
  g_plan = {plan_row("hud", 0, ""), plan_row("art", 0, "")};
  fake_.lobby_mods_missing = 2;
  fake_.members = {row(0, "Ana", 0, 1), row(1, "Me", 1)};
  LauncherTheme th = launcher_theme_default();
  UiFrame ui(1100, 880);
  UiPointer pointer(ui, [&] { draw_ui(m, &th, 1100); });
  frames(ui);
  ImGuiWindow *w = ImGui::FindWindowByName("Lobby Mods");
  ASSERT_NE(w, nullptr);
  const ImGuiID all = UiPointer::id_of("Lobby Mods", {"Download All"});
  float y = -1;
  for (const UiPointer::Hit &h : pointer.scan(w->Pos.x + 60, w->Pos.y, w->Pos.y + w->Size.y))
    if (h.id == all) y = h.y;
  ASSERT_GE(y, 0) << "no Download All with two mods missing";
  g_download_answer = -1;
  pointer.click(w->Pos.x + 60, y);
  EXPECT_EQ(g_plan_calls, (std::vector<std::string>{"download"}));
  EXPECT_STREQ(m->mod_error_text, "The download did not start. Leave and re-join to be offered these mods, or install "
                                  "them yourself.");
  g_download_answer = 0;
  // The second press starts the download, and the message from the refused one has to go.
  pointer.click(w->Pos.x + 60, y);
  EXPECT_EQ(g_plan_calls.size(), 2u);
  EXPECT_STREQ(m->mod_error_text, "");
  g_plan_calls.clear();
}

}  // namespace
