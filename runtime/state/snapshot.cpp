#include "runtime/state/snapshot.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "ppu/ppu.h"
#include "runtime/base/byte_order.h"
#include "runtime/base/player_notice.h"
#include "runtime/base/state_stream.h"
#include "runtime/console/audio_output.h"
#include "runtime/console/cpu.h"
#include "runtime/console/mod_audio.h"
#include "runtime/console/snes.h"
#include "runtime/frame/rtl_game.h"
#include "runtime/services/host_services.h"
#include "runtime/state/execution_state.h"
#include "runtime/state/save_file.h"
#include "runtime/state/snapshot_guard.h"
#include "runtime/translated/cpu_state.h"

namespace {

constexpr uint8_t kMagic[4] = {'S', 'L', 'T', 'R'};

bool s_rollback_load = false;
std::vector<uint8_t> s_backup;
size_t s_backup_size = 0;

const RtlGameInfo *game() { return g_rtl_game_info; }

bool allowed() {
  const RtlGameInfo *g = game();
  return !(g && g->snapshot_allowed && !g->snapshot_allowed());
}

const char *game_identity() {
  const RtlGameInfo *g = game();
  return g && g->identity ? g->identity() : nullptr;
}

// The console walk and the game's extra save, at the current version.
void walk_saving(StateStream *st) {
  ApuLockGuard lock;
  snes_saveload_set_version(int(kSnapshotVersion));
  snes_saveload(g_snes, st);
  if (game() && game()->save_extra) game()->save_extra(st);
}

// The buffer's lines known to hold zeros: the ones `zeros` knows when it
// knows them for this buffer, else none (a buffer it has not seen, or one of
// another size).
ZeroLines known_zero_lines(RtlSnapshotZeros *zeros, uint8_t *buffer, size_t capacity) {
  if (zeros->lines_buffer != buffer || zeros->lines_capacity != capacity) {
    zeros->lines.assign(zero_lines_words(buffer, capacity), 0);
    zeros->lines_buffer = buffer;
    zeros->lines_capacity = capacity;
  }
  return zero_lines_of(buffer, zeros->lines.data());
}

// Header "SLTR" + version at `start`, then the walk. Returns the end
// position, 0 on failure; a null buffer measures. With `zeros`, the buffer's
// stretch of zeros kept from before goes in and this one's comes out.
size_t save_plain(uint8_t *buffer, size_t capacity, size_t start, RtlSnapshotZeros *zeros = nullptr) {
  MemoryStateStream m = buffer ? state_stream_memory_save(buffer, capacity, start)
                               : state_stream_measure(start + kSnapshotHeader);
  if (zeros) {
    m.kept_zeros_from = zeros->from;
    m.kept_zeros_to = zeros->to;
    m.streaming = 1;  // a buffer saved over is a ring's slot, read back only on a rewind
    zeros->from = zeros->to = 0;
    if (buffer) m.zero_lines = known_zero_lines(zeros, buffer, capacity);
  }
  if (buffer) {
    if (capacity < start + kSnapshotHeader) return 0;
    std::memcpy(buffer + start, kMagic, 4);
    put32(buffer + start + 4, kSnapshotVersion);
    zero_lines_forget(m.zero_lines, buffer + start, kSnapshotHeader);
    m.position = start + kSnapshotHeader;
  }
  walk_saving(&m.ops);
  if (m.failed) return 0;
  if (zeros) zeros->from = m.zeros_from, zeros->to = m.zeros_to;
  return size_t(m.position);
}

// Saves, wrapped in the guard when an identity is given.
size_t save_to_memory(uint8_t *buffer, size_t capacity, const char *identity, RtlSnapshotZeros *zeros = nullptr) {
  if (!g_snes) return 0;
  if (!identity) return save_plain(buffer, capacity, 0, zeros);
  if (!snes_snapshot_guard_identity_valid(identity)) return 0;
  if (buffer && capacity < kSnapshotGuardHeader) return 0;
  // The guard's header and check word lie before and after the walk, outside
  // any stretch of zeros it saved.
  const size_t end = save_plain(buffer, capacity, kSnapshotGuardHeader, zeros);
  if (end == 0) return 0;
  const size_t total = snes_snapshot_guard_finish(buffer, capacity, end - kSnapshotGuardHeader, identity);
  if (zeros && buffer && !zeros->lines.empty()) {
    const ZeroLines lines = zero_lines_of(buffer, zeros->lines.data());
    zero_lines_forget(lines, buffer, kSnapshotGuardHeader);
    if (total > end) zero_lines_forget(lines, buffer + end, total - end);
  }
  return total;
}

// Header checks of a plain snapshot: magic, version range, the game's floor.
bool header_ok(const uint8_t *p, size_t n, uint32_t *version) {
  if (!p || n < kSnapshotHeader || std::memcmp(p, kMagic, 4) != 0) return false;
  *version = get32(p + 4);
  if (*version < kSnapshotOldestVersion || *version > kSnapshotVersion) return false;
  return !(game() && *version < game()->min_snapshot_version);
}

bool accepted(const uint8_t *p, size_t n) {
  uint32_t version;
  if (!header_ok(p, n, &version)) return false;
  return !(game() && game()->load_accept && !game()->load_accept(p, n));
}

// Walks a plain snapshot into the live state; false when the stream failed.
bool walk_loading(const uint8_t *p, size_t n, uint32_t version) {
  MemoryStateStream m = state_stream_memory_load(p, n, kSnapshotHeader);
  ApuLockGuard lock;
  snes_saveload_set_version(int(version));
  snes_saveload(g_snes, &m.ops);
  if (game() && game()->load_extra && m.position < n && !m.failed) game()->load_extra(&m.ops, version);
  return !m.failed;
}

// The load proper, after the header checks: the live state is kept aside
// first so that a damaged body changes nothing.
bool load_payload(const uint8_t *p, size_t n, bool stop_mod_voices) {
  uint32_t version = 0;
  if (!g_snes || !header_ok(p, n, &version)) return false;
  if (!snapshot_backup_take()) return false;
  if (!walk_loading(p, n, version)) {
    snapshot_backup_restore();
    return false;
  }
  // A rollback load keeps the sound already produced playing (run-ahead and
  // netplay load every frame); only a player's load starts the output afresh.
  if (!s_rollback_load) rtl_audio_output_reset();
  g_snes->master_clock = g_cpu.master_clock;
  if (stop_mod_voices) snes_mod_audio_stop_all();
  PpuResetWidescreenOamHistory(g_ppu);
  if (game() && game()->after_load) game()->after_load(version);
  rtl_bump_state_generation();
  return true;
}

}  // namespace

bool snapshot_backup_take() {
  const size_t need = save_plain(nullptr, 0, 0);
  if (need == 0) return false;
  if (s_backup.size() < need) {
    try {
      s_backup.resize(need);
    } catch (...) {
      return false;
    }
  }
  s_backup_size = save_plain(s_backup.data(), s_backup.size(), 0);
  return s_backup_size != 0;
}

void snapshot_backup_restore() {
  if (s_backup_size == 0) return;
  walk_loading(s_backup.data(), s_backup_size, kSnapshotVersion);
  exec_state_drop_held();  // the walk back may have read one from the game's block
}

void snapshot_release_backup() {
  s_backup = {};
  s_backup_size = 0;
}

bool snapshot_rollback_load_flag() { return s_rollback_load; }
void snapshot_set_rollback_load_flag(bool on) { s_rollback_load = on; }

const char *snapshot_peer_identity() {
  if (const char *id = game_identity()) return id;
  const RtlGameInfo *g = game();
  return g && snes_snapshot_guard_identity_valid(g->id) ? g->id : nullptr;
}

extern "C" {

size_t RtlSaveSnapshotToMemory(uint8_t *buffer, size_t capacity) {
  if (!allowed()) return 0;
  return save_to_memory(buffer, capacity, game_identity());
}

size_t RtlSaveSnapshotOver(uint8_t *buffer, size_t capacity, RtlSnapshotZeros *zeros) {
  if (!zeros || !buffer) return RtlSaveSnapshotToMemory(buffer, capacity);
  const size_t length = allowed() ? save_to_memory(buffer, capacity, game_identity(), zeros) : 0;
  if (!length) *zeros = {};  // nothing known of what a failed save left
  return length;
}

bool RtlSaveSnapshot(const char *path) {
  if (!allowed() || !path) return false;
  const size_t need = RtlSaveSnapshotToMemory(nullptr, 0);
  if (need == 0) return false;
  std::vector<uint8_t> bytes(need);
  const size_t n = RtlSaveSnapshotToMemory(bytes.data(), bytes.size());
  if (n == 0) return false;
  int error = 0;
  const SaveFileStep step = save_file_publish(path, bytes.data(), n, false, &error);
  if (step == SaveFileStep::kDone) return true;
  char cause[96] = "";
  if (error) std::snprintf(cause, sizeof cause, " (%s)", save_file_cause(error));
  const char *kept = save_file_exists(path) ? "the previous save is kept" : "nothing was saved";
  if (step == SaveFileStep::kCreate) player_notice("Failed fopen for save: %s%s; %s", path, cause, kept);
  else player_notice("Save write error: %s%s; %s", path, cause, kept);
  return false;
}

bool RtlLoadSnapshotFromMemory(const uint8_t *bytes, size_t length) {
  if (!allowed()) return false;
  const uint8_t *payload = nullptr;
  size_t n = 0;
  if (!snes_snapshot_guard_open(bytes, length, game_identity(), &payload, &n)) return false;
  if (!accepted(payload, n)) return false;
  return load_payload(payload, n, !s_rollback_load);
}

bool RtlLoadSnapshot(const char *path) {
  if (!allowed() || !path) return false;
  std::vector<uint8_t> bytes;
  if (!save_file_read_all(path, kSnapshotMaxFileSize, &bytes)) {
    // A file that opens but cannot be read whole is reported like a short walk.
    if (save_file_exists(path)) warning_line("Save read error: %s", path);
    return false;
  }
  const RtlGameInfo *g = game();
  if (snapshot_guard_has_magic(bytes.data(), bytes.size()) || (g && (g->identity || g->load_accept)))
    return RtlLoadSnapshotFromMemory(bytes.data(), bytes.size());
  uint32_t version;
  if (!header_ok(bytes.data(), bytes.size(), &version)) {
    warning_line("Save file %s: bad magic/version (legacy StateRecorder format no longer supported)", path);
    return false;
  }
  if (!load_payload(bytes.data(), bytes.size(), true)) {
    warning_line("Save read error: %s", path);
    return false;
  }
  return true;
}

size_t RtlSnapshotGuestSize(uint32_t *out_version) {
  if (out_version) *out_version = kSnapshotVersion;
  if (!g_snes) return 0;
  MemoryStateStream m = state_stream_measure(kSnapshotHeader);
  ApuLockGuard lock;
  const int version = snes_saveload_get_version();
  const uint8_t e = g_snes->cpu->e;
  snes_saveload_set_version(int(kSnapshotVersion));
  snes_saveload(g_snes, &m.ops);
  snes_saveload_set_version(version);
  g_snes->cpu->e = e;
  return m.failed ? 0 : size_t(m.position);
}

size_t RtlSaveSnapshotForPeer(uint8_t *buffer, size_t capacity) {
  if (!allowed()) return 0;
  const char *identity = snapshot_peer_identity();
  return identity ? save_to_memory(buffer, capacity, identity) : 0;
}

bool RtlLoadSnapshotFromPeer(const uint8_t *bytes, size_t length) {
  if (!allowed()) return false;
  const char *identity = snapshot_peer_identity();
  if (!identity || !snapshot_guard_has_magic(bytes, length)) return false;
  const uint8_t *payload = nullptr;
  size_t n = 0;
  if (!snes_snapshot_guard_open(bytes, length, identity, &payload, &n)) return false;
  if (!accepted(payload, n)) return false;
  return load_payload(payload, n, true);
}

}  // extern "C"
