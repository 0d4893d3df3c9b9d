#include "runtime/base/hashes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Sha256Hex(const std::string &s) {
  uint8_t d[32];
  char hex[65];
  sha256_compute(s.data(), s.size(), d);
  hash_to_hex(d, 32, hex);
  return hex;
}
std::string Sha1Hex(const std::string &s) {
  uint8_t d[20];
  char hex[41];
  snes_sha1_compute(s.data(), s.size(), d);
  hash_to_hex(d, 20, hex);
  return hex;
}

// FIPS 180-4 example vectors plus the block-split lengths 55, 56 and 64.
TEST(Hashes, ShaVectors) {
  struct Case { std::string in; const char *sha256; const char *sha1; };
  const std::vector<Case> cases = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
       "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
       "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318",
       "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb",
       "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
       "a49b2446a02c645bf419f995b67091253a04a259"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.in.size());
    EXPECT_EQ(Sha256Hex(c.in), c.sha256);
    EXPECT_EQ(Sha1Hex(c.in), c.sha1);
  }
}

TEST(Hashes, Crc32) {
  EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_compute("abc", 3), 0x352441C2u);
  EXPECT_EQ(~crc32_update(0xFFFFFFFFu, "abc", 3), 0x352441C2u);
  EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
  EXPECT_EQ(crc32(nullptr, 0), 0u);
  EXPECT_EQ(crc32_update(0x12345678u, nullptr, 0), 0x12345678u);
  // Table and bitwise forms agree on every length and alignment, and the
  // running form may be split anywhere (odd splits exercise the byte tail).
  std::vector<uint8_t> buf(1031);
  for (size_t i = 0; i < buf.size(); i++) buf[i] = uint8_t(i * 131 + 7);
  for (size_t n : {1u, 2u, 3u, 63u, 64u, 65u, 1031u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(crc32_compute(buf.data(), n), crc32(buf.data(), n));
    for (size_t split : {size_t(0), size_t(1), n / 2, n}) {
      uint32_t c = crc32_update(0xFFFFFFFFu, buf.data(), split);
      c = crc32_update(c, buf.data() + split, n - split);
      EXPECT_EQ(~c, crc32(buf.data(), n));
    }
  }
}

TEST(Hashes, Fnv1a) {
  EXPECT_EQ(fnv1a32("", 0), 0x811C9DC5u);
  EXPECT_EQ(fnv1a32("a", 1), 0xE40C292Cu);
  EXPECT_EQ(fnv1a32("foobar", 6), 0xBF9CF968u);
  EXPECT_EQ(fnv1a32("bar", 3, fnv1a32("foo", 3)), 0xBF9CF968u);
}

}  // namespace
