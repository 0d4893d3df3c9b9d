/*
 * Draws character figures into the shared canvas and finds the sprites the game itself drew for an
 * object. A table lookup turns an animation and a step into a piece list, and Compose paints that
 * list tile by tile from an unpacked archive or straight from ROM. match_native works the other
 * way: it takes an object's recent frame pointers and looks for their pieces in OAM. The pose
 * helpers keep their timing in g_poses, measured against the console's frame counter. Drawing adds
 * to whatever g_blocks.canvas holds, so callers of the composers clear it first when they want a
 * fresh figure.
 */
#include "game/extra_characters/extra_compose.h"

#include <cstring>

#include "game/drav_kings/vrl_rom.h"
#include "game/extra_characters/extra_art.h"
#include "game/extra_characters/extra_frame.h"
#include "game/extra_characters/extra_memory.h"
#include "game/extra_characters/extra_state.h"
#include "ppu/ppu.h"
#include "runtime/console/snes.h"
#include "runtime/translated/translated_program.h"

namespace extra_characters {

namespace {

// Where the 32 bytes of an 8x8 tile come from.
struct TileSource {
  // Null selects the ROM, which is why compose_pieces must return early on a null archive.
  const uint8_t *archive = nullptr;  // a block archive, or null for the ROM
  uint32_t size = 0;
  uint32_t sheet = 0;
};

// The 32 bytes of a tile into out; false when it lies beyond the archive.
bool FetchTile(const TileSource &src, uint32_t offset, uint8_t *out) {
  if (src.archive) {
    if (offset + 32 > src.size) return false;
    std::memcpy(out, src.archive + offset, 32);
    return true;
  }
  for (uint32_t k = 0; k < 32; k++) out[k] = Rom(src.sheet + offset + k);
  return true;
}

// Tile u of a 16-tile-wide sheet regrouped into 16x16 blocks of 128 bytes.
uint32_t ArchiveOffset(uint32_t u) {
  // Each block stores its left column before its right one: top left, bottom left, top right,
  // bottom right. Tile 35 is in block row 1, block column 1, so block 9 starts at 1152; it is the
  // top right tile, which adds 64 and gives 1216.
  return ((u / 32) * 8 + (u % 16) / 2) * 128 + 32 * ((u / 16) % 2 + 2 * (u % 2));
}

// Tiles are planar with four bits per pixel: bytes 0 to 15 hold planes 0 and 1, bytes 16 to 31
// planes 2 and 3, and bit 7 is the leftmost pixel. Value 0 is transparent and leaves the canvas as
// it was.
void DrawTile(const uint8_t *t, int32_t x, int32_t y, bool hflip, bool vflip) {
  for (int r = 0; r < 8; r++) {
    const int sr = vflip ? 7 - r : r;
    const int cy = y + r;
    if (cy < 0 || cy >= Blocks::kRows) continue;
    for (int c = 0; c < 8; c++) {
      const int sc = hflip ? 7 - c : c, bit = 7 - sc;
      const uint8_t v = uint8_t((t[2 * sr] >> bit & 1) | (t[2 * sr + 1] >> bit & 1) << 1 |
                                (t[16 + 2 * sr] >> bit & 1) << 2 | (t[17 + 2 * sr] >> bit & 1) << 3);
      const int cx = x + c;
      if (v && cx >= 0 && cx < Blocks::kColumns) g_blocks.canvas[cy][cx] = v;
    }
  }
}

// A list is a count byte followed by 7-byte pieces: x word, y word, tile word, flags. It is walked
// backwards so that earlier pieces are painted last and end up on top, as lower sprite numbers do
// on the console.
void Compose(uint32_t list, const TileSource &src, int32_t x, int32_t y, bool small_pieces, uint32_t mask) {
  const uint32_t n = Rom(list);
  for (uint32_t i = n; i-- > 0;) {
    // The mask covers the first 32 pieces; later ones are drawn whatever it says.
    if (i < 32 && !(mask >> i & 1)) continue;
    const uint32_t p = list + 1 + 7 * i;
    const int32_t px = int16_t(Rom16(p)), py = int16_t(Rom16(p + 2));
    const uint16_t tile = Rom16(p + 4);
    const uint8_t flags = Rom(p + 6);
    const bool large = flags & 1, hflip = flags & 0x40, vflip = flags & 0x80;
    // Without small_pieces, 8x8 pieces starting more than one pixel below the origin are left out.
    if (!large && py > 1 && !small_pieces) continue;
    const int span = large ? 2 : 1;
    for (int r = 0; r < span; r++)
      for (int c = 0; c < span; c++) {
        // Flipping a large piece swaps its four tiles here, while DrawTile mirrors the pixels
        // inside each one.
        const int cc = large && hflip ? 1 - c : c, rr = large && vflip ? 1 - r : r;
        uint8_t bytes[32];
        uint32_t offset;
        // ROM sheets are plain rows of 16 tiles, 512 bytes per row, and tile bit 8 selects the
        // second 256 tiles. Tile 0x112 at r = 1, c = 1 gives 576 + 8192 + 32 + 512 = 9312.
        if (src.archive)
          offset = ArchiveOffset(uint32_t(tile) + 16u * uint32_t(r) + uint32_t(c));
        else
          offset = 32u * (tile & 0xFF) + 8192u * (tile >> 8 & 1) + 32u * uint32_t(c) + 512u * uint32_t(r);
        if (!FetchTile(src, offset, bytes)) continue;
        DrawTile(bytes, x + px + 8 * cc, y + py + 8 * rr, hflip, vflip);
      }
  }
}

constexpr uint32_t kAnimBase[2] = {30, 43};
// Pairs of frame id and duration in frames. The first 19 last 62 frames together; the last entry
// is the resting frame, and its 255 is not counted.
constexpr uint8_t kDeathSteps[20][2] = {{152, 6}, {153, 4}, {154, 4}, {155, 4}, {156, 4}, {157, 4}, {158, 4},
                                        {159, 2}, {160, 2}, {161, 2}, {162, 2}, {163, 2}, {164, 2}, {165, 2},
                                        {166, 3}, {167, 3}, {166, 3}, {167, 3}, {168, 6}, {169, 255}};

struct Piece {
  int32_t x, y;
  bool large;
};

// High OAM packs two bits per sprite, four sprites to a byte: the ninth X bit, then the size bit.
int EntryX(const Ppu *ppu, int n) {
  return (ppu->oam[2 * n] & 0xFF) | (ppu->high_oam[n >> 2] >> (2 * (n & 3)) & 1) << 8;
}
bool EntryLarge(const Ppu *ppu, int n) { return ppu->high_oam[n >> 2] >> (2 * (n & 3)) & 2; }
int EntryY(const Ppu *ppu, int n) { return ppu->oam[2 * n] >> 8; }
int EntryPalette(const Ppu *ppu, int n) { return ppu->oam[2 * n + 1] >> 9 & 7; }

// One trial offset: how many pieces find an entry, and which.
int Trial(const Ppu *ppu, const Piece *pieces, int n, int32_t palette, int32_t d, int32_t e, int32_t *out) {
  // An entry serves one piece only, so two pieces at the same place need two entries.
  bool used[128] = {};
  int matched = 0;
  for (int k = 0; k < n; k++) {
    // Positions wrap as sprite coordinates do, X at 512 and Y at 256.
    const int x = (d + pieces[k].x) & 0x1FF, y = (e + pieces[k].y) & 0xFF;
    for (int j = 0; j < 128; j++) {
      if (used[j] || entry_hidden(ppu, j) || EntryPalette(ppu, j) != palette || EntryLarge(ppu, j) != pieces[k].large)
        continue;
      if (EntryX(ppu, j) != x || EntryY(ppu, j) != y) continue;
      used[j] = true;
      out[matched++] = j;
      break;
    }
  }
  return matched;
}

}  // namespace

Poses g_poses;

// Type is the character id minus 1. The canvas is cleared even when the result is false, and types
// 10, 11 and 18 return true with a blank canvas if their piece list is missing.
bool compose_grid_figure(uint32_t type) {
  clear_canvas();
  const State &st = g_state;
  if (type == 10 || type == 11) {
    const uint32_t list = step_piece_list(kArchiveAnimations, kArchiveFrames, kAnimBase[type - 10] + 1, 0);
    if (list) compose_pieces(list, st.archive, kArchiveBytes, 16, 42, true, 0xFFFFFFFFu);
    return true;
  }
  if (type >= 12 && type <= 17) {
    if (st.rows != 3) return false;
    static uint8_t picture[32 * 32];
    if (!VrlFrame(int(type - 12), 6, picture)) return false;
    int left = 32, right = -1, bottom = -1;
    for (int i = 0; i < 32; i++)
      for (int j = 0; j < 32; j++)
        if (picture[32 * i + j]) {
          if (j < left) left = j;
          if (j > right) right = j;
          bottom = i;
        }
    if (bottom < 0) return false;
    for (int i = 0; i < 32; i++)
      for (int j = 0; j < 32; j++) {
        // The lowest painted row lands on row 49 and the middle of the painted width on column 16.
        // With left 8, right 23 and bottom 29, columns stay put and rows move down by 20.
        const int r = 49 + i - bottom, c = 16 + j - (left + right + 1) / 2;
        if (picture[32 * i + j] && r >= 0 && r < Blocks::kRows && c >= 0 && c < Blocks::kColumns)
          g_blocks.canvas[r][c] = picture[32 * i + j];
      }
    return true;
  }
  if (type == 18 && st.grelkor_ready) {
    const uint32_t list = step_piece_list(kGrelkorAnimations, kGrelkorFrames, 58, 2);
    // The measured centre and bottom are subtracted so this figure shares the column 16 and row 49
    // anchor.
    if (list) compose_pieces(list, st.grelkor, kGrelkorBytes, 16 - st.grelkor_cx, 49 - st.grelkor_bottom, true, 0xFFFFFFFFu);
    return true;
  }
  return false;
}

int match_native(const Ppu *ppu, uint32_t o, int32_t palette, int32_t *slots, int32_t *dx, int32_t *dy,
                 int32_t *bottom) {
  if (!ppu || !slots || o >= 96 || (o & 1)) return 0;
  uint32_t candidates[4];
  int count = 0;
  // Earlier pointers are tried too, so sprites still showing a previous frame can be found. Zero
  // and repeated pointers are dropped, leaving four candidates at most.
  const uint32_t current = uint32_t(Ram(0x2F4A + o)) << 16 | uint16_t(Ram16(0x2EEA + o));
  const uint32_t *history = g_state.frame_history[o / 2];
  for (uint32_t v : {current, history[0], history[1], history[2]}) {
    bool seen = v == 0;
    for (int k = 0; k < count; k++) seen |= candidates[k] == v;
    if (!seen) candidates[count++] = v;
  }
  const int32_t sx = Ram16(0x055F + o), sy = Ram16(0x05BF + o);
  int best = 0;
  for (int c = 0; c < count; c++) {
    const uint32_t frame = candidates[c];
    // Skips work RAM and, below bank 0xC0, the lower half of each bank: 0x801234 is rejected,
    // 0x809234 kept.
    if ((frame >= 0x7E0000 && frame <= 0x7FFFFF) || (frame < 0xC00000 && !(frame & 0x8000))) continue;
    const int n = Rom(frame);
    if (n == 0 || n > 16) continue;
    Piece pieces[16];
    // The foot is the lowest piece edge relative to the object: a large piece at -8 and a small
    // one at 4 give 12.
    int32_t foot = -32768;
    for (int k = 0; k < n && k < 16; k++) {
      const uint32_t p = frame + 1 + 7 * uint32_t(k);
      const bool large = Rom(p + 6) & 1;
      const int32_t py = int16_t(Rom16(p + 2));
      pieces[k] = {sx + int16_t(Rom16(p)), sy + py, large};
      if (py + (large ? 16 : 8) > foot) foot = py + (large ? 16 : 8);
    }
    int32_t trial[16], won[16];
    int won_count = Trial(ppu, pieces, n, palette, 0, 0, won), won_d = 0, won_e = 0;
    for (int j = 0; j < 128 && won_count < n; j++) {
      if (entry_hidden(ppu, j) || EntryPalette(ppu, j) != palette || EntryLarge(ppu, j) != pieces[0].large) continue;
      // Each fitting entry proposes the shift that would put piece 0 on it. The shift wraps, so
      // 507 in X means 5 pixels left.
      const int d = (EntryX(ppu, j) - pieces[0].x) & 0x1FF, e = (EntryY(ppu, j) - pieces[0].y) & 0xFF;
      if (!d && !e) continue;
      const int got = Trial(ppu, pieces, n, palette, d, e, trial);
      if (got > won_count) {
        won_count = got;
        won_d = d;
        won_e = e;
        std::memcpy(won, trial, sizeof(int32_t) * size_t(got));
      }
    }
    // At least half the pieces must match, so 3 of 5 pass and 2 do not. On a tie the earlier, more
    // recent candidate stays.
    if (2 * won_count < n || won_count <= best) continue;
    best = won_count;
    std::memcpy(slots, won, sizeof(int32_t) * size_t(won_count));
    if (dx) *dx = won_d;
    if (dy) *dy = won_e;
    if (bottom) *bottom = foot;
    if (won_count == n) break;
  }
  return best;
}

// The groups do not overlap, so at most one sets both values: animation 45 gives pose 6 with sub
// 2. Anything not listed keeps pose 4 and sub 1.
int drav_pose(uint32_t a, int *sub) {
  struct Group {
    uint32_t first, last;
    int pose;
  };
  static const Group kGroups[] = {{1, 4, 1},    {5, 8, 0},    {9, 12, 0},   {13, 16, 0},  {17, 20, 0},  {27, 30, 0},
                                  {35, 38, 0},  {66, 69, 0},  {70, 73, 0},  {74, 77, 0},  {23, 26, 10}, {39, 42, 2},
                                  {51, 54, 2},  {59, 62, 2},  {43, 46, 6},  {55, 58, 6},  {47, 50, 5}};
  int s = 1, pose = 4;
  for (const Group &g : kGroups)
    if (a >= g.first && a <= g.last) {
      s = int(a - g.first);
      pose = g.pose;
    }
  if (a == 21 || a == 32) pose = 3;
  if (a == 22) pose = 7;
  if (a == 31) pose = 9;
  if (a == 33) pose = 8;
  if (sub) *sub = s;
  return pose;
}

uint32_t pose_age(int seat, uint8_t tag) {
  if (seat < 0 || seat > 4) return 0;
  const uint32_t now = snes_frame_counter;
  Poses &p = g_poses;
  // Unsigned subtraction keeps the ages right when the frame counter wraps. A different tag, or
  // three frames without a call, restarts the age at 0.
  if (tag == p.last[seat] && now - p.seen[seat] < 3) {
    p.seen[seat] = now;
    return now - p.since[seat];
  }
  p.since[seat] = p.seen[seat] = now;
  p.last[seat] = tag;
  return 0;
}

bool trapped_by_bomb(int seat) {
  if (seat < 0 || seat > 4) return false;
  const uint32_t c = Ram(0x16AA + uint32_t(seat));
  if (c <= 16 || c >= 191) return false;
  // The four neighbours of cell c in rows of 16: left, right, above and below. All must be at
  // least 0x20 and one must have bit 6 set, so 0x20, 0x20, 0x20, 0x40 is true and four times 0x20
  // is false.
  const uint8_t around[4] = {Ram(0x1051 + c), Ram(0x1053 + c), Ram(0x1042 + c), Ram(0x1062 + c)};
  bool bit6 = false;
  for (uint8_t v : around) {
    if (v < 0x20) return false;
    bit6 |= (v & 0x40) != 0;
  }
  return bit6;
}

uint32_t grelkor_death_frame(int seat) {
  if (seat < 0 || seat > 4 || !g_poses.death_seen[seat]) return 152;
  const uint32_t t = snes_frame_counter - g_poses.death_start[seat];
  if (t < 6) return 152;
  uint32_t end = 0;
  // Adds up durations until they pass t: at t = 10 the sums 6 and 10 are not enough, 14 is, and
  // the frame is 154.
  for (int k = 0; k < 19; k++) {
    end += kDeathSteps[k][1];
    if (t < end) return kDeathSteps[k][0];
  }
  return 169;
}

void clear_canvas() { std::memset(g_blocks.canvas, 0, sizeof g_blocks.canvas); }

// An empty canvas gives top 64 and bottom -1, so callers can tell it by bottom being less than
// top.
int canvas_top() {
  for (int r = 0; r < Blocks::kRows; r++)
    if (!row_empty(uint32_t(r))) return r;
  return Blocks::kRows;
}
int canvas_bottom() {
  for (int r = Blocks::kRows - 1; r >= 0; r--)
    if (!row_empty(uint32_t(r))) return r;
  return -1;
}

uint32_t step_piece_list(uint32_t animation_pointer, uint32_t frame_pointer, uint32_t animation, uint32_t step) {
  if (animation < 1) return 0;
  const uint32_t animations = uint32_t(Rom(animation_pointer + 2)) << 16 | Rom16(animation_pointer);
  const uint32_t frames = uint32_t(Rom(frame_pointer + 2)) << 16 | Rom16(frame_pointer);
  // Both tables hold 16-bit offsets within their own bank, and animations and frame ids count from
  // 1. Animation 31 reads the word 60 bytes into its table; each step then takes two bytes, the
  // first being the frame id. The caller must keep step inside the sequence.
  const uint32_t sequence = (animations & 0xFF0000) | Rom16(animations + 2 * (animation - 1));
  const uint8_t id = Rom(sequence + 2 * step);
  if (id < 1) return 0;
  return (frames & 0xFF0000) | Rom16(frames + 2 * (uint32_t(id) - 1));
}

void compose_pieces(uint32_t list, const uint8_t *archive, uint32_t archive_size, int32_t x, int32_t y,
                    bool small_pieces, uint32_t mask) {
  if (!archive) return;
  TileSource src;
  src.archive = archive;
  src.size = archive_size;
  Compose(list, src, x, y, small_pieces, mask);
}

void compose_sheet(uint32_t list, uint32_t sheet) {
  TileSource src;
  src.sheet = sheet;
  Compose(list, src, 16, 42, true, 0xFFFFFFFFu);
}

}  // namespace extra_characters
