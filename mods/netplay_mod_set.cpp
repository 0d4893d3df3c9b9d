/*
 * Turns the mod selection into text that two peers can compare, and brings the local selection in
 * line with a host's text. Walk lists the selected packages' features with their state;
 * effective_set_text and the two list functions filter that. Check compares the local text with
 * the host's and looks for the first reason they differ; Adopt runs Check first, then asks
 * s_consent, switches features off, applies the host's lines and saves. Exemption rests on
 * claim_admissible and cosmetic_allowed, whose answers depend on the runtime's allow-list and on
 * its claim and digest caches.
 */
#include "mods/netplay_mod_set.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <sstream>
#include <system_error>
#include <vector>

#include "mods/launcher_provider.h"
#include "mods/manifest_values.h"
#include "mods/mod_boundary.h"
#include "mods/mod_queries.h"
#include "mods/mod_runtime.h"
#include "mods/mod_state_file.h"
#include "mods/mod_validation.h"
#include "mods/package_image.h"
#include "mods/plugin_registry.h"

namespace {

using namespace Quillon;
namespace fs = std::filesystem;

SnesModAdoptConsentFn s_consent = nullptr;
void *s_consent_user = nullptr;

// An exclusive limit on the local text: 4095 bytes are still compared, 4096 make Check answer
// kSnesModSetTooLarge.
constexpr size_t kLocalSetMax = 4096;

// Returns the uncut length, so a caller sees a cut when the result is not below size: "abcdef"
// into 4 bytes stores "abc" and returns 6. A null out only measures.
int Copy(const std::string &text, char *out, uint32_t size) {
  if (out && size) std::snprintf(out, size, "%s", text.c_str());
  return int(text.size());
}

std::string Trim(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b && std::isspace(static_cast<unsigned char>(text[a]))) a++;
  while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1]))) b--;
  return std::string(text.substr(a, b - a));
}

bool EqualNoCase(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// One step of the walk over the selection: a package version and its feature.
struct Participant {
  std::string selection_id;
  // Borrowed, with feature pointing into this package's own list: a Participant must not outlive
  // either.
  const Package *package;
  const Feature *feature;
  bool on;
};

// The participation order: packages of the selection in id order, through
// their selected versions, features in manifest order, each state computed.
std::vector<Participant> Walk(Runtime &rt) {
  // The ids are copied so that no iterator into rt.selections is live while selected_package and
  // feature_state get the mutable runtime.
  std::vector<std::string> ids;
  for (const auto &entry : rt.selections) ids.push_back(entry.first);
  std::vector<Participant> out;
  for (const std::string &id : ids) {
    const Package *p = selected_package(rt, id);
    if (!p) continue;
    for (const Feature &f : p->features) out.push_back({id, p, &f, feature_state(rt, *p, f)});
  }
  return out;
}

bool ManifestOnly(const fs::path &root) {
  if (root.empty()) return false;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const fs::file_status st = fs::status(it->path(), type_ec);
    if (type_ec) continue;
    // The status follows links, and only the name counts: manifest.toml passes at any depth, while
    // another regular file ends the walk.
    if (fs::is_regular_file(st) && it->path().filename() != "manifest.toml") return false;
  }
  // A walk cut short by an error proves nothing, so it counts as not manifest-only.
  return !ec;
}

// One host line: id@version/feature opt=value ...; false for a line to ignore.
struct HostLine {
  std::string id, version, feature;
  std::vector<std::pair<std::string, std::string>> options;
  std::vector<std::string> tokens;  // "opt=value" as written
};

bool ParseHostLine(const std::string &line, HostLine *out) {
  if (line.empty() || line == "(none)") return false;
  const size_t at = line.find('@');
  if (at == std::string::npos) return false;
  const size_t slash = line.find('/', at + 1);
  if (slash == std::string::npos) return false;
  out->id = line.substr(0, at);
  out->version = line.substr(at + 1, slash - at - 1);
  const std::string rest = line.substr(slash + 1);
  const size_t space = rest.find(' ');
  out->feature = rest.substr(0, space);
  // HostLines reuses one record, so the options of the line before must go.
  out->options.clear();
  out->tokens.clear();
  if (space == std::string::npos) return true;
  std::istringstream tokens(rest.substr(space + 1));
  std::string token;
  while (tokens >> token) {
    // Splits at the first '=', so "a=b=c" is option a with value "b=c". Both lists grow together,
    // and Adopt relies on their equal indexes.
    const size_t eq = token.find('=');
    if (eq == std::string::npos) continue;
    out->options.emplace_back(token.substr(0, eq), token.substr(eq + 1));
    out->tokens.push_back(token);
  }
  return true;
}

std::vector<HostLine> HostLines(const std::string &text) {
  std::vector<HostLine> lines;
  std::istringstream in(text);
  std::string line;
  HostLine parsed;
  while (std::getline(in, line))
    if (ParseHostLine(line, &parsed)) lines.push_back(parsed);
  return lines;
}

const Package *Installed(const Runtime &rt, const std::string &id, const std::string &version) {
  auto it = rt.packages.find(id);
  if (it == rt.packages.end()) return nullptr;
  auto v = it->second.find(version);
  return v == it->second.end() ? nullptr : &v->second;
}

int Check(Runtime &rt, const std::string &host, std::string *message) {
  message->clear();
  const std::string local = effective_set_text(rt);
  if (local.size() >= kLocalSetMax) {
    *message = "local mod set too large to compare";
    return kSnesModSetTooLarge;
  }
  // A plain byte comparison is enough because effective_set_text writes packages, features and
  // options in a fixed order.
  if (local == host) return kSnesModSetMatch;
  for (const HostLine &line : HostLines(host)) {
    auto it = rt.packages.find(line.id);
    if (it == rt.packages.end() || it->second.empty()) {
      *message = "missing mod: " + line.id;
      return kSnesModSetMissingPackage;
    }
    const Package *p = Installed(rt, line.id, line.version);
    if (!p) {
      *message = line.id + " needs version " + line.version;
      return kSnesModSetNeedsVersion;
    }
    if (!find_feature(*p, line.feature)) {
      *message = line.id + " has no feature " + line.feature;
      return kSnesModSetDiffers;
    }
    for (const auto &[option_id, value] : line.options) {
      const Option *o = find_option(*p, line.feature, option_id);
      if (!o) {
        *message = line.id + " has no option " + option_id;
        return kSnesModSetDiffers;
      }
      if (!validate_option_value(*o, value, nullptr)) {
        *message = option_id + "=" + value + " not available here";
        return kSnesModSetDiffers;
      }
    }
  }
  *message = "your selection differs; match the host's";
  // Each host line that parsed can be met here, so the selection alone differs. Adopt goes on only
  // for this code, which the feature and option failures above share.
  return kSnesModSetDiffers;
}

int Adopt(Runtime &rt, const std::string &host, std::string *message) {
  std::string checked;
  const int code = Check(rt, host, &checked);
  if (checked.size() > 95) checked.resize(95);
  if (code != kSnesModSetDiffers) {
    *message = code == kSnesModSetMatch ? std::string() : checked;
    return code;
  }
  // The player's selection is theirs: it changes only when they agree.
  const std::string local = effective_set_text(rt);
  // No feature has been switched up to here, so a refusal, or having no function to ask with,
  // leaves the selection as it was.
  if (!s_consent || !s_consent(s_consent_user, host.c_str(), local.c_str())) {
    *message = "the player kept their own mod selection";
    return kSnesModSetDiffers;
  }
  // First phase: the features of the selected packages go off, except those of built-in packages
  // and exempt ones, which are not part of the compared set. Without it, mods the host does not
  // run would stay on and the two texts would still differ.
  std::vector<std::string> ids;
  for (const auto &entry : rt.selections) ids.push_back(entry.first);
  for (const std::string &id : ids) {
    const Package *p = selected_package(rt, id);
    if (!p || p->builtin) continue;
    const std::string package_id = p->id;
    std::vector<std::string> features;
    for (const Feature &f : p->features)
      if (!(claim_admissible(rt, *p, f) && cosmetic_allowed(rt, *p))) features.push_back(f.id);
    for (const std::string &f : features) provider_feature_enable(package_id.c_str(), f.c_str(), 0);
  }
  for (const HostLine &line : HostLines(host)) {
    // The version is chosen before the feature is enabled, since it is the selected version whose
    // features take part. Indexing adds a selection for a package that had none.
    if (Installed(rt, line.id, line.version)) rt.selections[line.id].version = line.version;
    if (!provider_feature_enable(line.id.c_str(), line.feature.c_str(), 1)) {
      *message = "could not enable " + line.id + "/" + line.feature;
      return kSnesModSetDiffers;
    }
    for (size_t i = 0; i < line.options.size(); i++) {
      if (!provider_feature_set_option(line.id.c_str(), line.feature.c_str(), line.options[i].first.c_str(),
                                       line.options[i].second.c_str())) {
        *message = "could not set " + line.tokens[i];
        return kSnesModSetDiffers;
      }
    }
  }
  if (!save_state(rt)) {
    *message = rt.last_error.empty() ? "could not save the adopted settings" : rt.last_error;
    return kSnesModSetDiffers;
  }
  message->clear();
  return kSnesModSetMatch;
}

}  // namespace

namespace Quillon {

bool claim_admissible(Runtime &rt, const Package &package, const Feature &feature) {
  if (!feature.presentation_only) return false;
  const auto &registry = registered_plugins();
  // Checked on each call because it belongs to the feature, while the cache below is per package
  // version. One unknown plug-in, or one without activate or presentation, refuses the claim; an
  // empty plug-in list passes this step.
  for (const std::string &plugin : feature.plugins) {
    auto it = registry.find(plugin);
    if (it == registry.end() || !it->second.activate || !it->second.presentation) {
      std::fprintf(stderr,
                   "mods: %s/%s claims presentation_only, but this build does not classify plugin '%s' as "
                   "presentation -- the claim is refused and the feature is treated as simulation-affecting\n",
                   package.id.c_str(), feature.id.c_str(), plugin.c_str());
      return false;
    }
  }
  const std::string key = package.id + "@" + package.version;
  auto cached = rt.claim_cache.find(key);
  // The folder is walked once per id@version; later calls use that answer as long as the cache
  // entry stays, even if files change.
  if (cached == rt.claim_cache.end()) cached = rt.claim_cache.emplace(key, ManifestOnly(package.root)).first;
  if (cached->second) return true;
  std::fprintf(stderr, "mods: %s claims presentation_only but ships files beyond its manifest -- the claim is refused\n",
               package.id.c_str());
  return false;
}

bool cosmetic_allowed(Runtime &rt, const Package &package) {
  if (rt.cosmetic_allow.empty() || package.id.empty() || package.version.empty()) return false;
  const std::string key = package.id + "@" + package.version;
  std::istringstream items(rt.cosmetic_allow);
  std::string raw;
  while (std::getline(items, raw, ';')) {
    const std::string item = Trim(raw);
    if (item.empty()) continue;
    const size_t hash = item.find('#');
    const std::string item_key = Trim(item.substr(0, hash));
    const std::string digest = hash == std::string::npos ? std::string() : Trim(item.substr(hash + 1));
    if (item_key != key) continue;
    if (digest.empty()) return true;
    std::string actual;
    // Asked only for an item naming this package, since a digest not cached yet means packing the
    // whole folder. A failure ends the search, as there is nothing to hold a pin against.
    if (!package_digest(package.id, package.version, &actual)) return false;
    // A mismatch goes on to the next item, so a list may pin several digests for one version.
    if (EqualNoCase(digest, actual)) return true;
  }
  return false;
}

bool feature_exempt(Runtime &rt, const Package &package, const Feature &feature) {
  // Looks neither at whether the feature is on nor at builtin; effective_set_text and the plan
  // rows test those themselves.
  return claim_admissible(rt, package, feature) && cosmetic_allowed(rt, package);
}

std::string effective_set_text(Runtime &rt) {
  // An uninitialized runtime and an empty selection give the same text, so two peers with nothing
  // enabled match.
  if (!rt.initialized) return "(none)\n";
  std::string text;
  for (const Participant &w : Walk(rt)) {
    if (w.package->builtin || !w.on || feature_exempt(rt, *w.package, *w.feature)) continue;
    // The version is the one that runs, which is what the peers must match.
    std::string line = w.selection_id + "@" + w.package->version + "/" + w.feature->id;
    // The map sorts by option id, so manifest order does not show: options b=2 and a=1 end the
    // line as " a=1 b=2".
    std::map<std::string, std::string> options;
    for (const Option &o : w.package->options)
      if (o.feature == w.feature->id) options[o.id] = option_value(rt, *w.package, *w.feature, o);
    for (const auto &[id, value] : options) line += " " + id + "=" + value;
    text += line + "\n";
  }
  return text.empty() ? "(none)\n" : text;
}

}  // namespace Quillon

extern "C" {

void snes_mod_runtime_set_adopt_consent_c(SnesModAdoptConsentFn fn, void *user) {
  s_consent = fn;
  s_consent_user = user;
}

void snes_mod_runtime_set_cosmetic_allow_c(const char *allow) {
  mod_boundary_int("snes_mod_runtime_set_cosmetic_allow_c", [&] {
    Runtime &rt = state();
    const std::string text = allow ? allow : "";
    // An unchanged list returns before the log line, so repeated calls stay quiet.
    if (text == rt.cosmetic_allow) return 0;
    rt.cosmetic_allow = text;
    std::fprintf(stderr, "mods: cosmetic allowlist = %s\n", text.empty() ? "(nothing exempt)" : text.c_str());
    return 0;
  });
}

int snes_mod_runtime_get_cosmetic_allow_c(char *out, uint32_t out_size) {
  return Copy(state().cosmetic_allow, out, out_size);
}

int snes_mod_runtime_effective_set_c(char *out, uint32_t out_size) {
  if (out && out_size) out[0] = 0;
  return mod_boundary_int("snes_mod_runtime_effective_set_c", [&] { return Copy(effective_set_text(state()), out, out_size); });
}

int snes_mod_runtime_exempted_packages_c(char *out, uint32_t out_size) {
  if (out && out_size) out[0] = 0;
  return mod_boundary_int("snes_mod_runtime_exempted_packages_c", [&] {
    Runtime &rt = state();
    std::string text;
    if (rt.initialized) {
      std::string listed;
      for (const Participant &w : Walk(rt)) {
        // One line per package: the features of a package follow each other in Walk, so
        // remembering the last id listed is enough.
        if (w.selection_id == listed) continue;
        const bool exempt = w.package->builtin ? w.on : (w.on && feature_exempt(rt, *w.package, *w.feature));
        if (!exempt) continue;
        std::string digest;
        // A digest that cannot be had leaves the line ending in '#'.
        if (!package_digest(w.package->id, w.package->version, &digest)) digest.clear();
        text += w.package->id + "@" + w.package->version + "#" + digest + "\n";
        listed = w.selection_id;
      }
    }
    return Copy(text, out, out_size);
  });
}

int snes_mod_runtime_unapproved_cosmetics_c(char *out, uint32_t out_size) {
  if (out && out_size) out[0] = 0;
  return mod_boundary_int("snes_mod_runtime_unapproved_cosmetics_c", [&] {
    Runtime &rt = state();
    std::string text;
    if (rt.initialized) {
      for (const Participant &w : Walk(rt)) {
        if (!w.on) continue;
        if (claim_admissible(rt, *w.package, *w.feature) && !cosmetic_allowed(rt, *w.package))
          text += w.selection_id + "@" + w.package->version + "/" + w.feature->id + "\n";
      }
    }
    return Copy(text, out, out_size);
  });
}

int snes_mod_runtime_check_set_c(const char *host_set, char *error, uint32_t error_size) {
  if (error && error_size) error[0] = 0;
  return mod_boundary_int("snes_mod_runtime_check_set_c", [&] {
    // Stands only for a null host_set; Check replaces it, with an empty text on a match.
    std::string why = "no set supplied";
    const int code = host_set ? Check(state(), host_set, &why) : kSnesModSetDiffers;
    Copy(why, error, error_size);
    return code;
  });
}

int snes_mod_runtime_adopt_set_c(const char *host_set, char *error, uint32_t error_size) {
  if (error && error_size) error[0] = 0;
  return mod_boundary_int("snes_mod_runtime_adopt_set_c", [&] {
    std::string why = "no set supplied";
    const int code = host_set ? Adopt(state(), host_set, &why) : kSnesModSetDiffers;
    Copy(why, error, error_size);
    return code;
  });
}

}  // extern "C"
