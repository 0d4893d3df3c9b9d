/*
 * Parses a text script into a list of entries, then plays the list back frame by frame as pad
 * masks and side effects. LoadScript sends each line through ParseLine, which turns wait lines
 * into a delay on the next entry. TickScript hands over to StepScript, which counts down the
 * current entry's delay and then its frames, or runs instant entries back to back within one
 * frame. In a match, ScriptFollowTick must name the tick before TickScript samples it. The list
 * position and countdown are shared file-wide, and the global quit and fail flags carry the
 * outcome out.
 */
#include "host/input/input_script.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_api.h"
#include "host/input/input_commands.h"
#include "host/input/input_runtime.h"
#include "host/loop/game_runtime.h"
#include "host/loop/host_session.h"

bool g_script_quit = false;
bool g_script_failed = false;
uint32_t g_script_controllers = 0;

namespace {

enum class Kind { kPress, kTurbo, kQuit, kDump, kUntil, kReset, kForcePoke, kPoke, kLoadState };

// One parsed line. Later fields serve some kinds only: value is the number an until compares with
// or the slot of a loadstate, and waited counts the unmet checks of an until.
struct Entry {
  Kind kind;
  int wait;    // frames of the wait lines before this entry
  int frames;  // frame-counted kinds
  uint32_t mask = 0;
  bool on = false;
  std::string name;
  uint32_t address = 0;
  int width = 1;
  bool negated = false;
  uint16_t value = 0;
  int timeout = 0;
  int waited = 0;
  std::vector<uint8_t> bytes;
};

struct ForcePoke {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

std::vector<Entry> s_entries;
std::vector<ForcePoke> s_force;
size_t s_index = 0;
bool s_waiting = false;
// Frames left of the current entry's wait while s_waiting is true, and of its own run once it is
// false.
int s_countdown = 0;

constexpr int kDefaultTimeout = 36000;
// Longest count a line may give (frames, about 414 days): sums of waits saturate here.
constexpr int kMaxFrames = INT32_MAX / 2;

struct ButtonName {
  const char *name;
  uint16_t bit;
};
const ButtonName kButtons[] = {{"b", 0x1},    {"y", 0x2},      {"select", 0x4}, {"start", 0x8},
                               {"up", 0x10},  {"down", 0x20},  {"left", 0x40},  {"right", 0x80},
                               {"a", 0x100},  {"x", 0x200},    {"l", 0x400},    {"r", 0x800}};

// The prefix picks the half of the mask: p2:start is 0x8 shifted by 12, 0x8000. The tests run left
// to right, so a short text stops at its terminator before a later character is read.
uint32_t OneButton(const char *text) {
  int shift = 0;
  if ((text[0] == 'p' || text[0] == 'P') && (text[1] == '1' || text[1] == '2') && text[2] == ':') {
    shift = text[1] == '2' ? 12 : 0;
    text += 3;
  }
  for (const ButtonName &b : kButtons)
    if (strcasecmp(text, b.name) == 0) return uint32_t(b.bit) << shift;
  std::fprintf(stderr, "script: unknown button '%s'\n", text);
  return 0;
}

uint32_t FrameNow() { return g_loop.frame_counter; }

void Write(uint32_t address, const std::vector<uint8_t> &bytes) {
  uint8_t *ram = quillon_host_input_runtime()->work_ram();
  if (!ram || address + bytes.size() > kWorkRamSize) return;
  std::memcpy(ram + address, bytes.data(), bytes.size());
}

// Two bytes combine low byte first, so 34 12 in RAM reads as 0x1234. Subtracting from the RAM
// size, rather than adding to the address, keeps the bound from wrapping.
uint16_t Read(uint32_t address, int width) {
  const uint8_t *ram = quillon_host_input_runtime()->work_ram();
  if (!ram || address >= kWorkRamSize || uint32_t(width) > kWorkRamSize - address) return 0;
  return width == 2 ? uint16_t(ram[address] | ram[address + 1] << 8) : ram[address];
}

void AddForcePoke(const Entry &e) { s_force.push_back({e.address, e.bytes}); }

// A hexadecimal number that fills the text and fits 32 bits (no sign).
bool HexNumber(const char *text, uint32_t *out) {
  // strtoull would take a sign and negate the number, so signs are refused first.
  if (!text || !*text || *text == '-' || *text == '+') return false;
  errno = 0;
  char *end = nullptr;
  unsigned long long v = std::strtoull(text, &end, 16);
  if (*end || errno == ERANGE || v > UINT32_MAX) return false;
  *out = uint32_t(v);
  return true;
}

// A decimal frame count as atoi reads it, kept within 0..kMaxFrames.
int FrameCount(const char *text) {
  const long long v = std::strtoll(text, nullptr, 10);
  return int(std::clamp<long long>(v, 0, kMaxFrames));
}

// A poke line's address and bytes; false (quietly) when they cannot be written.
bool PokeTarget(const char *addr, const char *hex, Entry *e) {
  if (!HexNumber(addr, &e->address) || e->address >= kWorkRamSize) return false;
  int n = 0;
  uint8_t *bytes = ParseHexBytes(e->address, hex, &n);
  if (!bytes) return false;
  e->bytes.assign(bytes, bytes + n);
  std::free(bytes);
  return true;
}

// Arms the next entry's wait. Past the last entry only the index moves, which makes ScriptActive
// false.
void Advance() {
  s_index++;
  if (s_index < s_entries.size()) {
    s_waiting = true;
    s_countdown = s_entries[s_index].wait;
  }
}

// One line; the pending wait goes to the entry it makes.
void ParseLine(char *line, int *pending_wait) {
  char raw[256];
  std::snprintf(raw, sizeof raw, "%s", line);
  if (char *hash = std::strchr(line, '#')) *hash = 0;
  // Zeroed, so a missing word reads as an empty string and the branches below can use one without
  // checking n.
  char w[5][64] = {};
  int n = 0;
  for (char *p = line; n < 5;) {
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') p++;
    if (!*p) break;
    size_t len = 0;
    while (*p && *p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') {
      // A longer word keeps its first 63 characters. A hex text that long ends up with an odd
      // digit count, so the poke is refused instead of written in part.
      if (len < sizeof w[0] - 1) w[n][len++] = *p;
      p++;
    }
    w[n++][len] = 0;
  }
  if (n == 0) return;
  const char *cmd = w[0];
  Entry e{};
  e.frames = 1;
  if (std::strcmp(cmd, "wait") == 0) {
    *pending_wait = std::min(kMaxFrames, *pending_wait + (n > 1 ? FrameCount(w[1]) : 0));
    return;
  } else if (std::strcmp(cmd, "press") == 0) {
    e.kind = Kind::kPress;
    e.mask = ParseButtonMask(w[1]);
    if (n > 2) e.frames = FrameCount(w[2]);
    if (e.mask & 0xfff) g_script_controllers |= 1;
    if (e.mask & 0xfff000) g_script_controllers |= 2;
  } else if (std::strcmp(cmd, "turbo") == 0) {
    e.kind = Kind::kTurbo;
    if (std::strcmp(w[1], "on") == 0) {
      e.on = true;
    } else if (std::strcmp(w[1], "off") != 0) {
      raw[std::strcspn(raw, "\r\n")] = 0;
      std::fprintf(stderr, "script: expected 'turbo on' or 'turbo off': %s\n", raw);
      // The remaining lines are still parsed, but StepScript runs no entries once the quit flag is
      // set.
      g_script_quit = g_script_failed = true;
      return;
    }
  } else if (std::strcmp(cmd, "loadstate") == 0) {
    e.kind = Kind::kLoadState;
    e.value = uint16_t(std::strtol(w[1], nullptr, 10) & 15);
  } else if (std::strcmp(cmd, "reset") == 0) {
    e.kind = Kind::kReset;
  } else if (std::strcmp(cmd, "poke") == 0 || std::strcmp(cmd, "pokefor") == 0 ||
             std::strcmp(cmd, "forcepoke") == 0) {
    e.kind = cmd[0] == 'f' ? Kind::kForcePoke : Kind::kPoke;
    if (!PokeTarget(w[1], w[2], &e)) return;
    // poke and pokefor share a kind and differ in this count: poke writes on one frame, pokefor on
    // one or more.
    if (std::strcmp(cmd, "pokefor") == 0) e.frames = std::max(1, FrameCount(w[3]));
  } else if (std::strcmp(cmd, "until") == 0 || std::strcmp(cmd, "until16") == 0) {
    e.kind = Kind::kUntil;
    e.width = cmd[5] == '1' ? 2 : 1;
    uint32_t value = 0;
    bool ok = n >= 4 && HexNumber(w[1], &e.address) && e.address <= kWorkRamSize - uint32_t(e.width) &&
              (std::strcmp(w[2], "==") == 0 || std::strcmp(w[2], "!=") == 0) && HexNumber(w[3], &value);
    if (!ok) {
      raw[std::strcspn(raw, "\r\n")] = 0;
      std::fprintf(stderr, "script: bad %s line: %s\n", cmd, raw);
      return;
    }
    e.negated = w[2][0] == '!';
    e.value = uint16_t(value);
    e.timeout = n > 4 ? FrameCount(w[4]) : kDefaultTimeout;
  } else if (std::strcmp(cmd, "dump") == 0) {
    e.kind = Kind::kDump;
    e.name = w[1];
  } else if (std::strcmp(cmd, "quit") == 0) {
    e.kind = Kind::kQuit;
  } else {
    std::fprintf(stderr, "script: unknown command '%s'\n", cmd);
    return;
  }
  // A refused line returns before this point and leaves the wait pending: wait 10, a bad poke,
  // wait 5 and a press give the press a wait of 15.
  e.wait = *pending_wait;
  *pending_wait = 0;
  s_entries.push_back(std::move(e));
}

// The instant kinds; false when the tick must end here.
bool RunInstant(Entry &e) {
  switch (e.kind) {
    case Kind::kUntil: {
      uint16_t v = Read(e.address, e.width);
      bool met = e.negated ? v != e.value : v == e.value;
      if (!met) {
        // With a timeout of 3 the third unmet check fails the script; a timeout of 0 or 1 fails on
        // the first.
        if (++e.waited < e.timeout) return false;
        std::fprintf(stderr, "script f=%u until %05X timed out after %d frames\n", FrameNow(), e.address, e.timeout);
        g_script_failed = g_script_quit = true;
        return false;
      }
      std::fprintf(stderr, "script f=%u until %05X ok after %d frames\n", FrameNow(), e.address, e.waited);
      break;
    }
    case Kind::kDump: {
      const char *dir = HostGetenv("DUMP_DIR");
      int r = quillon_host_input_runtime()->state_dump(dir ? dir : "", e.name.c_str(), FrameNow());
      std::fprintf(stderr, "script f=%u dump %s %s\n", FrameNow(), e.name.c_str(), r == 0 ? "ok" : "partial");
      break;
    }
    case Kind::kTurbo:
      g_turbo = e.on;
      std::fprintf(stderr, "script f=%u turbo %s\n", FrameNow(), e.on ? "on" : "off");
      break;
    case Kind::kQuit:
      std::fprintf(stderr, "script f=%u quit\n", FrameNow());
      g_script_quit = true;
      break;
    default: break;
  }
  // The next entry's wait is armed here, so instants with no wait between them run in the same
  // frame. After a quit the result is false, which ends the tick.
  Advance();
  return !g_script_quit;
}

bool IsInstant(Kind k) { return k == Kind::kUntil || k == Kind::kDump || k == Kind::kTurbo || k == Kind::kQuit; }

}  // namespace

extern "C" {

bool LoadScript(const char *path) {
  FILE *f = std::fopen(path, "r");
  if (!f) {
    std::fprintf(stderr, "script: cannot open '%s'\n", path);
    return false;
  }
  char line[256];
  int pending = 0;
  while (std::fgets(line, sizeof line, f)) {
    size_t len = std::strlen(line);
    // fgets stops at 255 characters, and without this skip the rest would be parsed as a line of
    // its own. The feof test spares a last line that has no newline.
    if (len && line[len - 1] != '\n' && !std::feof(f)) {  // a longer line: the rest is dropped
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
    }
    ParseLine(line, &pending);
  }
  std::fclose(f);
  if (!s_entries.empty()) {
    s_index = 0;
    s_waiting = true;
    s_countdown = s_entries[0].wait;
    std::fprintf(stderr, "script: loaded %d entries from '%s'\n", int(s_entries.size()), path);
  }
  return true;
}

// In a match the script steps once per match tick (ScriptFollowTick): a
// tick sampled again (the match waited for a peer) holds the same buttons.
struct TickFollow {
  bool on = false;
  uint32_t tick = 0;
  bool stepped = false;
  uint32_t stepped_tick = 0;
  uint32_t mask = 0;
};
static TickFollow s_follow;

static uint32_t StepScript(void);

void ScriptFollowTick(int64_t tick) {
  if (tick < 0) {
    // This also forgets the last stepped tick, so a later match that starts at the same number
    // steps again.
    s_follow = TickFollow{};
    return;
  }
  s_follow.on = true;
  s_follow.tick = uint32_t(tick);
}

uint32_t TickScript(void) {
  if (!s_follow.on) return StepScript();
  // Handing back the stored mask keeps a repeated sample from using up script frames.
  if (s_follow.stepped && s_follow.stepped_tick == s_follow.tick) return s_follow.mask;
  s_follow.stepped = true;
  s_follow.stepped_tick = s_follow.tick;
  return s_follow.mask = StepScript();
}

// For wait 2, press a 3, press b: two ticks return 0, three return the mask of A, one returns 0
// while Advance moves on, and the next returns B. That released tick keeps two presses in a row of
// the same button apart.
static uint32_t StepScript(void) {
  ApplyScriptForcePokes();
  while (s_index < s_entries.size() && !g_script_quit) {
    Entry &e = s_entries[s_index];
    if (s_waiting) {
      if (s_countdown > 0) {
        s_countdown--;
        return 0;
      }
      s_waiting = false;
      s_countdown = e.frames;
    }
    if (IsInstant(e.kind)) {
      if (!RunInstant(e)) return 0;
      continue;
    }
    if (s_countdown < 1) {
      Advance();
      return 0;
    }
    s_countdown--;
    switch (e.kind) {
      case Kind::kPress: return e.mask;
      case Kind::kPoke: Write(e.address, e.bytes); break;
      // This tick's force pokes were written before the loop, so a new one first lands at the next
      // ApplyScriptForcePokes.
      case Kind::kForcePoke: AddForcePoke(e); break;
      case Kind::kLoadState:
        if (quillon_host_runtime()->save_load(0, e.value)) GameReset();
        break;
      case Kind::kReset: ConsoleReset(); break;
      default: break;
    }
    return 0;
  }
  return 0;
}

void ApplyScriptForcePokes(void) {
  for (const ForcePoke &p : s_force) Write(p.address, p.bytes);
}

// Names combine by OR: a+p2:start is 0x100 with 0x8000, 0x8100. An unknown name adds nothing,
// while an empty piece, as in a++b or after a trailing plus, makes the whole result 0.
uint32_t ParseButtonMask(const char *text) {
  if (!text || !*text) return 0;
  if (!std::strpbrk(text, "+,|")) return OneButton(text);
  uint32_t mask = 0;
  const char *p = text;
  for (;;) {
    size_t len = std::strcspn(p, "+,|");
    if (len == 0 || len > 31) return 0;
    char piece[32];
    std::memcpy(piece, p, len);
    piece[len] = 0;
    mask |= OneButton(piece);
    if (!p[len]) break;
    p += len + 1;
  }
  return mask;
}

uint8_t *ParseHexBytes(uint32_t address, const char *hex, int *length) {
  *length = 0;
  size_t n = hex ? std::strlen(hex) : 0;
  // Digits go in pairs, so the longest text taken is 254 digits, 127 bytes.
  if (n == 0 || n % 2 || n > 255) return nullptr;
  if (address + n / 2 > kWorkRamSize) return nullptr;
  auto *out = static_cast<uint8_t *>(std::malloc(n / 2));
  if (!out) return nullptr;
  for (size_t i = 0; i < n; i += 2) {
    char pair[3] = {hex[i], hex[i + 1], 0};
    char *end = nullptr;
    long v = std::strtol(pair, &end, 16);
    // strtol accepts a leading space or sign, so +5 would pass as a full pair without these tests.
    if (*end || pair[0] == '-' || pair[0] == '+' || pair[0] == ' ') {
      std::free(out);
      return nullptr;
    }
    out[i / 2] = uint8_t(v);
  }
  *length = int(n / 2);
  return out;
}

void dump_cpu_state(void) {
  HostCpuRegisters r{};
  if (!quillon_host_input_runtime()->cpu_registers(&r)) return;
  std::fprintf(stderr, "  CpuState: A=%04X X=%04X Y=%04X S=%04X D=%04X DB=%02X PB=%02X P=%02X m=%u x=%u e=%u\n", r.a,
               r.x, r.y, r.s, r.d, r.db, r.pb, r.p, r.m, r.xf, r.e);
}

bool ScriptActive(void) { return s_index < s_entries.size(); }

void ScriptResetForTests(void) {
  s_entries.clear();
  s_force.clear();
  s_index = 0;
  s_waiting = false;
  s_countdown = 0;
  g_script_quit = g_script_failed = false;
  g_script_controllers = 0;
  s_follow = TickFollow{};
}

}  // extern "C"
