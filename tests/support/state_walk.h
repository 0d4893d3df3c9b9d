// Saves one walk into a buffer of exactly the size a measuring pass reports,
// and loads one back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/base/state_stream.h"

namespace test_support {

// walk(StateStream *) is called twice: once to measure, once to save.
template <typename Walk>
std::vector<uint8_t> SaveWalk(Walk &&walk) {
  MemoryStateStream m = state_stream_measure();
  walk(&m.ops);
  std::vector<uint8_t> out(m.position);
  MemoryStateStream w = state_stream_memory_save(out.data(), out.size());
  walk(&w.ops);
  EXPECT_FALSE(w.failed);
  EXPECT_EQ(w.position, out.size());
  return out;
}

// Loads bytes through walk(StateStream *); true when the stream did not fail.
template <typename Walk>
bool LoadWalk(const std::vector<uint8_t> &bytes, Walk &&walk) {
  MemoryStateStream m = state_stream_memory_load(bytes.data(), bytes.size());
  walk(&m.ops);
  return !m.failed;
}

}  // namespace test_support
