// The moderation list: players the user ignored (chat hidden) or blocked
// (hidden everywhere, and the matchmaker asked not to pair them), keyed by
// the lobby's opaque account id. The name beside an id is a label only and
// is never matched. Kept in "moderation.ini" ([ignored] and [blocked]),
// rewritten whole after every change. One list per process.
#pragma once
#include <cstddef>

extern "C" {

constexpr int kModerationMaxEntries = 512;

// Empties the list, marks it loaded and reads "<folder>/moderation.ini" ("." when none).
void recomp_moderation_load(const char *folder);
// Writes the whole file (through a temporary file); -1 when never loaded or not writable.
int recomp_moderation_save(void);
// Level 1 ignore, 2 block, 0 remove; an empty name keeps the stored one. Saves after a change.
void recomp_moderation_set(const char *id, const char *name, int level);
int recomp_moderation_level(const char *id);
int recomp_moderation_is_ignored(const char *id);
int recomp_moderation_is_blocked(const char *id);
int recomp_moderation_count(void);
bool recomp_moderation_get(int index, char *id, size_t id_size, char *name, size_t name_size, int *level);
// The blocked ids joined by ";" as far as they fit; returns the whole list's length.
size_t recomp_moderation_blocked_list(char *out, size_t size);
// Forgets the list and the loaded flag (tests).
void recomp_moderation_reset(void);

}  // extern "C"
