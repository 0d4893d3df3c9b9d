#include "host/video/nearest_stretch.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kGroup = 4;  // output columns a shuffle writes

// SDL's nearest step: a 16.16 increment truncated, starting half a step in,
// so that a picture drawn this way matches SDL's pixel for pixel.
void Fill(std::vector<uint16_t> *table, int src, int dst) {
  const uint64_t step = (uint64_t(src) << 16) / uint64_t(dst);
  uint64_t at = step / 2;
  table->resize(size_t(dst));
  for (int i = 0; i < dst; i++, at += step) (*table)[size_t(i)] = uint16_t(at >> 16);
}

// The four loaded start at the group's first column, or earlier near the
// row's end, so that no load passes the row.
NearestStretchGroup Group(const uint16_t *column, int src_w) {
  NearestStretchGroup g;
  if (src_w < kGroup) return g;
  g.base = uint16_t(std::min<int>(column[0], src_w - kGroup));
  g.shuffles = column[kGroup - 1] - g.base < kGroup;
  for (int i = 0; i < kGroup && g.shuffles; i++)
    for (int b = 0; b < 4; b++) g.bytes[size_t(i * 4 + b)] = uint8_t((column[i] - g.base) * 4 + b);
  return g;
}

bool SideOk(int side) { return side >= 1 && side <= kNearestStretchMaxSide; }

void RowOneByOne(const NearestStretch &s, const uint32_t *in, uint32_t *out) {
  const uint16_t *column = s.column.data();
  for (int x = 0; x < s.dst_w; x++) out[x] = in[column[x]];
}

__attribute__((target("ssse3"))) void RowShuffled(const NearestStretch &s, const uint32_t *in, uint32_t *out) {
  const uint16_t *column = s.column.data();
  int x = 0;
  for (const NearestStretchGroup &g : s.groups) {
    if (g.shuffles) {
      const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + g.base));
      const __m128i order = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g.bytes.data()));
      _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_shuffle_epi8(four, order));
    } else {
      for (int i = 0; i < kGroup; i++) out[x + i] = in[column[x + i]];
    }
    x += kGroup;
  }
  for (; x < s.dst_w; x++) out[x] = in[column[x]];
}

const bool kHaveShuffle = __builtin_cpu_supports("ssse3");

}  // namespace

bool NearestStretchPrepare(NearestStretch *s, int src_w, int src_h, int dst_w, int dst_h) {
  if (s->src_w == src_w && s->src_h == src_h && s->dst_w == dst_w && s->dst_h == dst_h && !s->column.empty())
    return true;
  *s = NearestStretch{};
  if (!SideOk(src_w) || !SideOk(src_h) || !SideOk(dst_w) || !SideOk(dst_h)) return false;
  s->src_w = src_w, s->src_h = src_h, s->dst_w = dst_w, s->dst_h = dst_h;
  Fill(&s->column, src_w, dst_w);
  Fill(&s->row, src_h, dst_h);
  for (int x = 0; x + kGroup <= dst_w; x += kGroup) s->groups.push_back(Group(&s->column[size_t(x)], src_w));
  return true;
}

void NearestStretchRun(const NearestStretch &s, const uint32_t *src, size_t src_pitch, uint32_t *dst,
                       size_t dst_pitch) {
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
    if (kHaveShuffle)
      RowShuffled(s, in, out);
    else
      RowOneByOne(s, in, out);
  }
}
