/*
 * Turns the player's mod selection into the text of state.toml and back again. Saving builds the
 * whole text in memory and hands it to the file replacer in one piece. Reading goes line by line:
 * a block header picks the section, the ids found in that block are remembered, and later keys are
 * stored in the selection entry those ids name. An id must therefore stand above the keys that
 * depend on it, which is the order the writer keeps.
 */
#include "mods/mod_state_file.h"

#include <sstream>
#include <system_error>

#include "mods/manifest_values.h"
#include "mods/mod_queries.h"
#include "mods/mod_runtime.h"
#include "runtime/base/file_replace.h"

namespace Quillon {

namespace fs = std::filesystem;

namespace {

// The block the reader is in. kNone lasts until the first known header, so the leading
// format_version line is passed over without being checked.
enum class Section { kNone, kPackage, kFeature, kValues, kResource, kShared };

// Walks ordered maps throughout, so the same selection gives the same bytes on each save.
void WriteLayout(std::ostream &out, const Runtime &runtime, const Selections &saved) {
  out << "format_version = 1\n";
  for (const auto &[key, path] : runtime.shared_resources)
    out << "\n[[shared_resource]]\nid = " << quote_toml(key) << "\npath = " << quote_toml(path) << "\n";
  for (const auto &[id, sel] : saved)
    out << "\n[[package]]\nid = " << quote_toml(id) << "\nversion = " << quote_toml(sel.version) << "\n";
  for (const auto &[id, sel] : saved) {
    for (const auto &[feature_id, f] : sel.features) {
      out << "\n[[feature]]\npackage_id = " << quote_toml(id) << "\nid = " << quote_toml(feature_id)
          << "\nenabled = " << (f.enabled ? "true" : "false") << "\n";
      // This table carries no ids of its own. It has to follow its feature block directly, because
      // the reader files the values under the ids it saw last.
      if (!f.values.empty()) {
        out << "\n[feature.values]\n";
        for (const auto &[option, value] : f.values) out << option << " = " << quote_toml(value) << "\n";
      }
      for (const auto &[resource, path] : f.resources) {
        // A resource with an empty path is not written, so after a reload the feature has no entry
        // for it.
        if (path.empty()) continue;
        out << "\n[[resource]]\npackage_id = " << quote_toml(id) << "\nfeature_id = " << quote_toml(feature_id)
            << "\nid = " << quote_toml(resource) << "\npath = " << quote_toml(path) << "\n";
      }
    }
  }
}

// The feature of the package's selected version that declares the resource
// (for resource blocks of the older layout); empty when none does.
std::string OwnerOfResource(Runtime &runtime, const std::string &package_id, const std::string &resource_id) {
  // Works from the catalog and the versions selected so far, so packages must be scanned before
  // the state is read, and a package block should come before resource blocks that need this
  // lookup. If two features declare the same resource id, the first in manifest order gets it.
  const Package *p = selected_package(runtime, package_id);
  if (!p) return std::string();
  for (const Feature &f : p->features)
    if (find_resource(*p, f.id, resource_id)) return f.id;
  return std::string();
}

}  // namespace

std::string quote_toml(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  // A path such as C:\mods becomes "C:\\mods". Bytes outside the five escaped characters pass
  // through unchanged, UTF-8 included.
  for (char c : text) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: out.push_back(c);
    }
  }
  out.push_back('"');
  return out;
}

bool save_state(Runtime &runtime) {
  // While a temporary selection is open this is the saved one plus the files picked meanwhile, so
  // temporary switches never reach the disk.
  const Selections saved = selection_to_save(runtime);
  std::error_code ec;
  fs::create_directories(runtime.mods_dir, ec);  // the write below reports a failure
  std::ostringstream out;
  WriteLayout(out, runtime, saved);
  const std::string text = out.str();
  const fs::path final_path = runtime.mods_dir / "state.toml";
  // The shared writer: a temporary file of its own beside the target, synced,
  // then renamed over it, so a crash leaves the old or the new state whole.
  char why[256] = "";
  if (ReplaceFileContents(final_path.c_str(), text.data(), text.size(), why, sizeof why)) return true;
  const std::string reason = why;
  // rfind with position 0 tests for a prefix. The choice of message depends on the wording of the
  // replacer's reasons, so a change there must be matched here; a reason with another beginning is
  // passed on in full.
  if (reason.rfind("create temporary file", 0) == 0)
    runtime.last_error = "cannot write mod state";
  else if (reason.rfind("write", 0) == 0 || reason.rfind("flush", 0) == 0 || reason.rfind("close", 0) == 0 ||
           reason.rfind("keep permissions", 0) == 0)
    runtime.last_error = "cannot finish writing mod state";
  else
    runtime.last_error = "cannot publish mod state: " + reason;
  return false;
}

void read_state(Runtime &runtime, std::istream &in) {
  Section section = Section::kNone;
  std::string package_id, feature_id, resource_id;
  // Setting a current id creates its selection entry.
  auto set_package = [&](const std::string &id) {
    package_id = id;
    runtime.selections[package_id];
  };
  auto set_feature = [&](const std::string &id) {
    feature_id = id;
    // With no package id yet the feature id is only remembered, and the entry appears once a later
    // key is stored.
    if (!package_id.empty()) runtime.selections[package_id].features[feature_id];
  };
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string line = trim(strip_comment(raw));
    if (line.empty()) continue;
    if (line == "[[package]]" || line == "[[feature]]" || line == "[[resource]]") {
      section = line == "[[package]]" ? Section::kPackage : line == "[[feature]]" ? Section::kFeature
                                                                                  : Section::kResource;
      // Forgetting the ids keeps a block that lacks its own from writing into the entry of the
      // block before it.
      package_id.clear();
      feature_id.clear();
      resource_id.clear();
      continue;
    }
    if (line == "[feature.values]") {
      // The ids are kept on purpose here: the values belong to the feature block just read.
      section = Section::kValues;
      continue;
    }
    if (line == "[[shared_resource]]") {
      section = Section::kShared;
      // For shared files resource_id holds the shared key. Clearing it stops a path without an id
      // from replacing the previous block's file.
      resource_id.clear();
      continue;
    }
    const size_t eq = line.find('=');
    // Also passes over headers not known here; the section then stays as it was.
    if (eq == std::string::npos) continue;
    const std::string key = trim(std::string_view(line).substr(0, eq));
    std::string value;
    // Only the first equals sign splits the line, so path = "a=b" gives the key path and the value
    // a=b.
    const std::string raw_value = trim(std::string_view(line).substr(eq + 1));
    const bool is_string = parse_string(raw_value, &value);
    switch (section) {
      case Section::kNone:
        break;
      case Section::kPackage:
        if (!is_string) break;
        if (key == "id") {
          set_package(value);
        } else if (key == "version" && !package_id.empty()) {
          runtime.selections[package_id].version = value;
        }
        break;
      case Section::kFeature:
        if (key == "package_id" && is_string) {
          set_package(value);
        } else if (key == "id" && is_string) {
          set_feature(value);
        } else if (key == "enabled" && !package_id.empty() && !feature_id.empty()) {
          bool enabled = false;
          // A malformed switch leaves enabled_chosen false, so the manifest default still decides
          // for this feature.
          if (!parse_bool(raw_value, &enabled)) break;
          FeatureSelection &f = runtime.selections[package_id].features[feature_id];
          f.enabled = enabled;
          f.enabled_chosen = true;
        }
        break;
      case Section::kValues:
        if (is_string && !package_id.empty() && !feature_id.empty())
          runtime.selections[package_id].features[feature_id].values[key] = value;
        break;
      case Section::kResource:
        if (!is_string) break;
        if (key == "package_id") {
          set_package(value);
        } else if (key == "feature_id") {
          set_feature(value);
        } else if (key == "id") {
          resource_id = value;
          // In the older layout the owner is looked up when the id line arrives, so package_id
          // must precede it. A feature_id already read takes precedence, and if no feature
          // declares the resource, the block's path is dropped below.
          if (!package_id.empty() && feature_id.empty()) feature_id = OwnerOfResource(runtime, package_id, value);
          if (!package_id.empty() && !feature_id.empty())
            runtime.selections[package_id].features[feature_id].resources[resource_id];
        } else if (key == "path" && !package_id.empty() && !feature_id.empty() && !resource_id.empty()) {
          runtime.selections[package_id].features[feature_id].resources[resource_id] = value;
        }
        break;
      case Section::kShared:
        if (!is_string) break;
        if (key == "id") resource_id = value;
        else if (key == "path" && !resource_id.empty()) runtime.shared_resources[resource_id] = value;
        break;
    }
  }
}

}  // namespace Quillon
