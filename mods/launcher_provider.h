// The launcher's window onto the mod runtime: one constant table of 33
// pointer-sized slots and the fixed-size records its getters fill. The
// launcher sees packages, versions, features, options, choices, resources and
// validation findings only through these, and makes every change (install,
// remove, select, switch on or off, set an option, pick a file, commit)
// through the table's actions; each successful change except the commit
// re-validates the selection. Records are cleared and their texts cut to fit.
// Main thread only.
#pragma once
#include <cstdint>

extern "C" {

struct RecompLauncherCModAuthorLink {
  char label[64];
  char url[256];
};

struct RecompLauncherCModPackage {
  char id[96];
  char version[32];  // the version in use
  char name[128];
  char author[96];
  RecompLauncherCModAuthorLink author_links[8];  // left empty
  int32_t author_link_count;
  char description[512];
  char license[64];
  char reserved[384];
  char status[256];  // "Needs attention", "Enabled" or "Installed"
  int32_t enabled;   // a feature of the version is on
  int32_t option_count;
  int32_t removable;  // 0 for the built-in package
  int32_t needs_attention;
};

struct RecompLauncherCModVersion {
  char version[32];
  int32_t selected;
  int32_t removable;  // 0 for the version in use while one of its features is on
};

struct RecompLauncherCModFeature {
  char id[96];
  char package_id[96];
  char package_version[32];
  char package_name[128];
  char name[128];
  char package_author[96];
  RecompLauncherCModAuthorLink author_links[8];  // left empty
  int32_t author_link_count;
  char description[512];
  char source_label[128];  // left empty
  char source_url[256];    // left empty
  char group[96];
  char status[256];
  int32_t enabled;
  int32_t option_count;
  int32_t needs_attention;
  int32_t camera_controls;  // left 0
  int32_t hidden;           // the built-in feature while coverage capture is not offered
  int32_t tier;             // 0 normal, 1 experimental, 2 developer; left 0
};

struct RecompLauncherCModOption {
  char id[96];
  char label[128];
  char description[512];
  char group[96];
  char value[128];
  char default_value[128];
  int32_t type;  // 0 boolean, 1 choice, 2 integer
  int64_t min;
  int64_t max;
  int64_t step;
  int32_t choice_count;
  int32_t disabled;  // shown but not editable; left 0
};

struct RecompLauncherCModChoice {
  char value[128];
  char label[128];
};

struct RecompLauncherCModDiagnostic {
  int32_t severity;  // always 2: every finding blocks Play
  char scope[192];
  char message[512];
  char related_package_id[96];
  char related_feature_id[96];
};

struct RecompLauncherCModResource {
  char id[96];
  char label[128];
  char description[512];
  char path[1024];  // resolved, possibly empty
  char status[256];
  char file_patterns[128];
  char file_description[128];
  int32_t required;
  int32_t valid;
  char format[64];  // "folder" or "directory" name a folder
};

// A package that could not be loaded: its name and why.
struct RecompLauncherCModLoadError {
  char name[256];
  char detail[512];
};

// Slots in their fixed order; every function slot takes user_data first.
struct RecompLauncherCModProvider {
  void *user_data;  // null; no slot reads it
  int (*package_count)(void *user);
  int (*package_get)(void *user, int index, RecompLauncherCModPackage *out);
  int (*option_get)(void *user, const char *package_id, int index, RecompLauncherCModOption *out);
  int (*choice_get)(void *user, const char *package_id, const char *option_id, int index,
                    RecompLauncherCModChoice *out);
  int (*version_count)(void *user, const char *package_id);
  int (*version_get)(void *user, const char *package_id, int index, RecompLauncherCModVersion *out);
  int (*install)(void *user, const char *archive_path);
  int (*remove)(void *user, const char *package_id, const char *version);
  int (*enable)(void *user, const char *package_id, int enabled);
  int (*select)(void *user, const char *package_id, const char *version);
  int (*set_option)(void *user, const char *package_id, const char *option_id, const char *value);
  int (*commit)(void *user, const char *rom_path);
  const char *(*error)(void *user);
  int (*feature_count)(void *user);
  int (*feature_get)(void *user, int index, RecompLauncherCModFeature *out);
  int (*feature_option_get)(void *user, const char *package_id, const char *feature_id, int index,
                            RecompLauncherCModOption *out);
  int (*feature_choice_get)(void *user, const char *package_id, const char *feature_id, const char *option_id,
                            int index, RecompLauncherCModChoice *out);
  int (*feature_enable)(void *user, const char *package_id, const char *feature_id, int enabled);
  int (*feature_set_option)(void *user, const char *package_id, const char *feature_id, const char *option_id,
                            const char *value);
  int (*diagnostic_count)(void *user, const char *package_id, const char *feature_id);
  int (*diagnostic_get)(void *user, const char *package_id, const char *feature_id, int index,
                        RecompLauncherCModDiagnostic *out);
  const char *archive_extension;     // ".snesmod"
  const char *archive_filter_label;  // "Quillon mod package (.snesmod)"
  void *reserved;
  int (*feature_resource_count)(void *user, const char *package_id, const char *feature_id);
  int (*feature_resource_get)(void *user, const char *package_id, const char *feature_id, int index,
                              RecompLauncherCModResource *out);
  int (*feature_resource_set_path)(void *user, const char *package_id, const char *feature_id,
                                   const char *resource_id, const char *path);
  // Packages that could not be loaded; null here.
  int (*load_error_count)(void *user);
  int (*load_error_get)(void *user, int index, RecompLauncherCModLoadError *out);
  // Non-zero hides features whose hidden flag is set; zero shows them while they are on.
  int32_t conceal_hidden;
  // An optional preparation step before a commit, so that committing can run
  // on a worker ahead of PLAY; all zero here, so the launcher commits directly
  // through `commit` on its own thread. prepare_check: 0 a commit is needed, 1
  // the committed state is current, else failed (reason in `error`);
  // prepare_token: changes whenever anything a commit depends on changes.
  int32_t prepare_supported;
  int (*prepare_check)(void *user, const char *rom_path);
  void *(*prepare_token)(void *user);
};
static_assert(sizeof(RecompLauncherCModProvider) == 33 * sizeof(void *), "33 pointer-sized slots");

// The table while the runtime is initialised, else null (no mod screens).
const RecompLauncherCModProvider *snes_mod_runtime_launcher_provider_c(void);
// The table whatever the runtime's state.
const RecompLauncherCModProvider *mod_runtime_launcher_provider(void);

}  // extern "C"

namespace Quillon {

// The two actions adopting a host's set goes through, as the launcher would.
bool provider_feature_enable(const char *package_id, const char *feature_id, int enabled);
bool provider_feature_set_option(const char *package_id, const char *feature_id, const char *option_id,
                                 const char *value);

}  // namespace Quillon
