// Colour emoji for the launcher's texts: a UTF-8 scanner that finds emoji
// sequences (keycaps, flags, skin tones, tag sequences, ZWJ sequences), a
// rasteriser that draws one sequence in colour with FreeType and HarfBuzz
// from the colour emoji font, and the flag sheet: the launcher's own image of
// national flags, a 26 x 26 grid indexed by the two letters of a region code.
// Every result is an RGBA image with straight alpha; every failure is 0 and
// the caller shows the plain text. UI thread only.
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// One rendered image: w x h pixels of R, G, B, A (straight alpha), rows top
// to bottom, owned by the record until recomp_emoji_free.
struct RecompEmojiImage {
  int32_t w;
  int32_t h;
  uint8_t *pixels;
};

// 1 when an emoji sequence begins at or after `start` (its offset and byte
// length written out); 0 when there is none (outputs untouched) or an argument is null.
int recomp_emoji_scan(const char *text, size_t length, size_t start, size_t *out_start, size_t *out_length);
// Draws the sequence `px` pixels high: from the flag sheet when it is one flag
// the sheet has, else with the colour back end. 1 with the image; 0 with out cleared.
int recomp_emoji_render(const char *text, size_t length, int px, RecompEmojiImage *out);
// Releases the pixels and clears the record; null is allowed.
void recomp_emoji_free(RecompEmojiImage *image);
// "freetype" when the colour back end works, else "none" (probes once).
const char *recomp_emoji_backend_name(void);
int recomp_emoji_backend_available(void);
// The colour back end itself: the colour emoji font through FreeType, the
// sequence shaped by HarfBuzz (so ZWJ sequences, flags and skin tones join).
int recomp_emoji_render_freetype(const char *text, size_t length, int px, RecompEmojiImage *out);
// The font file the back end opens (a copy is kept); null or empty restores
// the system's colour emoji font. Forgets the open font and the probe.
void recomp_emoji_set_font_path(const char *path);
// "freetype" when the font opened, else "none".
const char *recomp_emoji_freetype_name(void);

// Loads the flag sheet (PNG, both sides positive multiples of 26); 1 when it
// replaced the earlier sheet, 0 otherwise (the earlier sheet stays).
int recomp_emoji_flags_load(const char *path);
// The same from pixels already in memory (RGBA, w x h); the pixels are copied.
int recomp_emoji_flags_load_pixels(const uint8_t *rgba, int w, int h);
// Forgets the sheet (tests).
void recomp_emoji_flags_unload(void);
int recomp_emoji_flags_available(void);
// 1 when a sheet is loaded, both are letters (either case) and the cell holds a flag.
int recomp_emoji_flags_has(char first, char second);
// 1 when the text is exactly one flag: two regional indicator symbols (8 bytes);
// the letters 'A'..'Z' go to the outputs that are not null.
int recomp_emoji_flags_code(const char *text, size_t length, char *out_first, char *out_second);
// The flag `px` high, its width from the cell's aspect, area-averaged from the cell.
int recomp_emoji_flags_render(char first, char second, int px, RecompEmojiImage *out);

}  // extern "C"

// One UTF-8 code point: its value and bytes used (0 and 0 for no bytes; U+FFFD
// and 1 for a stray or cut sequence; overlong forms are taken as they stand).
uint32_t emoji_utf8_decode(const uint8_t *bytes, size_t available, size_t *used);
// The byte length of one emoji element at the start of the bytes, 0 when none.
size_t emoji_scan_element(const uint8_t *bytes, size_t available);
// Code points that are emoji only when U+FE0F follows.
bool emoji_is_text_default(uint32_t cp);

// Area-averages an RGBA image (straight alpha) of sw x sh to dw x dh: each
// output pixel takes the source pixels its area covers, colour weighted by
// alpha. `src_stride` is in bytes; `dst` holds dw * dh * 4 bytes.
void emoji_area_average(const uint8_t *src, int sw, int sh, size_t src_stride, uint8_t *dst, int dw, int dh);
