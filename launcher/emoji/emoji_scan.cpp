// Finding emoji sequences in UTF-8 text. An element is a keycap, a flag (two
// regional indicators), or an emoji with its optional presentation selector,
// skin tone and closed tag sequence; a sequence is elements joined by ZWJ.
#include <algorithm>
#include <iterator>

#include "launcher/emoji/emoji.h"

namespace {

// Both ends belong to the range, so a single code point is written with lo equal to hi.
struct Range {
  uint32_t lo, hi;
};

// Emoji presentation by default.
constexpr Range kEmojiDefault[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Text presentation by default: emoji only with U+FE0F after them.
constexpr Range kTextDefault[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049},   {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328},   {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2},   {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604},   {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620},   {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A},   {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666},   {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2692},   {0x2694, 0x2697},   {0x2699, 0x2699},
    {0x269B, 0x269C},   {0x26A0, 0x26A0},   {0x26A2, 0x26A7},   {0x26B0, 0x26B1},   {0x26C8, 0x26CD},
    {0x26CF, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},   {0x26E9, 0x26E9},   {0x26EB, 0x26F1},
    {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709},   {0x270C, 0x270D},
    {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716},   {0x271D, 0x271D},
    {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747},   {0x2763, 0x2764},
    {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030},   {0x303D, 0x303D},
    {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F202, 0x1F202},
    {0x1F237, 0x1F237},
};

// Finds the first range that starts above cp, so the range just before it is the one that can hold
// cp. This needs the table sorted by lo with no overlaps. For 0x23EA in kEmojiDefault the search
// stops at 0x23F0, and the range before ends at 0x23EC, so it is in; 0x23ED lands on the same
// range and is out.
template <size_t N>
bool in(const Range (&table)[N], uint32_t cp) {
  const Range *r = std::upper_bound(std::begin(table), std::end(table), cp,
                                    [](uint32_t v, const Range &x) { return v < x.lo; });
  return r != std::begin(table) && cp <= (r - 1)->hi;
}

constexpr uint32_t kVs16 = 0xFE0F, kKeycap = 0x20E3, kZwj = 0x200D, kTagEnd = 0xE007F;

bool regional(uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
// These lie inside kEmojiDefault's 0x1F300 to 0x1F64F as well, so a tone with no emoji before it
// is an element by itself.
bool skin_tone(uint32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }
// Stops one short of kTagEnd, which lets the tag loop tell a tag from the closing mark.
bool tag(uint32_t cp) { return cp >= 0xE0020 && cp <= 0xE007E; }

// A cursor over the bytes that decodes one code point at a time.
struct Cursor {
  const uint8_t *p;
  size_t n, at = 0;
  uint32_t peek(size_t *len) const { return emoji_utf8_decode(p + at, n - at, len); }
  // Moves past the next code point only when it is the wanted one; otherwise the cursor stays put,
  // so optional parts can be tried in turn.
  bool take_if(uint32_t want) {
    size_t len = 0;
    if (at < n && peek(&len) == want) return at += len, true;
    return false;
  }
};

}  // namespace

// Sets used to 0 only for empty or null input; used itself must not be null. For E2 9D A4 the lead
// gives 2, the next byte makes 0x9D and the last makes 0x2764, with used 3.
uint32_t emoji_utf8_decode(const uint8_t *b, size_t n, size_t *used) {
  if (!b || n == 0) return *used = 0, 0;
  const uint8_t c = b[0];
  if (c < 0x80) return *used = 1, c;
  size_t len = 0;
  uint32_t cp = 0;
  if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
  // A stray continuation byte, an invalid lead or a sequence cut off by the end of the input
  // counts as one replacement character of one byte, so a caller still moves forward.
  if (len == 0 || n < len) return *used = 1, 0xFFFD;
  for (size_t i = 1; i < len; ++i) {
    // Only the lead is consumed here, so the byte that broke the sequence is read again as a
    // possible lead.
    if ((b[i] & 0xC0) != 0x80) return *used = 1, 0xFFFD;
    cp = (cp << 6) | (b[i] & 0x3F);
  }
  return *used = len, cp;
}

bool emoji_is_text_default(uint32_t cp) { return in(kTextDefault, cp); }

// Returns the byte length of the element that starts exactly at bytes, or 0 when none does.
// Joiners are left to recomp_emoji_scan.
size_t emoji_scan_element(const uint8_t *bytes, size_t available) {
  if (!bytes || available == 0) return 0;
  Cursor c{bytes, available};
  size_t len = 0;
  const uint32_t cp = c.peek(&len);
  c.at = len;
  // These characters are plain text unless U+20E3 closes them. "1" with U+FE0F and U+20E3 takes 1
  // + 3 + 3 = 7 bytes; without the selector it takes 4.
  if (cp == '#' || cp == '*' || (cp >= '0' && cp <= '9')) {
    c.take_if(kVs16);
    return c.take_if(kKeycap) ? c.at : 0;
  }
  // Takes at most two indicators, so four in a row scan as two flags. An unpaired one still counts
  // as an element of 4 bytes.
  if (regional(cp)) {
    size_t next = 0;
    if (c.at < available && regional(c.peek(&next))) c.at += next;
    return c.at;
  }
  if (in(kEmojiDefault, cp)) {
    c.take_if(kVs16);
    size_t next = 0;
    // A tone that is itself the base does not take a second tone.
    if (!skin_tone(cp) && c.at < available && skin_tone(c.peek(&next))) c.at += next;
    // A tag sequence belongs to the element only when it is closed.
    size_t t = c.at, tags = 0;
    // Looks ahead with its own position t and moves the cursor only at the closing mark. An
    // unclosed run of tags, or a closing mark with no tag before it, stays outside the element.
    while (t < available) {
      const uint32_t v = emoji_utf8_decode(bytes + t, available - t, &next);
      if (tag(v)) {
        t += next, ++tags;
        continue;
      }
      if (v == kTagEnd && tags > 0) c.at = t + next;
      break;
    }
    return c.at;
  }
  if (in(kTextDefault, cp)) {
    // Without the selector the character stays text, so a bare U+00A9 gives 0 while U+00A9 U+FE0F
    // gives 2 + 3 = 5 bytes.
    if (!c.take_if(kVs16)) return 0;
    size_t next = 0;
    if (c.at < available && skin_tone(c.peek(&next))) c.at += next;
    return c.at;
  }
  return 0;
}

// Finds the first sequence at or after start, with out_start counted from the beginning of text.
// The outputs are written only when it returns 1. To go on, a caller passes the found start plus
// its length as the next start.
extern "C" int recomp_emoji_scan(const char *text, size_t length, size_t start, size_t *out_start,
                                 size_t *out_length) {
  if (!text || !out_start || !out_length) return 0;
  const auto *b = reinterpret_cast<const uint8_t *>(text);
  for (size_t at = start; at < length;) {
    size_t len = emoji_scan_element(b + at, length - at);
    if (len == 0) {
      size_t step = 0;
      // Skips a whole code point, so the next try does not begin in the middle of a character.
      emoji_utf8_decode(b + at, length - at, &step);
      at += step ? step : 1;
      continue;
    }
    // Join the elements that follow a ZERO WIDTH JOINER; a trailing joiner stays outside.
    for (;;) {
      size_t zl = 0;
      if (at + len >= length || emoji_utf8_decode(b + at + len, length - at - len, &zl) != kZwj) break;
      // The joiner is counted only together with an element after it. Two 4-byte emoji around a
      // 3-byte joiner give 4 + 3 + 4 = 11 bytes.
      const size_t more = emoji_scan_element(b + at + len + zl, length - at - len - zl);
      if (more == 0) break;
      len += zl + more;
    }
    *out_start = at;
    *out_length = len;
    return 1;
  }
  return 0;
}
