/*
 * Stores gamepad mappings per controller GUID in an ini file, with one cached store for each spec.
 * The public calls pass through store(), which finds or claims the slot for the spec and loads the
 * file when the path is new. Changes find or create the pad's map, edit it in memory and call
 * write_store, which rebuilds the managed sections and carries over the other lines. Tokens are
 * kept as text such as "a" or "lefty-", and an empty token is written as none. The stores are
 * shared globals without a lock, so calls must not overlap across threads.
 */
#include "launcher/binds/launcher_pad_binds.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/model/launcher_settings.h"

namespace {

// A slot belongs to one spec pointer from its first use until rui_pad_binds_reset_all; a free slot
// has a null spec.
RuiPadStore s_stores[RUI_PAD_MAX_STORES];

// SDL's gamepad mapping names, by SDL button and axis number.
const char *const kButtonNames[] = {"a",         "b",          "x",        "y",         "back",         "guide",
                                    "start",     "leftstick",  "rightstick", "leftshoulder", "rightshoulder",
                                    "dpup",      "dpdown",     "dpleft",   "dpright",   "misc1",        "paddle1",
                                    "paddle2",   "paddle3",    "paddle4",  "touchpad",  "misc2",        "misc3",
                                    "misc4",     "misc5",      "misc6"};
// Also the source of the axis tokens: rui_pad_binds_set adds a plus or minus to these names.
const char *const kAxisNames[] = {"leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger"};

// Copies at most size - 1 bytes and ends the text with a zero; a null source gives an empty
// string. The fixed arrays of the stores are filled through this, so long names are shortened
// rather than refused.
void cut(char *dst, size_t size, const char *src) {
  if (!size) return;
  size_t n = src ? strlen(src) : 0;
  if (n >= size) n = size - 1;
  if (n) memcpy(dst, src, n);
  dst[n] = '\0';
}

std::string lower(std::string s) {
  // tolower needs a value in the unsigned char range; a plain char can be negative for bytes above
  // 127.
  for (char &c : s) c = char(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(const std::string &s) {
  const size_t a = s.find_first_not_of(" \t\r\n\v\f");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n\v\f") - a + 1);
}

// The spec's count is clamped to the size of the token arrays, so loops bounded by this stay
// inside them.
int inputs(const RuiPadSpec *spec) { return std::clamp(spec->count, 0, kRuiPadInputs); }

const char *path_or_default(const char *path) { return (path && *path) ? path : "input.ini"; }

// Expects a trimmed line that starts with a bracket. Without a closing bracket the rest of the
// line is the name. Lower-casing here also lowers the GUID in a [mapping.GUID] header.
std::string section_of(const std::string &line) {
  const size_t close = line.find(']');
  std::string s = close == std::string::npos ? line.substr(1) : line.substr(1, close - 1);
  if (s.size() > 95) s.resize(95);
  return lower(s);
}

// Names the sections that write_store drops from the old file and writes again from memory; lines
// in other sections are carried over.
bool managed(const std::string &section) {
  return section == "gamepads" || section == "mapping" || section.rfind("mapping.", 0) == 0;
}

// The match is exact and case-sensitive. GUIDs read from the file are lower-cased, so callers need
// to pass lower case to find them.
RuiPadMap *find_map(RuiPadStore *st, const char *guid) {
  for (RuiPadMap &m : st->maps)
    if (m.used && !strcmp(m.guid, guid)) return &m;
  return nullptr;
}

// Returns the existing map, or fills the first free slot; null means all slots are taken, and
// callers then give up without writing.
RuiPadMap *create_map(RuiPadStore *st, const char *guid) {
  if (RuiPadMap *m = find_map(st, guid)) return m;
  for (RuiPadMap &m : st->maps) {
    if (m.used) continue;
    m = RuiPadMap{};
    m.used = 1;
    m.deadzone = st->spec->default_deadzone;
    cut(m.guid, sizeof m.guid, guid);
    // During a load this copies the defaults read so far. A map created by a [gamepads] line that
    // precedes [mapping] therefore starts with the spec's tokens, until the rows of its own
    // section replace them.
    for (int i = 0; i < inputs(st->spec); ++i)
      cut(m.tokens[i], 48, st->default_tokens[i][0] ? st->default_tokens[i] : st->spec->defaults[i]);
    return &m;
  }
  return nullptr;
}

// Applies one "key = value" row to a token set: " A,B" becomes "a", and none or disabled becomes
// the empty token. Unknown keys are ignored, and the last of several rows for one key wins.
void mapping_line(const RuiPadSpec *spec, char tokens[kRuiPadInputs][48], std::string key, std::string value) {
  if (key.size() > 31) key.resize(31);
  key = lower(key);
  int index = -1;
  // The key was lowered just above, so the spec's keys have to be lower case to match.
  for (int i = 0; i < inputs(spec); ++i)
    if (key == spec->keys[i]) index = i;
  if (index < 0) return;
  if (value.size() > 47) value.resize(47);
  const size_t comma = value.find(',');
  if (comma != std::string::npos) value.resize(comma);  // only the first listed source survives
  value = lower(trim(value));
  if (value == "none" || value == "disabled") value.clear();
  cut(tokens[index], 48, value.c_str());
}

// Two direction rows on one input: the row that left its default takes it back.
bool heal_cardinals(const RuiPadSpec *spec, char tokens[kRuiPadInputs][48]) {
  // The direction rows are cut to the spec's count and the array size, so a spec with no or odd
  // cardinal numbers gives an empty or shorter range.
  const int first = std::max(0, spec->first_cardinal);
  const int end = std::min({spec->count, first + spec->cardinal_count, kRuiPadInputs});
  bool changed = false;
  for (int i = first; i < end; ++i) {
    if (!tokens[i][0] || !strcmp(tokens[i], spec->defaults[i])) continue;
    for (int k = first; k < end; ++k) {
      // Row i is reset only if its token is the default of a row k that still holds that default.
      // With up=dpdown and down=dpdown, up goes back to dpup. A full swap, up=dpdown and
      // down=dpup, stays, because neither row holds its own default.
      if (k == i || strcmp(tokens[k], spec->defaults[k]) || strcmp(spec->defaults[k], tokens[i])) continue;
      cut(tokens[i], 48, spec->defaults[i]);
      changed = true;
      break;
    }
  }
  return changed;
}

bool read_lines(const char *path, std::vector<std::string> *lines) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::string line;
  while (std::getline(f, line)) {
    // Binary mode leaves a carriage return at the end of the line; load trims it away, and
    // write_store strips it before adding its own line end.
    if (line.size() > 255) line.resize(255);
    lines->push_back(line);
  }
  return true;
}

// Rebuilds the file in a fixed order: carried-over lines, then [gamepads], [mapping] and one
// section per pad. It reports no error, so after a failed write the change lives on in memory
// only.
void write_store(RuiPadStore *st) {
  const RuiPadSpec *spec = st->spec;
  std::vector<std::string> old;
  read_lines(st->path, &old);
  std::string out;
  // Starts as true so that lines above the first section header are carried over.
  bool keep = true, kept_any = false;
  for (const std::string &raw : old) {
    const std::string t = trim(raw);
    // Each header decides for all lines up to the next one, so comments inside a managed section
    // are dropped with it.
    if (!t.empty() && t[0] == '[') keep = !managed(section_of(t));
    if (!keep || t.empty()) continue;
    std::string line = raw;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    out += line + "\n";
    kept_any = true;
  }
  // The seed text goes in only when nothing was carried over, as with a missing file, so it does
  // not repeat on later writes that keep some of its lines.
  if (!kept_any && spec->seed) {
    out += spec->seed;
    if (!out.empty() && out.back() != '\n') out += "\n";
  }
  int width = spec->key_width;
  if (width <= 0) {
    // 11 is the length of name_custom, the longest of the fixed row names, so the equals signs
    // line up even when the spec's keys are short.
    width = 11;
    for (int i = 0; i < inputs(spec); ++i) width = std::max(width, int(strlen(spec->keys[i])));
  }
  char buf[256];
  const auto row = [&](const char *key, const char *value) {
    snprintf(buf, sizeof buf, "%-*s = %s\n", width, key, value);
    out += buf;
  };
  bool named = false;
  for (const RuiPadMap &m : st->maps) named = named || (m.used && m.name[0]);
  // The header is written only if at least one pad has a name; the others appear just as
  // [mapping.GUID] sections.
  if (named) {
    out += "[gamepads]\n";
    for (const RuiPadMap &m : st->maps)
      if (m.used && m.name[0]) out += std::string(m.guid) + " = " + m.name + "\n";
    out += "\n";
  }
  out += "[mapping]\n";
  for (int i = 0; i < inputs(spec); ++i) row(spec->keys[i], st->default_tokens[i][0] ? st->default_tokens[i] : "none");
  out += "\n";
  for (const RuiPadMap &m : st->maps) {
    if (!m.used) continue;
    out += std::string("[mapping.") + m.guid + "]\n";
    row("deadzone", std::to_string(std::clamp(m.deadzone, 0, 100)).c_str());
    row("name_custom", m.name_custom ? "1" : "0");
    for (int i = 0; i < inputs(spec); ++i) row(spec->keys[i], m.tokens[i][0] ? m.tokens[i] : "none");
    out += "\n";
  }
  // Written through a temporary file and a rename, so a failed write leaves the old file whole.
  const std::string tmp = std::string(st->path) + ".tmp";
  {
    // The enclosing block closes the stream before the rename below.
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return;
    f << out;
    // Flushing here brings out write errors while the old file is still in place.
    if (!f.flush()) {
      std::remove(tmp.c_str());
      return;
    }
  }
  if (std::rename(tmp.c_str(), st->path) != 0) std::remove(tmp.c_str());
}

// Does nothing when this path is already loaded. Otherwise it resets the tokens and maps, applies
// the file line by line, repairs clashing directions and, if needed, writes the result back, so a
// plain read may change the file.
void load(RuiPadStore *st, const char *path) {
  const RuiPadSpec *spec = st->spec;
  if (st->loaded && !strcmp(st->path, path)) return;
  cut(st->path, sizeof st->path, path);
  for (int i = 0; i < kRuiPadInputs; ++i) cut(st->default_tokens[i], 48, i < inputs(spec) ? spec->defaults[i] : "");
  for (RuiPadMap &m : st->maps) m = RuiPadMap{};
  std::vector<std::string> lines;
  const bool existed = read_lines(st->path, &lines);
  std::string section;
  for (const std::string &raw : lines) {
    const std::string line = trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      section = section_of(line);
      // The header alone creates the pad's map, so a section without rows is still remembered.
      // "mapping." is 8 characters, and at most 39 characters of GUID are used, the same limit as
      // for [gamepads].
      if (section.rfind("mapping.", 0) == 0 && section.size() > 8) create_map(st, section.substr(8, 39).c_str());
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (section == "gamepads") {
      std::string guid = lower(key);
      if (guid.size() > 39) guid.resize(39);
      if (RuiPadMap *m = create_map(st, guid.c_str())) cut(m->name, sizeof m->name, value.c_str());
    } else if (section == "mapping") {
      mapping_line(spec, st->default_tokens, key, value);
    } else if (section.rfind("mapping.", 0) == 0 && section.size() > 8) {
      RuiPadMap *m = find_map(st, section.substr(8, 39).c_str());
      // No map exists when the table was already full at the header; the section's rows are
      // skipped.
      if (!m) continue;
      std::string k = lower(key);
      if (k.size() > 31) k.resize(31);
      if (k == "deadzone") {
        // Text that is not a number reads as 0, and the result is held between 0 and 100.
        m->deadzone = std::clamp(int(strtol(value.c_str(), nullptr, 10)), 0, 100);
      } else if (k == "name_custom") {
        m->name_custom = strtol(value.c_str(), nullptr, 10) != 0 ? 1 : 0;
      } else if (k == "name") {
        // A name in the pad's own section counts only while none is set. write_store puts names
        // under [gamepads], so the next write moves it there.
        if (!m->name[0]) cut(m->name, sizeof m->name, value.c_str());
      } else {
        mapping_line(spec, m->tokens, key, value);
      }
    }
  }
  bool healed = heal_cardinals(spec, st->default_tokens);
  // The call stands before the "or" so that it runs for every used map, even after an earlier one
  // was repaired.
  for (RuiPadMap &m : st->maps)
    if (m.used) healed = heal_cardinals(spec, m.tokens) || healed;
  bool write = !existed || healed;
  // The probes are line beginnings in a list ended by null. If no line of the file starts with one
  // of them, after leading blanks, the file is rewritten in the present layout.
  if (!write && spec->legacy_probe) {
    bool current = false;
    for (const std::string &raw : lines) {
      const size_t a = raw.find_first_not_of(" \t");
      for (const char *const *p = spec->legacy_probe; *p && !current && a != std::string::npos; ++p)
        current = raw.compare(a, strlen(*p), *p) == 0;
    }
    write = !current;
  }
  if (write) write_store(st);
  st->loaded = 1;
}

// Finds the store by the address of the spec, not its content, so callers must pass the same
// object each time and keep it alive. One spec has one store: a different path reloads it in
// place.
RuiPadStore *store(const RuiPadSpec *spec, const char *path) {
  if (!spec) return nullptr;
  RuiPadStore *st = nullptr;
  for (RuiPadStore &s : s_stores)
    if (s.spec == spec) st = &s;
  for (RuiPadStore &s : s_stores) {
    // Skips the claim when the first loop found a store, and stops after a free slot has been
    // taken.
    if (st) break;
    if (s.spec) continue;
    s = RuiPadStore{};
    s.spec = spec;
    st = &s;
  }
  if (!st) {
    fprintf(stderr, "[pad_binds] no free store for spec %p — raise RUI_PAD_MAX_STORES\n", static_cast<const void *>(spec));
    return nullptr;
  }
  load(st, path_or_default(path));
  return st;
}

bool guid_ok(const char *guid) { return guid && *guid; }

}  // namespace

extern "C" {

void rui_pad_binds_reset_all(void) {
  for (RuiPadStore &s : s_stores) s = RuiPadStore{};
}

// Clearing the loaded mark makes store() read the file again even for the same path, which picks
// up outside edits.
void rui_pad_binds_init(const RuiPadSpec *spec, const char *path) {
  if (!spec) return;
  for (RuiPadStore &s : s_stores)
    if (s.spec == spec) s.loaded = 0;
  store(spec, path);
}

void rui_pad_binds_label(const RuiPadSpec *spec, const char *path, const char *guid, int32_t input, char *out,
                         int32_t out_size) {
  if (out_size <= 0) return;
  // Written first so that a bad index or a missing store still leaves a text. The buffer must not
  // be null when out_size is positive.
  cut(out, size_t(out_size), "(unbound)");
  RuiPadStore *st = store(spec, path);
  if (!st || input < 0 || input >= inputs(spec)) return;
  const RuiPadMap *m = guid_ok(guid) ? find_map(st, guid) : nullptr;
  // Takes the first token that is not empty: the pad's own, then the [mapping] default, then the
  // spec's.
  const char *t = (m && m->tokens[input][0]) ? m->tokens[input]
                  : st->default_tokens[input][0] ? st->default_tokens[input]
                                                 : spec->defaults[input];
  if (t && *t) cut(out, size_t(out_size), t);
}

// Turns an SDL input into a token and saves it: kind 2, axis 1 and value -1 give "lefty-".
// Direction clashes are repaired only in load, so one made here stands until the file is next
// read.
void rui_pad_binds_set(const RuiPadSpec *spec, const char *path, const char *guid, int32_t input, int32_t kind,
                       int32_t sdl_index, int32_t value) {
  RuiPadStore *st = store(spec, path);
  if (!st || !guid_ok(guid) || input < 0 || input >= inputs(spec)) return;
  RuiPadMap *m = create_map(st, guid);
  if (!m) return;
  // Stays empty for other kinds and for unknown button numbers, which unbinds the input and writes
  // none.
  std::string token;
  if (kind == 1) {
    if (sdl_index >= 0 && sdl_index < int(sizeof kButtonNames / sizeof *kButtonNames)) token = kButtonNames[sdl_index];
  } else if (kind == 2) {
    token = (sdl_index >= 0 && sdl_index < 6) ? kAxisNames[sdl_index] : "axis";
    token += value >= 0 ? "+" : "-";
  }
  cut(m->tokens[input], 48, token.c_str());
  write_store(st);
}

void rui_pad_binds_reset(const RuiPadSpec *spec, const char *path, const char *guid) {
  RuiPadStore *st = store(spec, path);
  if (!st || !guid_ok(guid)) return;
  RuiPadMap *m = create_map(st, guid);
  if (!m) return;
  // Uses the spec's defaults, not those of the [mapping] section. The pad's name and deadzone are
  // kept.
  for (int i = 0; i < inputs(spec); ++i) cut(m->tokens[i], 48, spec->defaults[i]);
  write_store(st);
}

void rui_pad_binds_remember(const RuiPadSpec *spec, const char *path, const char *guid, const char *name,
                            int32_t deadzone) {
  RuiPadStore *st = store(spec, path);
  if (!st || !guid_ok(guid)) return;
  RuiPadMap *m = create_map(st, guid);
  if (!m) return;
  // The generic name "Gamepad" is not stored, and a name the user chose is not replaced by the one
  // passed here.
  if (name && *name && strcmp(name, "Gamepad") && !(m->name_custom && m->name[0])) cut(m->name, sizeof m->name, name);
  // A negative deadzone keeps the stored value; in rui_pad_binds_save_profile it selects the
  // spec's default instead.
  if (deadzone >= 0) m->deadzone = std::min(deadzone, 100);
  write_store(st);
}

void rui_pad_binds_save_profile(const RuiPadSpec *spec, const char *path, const char *guid, const char *name,
                                int32_t custom, int32_t deadzone) {
  RuiPadStore *st = store(spec, path);
  if (!st || !guid_ok(guid)) return;
  RuiPadMap *m = create_map(st, guid);
  if (!m) return;
  // An empty name keeps the old one, while the custom mark below is set either way.
  if (name && *name) cut(m->name, sizeof m->name, name);
  m->name_custom = custom ? 1 : 0;
  m->deadzone = std::clamp(deadzone < 0 ? spec->default_deadzone : deadzone, 0, 100);
  write_store(st);
}

void rui_pad_binds_rename(const RuiPadSpec *spec, const char *path, const char *guid, const char *name) {
  RuiPadStore *st = store(spec, path);
  if (!st || !guid_ok(guid) || !name || !*name) return;
  RuiPadMap *m = create_map(st, guid);
  if (!m) return;
  cut(m->name, sizeof m->name, name);
  // This mark is what stops rui_pad_binds_remember from replacing the name later.
  m->name_custom = 1;
  write_store(st);
}

// Frees the slot, and the write then leaves out the pad's section and name. An unknown GUID
// changes nothing. The next new pad takes the first free slot, so list positions can change.
void rui_pad_binds_delete(const RuiPadSpec *spec, const char *path, const char *guid) {
  RuiPadStore *st = store(spec, path);
  if (!st || !guid_ok(guid)) return;
  RuiPadMap *m = find_map(st, guid);
  if (!m) return;
  *m = RuiPadMap{};
  write_store(st);
}

int32_t rui_pad_binds_known_count(const RuiPadSpec *spec, const char *path) {
  RuiPadStore *st = store(spec, path);
  int32_t n = 0;
  for (int i = 0; st && i < kRuiPadMaps; ++i) n += st->maps[i].used ? 1 : 0;
  return n;
}

int rui_pad_binds_known_at(const RuiPadSpec *spec, const char *path, int32_t index, char *guid_out,
                           int32_t guid_size, char *name_out, int32_t name_size) {
  RuiPadStore *st = store(spec, path);
  if (!st || index < 0) return 0;
  for (const RuiPadMap &m : st->maps) {
    // The index counts down only on used slots: with index 1 the first used map is passed over and
    // the second is returned.
    if (!m.used || index-- > 0) continue;
    if (guid_out && guid_size > 0) cut(guid_out, size_t(guid_size), m.guid);
    std::string name;
    // Pads without a real name get a display text ending in the last eight characters of the GUID;
    // the stored name is not changed.
    if (m.name[0] && strcmp(m.name, "Gamepad")) {
      name = m.name;
    } else {
      const size_t n = strlen(m.guid);
      name = n >= 8 ? std::string("Controller \xE2\x80\xA6") + (m.guid + n - 8) : "Controller";
    }
    if (name_out && name_size > 0) cut(name_out, size_t(name_size), name.c_str());
    return 1;
  }
  return 0;
}

// Gives the stored name as it is, empty for an unknown or unnamed pad, without the substitute text
// of rui_pad_binds_known_at.
void rui_pad_binds_name(const RuiPadSpec *spec, const char *path, const char *guid, char *out, int32_t out_size) {
  if (out_size <= 0) return;
  out[0] = '\0';
  RuiPadStore *st = store(spec, path);
  const RuiPadMap *m = (st && guid_ok(guid)) ? find_map(st, guid) : nullptr;
  if (m) cut(out, size_t(out_size), m->name);
}

int rui_pad_binds_name_is_custom(const RuiPadSpec *spec, const char *path, const char *guid) {
  RuiPadStore *st = store(spec, path);
  const RuiPadMap *m = (st && guid_ok(guid)) ? find_map(st, guid) : nullptr;
  return (m && m->name_custom) ? 1 : 0;
}

int32_t rui_pad_binds_deadzone(const RuiPadSpec *spec, const char *path, const char *guid) {
  RuiPadStore *st = store(spec, path);
  if (!st) return 0;
  const RuiPadMap *m = guid_ok(guid) ? find_map(st, guid) : nullptr;
  // An unknown pad reports the spec's default; 0 comes back only without a store or when that is
  // the value itself.
  return m ? std::clamp(m->deadzone, 0, 100) : spec->default_deadzone;
}

void rui_pad_binds_sibling_path(const char *base, const char *file, char *out, int32_t out_size) {
  if (!out || out_size <= 0) return;
  out[0] = '\0';
  if (!file || !*file) return;
  std::string folder;
  if (base) {
    const char *a = strrchr(base, '/'), *b = strrchr(base, '\\');
    // Takes whichever separator comes last, so paths that mix both kinds work. The separator stays
    // in the folder: "cfg/input.ini" with "a.ini" gives "cfg/a.ini", and a base without one gives
    // just the file name.
    const char *last = (a && b) ? std::max(a, b) : (a ? a : b);
    if (last) folder.assign(base, size_t(last - base + 1));
  }
  cut(out, size_t(out_size), (folder + file).c_str());
}

}  // extern "C"
