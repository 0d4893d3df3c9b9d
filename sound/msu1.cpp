#include "sound/msu1.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/base/byte_order.h"
#include "runtime/base/env_switch.h"
#include "runtime/base/state_stream.h"
#include "runtime/services/host_services.h"

namespace {

// Registers, files and the stream position: the emulation thread's.
struct Msu1 {
  bool enabled;
  bool autoBase;
  bool baseReady;
  char base[kMsu1BaseSize];
  FILE *trackFile;
  uint32_t loopPoint;
  uint32_t dataOffset;
  bool playing;
  bool repeat;
  bool missing;
  uint8_t volume;
  uint16_t track;
  bool trackOpen;        // a selected track's file is open (kept in snapshots)
  FILE *dataFile;
  bool dataTried;
  uint8_t seek[4];
  uint32_t framePos;     // next track frame to stream, from the first audio frame
  uint64_t cycleCarry;   // audio-unit cycles x 44,100 not yet a whole frame
  uint64_t produced;     // frames streamed since msu1_init (ring index of the next one)
};

// The ring the audio thread drains, under the APU mutex.
struct Msu1Ring {
  int16_t frames[kMsu1RingFrames * 2];
  uint32_t read;         // free-running cursors; slot = cursor % kMsu1RingFrames
  uint32_t write;
  uint64_t written;      // `produced` value at the write cursor
  double mixPhase;
  bool priming;          // waiting for kMsu1PrimeFrames before draining
  bool flush;            // a track ended: drain what is queued without waiting
};

Msu1 s_msu{};
Msu1Ring s_ring{};
Msu1TrackResolver s_resolver = nullptr;
void *s_resolver_context = nullptr;
// Frames read outside the lock before they are queued (emulation thread only).
int16_t s_staging[2048 * 2];
constexpr uint32_t kStagingFrames = 2048;
// A load whose stream position is at most this far behind the queued audio
// keeps the queue (a rollback): the resimulated frames are already queued.
constexpr uint64_t kRequeueWindow = kMsu1RingFrames;
constexpr uint8_t kStateVersion = 1;

EnvSwitch &msu_switch() {
  static EnvSwitch sw("QUILLON_MSU1");
  return sw;
}

void copy_cut(char *out, int out_size, const char *text) {
  std::snprintf(out, size_t(out_size), "%s", text);
}

bool ascii_iequal(const char *a, const char *b) {
  for (; *a && *b; ++a, ++b) {
    const char ca = (*a >= 'A' && *a <= 'Z') ? char(*a + 32) : *a;
    const char cb = (*b >= 'A' && *b <= 'Z') ? char(*b + 32) : *b;
    if (ca != cb) return false;
  }
  return *a == *b;
}

bool ready() { return s_msu.enabled && s_msu.baseReady; }

uint32_t ring_fill() { return s_ring.write - s_ring.read; }

// Caller holds the APU mutex.
void ring_clear(uint64_t produced) {
  s_ring.read = s_ring.write = 0;
  s_ring.written = produced;
  s_ring.mixPhase = 0.0;
  s_ring.priming = true;
  s_ring.flush = false;
}

void close_track() {
  if (s_msu.trackFile) std::fclose(s_msu.trackFile);
  s_msu.trackFile = nullptr;
  s_msu.trackOpen = false;
}

void close_files() {
  close_track();
  if (s_msu.dataFile) std::fclose(s_msu.dataFile);
  s_msu.dataFile = nullptr;
}

// Opens the track's file and reads its header; false when it cannot be opened.
bool open_track(uint16_t track) {
  close_track();
  char path[kMsu1TrackPathSize] = {};
  if (s_resolver) {
    if (!s_resolver(s_resolver_context, s_msu.base, track, path, sizeof path)) return false;
    path[sizeof path - 1] = 0;
    if (!path[0]) return false;
  } else {
    std::snprintf(path, sizeof path, "%s-%u.pcm", s_msu.base, unsigned(track));
  }
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t head[8];
  if (std::fread(head, 1, 8, f) == 8 && std::memcmp(head, "MSU1", 4) == 0) {
    s_msu.loopPoint = get32(head + 4);
    s_msu.dataOffset = 8;
  } else {
    s_msu.loopPoint = s_msu.dataOffset = 0;
    std::rewind(f);
  }
  s_msu.trackFile = f;
  s_msu.trackOpen = true;
  return true;
}

bool seek_track_frame(uint32_t frame) {
  if (!s_msu.trackFile) return false;
  const long offset = long(s_msu.dataOffset) + long(frame) * 4;
  if (std::fseek(s_msu.trackFile, offset, SEEK_SET) != 0) return false;
  s_msu.framePos = frame;
  return true;
}

void select_track() {
  s_msu.playing = false;
  s_msu.missing = false;
  s_msu.framePos = 0;
  s_msu.cycleCarry = 0;
  if (!open_track(s_msu.track)) s_msu.missing = true;
}

void open_data_file() {
  if (s_msu.dataTried) return;
  s_msu.dataTried = true;
  const std::string path = std::string(s_msu.base) + ".msu";
  s_msu.dataFile = std::fopen(path.c_str(), "rb");
}

// Reads up to n frames into s_staging at index at; the count read.
uint32_t read_frames(uint32_t at, uint32_t n) {
  uint8_t raw[kStagingFrames * 4];
  const size_t got = std::fread(raw, 4, n, s_msu.trackFile);
  for (size_t i = 0; i < got; ++i) {
    s_staging[2 * (at + i)] = int16_t(get16(raw + 4 * i));
    s_staging[2 * (at + i) + 1] = int16_t(get16(raw + 4 * i + 2));
  }
  s_msu.framePos += uint32_t(got);
  return uint32_t(got);
}

// Streams n (at most kStagingFrames) track frames into s_staging, looping or
// ending the track; frames the file cannot supply are silence.
void stream_frames(uint32_t n, bool *ended) {
  uint32_t have = s_msu.playing ? read_frames(0, n) : 0;
  if (have < n && s_msu.playing) {
    if (s_msu.repeat && seek_track_frame(s_msu.loopPoint)) {
      // Loop as often as the block needs; a loop that yields nothing ends it.
      while (have < n) {
        const uint32_t got = read_frames(have, n - have);
        have += got;
        if (have < n && (got == 0 || !seek_track_frame(s_msu.loopPoint))) break;
      }
    }
    if (have < n) {
      s_msu.playing = false;
      *ended = true;
    }
  }
  const uint8_t vol = s_msu.volume;
  for (uint32_t i = 0; i < n * 2; ++i)
    s_staging[i] = i < have * 2 ? int16_t(s_staging[i] * vol / 255) : 0;
}

// Queues s_staging[0..n) as stream frames [produced, produced + n), skipping
// the ones already queued (a resimulation after a rollback).
void queue_staged(uint32_t n, bool ended) {
  ApuLockGuard lock;
  uint32_t skip = 0;
  if (s_ring.written > s_msu.produced) skip = uint32_t(std::min<uint64_t>(s_ring.written - s_msu.produced, n));
  for (uint32_t i = skip; i < n; ++i) {
    if (ring_fill() == kMsu1RingFrames) ++s_ring.read;  // full: the oldest frame goes
    const uint32_t slot = s_ring.write % kMsu1RingFrames;
    s_ring.frames[2 * slot] = s_staging[2 * i];
    s_ring.frames[2 * slot + 1] = s_staging[2 * i + 1];
    ++s_ring.write;
  }
  s_msu.produced += n;
  s_ring.written = std::max(s_ring.written, s_msu.produced);
  if (ended) s_ring.flush = true;
}

// Pack base from a folder: one match of name "<prefix>-<digits>.pcm".
bool track_prefix(const std::string &name, std::string *prefix) {
  if (name.size() < 7) return false;
  if (!ascii_iequal(name.c_str() + name.size() - 4, ".pcm")) return false;
  size_t i = name.size() - 4;
  const size_t digits_end = i;
  while (i > 0 && name[i - 1] >= '0' && name[i - 1] <= '9') --i;
  if (i == digits_end || i == 0 || name[i - 1] != '-') return false;
  const size_t len = i - 1;
  if (len < 1 || len > kMsu1BaseSize - 1) return false;
  *prefix = name.substr(0, len);
  return true;
}

}  // namespace

bool msu_resolve_base_if_dir(const char *path, char *out, int out_size, int *tracks_out) {
  std::string folder = path ? path : "";
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return false;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());  // ties go to the same prefix on every system
  constexpr size_t kMaxPrefixes = 16;
  std::vector<std::pair<std::string, int>> counts;
  for (const std::string &name : names) {
    std::string prefix;
    if (!track_prefix(name, &prefix)) continue;
    auto hit = std::find_if(counts.begin(), counts.end(), [&](const auto &c) { return c.first == prefix; });
    if (hit != counts.end()) ++hit->second;
    else if (counts.size() < kMaxPrefixes) counts.emplace_back(prefix, 1);
  }
  if (counts.empty()) return false;
  const auto best = std::max_element(counts.begin(), counts.end(),
                                     [](const auto &a, const auto &b) { return a.second < b.second; });
  std::snprintf(out, size_t(out_size), "%s/%s", folder.c_str(), best->first.c_str());
  if (tracks_out) *tracks_out = best->second;
  return true;
}

extern "C" {

int msu1_init(void) {
  close_files();
  s_msu = Msu1{};
  s_msu.volume = 255;
  {
    ApuLockGuard lock;
    ring_clear(0);
  }
  const char *v = msu_switch().value();
  if (!v || !*v) return 1;
  s_msu.enabled = true;
  if (ascii_iequal(v, "1") || ascii_iequal(v, "on") || ascii_iequal(v, "auto") || ascii_iequal(v, "true")) {
    s_msu.autoBase = true;
    std::printf("[MSU-1] enabled: base='%s'\n", "(awaiting ROM path)");
  } else {
    copy_cut(s_msu.base, kMsu1BaseSize, v);
    s_msu.baseReady = true;
    char found[kMsu1BaseSize];
    int tracks = 0;
    if (msu_resolve_base_if_dir(s_msu.base, found, sizeof found, &tracks)) {
      copy_cut(s_msu.base, kMsu1BaseSize, found);
      std::printf("[MSU-1] pack base auto-detected: %s (%d tracks)\n", s_msu.base, tracks);
    }
    std::printf("[MSU-1] enabled: base='%s'\n", s_msu.base);
  }
  std::fflush(stdout);
  return 1;
}

void msu1_set_rom_path(const char *rom_path) {
  if (!s_msu.enabled || !s_msu.autoBase || s_msu.baseReady || !rom_path || !*rom_path) return;
  copy_cut(s_msu.base, kMsu1BaseSize, rom_path);
  char *slash = std::max(std::strrchr(s_msu.base, '/'), std::strrchr(s_msu.base, '\\'));
  char *dot = std::strrchr(s_msu.base, '.');
  if (dot && (!slash || dot > slash)) *dot = 0;
  s_msu.baseReady = true;
}

bool msu1_enabled(void) { return ready(); }

void msu1_set_track_resolver(Msu1TrackResolver fn, void *context) {
  s_resolver = fn;
  s_resolver_context = fn ? context : nullptr;
}

uint8_t msu1_read(uint32_t address) {
  if (!ready()) return 0;
  static const char kId[] = "S-MSU1";
  switch (address & 7) {
    case 0:
      return uint8_t((s_msu.repeat ? 0x20 : 0) | (s_msu.playing ? 0x10 : 0) | (s_msu.missing ? 0x08 : 0) | 1);
    case 1: {
      open_data_file();
      if (!s_msu.dataFile) return 0;
      const int c = std::fgetc(s_msu.dataFile);
      return c == EOF ? 0 : uint8_t(c);
    }
    default:
      return uint8_t(kId[(address & 7) - 2]);
  }
}

void msu1_write(uint32_t address, uint8_t value) {
  if (!ready()) return;
  switch (address & 7) {
    case 0:
    case 1:
    case 2:
      s_msu.seek[address & 7] = value;
      break;
    case 3:
      s_msu.seek[3] = value;
      open_data_file();
      if (s_msu.dataFile) std::fseek(s_msu.dataFile, long(get32(s_msu.seek)), SEEK_SET);
      break;
    case 4:
      s_msu.track = value;
      break;
    case 5:
      s_msu.track = uint16_t((s_msu.track & 0xFF) | value << 8);
      select_track();
      break;
    case 6:
      s_msu.volume = value;
      break;
    case 7:
      s_msu.repeat = (value & 2) != 0;
      s_msu.playing = (value & 1) && s_msu.trackFile && !s_msu.missing;
      break;
  }
}

void msu1_advance(uint64_t apu_cycles) {
  if (!ready() || !s_msu.playing || !s_msu.trackFile) return;
  const uint64_t total = s_msu.cycleCarry + apu_cycles * uint64_t(kMsu1TrackRate);
  uint64_t frames = total / kMsu1CyclesPerSecond;
  s_msu.cycleCarry = total % kMsu1CyclesPerSecond;
  bool ended = false;
  while (frames > 0 && !ended) {
    const uint32_t n = uint32_t(std::min<uint64_t>(frames, kStagingFrames - 2));
    stream_frames(n, &ended);
    // Two frames of silence after the end, so the last sample is interpolated towards zero.
    if (ended) std::fill_n(s_staging + 2 * n, 4, int16_t(0));
    queue_staged(ended ? n + 2 : n, ended);
    frames -= n;
  }
}

void msu1_mix(int16_t *frames, int count, double step) {
  if (count <= 0 || !frames || !(step > 0)) return;
  uint32_t avail = ring_fill();
  if (s_ring.priming) {
    if (avail < kMsu1PrimeFrames && !(s_ring.flush && avail > 0)) return;
    s_ring.priming = false;
  }
  const double phase = s_ring.mixPhase;
  int n = count;
  if (double(avail) < std::trunc((count - 1) * step + phase) + 2) {
    const double room = double(avail) - 2 - phase;
    n = room < 0 ? 0 : std::min(count, int(room / step) + 1);
  }
  for (int i = 0; i < n; ++i) {
    const double pos = i * step + phase;
    const uint32_t m = uint32_t(pos);
    const double f = pos - m;
    const uint32_t a = (s_ring.read + m) % kMsu1RingFrames;
    const uint32_t b = (s_ring.read + m + 1) % kMsu1RingFrames;
    for (int c = 0; c < 2; ++c) {
      const double s0 = s_ring.frames[2 * a + c], s1 = s_ring.frames[2 * b + c];
      const int v = int(std::trunc(s0 + (s1 - s0) * f));
      frames[2 * i + c] = int16_t(std::clamp(frames[2 * i + c] + v, -32768, 32767));
    }
  }
  const double end = n * step + phase;
  const uint32_t consumed = std::min(avail, uint32_t(end));
  s_ring.read += consumed;
  s_ring.mixPhase = end - std::trunc(end);
  if (n < count) {  // ran dry: wait for a full queue again (or the next track's end)
    s_ring.read = s_ring.write;
    s_ring.mixPhase = 0.0;
    s_ring.priming = true;
    s_ring.flush = false;
  }
}

void msu1_trim(uint32_t keep) {
  if (ring_fill() > keep) s_ring.read = s_ring.write - keep;
}

void msu1_saveload(StateStream *st) {
  uint8_t version = kStateVersion;
  ss_u8(st, version);
  uint64_t data_pos = 0;
  if (s_msu.dataFile) {
    const long p = std::ftell(s_msu.dataFile);
    data_pos = p > 0 ? uint64_t(p) : 0;
  }
  bool playing = s_msu.playing, repeat = s_msu.repeat, missing = s_msu.missing, track_open = s_msu.trackOpen;
  bool data_tried = s_msu.dataTried;
  uint16_t track = s_msu.track;
  uint8_t volume = s_msu.volume;
  uint8_t seek[4];
  std::memcpy(seek, s_msu.seek, 4);
  uint32_t frame_pos = s_msu.framePos;
  uint64_t carry = s_msu.cycleCarry, produced = s_msu.produced;
  ss_u16(st, track);
  ss_bool(st, playing);
  ss_bool(st, repeat);
  ss_bool(st, missing);
  ss_bool(st, track_open);
  ss_u8(st, volume);
  ss_bytes(st, seek, 4);
  ss_bool(st, data_tried);
  ss_u64(st, data_pos);
  ss_u32(st, frame_pos);
  ss_u64(st, carry);
  ss_u64(st, produced);
  if (!st->peek) return;  // saving or measuring
  if (state_stream_failed(st) || version != kStateVersion) return;

  // Track: reopen when the loaded selection is not the open one, then go to its frame.
  const bool same_track = s_msu.trackOpen && s_msu.track == track;
  s_msu.track = track;
  s_msu.repeat = repeat;
  s_msu.missing = missing;
  s_msu.volume = volume;
  std::memcpy(s_msu.seek, seek, 4);
  s_msu.cycleCarry = carry % kMsu1CyclesPerSecond;
  if (!ready() || !track_open) {
    close_track();
    s_msu.playing = false;
  } else {
    if (!same_track && !open_track(track)) s_msu.missing = true;
    if (!s_msu.trackFile || !seek_track_frame(frame_pos)) s_msu.playing = false;
    else s_msu.playing = playing && !s_msu.missing;
  }
  // Data file: the next $2001 read gives the same byte as it did when saved.
  if (ready() && data_tried) {
    open_data_file();
    if (s_msu.dataFile) std::fseek(s_msu.dataFile, long(std::min<uint64_t>(data_pos, 0x7FFFFFFF)), SEEK_SET);
  }
  s_msu.produced = produced;
  ApuLockGuard lock;
  // Audio already queued for these frames stays (a rollback resimulating a
  // few frames); any other load starts the queue afresh.
  const bool requeue = s_ring.written >= produced && s_ring.written - produced <= kRequeueWindow;
  if (!requeue) ring_clear(produced);
}

}  // extern "C"

void msu1_shutdown() {
  close_files();
  s_msu = Msu1{};
  s_resolver = nullptr;
  s_resolver_context = nullptr;
  ApuLockGuard lock;
  ring_clear(0);
}

uint32_t msu1_ring_frames() {
  ApuLockGuard lock;
  return ring_fill();
}
