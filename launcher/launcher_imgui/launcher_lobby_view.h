// The joined room (view 7): the room's picture rebuilt from the netplay
// table each time it is needed (seats, spectator places, who is not ready,
// who still selects files, what this player misses), the seat and spectator
// tables with their drag-and-drop moves, kicks and notes, the seat-swap
// question with its 30-second auto-decline, "Game ROM needed", the room chat
// and the start readiness the lobby footer asks about. The rules are plain
// functions so tests can run them against a fake table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mods/launcher_provider.h"
#include "netplay/launcher_netplay_callbacks.h"

struct LauncherModel;
struct LauncherTheme;

struct LobbySnapshot {
  RecompLauncherCNetplayMemberRow seats[8];
  uint8_t seat_present[8];
  RecompLauncherCNetplayMemberRow spectators[4];
  uint8_t spectator_present[4];
  int32_t seat_count;       // 2..8
  int32_t spectator_slots;  // 0..4
  int32_t spectator_base;
  int32_t seated_count;
  int32_t not_ready_count;
  char not_ready_names[160];
  int32_t files_waiting_count;
  char files_waiting_text[256];
  int32_t missing_files_count;
  char missing_files_names[160];
  uint8_t local_not_ready;
  uint8_t local_is_host;
  uint8_t linked_consoles;
};

// One file a room mod needs from this player that is not valid here.
struct LobbyMissingFile {
  std::string mod_id, feature_id, mod_name;
  RecompLauncherCModResource resource;
};

void np_lobby_snapshot(LauncherModel *model, const RecompLauncherCNetplayCallbacks *table, LobbySnapshot *out);
// A member's file list ("pkg/feature;...") as its files' labels joined with ", ".
std::string lobby_files_labels(const LauncherModel *model, const char *files);
std::vector<LobbyMissingFile> lobby_local_missing_files(const LauncherModel *model,
                                                        const RecompLauncherCNetplayCallbacks *table);

// The host's PLAY: true when the match may start; else the first reason.
bool lobby_start_ready(const LobbySnapshot &snapshot, const char **reason);

// A row with slot `from` dropped on the row with slot `to` (tables by slot
// range); calls the table and writes failures into the status line.
void lobby_drop(LauncherModel *model, const RecompLauncherCNetplayCallbacks *table, const LobbySnapshot &snapshot,
                int32_t from, int32_t to);

// The incoming swap request: answered "no" at once while declining (after
// "Keep my seat"); true when the question should show. `now` in seconds.
bool lobby_swap_should_ask(const RecompLauncherCNetplayCallbacks *table, double now, char *name, size_t name_size,
                           int *slot);
// "Keep my seat": no, and no more questions for 30 s.
void lobby_swap_keep_seat(const RecompLauncherCNetplayCallbacks *table, double now);
double lobby_swap_decline_until(void);

void draw_lobby(LauncherModel *model, const LauncherTheme *theme);
// Forgets the dismissed "Game ROM needed", the swap decline and the room chat's input.
void launcher_lobby_view_reset(void);
void np_lobby_rom_dismissed_reset(void);
