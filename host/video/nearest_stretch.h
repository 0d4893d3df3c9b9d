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

// The most sixteen-wide output groups, and source blocks of sixteen pixels,
// one period of a repeating stretch may take (256 -> 320: five groups over
// four blocks).
constexpr int kNearestStretchPeriodMaxGroups = 5;
constexpr int kNearestStretchPeriodMaxBlocks = 4;

// A stretch whose columns repeat: each period of `groups` sixteen-wide output
// groups reads the next `blocks` blocks of sixteen source pixels (256 -> 320
// repeats every 80 columns over 64 pixels), so a row loads each source pixel
// once and permutes it into place with lanes held in registers. Group g takes
// its pixels from block g * blocks / groups and the one after it (the same
// block for the period's last); `lane` names each column's pixel among those
// two blocks' 32. Null (groups 0) when the columns do not repeat so.
struct NearestStretchPeriod {
  int groups = 0, blocks = 0;
  int periods = 0;  // whole periods in a row; the columns after them go one by one
  struct alignas(64) Lanes {
    std::array<uint32_t, 16> lane{};
  };
  std::array<Lanes, kNearestStretchPeriodMaxGroups> lanes{};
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
  // Sixteen columns a step (AVX-512) for a stretch whose columns repeat.
  NearestStretchPeriod period;
};

// The largest side either picture may have.
constexpr int kNearestStretchMaxSide = 16384;

// How a row is made: sixteen columns a step from a repeating period
// (AVX-512), eight (AVX2), four (SSSE3) or one; the widest this processor has
// and the stretch allows unless a narrower one is asked for.
enum class NearestStretchWay { kWidest, kEights, kFours, kOneByOne };

// Makes the tables for src_w x src_h stretched to dst_w x dst_h (sides from 1
// to kNearestStretchMaxSide); the same sizes again keep them. False for a size
// outside that range, the tables left empty.
bool NearestStretchPrepare(NearestStretch *stretch, int src_w, int src_h, int dst_w, int dst_h);

// Writes the stretched picture; pitches in bytes. An output row that repeats
// the row above it is copied from it.
void NearestStretchRun(const NearestStretch &stretch, const uint32_t *src, size_t src_pitch, uint32_t *dst,
                       size_t dst_pitch, NearestStretchWay way = NearestStretchWay::kWidest);
