// The checksum list, a file's digest and the list's Ed25519 signature.
#include <gtest/gtest.h>

#include "tests/updater/updater_fixture.h"
#include "updater/checksums.h"

using namespace updater_test;

namespace {
// The letter a is a hexadecimal digit, so 64 of them have the form of a digest; rows below spoil
// it by changing a single character.
const std::string kA(64, 'a');
const std::string kB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
}  // namespace

TEST(Checksums, ExpectedDigestTable) {
  struct Case {
    const char *what;
    std::string list;
    const char *name;
    std::string digest;  // empty: not listed
  };
  // A name must match whole: pkg.zip.old begins with the wanted pkg.zip and kg.zip is its ending,
  // yet neither counts. The zero-byte row keeps the length at 10 + 1 + 53 = 64, so length alone
  // cannot refuse it.
  const Case cases[] = {
      {"two spaces", kA + "  pkg-linux-x64.zip\n", "pkg-linux-x64.zip", kA},
      {"binary marker", kA + " *pkg-linux-x64.zip\n", "pkg-linux-x64.zip", kA},
      {"second line, CR LF ends", kB + "  other.zip\r\n" + kA + "  pkg.zip \r\n", "pkg.zip", kA},
      {"first of two entries", kB + "  pkg.zip\n" + kA + "  pkg.zip\n", "pkg.zip", kB},
      {"no final line feed", kA + "  pkg.zip", "pkg.zip", kA},
      {"upper case kept as it stands", "ABCDEF" + kA.substr(6) + "  pkg.zip\n", "pkg.zip", "ABCDEF" + kA.substr(6)},
      {"name is a prefix", kA + "  pkg.zip.old\n", "pkg.zip", ""},
      {"name is longer", kA + "  kg.zip\n", "pkg.zip", ""},
      {"short line", "abc  pkg.zip\n", "pkg.zip", ""},
      {"no separator", kA + "pkg.zip\n", "pkg.zip", ""},
      {"not hexadecimal", "g" + kA.substr(1) + "  pkg.zip\n", "pkg.zip", ""},
      {"a zero byte in the digest", kA.substr(0, 10) + std::string(1, '\0') + kA.substr(11) + "  pkg.zip\n", "pkg.zip", ""},
      {"empty list", "", "pkg.zip", ""},
  };
  for (const Case &c : cases) {
    // Room for 64 digits and the closing zero.
    char out[65] = "";
    const int got = TndExpectedDigest(c.list.data(), c.list.size(), c.name, out);
    EXPECT_EQ(got, c.digest.empty() ? 0 : 1) << c.what;
    // The buffer is read after a hit alone; what a miss leaves in it is not laid down here.
    if (got) {
      EXPECT_EQ(std::string(out), c.digest) << c.what;
    }
  }
}

TEST(Checksums, FileDigestIsLowerCaseHex) {
  TempTree t;
  char out[65];
  ASSERT_EQ(digest_file(t.file("abc", "abc").c_str(), out), 1);  // FIPS 180-2's first example
  EXPECT_STREQ(out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // An empty file has a digest of its own, so reading no bytes must not be taken for a failed
  // read.
  ASSERT_EQ(digest_file(t.file("empty", "").c_str(), out), 1);
  EXPECT_STREQ(out, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest_file(t.path("missing").c_str(), out), 0);
  // On Linux a folder can be opened for reading and fails at the first read, so this takes another
  // path than the missing file.
  EXPECT_EQ(digest_file(t.dir("folder").c_str(), out), 0);
}

TEST(Checksums, SignatureOverTheList) {
  ReleaseKey key, other;
  const std::string list = kA + "  pkg-linux-x64.zip\n";
  const std::string sig = key.sign(list);
  char why[128] = "";
  EXPECT_EQ(TndVerifySignature(key.public_hex().c_str(), list.data(), list.size(), sig.data(), sig.size(), why,
                               sizeof why), 1)
      << why;
  // The 64 raw bytes become 128 digits, and the line feed makes 129 bytes, as a text file would
  // hold them.
  const std::string hex_sig = hex(reinterpret_cast<const unsigned char *>(sig.data()), sig.size()) + "\n";
  EXPECT_EQ(TndVerifySignature(key.public_hex().c_str(), list.data(), list.size(), hex_sig.data(), hex_sig.size(),
                               why, sizeof why), 1)
      << "the hexadecimal form of the signature";

  std::string tampered = list;
  // The changed character is still a hexadecimal digit, so the list keeps its form and the
  // signature has to catch it.
  tampered[0] = 'b';
  EXPECT_EQ(TndVerifySignature(key.public_hex().c_str(), tampered.data(), tampered.size(), sig.data(), sig.size(), why,
                               sizeof why), 0);
  EXPECT_STREQ(why, "the signature does not match the checksum list");
  // The signature and list are genuine here; the public half belongs to the other key.
  EXPECT_EQ(TndVerifySignature(other.public_hex().c_str(), list.data(), list.size(), sig.data(), sig.size(), why,
                               sizeof why), 0);
  EXPECT_EQ(TndVerifySignature("abc", list.data(), list.size(), sig.data(), sig.size(), why, sizeof why), 0);
  EXPECT_STREQ(why, "the release key setting is not 64 hexadecimal digits");
  // Three bytes are neither 64 raw bytes nor 128 digits. The calls share one reason buffer, so a
  // text is compared before the next call.
  EXPECT_EQ(TndVerifySignature(key.public_hex().c_str(), list.data(), list.size(), "xyz", 3, why, sizeof why), 0);
  EXPECT_STREQ(why, "the signature file is not an Ed25519 signature");
}
