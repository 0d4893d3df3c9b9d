/*
 * Looks up manifest records by walking a package's lists in order. The pointers returned lead into
 * those lists, so they hold only while the package stays in place unchanged.
 */
#include "mods/mod_records.h"

namespace Quillon {

bool resource_is_directory(const Resource &resource) {
  return resource.format == "folder" || resource.format == "directory";
}

const Feature *find_feature(const Package &package, const std::string &feature_id) {
  for (const Feature &f : package.features)
    if (f.id == feature_id) return &f;
  return nullptr;
}

// An option id counts only within its feature, so two features may each declare "language".
const Option *find_option(const Package &package, const std::string &feature_id, const std::string &option_id) {
  for (const Option &o : package.options)
    if (o.feature == feature_id && o.id == option_id) return &o;
  return nullptr;
}

const Resource *find_resource(const Package &package, const std::string &feature_id,
                              const std::string &resource_id) {
  for (const Resource &r : package.resources)
    if (r.feature == feature_id && r.id == resource_id) return &r;
  return nullptr;
}

}  // namespace Quillon
