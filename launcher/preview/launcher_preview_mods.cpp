// The preview's mod provider: three installed packages with versions and
// options of every kind, kept in memory, so the Mods view can be tried and
// captured without the mod runtime. Every change is printed.
#include "launcher/preview/launcher_preview_mods.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_text.h"

namespace {

// Only value changes at run time, so it owns its text while the other strings point at literals.
// In the table below type 0 holds true or false, 1 a choice value, 2 a number with min, max and
// step, and 3 free text.
struct Option {
  const char *id, *label, *description, *group;
  int32_t type;
  std::string value;
  int64_t min, max, step;
};

// selected is an index into versions, and get reads versions[selected] without a check, so a
// package needs at least one version and an index within the list.
struct Package {
  const char *id, *name, *author, *description, *license;
  std::vector<const char *> versions;
  int selected;
  bool enabled, removable, attention;
  std::vector<Option> options;
};

// The list is built on the first call and handed out by reference, so edits made through one
// callback are seen by the next and last until the process ends.
std::vector<Package> &packages() {
  static std::vector<Package> p = {
      {"tindral.widescreen", "Widescreen HUD", "Ana Ferreira and the HUD crew",
       "Moves the status bar to the screen edges so the wider picture stays clear.", "MIT", {"1.2.0", "1.1.0"}, 0,
       true, true, false,
       {{"hud_side", "HUD placement", "Where the status bar sits.", "Layout", 1, "edges", 0, 0, 0},
        {"hud_scale", "HUD scale (%)", "Size of the status bar.", "Layout", 2, "100", 50, 200, 10},
        {"show_timer", "Show stage timer", "", "Extras", 0, "true", 0, 0, 0},
        {"timer_label", "Timer caption", "Shown before the time.", "Extras", 3, "TIME", 0, 0, 0}}},
      {"tindral.retranslation", "Retranslation", "Tomas K.", "A new English script for every dialogue.",
       "CC-BY-4.0", {"0.9.1"}, 0, false, true, false, {}},
      {"tindral.core", "Built-in fixes", "Tindral", "Fixes that ship with the program.", "", {"1.0.0"}, 0, true,
       false, true, {}},
  };
  return p;
}

std::string g_error;

// The pointer goes into the vector, and remove shifts its elements, so callers look the id up
// afresh on each call instead of keeping the result.
Package *find(const char *id) {
  for (Package &p : packages())
    if (std::strcmp(p.id, id) == 0) return &p;
  return nullptr;
}

int count(void *) { return static_cast<int>(packages().size()); }

// An index out of range returns 0 and leaves out untouched.
int get(void *, int i, RecompLauncherCModPackage *out) {
  if (i < 0 || i >= count(nullptr)) return 0;
  const Package &p = packages()[size_t(i)];
  lm_copy(out->id, p.id);
  lm_copy(out->name, p.name);
  lm_copy(out->version, p.versions[size_t(p.selected)]);
  lm_copy(out->author, p.author);
  lm_copy(out->description, p.description);
  lm_copy(out->license, p.license);
  // Attention outranks the enabled flag: tindral.core is enabled but shows "Needs attention",
  // while tindral.retranslation, with neither flag, shows "Installed".
  lm_copy(out->status, p.attention ? "Needs attention" : (p.enabled ? "Enabled" : "Installed"));
  out->enabled = p.enabled;
  out->option_count = static_cast<int32_t>(p.options.size());
  out->removable = p.removable;
  out->needs_attention = p.attention;
  return 1;
}

int option_get(void *, const char *id, int i, RecompLauncherCModOption *out) {
  Package *p = find(id);
  if (!p || i < 0 || size_t(i) >= p->options.size()) return 0;
  const Option &o = p->options[size_t(i)];
  lm_copy(out->id, o.id);
  lm_copy(out->label, o.label);
  lm_copy(out->description, o.description);
  lm_copy(out->group, o.group);
  lm_copy(out->value, o.value.c_str());
  out->type = o.type;
  out->min = o.min, out->max = o.max, out->step = o.step;
  // The 3 must match the two tables and the bound in choice_get; other types report no choices.
  out->choice_count = o.type == 1 ? 3 : 0;
  return 1;
}

// Both ids are ignored, so one list serves every choice option. The value is the text an option
// stores, such as "edges", and the label is what a person reads.
int choice_get(void *, const char *, const char *, int i, RecompLauncherCModChoice *out) {
  static const char *const kValues[] = {"edges", "top", "bottom"};
  static const char *const kLabels[] = {"Screen edges", "Top", "Bottom"};
  if (i < 0 || i >= 3) return 0;
  lm_copy(out->value, kValues[i]);
  lm_copy(out->label, kLabels[i]);
  return 1;
}

int version_count(void *, const char *id) {
  Package *p = find(id);
  return p ? static_cast<int>(p->versions.size()) : 0;
}

int version_get(void *, const char *id, int i, RecompLauncherCModVersion *out) {
  Package *p = find(id);
  if (!p || i < 0 || size_t(i) >= p->versions.size()) return 0;
  lm_copy(out->version, p->versions[size_t(i)]);
  out->selected = i == p->selected;
  return 1;
}

// Nothing is read from path. The 0 result goes with the message left in g_error, which the caller
// fetches through error.
int install(void *, const char *path) {
  std::printf("[preview] mod install %s\n", path);
  g_error = "This preview does not install packages.";
  return 0;
}

int remove(void *, const char *id, const char *version) {
  std::printf("[preview] mod remove %s %s\n", id, version);
  auto &all = packages();
  for (size_t i = 0; i < all.size(); ++i)
    if (std::strcmp(all[i].id, id) == 0) {
      // Erasing shifts later packages down one index, so the loop returns at once instead of going
      // on with a stale position.
      all.erase(all.begin() + long(i));
      return 1;
    }
  return 0;
}

int enable(void *, const char *id, int on) {
  std::printf("[preview] mod enable %s %d\n", id, on);
  Package *p = find(id);
  if (!p) return 0;
  p->enabled = on != 0;
  return 1;
}

// The choice is kept as an index, which get turns back into version text and version_get compares
// with its own row.
int select(void *, const char *id, const char *version) {
  std::printf("[preview] mod select %s %s\n", id, version);
  Package *p = find(id);
  if (!p) return 0;
  for (size_t i = 0; i < p->versions.size(); ++i)
    if (std::strcmp(p->versions[i], version) == 0) p->selected = static_cast<int>(i);
  return 1;
}

// The new value is copied into the option as plain text, whatever the option's type.
int set_option(void *, const char *id, const char *option, const char *value) {
  std::printf("[preview] mod option %s %s=%s\n", id, option, value);
  Package *p = find(id);
  if (!p) return 0;
  for (Option &o : p->options)
    if (std::strcmp(o.id, option) == 0) o.value = value;
  return 1;
}

// The pointer refers to g_error's own buffer, so it holds only until the next install assigns a
// new message.
const char *error(void *) { return g_error.c_str(); }

}  // namespace

const RecompLauncherCModProvider *launcher_preview_mod_provider(void) {
  // The lambda runs once, on the first call, and t{} zeroes any member not assigned here. The
  // caller gets a pointer to static storage and must not free it.
  static const RecompLauncherCModProvider table = [] {
    RecompLauncherCModProvider t{};
    t.package_count = count;
    t.package_get = get;
    t.option_get = option_get;
    t.choice_get = choice_get;
    t.version_count = version_count;
    t.version_get = version_get;
    t.install = install;
    t.remove = remove;
    t.enable = enable;
    t.select = select;
    t.set_option = set_option;
    t.error = error;
    t.archive_extension = ".snesmod";
    t.archive_filter_label = "Quillon mod package (.snesmod)";
    return t;
  }();
  return &table;
}
