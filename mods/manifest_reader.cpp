/*
 * Turns manifest text into a Package in two passes. read_manifest loads the file and hands its
 * bytes to read_manifest_text, whose line loop appends an empty record at a [[section]] header and
 * passes key lines to ApplyKey, which fills the newest record of that section. Plugins take
 * another path: their keys gather in a PendingPlugin until the section ends, when FinishPlugin
 * attaches the id to a feature read earlier. Once the text is used up, Validate checks the records
 * against each other and fills in defaults, so other cross-references may point forward in the
 * file. The first failure ends the read.
 */
#include "mods/manifest_reader.h"

#include <set>
#include <sstream>
#include <utility>

#include "mods/file_read.h"
#include "mods/manifest_values.h"

namespace Quillon {

namespace {

// Where key lines currently go. kTop holds until the first header and no header leads back to it,
// so package keys such as id have to come before every [[section]]. kResource serves both
// [[resource]] and [[external_rom]].
enum class Section { kTop, kTarget, kFeature, kOption, kChoice, kPlugin, kResource, kVariant, kPatch };

// A [[plugin]] section in progress. Its id and feature arrive on separate lines in either order,
// so both wait here until FinishPlugin can look up the feature.
struct PendingPlugin {
  std::string id;
  std::string feature;
};

bool Fail(std::string *error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

bool String(const std::string &value, std::string *field) { return parse_string(value, field); }

// One key = value line of the current section; false when the key is unknown
// to the section or its value is refused.
bool ApplyKey(Package *p, Section section, PendingPlugin *plugin, const std::string &key, const std::string &value) {
  // Each back() below is the record read_manifest_text appended before it switched to this
  // section, so the list is never empty here. A key given twice overwrites its earlier value.
  switch (section) {
    case Section::kTop: {
      if (key == "format_version") {
        int64_t v = 0;
        if (!parse_int(value, &v) || v != 1) return false;
        p->format_version = 1;
        return true;
      }
      if (key == "id") return String(value, &p->id);
      if (key == "version") return String(value, &p->version);
      if (key == "name") return String(value, &p->name);
      if (key == "author") return String(value, &p->author);
      if (key == "description") return String(value, &p->description);
      if (key == "license") return String(value, &p->license);
      // Checked but not stored: resolver has to be the string "declarative", while
      // save_compatibility may be any well-formed quoted string.
      std::string ignored;
      if (key == "resolver") return parse_string(value, &ignored) && ignored == "declarative";
      if (key == "save_compatibility") return parse_string(value, &ignored);
      return false;
    }
    case Section::kTarget: {
      Target &t = p->targets.back();
      if (key == "game_id") return String(value, &t.game_id);
      if (key == "rom_sha256") return String(value, &t.rom_sha256);
      return false;
    }
    case Section::kFeature: {
      Feature &f = p->features.back();
      if (key == "id") return String(value, &f.id);
      if (key == "name") return String(value, &f.name);
      if (key == "description") return String(value, &f.description);
      if (key == "group") return String(value, &f.group);
      if (key == "default_enabled") return parse_bool(value, &f.default_enabled);
      if (key == "presentation_only") return parse_bool(value, &f.presentation_only);
      return false;
    }
    case Section::kOption: {
      Option &o = p->options.back();
      if (key == "feature") return String(value, &o.feature);
      if (key == "id") return String(value, &o.id);
      if (key == "label") return String(value, &o.label);
      if (key == "description") return String(value, &o.description);
      if (key == "group") return String(value, &o.group);
      // The type is not compared with default, min, max or step here. That waits for Validate, so
      // the option's keys may come in any order.
      if (key == "type") {
        std::string t;
        if (!parse_string(value, &t)) return false;
        if (t == "boolean") o.type = OptionType::kBoolean;
        else if (t == "choice") o.type = OptionType::kChoice;
        else if (t == "integer") o.type = OptionType::kInteger;
        else return false;
        return true;
      }
      // Stored as text whatever its form. The quoted form is tried first and leaves default_value
      // alone when it fails; a bare integer is then written back in plain decimal, so +05 becomes
      // "5".
      if (key == "default") {
        bool b = false;
        int64_t i = 0;
        if (parse_string(value, &o.default_value)) return true;
        if (parse_bool(value, &b)) {
          o.default_value = b ? "true" : "false";
          return true;
        }
        if (parse_int(value, &i)) {
          o.default_value = std::to_string(i);
          return true;
        }
        return false;
      }
      if (key == "min") return parse_int(value, &o.min);
      if (key == "max") return parse_int(value, &o.max);
      if (key == "step") return parse_int(value, &o.step);
      return false;
    }
    case Section::kChoice: {
      Choice &c = p->options.back().choices.back();
      if (key == "value") return String(value, &c.value);
      if (key == "label") return String(value, &c.label);
      return false;
    }
    case Section::kPlugin:
      if (key == "id") return String(value, &plugin->id);
      if (key == "feature") return String(value, &plugin->feature);
      return false;
    case Section::kResource: {
      Resource &r = p->resources.back();
      std::pair<const char *, std::string *> texts[] = {
          {"feature", &r.feature},         {"id", &r.id},
          {"label", &r.label},             {"description", &r.description},
          {"format", &r.format},           {"identity", &r.identity},
          {"normalized_sha1", &r.normalized_sha1}, {"normalized_sha256", &r.normalized_sha256},
          {"shared_key", &r.shared_key},   {"file_patterns", &r.file_patterns},
          {"file_description", &r.file_description}, {"sha256", &r.sha256}};
      for (auto &[name, field] : texts)
        if (key == name) return String(value, field);
      if (key == "size") {
        int64_t v = 0;
        if (!parse_int(value, &v) || v <= 0) return false;
        r.size = v;
        return true;
      }
      if (key == "required") return parse_bool(value, &r.required);
      return false;
    }
    case Section::kVariant: {
      VariantRow &v = p->variants.back();
      std::pair<const char *, std::string *> texts[] = {
          {"feature", &v.feature},           {"id", &v.id},
          {"display_name", &v.display_name}, {"module", &v.module},
          {"save_namespace", &v.save_namespace}, {"selector_group", &v.selector_group},
          {"source_rom", &v.source_rom},     {"patch", &v.patch}};
      for (auto &[name, field] : texts)
        if (key == name) return String(value, field);
      if (key == "selector_order") return parse_int(value, &v.selector_order);
      // The quoted text is unwrapped first and then split: "0x1F00=3" gives address 7936 and value
      // 3. The flag is raised only once both parts are accepted, so it marks the two fields as
      // filled.
      if (key == "selector_wram") {
        std::string text;
        if (!parse_string(value, &text) ||
            !parse_wram_predicate(text, &v.selector_wram_address, &v.selector_wram_value))
          return false;
        v.has_selector_wram = true;
        return true;
      }
      if (key == "boot_pokes") {
        std::string text;
        return parse_string(value, &text) && parse_boot_pokes(text, &v.boot_pokes);
      }
      if (key == "boot_entry") {
        uint32_t e = 0;
        // Limits the entry to 24 bits: 0xFFFFFF is accepted, 0x1000000 is refused.
        if (!parse_hex_u32(value, &e) || e >= 0x1000000) return false;
        v.boot_entry = e;
        return true;
      }
      return false;
    }
    case Section::kPatch: {
      PatchRow &r = p->patches.back();
      if (key == "feature") return String(value, &r.feature);
      if (key == "id") return String(value, &r.id);
      if (key == "file") return String(value, &r.file);
      if (key == "target_sha256") return String(value, &r.target_sha256);
      return false;
    }
  }
  return false;
}

// Binds a finished [[plugin]] section to its (already declared) feature.
bool FinishPlugin(Package *p, PendingPlugin *plugin, std::string *error) {
  if (plugin->id.empty() && plugin->feature.empty()) return true;
  Feature *owner = nullptr;
  // Only features read so far are searched, so the [[feature]] and its id line have to stand above
  // the [[plugin]] that names them.
  for (Feature &f : p->features)
    if (f.id == plugin->feature) {
      owner = &f;
      break;
    }
  // Validate does not look at plugin ids, so the id rule is applied here.
  if (!owner || !valid_id(plugin->id)) return Fail(error, "plugin has an invalid feature or id");
  owner->plugins.push_back(plugin->id);
  *plugin = PendingPlugin{};
  return true;
}

bool HasResource(const Package &p, const std::string &feature, const std::string &id) {
  return find_resource(p, feature, id) != nullptr;
}

bool HasPatch(const Package &p, const std::string &feature, const std::string &id) {
  for (const PatchRow &r : p.patches)
    if (r.feature == feature && r.id == id) return true;
  return false;
}

// Judges the name by its characters alone, without touching the disk. It refuses an empty name, a
// leading slash or backslash, any colon (as in a drive prefix like C:) and ".." wherever it
// stands, so even "a..b" is turned down.
bool PatchFileSafe(const std::string &file) {
  return !file.empty() && file.find("..") == std::string::npos && file[0] != '/' && file[0] != '\\' &&
         file.find(':') == std::string::npos;
}

// Whole-package rules, in order; the first failure is the message.
bool Validate(Package *p, std::string *error) {
  if (p->format_version != 1 || !valid_id(p->id) || p->version.empty() || p->name.empty() || p->targets.empty() ||
      p->features.empty())
    return Fail(error, "manifest is missing required package fields");
  // The version names the package's install folder.
  if (!valid_version(p->version)) return Fail(error, "manifest has an invalid version");

  for (const Target &t : p->targets)
    if (t.game_id.empty() || !valid_sha256(t.rom_sha256)) return Fail(error, "manifest has an invalid target");

  // insert().second is false for an id already present, which catches duplicates. The finished set
  // is what options, resources, patches and variants are checked against.
  std::set<std::string> feature_ids;
  for (const Feature &f : p->features)
    if (!valid_id(f.id) || f.name.empty() || !feature_ids.insert(f.id).second)
      return Fail(error, "manifest has an invalid or duplicate feature");

  // Ids are unique per feature, not per package: two features may each have an option "volume".
  // The set is cleared before resources and again before patches, so those kinds do not clash with
  // one another.
  std::set<std::pair<std::string, std::string>> seen;
  for (const Option &o : p->options) {
    std::string message;
    // The default is checked last, so message is filled only when the default itself is refused,
    // and the label it starts with is known to be non-empty. Earlier failures get the general
    // text.
    const bool ok = feature_ids.count(o.feature) && valid_id(o.id) && !o.label.empty() &&
                    seen.insert({o.feature, o.id}).second && validate_option_value(o, o.default_value, &message);
    if (!ok) return Fail(error, message.empty() ? "manifest has an invalid option" : message);
    if (o.type == OptionType::kChoice) {
      bool choices_ok = !o.choices.empty();
      for (const Choice &c : o.choices) choices_ok = choices_ok && !c.value.empty() && !c.label.empty();
      if (!choices_ok) return Fail(error, "choice option has no valid choices");
    }
  }

  seen.clear();
  for (Resource &r : p->resources) {
    // Digests and the shared key are optional: an empty string means not given and skips its
    // format check.
    if ((!r.shared_key.empty() && !valid_id(r.shared_key)) ||
        (!r.normalized_sha256.empty() && !valid_sha256(r.normalized_sha256)))
      return Fail(error, "manifest has an invalid shared resource key or sha256");
    if (!feature_ids.count(r.feature) || !valid_id(r.id) || r.label.empty() || !seen.insert({r.feature, r.id}).second)
      return Fail(error, "manifest has an invalid resource");
    if (!r.normalized_sha1.empty() && !valid_sha1(r.normalized_sha1))
      return Fail(error, "manifest has an invalid resource sha1");
    if (!r.sha256.empty() && !valid_sha256(r.sha256)) return Fail(error, "manifest has an invalid resource sha256");
    // Runs before the general defaults, which fill only what is still empty. An n64 resource
    // without patterns therefore gets the three ROM extensions and not "*".
    if (r.format == "n64") {
      if (r.file_patterns.empty()) r.file_patterns = "*.z64,*.v64,*.n64";
      if (r.file_description.empty()) r.file_description = "Nintendo 64 ROM";
    }
    if (!resource_is_directory(r)) {
      if (r.file_patterns.empty()) r.file_patterns.assign(1, '*');  // GCC 12 misreads = "*" (-Wrestrict)
      if (r.file_description.empty()) r.file_description = "Owner resource";
    }
  }

  seen.clear();
  for (const PatchRow &r : p->patches) {
    if (!PatchFileSafe(r.file) || !feature_ids.count(r.feature) || !valid_id(r.id) ||
        !seen.insert({r.feature, r.id}).second)
      return Fail(error, "manifest has an invalid patch");
    if (!r.target_sha256.empty() && !valid_sha256(r.target_sha256))
      return Fail(error, "manifest has an invalid patch target_sha256");
  }

  // Unlike option, resource and patch ids, variant ids have to be unique across the whole package.
  std::set<std::string> variant_ids;
  for (VariantRow &v : p->variants) {
    if (!feature_ids.count(v.feature) || !valid_id(v.id) || v.module.empty() || !variant_ids.insert(v.id).second)
      return Fail(error, "manifest has an invalid or duplicate variant");
    if (v.display_name.empty()) v.display_name = v.id;
    if (v.save_namespace.empty()) v.save_namespace = v.id;
    // The namespace becomes a folder for the variant's saves.
    if (!valid_id(v.save_namespace))
      return Fail(error, "variant '" + v.id + "' has a save_namespace that is not a valid id");
    // source_rom and patch are looked up within the variant's own feature; one declared by another
    // feature does not count.
    if (!v.source_rom.empty() && !HasResource(*p, v.feature, v.source_rom))
      return Fail(error, "variant '" + v.id + "' names a source_rom that is not an external_rom of its feature");
    if (!v.patch.empty() && !HasPatch(*p, v.feature, v.patch))
      return Fail(error, "variant '" + v.id + "' names a patch that is not declared by its feature");
  }
  return true;
}

}  // namespace

bool read_manifest(const std::filesystem::path &path, Package *package, std::string *error) {
  std::vector<uint8_t> bytes;
  switch (read_regular_file(path, kManifestSizeLimit, &bytes)) {
    case FileReadResult::kOk:
      break;
    case FileReadResult::kTooLarge:
      return Fail(error, "manifest is larger than 1 MiB: " + path.string());
    default:
      return Fail(error, "cannot open manifest: " + path.string());
  }
  return read_manifest_text(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()), package,
                            error);
}

bool read_manifest_text(std::string_view text, Package *package, std::string *error) {
  if (text.size() > kManifestSizeLimit) return Fail(error, "manifest is larger than 1 MiB");
  std::istringstream in{std::string(text)};

  Section section = Section::kTop;
  PendingPlugin plugin;
  std::string raw;
  uint64_t line_number = 0;
  while (std::getline(in, raw)) {
    line_number++;
    // Comments go first and blanks second, which also removes the spaces before a '#' and the CR
    // of a CRLF ending.
    const std::string line = trim(strip_comment(raw));
    if (line.empty()) continue;
    // Single brackets do not match: [feature] falls through to the key path and fails there for
    // lack of '='.
    if (line.size() >= 4 && line.compare(0, 2, "[[") == 0 && line.compare(line.size() - 2, 2, "]]") == 0) {
      // The open plugin has to be bound before the section changes, also when the next header is
      // another [[plugin]], which resets it.
      if (section == Section::kPlugin && !FinishPlugin(package, &plugin, error)) return false;
      const std::string name = trim(std::string_view(line).substr(2, line.size() - 4));
      if (name == "target") {
        package->targets.emplace_back();
        section = Section::kTarget;
      } else if (name == "feature") {
        package->features.emplace_back();
        section = Section::kFeature;
      } else if (name == "option") {
        package->options.emplace_back();
        section = Section::kOption;
      } else if (name == "option.choice") {
        // A choice joins the latest option, even with other sections in between.
        if (package->options.empty()) return Fail(error, "option.choice appears before option");
        package->options.back().choices.emplace_back();
        section = Section::kChoice;
      } else if (name == "plugin") {
        plugin = PendingPlugin{};
        section = Section::kPlugin;
      } else if (name == "resource" || name == "external_rom") {
        package->resources.emplace_back();
        section = Section::kResource;
      } else if (name == "variant") {
        package->variants.emplace_back();
        section = Section::kVariant;
      } else if (name == "patch") {
        package->patches.emplace_back();
        section = Section::kPatch;
      } else {
        return Fail(error, "unsupported manifest section [[" + printable_excerpt(name) + "]]");
      }
      continue;
    }
    // Splits at the first '=', so a value may contain more: selector_wram = "0x10=1" keeps
    // "0x10=1" whole as the value.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return Fail(error, "invalid manifest line " + std::to_string(line_number));
    const std::string key = trim(std::string_view(line).substr(0, eq));
    const std::string value = trim(std::string_view(line).substr(eq + 1));
    if (!ApplyKey(package, section, &plugin, key, value))
      return Fail(error, "invalid or unsupported manifest field '" + printable_excerpt(key) + "' on line " +
                             std::to_string(line_number));
  }
  // No header follows the last section, so a plugin still open at the end of the text is bound
  // here.
  if (section == Section::kPlugin && !FinishPlugin(package, &plugin, error)) return false;
  return Validate(package, error);
}

}  // namespace Quillon
