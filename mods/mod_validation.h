// Validation of the player's selection as a whole: every enabled feature must
// support the loaded ROM, have its required files and find its trusted
// plug-ins registered, with no plug-in claimed twice. Also the feature state
// rule every reader of the selection uses, the plug-in rival rule, the flat
// feature list and the publication of declared game variants.
#pragma once
#include <string>
#include <vector>

#include "mods/mod_records.h"
#include "mods/mod_selection.h"

namespace Quillon {

struct Runtime;

struct Diagnostic {
  std::string package_id;
  std::string feature_id;
  std::string related_package_id;  // the other party of a plug-in conflict
  std::string related_feature_id;
  std::string scope;  // "target:<game id>", "resource:<id>" or "plugin:<id>"
  std::string message;
};

using PluginActivateFn = void (*)();

struct ResolvedPlugin {
  std::string plugin_id;
  std::string package_id;
  std::string feature_id;
  PluginActivateFn activate = nullptr;
};

struct Validation {
  bool ok = true;
  std::vector<Diagnostic> diagnostics;  // in the order found
  std::vector<ResolvedPlugin> plugins;  // ascending plug-in id
};

struct FeatureRef {
  const Package *package;
  const Feature *feature;
};

// The selection entry of a package version, created when missing; an empty
// version is set to the version examined.
PackageSelection &selection_entry(Runtime &runtime, const Package &package);
FeatureSelection &feature_entry(Runtime &runtime, const Package &package, const Feature &feature);
// Whether the feature is on: the chosen state, else the manifest default (which
// is written into the selection); for the built-in package the coverage
// capture's answer after the state was handed to it.
bool feature_state(Runtime &runtime, const Package &package, const Feature &feature);

// A fresh validation of the current selection (fills in default states).
Validation validate(Runtime &runtime);
// runtime.validation = validate(runtime).
void refresh_validation(Runtime &runtime);
// Switches off every other enabled feature that shares a plug-in id with this one.
void deselect_plugin_rivals(Runtime &runtime, const std::string &package_id, const std::string &feature_id);
// Every feature of every selected package version, in package-id then manifest order.
std::vector<FeatureRef> selected_features(Runtime &runtime);

// A declared variant of a selected package version, handed to the variant registry.
struct DeclaredVariant {
  const Package *package;
  const VariantRow *row;
};
// The variant registry's side: replaces every declared variant with the list.
using VariantPublisher = void (*)(const std::vector<DeclaredVariant> &variants);
// Installs another publisher; null restores the default, which publishes into
// the game-variant registry (mods/variant_link.h).
void set_variant_publisher(VariantPublisher publisher);
// Hands every variant row of the selected package versions to the publisher.
void publish_variants(Runtime &runtime);

}  // namespace Quillon
