// What of the mod selection takes part in an online match, and the texts the
// netplay layer exchanges about it: the effective set (one line per enabled
// feature with its option values, in a fixed order), the host's cosmetic
// allow-list with the presentation-only exemption it grants, the exemption
// and unapproved lists, and checking the local set against the host's and
// adopting the host's. Adopting changes the player's selection only with the
// player's agreement, asked through a function the launcher installs.
// Main thread only.
#pragma once
#include <cstdint>
#include <string>

#include "mods/mod_records.h"

extern "C" {

// Asked before a host's set replaces the player's selection: the host's set
// and the player's current one; non-zero when the player agrees.
typedef int (*SnesModAdoptConsentFn)(void *user, const char *host_set, const char *local_set);
// Installs the question (null: nobody can agree, so nothing is adopted).
void snes_mod_runtime_set_adopt_consent_c(SnesModAdoptConsentFn fn, void *user);

// The host's cosmetic allow-list: "id@version[#digest]" items separated by ';'.
void snes_mod_runtime_set_cosmetic_allow_c(const char *allow);
// Copies the allow-list (cut to fit); returns its full length.
int snes_mod_runtime_get_cosmetic_allow_c(char *out, uint32_t out_size);
// The three texts (cut to fit, always terminated); each returns its full length.
int snes_mod_runtime_effective_set_c(char *out, uint32_t out_size);
int snes_mod_runtime_exempted_packages_c(char *out, uint32_t out_size);
int snes_mod_runtime_unapproved_cosmetics_c(char *out, uint32_t out_size);

// Codes of the check and of adopting.
enum {
  kSnesModSetMatch = 0,
  kSnesModSetMissingPackage = 1,
  kSnesModSetNeedsVersion = 2,
  kSnesModSetDiffers = 3,
  kSnesModSetTooLarge = 4,
};
// Compares the local effective set with the host's; the first reason goes to `error`.
int snes_mod_runtime_check_set_c(const char *host_set, char *error, uint32_t error_size);
// Makes the local selection the host's where what is installed allows it (and
// the player agrees), then saves it.
int snes_mod_runtime_adopt_set_c(const char *host_set, char *error, uint32_t error_size);

}  // extern "C"

namespace Quillon {

struct Runtime;

// The feature claims presentation-only, every plug-in it activates is a
// registered presentation plug-in, and its package ships nothing but manifests.
bool claim_admissible(Runtime &runtime, const Package &package, const Feature &feature);
// The allow-list names the package's id and version (and its digest, when pinned).
bool cosmetic_allowed(Runtime &runtime, const Package &package);
// The feature takes part (on, not built-in) and is exempt.
bool feature_exempt(Runtime &runtime, const Package &package, const Feature &feature);
std::string effective_set_text(Runtime &runtime);

}  // namespace Quillon
