// The one channel for warnings about the player's files: each warning is one
// line on standard error, and what the player must know is also kept here
// until the host shows it in the window. Texts are made printable first
// (control characters and bytes outside ASCII become '?'), so a damaged file
// name cannot put control text on the terminal or on screen.
#pragma once
#include <cstddef>

// Writes "`text`\n" to standard error (made printable) and flushes.
void warning_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The same, and keeps the text for the window (at most kPlayerNoticeKept are
// kept; older ones give way).
void player_notice(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Keeps `text` (made printable) for the window only, for a caller that has
// said it on standard error in its own words.
void player_notice_keep(const char *text);
// Takes the oldest kept notice into `out` (cut to fit); false when none is left.
bool player_notice_take(char *out, size_t size);
// Forgets every kept notice (tests, and a host that starts again).
void player_notice_reset(void);
// Copies `text` into `out` with every byte that is not printable ASCII
// replaced by '?', cut to `size` (including the final zero).
void printable_copy(char *out, size_t size, const char *text);

constexpr size_t kPlayerNoticeKept = 8;
