// The synced save and load menu of a netplay match: only the room's host
// saves or loads. The host's menu holds every seat on one agreed tick,
// proves their states equal (sending the host's paused state, op 6, to any
// seat that differs), saves or loads numbered slots on every seat with a
// checksum check and a slot blob sent only to the seats whose copy differs,
// and resumes everyone together (a hard resync when the state changed).
// Outside the menu: the host's quick save (the slot sent in the background)
// and quick load (probe, transfer when needed, mutual ready, hard resync,
// then a 1.5 s cooldown). Control commands travel as state probes with op 0,
// seat 255, size 0, the command in the digest's top four bits.
// The state lives in g_np; main thread only, inside the session pump.
#pragma once
#include <cstdint>

extern "C" {

constexpr uint32_t kNpLoadReadyDigest = 0x4C4F4144u;  // "LOAD"
// The slot files the slot keys reach (0..11 are the menu's numbered slots,
// 12 its quick slot); a quick save or load's slot, a peer's too, is clamped to them.
constexpr int kNpQuickSlots = 20;

// Host only; each answers 0 and does nothing for a guest, without a match or
// outside the state it needs.
int snes_netplay_menu_open(void);
void snes_netplay_menu_cursor(int cursor);
int snes_netplay_menu_save(int slot);
int snes_netplay_menu_load(int slot);
int snes_netplay_menu_close(void);
int snes_netplay_menu_paused(void);  // a menu exists
int snes_netplay_menu_ready(void);   // the menu is shown (host states 6..9)
int snes_netplay_menu_idle(void);    // shown, nothing pending, the cursor announced

// Quick save and load outside the menu: 0 without a running match, else 1
// (also when refused, with a log line).
int snes_netplay_request_save(int slot);
int snes_netplay_request_load(int slot);

// --- the session glue's side ---
// A match started: the save-state menu's netplay operations point here.
void np_menu_match_start(void);
// The match ends: the paused state is freed.
void np_menu_match_end(void);
// A guest's answer to a probe that is not the battery RAM's; may leave it
// pending (the hold not reached yet, the load not applied yet).
void np_menu_guest_probe(uint8_t op, uint8_t seat, uint32_t size, uint32_t digest);
// A completed transfer that is not the battery RAM's (the host's own one
// when sender is 0 on the host). The data stay the session's; 1 when the
// record was already released here.
int np_menu_take_transfer(int sender, uint8_t op, uint8_t seat, const uint8_t *data, uint32_t size);
// The host's menu and quick load, stepped once per pump.
void np_menu_host_step(void);
// Admission stops: the hold tick reached, the state replaced, a quick load under way.
int np_menu_blocks_admission(void);
// The session's outstanding probe is a control command (no admission stall).
int np_menu_command_in_flight(void);
// Forgets the process-wide knob and its forced divergences (tests).
void np_menu_reset_for_tests(void);

}  // extern "C"
