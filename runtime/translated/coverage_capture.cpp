/*
 * While capture is on, keeps tables of site and target pairs, instruction costs and routines
 * entered in work RAM, and writes them out as JSON. tier2_discover and tier2_record find or create
 * an entry and append a journal line the first time it meets each outcome; Tier2CoverageTick
 * flushes that journal and periodically rewrites the whole manifest from the tables. The settings
 * are merged by resolve into one flag, which the recording calls test first. File names are worked
 * out at first use and discarded when the title or identity changes.
 */
#include "runtime/translated/coverage_capture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "runtime/base/env_switch.h"
#include "runtime/base/hashes.h"
#include "runtime/console/snes.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/translated_program.h"
#include "sound/coprocessors/sa1.h"

extern "C" {
// Change it through set_capture_active, which also installs or removes the SA-1 observer; set
// alone, the two would fall out of step.
int32_t g_tier2_capture_active = 0;
int32_t interp_tier_hit_count(void);
}

namespace {

// Processor 1 is written out as "sa1"; tier2_capture_instruction reports as 0, written as
// "snes_cpu".
void Sa1Instruction(uint32_t pc24, uint8_t widths, uint8_t emulation, uint32_t cycles) {
  tier2_capture_cpu_instruction(1, pc24, widths, emulation, cycles);
}

// The flag the hot paths read, and the SA-1's report of its instructions with it.
void set_capture_active(bool on) {
  g_tier2_capture_active = on ? 1 : 0;
  g_sa1_instruction_observer = on ? Sa1Instruction : nullptr;
}

// A boolean word. The next switch is read only when this one is unset or empty.
EnvSwitch s_sw_capture("QUILLON_TIER2_CAPTURE");
EnvSwitch s_sw_tier2("QUILLON_TIER2");
// Holds a path: any value but "0" names the journal and can also turn capture on.
EnvSwitch s_sw_journal("QUILLON_TIER2_JOURNAL");
EnvSwitch s_sw_manifest("QUILLON_TIER2_MANIFEST");
EnvSwitch s_sw_dir("QUILLON_COVERAGE_DIR");
EnvSwitch s_sw_verbose("QUILLON_TIER2_VERBOSE");
// The user's data folder in place of the local application-data folder.
EnvSwitch s_sw_xdg_data("XDG_DATA_HOME");
EnvSwitch s_sw_home("HOME");

// Stands for no entry; real indices stay below kMaxEntries, so it cannot clash with one.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kMaxEntries = 65536;
// Twice kMaxEntries, so the table is at most half full and a probe ends at an empty slot. It must
// stay a power of two, because slots are wrapped with a mask.
constexpr uint32_t kLookupSlots = 131072;
constexpr int kMaxRamRoutines = 64;
constexpr uint32_t kRamRoutineBytes = 512;
constexpr uint32_t kCostSlots = 131072;
// Bounds the work done for each instruction; a sample that finds no place within this many slots
// is dropped and counted.
constexpr int kCostProbe = 32;
constexpr size_t kMaxPath = 1023;

struct Settings {
  bool default_enabled = false, selection = false, exposed = false;
  // Three states: -1 leaves the matter to the other settings, 0 is off, 1 is on.
  int configured = -1, launch = -1;
  const char *source = "default";
  bool initialized = false;
  void (*checkpoint_hook)() = nullptr;
  Tier2EntryProbe probe = nullptr;
} s_set;

struct Identity {
  std::string rom_sha256, module_id = "main", program_digest, mapper, generation_digest, build_digest;
} s_id;

struct Files {
  std::string capture_id, manifest, journal;
  // paths_disabled records that the names were made while capture was off, when no folders are
  // created; resolve then has them made again once capture turns on.
  bool paths_ready = false, paths_disabled = false, preserve_explicit = false, exit_registered = false;
  FILE *journal_file = nullptr;
  // While this is not zero, tier2_capture_journal hands out no file; setup_paths clears it when it
  // builds new names.
  uint32_t journal_failed = 0;
  // One rising number shared by entries and documents, so the later record has the larger one.
  // Tier2CoverageReset leaves it running.
  uint64_t sequence = 0;
  uint32_t setup = 0;
} s_files;

struct Entry {
  uint32_t site, target;
  // The low two bits of widths pick the entry_mx name and bit 2 is the emulation flag: 6 gives
  // "M1X0" with emulation 1.
  uint8_t widths, kind;
  // pending counts discoveries still without an outcome: tier2_discover raises it, and
  // tier2_record lowers it for everything but an observation.
  uint64_t completed, observed, yielded, pending, bails, sequence;
  // One bit for each journal row already written: bit 0 for pending, bits 1 to 4 for outcomes 0 to
  // 3.
  uint32_t journaled;
  std::string reason;
  int32_t first_frame, last_frame;
};
std::vector<Entry> s_entries;
std::vector<uint32_t> s_lookup;  // entry index + 1, 0 empty
uint64_t s_overflowed = 0;
uint64_t s_journal_write_failures = 0;

// A routine entered in work RAM, where code can be overwritten. Bytes and hash are those of the
// first visit and are not refreshed; a later difference only sets nondeterministic.
struct RamRoutine {
  uint32_t entry, first_caller;
  uint8_t widths;
  bool nondeterministic;
  uint16_t length;
  uint32_t hash;
  uint64_t hits;
  int32_t first_frame;
  uint8_t bytes[kRamRoutineBytes];
};
std::vector<RamRoutine> s_ram;
uint64_t s_ram_overflow = 0;

// One slot of a hash table keyed by target, widths, emulation and processor. The used mark tells a
// free slot from a real key of all zeros.
struct Cost {
  uint32_t target;
  uint8_t widths, emulation, used, processor;
  uint64_t count, cycles;
};
std::vector<Cost> s_costs;
uint64_t s_dropped_costs = 0;

int64_t s_last_checkpoint = -1, s_last_flush = -1;
std::string s_title = "unknown";

// Texts stored for JSON: quotes, backslashes and control characters become '_'.
std::string clean(const char *v, size_t limit) {
  std::string out;
  for (const char *p = v ? v : ""; *p && out.size() < limit; ++p)
    out.push_back((*p == '"' || *p == '\\' || static_cast<unsigned char>(*p) < 0x20) ? '_' : *p);
  return out;
}

// A folder-safe title: letters, digits and '-' (so no title can leave the folder).
std::string folder_title(const char *title) {
  if (!title || !*title) return "unknown";
  std::string out;
  // Each other character becomes one '_', so "Star ../2" gives "Star____2". The cut at 79 keeps
  // the capture id built from it within its 160-byte buffer.
  for (const char *p = title; *p && out.size() < 79; ++p)
    out.push_back(std::isalnum(static_cast<unsigned char>(*p)) || *p == '-' ? *p : '_');
  return out;
}

const char *entry_mx(uint8_t w) {
  static const char *const kNames[] = {"M0X0", "M0X1", "M1X0", "M1X1"};
  return kNames[w & 3];
}
const char *kind_name(uint8_t k) {
  switch (k) {
    case 1: return "indirect_goto";
    case 2: return "bank_miss";
    case 3: return "call_gap";
    case 4: return "goto_gap";
    default: return "indirect_dispatch";
  }
}

void journal_failure(const char *message) {
  std::fprintf(stderr, "%s", message);
  ++s_files.journal_failed;
}

// Returns false for an unknown word and leaves *out alone, so the caller's earlier value stands.
bool parse_bool(const char *v, bool *out) {
  std::string s;
  for (const char *p = v; *p; ++p) s.push_back(char(std::tolower(static_cast<unsigned char>(*p))));
  if (s == "1" || s == "true" || s == "on" || s == "yes") return *out = true, true;
  if (s == "0" || s == "false" || s == "off" || s == "no") return *out = false, true;
  std::fprintf(stderr, "[coverage] invalid boolean '%s'; override ignored\n", s.c_str());
  return false;
}

// Goes from the weakest input to the strongest: default or mod selection, config, environment,
// launch. Each one present overwrites both value and source. With config 0,
// QUILLON_TIER2_CAPTURE=yes and launch -1 the result is on, from "environment"; launch 0 would
// turn it off again.
void resolve() {
  bool value = s_set.default_enabled || s_set.selection;
  const char *source = s_set.selection ? "mod" : "default";
  if (s_set.configured >= 0) {
    value = s_set.configured != 0;
    source = "config";
  }
  const char *env = s_sw_capture.value();
  if (!env || !*env) env = s_sw_tier2.value();
  bool overridden = false;
  if (env && *env && std::strlen(env) <= 7) {
    bool v;
    if (parse_bool(env, &v)) {
      value = v;
      source = "environment";
      overridden = true;
    }
  }
  // An accepted boolean outranks the journal path, so QUILLON_TIER2_CAPTURE=0 is not undone by
  // naming a journal.
  if (!overridden) {
    const char *j = s_sw_journal.value();
    if (j && *j && std::strcmp(j, "0") != 0) {
      value = true;
      source = "journal environment";
    }
  }
  if (s_set.launch >= 0) {
    value = s_set.launch != 0;
    source = "launch";
  }
  const bool was = g_tier2_capture_active != 0;
  // The hook has to run while the flag is still set, because the manifest writers return at once
  // when it is clear.
  if (was && !value) {
    if (s_set.checkpoint_hook) s_set.checkpoint_hook();
    if (s_files.journal_file && std::fflush(s_files.journal_file) != 0)
      journal_failure("[coverage] journal flush failed\n");
  }
  if (!was && value && s_files.paths_ready && s_files.paths_disabled) s_files.paths_ready = false;
  set_capture_active(value);
  s_set.source = source;
  s_set.initialized = true;
}

// The recording calls test just the flag and do not come here, so they record nothing until some
// other call has resolved the settings.
void ensure_resolved() {
  if (!s_set.initialized) resolve();
}

// SHA-256 of the running program in hex. Empty when the program cannot be read or is larger than
// 256 MiB; the next path setup with capture on then tries again.
std::string executable_digest() {
  FILE *f = std::fopen("/proc/self/exe", "rb");
  if (!f) return {};
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    data.insert(data.end(), buf, buf + n);
    if (data.size() > (256u << 20)) break;
  }
  std::fclose(f);
  if (data.empty() || data.size() > (256u << 20)) return {};
  uint8_t d[32];
  sha256_compute(data.data(), data.size(), d);
  char hex[65];
  for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

// The folder and any parents it lacks (an existing folder is no error).
bool make_dir(const std::string &path) {
  // Starts at 1 so that the leading "/" is not taken for an empty parent: "/a/b/c" makes "/a",
  // then "/a/b", then the whole path.
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    const std::string parent = path.substr(0, at);
    if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

// Chooses the capture id and both file names once. Later calls return at once, whatever title they
// pass, until paths_ready is cleared.
void setup_paths(const char *title) {
  ensure_resolved();
  if (s_files.paths_ready) return;
  // Set before the work, so a failed setup is not repeated on each call.
  s_files.paths_ready = true;
  const bool on = g_tier2_capture_active != 0;
  s_files.paths_disabled = !on;
  if (on && s_id.build_digest.empty()) s_id.build_digest = executable_digest();
  s_files.journal_failed = 0;
  const std::string t = folder_title(title);
  char id[160];
  // Time, process id and a running number keep the names apart: "Game" at second 1000 in process
  // 42 gives "Game_1000_p42_s1", and another setup within that second ends in a higher number.
  std::snprintf(id, sizeof id, "%s_%lld_p%ld_s%u", t.c_str(), (long long)std::time(nullptr), long(getpid()),
                ++s_files.setup);
  s_files.capture_id = id;
  bool ok = true;
  const char *explicit_manifest = s_sw_manifest.value();
  if (explicit_manifest && *explicit_manifest) {
    s_files.manifest = explicit_manifest;
    // The earlier document at this path could not be moved aside, so the new one gets a name of
    // its own and does not replace it.
    if (s_files.preserve_explicit) {
      s_files.manifest += std::string(".") + id + ".json";
      s_files.preserve_explicit = false;
    }
  } else {
    std::string dir;
    if (const char *d = s_sw_dir.value(); d && *d) {
      dir = d;
    } else {
      const char *x = s_sw_xdg_data.value();
      const char *h = s_sw_home.value();
      if (x && *x) dir = std::string(x) + "/quillon-coverage";
      else if (h && *h) dir = std::string(h) + "/.local/share/quillon-coverage";
      else dir = "./quillon-coverage";
    }
    const std::string folder = dir + "/" + t;
    if (on) ok = make_dir(dir) && make_dir(folder);
    s_files.manifest = folder + "/" + id + ".json";
  }
  const char *j = s_sw_journal.value();
  if (j && *j && std::strcmp(j, "0") != 0) {
    s_files.journal = j;
  } else {
    // "run.json" gives "run.jsonl"; a manifest name with another ending just has ".jsonl" added.
    std::string base = s_files.manifest;
    if (base.size() >= 5 && base.compare(base.size() - 5, 5, ".json") == 0) base.resize(base.size() - 5);
    s_files.journal = base + ".jsonl";
  }
  // Empty names mark the failure: the manifest writer returns on an empty path, and the raised
  // count keeps the journal shut.
  if (!ok || s_files.manifest.size() > kMaxPath || s_files.journal.size() > kMaxPath) {
    s_files.manifest.clear();
    s_files.journal.clear();
    s_files.journal_failed = 1;
    std::fprintf(stderr, "[coverage] cannot create capture directory/path\n");
    return;
  }
  std::fprintf(stderr, "[coverage] %s (%s); export: %s\n", on ? "enabled" : "disabled", s_set.source,
               s_files.manifest.c_str());
}

// Leaves the object open after a comma; the caller adds its own members and the closing brace. The
// identity texts were cleaned when stored, so only the title is cleaned here.
void write_header(FILE *f, const char *title, const char *schema) {
  const std::string t = clean(title ? title : "", 127);
  std::fprintf(f,
               "{\"schema\":\"quillon tier2 %s v2\",\"capture_id\":\"%s\",\"rom_title\":\"%s\",\"sequence\":%llu,"
               "\"identity\":{\"rom_sha256\":\"%s\",\"module_id\":\"%s\",\"program_digest\":\"%s\",\"build_digest\":"
               "\"%s\",\"generation_digest\":\"%s\",\"mapper\":\"%s\"},",
               schema, s_files.capture_id.c_str(), t.c_str(), (unsigned long long)s_files.sequence,
               s_id.rom_sha256.c_str(), s_id.module_id.c_str(), s_id.program_digest.c_str(),
               s_id.build_digest.c_str(), s_id.generation_digest.c_str(), s_id.mapper.c_str());
}

void write_entry(FILE *f, const Entry &e) {
  std::fprintf(f,
               "{\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"%s\",\"emulation\":%u,"
               "\"site_kind\":\"%s\",\"fallback_reason\":\"%s\",\"observed_hits\":%llu,\"completed_hits\":%llu,"
               "\"yielded_hits\":%llu,\"pending_hits\":%llu,\"bail_hits\":%llu,\"sequence\":%llu,\"first_frame\":%d,"
               "\"last_frame\":%d}",
               e.site, e.target, entry_mx(e.widths), (e.widths >> 2) & 1u, kind_name(e.kind), e.reason.c_str(),
               (unsigned long long)e.observed, (unsigned long long)e.completed, (unsigned long long)e.yielded,
               (unsigned long long)e.pending, (unsigned long long)e.bails, (unsigned long long)e.sequence,
               e.first_frame, e.last_frame);
}

// Writes one complete object on a line, header included, so each line can be read by itself. The
// header carries the current sequence, so callers raise that first.
void journal_row(const Entry &e) {
  FILE *f = tier2_capture_journal(s_title.c_str());
  if (!f) {
    ++s_journal_write_failures;
    return;
  }
  write_header(f, s_title.c_str(), "discovery");
  std::fprintf(f, "\"row\":");
  write_entry(f, e);
  std::fprintf(f, "}\n");
  // A stream's error mark stays set, so after one failed write the later rows on this stream count
  // as failed too.
  if (std::ferror(f)) ++s_journal_write_failures;
}

// The entry for the four keys, created when new; kNone when full or off.
uint32_t find_or_create(uint32_t site, uint32_t target, uint8_t widths, uint8_t kind) {
  if (!g_tier2_capture_active) return kNone;
  if (s_lookup.empty()) s_lookup.assign(kLookupSlots, 0);
  site &= 0xFFFFFF;
  target &= 0xFFFFFF;
  // The hash only picks the starting slot; the probe compares all four keys. Site 0x008000, target
  // 0, widths 1 and kind 2 start at slot 0x8102.
  uint32_t slot = (((site ^ (uint32_t(widths) << 8) ^ (target * 96689u)) & 0x1FFFF) ^ kind) & (kLookupSlots - 1);
  for (uint32_t probes = 0; probes < kLookupSlots; ++probes, slot = (slot + 1) & (kLookupSlots - 1)) {
    const uint32_t v = s_lookup[slot];
    // Entries are not removed one by one, so an empty slot proves that the key is new, and it is
    // also where the new index goes.
    if (v == 0) break;
    const Entry &e = s_entries[v - 1];
    if (e.site == site && e.target == target && e.widths == widths && e.kind == kind) return v - 1;
  }
  if (s_entries.size() >= kMaxEntries || s_lookup[slot] != 0) {
    ++s_overflowed;
    return kNone;
  }
  Entry e{};
  e.site = site;
  e.target = target;
  e.widths = widths;
  e.kind = kind;
  // Asked once, when the entry is made; later hits keep this text.
  e.reason = tier2_capture_entry_reason(target, widths);
  e.first_frame = e.last_frame = int32_t(snes_frame_counter);
  s_entries.push_back(std::move(e));
  s_lookup[slot] = uint32_t(s_entries.size());
  return uint32_t(s_entries.size() - 1);
}

// Wraps inside the bank: for entry 0x7EFFFF the second byte comes from 0x7E0000, not 0x7F0000.
void read_routine(uint32_t entry, uint8_t *bytes) {
  for (uint32_t i = 0; i < kRamRoutineBytes; ++i) {
    const uint32_t a = (entry & 0xFF0000) | ((entry + i) & 0xFFFF);
    bytes[i] = cpu_read8(&g_cpu, uint8_t(a >> 16), uint16_t(a));
  }
}

// Looks the routine up by target and widths in a short list, or stores a first copy of its bytes.
// When the list is full, a visit to a new routine is only counted.
void note_ram_routine(uint32_t site, uint32_t target, uint8_t widths) {
  for (RamRoutine &r : s_ram) {
    if (r.entry != target || r.widths != widths) continue;
    // Limits the re-reading of 512 bytes: hits starts at 1, so visits 2 to 64 compare, then visits
    // 257, 513 and so on. After the first difference nothing is read again.
    if (!r.nondeterministic && (r.hits < 64 || r.hits % 256 == 0)) {
      uint8_t now[kRamRoutineBytes];
      read_routine(target, now);
      if (fnv1a32(now, kRamRoutineBytes) != r.hash || r.length != 0) r.nondeterministic = true;
    }
    ++r.hits;
    return;
  }
  if (int(s_ram.size()) >= kMaxRamRoutines) {
    ++s_ram_overflow;
    return;
  }
  RamRoutine r{};
  r.entry = target;
  r.first_caller = site & 0xFFFFFF;
  r.widths = widths;
  r.first_frame = int32_t(snes_frame_counter);
  read_routine(target, r.bytes);
  r.hash = fnv1a32(r.bytes, kRamRoutineBytes);
  r.hits = 1;
  s_ram.push_back(r);
}

// Ends with a comma after the array, so the caller must write another member.
void write_costs(FILE *f) {
  std::fprintf(f, "\"dropped_cost_samples\":%llu,\"costs\":[", (unsigned long long)s_dropped_costs);
  bool first = true;
  for (const Cost &c : s_costs) {
    if (!c.used) continue;
    std::fprintf(f,
                 "%s{\"record_kind\":\"instruction\",\"site_pc24\":0,\"processor\":\"%s\",\"target_pc24\":\"0x%06X\","
                 "\"entry_mx\":\"M%uX%u\",\"emulation\":%u,\"interpreted_instructions\":%llu,\"guest_cycles\":%llu}",
                 first ? "" : ",", c.processor ? "sa1" : "snes_cpu", c.target, (c.widths >> 1) & 1u, c.widths & 1u,
                 unsigned(c.emulation), (unsigned long long)c.count, (unsigned long long)c.cycles);
    first = false;
  }
  std::fprintf(f, "],");
}

// Writes a whole document to "<path>.tmp" with fill(), puts it on disk and
// moves it over path, so a reader never sees a torn manifest and a failure
// leaves the previous one.
enum class Replace { kOk, kNotOpened, kFailed };
template <typename Fill>
Replace write_replacing(const std::string &path, Fill fill, bool report) {
  const std::string tmp = path + ".tmp";
  if (tmp.size() >= 1100) return Replace::kNotOpened;
  FILE *f = std::fopen(tmp.c_str(), "w");
  if (!f) {
    if (report) std::fprintf(stderr, "[coverage] cannot write checkpoint: %s\n", tmp.c_str());
    return Replace::kNotOpened;
  }
  fill(f);
  // The data has to be on disk before the rename, or a power cut could leave the final name on an
  // empty or partial file.
  bool ok = !std::ferror(f) && std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
  // fclose stands first so that it runs even when an earlier step failed.
  ok = (std::fclose(f) == 0) && ok;
  if (ok) ok = tier2_capture_replace(tmp.c_str(), path.c_str());
  if (!ok) std::remove(tmp.c_str());
  return ok ? Replace::kOk : Replace::kFailed;
}

void write_exit_manifest();

}  // namespace

extern "C" {

// Like the two setters below, this resolves at once, so capture can start or stop inside the call.
void tier2_capture_configure(bool exposed, int configured, int launch) {
  s_set.exposed = exposed;
  s_set.configured = configured;
  s_set.launch = launch;
  resolve();
}
void tier2_capture_set_selection(bool on) {
  s_set.selection = on;
  resolve();
}
void tier2_capture_set_default_enabled(bool on) {
  s_set.default_enabled = on;
  resolve();
}
bool tier2_capture_enabled(void) {
  ensure_resolved();
  return g_tier2_capture_active != 0;
}
bool tier2_capture_exposed(void) { return s_set.exposed; }
const char *tier2_capture_setting_source(void) {
  ensure_resolved();
  return s_set.source;
}
void tier2_capture_set_checkpoint_hook(void (*hook)(void)) { s_set.checkpoint_hook = hook; }
void tier2_capture_set_entry_probe(Tier2EntryProbe probe) { s_set.probe = probe; }
const char *tier2_capture_entry_reason(uint32_t target, uint8_t entry_widths) {
  return s_set.probe ? s_set.probe(target, entry_widths) : "exact_entry_unavailable";
}

// Moves the output over to another game: closes the journal, sets an old explicit manifest aside,
// drops the names and costs, then stores the new identity.
void tier2_capture_set_identity(const char *rom_sha256, const char *module_id, const char *program_digest,
                                const char *mapper) {
  if (s_files.journal_file && std::fclose(s_files.journal_file) != 0) journal_failure("[coverage] journal close failed\n");
  s_files.journal_file = nullptr;
  const char *explicit_manifest = s_sw_manifest.value();
  struct stat st;
  // Only an explicit manifest can be in the way, as its name stays the same from one identity to
  // the next, while a default name gets a new capture id.
  if (explicit_manifest && *explicit_manifest && !s_id.rom_sha256.empty() && s_files.paths_ready &&
      !s_files.manifest.empty() && ::stat(s_files.manifest.c_str(), &st) == 0) {
    const std::string prior = s_files.manifest + "." + s_files.capture_id + ".previous.json";
    if (prior.size() > kMaxPath || std::rename(s_files.manifest.c_str(), prior.c_str()) != 0) {
      std::fprintf(stderr, "[coverage] could not archive prior checkpoint: %s\n", s_files.manifest.c_str());
      s_files.preserve_explicit = true;
    }
  }
  s_files.paths_ready = false;
  s_files.manifest.clear();
  s_files.journal.clear();
  // Entries and RAM routines are not cleared here but by Tier2CoverageReset. That writes a last
  // manifest under the identity then in force, so to file them under the old one it has to run
  // before this call.
  s_costs.clear();
  s_costs.shrink_to_fit();
  s_dropped_costs = 0;
  s_id.rom_sha256 = clean(rom_sha256, 64);
  s_id.module_id = module_id && *module_id ? clean(module_id, 127) : "main";
  s_id.program_digest = clean(program_digest, 64);
  s_id.mapper = clean(mapper, 31);
}
// Fills the member written as generation_digest; the one written as build_digest comes from the
// running executable in setup_paths.
void tier2_capture_set_build_digest(const char *digest) { s_id.generation_digest = clean(digest, 64); }
bool tier2_capture_has_identity(void) { return !s_id.rom_sha256.empty(); }

// The pointer leads into s_files and holds only until the names are cleared or built again. The
// text is empty when the setup failed.
const char *tier2_capture_manifest_path(const char *title) {
  setup_paths(title);
  return s_files.manifest.c_str();
}
const char *tier2_capture_journal_path(const char *title) {
  setup_paths(title);
  return s_files.journal.c_str();
}

// Opens the journal at the first row and keeps it open. Null when capture is off or after a
// failure; callers must not close the returned file.
FILE *tier2_capture_journal(const char *title) {
  if (!tier2_capture_enabled() || s_files.journal_failed) return nullptr;
  if (s_files.journal_file) return s_files.journal_file;
  setup_paths(title);
  if (s_files.journal.empty() || s_files.journal_failed) return nullptr;
  // Appends, so a journal named by the environment keeps its earlier rows.
  s_files.journal_file = std::fopen(s_files.journal.c_str(), "a");
  if (!s_files.journal_file) {
    std::fprintf(stderr, "[coverage] cannot open journal: %s\n", s_files.journal.c_str());
    ++s_files.journal_failed;
    return nullptr;
  }
  // Rows gather in this buffer, so they may not be in the file until the next flush.
  std::setvbuf(s_files.journal_file, nullptr, _IOFBF, 65536);
  if (!s_files.exit_registered) {
    s_files.exit_registered = true;
    std::atexit(tier2_capture_close);
  }
  return s_files.journal_file;
}

void tier2_capture_flush(void) {
  if (s_files.journal_file && std::fflush(s_files.journal_file) != 0) journal_failure("[coverage] journal flush failed\n");
}

void tier2_capture_close(void) {
  if (s_files.journal_file && std::fclose(s_files.journal_file) != 0) journal_failure("[coverage] journal close failed\n");
  s_files.journal_file = nullptr;
}

bool tier2_capture_replace(const char *tmp, const char *final_name) {
  if (std::rename(tmp, final_name) != 0) return false;
  // The rename itself reaches the disk with the folder.
  std::string dir = final_name;
  const size_t slash = dir.rfind('/');
  // "a/x.json" gives "a", "x.json" gives "." and "/x.json" gives "/".
  dir = slash == std::string::npos ? "." : dir.substr(0, slash ? slash : 1);
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  // True even when the folder could not be synced, since the new file is already in place.
  return true;
}

uint64_t tier2_capture_next_sequence(void) { return ++s_files.sequence; }
uint64_t tier2_capture_dropped_costs(void) { return s_dropped_costs; }
uint32_t tier2_capture_journal_failed(void) { return s_files.journal_failed; }

// Makes sure the entry exists and returns its index. Only a negative mode counts it as pending,
// and only the first of those writes a journal row.
uint32_t tier2_discover(uint32_t site, uint32_t target, uint8_t widths, uint8_t kind, int mode) {
  const uint32_t i = find_or_create(site, target, widths, kind);
  if (i == kNone) return kNone;
  Entry &e = s_entries[i];
  if (mode < 0) {
    ++e.pending;
    e.sequence = tier2_capture_next_sequence();
    if (!(e.journaled & 1)) {
      e.journaled |= 1;
      journal_row(e);
    }
  }
  return i;
}

// Counts one outcome for the entry, creating it when no discovery came before, and journals the
// first of each outcome.
uint32_t tier2_record(uint32_t site, uint32_t target, uint8_t widths, uint8_t kind, int outcome) {
  const uint32_t i = find_or_create(site, target, widths, kind);
  if (i == kNone) return kNone;
  Entry &e = s_entries[i];
  if (outcome == kTier2Observed) {
    ++e.observed;
  } else {
    // An outcome can arrive without a pending discovery; the test keeps the unsigned count from
    // wrapping.
    if (e.pending > 0) --e.pending;
    if (outcome == kTier2Yielded) ++e.yielded;
    else if (outcome == kTier2Bail) ++e.bails;
    else ++e.completed;
  }
  e.sequence = tier2_capture_next_sequence();
  e.last_frame = int32_t(snes_frame_counter);
  // Clearing the low bit lets both work RAM banks match: 0x7F8000 gives 0x7F, then 0x7E.
  if ((e.target >> 16 & 0xFE) == 0x7E) note_ram_routine(e.site, e.target, e.widths);
  // An outcome outside 0 to 3 takes the completed bit, as it was counted above.
  const int t = outcome >= 0 && outcome <= 3 ? outcome : kTier2Completed;
  const uint32_t bit = 1u << (t + 1);
  if (!(e.journaled & bit)) {
    e.journaled |= bit;
    journal_row(e);
  }
  return i;
}

void tier2_capture_instruction(uint32_t target, uint8_t widths, uint8_t emulation, uint32_t cycles) {
  tier2_capture_cpu_instruction(0, target, widths, emulation, cycles);
}

// Adds one instruction and its cycles to the slot for its key. Target and widths are masked before
// hashing, so that equal keys compare equal.
void tier2_capture_cpu_instruction(uint8_t processor, uint32_t target, uint8_t widths, uint8_t emulation,
                                   uint32_t cycles) {
  if (!g_tier2_capture_active) return;
  if (s_costs.empty()) s_costs.assign(kCostSlots, Cost{});
  target &= 0xFFFFFF;
  widths &= 3;
  uint32_t slot = (target * 96689u + widths * 17u + processor * 97u + emulation) & (kCostSlots - 1);
  for (int probe = 0; probe < kCostProbe; ++probe, slot = (slot + 1) & (kCostSlots - 1)) {
    Cost &c = s_costs[slot];
    // A free slot takes the key with zero totals and then passes the match just below, which adds
    // this first sample.
    if (!c.used) c = {target, widths, emulation, 1, processor, 0, 0};
    if (c.target == target && c.widths == widths && c.emulation == emulation && c.processor == processor) {
      ++c.count;
      c.cycles += cycles;
      return;
    }
  }
  // Used slots are not freed singly, so a key that finds no place is dropped on each later sample
  // too, until the table is cleared.
  ++s_dropped_costs;
}

// Journals a row from the caller's values without touching the entry table. With capture off there
// is nothing to write, and that counts as success.
bool tier2_capture_append_discovery(const char *title, uint32_t site, uint32_t target, const char *mx,
                                    const char *kind, int outcome, int32_t frame) {
  if (!tier2_capture_enabled()) return true;
  FILE *f = tier2_capture_journal(title);
  if (!f) return false;
  tier2_capture_next_sequence();
  write_header(f, title, "discovery");
  // The sign of the outcome picks the one count set to 1: above zero observed, zero bail, below
  // zero pending.
  std::fprintf(f,
               "\"row\":{\"site_pc24\":\"0x%06X\",\"target_pc24\":\"0x%06X\",\"entry_mx\":\"%s\",\"site_kind\":\"%s\","
               "\"observed_hits\":%d,\"bail_hits\":%d,\"pending_hits\":%d,\"first_frame\":%d,\"last_frame\":%d}}\n",
               site & 0xFFFFFF, target & 0xFFFFFF, clean(mx, 16).c_str(), clean(kind, 32).c_str(), outcome > 0 ? 1 : 0,
               outcome == 0 ? 1 : 0, outcome < 0 ? 1 : 0, frame, frame);
  return !std::ferror(f);
}

void Tier2CoverageTick(void) {
  if (!g_tier2_capture_active) return;
  // The last checkpoint is written when the program ends, so the frames
  // since the previous one are not lost (registered once).
  static bool exit_manifest = false;
  if (!exit_manifest) {
    exit_manifest = true;
    std::atexit(write_exit_manifest);
  }
  const int64_t now = int64_t(std::time(nullptr));
  // The first tick only starts the clock: begun at second 100, the first periodic checkpoint comes
  // at 105, while the journal is flushed whenever the second changes.
  if (s_last_checkpoint < 0) s_last_checkpoint = now;
  if (now != s_last_flush) {
    tier2_capture_flush();
    s_last_flush = now;
  }
  if (now - s_last_checkpoint >= 5) {
    Tier2CoverageWriteDefaultManifest(s_title.c_str());
    s_last_checkpoint = now;
  }
}

// Writes all the tables afresh each time, so each manifest stands alone and replaces the one
// before.
void Tier2CoverageWriteManifest(const char *manifest_path, const char *title) {
  if (!g_tier2_capture_active || !manifest_path || !*manifest_path) return;
  tier2_capture_next_sequence();
  const std::string path = manifest_path;
  const Replace done = write_replacing(
      path,
      [&](FILE *f) {
        write_header(f, title, "coverage");
        std::fprintf(f,
                     "\"total_tier_hits\":%ld,\"distinct_sites\":%d,\"overflowed_tuples\":%llu,"
                     "\"journal_write_failures\":%llu,\"discoveries\":[",
                     long(interp_tier_hit_count()), int(s_entries.size()), (unsigned long long)s_overflowed,
                     (unsigned long long)(s_journal_write_failures + s_files.journal_failed));
        for (size_t i = 0; i < s_entries.size(); ++i) {
          std::fprintf(f, "%s\n  ", i ? "," : "");
          write_entry(f, s_entries[i]);
        }
        std::fprintf(f, "],\"ram_routines_overflow\":%llu,\"ram_routines\":[", (unsigned long long)s_ram_overflow);
        for (size_t i = 0; i < s_ram.size(); ++i) {
          const RamRoutine &r = s_ram[i];
          std::fprintf(f,
                       "%s%s{\"entry_pc24\":\"0x%06X\",\"likely_len\":%u,\"terminated\":%s,\"hash\":\"0x%08X\","
                       "\"hits\":%llu,\"first_frame\":%d,\"first_caller\":\"0x%06X\",\"entry_mx\":\"%s\","
                       "\"emulation\":%u,\"nondeterministic\":%s,\"bytes\":\"",
                       i ? ",\n" : "\n", "  ", r.entry, r.length ? unsigned(r.length) : 512u,
                       r.length ? "true" : "false", r.hash, (unsigned long long)r.hits, r.first_frame, r.first_caller,
                       entry_mx(r.widths), (r.widths >> 2) & 1u, r.nondeterministic ? "true" : "false");
          for (uint8_t b : r.bytes) std::fprintf(f, "%02X", b);
          std::fprintf(f, "\"}");
        }
        std::fprintf(f, "],");
        write_costs(f);
        // Comes last, so a document without it was cut short.
        std::fprintf(f, "\"checkpoint_complete\":true}\n");
      },
      true);
  // A file that could not be opened was already reported by write_replacing.
  if (done == Replace::kFailed)
    std::fprintf(stderr, "[coverage] checkpoint failed; previous export retained: %s\n", manifest_path);
  tier2_capture_flush();
}

void Tier2CoverageWriteDefaultManifest(const char *title) {
  if (!g_tier2_capture_active || !tier2_capture_has_identity()) return;
  const char *path = tier2_capture_manifest_path(title);
  Tier2CoverageWriteManifest(path, title);
  if (s_sw_verbose.on()) std::fprintf(stderr, "[tier2] per-run coverage manifest: %s\n", path);
}

// Writes the costs with an empty discovery list, to the same path as the full manifest, so
// whichever was written last stands there.
bool tier2_capture_write_cost_checkpoint(const char *title) {
  if (!g_tier2_capture_active) return true;
  const std::string path = tier2_capture_manifest_path(title);
  if (path.empty()) return false;
  tier2_capture_next_sequence();
  const bool ok = Replace::kOk == write_replacing(
      path,
      [&](FILE *f) {
        write_header(f, title, "coverage");
        write_costs(f);
        std::fprintf(f, "\"capture_scope\":\"instruction_costs_only\",\"discoveries\":[],\"checkpoint_complete\":true}\n");
      },
      false);
  if (!ok) ++s_files.journal_failed;
  return ok;
}

void tier2_emit_discoveries(FILE *f, const char *prefix) {
  for (size_t i = 0; i < s_entries.size(); ++i) {
    std::fprintf(f, "%s\n%s", i ? "," : "", prefix ? prefix : "");
    write_entry(f, s_entries[i]);
  }
}

// Writes one member with a comma after it, for use inside an object the caller has open and goes
// on with. It does not need capture to be on.
void Tier2CoverageDumpJson(FILE *f) {
  if (!f) return;
  std::fprintf(f,
               "  \"tier2_coverage\": {\n    \"total_tier_hits\": %ld,\n    \"distinct_sites\": %d,\n"
               "    \"overflowed_tuples\": %llu,\n    \"journal_write_failures\": %llu,\n    \"discoveries\": [",
               long(interp_tier_hit_count()), int(s_entries.size()), (unsigned long long)s_overflowed,
               (unsigned long long)s_journal_write_failures);
  tier2_emit_discoveries(f, "      ");
  std::fprintf(f, "\n    ]\n  },\n");
}

// Saves a last manifest, then empties the entry and RAM tables; costs stay. Indices returned
// earlier by tier2_discover and tier2_record no longer hold.
void Tier2CoverageReset(void) {
  if (tier2_capture_has_identity()) Tier2CoverageWriteDefaultManifest(s_title.c_str());
  s_entries.clear();
  s_entries.shrink_to_fit();
  // Must go together with the entries, since its slots hold their indices.
  s_lookup.clear();
  s_lookup.shrink_to_fit();
  s_journal_write_failures = 0;
  s_overflowed = 0;
  s_ram.clear();
  s_ram_overflow = 0;
}

}  // extern "C"

void tier2_capture_set_title(const char *title) {
  const std::string t = title && *title ? title : "unknown";
  // The same title keeps the open journal and the capture id.
  if (t == s_title) return;
  s_title = t;
  // Paths are named after the title: the next use sets them up again.
  tier2_capture_close();
  s_files.paths_ready = false;
  s_files.manifest.clear();
  s_files.journal.clear();
}
const char *tier2_capture_title() { return s_title.c_str(); }

// Returns the number of entries; either pointer may be null.
uint32_t tier2_discovery_totals(uint64_t *completed, uint64_t *bails) {
  uint64_t c = 0, b = 0;
  for (const Entry &e : s_entries) {
    c += e.completed;
    b += e.bails;
  }
  if (completed) *completed = c;
  if (bails) *bails = b;
  return uint32_t(s_entries.size());
}

void tier2_capture_reset_for_tests() {
  tier2_capture_close();
  s_set = Settings{};
  s_id = Identity{};
  const bool registered = s_files.exit_registered;
  s_files = Files{};
  // An exit handler cannot be taken back, so this mark survives; otherwise the next journal would
  // register a second one.
  s_files.exit_registered = registered;
  s_entries.clear();
  s_lookup.clear();
  s_overflowed = s_journal_write_failures = 0;
  s_ram.clear();
  s_ram_overflow = 0;
  s_costs.clear();
  s_dropped_costs = 0;
  s_last_checkpoint = s_last_flush = -1;
  s_title = "unknown";
  // Goes through the setter so that the SA-1 observer is removed as well.
  set_capture_active(false);
}

namespace {
// At exit: the final checkpoint while capture is on (and the game's identity
// is known), then the journal closed.
void write_exit_manifest() {
  if (g_tier2_capture_active) Tier2CoverageWriteDefaultManifest(s_title.c_str());
  // Does nothing if the journal's own exit handler has already closed it, so the order of the two
  // handlers does not matter.
  tier2_capture_close();
}
}  // namespace
