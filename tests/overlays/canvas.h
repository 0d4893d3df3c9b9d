// A test target for the overlay primitives: a packed image with guard words on
// both sides, so a write outside the image shows up, and a text picture of it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class Canvas {
 public:
  static constexpr uint32_t kGuard = 0xDEADBEEFu;
  static constexpr int kGuardWords = 64;

  Canvas(int w, int h, uint32_t fill = 0) : w_(w), h_(h), buf_(size_t(w) * h + 2 * kGuardWords, kGuard) {
    std::fill(px(), px() + size_t(w) * h, fill);
  }
  uint32_t *px() { return buf_.data() + kGuardWords; }
  int w() const { return w_; }
  int h() const { return h_; }
  uint32_t at(int x, int y) const { return buf_[kGuardWords + size_t(y) * w_ + x]; }
  bool guards_intact() const {
    for (int i = 0; i < kGuardWords; ++i)
      if (buf_[i] != kGuard || buf_[buf_.size() - 1 - i] != kGuard) return false;
    return true;
  }
  size_t count(uint32_t colour) const {
    size_t n = 0;
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) n += at(x, y) == colour;
    return n;
  }
  // One line per row: '#' where the pixel differs from `background`, '.' elsewhere.
  std::string picture(uint32_t background = 0) const {
    std::string s;
    for (int y = 0; y < h_; ++y) {
      for (int x = 0; x < w_; ++x) s += at(x, y) == background ? '.' : '#';
      s += '\n';
    }
    return s;
  }

 private:
  int w_, h_;
  std::vector<uint32_t> buf_;
};
