/*
 * Keeps saving and loading of console states in step across a netplay match, with seat 0 as the
 * host that decides and the other seats following. The host advances two state machines from
 * np_menu_host_step: g_np.menu_state for the shared pause menu and g_np.load_state for quick
 * loads. A typical exchange is a probe, the guests' answers, and a transfer of the host's bytes
 * when a checksum differs. Guests react through np_menu_guest_probe and np_menu_take_transfer.
 * HostCanStart stops either machine from starting while the other runs, and a replaced console
 * state is followed by a hard resync before play goes on.
 */
#include "netplay/netplay_menu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/transport/session.h"
#include "netplay/netplay_session.h"
#include "netplay/rollback_host.h"
#include "netplay/slot_blob.h"
#include "overlays/osd.h"
#include "overlays/overlay_state.h"
#include "overlays/savestate_menu.h"
#include "runtime/console/snes.h"
#include "runtime/state/battery_ram.h"
#include "runtime/state/rollback.h"
#include "runtime/state/save_file.h"
#include "runtime/state/save_slots.h"
#include "runtime/state/snapshot.h"

namespace {

// Longest time the host's menu may stay in one state other than 6, the open menu that waits for
// the player. Enter restarts the clock.
constexpr uint32_t kMenuTimeoutMs = 30000;
constexpr uint32_t kLoadCooldownMs = 1500;
// Offset of the byte in wram that GuestStateCheck flips when the validation knob is on.
constexpr uint32_t kForcedWramByte = 0x1FFF0;

// Travels in the top 4 bits of a probe digest, so a value must not exceed 15.
enum Cmd : uint32_t { kHold = 1, kPaused = 2, kCursor = 3, kSave = 4, kLoad = 5, kResume = 6, kResync = 7 };
// What the host's player asked for, held in g_np.menu_request. It stays set until the operation
// ends, which is how a second save or load is turned away meanwhile.
enum Request : uint32_t { kNone = 0, kReqSave = 4, kReqLoad = 5, kReqClose = 6 };

// A guest's last checks that matched: over a hub the host's copies reach
// every guest, and a seat whose copy matched keeps its own.
struct GuestMatched {
  // Has no initialiser of its own; resetting with GuestMatched{} or MenuMatch{} makes it false.
  bool state;
  // Operation (0 save, 1 load) and slot of the last matching check, or -1 for none. Both must
  // agree before a host copy is ignored, so a matched save of a slot does not excuse a later load
  // of it.
  int slot_op = -1, slot = -1;
};

// The menu's state for one match, cleared as a match starts and ends.
struct MenuMatch {
  // Once the menu failed, nothing more runs until the match is left.
  bool failed = false;
  // The host's own outstanding probe is a control command.
  bool own_cmd = false;
  GuestMatched matched;
} s_menu;

// Validation knob. Each done flag lets its forced divergence happen once; a new match does not
// clear them, only np_menu_reset_for_tests does.
struct ForceKnob {
  bool read, on;
  bool state_done, save_done, load_done;
} s_force;

// Reads the environment once and keeps the answer. Unset, empty or starting with '0' means off, so
// "1" turns it on.
bool ForceOn() {
  if (!s_force.read) {
    s_force.read = true;
    const char *v = std::getenv("SNES_NET_MENU_FORCE_MISMATCH");
    s_force.on = v && v[0] && v[0] != '0';
  }
  return s_force.on;
}

RNetSession *S() { return g_np.session; }
bool Running() { return snes_netplay_is_running() != 0; }
bool Host() { return Running() && g_np.local_seat == 0; }
// Spectators are left out: they neither take part in checks nor accept transfers.
bool Guest() { return Running() && g_np.local_seat != 0 && !g_np.spectating; }
// Never returns 0, because load_cooldown_until uses 0 for "no cooldown".
uint32_t NowMs() {
  const uint32_t t = uint32_t(snes_netplay_clock_ms());
  return t ? t : 1;
}

int ClampSlot(int slot) { return slot < 0 ? 0 : slot >= kNpQuickSlots ? kNpQuickSlots - 1 : slot; }
// Callers pass a value that came from one byte or was already clamped, so the cast to int cannot
// go negative and only the upper end needs a limit.
int MenuSlot(uint32_t v) { return int(v) >= kSnesMenuNetplaySlots ? kSnesMenuNetplaySlots - 1 : int(v); }

// The host's state changes go through here so that the timeout in HostMenuStep counts from the
// latest one. Guests set menu_state directly, as they have no timeout here.
void Enter(uint32_t state) {
  g_np.menu_state = state;
  g_np.menu_state_ms = NowMs();
}

void Status(const char *format, int slot) { snes_savestate_menu_netplay_status(format, slot); }

// Whether this seat stands on the agreed pause tick. With rollback, reaching the tick is not
// enough: the hold must also be reported as settled. Otherwise the simulation tick is compared
// directly.
bool HoldReached() {
  if (!g_np.hold_armed) return false;
  if (np_session_rollback()) return snes_netplay_rb_hold_settled() != 0;
  return snes_netplay_sim_tick() >= g_np.hold_tick;
}

// ---- slot files ----

bool SlotPath(int slot, char *path, size_t cap) { return RtlSaveSlotPath(slot, path, cap) > 0 && path[0]; }

// An empty file counts as missing. Slot probes therefore never carry size 0, which
// np_menu_guest_probe relies on to tell them from control commands and the load-ready probe.
bool np_read_slot_file(int slot, std::vector<uint8_t> *out) {
  char path[256];
  out->clear();
  if (!SlotPath(slot, path, sizeof path)) return false;
  if (!save_file_read_all(path, kSlotFileMax, out)) return false;
  return !out->empty();
}

// The same checksum runs on host and guest over the whole file, so equal size and checksum stand
// for equal slots.
uint32_t np_slot_crc(const std::vector<uint8_t> &bytes) { return rnet_checksum(bytes.data(), bytes.size()); }

bool np_write_file(const char *path, const uint8_t *data, size_t size) {
  const SaveFileStep step = save_file_publish(path, data, size, false);
  if (step == SaveFileStep::kDone) return true;
  std::fprintf(stderr, step == SaveFileStep::kWrite ? "snes_netplay: short write %s\n" : "snes_netplay: failed to write %s\n",
               path);
  return false;
}

bool np_write_slot_file(int slot, const uint8_t *data, size_t size) {
  char path[256];
  if (!SlotPath(slot, path, sizeof path)) return false;
  RtlEnsureSaveDir();
  if (!np_write_file(path, data, size)) return false;
  std::fprintf(stderr, "snes_netplay: wrote synced save %s (%zu bytes)\n", path, size);
  return true;
}

// Loads the slot file through the runtime's loader, which leaves the live
// state as it was when it refuses the file.
bool np_apply_slot_file(int slot) {
  char path[256];
  std::vector<uint8_t> bytes;
  // The bytes are read only to tell a missing file from a refused one and to log the size; the
  // loader opens the path itself.
  if (!np_read_slot_file(slot, &bytes) || !SlotPath(slot, path, sizeof path)) {
    std::fprintf(stderr, "snes_netplay: load slot=%d — local file missing\n", slot);
    return false;
  }
  if (!RtlLoadSnapshot(path)) {
    std::fprintf(stderr, "snes_netplay: load slot=%d — apply failed (%zu bytes)\n", slot, bytes.size());
    return false;
  }
  return true;
}

bool np_slot_blob(int slot, std::vector<uint8_t> *out) {
  std::vector<uint8_t> file, thumb;
  if (!np_read_slot_file(slot, &file)) return false;
  // The path holds at most 255 characters and ".thumb" adds 6, so 300 bytes cannot truncate the
  // name.
  char path[256], tpath[300];
  if (SlotPath(slot, path, sizeof path)) {
    std::snprintf(tpath, sizeof tpath, "%s.thumb", path);
    // A thumbnail that cannot be read whole is left out.
    if (!save_file_read_all(tpath, kSnesThumbFileSize, &thumb) || !slot_thumb_bytes_valid(thumb.data(), thumb.size()))
      thumb.clear();
  }
  return slot_blob_build(file.data(), file.size(), thumb.empty() ? nullptr : thumb.data(), thumb.size(), out);
}

// Stores a host's slot blob: the slot file, then its thumbnail when the one
// sent is a whole thumbnail file (else the old picture, which showed the
// slot's former content, goes).
bool np_store_slot_blob(int slot, const uint8_t *data, size_t size) {
  // Both checks come before the first write, so a refused blob leaves the slot file and its
  // thumbnail as they were.
  SlotBlobParts parts{};
  const char *why = "";
  if (!slot_blob_parse(data, size, &parts, &why)) {
    std::fprintf(stderr, "snes_netplay: slot blob refused (%zu bytes): %s\n", size, why);
    return false;
  }
  if (!slot_file_bytes_plausible(parts.file, parts.file_size)) {
    std::fprintf(stderr, "snes_netplay: slot blob refused (%zu bytes): not a save state\n", size);
    return false;
  }
  if (!np_write_slot_file(slot, parts.file, parts.file_size)) return false;
  char path[256], tpath[300];
  // The slot file is already stored here, so a problem with the thumbnail does not turn the result
  // into a failure.
  if (!SlotPath(slot, path, sizeof path)) return true;
  std::snprintf(tpath, sizeof tpath, "%s.thumb", path);
  if (parts.thumb && slot_thumb_bytes_valid(parts.thumb, parts.thumb_size)) {
    np_write_file(tpath, parts.thumb, parts.thumb_size);
  } else {
    if (parts.thumb) std::fprintf(stderr, "snes_netplay: slot=%d thumbnail refused (%zu bytes)\n", slot, parts.thumb_size);
    std::remove(tpath);
  }
  return true;
}

// The netplay snapshot of the paused state and the digest over its hashed part.
bool np_snapshot(std::vector<uint8_t> *out, uint32_t *hash) {
  const size_t measured = RtlSaveSnapshotToMemory(nullptr, 0);
  if (!measured) return false;
  out->assign(measured + kRollbackSnapshotReserve + kRollbackTail, 0);
  const size_t n = RtlNetplaySnapshotToMemory(out->data(), out->size());
  if (!n) return false;
  out->resize(n);
  const size_t hashed = RtlNetplaySnapshotHashedBytes(n);
  if (!hashed) return false;
  *hash = rnet_checksum(out->data(), hashed);
  return true;
}

// ---- the host's probes ----

bool np_ctl(uint32_t cmd, uint32_t arg) {
  const uint32_t digest = cmd << 28 | (arg & 0x0FFFFFFFu);
  if (rnet_session_state_probe(S(), 0, 255, 0, digest) != 0) return false;
  s_menu.own_cmd = true;
  g_np.ctl_cmd = cmd;
  g_np.ctl_arg = arg & 0x0FFFFFFFu;
  return true;
}

// Puts a running number above the low byte so that repeated commands differ. Saving slot 3 twice
// may give 0x40000103 and then 0x40000203; a guest that sees the same digest again does not repeat
// the work. The 20-bit counter and 8-bit value together fill the 28-bit argument.
uint32_t Counted(uint32_t low) {
  g_np.ctl_counter++;
  return (g_np.ctl_counter & 0xFFFFFu) << 8 | (low & 0xFF);
}

// Starts a data check rather than a command, hence own_cmd is cleared. A refused probe leaves the
// flag alone.
bool Probe(int op, int seat, uint32_t size, uint32_t digest) {
  if (rnet_session_state_probe(S(), op, seat, size, digest) != 0) return false;
  s_menu.own_cmd = false;
  return true;
}

// Every expected seat answered: whether all matched, and the seats that did not.
bool TakeReplies(bool *all, uint32_t *mismatch) {
  int all_match = 0;
  if (!rnet_session_state_probe_take_reply(S(), &all_match)) return false;
  uint32_t expected = 0, answered = 0, matched = 0;
  rnet_session_state_probe_replies(S(), &expected, &answered, &matched);
  *all = all_match != 0;
  // With expected 0b1110 and matched 0b1010 the result is 0b0100: seat 2 needs the host's copy.
  if (mismatch) *mismatch = expected & ~matched;
  return true;
}

void FinishProbe() {
  rnet_session_state_probe_finish(S());
  s_menu.own_cmd = false;
}

// Sends to the seats of the finished probe that differ only.
bool np_send_to(int op, int slot, const uint8_t *data, size_t size, uint32_t mask) {
  // The expected seats belong to the probe, so they are read before it is finished.
  uint32_t expected = 0;
  rnet_session_state_probe_replies(S(), &expected, nullptr, nullptr);
  FinishProbe();
  if (rnet_session_state_begin(S(), op, slot, data, uint32_t(size)) != 0) return false;
  // Drops the seats that already matched. With expected 0b0110 and mask 0b0100, seat 1 is dropped
  // and seat 2 receives the data.
  for (int seat = 0; seat < 8; seat++)
    if ((expected >> seat & 1u) && !(mask >> seat & 1u)) rnet_session_state_drop_peer(S(), seat);
  g_np.menu_state_ms = NowMs();
  return true;
}

// The blob comes from malloc in HostMenuStep, so it must go back through free. Calling this with
// no blob held is harmless, and match end and resume both do so.
void FreePause() {
  std::free(g_np.pause_blob);
  g_np.pause_blob = nullptr;
  g_np.pause_blob_len = 0;
  g_np.pause_hash = 0;
}

void np_menu_fail(const char *reason) {
  std::fprintf(stderr, "snes_netplay: menu sync failed: %s\n", reason);
  snes_netplay_request_return_to_lobby();
  // A nonzero state keeps snes_netplay_menu_paused true, so the game does not run on while the
  // return to the lobby is pending. The failed flag stops the host's steps and makes guests answer
  // probes with a mismatch.
  g_np.menu_state = 2;
  g_np.state_replaced = 1;
  s_menu.failed = true;
}

void HardResync() {
  rnet_session_hard_resync(S());
  // Remembered so that the resume that follows a kResync command does not resync a second time.
  g_np.resynced = 1;
}

// Ends the pause on host and guest alike. The argument is the host's state_replaced, carried by
// kResume, so a guest whose own state matched still joins the new epoch when another seat had to
// be replaced. With 0 the session carries on as it was.
void np_menu_resume(uint32_t replaced) {
  g_np.hold_armed = 0;
  if (np_session_rollback()) snes_netplay_rb_clear_hold();
  const char *epoch = "kept";
  if (replaced) {
    if (!g_np.resynced) HardResync();
    if (np_session_rollback()) {
      // Rollback is restarted from the replaced state, since the frames it holds belong to the old
      // one.
      snes_netplay_rb_shutdown();
      if (!snes_netplay_rb_start()) {
        np_menu_fail("rollback restart");
        // Returns before the cleanup below, which would otherwise reset menu_state and undo the
        // pause that np_menu_fail sets.
        return;
      }
    }
    np_session_after_state_change();
    epoch = "new";
  }
  g_np.menu_state = 0;
  g_np.state_replaced = 0;
  g_np.resynced = 0;
  g_np.menu_request = kNone;
  FreePause();
  snes_savestate_menu_netplay_hide();
  std::fprintf(stderr, "snes_netplay: menu resumed serial=%u hold=%u epoch=%s\n", g_np.menu_serial, g_np.hold_tick,
               epoch);
}

// ---- quick load ----

void np_commit_load_sync() {
  rnet_session_hard_resync(S());
  np_session_after_state_change();
  g_np.load_state = 0;
  g_np.load_applied = 0;
  uint32_t until = NowMs() + kLoadCooldownMs;
  // Zero means no cooldown, so a sum that wraps to exactly 0 is stored as 1.
  g_np.load_cooldown_until = until ? until : 1;
  std::fprintf(stderr, "snes_netplay: load sync committed (hard_resync)\n");
}

// Marks the slot as applied here. A guest then waits for the host's ready probe, while the host
// sends it: op 1 with size 0 and a fixed digest. If that probe cannot start, the host commits
// without waiting.
void np_enter_load_ready() {
  g_np.load_state = 3;
  g_np.load_applied = 1;
  if (!Host()) return;
  if (!Probe(1, int(g_np.load_slot), 0, kNpLoadReadyDigest)) {
    std::fprintf(stderr, "snes_netplay: load ready probe failed — forcing resync\n");
    np_commit_load_sync();
    return;
  }
  std::fprintf(stderr, "snes_netplay: load slot=%d — waiting mutual ready\n", int(g_np.load_slot));
}

// load_state 1 waits for the checksum answers and 3 for the ready answers. State 2 has no step
// here because the end of the transfer arrives through HostTransferDone.
void HostQuickLoadStep() {
  bool all = false;
  if (g_np.load_state == 1) {
    if (!TakeReplies(&all, nullptr)) return;
    const int slot = int(g_np.load_slot);
    if (all) {
      // Must come before np_enter_load_ready, which starts the next probe. The guests have already
      // applied their own matching files at this point.
      FinishProbe();
      std::fprintf(stderr, "snes_netplay: host load slot=%d — hashes match, skip transfer\n", slot);
      if (!np_apply_slot_file(slot)) {
        g_np.load_state = 0;
        return;
      }
      g_np.load_applied = 1;
      np_enter_load_ready();
      return;
    }
    FinishProbe();
    std::vector<uint8_t> file;
    // One differing guest is enough to send the file. No seat is dropped here; a guest that
    // matched is in load_state 3 and GuestTransfer ignores the copy.
    if (!np_read_slot_file(slot, &file) || rnet_session_state_begin(S(), 1, slot, file.data(), uint32_t(file.size())) != 0) {
      std::fprintf(stderr, "snes_netplay: state_begin(load) failed\n");
      g_np.load_state = 0;
      return;
    }
    std::fprintf(stderr, "snes_netplay: host load slot=%d — transferring %zu bytes\n", slot, file.size());
    g_np.load_state = 2;
    return;
  }
  if (g_np.load_state == 3 && TakeReplies(&all, nullptr)) {
    FinishProbe();
    np_commit_load_sync();
  }
}

// A quick load's slot arriving (guest) or acknowledged by every guest (host).
void QuickLoadTransferDone(const uint8_t *data, uint32_t size) {
  const int slot = int(g_np.load_slot);
  if (g_np.load_applied) {
    std::fprintf(stderr, "snes_netplay: load slot=%u transfer done (already applied)\n", unsigned(slot));
  } else {
    // The runtime's loader checks the guard and the header and leaves the
    // live state as it was when it refuses.
    const bool ok = slot_file_bytes_plausible(data, size) && RtlLoadSnapshotFromMemory(data, size);
    if (!ok) {
      std::fprintf(stderr, "snes_netplay: load snapshot failed (%zu bytes)\n", size_t(size));
      g_np.load_state = 0;
      return;
    }
    // Only a guest stores the bytes; on the host they were just read from that very slot file.
    if (!Host()) np_write_slot_file(slot, data, size);
    std::fprintf(stderr, "snes_netplay: applied synced load slot=%u (%zu bytes)\n", unsigned(slot), size_t(size));
  }
  np_enter_load_ready();
}

// ---- the host's menu ----

void HostMenuStep() {
  const uint32_t state = g_np.menu_state;
  // Unsigned subtraction keeps the elapsed time right when the millisecond clock wraps.
  if (state != 6 && NowMs() - g_np.menu_state_ms > kMenuTimeoutMs) {
    np_menu_fail("timeout");
    return;
  }
  bool all = false;
  uint32_t mismatch = 0;
  switch (state) {
    case 1:
      if (!TakeReplies(&all, nullptr)) return;
      FinishProbe();
      Enter(2);
      return;
    case 2:
      if (!HoldReached()) return;
      // If the command cannot be sent the state stays 2, so it is tried again until the timeout.
      if (np_ctl(kPaused, Counted(0))) Enter(3);
      return;
    case 3: {
      if (!TakeReplies(&all, nullptr)) return;
      // Guests answer kPaused only once they stand on the hold tick, so from here the answering
      // seats are paused and their snapshots can be compared.
      FinishProbe();
      std::vector<uint8_t> blob;
      uint32_t hash = 0;
      if (!np_snapshot(&blob, &hash)) {
        np_menu_fail("snapshot");
        return;
      }
      FreePause();
      // A copy outlives this step because state 5 may send it and HostTransferDone then loads it
      // on the host too.
      g_np.pause_blob = static_cast<uint8_t *>(std::malloc(blob.size()));
      if (!g_np.pause_blob) {
        np_menu_fail("snapshot");
        return;
      }
      std::memcpy(g_np.pause_blob, blob.data(), blob.size());
      g_np.pause_blob_len = blob.size();
      g_np.pause_hash = hash;
      if (!Probe(6, 0, uint32_t(blob.size()), hash)) {
        np_menu_fail("verify probe");
        return;
      }
      Enter(4);
      return;
    }
    case 4:
      if (!TakeReplies(&all, &mismatch)) return;
      std::fprintf(stderr, "snes_netplay: menu paused at tick %u hash=%08x peers %s\n", snes_netplay_sim_tick(),
                   g_np.pause_hash, all ? "match" : "MISMATCH - sending host state");
      if (all) {
        FinishProbe();
        Enter(6);
        snes_savestate_menu_netplay_show();
        return;
      }
      if (!np_send_to(6, 0, g_np.pause_blob, size_t(g_np.pause_blob_len), mismatch)) {
        np_menu_fail("state transfer");
        return;
      }
      g_np.state_replaced = 1;
      Enter(5);
      return;
    case 6: {
      // Cursor moves go out before any request, one at a time. cursor_sent changes only when the
      // command was sent, so a failed send is repeated on the next step.
      if (g_np.cursor >= 0 && g_np.cursor != g_np.cursor_sent) {
        const int cursor = g_np.cursor;
        if (np_ctl(kCursor, Counted(uint32_t(cursor)))) {
          g_np.cursor_sent = cursor;
          Enter(7);
        }
        return;
      }
      const int slot = int(g_np.request_slot);
      // A load first checks that every guest has the same slot file; nothing is applied until
      // kLoad follows from state 8 or from the finished transfer.
      if (g_np.menu_request == kReqLoad) {
        std::vector<uint8_t> file;
        if (!np_read_slot_file(slot, &file)) {
          Status("LOAD FAILED: SLOT %02d", slot);
          g_np.menu_request = kNone;
          return;
        }
        if (!Probe(1, slot, uint32_t(file.size()), np_slot_crc(file))) {
          Status("LOAD FAILED: SLOT %02d", slot);
          g_np.menu_request = kNone;
          return;
        }
        Enter(8);
      } else if (g_np.menu_request == kReqSave) {
        // The host writes its file before telling the guests, so the later check compares their
        // files with a finished one.
        if (!snes_savestate_menu_netplay_write_slot(slot) || !np_ctl(kSave, Counted(uint32_t(slot)))) {
          Status("SAVE FAILED: SLOT %02d", slot);
          g_np.menu_request = kNone;
          return;
        }
        Enter(7);
      } else if (g_np.menu_request == kReqClose) {
        // Closing after a replaced state takes two rounds. The first sends kResync and sets
        // resynced; the request is still set, so the next pass through state 6 sends kResume with
        // state_replaced as its low byte. An unchanged state goes straight to kResume.
        const uint32_t cmd = g_np.state_replaced && !g_np.resynced ? kResync : kResume;
        if (np_ctl(cmd, Counted(g_np.state_replaced))) Enter(7);
      }
      return;
    }
    case 7: {
      if (!TakeReplies(&all, nullptr)) return;
      FinishProbe();
      // Back to 6 first; the branches that need another round move on from there.
      Enter(6);
      const int slot = int(g_np.request_slot);
      switch (g_np.ctl_cmd) {
        // A guest's failed save is not handled here, because the checksum probe that follows
        // reports that seat as differing and the host's copy is sent.
        case kSave: {
          std::vector<uint8_t> file;
          if (!np_read_slot_file(slot, &file) || !Probe(0, slot, uint32_t(file.size()), np_slot_crc(file))) {
            np_menu_fail("save verify probe");
            return;
          }
          Enter(8);
          return;
        }
        case kLoad:
          if (!all) {
            np_menu_fail("guest could not apply the slot");
            return;
          }
          // The host applies last, after every guest has reported success.
          if (!np_apply_slot_file(slot)) {
            np_menu_fail("host could not apply the slot");
            return;
          }
          g_np.state_replaced = 1;
          std::fprintf(stderr, "snes_netplay: menu load slot=%d applied on every peer\n", slot);
          snes_osd_push_slot_loaded(slot);
          // A successful load closes the menu by itself: the next pass through state 6 finds this
          // request and starts the resync and resume.
          g_np.menu_request = kReqClose;
          return;
        case kResume:
          g_np.menu_request = kNone;
          np_menu_resume(g_np.ctl_arg & 0xFF);
          return;
        case kResync:
          HardResync();
          return;
        default:
          return;
      }
    }
    case 8: {
      if (!TakeReplies(&all, &mismatch)) return;
      const bool load = g_np.menu_request == kReqLoad;
      const int slot = int(g_np.request_slot);
      std::fprintf(stderr, "snes_netplay: menu %s slot=%d verify peers %s\n", load ? "load" : "save", slot,
                   all ? "match" : "MISMATCH - sending host slot");
      if (all) {
        FinishProbe();
        Enter(6);
        if (!load) {
          Status("SAVED SLOT %02d ON EVERY PEER", slot);
          snes_osd_push_slot_saved(slot);
          g_np.menu_request = kNone;
        } else if (np_ctl(kLoad, Counted(uint32_t(slot)))) {
          Enter(7);
        } else {
          np_menu_fail("load command");
        }
        return;
      }
      std::vector<uint8_t> blob;
      // np_send_to finishes the probe itself, so this path does not call FinishProbe.
      if (!np_slot_blob(slot, &blob) || !np_send_to(load ? 1 : 0, slot, blob.data(), blob.size(), mismatch)) {
        np_menu_fail("slot transfer");
        return;
      }
      Enter(9);
      return;
    }
    // States 5 and 9 land here. They wait for HostTransferDone, and only the timeout above acts on
    // them.
    default:
      return;
  }
}

// The host's own transfer came back from every receiver. It is released
// first: the next probe can start only once no transfer is active.
void HostTransferDone(uint8_t op) {
  rnet_session_state_finish(S(), 0);
  // The menu_state tests tie a finished transfer to the step that started it. A quick save's
  // transfer, op 0 outside the menu, matches none of the branches and needs nothing more.
  if (op == 6 && g_np.menu_state == 5) {
    if (!RtlRollbackLoadFromMemory(g_np.pause_blob, size_t(g_np.pause_blob_len))) {
      np_menu_fail("host could not apply its pause state");
      return;
    }
    std::fprintf(stderr, "snes_netplay: menu state sent; every peer paused on host state\n");
    Enter(6);
    snes_savestate_menu_netplay_show();
    return;
  }
  if ((op == 0 || op == 1) && g_np.menu_state == 9) {
    const int slot = int(g_np.request_slot);
    Enter(6);
    if (g_np.menu_request == kReqLoad) {
      if (np_ctl(kLoad, Counted(uint32_t(slot)))) Enter(7);
      else np_menu_fail("load command");
    } else {
      Status("SAVED SLOT %02d (SENT TO PEERS)", slot);
      snes_osd_push_slot_saved(slot);
      g_np.menu_request = kNone;
    }
    return;
  }
  if (op == 1 && g_np.load_state == 2 && g_np.menu_state == 0) {
    // A quick load keeps no copy of what it sent, so the host reads its slot again in order to
    // apply it.
    std::vector<uint8_t> file;
    np_read_slot_file(int(g_np.load_slot), &file);
    QuickLoadTransferDone(file.data(), uint32_t(file.size()));
  }
}

// ---- the guests ----

void Reply(bool match) { rnet_session_state_probe_reply(S(), match ? 1 : 0); }

// A repeated hold for the same tick is only answered, so the serial and flags are not reset in the
// middle of a menu. A seat already past the tick still answers true; its snapshot will differ and
// the host's state replaces it.
void GuestHold(uint32_t tick) {
  if (g_np.menu_state == 0 || g_np.hold_tick != tick) {
    g_np.menu_serial++;
    g_np.menu_state = 2;
    g_np.state_replaced = 0;
    g_np.resynced = 0;
    g_np.hold_armed = 1;
    g_np.hold_tick = tick;
    s_menu.matched = GuestMatched{};
    if (np_session_rollback()) snes_netplay_rb_set_hold(tick);
    const uint32_t sim = snes_netplay_sim_tick();
    std::fprintf(stderr, "snes_netplay: menu serial=%u hold at tick %u (sim %u%s)\n", g_np.menu_serial, tick, sim,
                 sim > tick ? ", already past - host state will follow" : "");
  }
  Reply(true);
}

// Reverses np_ctl: 0x30000507 gives command 3, argument 0x507 and low byte 7. Slot and cursor
// commands use only the low byte, while kHold takes the whole argument as a tick.
void GuestCommand(uint32_t digest) {
  const uint32_t cmd = digest >> 28, arg = digest & 0x0FFFFFFFu;
  const int low = MenuSlot(arg & 0xFF);
  switch (cmd) {
    case kHold:
      GuestHold(arg);
      return;
    case kPaused:
      if (HoldReached()) Reply(true);
      return;  // unanswered until this seat stands on the hold tick
    case kCursor:
      if (g_np.menu_state) snes_savestate_menu_netplay_cursor(low);
      Reply(true);
      return;
    case kSave:
      // The digest includes the host's counter, so an equal one is the same command again and is
      // answered without writing twice.
      if (g_np.menu_state && digest != g_np.guest_last_cmd) {
        g_np.guest_last_cmd = digest;
        snes_savestate_menu_netplay_cursor(low);
        if (!snes_savestate_menu_netplay_write_slot(low)) {
          Reply(false);
          return;
        }
        std::fprintf(stderr, "snes_netplay: menu save slot=%u written locally\n", unsigned(low));
        if (ForceOn() && !s_force.save_done) {
          s_force.save_done = true;
          char path[256];
          std::vector<uint8_t> bytes;
          if (SlotPath(low, path, sizeof path) && np_read_slot_file(low, &bytes) && bytes.size() > 64) {
            // Changes one byte so that the host's checksum probe finds a difference and the
            // transfer path is exercised.
            bytes[bytes.size() / 2] ^= 0x5A;
            np_write_file(path, bytes.data(), bytes.size());
            std::fprintf(stderr, "snes_netplay: menu FORCED save divergence (validation knob)\n");
          }
        }
      }
      Reply(true);
      return;
    case kLoad:
      if (g_np.menu_state && digest != g_np.guest_last_cmd) {
        g_np.guest_last_cmd = digest;
        if (!np_apply_slot_file(low)) {
          Reply(false);
          return;
        }
        g_np.state_replaced = 1;
        std::fprintf(stderr, "snes_netplay: menu load slot=%u applied\n", unsigned(low));
        snes_osd_push_slot_loaded(low);
      }
      Reply(true);
      return;
    default:
      // Answers before acting, so the reply goes out ahead of the resync or the rollback restart.
      Reply(true);
      if (!g_np.menu_state) return;
      if (cmd == kResync && !g_np.resynced) HardResync();
      else if (cmd == kResume) np_menu_resume(arg & 0xFF);
      return;
  }
}

// Takes this seat's own snapshot and compares size and digest with the host's. On a match the menu
// opens at once; otherwise it opens when GuestTransfer has loaded the host's state.
void GuestStateCheck(uint32_t size, uint32_t digest) {
  if (!g_np.menu_state || !HoldReached()) return;  // answered once the hold is reached
  if (ForceOn() && !s_force.state_done && g_snes && g_snes->wram) {
    s_force.state_done = true;
    g_snes->wram[kForcedWramByte] ^= 0x5A;
    std::fprintf(stderr, "snes_netplay: menu FORCED state divergence (validation knob)\n");
  }
  std::vector<uint8_t> blob;
  uint32_t hash = 0;
  const bool ok = np_snapshot(&blob, &hash);
  const bool match = ok && blob.size() == size && hash == digest;
  std::fprintf(stderr, "snes_netplay: menu paused at tick %u hash=%08x host=%08x %s\n", snes_netplay_sim_tick(), hash,
               digest, match ? "match" : "MISMATCH - waiting for host state");
  s_menu.matched.state = match;
  if (match) {
    g_np.menu_state = 6;
    snes_savestate_menu_netplay_show();
  } else {
    g_np.menu_state = 4;
  }
  Reply(match);
}

bool LocalSlotMatches(int slot, uint32_t size, uint32_t digest) {
  std::vector<uint8_t> file;
  return np_read_slot_file(slot, &file) && file.size() == size && np_slot_crc(file) == digest;
}

// Answers a menu slot check and records the outcome. A mismatch clears the record, so the host
// copy that follows is accepted rather than skipped.
void GuestSlotCheck(uint8_t op, int slot, uint32_t size, uint32_t digest) {
  const bool load = op == 1;
  if (load && ForceOn() && !s_force.load_done) {
    s_force.load_done = true;
    char path[256];
    // Removing the file makes the check below fail, which forces the host to send its slot.
    if (SlotPath(slot, path, sizeof path)) std::remove(path);
    std::fprintf(stderr, "snes_netplay: menu FORCED empty slot=%u (validation knob)\n", unsigned(slot));
  }
  const bool match = LocalSlotMatches(slot, size, digest);
  std::fprintf(stderr, "snes_netplay: menu %s slot=%u verify %s\n", load ? "load" : "save", unsigned(slot),
               match ? "match" : "MISMATCH - waiting for host copy");
  if (match && !load) Status("SAVED SLOT %02d (VERIFIED)", slot);
  s_menu.matched.slot_op = match ? op : -1;
  s_menu.matched.slot = match ? slot : -1;
  Reply(match);
}

void GuestQuickLoadProbe(int slot, uint32_t size, uint32_t digest) {
  g_np.load_slot = uint32_t(slot);
  g_np.load_applied = 0;
  bool match = LocalSlotMatches(slot, size, digest);
  // An equal file that will not load is reported as a mismatch, which brings the host's bytes as a
  // second attempt.
  if (match && !np_apply_slot_file(slot)) {
    std::fprintf(stderr, "snes_netplay: guest load slot=%u — hash matched but apply failed; requesting transfer\n",
                 unsigned(slot));
    match = false;
  }
  Reply(match);
  if (match) {
    g_np.load_state = 3;
    g_np.load_applied = 1;
    std::fprintf(stderr, "snes_netplay: guest load slot=%u — hashes match, applied (skip transfer)\n", unsigned(slot));
  } else {
    g_np.load_state = 2;
    std::fprintf(stderr, "snes_netplay: guest load slot=%u — hash miss, waiting transfer\n", unsigned(slot));
  }
}

// The menu and the quick paths carry different payloads for the same op numbers: with the menu
// open, ops 0 and 1 hold a slot blob with an optional thumbnail; otherwise they hold the bare slot
// file. menu_state decides which is expected.
void GuestTransfer(uint8_t op, int slot, const uint8_t *data, uint32_t size) {
  if (op == 6) {
    if (!g_np.menu_state) return;
    if (s_menu.matched.state) {
      std::fprintf(stderr, "snes_netplay: menu host state not needed (this seat matched)\n");
      return;
    }
    // The host's paused state goes through the runtime's guarded loader;
    // a refused one leaves this seat's state as it was.
    if (!RtlRollbackLoadFromMemory(data, size)) {
      np_menu_fail("invalid snapshot");
      return;
    }
    g_np.state_replaced = 1;
    g_np.menu_state = 6;
    std::fprintf(stderr, "snes_netplay: menu applied host state at tick %u (%zu bytes)\n", snes_netplay_sim_tick(),
                 size_t(size));
    snes_savestate_menu_netplay_show();
    return;
  }
  if (g_np.menu_state) {
    if (op != 0 && op != 1) return;
    const int menu_slot = MenuSlot(uint32_t(slot));
    if (s_menu.matched.slot_op == op && s_menu.matched.slot == menu_slot) {
      std::fprintf(stderr, "snes_netplay: menu slot=%u host copy not needed (this seat matched)\n",
                   unsigned(menu_slot));
      return;
    }
    // Only stored here, even for a load. The state is applied when the host's kLoad command
    // arrives, so the seats load on the same command.
    if (!np_store_slot_blob(menu_slot, data, size)) {
      np_menu_fail(op == 1 ? "load slot transfer" : "save slot transfer");
      return;
    }
    if (op == 0) {
      std::fprintf(stderr, "snes_netplay: menu save slot=%u replaced by host copy\n", unsigned(menu_slot));
      Status("SLOT %02d: HOST COPY RECEIVED", menu_slot);
    } else {
      std::fprintf(stderr, "snes_netplay: menu load slot=%u received host copy\n", unsigned(menu_slot));
    }
    return;
  }
  if (op == 0) {
    // The host's quick save: written as this seat's slot file when it is one.
    if (!slot_file_bytes_plausible(data, size)) {
      std::fprintf(stderr, "snes_netplay: quick save slot=%d refused (%zu bytes): not a save state\n", slot,
                   size_t(size));
      return;
    }
    np_write_slot_file(slot, data, size);
    return;
  }
  // Only a guest still waiting takes the copy; one that matched is already in load_state 3.
  if (op == 1 && g_np.load_state == 2) QuickLoadTransferDone(data, size);
}

void LoadReadyAnswer() {
  if (!g_np.load_applied) return;  // answered once the slot is applied
  Reply(true);
  np_commit_load_sync();
}

// Gate for opening the menu, quick save and quick load. It demands that neither machine runs, that
// no transfer is active in either direction and that the battery RAM has been synced.
bool HostCanStart() {
  RNetSession *s = S();
  return g_np.menu_state == 0 && g_np.load_state == 0 && !rnet_session_state_busy(s) &&
         !rnet_session_state_inbound_mask(s) && !rnet_session_state_pending_receivers(s) && g_np.sram_synced;
}

int NetOpsClose() { return snes_netplay_menu_close(); }
// Drops the result because the overlay's operations table takes a close function that returns
// nothing.
void NetOpsCloseVoid() { NetOpsClose(); }

}  // namespace

extern "C" {

// Returns 1 once the hold command is out; the menu itself appears later, after the seats have been
// compared.
int snes_netplay_menu_open(void) {
  if (!Host() || s_menu.failed || !HostCanStart()) return 0;
  const int delay = snes_netplay_input_delay();
  const uint32_t sim = snes_netplay_sim_tick();
  // The pause lies far enough ahead for the command to arrive before it: at tick 1000 with an
  // input delay of 3 it is 1019, and with a delay of 0, which counts as 2, it is 1018.
  const uint32_t hold = sim + uint32_t(delay > 0 ? delay : 2) + 16;
  // Sent before any field changes, so a refusal leaves the match running as it was.
  if (!np_ctl(kHold, hold)) return 0;
  g_np.menu_serial++;
  Enter(1);
  g_np.hold_tick = hold;
  // Differs from any real cursor position, so the current one is sent to the guests once the menu
  // is open.
  g_np.cursor_sent = -1;
  g_np.menu_request = kNone;
  g_np.hold_armed = 1;
  g_np.state_replaced = 0;
  g_np.resynced = 0;
  if (np_session_rollback()) snes_netplay_rb_set_hold(hold);
  std::fprintf(stderr, "snes_netplay: menu serial=%u hold at tick %u (sim %u)\n", g_np.menu_serial, hold, sim);
  return 1;
}

// Keeps only the newest position; moves made while a command is in flight collapse into one.
void snes_netplay_menu_cursor(int cursor) {
  if (Host() && g_np.menu_state) g_np.cursor = cursor;
}

// A result of 1 means queued. HostMenuStep does the work on a later step, and its outcome appears
// in the menu's status line.
int snes_netplay_menu_save(int slot) {
  if (!Host() || g_np.menu_state != 6 || g_np.menu_request != kNone || slot < 0 || slot >= kSnesMenuNetplaySlots)
    return 0;
  g_np.menu_request = kReqSave;
  g_np.request_slot = uint32_t(slot);
  return 1;
}

int snes_netplay_menu_load(int slot) {
  if (!Host() || g_np.menu_state != 6 || g_np.menu_request != kNone || slot < 0 || slot >= kSnesMenuNetplaySlots)
    return 0;
  g_np.menu_request = kReqLoad;
  g_np.request_slot = uint32_t(slot);
  return 1;
}

// May be called while the menu is still opening; the request then waits until state 6. Repeating
// it is accepted, but a running save or load blocks it.
int snes_netplay_menu_close(void) {
  if (!Host() || !g_np.menu_state || (g_np.menu_request != kNone && g_np.menu_request != kReqClose)) return 0;
  g_np.menu_request = kReqClose;
  return 1;
}

int snes_netplay_menu_paused(void) { return snes_netplay_is_active() && g_np.menu_state != 0 ? 1 : 0; }
int snes_netplay_menu_ready(void) {
  // States 6 to 9 are the open menu, including the times when a command, check or transfer is
  // under way.
  return Host() && g_np.menu_state >= 6 && g_np.menu_state <= 9 && !s_menu.failed ? 1 : 0;
}
int snes_netplay_menu_idle(void) {
  return Host() && g_np.menu_state == 6 && g_np.menu_request == kNone && g_np.cursor == g_np.cursor_sent && !s_menu.failed
             ? 1
             : 0;
}

// Returns 0 only when netplay is not running. A refused or failed request still returns 1, as
// netplay has dealt with it.
int snes_netplay_request_save(int slot) {
  if (!Running()) return 0;
  if (g_np.local_seat != 0) {
    std::fprintf(stderr, "snes_netplay: ignore save (guest; host-only)\n");
    return 1;
  }
  if (!HostCanStart()) {
    std::fprintf(stderr, "snes_netplay: save busy\n");
    return 1;
  }
  slot = ClampSlot(slot);
  if (!RtlSaveLoad(1, slot)) {
    std::fprintf(stderr, "snes_netplay: state_begin(save) failed\n");
    return 1;
  }
  RtlWriteSram();
  // The guests get the very bytes of the host's slot file (a game's snapshot
  // can be larger than a fixed buffer), so a later quick load finds their
  // copies equal and sends nothing.
  std::vector<uint8_t> buf;
  if (!np_read_slot_file(slot, &buf)) {
    std::fprintf(stderr, "snes_netplay: snapshot serialize failed\n");
    return 1;
  }
  const size_t n = buf.size();
  if (rnet_session_state_begin(S(), 0, slot, buf.data(), uint32_t(n)) != 0) {
    std::fprintf(stderr, "snes_netplay: state_begin(save) failed\n");
    return 1;
  }
  std::fprintf(stderr, "snes_netplay: host saved; async sync slot=%d (%zu bytes)\n", slot, n);
  return 1;
}

int snes_netplay_request_load(int slot) {
  if (!Running()) return 0;
  if (g_np.local_seat != 0) {
    std::fprintf(stderr, "snes_netplay: ignore load (guest; host-only)\n");
    return 1;
  }
  if (!HostCanStart()) {
    std::fprintf(stderr, "snes_netplay: load busy\n");
    return 1;
  }
  // The signed difference stays correct when the clock wraps: an end time just past the wrap still
  // counts as lying ahead.
  if (g_np.load_cooldown_until && int32_t(NowMs() - g_np.load_cooldown_until) < 0) {
    std::fprintf(stderr, "snes_netplay: load cooldown\n");
    return 1;
  }
  slot = ClampSlot(slot);
  std::vector<uint8_t> file;
  if (!np_read_slot_file(slot, &file)) {
    std::fprintf(stderr, "snes_netplay: no save in slot %d\n", slot);
    return 1;
  }
  if (!Probe(1, slot, uint32_t(file.size()), np_slot_crc(file))) {
    std::fprintf(stderr, "snes_netplay: load probe failed\n");
    return 1;
  }
  // Set only after the probe has started, so a refused probe leaves no load pending.
  g_np.load_state = 1;
  g_np.load_slot = uint32_t(slot);
  g_np.load_applied = 0;
  std::fprintf(stderr, "snes_netplay: host load slot=%d — hash probe (%u bytes)\n", slot, unsigned(file.size()));
  return 1;
}

void np_menu_match_start(void) {
  s_menu = MenuMatch{};
  g_np.cursor = g_np.cursor_sent = -1;
  // Static because the overlay is handed its address and uses it after this function returns. The
  // entries are positional and must follow the order of the struct.
  static const SnesOverlayNetplayOps kOps = {snes_netplay_is_active,   snes_netplay_is_host,    snes_netplay_menu_open,
                                             snes_netplay_menu_ready,  snes_netplay_menu_paused, NetOpsCloseVoid,
                                             snes_netplay_menu_cursor, snes_netplay_menu_save,  snes_netplay_menu_load};
  snes_overlay_set_netplay_ops(&kOps);
}

void np_menu_match_end(void) {
  FreePause();
  s_menu = MenuMatch{};
  snes_savestate_menu_netplay_hide();
  snes_overlay_set_netplay_ops(nullptr);
}

// Sorts probes by op, seat and size. Size 0 marks control commands and the ready probe, so these
// are tested before the slot checks. For ops 0 and 1 with a size, an open menu means a menu check;
// otherwise only op 1 is accepted, as a quick load.
void np_menu_guest_probe(uint8_t op, uint8_t seat, uint32_t size, uint32_t digest) {
  if (!Guest() || s_menu.failed) {
    // Answers with a mismatch for a spectator or a failed menu, so the host does not wait for this
    // seat.
    if (g_np.spectating || s_menu.failed) rnet_session_state_probe_reply(S(), 0);
    return;
  }
  if (op == 0 && seat == 255 && size == 0) {
    GuestCommand(digest);
  } else if (op == 6 && size != 0) {
    GuestStateCheck(size, digest);
  } else if (op == 1 && size == 0 && digest == kNpLoadReadyDigest) {
    LoadReadyAnswer();
  } else if ((op == 0 || op == 1) && size != 0 && g_np.menu_state) {
    GuestSlotCheck(op, MenuSlot(seat), size, digest);
  } else if (op == 1 && size != 0 && size <= kSlotFileMax) {
    GuestQuickLoadProbe(ClampSlot(seat), size, digest);
  } else {
    Reply(false);
  }
}

// Returns 1 only on the host for its own transfer, which HostTransferDone has then already
// finished. Guests take the data and return 0.
int np_menu_take_transfer(int sender, uint8_t op, uint8_t seat, const uint8_t *data, uint32_t size) {
  if (s_menu.failed || !Running()) return 0;
  if (g_np.local_seat == 0) {
    if (sender != 0) return 0;
    HostTransferDone(op);
    return 1;
  }
  if (sender != 0 || g_np.spectating) return 0;
  GuestTransfer(op, ClampSlot(seat), data, size);
  return 0;
}

void np_menu_host_step(void) {
  if (!Host() || s_menu.failed) return;
  if (g_np.menu_state) HostMenuStep();
  else if (g_np.load_state) HostQuickLoadStep();
}

// Nonzero while simulation ticks must not be admitted. Without rollback the hold itself stops the
// game here: for a hold at 1019, tick 1018 still passes and 1019 does not. With rollback the hold
// is set through snes_netplay_rb_set_hold instead.
int np_menu_blocks_admission(void) {
  if (!snes_netplay_is_active()) return 0;
  if (g_np.load_state || (g_np.menu_state && g_np.state_replaced) || s_menu.failed) return 1;
  return g_np.hold_armed && !np_session_rollback() && snes_netplay_sim_tick() >= g_np.hold_tick ? 1 : 0;
}

// The host knows its own commands from own_cmd; a guest recognises a pending one by the shape
// np_ctl gives it: op 0, seat 255, size 0.
int np_menu_command_in_flight(void) {
  if (!snes_netplay_is_active()) return 0;
  if (g_np.local_seat == 0) return s_menu.own_cmd ? 1 : 0;
  uint8_t op = 0, seat = 0;
  uint32_t size = 0, digest = 0;
  if (!rnet_session_state_probe_pending(S(), &op, &seat, &size, &digest)) return 0;
  return op == 0 && seat == 255 && size == 0 ? 1 : 0;
}

void np_menu_reset_for_tests(void) {
  s_force = ForceKnob{};
  s_menu = MenuMatch{};
}

}  // extern "C"
