// Plain facts the netplay layer needs of the mod runtime: a row per package
// of the current plan and per installed package version, whether a package
// version is installed, and which features still lack a required file; and
// the netplay layer's table of mod operations bound to the runtime's entry
// points (`g_snes_mods`, handed to the netplay host when the lobby starts).
#pragma once
#include <cstdint>

extern "C" {

// 384 bytes, zero-filled; every field a terminated text.
struct SnesModRow {
  char id[96];
  char version[32];
  char name[64];     // the display name, else the id; empty when it does not fit
  char detail[192];  // plan rows: the effective feature ids joined by ','
};
static_assert(sizeof(SnesModRow) == 384, "row layout");

// Rows of the plan (packages with effective features) and of every installed
// version except the built-in package; the number written.
int snes_mod_runtime_plan_rows_c(SnesModRow *rows, int capacity);
int snes_mod_runtime_installed_rows_c(SnesModRow *rows, int capacity);
// -1 not installed, 0 installed but not at that version, 1 installed at it
// (or no version asked); the package's display name into name.
int snes_mod_runtime_have_package_c(const char *package_id, const char *version, char *name, uint32_t name_size);
// The features of the selected version that lack a required file, their ids
// joined by ',' into list (ids that do not fit are left out but counted).
int snes_mod_runtime_missing_files_c(const char *package_id, char *list, uint32_t list_size);

// The netplay layer's own row: the SnesModRow layout in its first 384 bytes.
struct RecompNetplayModRow {
  char id[96];
  char version[32];
  char name[64];
  char detail[192];
  char reserved[192];
};
static_assert(sizeof(RecompNetplayModRow) == 576, "row layout");

// The netplay layer's mod operations; a null slot is an operation that is absent.
struct RecompNetplayModOps {
  int (*plan_rows)(void *user, RecompNetplayModRow *rows, int capacity);
  int (*installed_rows)(void *user, RecompNetplayModRow *rows, int capacity);
  int (*effective_set)(void *user, char *out, uint32_t out_size);
  void (*set_cosmetic_allow)(void *user, const char *allow);
  int (*check_set)(void *user, const char *host_set, char *error, uint32_t error_size);  // 0 match, 1 not
  int (*adopt_set)(void *user, const char *host_set, char *error, uint32_t error_size);
  int (*have_package)(void *user, const char *package_id, const char *version, char *name, uint32_t name_size);
  int (*unapproved_cosmetics)(void *user, char *out, uint32_t out_size);
  int (*exempted_packages)(void *user, char *out, uint32_t out_size);
  int (*export_package)(const char *package_id, const char *version, void **blob, uint32_t *size, char *digest,
                        uint32_t digest_size, char *error, uint32_t error_size);
  void (*free_blob)(void *blob);
  int (*install_blob)(const void *data, uint32_t size, const char *expected_digest, char *id, uint32_t id_size,
                      char *version, uint32_t version_size, char *error, uint32_t error_size);
  void *unused;
  int (*missing_files)(void *user, const char *package_id, char *list, uint32_t list_size);
};

// The console's instance.
extern const RecompNetplayModOps g_snes_mods;

}  // extern "C"
