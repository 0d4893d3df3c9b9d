// The mod runtime's one state object for the process: the catalog of
// installed packages, the player's selection, its validation and the last
// error; and the operations that move it through its life: initialise on a
// mods directory (scan packages, read state.toml, validate), commit for the
// chosen ROM (check the ROM, validate, save, point the MSU-1 unit at a
// selected music pack), activate the committed plug-ins, and temporary
// selections. Main thread only; no lock.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mods/mod_records.h"
#include "mods/mod_selection.h"
#include "mods/mod_validation.h"

namespace Quillon {

constexpr const char *kBuiltinPackageId = "quillon.diagnostics.coverage";
constexpr const char *kBuiltinPackageVersion = "1.0.0";
constexpr const char *kMsu1PackIdentity = "snes.msu1.pack";
// A translation table for the text engine; the feature's "language" option, when
// it has one, names the language.
constexpr const char *kTextTableIdentity = "snes.text.table";
// Largest file read_file takes.
constexpr uint64_t kModReadFileLimit = 256ull * 1024 * 1024;
// Largest state.toml read back.
constexpr uint64_t kStateFileLimit = 4ull * 1024 * 1024;

// A package folder the scan could not take, with the reason.
struct SkippedPackage {
  std::filesystem::path manifest;
  std::string message;
};

struct Runtime {
  std::filesystem::path mods_dir;
  std::string game_id;
  std::string rom_sha256;  // 64 lowercase hex digits
  // package id -> version -> package, both ordered byte-wise.
  std::map<std::string, std::map<std::string, Package>> packages;
  Selections selections;
  Selections saved_selections;  // the selection to return to after a temporary one
  bool temporary_active = false;
  std::map<std::string, std::string> shared_resources;  // shared key -> file path
  Validation validation;  // of the current selection
  Validation committed;   // taken at the last successful commit
  std::string last_error;
  bool initialized = false;
  std::string cosmetic_allow;
  std::map<std::string, std::string> digest_cache;  // "id@version" -> digest
  std::map<std::string, bool> claim_cache;          // "id@version" -> verdict
  std::vector<SkippedPackage> skipped;              // packages the last scan left out
  std::vector<std::string> notices;                 // for the player's screen, oldest first
  std::vector<std::string> load_notices;            // what reading state.toml found, shown with the next commit
};

constexpr size_t kMaxNotices = 8;
// Queues a line for the player's screen (the host shows them as messages).
void add_notice(Runtime &runtime, std::string text);

// The single instance, constructed on first use.
Runtime &state();

// Starts afresh on the mods directory for the game id and ROM digest. False
// with the reason in *error (and, except for a malformed id or digest, in
// last_error).
bool mod_runtime_initialize(const std::filesystem::path &mods_dir, const std::string &game_id,
                            const std::string &rom_sha256, std::string *error);
// What an install or a state write killed half-way leaves in the mods folder,
// swept at each start: ".staging-N" folders and dead processes'
// "state.toml.tmpPID-N" files are removed, and a ".replaced-N" folder goes
// back into place when no whole copy of its package replaced it (else it is
// removed). Staging and replaced folders are left alone while another copy
// of the program installs (mods_folder_lock.h).
void remove_mod_leftovers(const std::filesystem::path &mods_dir);
// Rebuilds the package catalog from "packages/<id>/<version>/manifest.toml"
// plus the built-in package. A package that cannot be taken is skipped and
// listed in runtime.skipped (with a line on standard error); only a mods
// directory that cannot be created or listed fails the scan.
bool scan(Runtime &runtime, std::string *error);
// Commits the selection for the ROM at rom_path (empty: no ROM check).
bool mod_runtime_commit(const std::string &rom_path, std::string *error);
// Loads the translation table of the first enabled feature that carries one
// (in catalog and manifest order), or drops the engine's table when none does.
void select_translation(Runtime &runtime);
// Empties the per-activation lists, runs the reset callbacks, then activates
// the committed plug-ins in plug-in id order.
void mod_runtime_activate_plugins();
// Opens a temporary selection (true when one is open afterwards).
bool mod_runtime_begin_temporary();
// Returns to the saved selection, keeping resource files picked meanwhile.
void mod_runtime_end_temporary();
// The saved selection with the current resource choices merged in, as ending
// a temporary selection would leave it; the current selection otherwise.
Selections selection_to_save(const Runtime &runtime);

// Back to the state at start-up: no runtime state, an empty plug-in registry
// and hook lists, no coverage link or variant publisher. The process keeps
// these for its whole life, so tests call this between one test and the next.
void mod_runtime_reset_for_tests();

// Reports an exception caught at a flat entry point: prints
// "mods: <name> failed: <message>" and sets last_error.
void mod_boundary_exception(const char *name, const char *message);

// Reads a whole regular file of at most `limit` bytes ("cannot open <path>"
// also for a FIFO, a device or a folder; "archive is too large" above the limit).
bool read_file(const std::filesystem::path &path, std::vector<uint8_t> *bytes, std::string *error,
               uint64_t limit = kModReadFileLimit);
// SHA-256 of a file as 64 lowercase hex digits, without a ROM copier header
// (the cartridge loader's rule decides whether there is one).
bool sha256_file(const std::filesystem::path &path, std::string *hex, std::string *error);

}  // namespace Quillon
