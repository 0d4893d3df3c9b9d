// The features page of the Mods view: a top bar (Install, Enable all, Disable
// all, search), every feature of the installed packages grouped, sorted and
// searched on the left, and the selected feature's details on the right (tier
// note, camera note, files, validation findings, options). Every change goes
// to the mod provider at once and reaches the game when PLAY commits it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "mods/launcher_provider.h"

struct LauncherModel;
struct LauncherTheme;

// One row of the feature list: the provider index and a copy of the record.
struct ModFeatureListItem {
  int32_t index;
  RecompLauncherCModFeature feature;
};

// Draws the page into the current window (nothing without the five feature slots).
void draw_mod_features(LauncherModel *model, const LauncherTheme *theme);
// Group, then label, then package id, then feature id, as byte strings.
bool mod_feature_less(const ModFeatureListItem &a, const ModFeatureListItem &b);
// The feature's status line and its "Validation" list.
void draw_mod_feature_diagnostics(LauncherModel *model, const LauncherTheme *theme,
                                  const RecompLauncherCModFeature &feature);

// What the search looks in: label, ids, group, author, description, package
// name and status joined by spaces, with the tier's word; lower-cased A..Z.
std::string mod_feature_haystack(const RecompLauncherCModFeature &feature);
// True for an empty search, else when the lower-cased search occurs in the haystack.
bool mod_feature_matches(const char *search, const RecompLauncherCModFeature &feature);
// The list as the page shows it: listed features that match the search,
// stably sorted; the selection moved onto a listed feature. total_listed
// receives how many are listed before the search.
std::vector<ModFeatureListItem> mod_feature_list(LauncherModel *model, int *total_listed);
// The top bar's bulk actions, with their notices in mod_error_text.
void mod_features_enable_all(LauncherModel *model);
void mod_features_disable_all(LauncherModel *model);
// The Install button's completion: path null for a cancel.
void mod_features_install(LauncherModel *model, const char *path);
