/*
 * Works out which features are on and turns them into either a list of plug-ins to activate or
 * diagnostics that say what stands in the way. The walks here take installed packages in id order,
 * look up the selected version and go through its features in manifest order. The feature state
 * rule writes defaults into the selection, so even a validation changes the runtime. The variant
 * publisher is separate process-wide state and not part of the runtime object.
 */
#include "mods/mod_validation.h"

#include <map>

#include "mods/coverage_link.h"
#include "mods/mod_queries.h"
#include "mods/mod_runtime.h"
#include "mods/plugin_registry.h"
#include "mods/variant_link.h"

namespace Quillon {

namespace {

VariantPublisher s_publisher = publish_to_variant_registry;

// Installed package ids, copied so that callers may touch selections freely.
std::vector<std::string> PackageIds(const Runtime &runtime) {
  std::vector<std::string> ids;
  ids.reserve(runtime.packages.size());
  for (const auto &entry : runtime.packages) ids.push_back(entry.first);
  return ids;
}

// One common plug-in id is enough; a feature without plug-ins has no rivals.
bool SharesPlugin(const Feature &a, const Feature &b) {
  for (const std::string &x : a.plugins)
    for (const std::string &y : b.plugins)
      if (x == y) return true;
  return false;
}

}  // namespace

PackageSelection &selection_entry(Runtime &runtime, const Package &package) {
  PackageSelection &sel = runtime.selections[package.id];
  if (sel.version.empty()) sel.version = package.version;
  return sel;
}

FeatureSelection &feature_entry(Runtime &runtime, const Package &package, const Feature &feature) {
  // Choices are keyed by package and feature id, not by version, so they carry over to another
  // version that has the same feature id.
  return selection_entry(runtime, package).features[feature.id];
}

bool feature_state(Runtime &runtime, const Package &package, const Feature &feature) {
  FeatureSelection &sel = feature_entry(runtime, package, feature);
  bool on = sel.enabled_chosen ? sel.enabled : feature.default_enabled;
  // Copies the default so that readers of the selection see the effective state. enabled_chosen
  // stays false, so the default goes on deciding.
  if (!sel.enabled_chosen) sel.enabled = feature.default_enabled;
  if (package.builtin) {
    coverage_set_selection(on);
    // Coverage capture has the last word, so the result can differ from the stored switch.
    on = coverage_enabled();
  }
  return on;
}

Validation validate(Runtime &runtime) {
  Validation v;
  // Keyed by plug-in id, which finds double claims and also yields the ascending order of the
  // result.
  std::map<std::string, ResolvedPlugin> claims;
  const auto &plugins = registered_plugins();
  for (const std::string &id : PackageIds(runtime)) {
    const Package *p = selected_package(runtime, id);
    if (!p) continue;
    for (const Feature &f : p->features) {
      if (!feature_state(runtime, *p, f)) continue;
      bool supported = false;
      // One target must match both the game id and the digest; a package without targets supports
      // nothing.
      for (const Target &t : p->targets)
        supported = supported || (t.game_id == runtime.game_id && t.rom_sha256 == runtime.rom_sha256);
      if (!supported) {
        v.ok = false;
        v.diagnostics.push_back({p->id, f.id, "", "", "target:" + runtime.game_id,
                                 "This feature does not support the selected stock ROM."});
        // An unsupported feature claims no plug-ins, so it cannot cause a conflict as well.
        continue;
      }
      for (const Resource &r : p->resources) {
        if (r.feature != f.id || !r.required) continue;
        std::string status;
        if (!validate_resource_file(r, resource_path(runtime, *p, f, r), &status)) {
          v.ok = false;
          v.diagnostics.push_back({p->id, f.id, "", "", "resource:" + r.id, status});
        }
      }
      for (const std::string &plugin : f.plugins) {
        auto reg = plugins.find(plugin);
        if (reg == plugins.end() || !reg->second.activate) {
          v.ok = false;
          v.diagnostics.push_back({p->id, f.id, "", "", "plugin:" + plugin,
                                   "The executable does not provide this trusted plugin."});
          continue;
        }
        auto claim = claims.find(plugin);
        if (claim != claims.end()) {
          // The first claimant keeps the plug-in and each later one is paired with it. If A, B and
          // C all claim x, the diagnostics are B with A, A with B, C with A and A with C, and the
          // list holds x for A.
          const ResolvedPlugin &first = claim->second;
          const char *message = "Two enabled features claim the same trusted plugin.";
          v.ok = false;
          v.diagnostics.push_back({p->id, f.id, first.package_id, first.feature_id, "plugin:" + plugin, message});
          v.diagnostics.push_back({first.package_id, first.feature_id, p->id, f.id, "plugin:" + plugin, message});
          continue;
        }
        claims.emplace(plugin, ResolvedPlugin{plugin, p->id, f.id, reg->second.activate});
      }
    }
  }
  // The list is filled even when ok is false, so callers must look at ok first.
  for (auto &entry : claims) v.plugins.push_back(std::move(entry.second));
  return v;
}

void refresh_validation(Runtime &runtime) { runtime.validation = validate(runtime); }

// Leaves the named feature's own switch alone and does not refresh runtime.validation.
void deselect_plugin_rivals(Runtime &runtime, const std::string &package_id, const std::string &feature_id) {
  const Package *owner = selected_package(runtime, package_id);
  const Feature *enabled = owner ? find_feature(*owner, feature_id) : nullptr;
  if (!enabled) return;
  for (const std::string &id : PackageIds(runtime)) {
    const Package *p = selected_package(runtime, id);
    if (!p) continue;
    for (const Feature &f : p->features) {
      if (p->id == package_id && f.id == feature_id) continue;
      if (!SharesPlugin(f, *enabled) || !feature_state(runtime, *p, f)) continue;
      FeatureSelection &sel = feature_entry(runtime, *p, f);
      sel.enabled = false;
      // Without this mark a feature that is on by default would come back on at the next state
      // query.
      sel.enabled_chosen = true;
      // Coverage keeps its own switch, which would otherwise stay on until the next state query.
      if (p->builtin) coverage_set_selection(false);
    }
  }
}

std::vector<FeatureRef> selected_features(Runtime &runtime) {
  std::vector<FeatureRef> list;
  for (const std::string &id : PackageIds(runtime)) {
    const Package *p = selected_package(runtime, id);
    if (!p) continue;
    // These pointers refer to catalog records, so the list must not be kept across a rescan.
    for (const Feature &f : p->features) list.push_back({p, &f});
  }
  return list;
}

void set_variant_publisher(VariantPublisher publisher) {
  s_publisher = publisher ? publisher : publish_to_variant_registry;
}

void publish_variants(Runtime &runtime) {
  if (!s_publisher) return;
  std::vector<DeclaredVariant> variants;
  for (const std::string &id : PackageIds(runtime)) {
    const Package *p = selected_package(runtime, id);
    if (!p) continue;
    // Feature switches play no part: a selected version's variants are published even with its
    // features off.
    for (const VariantRow &row : p->variants) variants.push_back({p, &row});
  }
  // Called for an empty list too, which clears variants published earlier.
  s_publisher(variants);
}

}  // namespace Quillon
