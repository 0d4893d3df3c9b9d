// Records of an installed mod package version, as read from its manifest.toml:
// the package and its targets, features, options and choices, resources,
// variants and patches. Plain value types: every list keeps the order in which
// the manifest declared its items and nothing is shared between records.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Quillon {

struct Target {
  std::string game_id;
  std::string rom_sha256;
};

struct Feature {
  std::string id;
  std::string name;
  std::string description;
  std::string group = "General";
  bool default_enabled = false;
  bool presentation_only = false;
  std::vector<std::string> plugins;  // trusted plug-in ids
};

enum class OptionType : int32_t { kBoolean = 0, kChoice = 1, kInteger = 2 };

struct Choice {
  std::string value;
  std::string label;
};

struct Option {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string group;
  OptionType type = OptionType::kBoolean;
  std::string default_value = "false";  // the manifest's `default`, as text
  int64_t min = 0;
  int64_t max = 1;
  int64_t step = 1;
  std::vector<Choice> choices;
};

// A file (or folder) that a feature needs; [[resource]] and [[external_rom]]
// fill the same record.
struct Resource {
  std::string feature;
  std::string id;
  std::string label;
  std::string description;
  std::string format;
  std::string identity;  // "snes.msu1.pack" marks an MSU-1 music pack
  std::string normalized_sha1;
  std::string normalized_sha256;
  std::string shared_key;
  std::string file_patterns;
  std::string file_description;
  int64_t size = 0;  // expected size in bytes, 0 when not declared
  bool required = true;
  std::string sha256;
};

struct BootPoke {
  uint32_t address = 0;  // 24-bit bus address
  uint8_t value = 0;
};
constexpr size_t kMaxBootPokes = 8;

struct VariantRow {
  std::string feature;
  std::string id;
  std::string display_name;
  std::string module;
  std::string save_namespace;
  std::string selector_group;
  int64_t selector_order = 0;
  bool has_selector_wram = false;
  uint32_t selector_wram_address = 0;  // below 0x20000
  uint8_t selector_wram_value = 0;
  std::string source_rom;  // resource id of the same feature
  std::string patch;       // patch id of the same feature
  std::vector<BootPoke> boot_pokes;
  uint32_t boot_entry = 0;  // 0 = none
};

struct PatchRow {
  std::string feature;
  std::string id;
  std::string file;  // relative to the package root
  std::string target_sha256;
};

// One installed package version.
struct Package {
  bool builtin = false;
  int32_t format_version = 0;
  std::string id;
  std::string version;
  std::string name;
  std::string author;
  std::string description;
  std::string license;
  std::filesystem::path root;  // the install folder (set by the scan)
  std::vector<Target> targets;
  std::vector<Feature> features;
  std::vector<Option> options;
  std::vector<Resource> resources;
  std::vector<VariantRow> variants;
  std::vector<PatchRow> patches;
};

// True when the resource names a folder ("folder" or "directory") rather than a file.
bool resource_is_directory(const Resource &resource);
// First match in list order, compared byte for byte; null when absent.
const Feature *find_feature(const Package &package, const std::string &feature_id);
const Option *find_option(const Package &package, const std::string &feature_id, const std::string &option_id);
const Resource *find_resource(const Package &package, const std::string &feature_id, const std::string &resource_id);

}  // namespace Quillon
