/*
 * Replaces listed words in UTF-8 chat text with asterisks, in place. The text is decoded into two
 * parallel arrays, one as typed and one folded to a common letter form; list words are folded the
 * same way when loaded, so matching compares like with like. Asterisks go into the typed array,
 * which is encoded back when something was masked. The list is loaded on first use and kept until
 * a reset.
 */
#include "chat_filter.h"

#include "utf8_text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kMaxWords = 1024;
constexpr int kMaxWordLength = 32;
constexpr int kMaxCodePoints = 1024;

struct Word {
  uint32_t cp[kMaxWordLength];
  int count;
  bool anywhere;
};

struct FilterState {
  bool loaded = false;
  bool disabled = false;
  int count = 0;
  Word words[kMaxWords];
  const char *source = nullptr;  // test list, or null for the built-in one
};

FilterState g_filter;
// Work buffers shared by all calls (the filter runs on the main thread only).
uint32_t s_typed[kMaxCodePoints];
uint32_t s_folded[kMaxCodePoints];

// Maps look-alike digits and signs to letters as well as lowering case: "H3LL0" folds to "hello".
uint32_t fold_ascii(uint32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  switch (c) {
    case '!': case '1': return 'i';
    case '$': case '5': return 's';
    case '+': case '7': return 't';
    case '0': return 'o';
    case '3': return 'e';
    case '4': case '@': return 'a';
    case '|': return 'l';
    default: return c;
  }
}

struct Range {
  uint16_t first, last;
  char base;
};
constexpr Range kLatinExtA[] = {
    {0x100, 0x105, 'a'}, {0x106, 0x10D, 'c'}, {0x10E, 0x111, 'd'}, {0x112, 0x11B, 'e'}, {0x11C, 0x123, 'g'},
    {0x124, 0x127, 'h'}, {0x128, 0x131, 'i'}, {0x132, 0x135, 'j'}, {0x136, 0x138, 'k'}, {0x139, 0x142, 'l'},
    {0x143, 0x14B, 'n'}, {0x14C, 0x153, 'o'}, {0x154, 0x159, 'r'}, {0x15A, 0x161, 's'}, {0x162, 0x167, 't'},
    {0x168, 0x173, 'u'}, {0x174, 0x175, 'w'}, {0x176, 0x178, 'y'}, {0x179, 0x17E, 'z'}, {0x17F, 0x17F, 's'},
};

// Gives exactly one code point for one, which keeps s_typed and s_folded in step by index; a fold
// to two letters would break both matching and masking.
uint32_t fold(uint32_t c) {
  if (c < 0x80) return fold_ascii(c);
  if (c >= 0xC0 && c <= 0xFF) {
    // Indexed from 0xC0, so 0xC9 reads entry 9, 'e'. A '/' marks the two signs in this range that
    // are not letters and stay unchanged.
    static const char kTable[] = "aaaaaaaceeeeiiiidnooooo/ouuuuytsaaaaaaaceeeeiiiidnooooo/ouuuuyty";
    char b = kTable[c - 0xC0];
    return b == '/' ? c : static_cast<uint32_t>(b);
  }
  if (c >= 0x100 && c <= 0x17F) {
    for (const Range &r : kLatinExtA)
      if (c >= r.first && c <= r.last) return static_cast<uint32_t>(r.base);
    return c;
  }
  if (c >= 0x391 && c <= 0x3A9) return c + 0x20;
  switch (c) {
    case 0x386: case 0x3AC: return 0x3B1;
    case 0x388: case 0x3AD: return 0x3B5;
    case 0x389: case 0x3AE: return 0x3B7;
    case 0x38A: case 0x3AF: return 0x3B9;
    case 0x38C: case 0x3CC: return 0x3BF;
    case 0x38E: case 0x3CD: return 0x3C5;
    case 0x38F: case 0x3CE: return 0x3C9;
    case 0x3C2: return 0x3C3;
    case 0x401: case 0x451: return 0x435;
    case 0x404: return 0x454;
    case 0x406: return 0x456;
    case 0x407: return 0x457;
    case 0x490: return 0x491;
    case 0x20AC: return 'e';
    default: break;
  }
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if (c >= 0xFF21 && c <= 0xFF3A) return 'a' + (c - 0xFF21);
  // Full-width forms lie 0xFEE0 above ASCII: 0xFF13 becomes '3' and then 'e'.
  if ((c >= 0xFF01 && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF5E)) return fold_ascii(c - 0xFEE0);
  return c;
}

bool is_separator(uint32_t c) {
  if (c < 0x80) return !(c >= 'a' && c <= 'z');
  if (c >= 0x2000 && c <= 0x206F) return true;
  if (c >= 0x3000 && c <= 0x303F) return true;
  if (c >= 0xFF00 && c <= 0xFF0F) return true;
  return c == 0xA0 || c == 0xA1 || c == 0xB7 || c == 0xBF;
}

bool is_joiner(uint32_t c) {
  switch (c) {
    case ' ': case '\'': case '*': case ',': case '-': case '.': case '_': case 0x2019: case 0xA0:
      return true;
    default:
      return false;
  }
}

using lobby_utf8::decode_one;

int encode_one(uint32_t cp, char *out) {
  if (cp < 0x80) { out[0] = static_cast<char>(cp); return 1; }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

void load_words() {
  if (g_filter.loaded) return;
  g_filter.loaded = true;
  g_filter.count = 0;
  // Read together with the list and then cached, so a later change of the variable has no effect
  // before a reset.
  const char *sw = std::getenv("RNET_CHAT_FILTER");
  g_filter.disabled = sw && (sw[0] == '0' || sw[0] == 'F' || sw[0] == 'f' || sw[0] == 'N' || sw[0] == 'n');
  const char *text = g_filter.source ? g_filter.source : kRNetChatWordList;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (*p && g_filter.count < kMaxWords) {
    const unsigned char *end = p;
    while (*end && *end != '\n') end++;
    Word &w = g_filter.words[g_filter.count];
    w.count = 0;
    w.anywhere = false;
    const unsigned char *q = p;
    if (q < end && *q == '~') {
      w.anywhere = true;
      q++;
    }
    while (q < end) {
      uint32_t cp;
      int len = decode_one(q, static_cast<size_t>(end - q), &cp);
      if (len == 0) {  // an invalid byte is skipped
        q++;
        continue;
      }
      q += len;
      if (cp == '\r' || cp == ' ') continue;
      if (w.count < kMaxWordLength) w.cp[w.count++] = fold(cp);
    }
    // A blank line leaves its slot to the next entry. Stored words thus have at least one code
    // point, and rnet_chat_filter_apply can read cp[0] unchecked.
    if (w.count > 0) g_filter.count++;
    p = *end ? end + 1 : end;
  }
}

// Length in code points of a match of word w at position i of n folded code points, or 0.
int match_at(const Word &w, int i, int n) {
  if (!w.anywhere && i > 0 && !is_separator(s_typed[i - 1])) return 0;
  // The length includes joiners and repeats: for the word "spam", the text "s.p-aaam" matches with
  // length 8, so the whole stretch is masked.
  int j = i;
  for (int k = 0; k < w.count; k++) {
    // Joiners are skipped for words of four or more code points; a shorter word is not pieced
    // together from letters across spaces.
    if (k > 0 && w.count >= 4)
      while (j < n && is_joiner(s_folded[j])) j++;
    if (j >= n || s_folded[j] != w.cp[k]) return 0;
    j++;
    // Repeats are swallowed at the last of equal letters in the word. In "hello" the first l must
    // leave the second for the next step; "helllo" matches and "helo" does not.
    if (k == w.count - 1 || w.cp[k + 1] != w.cp[k])
      while (j < n && s_folded[j] == w.cp[k]) j++;
  }
  if (!w.anywhere && j < n && !is_separator(s_typed[j])) return 0;
  return j - i;
}

}  // namespace

extern "C" {

unsigned rnet_chat_filter_fold(unsigned code_point) { return fold(code_point); }

int rnet_chat_filter_word_count(void) {
  load_words();
  return g_filter.count;
}

int rnet_chat_filter_enabled(void) {
  load_words();
  return !g_filter.disabled && g_filter.count > 0;
}

int rnet_chat_filter_apply(char *text, size_t capacity) {
  if (!text || capacity == 0 || !text[0]) return 0;
  if (!rnet_chat_filter_enabled()) return 0;
  size_t len = strnlen(text, capacity);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  int n = 0;
  for (size_t at = 0; at < len;) {
    // Text over the limit, like text that does not decode, returns 0 and stays as it was.
    if (n >= kMaxCodePoints) return 0;
    uint32_t cp;
    int step = decode_one(p + at, len - at, &cp);
    if (step == 0) return 0;
    s_typed[n] = cp;
    s_folded[n] = fold(cp);
    n++;
    at += static_cast<size_t>(step);
  }
  int masked = 0;
  for (int i = 0; i < n;) {
    if (is_separator(s_folded[i])) {
      i++;
      continue;
    }
    int best = 0;
    for (int k = 0; k < g_filter.count; k++) {
      const Word &w = g_filter.words[k];
      if (w.cp[0] != s_folded[i]) continue;
      int m = match_at(w, i, n);
      // The longest match wins, so a short word does not leave the rest of a longer one readable
      // when both start here.
      if (m > best) best = m;
    }
    if (best == 0) {
      i++;
      continue;
    }
    for (int k = i; k < i + best; k++) s_typed[k] = '*';
    masked++;
    i += best;
  }
  if (masked) {
    size_t at = 0;
    for (int i = 0; i < n; i++) {
      char buf[4];
      int l = encode_one(s_typed[i], buf);
      // An asterisk takes one byte, so masking does not lengthen the text. The check keeps room
      // for the terminator even when the input filled the whole capacity without one.
      if (at + static_cast<size_t>(l) + 1 > capacity) break;
      std::memcpy(text + at, buf, static_cast<size_t>(l));
      at += static_cast<size_t>(l);
    }
    text[at] = '\0';
  }
  return masked;
}

// Ends with a terminated out even when text is null. The two buffers must not overlap, because of
// the memcpy.
int rnet_chat_filter_copy(const char *text, char *out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = '\0';
  if (!text) return 0;
  size_t n = strnlen(text, out_size - 1);
  std::memcpy(out, text, n);
  out[n] = '\0';
  return rnet_chat_filter_apply(out, out_size);
}

}  // extern "C"

// Keeps the pointer without copying, so the list must stay valid until the next load has read it;
// null selects the built-in list. That load reads the environment variable again too.
void rnet_chat_filter_reset_for_tests(const char *word_list_text) {
  g_filter.loaded = false;
  g_filter.count = 0;
  g_filter.source = word_list_text;
}
