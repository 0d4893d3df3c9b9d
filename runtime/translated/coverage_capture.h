// Coverage capture: where guest code ran in the interpreter because the
// translated program did not cover it, so the outside generator can translate
// it next time. Interpreted control transfers (site, target, entry widths,
// kind, outcomes), routines that run from work RAM (with a copy of their
// bytes) and interpreted instruction costs go to a JSON-lines journal and to
// checkpoint manifests stamped with the ROM, module and build identity. Off
// unless the game, the mod selection, config.ini, the environment or the launch
// switches it on. Files go only where the user's settings point; a checkpoint
// replaces the previous manifest only once it is complete on disk.
// Emulation thread only.
#pragma once
#include <cstdint>
#include <cstdio>

extern "C" {

// The effective setting, read by the hot paths.
extern int32_t g_tier2_capture_active;

enum { kTier2Bail = 0, kTier2Completed = 1, kTier2Observed = 2, kTier2Yielded = 3 };

void tier2_capture_configure(bool exposed, int configured, int launch);
void tier2_capture_set_selection(bool on);
void tier2_capture_set_default_enabled(bool on);
bool tier2_capture_enabled(void);
bool tier2_capture_exposed(void);
const char *tier2_capture_setting_source(void);
void tier2_capture_set_checkpoint_hook(void (*hook)(void));
typedef const char *(*Tier2EntryProbe)(uint32_t target, uint8_t entry_widths);
void tier2_capture_set_entry_probe(Tier2EntryProbe probe);
const char *tier2_capture_entry_reason(uint32_t target, uint8_t entry_widths);

void tier2_capture_set_identity(const char *rom_sha256, const char *module_id, const char *program_digest,
                                const char *mapper);
void tier2_capture_set_build_digest(const char *digest);
bool tier2_capture_has_identity(void);
const char *tier2_capture_manifest_path(const char *title);
const char *tier2_capture_journal_path(const char *title);
FILE *tier2_capture_journal(const char *title);
void tier2_capture_flush(void);
void tier2_capture_close(void);
// Moves tmp over final, replacing it, after both are on disk; false keeps final.
bool tier2_capture_replace(const char *tmp, const char *final_name);
uint64_t tier2_capture_next_sequence(void);
uint64_t tier2_capture_dropped_costs(void);
uint32_t tier2_capture_journal_failed(void);

// Returns the entry index, or all ones when capture is off or the table is full.
uint32_t tier2_discover(uint32_t site, uint32_t target, uint8_t entry_widths, uint8_t site_kind, int mode);
uint32_t tier2_record(uint32_t site, uint32_t target, uint8_t entry_widths, uint8_t site_kind, int outcome);
void tier2_capture_instruction(uint32_t target, uint8_t entry_widths, uint8_t emulation, uint32_t cycles);
void tier2_capture_cpu_instruction(uint8_t processor, uint32_t target, uint8_t entry_widths, uint8_t emulation,
                                   uint32_t cycles);
bool tier2_capture_append_discovery(const char *title, uint32_t site, uint32_t target, const char *entry_mx,
                                    const char *site_kind, int outcome, int32_t frame);

void Tier2CoverageTick(void);
void Tier2CoverageWriteManifest(const char *manifest_path, const char *title);
void Tier2CoverageWriteDefaultManifest(const char *title);
bool tier2_capture_write_cost_checkpoint(const char *title);
void Tier2CoverageDumpJson(FILE *f);
void tier2_emit_discoveries(FILE *f, const char *prefix);
void Tier2CoverageReset(void);

}  // extern "C"

// The title the runtime's own calls use (the registered game's id; "unknown"
// until a game registers one).
void tier2_capture_set_title(const char *title);
const char *tier2_capture_title();
// Entries, and the sums of their completed and bail hits.
uint32_t tier2_discovery_totals(uint64_t *completed, uint64_t *bails);
// Every setting, table, path and file back to start-up (tests).
void tier2_capture_reset_for_tests();
