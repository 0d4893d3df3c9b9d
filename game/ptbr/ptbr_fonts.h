// The game's three fonts as they sit in its ROM image: where each letter's
// tiles are (byte offsets into the image), and the few shapes the fonts lack.
#pragma once
#include <cstdint>

namespace ptbr {

// A letter of two 8 x 8 tiles: the top one and the bottom one.
struct SmallEntry {
  char c;
  uint32_t top, bottom;
};
// A letter of the large font: 16 rows read from four tiles across (rows 0 to
// 7 from tiles 0 to 3, rows 8 to 15 from tiles 4 to 7), starting at bit
// `first_bit` of the first tile, `width` pixels wide.
struct BlueEntry {
  char c;
  uint8_t first_bit, width;
  uint32_t tiles[8];
};

extern const SmallEntry kNativeSmall[55];  // small font, 4 bits a pixel
extern const SmallEntry kNativeWhite[18];  // white menu font, 2 bits a pixel
extern const BlueEntry kNativeBlue[21];    // large title font, 4 bits a pixel
// The white font's digits 3, 4 and 5: 10 rows of 6 bits, bit 5 leftmost.
extern const uint8_t kWhiteDigits[3][10];
// The colour of each row of a built large-font letter.
extern const uint8_t kBlueRowColours[16];

const SmallEntry *find_entry(const SmallEntry *table, int count, uint8_t c);
const BlueEntry *find_blue(uint8_t c);

}  // namespace ptbr
