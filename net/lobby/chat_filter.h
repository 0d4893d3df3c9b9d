// Lobby chat civility: a filter that masks listed words in UTF-8 chat text
// (folding look-alike and accented letters, tolerating repeats and separators
// inside longer words), and the builder of the chat report message.
#pragma once
#include <cstddef>

extern "C" {

// Masks the text in place (NUL-terminated within capacity); the matches masked.
int rnet_chat_filter_apply(char *text, size_t capacity);
// Copies text into out (cut to out_size - 1) and filters the copy; the matches masked.
int rnet_chat_filter_copy(const char *text, char *out, size_t out_size);
// True when the filter is on and has words.
int rnet_chat_filter_enabled(void);
// The number of loaded words.
int rnet_chat_filter_word_count(void);
// The folded form of one code point.
unsigned rnet_chat_filter_fold(unsigned code_point);

// The context texts of a chat report (any may be null).
struct RNetChatReportContext {
  const char *game;
  const char *game_version;
  const char *platform;
  const char *server;
  const char *lobby;
  const char *scope;
};
// Builds the chat_report message; its length, or 0 when nothing is reported or it does not fit.
int rnet_chat_report_build(char *out, size_t out_size, const char *const *message_ids, int id_count,
                           const char *reason, const char *note, const RNetChatReportContext *context);

}  // extern "C"

// Tests: use this word list text instead of the built-in one (null: the
// built-in one) and forget the loaded list and the switch, so the next use
// loads again.
void rnet_chat_filter_reset_for_tests(const char *word_list_text);

// The built-in word list: one word a line, "~" first for a word that matches anywhere.
extern const char kRNetChatWordList[];
