// Damaged identity files: a valid "rom_identity.txt" text cut, flipped and
// overwritten. The parser either accepts well-formed digests or refuses with
// a reason that fits the caller's buffer; it never reads or writes past the
// text or the outputs.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "game/glue/rom_identity_setting.h"
#include "tests/support/damage.h"

namespace {

bool all_hex(const char *s, size_t n, bool upper) {
  if (std::strlen(s) != n) return false;
  for (size_t i = 0; i < n; ++i) {
    const int c = static_cast<unsigned char>(s[i]);
    if (!std::isxdigit(c) || (std::isalpha(c) && bool(std::isupper(c)) != upper)) return false;
  }
  return true;
}

void parse_checked(const std::vector<uint8_t> &bytes) {
  for (size_t error_size : {size_t(1), size_t(9), size_t(512)}) {
    // Heap copies sized exactly, so a read or write past either shows.
    std::vector<char> text(bytes.begin(), bytes.end());
    text.push_back('\0');
    std::vector<char> error(error_size, '\x7F');
    char sha[65], crc[9];
    std::memset(sha, 'x', sizeof sha);
    std::memset(crc, 'x', sizeof crc);
    if (TindralParseIdentityText(text.data(), sha, crc, error.data(), error.size())) {
      EXPECT_TRUE(all_hex(sha, 64, false)) << sha;
      EXPECT_TRUE(all_hex(crc, 8, true)) << crc;
    } else {
      EXPECT_NE(std::memchr(error.data(), '\0', error.size()), nullptr);
      if (error_size > 1) {
        EXPECT_GT(std::strlen(error.data()), 0u);
      }
    }
  }
}

TEST(IdentityTextDamagedInput, MutatedFiles) {
  const std::string valid_text = "# identity of the dump\r\nsha256 = " + std::string(32, 'a') + std::string(32, 'F') +
                                 "\r\ncrc32=cbf43926 # note\n\n";
  const std::vector<uint8_t> valid(valid_text.begin(), valid_text.end());
  {
    std::vector<char> t(valid_text.begin(), valid_text.end());
    t.push_back('\0');
    char sha[65], crc[9], err[256];
    ASSERT_TRUE(TindralParseIdentityText(t.data(), sha, crc, err, sizeof err)) << err;
  }
  test_support::DamagePlan plan;
  plan.seed = 0x1D7;
  plan.truncate_all_below = valid.size();
  plan.hot = {{0, valid.size()}};
  plan.hot_values = {0x00, 0xFF, 0x80, '=', '#', '\n', ' ', '"'};
  plan.random_points = 200;
  plan.bit_flips = 200;
  plan.random_fills = 64;
  plan.multi_byte = 64;
  test_support::ForEachDamaged(valid, plan, [&](const std::vector<uint8_t> &bytes, const std::string &label) {
    SCOPED_TRACE(label);
    parse_checked(bytes);
  });

  // Long lines, keys and values, and many lines.
  const std::vector<std::string> big = {
      std::string(100000, 'a'),
      "sha256 = " + std::string(5000, 'a') + "\ncrc32 = CBF43926\n",
      std::string(3000, '=') + "\n",
      "crc32 = " + std::string(4000, ' ') + "CBF43926" + std::string(4000, '\t') + "\n",
      std::string(20000, '\n') + "bogus\n",
      std::string(5000, '#'),
      "\"sha256\" = \"" + std::string(64, 'a') + "\"\n",
  };
  for (const std::string &t : big) {
    SCOPED_TRACE(t.substr(0, 40));
    parse_checked(std::vector<uint8_t>(t.begin(), t.end()));
  }
}

}  // namespace
