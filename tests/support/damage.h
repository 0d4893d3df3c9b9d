// Damaged copies of a valid blob for the loaders' robustness tests: every
// truncation length up to a bound plus the region edges, extensions, bit
// flips, bytes set to 0x00 / 0xFF / 0x80 and random fills, all from a fixed
// seed so a failing case repeats exactly. Each case carries a label for
// SCOPED_TRACE.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct DamagePlan {
  uint32_t seed = 1;
  bool truncate = true;  // false for fixed-size records
  // Truncate to every length below this, and to each `edges` entry and its
  // neighbours.
  size_t truncate_all_below = 64;
  std::vector<size_t> edges;
  // Single-byte damage: every offset in each [begin, end) range gets each of
  // the fixed values; `random_points` more offsets anywhere get a random one.
  std::vector<std::pair<size_t, size_t>> hot;
  std::vector<uint8_t> hot_values = {0x00, 0xFF, 0x80};
  // Only one of hot_values per offset (taken in turn), for large ranges.
  bool rotate_hot_values = false;
  int random_points = 64;
  int bit_flips = 64;
  int random_fills = 16;      // runs of random bytes of 1-64 bytes
  int multi_byte = 16;        // 8 scattered random bytes at once
  bool extend = true;
};

// Calls `feed(bytes, label)` for every damaged copy of `valid`.
inline void ForEachDamaged(const std::vector<uint8_t> &valid, const DamagePlan &plan,
                           const std::function<void(const std::vector<uint8_t> &, const std::string &)> &feed) {
  const size_t n = valid.size();
  std::mt19937 rng(plan.seed);
  auto pick = [&](size_t bound) { return bound ? static_cast<size_t>(rng() % bound) : 0; };

  std::vector<size_t> cuts;
  if (plan.truncate) {
    for (size_t i = 0; i < std::min(n, plan.truncate_all_below); ++i) cuts.push_back(i);
    for (size_t e : plan.edges)
      for (size_t d : {e - 1, e, e + 1})
        if (d < n) cuts.push_back(d);
    if (n) cuts.push_back(n - 1);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (size_t c : cuts) feed(std::vector<uint8_t>(valid.begin(), valid.begin() + static_cast<long>(c)),
                             "truncated to " + std::to_string(c));

  if (plan.extend) {
    for (size_t extra : {1, 7, 64}) {
      std::vector<uint8_t> v = valid;
      for (size_t i = 0; i < extra; ++i) v.push_back(static_cast<uint8_t>(rng()));
      feed(v, "extended by " + std::to_string(extra));
    }
  }

  for (const auto &range : plan.hot)
    for (size_t at = range.first; at < std::min(range.second, n); ++at)
      for (size_t k = 0; k < plan.hot_values.size(); ++k) {
        if (plan.rotate_hot_values && k != at % plan.hot_values.size()) continue;
        const uint8_t value = plan.hot_values[k];
        if (valid[at] == value) continue;
        std::vector<uint8_t> v = valid;
        v[at] = value;
        feed(v, "byte " + std::to_string(at) + " = " + std::to_string(value));
      }
  if (n == 0) return;

  for (int i = 0; i < plan.random_points; ++i) {
    std::vector<uint8_t> v = valid;
    const size_t at = pick(n);
    v[at] = static_cast<uint8_t>(rng());
    feed(v, "random byte at " + std::to_string(at));
  }
  for (int i = 0; i < plan.bit_flips; ++i) {
    std::vector<uint8_t> v = valid;
    const size_t at = pick(n);
    v[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
    feed(v, "bit flip at " + std::to_string(at));
  }
  for (int i = 0; i < plan.random_fills; ++i) {
    std::vector<uint8_t> v = valid;
    const size_t at = pick(n);
    const size_t len = std::min<size_t>(1 + pick(64), n - at);
    for (size_t k = 0; k < len; ++k) v[at + k] = static_cast<uint8_t>(rng());
    feed(v, "random fill at " + std::to_string(at) + " len " + std::to_string(len));
  }
  for (int i = 0; i < plan.multi_byte; ++i) {
    std::vector<uint8_t> v = valid;
    for (int k = 0; k < 8; ++k) v[pick(n)] = static_cast<uint8_t>(rng());
    feed(v, "scattered bytes, case " + std::to_string(i));
  }
}

}  // namespace test_support
