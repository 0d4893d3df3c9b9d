/*
 * Runs the hash routines over known answers and checks that their running forms give the same
 * result as one call over the whole input. Binary digests are turned into hex text first and
 * compared with the tables in that form. The CRC has two implementations, which are also held
 * against each other over many lengths and start addresses.
 */
#include "runtime/base/hashes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The text takes two digits a byte and a closing null, 2 * 32 + 1 = 65 bytes; the return relies on
// that null to find the end. Sha1Hex does the same with 20 and 41.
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
  // Padding adds a 0x80 byte and an 8-byte length. After 55 bytes that just fills the 64-byte
  // block, 55 + 1 + 8; at 56 the length spills into a second block, and after 64 or 1,000,000
  // bytes (15,625 blocks) the padding has a block of its own.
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

// The same vectors fed in pieces: split at every block edge that matters and
// byte by byte, so the carried partial block is exercised.
TEST(Hashes, Sha256InPieces) {
  const std::string text =
      "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
  const std::string want = "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1";
  // The text has 112 bytes. Step 63 leaves one byte to fill the first block and carries 48 on;
  // step 65 finishes a block and carries one byte within a single call.
  for (size_t step : {size_t(1), size_t(3), size_t(55), size_t(56), size_t(63), size_t(64), size_t(65)}) {
    SCOPED_TRACE(step);
    Sha256State s;
    sha256_init(&s);
    for (size_t at = 0; at < text.size(); at += step)
      sha256_update(&s, text.data() + at, std::min(step, text.size() - at));
    uint8_t d[32];
    char hex[65];
    sha256_final(&s, d);
    hash_to_hex(d, 32, hex);
    EXPECT_EQ(std::string(hex), want);
  }
  Sha256State s;
  sha256_init(&s);
  // A null pointer with length 0 is a valid update and must leave the state as init made it.
  sha256_update(&s, nullptr, 0);
  uint8_t d[32];
  char hex[65];
  sha256_final(&s, d);
  hash_to_hex(d, 32, hex);
  EXPECT_STREQ(hex, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// RFC 4231 test cases 1, 2, 6 and 7 (6 and 7 hash a 131-byte key first).
TEST(Hashes, HmacSha256Rfc4231) {
  struct Case { std::string key, data; const char *mac; };
  // Keys shorter than the 64-byte block, here 20 and 4 bytes, are padded with zeros instead of
  // hashed.
  const std::vector<Case> cases = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto &c : cases) {
    uint8_t d[32];
    char hex[65];
    hmac_sha256(c.key.data(), c.key.size(), c.data.data(), c.data.size(), d);
    hash_to_hex(d, 32, hex);
    EXPECT_STREQ(hex, c.mac) << c.data;
  }
}

TEST(Hashes, Crc32) {
  EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(crc32_compute("abc", 3), 0x352441C2u);
  // The running form takes and returns the raw register: the caller starts it at all ones and
  // inverts it once at the end. An empty input therefore gives ~0xFFFFFFFF, which is 0.
  EXPECT_EQ(~crc32_update(0xFFFFFFFFu, "abc", 3), 0x352441C2u);
  EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
  EXPECT_EQ(crc32(nullptr, 0), 0u);
  EXPECT_EQ(crc32_update(0x12345678u, nullptr, 0), 0x12345678u);
  // Table and bitwise forms agree on every length and alignment, and the
  // running form may be split anywhere (odd splits exercise the byte tail).
  std::vector<uint8_t> buf(1031);
  // The 1,031 bytes are the longest length, 1024, plus the largest offset, 7, so the furthest read
  // ends exactly at the buffer's end.
  for (size_t i = 0; i < buf.size(); i++) buf[i] = uint8_t(i * 131 + 7);
  for (size_t n : {1u, 2u, 3u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 1024u}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(crc32_compute(buf.data(), n), crc32(buf.data(), n));
    for (size_t offset = 1; offset < 8; offset++)
      EXPECT_EQ(crc32_compute(buf.data() + offset, n), crc32(buf.data() + offset, n)) << "from byte " << offset;
    for (size_t split : {size_t(0), size_t(1), n / 2, n}) {
      // The uninverted register is handed from one part to the next. For n = 9 the middle split
      // gives 4 and 5 bytes; splits 0 and n leave one part empty.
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
  // The optional third argument is the hash so far, so "foo" and then "bar" must equal "foobar" in
  // one call.
  EXPECT_EQ(fnv1a32("bar", 3, fnv1a32("foo", 3)), 0xBF9CF968u);
}

}  // namespace
