/*
 * A phase machine that plays the menu through the same key and pad calls a player's input would
 * use, taking at most one step per frame. NetplayMenuSelftest reads the switches once and then
 * runs the host's script or the guest's watch, both keeping their place in s_t. The host waits for
 * the menu to be idle before it acts and for it to be gone before it counts the frames to the next
 * opening. When asked, the quick save and load script follows at phase 10.
 */
#include "netplay/netplay_menu_selftest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "netplay/netplay_menu.h"
#include "netplay/netplay_session.h"
#include "overlays/savestate_menu.h"
#include "runtime/state/save_slots.h"

namespace {

// Counted from zero, so this is the slot the menu numbers 12.
constexpr int kTestSlot = 11;
constexpr uint32_t kX = 1u << 9, kA = 1u << 8, kB = 1u << 0;

struct Selftest {
  bool read, enabled;
  uint32_t hold_ms = 1000;
  uint32_t first_open = 60;
  // The host goes 0, 1, 2, 9, 3, 4, 5, 6, 7, 8, 10; the quick script then counts from 10 to 15.
  int phase;
  bool guest_checked;
  int mirror;  // 0 closed, 1 open, 2 captured
  int guest_shots;
  // Holds a start time only while idle_timing is set.
  uint64_t idle_since;
  bool idle_timing;
  uint32_t last_close;
  bool quick;        // SNES_NET_MENU_SELFTEST_QUICK: quick save and load after the menu
  uint64_t quick_at;  // when the last quick step was taken
} s_t;

uint64_t Now() { return snes_netplay_clock_ms(); }

void Read() {
  if (s_t.read) return;
  s_t.read = true;
  s_t.enabled = snes_netplay_env_set("SNES_NET_MENU_SELFTEST") != 0;
  // An unset or zero value keeps the default, so a hold of 0 ms cannot be asked for.
  if (const uint32_t v = env_u("SNES_NET_MENU_SELFTEST_HOLD_MS", 0)) s_t.hold_ms = v;
  if (const uint32_t v = env_u("SNES_NET_MENU_SELFTEST_START", 0)) s_t.first_open = v;
  s_t.quick = snes_netplay_env_flag("SNES_NET_MENU_SELFTEST_QUICK") != 0;
}

// After the menu's sequence: a quick save of slot 3, a quick load of it
// (every guest holds the same copy), a second load at once (refused by the
// cooldown), then after the cooldown a quick load of slot 4, which only the
// host holds (sent to the guests).
void Quick(uint32_t frame) {
  const bool settled = !snes_netplay_state_barrier() && g_np.load_state == 0;
  switch (s_t.phase) {
    case 10:
      if (frame < s_t.last_close + 30 || !settled) return;
      std::fprintf(stderr, "[netplay_menu_test] action=quick_save frame=%u\n", frame);
      snes_netplay_request_save(3);
      s_t.phase = 11;
      return;
    case 11:
      if (!settled) return;
      std::fprintf(stderr, "[netplay_menu_test] action=quick_load frame=%u\n", frame);
      snes_netplay_request_load(3);
      s_t.phase = 12;
      return;
    case 12:
      // A load state of 0 also holds when no load ever began, so the cooldown must be set too
      // before this counts as committed.
      if (g_np.load_state != 0 || !g_np.load_cooldown_until) return;
      std::fprintf(stderr, "[netplay_menu_test] quick load committed frame=%u; loading again at once\n", frame);
      snes_netplay_request_load(3);
      s_t.quick_at = Now();
      s_t.phase = 13;
      return;
    case 13:
      // 1600 ms outlasts the 1.5 s cooldown, so this load is not refused like the one before.
      if (Now() - s_t.quick_at < 1600 || !settled) return;
      // Slot 4 is written on the host alone, so the load has to send it.
      RtlSaveLoad(1, 4);
      std::fprintf(stderr, "[netplay_menu_test] action=quick_load_sent frame=%u\n", frame);
      snes_netplay_request_load(4);
      s_t.phase = 14;
      return;
    case 14:
      if (g_np.load_state != 0) return;
      std::fprintf(stderr, "[netplay_menu_test] quick done frame=%u\n", frame);
      s_t.phase = 15;
      return;
    default:
      return;
  }
}

// Low byte first, as BMP wants: 0x1234 is stored as 34 12.
void Put16(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t *p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// Press and release go in together, so no button stays held into the next frame.
void Tap(uint32_t button) {
  const uint32_t ms = uint32_t(Now());
  snes_savestate_menu_poll_nav(button, ms);
  snes_savestate_menu_poll_nav(0, ms);
}

bool TryOpen() {
  if (snes_netplay_menu_paused()) return false;
  // The empty poll comes first so that the chord arrives as a new press.
  snes_savestate_menu_poll_open(0);
  return snes_savestate_menu_poll_open(kSnesMenuChord) != 0;
}

// True once the menu has been idle for the hold time.
bool IdleLongEnough() {
  // A busy moment restarts the count: idle at 5000, busy at 5600 and idle again at 5700 gives true
  // from 6700 with the default hold.
  if (!snes_netplay_menu_idle()) {
    s_t.idle_timing = false;
    return false;
  }
  if (!s_t.idle_timing) {
    s_t.idle_timing = true;
    s_t.idle_since = Now();
    return false;
  }
  return Now() - s_t.idle_since >= s_t.hold_ms;
}

void Guest(uint32_t frame) {
  if (!s_t.guest_checked && frame >= 30) {
    s_t.guest_checked = true;
    if (snes_netplay_menu_open() || snes_netplay_menu_save(kTestSlot) || snes_netplay_menu_load(kTestSlot) ||
        snes_netplay_menu_close()) {
      std::fprintf(stderr, "[netplay_menu_test] FAIL: a guest could use the netplay menu\n");
      // abort need not flush the stream, so the message goes out first.
      std::fflush(stderr);
      std::abort();
    }
    std::fprintf(stderr, "[netplay_menu_test] guest actions refused\n");
  }
  const bool open = snes_savestate_menu_is_open() != 0;
  if (!open) {
    // Back to 0, so the next opening is reported and captured again.
    s_t.mirror = 0;
    return;
  }
  if (s_t.mirror == 0) {
    s_t.mirror = 1;
    std::fprintf(stderr, "[netplay_menu_test] guest mirror open frame=%u\n", frame);
  }
  if (s_t.mirror == 1 && snes_savestate_menu_selected() == kTestSlot) {
    s_t.mirror = 2;
    NetplayMenuSelftestShot("guest", ++s_t.guest_shots);
  }
}

void Host(uint32_t frame) {
  switch (s_t.phase) {
    case 0:
    case 3:
    case 6:
      // A refused opening leaves the phase as it is, and the next frame tries again.
      if (frame < (s_t.phase == 0 ? s_t.first_open : s_t.last_close + 60)) return;
      if (TryOpen()) {
        s_t.phase++;
        s_t.idle_timing = false;
      }
      return;
    case 1:
    case 4:
    case 7: {
      if (!IdleLongEnough()) return;
      s_t.idle_timing = false;
      if (s_t.phase == 7) {
        snes_savestate_menu_handle_key(27, 0);
        std::fprintf(stderr, "[netplay_menu_test] action=cancel frame=%u\n", frame);
        s_t.phase = 8;
        return;
      }
      snes_savestate_menu_handle_key('=', 0);
      snes_savestate_menu_poll_nav(0, uint32_t(Now()));
      // Taken before the tap, so the picture shows the menu before the save (number 1) or the load
      // (number 4).
      NetplayMenuSelftestShot("host", s_t.phase);
      const bool save = s_t.phase == 1;
      Tap(save ? kX : kA);
      std::fprintf(stderr, "[netplay_menu_test] action=%s frame=%u\n", save ? "save" : "load", frame);
      s_t.phase++;
      return;
    }
    case 2:
      // The second idle wait lets the save finish before the menu is closed.
      if (!IdleLongEnough()) return;
      s_t.idle_timing = false;
      Tap(kB);
      s_t.phase = 9;
      return;
    case 5:
    case 8:
    case 9:
      if (snes_netplay_menu_paused()) return;
      s_t.last_close = frame;
      // After the load (5) no closing key was sent: the menu has to go away by itself.
      s_t.phase = s_t.phase == 5 ? 6 : s_t.phase == 9 ? 3 : 10;
      if (s_t.phase == 10) std::fprintf(stderr, "[netplay_menu_test] done frame=%u\n", frame);
      return;
    default:
      if (s_t.quick) Quick(frame);
      return;
  }
}

}  // namespace

extern "C" {

void NetplayMenuSelftest(uint32_t frame) {
  Read();
  if (!s_t.enabled || !snes_netplay_is_running()) return;
  if (snes_netplay_is_host()) Host(frame);
  else Guest(frame);
}

void NetplayMenuSelftestShot(const char *name, int number) {
  const char *folder = std::getenv("SNES_NET_MENU_SELFTEST_SHOTS");
  if (!folder || !*folder || !name) return;
  const uint32_t *pixels = nullptr;
  int w = 0, h = 0;
  if (!snes_savestate_menu_overlay_image(&pixels, &w, &h) || !pixels || w <= 0 || h <= 0) return;
  char path[512];
  std::snprintf(path, sizeof path, "%s/menu-%s-%d.bmp", folder, name, number);
  std::FILE *f = std::fopen(path, "wb");
  if (!f) return;
  // Four bytes a pixel need no row padding: a 2 by 2 picture has 16 data bytes and a 70-byte file.
  const uint32_t data = uint32_t(w) * uint32_t(h) * 4;
  uint8_t header[54] = {'B', 'M'};
  Put32(header + 2, 54 + data);
  Put32(header + 10, 54);
  Put32(header + 14, 40);
  Put32(header + 18, uint32_t(w));
  // A negative height marks the rows as stored from the top down, the order in which they are
  // written below.
  Put32(header + 22, uint32_t(-h));
  Put16(header + 26, 1);
  Put16(header + 28, 32);
  Put32(header + 34, data);
  std::fwrite(header, 1, sizeof header, f);
  std::vector<uint8_t> row(size_t(w) * 4);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) Put32(row.data() + size_t(x) * 4, pixels[size_t(y) * size_t(w) + size_t(x)]);
    std::fwrite(row.data(), 1, row.size(), f);
  }
  std::fclose(f);
}

void NetplayMenuSelftestReset(void) { s_t = Selftest{}; }

}  // extern "C"
