/*
 * Scales 32-bit pixel pictures by nearest neighbour, using tables worked out once per pair of
 * sizes. NearestStretchPrepare maps output columns and rows to source ones and derives shuffle
 * tables for groups of 4, 8 and 16 pixels. NearestStretchRun then picks the widest row routine
 * that the processor, the requested way and the tables allow, and copies rows that repeat. The
 * vector routines finish their leftover columns through the plain column table, so the routes are
 * meant to give the same pixels. Prepare must have succeeded before Run.
 */
#include "host/video/nearest_stretch.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kCacheLine = 64;

// SDL's nearest step: a 16.16 increment truncated, starting half a step in,
// so that a picture drawn this way matches SDL's pixel for pixel.
void Fill(std::vector<uint16_t> *table, int src, int dst) {
  // For 256 to 1024 the step is 16384 and the start 8192, so outputs 0 to 3 read column 0 and
  // output 4 reads column 1. Truncating the step keeps the last index below src.
  const uint64_t step = (uint64_t(src) << 16) / uint64_t(dst);
  uint64_t at = step / 2;
  table->resize(size_t(dst));
  for (int i = 0; i < dst; i++, at += step) (*table)[size_t(i)] = uint16_t(at >> 16);
}

// The pixels loaded start at the group's first column, or earlier near the
// row's end, so that no load passes the row.
template <int kWidth, int kLaneBytes>
NearestStretchGroup<kWidth, kLaneBytes> Group(const uint16_t *column, int src_w) {
  NearestStretchGroup<kWidth, kLaneBytes> g;
  if (src_w < kWidth) return g;
  // With a source 100 wide and groups of 8, a group starting at column 97 loads from 92, and
  // column 97 becomes lane 5.
  g.base = uint16_t(std::min<int>(column[0], src_w - kWidth));
  // Columns ascend, so checking the last one suffices. A strongly shrinking stretch spreads a
  // group wider than one load, and such a group is copied pixel by pixel.
  g.permutes = column[kWidth - 1] - g.base < kWidth;
  for (int i = 0; i < kWidth && g.permutes; i++)
    for (int b = 0; b < kLaneBytes; b++)
      g.lane[size_t(i * kLaneBytes + b)] = uint8_t((column[i] - g.base) * kLaneBytes + b);
  return g;
}

template <int kWidth, int kLaneBytes>
std::vector<NearestStretchGroup<kWidth, kLaneBytes>> Groups(const std::vector<uint16_t> &column, int src_w) {
  std::vector<NearestStretchGroup<kWidth, kLaneBytes>> groups;
  // Whole groups only; the row routines copy the remaining columns singly.
  for (size_t x = 0; x + kWidth <= column.size(); x += kWidth)
    groups.push_back(Group<kWidth, kLaneBytes>(&column[x], src_w));
  return groups;
}

// The first of the two source blocks group g of a period reads; the kernel
// below takes the same as a constant.
constexpr int PeriodBlock(int g, int groups, int blocks) { return g * blocks / groups; }

// Whether `groups` sixteen-wide groups make a period of this stretch: every
// column that many on lies a whole number of source blocks further, each
// group's pixels lie within its two blocks, and a row holds a whole period.
bool PeriodFits(NearestStretchPeriod *p, const std::vector<uint16_t> &column, int src_w, int groups) {
  const int span = 16 * groups, dst_w = int(column.size());
  if (span > dst_w) return false;
  // Doubling 256 to 512 is refused with one group, as column 16 reads source 8, and fits with two,
  // as column 32 reads source 16: one block. A span as wide as the row has no later column to
  // compare and is refused.
  const int blocks = span < dst_w ? (column[size_t(span)] - column[0]) / 16 : 0;
  if (blocks < 1 || blocks > kNearestStretchPeriodMaxBlocks) return false;
  const int source = 16 * blocks;
  for (int x = 0; x + span < dst_w; x++)
    if (column[size_t(x + span)] != column[size_t(x)] + source) return false;
  // Limited by both widths, so that whole-block loads stay inside the source row and whole-group
  // stores inside the output row.
  const int periods = std::min(dst_w / span, src_w / source);
  if (periods < 1) return false;
  for (int g = 0; g < groups; g++) {
    const int first = 16 * PeriodBlock(g, groups, blocks);
    // The last block has no successor to pair with, so its group may reach 16 pixels instead of
    // 32.
    const int reach = PeriodBlock(g, groups, blocks) + 1 < blocks ? 32 : 16;
    for (int i = 0; i < 16; i++) {
      const int at = column[size_t(16 * g + i)] - first;
      if (at < 0 || at >= reach) return false;
      p->lanes[size_t(g)].lane[size_t(i)] = uint32_t(at);
    }
  }
  // Set only once all checks have passed; a nonzero group count is what NearestStretchRun looks
  // for.
  p->groups = groups, p->blocks = blocks, p->periods = periods;
  return true;
}

NearestStretchPeriod PeriodOf(const std::vector<uint16_t> &column, int src_w) {
  for (int groups = 1; groups <= kNearestStretchPeriodMaxGroups; groups++) {
    // A new record for each try, since a refused one may already have some lanes written. The
    // smallest group count that fits wins.
    NearestStretchPeriod p;
    if (PeriodFits(&p, column, src_w, groups)) return p;
  }
  return {};
}

// Also rules out zero, which Fill would divide by.
bool SideOk(int side) { return side >= 1 && side <= kNearestStretchMaxSide; }

void Columns(const uint16_t *column, const uint32_t *in, uint32_t *out, int from, int to) {
  for (int x = from; x < to; x++) out[x] = in[column[x]];
}

// One group of a period: its sixteen columns from its two blocks.
template <int kGroups, int kBlocks, int kGroup>
__attribute__((target("avx512f"), always_inline)) inline void PeriodGroup(const __m512i (&block)[kBlocks],
                                                                          const __m512i (&lanes)[kGroups], uint32_t *out) {
  // A lane value below 16 picks from the first block and 16 to 31 from the second, so 20 means
  // pixel 4 of the second. For the last block the second operand repeats the first.
  constexpr int first = PeriodBlock(kGroup, kGroups, kBlocks), second = first + 1 < kBlocks ? first + 1 : first;
  _mm512_storeu_si512(out + 16 * kGroup, _mm512_permutex2var_epi32(block[first], lanes[kGroup], block[second]));
}

template <int kGroups, int kBlocks, int... kGroup>
__attribute__((target("avx512f"))) void RowPeriods(const NearestStretch &s, const uint32_t *in, uint32_t *out,
                                                   std::integer_sequence<int, kGroup...>) {
  const NearestStretchPeriod &p = s.period;
  __m512i lanes[kGroups];
  // The lanes are the same for all periods, so they are loaded once before the loop.
  for (int g = 0; g < kGroups; g++) lanes[g] = _mm512_loadu_si512(p.lanes[size_t(g)].lane.data());
  const uint32_t *from = in;
  uint32_t *to = out;
  for (int n = 0; n < p.periods; n++, from += 16 * kBlocks, to += 16 * kGroups) {
    __m512i block[kBlocks];
    for (int b = 0; b < kBlocks; b++) block[b] = _mm512_loadu_si512(from + 16 * b);
    (PeriodGroup<kGroups, kBlocks, kGroup>(block, lanes, to), ...);
  }
  Columns(s.column.data(), in, out, p.periods * 16 * kGroups, s.dst_w);
}

using PeriodRow = void (*)(const NearestStretch &, const uint32_t *, uint32_t *);

// Turns a shape known only at run time into compile-time constants: the table below holds one such
// function per shape, and the group loop unrolls inside it.
template <int kGroups, int kBlocks>
void PeriodRowOf(const NearestStretch &s, const uint32_t *in, uint32_t *out) {
  RowPeriods<kGroups, kBlocks>(s, in, out, std::make_integer_sequence<int, kGroups>{});
}

template <int kGroups, int... kBlocksLess1>
constexpr std::array<PeriodRow, kNearestStretchPeriodMaxBlocks> PeriodRowsOf(std::integer_sequence<int, kBlocksLess1...>) {
  return {PeriodRowOf<kGroups, kBlocksLess1 + 1>...};
}

template <int... kGroupsLess1>
constexpr std::array<std::array<PeriodRow, kNearestStretchPeriodMaxBlocks>, kNearestStretchPeriodMaxGroups> PeriodRowTable(
    std::integer_sequence<int, kGroupsLess1...>) {
  return {PeriodRowsOf<kGroupsLess1 + 1>(std::make_integer_sequence<int, kNearestStretchPeriodMaxBlocks>{})...};
}

// The row of each period's shape, [groups - 1][blocks - 1].
constexpr auto kPeriodRows = PeriodRowTable(std::make_integer_sequence<int, kNearestStretchPeriodMaxGroups>{});

// When all groups permute, a loop without a branch uses lanes already widened to 32 bits.
// Otherwise each group is tested and its byte lanes widened on the spot.
__attribute__((target("avx2"))) void RowEights(const NearestStretch &s, const uint32_t *in, uint32_t *out) {
  int x = 0;
  if (s.eights_all_permute) {
    const size_t groups = s.eight_bases.size();
    for (size_t g = 0; g < groups; ++g, x += 8) {
      // An aligned load: the entries of eight_lanes must lie on 32-byte boundaries.
      const __m256i lanes = _mm256_load_si256(reinterpret_cast<const __m256i *>(s.eight_lanes[g].lane.data()));
      const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + s.eight_bases[g]));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), _mm256_permutevar8x32_epi32(eight, lanes));
    }
    Columns(s.column.data(), in, out, x, s.dst_w);
    return;
  }
  for (const NearestStretchGroup<8, 1> &g : s.eights) {
    if (g.permutes) {
      const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + g.base));
      const __m256i lanes = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(g.lane.data())));
      _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), _mm256_permutevar8x32_epi32(eight, lanes));
    } else {
      Columns(s.column.data(), in, out, x, x + 8);
    }
    x += 8;
  }
  Columns(s.column.data(), in, out, x, s.dst_w);
}

__attribute__((target("ssse3"))) void RowFours(const NearestStretch &s, const uint32_t *in, uint32_t *out) {
  int x = 0;
  for (const NearestStretchGroup<4, 4> &g : s.fours) {
    if (g.permutes) {
      const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + g.base));
      // Sixteen byte numbers, used as they are by the SSSE3 byte shuffle.
      const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g.lane.data()));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_shuffle_epi8(four, order));
    } else {
      Columns(s.column.data(), in, out, x, x + 4);
    }
    x += 4;
  }
  Columns(s.column.data(), in, out, x, s.dst_w);
}

// Asked at run time because the row functions are compiled for instruction sets the processor may
// lack; calling one without its flag could stop the program.
const bool kHaveSixteens = __builtin_cpu_supports("avx512f");
const bool kHaveEights = __builtin_cpu_supports("avx2");
const bool kHaveFours = __builtin_cpu_supports("ssse3");

}  // namespace

bool NearestStretchPrepare(NearestStretch *s, int src_w, int src_h, int dst_w, int dst_h) {
  // Unchanged sizes keep the tables, so calling this per frame is cheap. The column test tells a
  // prepared record from an empty one.
  if (s->src_w == src_w && s->src_h == src_h && s->dst_w == dst_w && s->dst_h == dst_h && !s->column.empty())
    return true;
  *s = NearestStretch{};
  if (!SideOk(src_w) || !SideOk(src_h) || !SideOk(dst_w) || !SideOk(dst_h)) return false;
  s->src_w = src_w, s->src_h = src_h, s->dst_w = dst_w, s->dst_h = dst_h;
  Fill(&s->column, src_w, dst_w);
  Fill(&s->row, src_h, dst_h);
  s->eights = Groups<8, 1>(s->column, src_w);
  s->fours = Groups<4, 4>(s->column, src_w);
  // Starts false for rows under 8 wide, which have no groups; one group that cannot permute clears
  // it.
  s->eights_all_permute = !s->eights.empty();
  for (const NearestStretchGroup<8, 1> &g : s->eights) {
    NearestStretchLanes lanes;
    for (int i = 0; i < 8; i++) lanes.lane[size_t(i)] = g.lane[size_t(i)];
    s->eight_lanes.push_back(lanes);
    // Added for groups that cannot permute too, so that indices match those of eights.
    s->eight_bases.push_back(g.base);
    s->eights_all_permute = s->eights_all_permute && g.permutes;
  }
  s->period = PeriodOf(s->column, src_w);
  return true;
}

void NearestStretchRun(const NearestStretch &s, const uint32_t *src, size_t src_pitch, uint32_t *dst,
                       size_t dst_pitch, NearestStretchWay way) {
  // The shape tables count from zero, hence the - 1 on both indices.
  const PeriodRow periods = kHaveSixteens && way == NearestStretchWay::kWidest && s.period.groups
                                ? kPeriodRows[size_t(s.period.groups - 1)][size_t(s.period.blocks - 1)]
                                : nullptr;
  const bool eights = kHaveEights && (way == NearestStretchWay::kWidest || way == NearestStretchWay::kEights);
  // Also the fallback when a wider way was asked for but the processor or the tables do not offer
  // it.
  const bool fours = kHaveFours && way != NearestStretchWay::kOneByOne;
  const size_t row_bytes = size_t(s.dst_w) * 4;
  const uint8_t *src_bytes = reinterpret_cast<const uint8_t *>(src);
  uint8_t *dst_bytes = reinterpret_cast<uint8_t *>(dst);
  for (int y = 0; y < s.dst_h; y++) {
    uint32_t *out = reinterpret_cast<uint32_t *>(dst_bytes + size_t(y) * dst_pitch);
    // The next output row's lines asked for, to be written, while this row is
    // made: a window's surface is mostly out of the nearest cache by the next
    // frame, and each store would otherwise wait for its line in turn.
    if (y + 1 < s.dst_h) {
      // Pitches are in bytes, so rows are stepped through byte pointers.
      const uint8_t *next = dst_bytes + size_t(y + 1) * dst_pitch;
      for (size_t at = 0; at < row_bytes; at += kCacheLine) __builtin_prefetch(next + at, 1, 3);
    }
    // At double height the row table runs 0, 0, 1, 1, so every second row is a plain copy of the
    // output row above it.
    if (y > 0 && s.row[size_t(y)] == s.row[size_t(y) - 1]) {
      std::memcpy(out, dst_bytes + size_t(y - 1) * dst_pitch, row_bytes);
      continue;
    }
    const uint32_t *in = reinterpret_cast<const uint32_t *>(src_bytes + size_t(s.row[size_t(y)]) * src_pitch);
    if (periods)
      periods(s, in, out);
    else if (eights)
      RowEights(s, in, out);
    else if (fours)
      RowFours(s, in, out);
    else
      Columns(s.column.data(), in, out, 0, s.dst_w);
  }
}
