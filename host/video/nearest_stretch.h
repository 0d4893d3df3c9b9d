// The nearest-neighbour stretch of a frame into a larger or smaller picture,
// the same source pixel for every output pixel as SDL's software blitter
// picks, from tables made once a size. The software renderer stretches the
// frame with it, as SDL's own blit of a 256x224 frame into a 4:3 window
// converts and steps every output pixel on its own.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Output columns whose source pixels lie within as many in a row: one load of
// those from `base` and a permutation give them. `lane` names, for each
// column, the loaded pixel it takes (eight wide) or that pixel's four bytes
// (four wide, a byte shuffle).
template <int kWidth, int kLaneBytes>
struct NearestStretchGroup {
  uint16_t base = 0;
  bool permutes = false;  // false: the columns are read one by one
  std::array<uint8_t, size_t(kWidth) * kLaneBytes> lane{};
};

// Eight output columns' loaded pixels, one 32-bit lane each, as the
// eight-wide permutation takes them.
struct alignas(32) NearestStretchLanes {
  std::array<uint32_t, 8> lane{};
};

struct NearestStretch {
  int src_w = 0, src_h = 0, dst_w = 0, dst_h = 0;
  std::vector<uint16_t> column;  // the source column of each output column
  std::vector<uint16_t> row;     // the source row of each output row
  // Output columns eight (and four) at a time, a shorter tail read one by one.
  std::vector<NearestStretchGroup<8, 1>> eights;
  std::vector<NearestStretchGroup<4, 4>> fours;
  // The eights' lanes widened and their bases, read by the eight-wide row
  // without a test a group when every group permutes (any enlargement).
  std::vector<NearestStretchLanes> eight_lanes;
  std::vector<uint32_t> eight_bases;
  bool eights_all_permute = false;
};

// The largest side either picture may have.
constexpr int kNearestStretchMaxSide = 16384;

// How a row is made: eight columns a step (AVX2), four (SSSE3) or one; the
// widest this processor has unless a narrower one is asked for.
enum class NearestStretchWay { kWidest, kFours, kOneByOne };

// Makes the tables for src_w x src_h stretched to dst_w x dst_h (sides from 1
// to kNearestStretchMaxSide); the same sizes again keep them. False for a size
// outside that range, the tables left empty.
bool NearestStretchPrepare(NearestStretch *stretch, int src_w, int src_h, int dst_w, int dst_h);

// Writes the stretched picture; pitches in bytes. An output row that repeats
// the row above it is copied from it.
void NearestStretchRun(const NearestStretch &stretch, const uint32_t *src, size_t src_pitch, uint32_t *dst,
                       size_t dst_pitch, NearestStretchWay way = NearestStretchWay::kWidest);
