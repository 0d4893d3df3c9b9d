// The one-time install: every expected byte and the free area are checked
// first, the art is decoded and checked, then the patches are applied in a
// fixed order, each recorded; unless all of them were recorded everything is
// undone, so the ROM image is either wholly patched or untouched.
#include <cstring>
#include <vector>

#include "game/drav_kings/drav_kings.h"
#include "game/extra_characters/extra_art.h"
#include "game/extra_characters/extra_characters.h"
#include "game/extra_characters/extra_memory.h"
#include "game/extra_characters/extra_state.h"
#include "runtime/translated/translated_program.h"

namespace extra_characters {

// Extends the game's character picker by patching the ROM image. install() compares the sites with
// the expected bytes, decodes the art, and sets rows and cols, from which grid_at() decides which
// ids are offered. picker_tables() turns that grid into neighbour and position tables, which go
// into the free area together with small routines, and the game's code is redirected to them.
// Patches go through Patch(), whose record count decides at the end between keeping them and
// uninstall(). A 0 in the grid is an empty cell.
const uint8_t kGrid[3][7] = {{1, 2, 3, 4, 5, 11, 19}, {6, 7, 8, 9, 10, 12, 0}, {13, 14, 15, 16, 17, 18, 0}};

namespace {

constexpr uint8_t kGridX6[7] = {5, 9, 13, 17, 21, 25, 29}, kGridX7[7] = {3, 7, 11, 15, 19, 23, 27};
constexpr uint8_t kRowTiles2[2] = {15, 20}, kRowTiles3[3] = {12, 16, 20};

constexpr uint32_t kCharacterSites[19] = {0xC21240, 0xC212B5, 0xC68AD5, 0xC68AFE, 0xC68B1C, 0xC68C2F, 0xC68CA5,
                                          0xC68D19, 0xC68D8D, 0xC68DE9, 0xC69ACE, 0xC69BDA, 0xC69C43, 0xC69CB6,
                                          0xC69D1D, 0xC69D6C, 0xC69E1C, 0xC6A560, 0xC6A671};
constexpr uint32_t kColourSites[15] = {0xC212C3, 0xC68AE5, 0xC68B0C, 0xC68B2A, 0xC68C49, 0xC68CBF, 0xC68D33, 0xC68DA7,
                                       0xC69ADF, 0xC69BF4, 0xC69C5D, 0xC69CD0, 0xC69D37, 0xC69E3D, 0xC6A684};
const uint8_t kCharacterTable[3] = {0xC9, 0x62, 0x7E}, kColourTable[3] = {0xD3, 0x62, 0x7E};
const uint8_t kCharacterTableNew[3] = {0x00, 0xF8, 0x7F}, kColourTableNew[3] = {0x14, 0xF8, 0x7F};
const uint8_t kRight[15] = {0x7B, 0x34, 0x10, 0x5D, 0x34, 0x10, 0x86, 0x06, 0x49, 0x05, 0x5B, 0x01, 0x5F, 0x34, 0x10};
const uint8_t kLeft[15] = {0x7F, 0x34, 0x10, 0x5D, 0x34, 0x10, 0x86, 0x05, 0x49, 0x05, 0x5B, 0x0A, 0x5F, 0x34, 0x10};
const uint8_t kVert[11] = {0x5D, 0x34, 0x10, 0x96, 0x06, 0x49, 0x0A, 0x5D, 0x34, 0x10, 0x61};
const uint8_t kPortrait[4] = {0x3A, 0x29, 0x0F, 0xAA};
const uint8_t kInit[5] = {0xBF, 0x5F, 0x62, 0x7E, 0x3A};
const uint8_t kCursorX[4] = {0xBF, 0x76, 0xC9, 0x80}, kCursorY[4] = {0xBF, 0x80, 0xC9, 0x80};
const uint8_t kStockX[10] = {0x05, 0x0A, 0x0F, 0x14, 0x19, 0x05, 0x0A, 0x0F, 0x14, 0x19};
const uint8_t kStockY[10] = {0x0F, 0x0F, 0x0F, 0x0F, 0x0F, 0x14, 0x14, 0x14, 0x14, 0x14};
const uint8_t kSetCharacterSite[6] = {0x9C, 0xE7, 0x0A, 0x9D, 0xC2, 0x16};
const uint8_t kChampionRef[3] = {0xD1, 0x74, 0xC6};

const uint8_t kClamp[11] = {0x3A, 0x29, 0x1F, 0xC9, 0x0A, 0x90, 0x02, 0xA9, 0x00, 0xAA, 0x6B};
const uint8_t kStageInit[16] = {0xBF, 0x5F, 0x62, 0x7E, 0x9F, 0x28, 0xF8, 0x7F,
                                0xC9, 0x0B, 0x90, 0x02, 0xA9, 0x01, 0x3A, 0x6B};
const uint8_t kSetCharacter[13] = {0x9C, 0xE7, 0x0A, 0xC9, 0x0A, 0x90, 0x02, 0xA9, 0x00, 0x9D, 0xC2, 0x16, 0x6B};
// Bytes 1 to 3 here and in the three call sequences below hold an address in the free area, low
// byte first: $C26110 is where install() writes t.x, and $C26088 is where it writes kClamp. Moving
// a table or routine means changing both places.
const uint8_t kCursorXNew[4] = {0xBF, 0x10, 0x61, 0xC2}, kCursorYNew[4] = {0xBF, 0x24, 0x61, 0xC2};
const uint8_t kClampCall[4] = {0x22, 0x88, 0x60, 0xC2};
const uint8_t kInitCall[5] = {0x22, 0x94, 0x60, 0xC2, 0xEA};
const uint8_t kSetCharacterCall[6] = {0x22, 0xA4, 0x60, 0xC2, 0xEA, 0xEA};
// The same tile rows as the first two of kRowTiles3: the stock rows move up to make room for a
// third.
const uint8_t kRowsUp[10] = {0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x10, 0x10, 0x10, 0x10, 0x10};
const uint8_t kChampionRefNew[3] = {0x40, 0x61, 0xC2};

// Has to hold zeros before the install. The routines and tables written there run from $C26088 to
// $C26153 without overlapping, inside the area's end at $C2615F.
constexpr uint32_t kFreeArea = 0xC26040, kFreeBytes = 0x120;

// The sites the install reads before it changes anything.
std::vector<tnd::RomSite> ExpectedSites() {
  std::vector<tnd::RomSite> s;
  for (uint32_t a : kCharacterSites) s.push_back({a, kCharacterTable, kCharacterTable, 3});
  for (uint32_t a : kColourSites) s.push_back({a, kColourTable, kColourTable, 3});
  s.push_back({0xC68C02, kRight, kRight, 15});
  s.push_back({0xC68C78, kLeft, kLeft, 15});
  s.push_back({0xC68CEE, kVert, kVert, 11});
  s.push_back({0xC68D62, kVert, kVert, 11});
  s.push_back({0xC213E7, kPortrait, kPortrait, 4});
  s.push_back({0xC21356, kPortrait, kPortrait, 4});
  s.push_back({0xC42A3C, kInit, kInit, 5});
  s.push_back({0xC0C93A, kCursorX, kCursorX, 4});
  s.push_back({0xC0C941, kCursorY, kCursorY, 4});
  s.push_back({0xC212D2, kStockX, kStockX, 10});
  s.push_back({0xC212DC, kStockY, kStockY, 10});
  s.push_back({0xC43BDF, kSetCharacterSite, kSetCharacterSite, 6});
  s.push_back({0xC67971, kChampionRef, kChampionRef, 3});
  // Static, because the returned list keeps a pointer to it after the function has ended.
  static const uint8_t kFree[kFreeBytes] = {};
  s.push_back({kFreeArea, nullptr, kFree, kFreeBytes});
  return s;
}

// The recording patch: the replaced bytes go into the next record first; with
// every record in use the patch is skipped (and the count then falls short).
void Patch(uint32_t address, const uint8_t *bytes, uint32_t length) {
  uint8_t current[32];
  // A patch longer than the buffer is dropped without a record, so the final count falls short and
  // the install is undone.
  if (length > sizeof current) return;
  for (uint32_t i = 0; i < length; i++) current[i] = Rom(address + i);
  const tnd::RomSite site = {address, current, bytes, length};
  tnd::rom_patch_apply(&g_state.patches, &site, 1);
}

// The cursor-step sequence that reads the next cursor value from a
// neighbour table.
void MovePatch(uint32_t site, uint32_t table, uint8_t skip) {
  // Just the low byte of table is used; the other two are fixed, so a neighbour table must start
  // between $C26000 and $C260FF. At the two horizontal sites 15 bytes are checked but 11 replaced,
  // so the last four stay.
  const uint8_t bytes[11] = {0x36, 0x34, 0x10, uint8_t(table), 0x60, 0xC2, 0x5F, 0x34, 0x10, 0x45, skip};
  Patch(site, bytes, 11);
}

bool Offered(uint32_t id) {
  const State &st = g_state;
  if (id >= 1 && id <= 10) return true;
  if (id == 11 || id == 12) return st.tnd_extras;
  if (id == 19) return st.tnd_extras && st.grelkor_ready;
  if (id >= 13 && id <= 18) return st.rows == 3;
  return false;
}

}  // namespace

// Returns 0 outside the grid, for an empty cell and for an id that is not offered, so callers need
// a single test. The answer depends on rows, cols and the ready flags, which must be set first.
uint32_t grid_at(uint32_t row, uint32_t column) {
  if (row >= 3 || column >= 7 || column >= g_state.cols) return 0;
  const uint32_t id = kGrid[row][column];
  return Offered(id) ? id : 0;
}

PickerTables picker_tables() {
  PickerTables t;
  std::memset(&t, 0, sizeof t);
  const uint32_t rows = g_state.rows >= 1 && g_state.rows <= 3 ? g_state.rows : 2;
  const uint32_t cols = g_state.cols >= 1 && g_state.cols <= 7 ? g_state.cols : 7;
  const uint8_t *xs = cols == 7 ? kGridX7 : kGridX6;
  const uint8_t *ys = rows == 3 ? kRowTiles3 : kRowTiles2;
  for (uint32_t r = 0; r < rows; r++)
    for (uint32_t c = 0; c < cols; c++) {
      const uint32_t n = grid_at(r, c);
      if (!n) continue;
      // The cell itself when nothing else is in its row or column.
      for (uint32_t k = 1; k <= cols; k++)
        if (uint32_t m = grid_at(r, (c + k) % cols)) { t.right[n] = uint8_t(m); break; }
      for (uint32_t k = 1; k <= cols; k++)
        if (uint32_t m = grid_at(r, (c + cols - k) % cols)) { t.left[n] = uint8_t(m); break; }
      for (uint32_t k = 1; k <= rows; k++)
        if (uint32_t m = grid_at((r + k) % rows, c)) { t.down[n] = uint8_t(m); break; }
      for (uint32_t k = 1; k <= rows; k++)
        if (uint32_t m = grid_at((r + rows - k) % rows, c)) { t.up[n] = uint8_t(m); break; }
      // Positions are indexed by id - 1 but neighbours by id, hence 19 and 20 entries. Tile column
      // 3 becomes x = 24, and tile row 12 becomes y = 120.
      t.x[n - 1] = uint8_t(xs[c] * 8);
      t.y[n - 1] = uint8_t(ys[r] * 8 + 24);
    }
  return t;
}

uint32_t patch_count() { return uint32_t(g_state.patches.count); }

void uninstall() {
  tnd::rom_patch_undo(&g_state.patches);
  g_state.patched = false;
  g_state.installed = false;
}

void install() {
  State &st = g_state;
  // Set before the checks, so an install that stops early also counts as done.
  st.installed = true;
  const std::vector<tnd::RomSite> expected = ExpectedSites();
  if (!tnd::rom_sites_match(expected.data(), expected.size())) return;

  st.art_ready = decompress(0xCC289D, st.archive, kArchiveBytes, 0xCC40E4) && check_art();
  if (!st.art_ready) return;
  // Unlike the archive art, these two are optional: a failure clears their flag and the install
  // goes on. Offered() then leaves out id 19 if its art is missing.
  st.champion_ready = decompress(0xD6D871, st.champion, kChampionBytes, 0xD6E0BB) && check_champion();
  st.grelkor_ready = decompress(0xCC657D, st.grelkor, kGrelkorBytes, 0xCC8001) && check_grelkor();

  const bool drav = DravKingsReady();
  // Must come before picker_tables(), which reads the grid's size and the offered ids from the
  // state.
  st.rows = drav ? 3 : 2;
  st.cols = st.tnd_extras ? 7 : 6;
  if (!drav && !st.tnd_extras) return;  // nothing to offer

  for (uint32_t a : kCharacterSites) Patch(a, kCharacterTableNew, 3);
  for (uint32_t a : kColourSites) Patch(a, kColourTableNew, 3);
  const PickerTables t = picker_tables();
  Patch(0xC260C0, t.right, 20);
  Patch(0xC260D4, t.left, 20);
  Patch(0xC260E8, t.down, 20);
  Patch(0xC260FC, t.up, 20);
  Patch(0xC26110, t.x, 19);
  Patch(0xC26124, t.y, 19);
  Patch(0xC26088, kClamp, 11);
  Patch(0xC26094, kStageInit, 16);
  const uint8_t *xs = st.cols == 7 ? kGridX7 : kGridX6;
  // The ten stock portraits form two rows of five, so the first five columns appear twice.
  const uint8_t stock_x[10] = {xs[0], xs[1], xs[2], xs[3], xs[4], xs[0], xs[1], xs[2], xs[3], xs[4]};
  Patch(0xC212D2, stock_x, 10);
  if (st.rows == 3) Patch(0xC212DC, kRowsUp, 10);
  Patch(0xC0C93A, kCursorXNew, 4);
  Patch(0xC0C941, kCursorYNew, 4);
  MovePatch(0xC68C02, 0xC260C0, 16);
  MovePatch(0xC68C78, 0xC260D4, 16);
  MovePatch(0xC68CEE, 0xC260FC, 14);
  MovePatch(0xC68D62, 0xC260E8, 14);
  Patch(0xC213E7, kClampCall, 4);
  Patch(0xC21356, kClampCall, 4);
  Patch(0xC42A3C, kInitCall, 5);
  Patch(0xC260A4, kSetCharacter, 13);
  Patch(0xC43BDF, kSetCharacterCall, 6);
  uint8_t champions[20];
  // Copies entries 0 to 8 and gives ids 9 to 19 the value of entry 0, so the longer table has a
  // value for each of its 20 indexes.
  for (uint32_t i = 0; i < 20; i++) champions[i] = Rom(0xC674D1 + (i < 9 ? i : 0));
  Patch(0xC26140, champions, 20);
  Patch(0xC67971, kChampionRefNew, 3);

  // Counts the records: 34 table references, 6 tables, 3 routines, 10 stock x bytes, 2 cursor
  // references, 4 moves, 4 calls, the champion table and its reference make 56. The raised rows
  // add one with three rows. Adding or removing a patch means changing these numbers.
  st.patched = patch_count() == (st.rows == 3 ? 57u : 56u);
  if (st.patched) {
    drav_anchor();
    return;
  }
  uninstall();
  // uninstall() has just cleared the flag.
  st.installed = true;  // no retry before the next reset
}

}  // namespace extra_characters
