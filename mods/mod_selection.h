// The player's mod selection: per package the chosen version and per feature
// whether it is on, its option values and the files picked for its resources.
#pragma once
#include <map>
#include <string>

namespace Quillon {

struct FeatureSelection {
  bool enabled = false;
  // `enabled` came from the player or the state file; while false the
  // feature's manifest default decides.
  bool enabled_chosen = false;
  std::map<std::string, std::string> values;     // option id -> value text
  std::map<std::string, std::string> resources;  // resource id -> file path text
};

struct PackageSelection {
  std::string version;  // empty: no version chosen
  std::map<std::string, FeatureSelection> features;
};

// Package id -> selection, ordered byte-wise.
using Selections = std::map<std::string, PackageSelection>;

}  // namespace Quillon
