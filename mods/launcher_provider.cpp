/*
 * Answers the launcher's C calls from the one shared Runtime and turns its clicks into changes of
 * that Runtime. Getters build a filtered list on each call and treat the index as a position in
 * it, so an index holds only until the next change. Actions look up the selected package, change
 * the selections or the catalog, then end in Succeeded or FailWith, which settle the validation
 * findings and the error text that later getters report. Install and Remove also change the mods
 * folder and rescan it before they finish.
 */
#include "mods/launcher_provider.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "host/base/paths.h"
#include "mods/archive_installer.h"
#include "mods/coverage_link.h"
#include "mods/manifest_values.h"
#include "mods/mod_boundary.h"
#include "mods/mod_queries.h"
#include "mods/mod_runtime.h"
#include "mods/mod_validation.h"

namespace {

using namespace Quillon;
namespace fs = std::filesystem;

// N is deduced from the destination array, so the bound follows the record's field size. At most N
// - 1 bytes are copied and a terminator is written; a char[32] field holds 31 bytes of text. The
// fixed "%s" keeps percent signs in mod texts from being read as a format.
template <size_t N>
void Put(char (&field)[N], const std::string &text) {
  std::snprintf(field, N, "%s", text.c_str());
}

// Must come after the change it reports: validation is computed from the selections as they are
// now, and DiagnosticCount, DiagnosticGet and the attention flags read that stored result.
// Clearing last_error keeps an earlier failure from showing after a success.
bool Succeeded(Runtime &rt) {
  refresh_validation(rt);
  rt.last_error.clear();
  return true;
}

// Returns false so that an action can report and leave in one statement. It does not refresh
// validation, so call it before the selections are changed, or refresh separately.
bool FailWith(Runtime &rt, std::string message) {
  rt.last_error = std::move(message);
  return false;
}

// The ids are copied so that VisiblePackages loops over its own list, not over rt.packages, while
// it calls selected_package with a mutable runtime.
std::vector<std::string> PackageIds(const Runtime &rt) {
  std::vector<std::string> ids;
  for (const auto &entry : rt.packages) ids.push_back(entry.first);
  return ids;
}

// PackageCount and PackageGet both go through this list, which keeps the count and the indices in
// agreement. A filter added to just one of them would break that.
std::vector<const Package *> VisiblePackages(Runtime &rt) {
  std::vector<const Package *> list;
  for (const std::string &id : PackageIds(rt)) {
    const Package *p = selected_package(rt, id);
    if (!p) continue;
    // The built-in package is left out only when it is neither offered nor on. If exposed is false
    // but capture is enabled, it stays listed, so a running capture remains visible.
    if (p->builtin && !coverage_exposed() && !coverage_enabled()) continue;
    list.push_back(p);
  }
  return list;
}

// A null feature_id accepts a finding on the package whatever its feature; otherwise the feature
// must match too. PackageGet uses the first form and FeatureGet the second.
bool HasDiagnostic(const Runtime &rt, const std::string &package_id, const std::string *feature_id) {
  for (const Diagnostic &d : rt.validation.diagnostics)
    if (d.package_id == package_id && (!feature_id || d.feature_id == *feature_id)) return true;
  return false;
}

bool AnyFeatureOn(Runtime &rt, const Package &p) {
  bool on = false;
  // feature_state stands on the left of ||, so it is called for every feature even after one was
  // found on. Swapping the operands would skip the later calls.
  for (const Feature &f : p.features) on = feature_state(rt, p, f) || on;
  return on;
}

// With a null feature_id, options naming a feature the package does not have are left out. Options
// for "a", "a" and "x" in a package with only feature "a" give 2.
int OptionCount(const Package &p, const std::string *feature_id) {
  int n = 0;
  for (const Option &o : p.options)
    if (feature_id ? o.feature == *feature_id : find_feature(p, o.feature) != nullptr) n++;
  return n;
}

// Expects a record already zeroed by the caller, since it does not write the disabled field. The
// value in force and the default are both sent, so the launcher can tell them apart.
void FillOption(Runtime &rt, const Package &p, const Feature &f, const Option &o, RecompLauncherCModOption *out) {
  Put(out->id, o.id);
  Put(out->label, o.label);
  Put(out->description, o.description);
  Put(out->group, o.group);
  Put(out->value, option_value(rt, p, f, o));
  Put(out->default_value, o.default_value);
  out->type = int32_t(o.type);
  out->min = o.min;
  out->max = o.max;
  out->step = o.step;
  out->choice_count = int32_t(o.choices.size());
}

// The selected version and one of its features; false when either is missing.
bool Lookup(Runtime &rt, const char *package_id, const char *feature_id, const Package **p, const Feature **f) {
  // With a null id the outputs are not written, which is why callers start them as null. On
  // success both pointers are set, because the feature is looked up only in a package that was
  // found.
  if (!package_id || !feature_id) return false;
  *p = selected_package(rt, package_id);
  *f = *p ? find_feature(**p, feature_id) : nullptr;
  return *f != nullptr;
}

// Keeps the order of the source vector, and the position in the result is the index the launcher
// passes. The pointers refer into that vector, so use them before the package can change.
template <typename T>
std::vector<const T *> OfFeature(const std::vector<T> &items, const std::string &feature_id) {
  std::vector<const T *> list;
  for (const T &item : items)
    if (item.feature == feature_id) list.push_back(&item);
  return list;
}

int PackageCount(void *) {
  return mod_boundary_int("provider_package_count", [] { return int(VisiblePackages(state()).size()); });
}

int PackageGet(void *, int index, RecompLauncherCModPackage *out) {
  return mod_boundary_flag("provider_package_get", [&] {
    if (!out || index < 0) return false;
    std::memset(out, 0, sizeof *out);
    Runtime &rt = state();
    const auto list = VisiblePackages(rt);
    // The list is rebuilt in this call, so an index left over from before a removal fails here
    // instead of reading past the end.
    if (size_t(index) >= list.size()) return false;
    const Package &p = *list[size_t(index)];
    Put(out->id, p.id);
    Put(out->version, p.version);
    Put(out->name, p.name);
    Put(out->author, p.author);
    Put(out->description, p.description);
    Put(out->license, p.license);
    out->enabled = AnyFeatureOn(rt, p) ? 1 : 0;
    out->option_count = OptionCount(p, nullptr);
    out->removable = p.builtin ? 0 : 1;
    out->needs_attention = HasDiagnostic(rt, p.id, nullptr) ? 1 : 0;
    // A finding outranks the switch: a package with a feature on and one finding reads "Needs
    // attention", while its enabled field is still 1.
    Put(out->status, out->needs_attention ? "Needs attention" : out->enabled ? "Enabled" : "Installed");
    return true;
  });
}

// Options are served per feature, through FeatureOptionGet and FeatureChoiceGet, so these
// package-level slots report nothing; SetOption refuses for the same reason.
int OptionGet(void *, const char *, int, RecompLauncherCModOption *) { return 0; }
int ChoiceGet(void *, const char *, const char *, int, RecompLauncherCModChoice *) { return 0; }

int VersionCount(void *, const char *package_id) {
  return mod_boundary_int("provider_version_count", [&] {
    if (!package_id) return 0;
    const Runtime &rt = state();
    auto it = rt.packages.find(package_id);
    return it == rt.packages.end() ? 0 : int(it->second.size());
  });
}

int VersionGet(void *, const char *package_id, int index, RecompLauncherCModVersion *out) {
  return mod_boundary_flag("provider_version_get", [&] {
    if (!package_id || !out || index < 0) return false;
    std::memset(out, 0, sizeof *out);
    Runtime &rt = state();
    auto it = rt.packages.find(package_id);
    if (it == rt.packages.end() || size_t(index) >= it->second.size()) return false;
    // The index counts in the container's own iteration order and was checked against its size
    // above, so the advance stays before the end.
    auto v = it->second.begin();
    std::advance(v, index);
    const Package *in_use = selected_package(rt, package_id);
    Put(out->version, v->first);
    // Compares addresses, not version texts: this relies on selected_package returning a pointer
    // into rt.packages. A pointer to a copy would make no version appear selected.
    out->selected = in_use == &v->second ? 1 : 0;
    // The version in use with a feature on gives 0, matching the refusal in Remove; another
    // version of the same package gives 1 even then.
    out->removable = out->selected && AnyFeatureOn(rt, v->second) ? 0 : 1;
    return true;
  });
}

int Install(void *, const char *archive_path) {
  return mod_boundary_flag("provider_install", [&] {
    if (!archive_path) return false;
    Runtime &rt = state();
    std::string id, version, error;
    // The final false means an installed copy of the same id and version is refused, not replaced.
    // The scan must follow, as the check below looks for the new package in rt.packages.
    if (!install_archive(rt, archive_path, &id, &version, &error, false)) return FailWith(rt, error);
    if (!scan(rt, &error)) return FailWith(rt, error);
    // Installed means listed: a package the scan could not take says why.
    const auto listed = rt.packages.find(id);
    if (listed == rt.packages.end() || !listed->second.count(version)) {
      std::string why = "the catalog does not list it";
      // A skipped package is matched by its folders: for packages/foo/1.2/ plus the manifest's
      // name, the parent is "1.2" and the grandparent "foo". If several entries match, the last
      // message is used.
      for (const SkippedPackage &skipped : rt.skipped)
        if (skipped.manifest.parent_path().filename() == version &&
            skipped.manifest.parent_path().parent_path().filename() == id)
          why = skipped.message;
      return FailWith(rt, id + " " + version + " was unpacked but cannot be used: " + why);
    }
    // The new version becomes the one in use, but no feature is switched on here. This waits until
    // the listing check has passed, so an unusable package is not selected.
    rt.selections[id].version = version;
    return Succeeded(rt);
  });
}

int Remove(void *, const char *package_id, const char *version) {
  return mod_boundary_flag("provider_remove", [&] {
    if (!package_id || !version) return false;
    Runtime &rt = state();
    const Package *in_use = selected_package(rt, package_id);
    if (in_use) {
      if (in_use->builtin) return false;
      // Only the version in use is held back by its features; another installed version can be
      // removed while they are on.
      if (in_use->version == version && AnyFeatureOn(rt, *in_use))
        return FailWith(rt, "Disable this package's features before removing it.");
    }
    auto it = rt.packages.find(package_id);
    if (it == rt.packages.end() || !it->second.count(version) || it->second.at(version).builtin)
      return FailWith(rt, "Cannot remove package version.");
    // The id and version name an installed package, so the folder is one of ours.
    const fs::path folder = rt.mods_dir / "packages" / package_id / version;
    std::error_code ec;
    // remove_all returns the number of entries removed, so 0 means the folder was not there. That
    // counts as failure, as does an error partway through.
    if (fs::remove_all(folder, ec) == 0 || ec) return FailWith(rt, "Cannot remove package version.");
    // The id's folder goes with its last version (removing a folder that is
    // not empty fails, which is the point).
    fs::remove(folder.parent_path(), ec);
    std::string error;
    // Brings the catalog in line with the disk. Nothing looked up before the scan is used after
    // it; keep it so, since those pointers and iterators refer to the old catalog.
    if (!scan(rt, &error)) return FailWith(rt, error);
    return Succeeded(rt);
  });
}

int Enable(void *, const char *package_id, int enabled) {
  return mod_boundary_flag("provider_enable", [&] {
    if (!package_id) return false;
    Runtime &rt = state();
    const Package *p = selected_package(rt, package_id);
    if (!p) return false;
    // Switches the package's features one by one, with the same steps as provider_feature_enable,
    // but validates once at the end, when all of them have their new state.
    for (const Feature &f : p->features) {
      FeatureSelection &sel = feature_entry(rt, *p, f);
      sel.enabled = enabled != 0;
      sel.enabled_chosen = true;
      // The coverage link keeps its own memory of the switch, and coverage_enabled answers from
      // there or from the capture. Without this call the built-in feature's selection would change
      // but not the capture.
      if (p->builtin) coverage_set_selection(enabled != 0);
      if (enabled) deselect_plugin_rivals(rt, p->id, f.id);
    }
    return Succeeded(rt);
  });
}

int Select(void *, const char *package_id, const char *version) {
  return mod_boundary_flag("provider_select", [&] {
    if (!package_id || !version) return false;
    Runtime &rt = state();
    auto it = rt.packages.find(package_id);
    if (it == rt.packages.end() || !it->second.count(version)) return FailWith(rt, "Unknown package version.");
    // Reached only for an installed version, so a failed request keeps the former choice. Just the
    // version field is written; the other selections stored for the package stay.
    rt.selections[package_id].version = version;
    return Succeeded(rt);
  });
}

int SetOption(void *, const char *, const char *, const char *) {
  return mod_boundary_flag("provider_set_option",
                  [] { return FailWith(state(), "Package-level options are not used; edit the feature."); });
}

int Commit(void *, const char *rom_path) {
  return mod_boundary_flag("provider_commit", [&] {
    std::string error;
    // The commit leaves its reason in the last error itself.
    return mod_runtime_commit(rom_path ? rom_path : "", &error);
  });
}

// The pointer is into last_error itself, so it can become invalid when the next action sets or
// clears the text. Copy the message before calling another action.
const char *Error(void *) { return state().last_error.c_str(); }

int FeatureCount(void *) {
  return mod_boundary_int("provider_feature_count", [] { return int(selected_features(state()).size()); });
}

int FeatureGet(void *, int index, RecompLauncherCModFeature *out) {
  return mod_boundary_flag("provider_feature_get", [&] {
    if (!out || index < 0) return false;
    std::memset(out, 0, sizeof *out);
    Runtime &rt = state();
    const auto list = selected_features(rt);
    if (size_t(index) >= list.size()) return false;
    const Package &p = *list[size_t(index)].package;
    const Feature &f = *list[size_t(index)].feature;
    Put(out->id, f.id);
    Put(out->package_id, p.id);
    Put(out->package_version, p.version);
    Put(out->package_name, p.name);
    Put(out->name, f.name);
    Put(out->package_author, p.author);
    Put(out->description, f.description);
    Put(out->group, f.group);
    out->enabled = feature_state(rt, p, f) ? 1 : 0;
    out->option_count = OptionCount(p, &f.id);
    out->needs_attention = HasDiagnostic(rt, p.id, &f.id) ? 1 : 0;
    // The built-in feature reports what the capture does, not what was selected, because the
    // capture's overrides win. With the selection off but capture forced on, the record says
    // enabled and the status starts with "Capturing". Findings then show only in needs_attention,
    // since the status text carries the setting's source.
    if (p.builtin) {
      out->enabled = coverage_enabled() ? 1 : 0;
      out->hidden = coverage_exposed() ? 0 : 1;
      Put(out->status, std::string(out->enabled ? "Capturing" : "Disabled") + " (" + coverage_setting_source() + ")");
    } else {
      Put(out->status, out->needs_attention ? "Needs attention" : out->enabled ? "Enabled" : "Disabled");
    }
    return true;
  });
}

int FeatureOptionGet(void *, const char *package_id, const char *feature_id, int index,
                     RecompLauncherCModOption *out) {
  return mod_boundary_flag("provider_feature_option_get", [&] {
    if (!out || index < 0) return false;
    std::memset(out, 0, sizeof *out);
    Runtime &rt = state();
    const Package *p = nullptr;
    const Feature *f = nullptr;
    if (!Lookup(rt, package_id, feature_id, &p, &f)) return false;
    // The index counts within this feature's options, not the package's whole list, in step with
    // the option_count given by FeatureGet.
    const auto list = OfFeature(p->options, f->id);
    if (size_t(index) >= list.size()) return false;
    FillOption(rt, *p, *f, *list[size_t(index)], out);
    return true;
  });
}

int FeatureChoiceGet(void *, const char *package_id, const char *feature_id, const char *option_id, int index,
                     RecompLauncherCModChoice *out) {
  return mod_boundary_flag("provider_feature_choice_get", [&] {
    if (!package_id || !feature_id || !option_id || !out || index < 0) return false;
    std::memset(out, 0, sizeof *out);
    const Package *p = selected_package(state(), package_id);
    const Option *o = p ? find_option(*p, feature_id, option_id) : nullptr;
    if (!o || size_t(index) >= o->choices.size()) return false;
    Put(out->value, o->choices[size_t(index)].value);
    Put(out->label, o->choices[size_t(index)].label);
    return true;
  });
}

int FeatureEnable(void *, const char *package_id, const char *feature_id, int enabled) {
  return mod_boundary_flag("provider_feature_enable",
                  [&] { return provider_feature_enable(package_id, feature_id, enabled); });
}

int FeatureSetOption(void *, const char *package_id, const char *feature_id, const char *option_id,
                     const char *value) {
  return mod_boundary_flag("provider_feature_set_option",
                  [&] { return provider_feature_set_option(package_id, feature_id, option_id, value); });
}

// These two never fail for want of initialisation and run without a boundary.
int DiagnosticCount(void *, const char *package_id, const char *feature_id) {
  if (!package_id || !feature_id) return 0;
  int n = 0;
  for (const Diagnostic &d : state().validation.diagnostics)
    if (d.package_id == package_id && d.feature_id == feature_id) n++;
  return n;
}

int DiagnosticGet(void *, const char *package_id, const char *feature_id, int index,
                  RecompLauncherCModDiagnostic *out) {
  if (!package_id || !feature_id || !out || index < 0) return 0;
  std::memset(out, 0, sizeof *out);
  out->severity = 2;
  int n = 0;
  for (const Diagnostic &d : state().validation.diagnostics) {
    if (d.package_id != package_id || d.feature_id != feature_id) continue;
    // Counts matches, not positions in the whole list. For index 1 with matches at positions 0, 3
    // and 4, position 0 compares 0 and moves n to 1, then position 3 compares equal and fills the
    // record.
    if (n++ != index) continue;
    Put(out->scope, d.scope);
    Put(out->message, d.message);
    Put(out->related_package_id, d.related_package_id);
    Put(out->related_feature_id, d.related_feature_id);
    return 1;
  }
  return 0;
}

int FeatureResourceCount(void *, const char *package_id, const char *feature_id) {
  return mod_boundary_int("provider_feature_resource_count", [&] {
    const Package *p = nullptr;
    const Feature *f = nullptr;
    if (!Lookup(state(), package_id, feature_id, &p, &f)) return 0;
    return int(OfFeature(p->resources, f->id).size());
  });
}

int FeatureResourceGet(void *, const char *package_id, const char *feature_id, int index,
                       RecompLauncherCModResource *out) {
  return mod_boundary_flag("provider_feature_resource_get", [&] {
    if (!out || index < 0) return false;
    std::memset(out, 0, sizeof *out);
    Runtime &rt = state();
    const Package *p = nullptr;
    const Feature *f = nullptr;
    if (!Lookup(rt, package_id, feature_id, &p, &f)) return false;
    const auto list = OfFeature(p->resources, f->id);
    if (size_t(index) >= list.size()) return false;
    const Resource &r = *list[size_t(index)];
    // The path is resolved and the file checked on each call, with nothing cached here, so the
    // launcher can ask again after a file has been picked.
    const std::string path = resource_path(rt, *p, *f, r);
    std::string status;
    const bool valid = validate_resource_file(r, path, &status);
    Put(out->id, r.id);
    Put(out->label, r.label);
    Put(out->description, r.description);
    Put(out->path, path);
    Put(out->status, status);
    Put(out->file_patterns, r.file_patterns);
    Put(out->file_description, r.file_description);
    out->required = r.required ? 1 : 0;
    out->valid = valid ? 1 : 0;
    Put(out->format, r.format);
    return true;
  });
}

int FeatureResourceSetPath(void *, const char *package_id, const char *feature_id, const char *resource_id,
                           const char *path) {
  return mod_boundary_flag("provider_feature_resource_set_path", [&] {
    if (!resource_id || !path) return false;
    Runtime &rt = state();
    const Package *p = nullptr;
    const Feature *f = nullptr;
    if (!Lookup(rt, package_id, feature_id, &p, &f)) return false;
    const Resource *r = find_resource(*p, f->id, resource_id);
    if (!r) return false;
    std::string stored = path;
    // An empty path is stored as it is. Otherwise the portable form is kept when the conversion
    // succeeds, and the path as given when it does not. The file is not checked before storing;
    // FeatureResourceGet reports its state.
    if (!stored.empty()) {
      char portable[kQuillonPathMax] = {};
      if (quillon_portable_path(path, portable, sizeof portable)) stored = portable;
    }
    // A shared key keeps one path for the whole runtime, so setting it through one feature
    // replaces it for others with that key. Without a key the path belongs to this feature alone.
    if (!r->shared_key.empty())
      rt.shared_resources[r->shared_key] = stored;
    else
      feature_entry(rt, *p, *f).resources[r->id] = stored;
    return Succeeded(rt);
  });
}

// The initialisers are positional and must follow the struct's slot order. Several slots share a
// signature, PackageCount and FeatureCount for example, so swapping them would compile and answer
// the wrong question.
constexpr RecompLauncherCModProvider kProvider = {
    nullptr,
    PackageCount,
    PackageGet,
    OptionGet,
    ChoiceGet,
    VersionCount,
    VersionGet,
    Install,
    Remove,
    Enable,
    Select,
    SetOption,
    Commit,
    Error,
    FeatureCount,
    FeatureGet,
    FeatureOptionGet,
    FeatureChoiceGet,
    FeatureEnable,
    FeatureSetOption,
    DiagnosticCount,
    DiagnosticGet,
    ".snesmod",
    "Quillon mod package (.snesmod)",
    nullptr,
    FeatureResourceCount,
    FeatureResourceGet,
    FeatureResourceSetPath,
    nullptr,
    nullptr,
    0,
    0,
    nullptr,
    nullptr,
};

}  // namespace

namespace Quillon {

bool provider_feature_enable(const char *package_id, const char *feature_id, int enabled) {
  Runtime &rt = state();
  const Package *p = nullptr;
  const Feature *f = nullptr;
  if (!Lookup(rt, package_id, feature_id, &p, &f)) return false;
  FeatureSelection &sel = feature_entry(rt, *p, *f);
  // Written for off as well as on, together with enabled_chosen, so switching a feature off is
  // also recorded as a choice. Rivals are deselected only when switching on.
  sel.enabled = enabled != 0;
  sel.enabled_chosen = true;
  if (p->builtin) coverage_set_selection(enabled != 0);
  if (enabled) deselect_plugin_rivals(rt, p->id, f->id);
  return Succeeded(rt);
}

bool provider_feature_set_option(const char *package_id, const char *feature_id, const char *option_id,
                                 const char *value) {
  if (!option_id || !value) return false;
  Runtime &rt = state();
  const Package *p = nullptr;
  const Feature *f = nullptr;
  if (!Lookup(rt, package_id, feature_id, &p, &f)) return false;
  const Option *o = find_option(*p, f->id, option_id);
  if (!o) return false;
  std::string why;
  // Checked before feature_entry is touched, so a rejected value leaves the stored one in force
  // and its reason goes to last_error.
  if (!validate_option_value(*o, value, &why)) return FailWith(rt, why);
  feature_entry(rt, *p, *f).values[o->id] = value;
  return Succeeded(rt);
}

}  // namespace Quillon

extern "C" {

const RecompLauncherCModProvider *snes_mod_runtime_launcher_provider_c(void) {
  return state().initialized ? &kProvider : nullptr;
}

const RecompLauncherCModProvider *mod_runtime_launcher_provider(void) { return &kProvider; }

}  // extern "C"
