#include "host/video/nearest_stretch.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace {

// SDL's nearest step: a 16.16 increment truncated, starting half a step in,
// so that a picture drawn this way matches SDL's pixel for pixel.
void Fill(std::vector<uint16_t> *table, int src, int dst) {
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
  g.base = uint16_t(std::min<int>(column[0], src_w - kWidth));
  g.permutes = column[kWidth - 1] - g.base < kWidth;
  for (int i = 0; i < kWidth && g.permutes; i++)
    for (int b = 0; b < kLaneBytes; b++)
      g.lane[size_t(i * kLaneBytes + b)] = uint8_t((column[i] - g.base) * kLaneBytes + b);
  return g;
}

template <int kWidth, int kLaneBytes>
std::vector<NearestStretchGroup<kWidth, kLaneBytes>> Groups(const std::vector<uint16_t> &column, int src_w) {
  std::vector<NearestStretchGroup<kWidth, kLaneBytes>> groups;
  for (size_t x = 0; x + kWidth <= column.size(); x += kWidth)
    groups.push_back(Group<kWidth, kLaneBytes>(&column[x], src_w));
  return groups;
}

bool SideOk(int side) { return side >= 1 && side <= kNearestStretchMaxSide; }

void Columns(const uint16_t *column, const uint32_t *in, uint32_t *out, int from, int to) {
  for (int x = from; x < to; x++) out[x] = in[column[x]];
}

__attribute__((target("avx2"))) void RowEights(const NearestStretch &s, const uint32_t *in, uint32_t *out) {
  int x = 0;
  if (s.eights_all_permute) {
    const size_t groups = s.eight_bases.size();
    for (size_t g = 0; g < groups; ++g, x += 8) {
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
      const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g.lane.data()));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_shuffle_epi8(four, order));
    } else {
      Columns(s.column.data(), in, out, x, x + 4);
    }
    x += 4;
  }
  Columns(s.column.data(), in, out, x, s.dst_w);
}

const bool kHaveEights = __builtin_cpu_supports("avx2");
const bool kHaveFours = __builtin_cpu_supports("ssse3");

}  // namespace

bool NearestStretchPrepare(NearestStretch *s, int src_w, int src_h, int dst_w, int dst_h) {
  if (s->src_w == src_w && s->src_h == src_h && s->dst_w == dst_w && s->dst_h == dst_h && !s->column.empty())
    return true;
  *s = NearestStretch{};
  if (!SideOk(src_w) || !SideOk(src_h) || !SideOk(dst_w) || !SideOk(dst_h)) return false;
  s->src_w = src_w, s->src_h = src_h, s->dst_w = dst_w, s->dst_h = dst_h;
  Fill(&s->column, src_w, dst_w);
  Fill(&s->row, src_h, dst_h);
  s->eights = Groups<8, 1>(s->column, src_w);
  s->fours = Groups<4, 4>(s->column, src_w);
  s->eights_all_permute = !s->eights.empty();
  for (const NearestStretchGroup<8, 1> &g : s->eights) {
    NearestStretchLanes lanes;
    for (int i = 0; i < 8; i++) lanes.lane[size_t(i)] = g.lane[size_t(i)];
    s->eight_lanes.push_back(lanes);
    s->eight_bases.push_back(g.base);
    s->eights_all_permute = s->eights_all_permute && g.permutes;
  }
  return true;
}

void NearestStretchRun(const NearestStretch &s, const uint32_t *src, size_t src_pitch, uint32_t *dst,
                       size_t dst_pitch, NearestStretchWay way) {
  const bool eights = kHaveEights && way == NearestStretchWay::kWidest;
  const bool fours = kHaveFours && way != NearestStretchWay::kOneByOne;
  const size_t row_bytes = size_t(s.dst_w) * 4;
  const uint8_t *src_bytes = reinterpret_cast<const uint8_t *>(src);
  uint8_t *dst_bytes = reinterpret_cast<uint8_t *>(dst);
  for (int y = 0; y < s.dst_h; y++) {
    uint32_t *out = reinterpret_cast<uint32_t *>(dst_bytes + size_t(y) * dst_pitch);
    if (y > 0 && s.row[size_t(y)] == s.row[size_t(y) - 1]) {
      std::memcpy(out, dst_bytes + size_t(y - 1) * dst_pitch, row_bytes);
      continue;
    }
    const uint32_t *in = reinterpret_cast<const uint32_t *>(src_bytes + size_t(s.row[size_t(y)]) * src_pitch);
    if (eights)
      RowEights(s, in, out);
    else if (fours)
      RowFours(s, in, out);
    else
      Columns(s.column.data(), in, out, 0, s.dst_w);
  }
}
