// What the launcher's mod pages share: the package search, the report of a
// failed provider call, the BIOS re-check after a mod change, the "by:" author
// line with its links, the integer and text option editors, and the
// package-listing rule.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;
struct RecompLauncherCModPackage;
struct RecompLauncherCModOption;
struct RecompLauncherCModChoice;
struct RecompLauncherCModAuthorLink;
struct RecompLauncherCModProvider;
struct RecompLauncherCModFeature;
struct RecompLauncherCModResource;

// The provider's error text, or "The mod operation failed.", into mod_error_text.
void mod_note_error(LauncherModel *model);
// A mod change may change the BIOS in use: re-check it where a BIOS applies.
void mod_bios_recheck(LauncherModel *model);
// True for an empty search, else when it occurs (A..Z case-blind) in the
// package's name, id, author and description joined by spaces.
bool mod_text_matches(const char *search, const RecompLauncherCModPackage &package);
// The author text cut into plain pieces (link -1) and link names (the link's index).
struct ModAuthorPiece {
  std::string text;
  int link;
};
std::vector<ModAuthorPiece> mod_author_pieces(const char *author, const RecompLauncherCModAuthorLink *links,
                                              int32_t link_count);
// "by: " and the author text, each link's name in it drawn as a link.
void draw_linkified_mod_author(const char *author, const RecompLauncherCModAuthorLink *links, int32_t link_count,
                               const LauncherTheme *theme);
// The label and a 230-wide field at 260: true when an edit was finished
// (the new value, at most 127 bytes, in out).
bool draw_mod_text_option(const RecompLauncherCModOption &option, char out[128]);
// The same for an integer: true when a value is to be applied (decimal text
// in out, clamped to the range and moved down onto the step grid).
bool draw_mod_integer_option(const RecompLauncherCModOption &option, char out[128]);
// Packages the launcher lists: every one (this provider conceals none).
bool launcher_mod_package_listed(const RecompLauncherCModProvider *provider, const char *package_id);
// The integer option's value rule: the text parsed (blanks and a sign allowed;
// junk or out of range gives the minimum, empty gives 0).
int64_t mod_parse_integer(const char *text, int64_t minimum);
// Clamped to [minimum, maximum] and moved down onto the grid from the minimum.
int64_t mod_snap_integer(int64_t value, int64_t minimum, int64_t maximum, int64_t step);
// Features the launcher lists: every one that is not hidden, and a hidden one
// while it is on unless the provider conceals hidden features.
bool launcher_mod_feature_listed(const RecompLauncherCModProvider *provider, const RecompLauncherCModFeature &feature);
// The features bulk actions leave alone: those that are not listed.
bool launcher_mod_feature_concealed(const RecompLauncherCModProvider *provider,
                                    const RecompLauncherCModFeature &feature);
// Fills the choice of an option's index i; false when the provider has none.
using ModChoiceFetch = std::function<bool(int index, RecompLauncherCModChoice *choice)>;
// An option's row by its type (on/off, choice, text, integer) with its
// description on hover: true when the user changed it (the new value in
// value). A disabled row is greyed and never changes.
bool draw_mod_option_row(const RecompLauncherCModOption &option, const ModChoiceFetch &fetch, bool disabled,
                         char value[128]);
// One option row of a feature (on/off, choice, integer, text); a change goes
// to the provider at once, then the BIOS re-check.
void draw_mod_feature_option(LauncherModel *model, const RecompLauncherCModFeature &feature,
                             const RecompLauncherCModOption &option);
// Asks for the resource's file or folder and stores it; done (may be empty)
// receives the path (null when cancelled) and whether the store succeeded.
using ModPickDone = std::function<void(const char *path, bool stored)>;
void pick_mod_feature_resource(LauncherModel *model, const char *package_id, const char *feature_id,
                               const RecompLauncherCModResource &resource, ModPickDone done);
// Asks in turn for every required resource without a path, from index first on.
void prompt_missing_mod_resources(LauncherModel *model, const char *package_id, const char *feature_id, int first);
// The resource's comma-separated patterns, empty pieces dropped.
std::vector<std::string> mod_resource_patterns(const char *patterns);
// A file URL of an existing folder for the system's opener; false with a reason.
bool launcher_directory_url(const char *path, std::string *url, std::string *error);
// The file URL text of a path (slashes, a share's "//", the rest percent-encoded).
std::string launcher_directory_path_url(const std::string &path);
// The integer and text editors' process-wide edit state (tests).
void mod_widgets_reset(void);
