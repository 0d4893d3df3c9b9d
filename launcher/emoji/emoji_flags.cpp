// The flag sheet: a 26 x 26 grid of national flags (row: the region code's
// first letter, column: its second), loaded once per launcher run, and the
// flags drawn from it at any height.
#include <stb/stb_image.h>

#include <cstring>
#include <memory>

#include "launcher/emoji/emoji.h"

namespace {

// Null means no sheet is loaded; the sizes below describe this buffer and change together with it.
std::unique_ptr<uint8_t[]> g_sheet;
int g_sheet_w = 0;
int g_cell_w = 0, g_cell_h = 0;
// Filled once by adopt(), so asking for a flag does not scan pixels.
bool g_present[26][26] = {};

bool letter_index(char c, int *out) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return false;
  *out = c - 'A';
  return true;
}

// Exact multiples of 26 give each cell a whole number of pixels, at least 1 x 1.
bool sheet_size_ok(int w, int h) { return w >= 26 && h >= 26 && w % 26 == 0 && h % 26 == 0; }

// On a 260 x 260 sheet cells are 10 x 10, so row 1, column 2 starts at (1 * 10 * 260 + 2 * 10) * 4
// = byte 10480.
const uint8_t *cell_origin(int row, int col) {
  return g_sheet.get() + (size_t(row) * g_cell_h * g_sheet_w + size_t(col) * g_cell_w) * 4;
}

// Takes ownership of the pixels. The sizes must be set before the scan, because cell_origin reads
// them.
void adopt(std::unique_ptr<uint8_t[]> px, int w, int h) {
  g_sheet = std::move(px);
  g_sheet_w = w;
  g_cell_w = w / 26;
  g_cell_h = h / 26;
  for (int r = 0; r < 26; ++r)
    for (int c = 0; c < 26; ++c) {
      // One pixel with non-zero alpha makes the cell a flag, and the scan stops there.
      bool any = false;
      const uint8_t *o = cell_origin(r, c);
      for (int y = 0; y < g_cell_h && !any; ++y)
        for (int x = 0; x < g_cell_w && !any; ++x) any = o[(size_t(y) * g_sheet_w + x) * 4 + 3] != 0;
      g_present[r][c] = any;
    }
}

}  // namespace

extern "C" {

int recomp_emoji_flags_load_pixels(const uint8_t *rgba, int w, int h) {
  if (!rgba || !sheet_size_ok(w, h)) return 0;
  const size_t bytes = size_t(w) * h * 4;
  // Allocated before anything global changes, so a failure leaves the earlier sheet in use.
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[bytes]);
  if (!copy) return 0;
  std::memcpy(copy.get(), rgba, bytes);
  adopt(std::move(copy), w, h);
  return 1;
}

int recomp_emoji_flags_load(const char *path) {
  if (!path || !path[0]) return 0;
  int w = 0, h = 0, comp = 0;
  // 16-bit PNG channels come back as their high byte.
  stbi_uc *px = stbi_load(path, &w, &h, &comp, 4);
  if (!px) return 0;
  // The pixels are copied, so the decoder's buffer is freed whether or not the sheet was accepted.
  const int ok = recomp_emoji_flags_load_pixels(px, w, h);
  stbi_image_free(px);
  return ok;
}

void recomp_emoji_flags_unload(void) {
  g_sheet.reset();
  g_sheet_w = g_cell_w = g_cell_h = 0;
  std::memset(g_present, 0, sizeof g_present);
}

int recomp_emoji_flags_available(void) { return g_sheet ? 1 : 0; }

int recomp_emoji_flags_has(char first, char second) {
  int r = 0, c = 0;
  if (!letter_index(first, &r) || !letter_index(second, &c)) return 0;
  return g_sheet && g_present[r][c] ? 1 : 0;
}

int recomp_emoji_flags_code(const char *text, size_t length, char *out_first, char *out_second) {
  if (!text || length != 8) return 0;
  const auto *b = reinterpret_cast<const uint8_t *>(text);
  // Each symbol is F0 9F 87 followed by A6 to BF, for A to Z; last bytes A9 and AA give 'D' and
  // 'E'.
  for (int i = 0; i < 8; i += 4)
    if (b[i] != 0xF0 || b[i + 1] != 0x9F || b[i + 2] != 0x87 || b[i + 3] < 0xA6 || b[i + 3] > 0xBF) return 0;
  if (out_first) *out_first = static_cast<char>(b[3] - 0xA6 + 'A');
  if (out_second) *out_second = static_cast<char>(b[7] - 0xA6 + 'A');
  return 1;
}

int recomp_emoji_flags_render(char first, char second, int px, RecompEmojiImage *out) {
  if (!out) return 0;
  *out = RecompEmojiImage{};
  int r = 0, c = 0;
  if (!letter_index(first, &r) || !letter_index(second, &c) || !g_sheet || !g_present[r][c] || px <= 0) return 0;
  // Rounded to the nearest pixel: a 30 x 20 cell at px 15 gives 22.5, so 23. A very narrow cell
  // can round to 0, which is refused below.
  const int w = static_cast<int>(double(px) * g_cell_w / g_cell_h + 0.5);
  if (w <= 0) return 0;
  uint8_t *pixels = new (std::nothrow) uint8_t[size_t(w) * px * 4];
  if (!pixels) return 0;
  // The stride is a full sheet row, not a cell row, so each step down stays in the same cell. The
  // caller releases the pixels with recomp_emoji_free, whose delete[] matches the new[] above.
  emoji_area_average(cell_origin(r, c), g_cell_w, g_cell_h, size_t(g_sheet_w) * 4, pixels, w, px);
  *out = RecompEmojiImage{w, px, pixels};
  return 1;
}

}  // extern "C"
