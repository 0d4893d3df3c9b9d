/*
 * Builds small package folders on disk, packs them with zip_store_tree and compares the resulting
 * bytes, digests and error texts. The expected archive comes from a Python script that shares no
 * code with the packer, so a mistake in the layout cannot hide on both sides. Further cases fix
 * the path order and the refusals. The last test goes through the runtime, where the digest of a
 * package version is remembered until the runtime is initialised again.
 */
#include "mods/package_image.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

#include "archive_fixture.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_c.h"

using namespace Quillon;
using namespace mods_test;

namespace {

// The image written straight from the layout table by a separate program:
// files in the given order, zero times and attributes, stored.
const char *kLayoutScript = R"PY(
import sys, struct, zlib, hashlib
root, out = sys.argv[1], sys.argv[2]
names = sys.argv[3:]
image = bytearray()
central = bytearray()
for name in names:
    data = open(root + '/' + name, 'rb').read()
    crc = zlib.crc32(data) & 0xffffffff
    offset = len(image)
    n = name.encode()
    image += struct.pack('<IHHHHHIIIHH', 0x04034B50, 20, 0, 0, 0, 0, crc, len(data), len(data), len(n), 0) + n + data
    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 20, 20, 0, 0, 0, 0, crc, len(data), len(data),
                           len(n), 0, 0, 0, 0, 0, offset) + n
start = len(image)
image += central
image += struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, len(names), len(names), len(central), start, 0)
open(out, 'wb').write(image)
open(out + '.sha256', 'w').write(hashlib.sha256(image).hexdigest())
)PY";

void SmallPackage(const fs::path &root, bool reversed) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"manifest.toml", manifest("demo.pack", "1.0.0")},
      {"B.txt", "upper"},
      {"a/b.txt", "in a folder"},
      {"a-b.txt", "dash"},
      {"a.txt", ""},
  };
  auto write = [&](const std::pair<std::string, std::string> &f) { write_file(root / f.first, f.second); };
  if (reversed)
    for (auto it = files.rbegin(); it != files.rend(); ++it) write(*it);
  else
    for (const auto &f : files) write(f);
}

}  // namespace

TEST(PackageImage, MatchesTheLayoutWrittenIndependentlyWithItsDigest) {
  TempDir dir;
  const fs::path root = dir.path() / "pkg";
  SmallPackage(root, false);
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_TRUE(zip_store_tree(root, &image, &error)) << error;

  // The order: per path element, as UTF-16 code units, a prefix first.
  const fs::path expected = dir.path() / "expected.zip";
  // The script does not sort: it packs the names in argument order, so this list is itself the
  // expected order. B (0x42) comes before a (0x61), and manifest.toml comes last although it was
  // written first.
  ASSERT_TRUE(run_python(dir.path(), kLayoutScript,
                         {root.string(), expected.string(), "B.txt", "a/b.txt", "a-b.txt", "a.txt", "manifest.toml"}));
  EXPECT_EQ(image, read_bytes(expected));
  // This digest was computed by Python's hashlib, so the line checks sha256_hex as well as the
  // image.
  EXPECT_EQ(sha256_hex(image.data(), image.size()), read_text(fs::path(expected.string() + ".sha256")));

  // It is an ordinary archive to other readers.
  write_bytes(dir.path() / "image.zip", image);
  // unzip -t reads the entries back and checks their CRCs; the test needs unzip on the PATH.
  EXPECT_EQ(std::system(("unzip -tqq '" + (dir.path() / "image.zip").string() + "'").c_str()), 0);
}

TEST(PackageImage, SameBytesWhateverTheCreationOrderTimesAndModes) {
  TempDir dir;
  const fs::path one = dir.path() / "one", two = dir.path() / "two";
  SmallPackage(one, false);
  SmallPackage(two, true);
  // Times are changed after the files are written, since a write would set them again.
  fs::last_write_time(two / "B.txt", fs::file_time_type::clock::now() - std::chrono::hours(1000));
  fs::last_write_time(two / "a", fs::file_time_type::clock::now() - std::chrono::hours(5));
  // Read-only for the owner differs from the mode in the other tree, yet the packer can still read
  // the file.
  fs::permissions(two / "a.txt", fs::perms::owner_read);
  fs::create_directories(two / "empty" / "deeper");  // empty folders leave no trace
  std::vector<uint8_t> a, b;
  std::string error;
  ASSERT_TRUE(zip_store_tree(one, &a, &error)) << error;
  ASSERT_TRUE(zip_store_tree(two, &b, &error)) << error;
  EXPECT_EQ(a, b);
}

TEST(PackageImage, OrderComparesElementsAsUtf16) {
  // U+FF5E (three UTF-8 bytes) sorts after U+1F600 by bytes but before it in
  // UTF-16, whose surrogates start at 0xD800.
  EXPECT_TRUE(package_path_less("a/b.txt", "a-b.txt"));
  EXPECT_TRUE(package_path_less("a", "a/b"));
  EXPECT_FALSE(package_path_less("a/b", "a"));
  EXPECT_TRUE(package_path_less("B", "a"));
  // U+1F600 is the pair D83D DE00 in UTF-16, and D83D is below FF5E; by bytes, F0 would be above
  // EF.
  EXPECT_TRUE(package_path_less("\xF0\x9F\x98\x80", "\xEF\xBD\x9E"));
  // A path is not less than itself, which a comparison used for sorting must guarantee.
  EXPECT_FALSE(package_path_less("x", "x"));
}

TEST(PackageImage, RefusesWhatCannotTravel) {
  TempDir dir;
  std::vector<uint8_t> image;
  std::string error;

  fs::create_directories(dir.path() / "hollow" / "a" / "b");
  EXPECT_FALSE(zip_store_tree(dir.path() / "hollow", &image, &error));
  EXPECT_EQ(error, "package directory is empty");

  EXPECT_FALSE(zip_store_tree(dir.path() / "missing", &image, &error));
  // Tests the start of the text only; what follows the prefix is left open.
  EXPECT_EQ(error.rfind("cannot walk the package: ", 0), 0u) << error;

  const fs::path linked = dir.path() / "linked";
  write_file(linked / "manifest.toml", "x");
  write_file(dir.path() / "secret.txt", "outside");
  // The link leads out of the package, and the error gives its target relative to the package
  // root, not the link's own name.
  fs::create_symlink(dir.path() / "secret.txt", linked / "secret.txt");
  image.clear();
  EXPECT_FALSE(zip_store_tree(linked, &image, &error));
  EXPECT_EQ(error, "unsafe path in package: ../secret.txt");

  // A link inside the package is read through and keeps its own name; a FIFO is not a file to pack.
  const fs::path inner = dir.path() / "inner";
  write_file(inner / "manifest.toml", "x");
  fs::create_symlink(inner / "manifest.toml", inner / "copy.toml");
  // Opening a FIFO for reading normally blocks until a writer comes, so the packer has to pass it
  // over by type; a read here would hang the test.
  ASSERT_EQ(mkfifo((inner / "pipe").c_str(), 0600), 0);
  image.clear();
  ASSERT_TRUE(zip_store_tree(inner, &image, &error)) << error;
  // Entry names stand uncompressed in the image, so a plain search finds them.
  const std::string text(image.begin(), image.end());
  EXPECT_NE(text.find("copy.toml"), std::string::npos);
  EXPECT_EQ(text.find("pipe"), std::string::npos);

  const fs::path many = dir.path() / "many";
  // 4096 files is the largest count accepted; the one added below makes 4097.
  for (int i = 0; i < 4096; i++) write_file(many / std::to_string(i), "");
  image.clear();
  ASSERT_TRUE(zip_store_tree(many, &image, &error)) << error;
  write_file(many / "one-more", "");
  image.clear();
  EXPECT_FALSE(zip_store_tree(many, &image, &error));
  EXPECT_EQ(error, "package has too many files");

  const fs::path big = dir.path() / "big";
  // 40 MiB and 30 MiB add up to 70 MiB, which is over the limit for the whole archive.
  write_file(big / "a.bin", std::string(40 << 20, 'a'));
  write_file(big / "b.bin", std::string(30 << 20, 'b'));
  image.clear();
  EXPECT_FALSE(zip_store_tree(big, &image, &error));
  EXPECT_EQ(error, "package exceeds the archive size limit");
}

TEST(PackageImage, DigestIsRememberedUntilTheRuntimeStartsAgain) {
  TempDir dir;
  const fs::path mods = dir.path() / "mods";
  const fs::path root = mods / "packages" / "demo.pack" / "1.0.0";
  SmallPackage(root, false);
  Runtime &rt = init_runtime(mods);
  std::vector<uint8_t> image;
  ASSERT_TRUE(zip_store_tree(root, &image, nullptr));
  const std::string want = sha256_hex(image.data(), image.size());

  std::string digest;
  ASSERT_TRUE(package_digest("demo.pack", "1.0.0", &digest));
  EXPECT_EQ(digest, want);
  write_file(root / "B.txt", "changed");  // the remembered digest stands
  ASSERT_TRUE(package_digest("demo.pack", "1.0.0", &digest));
  EXPECT_EQ(digest, want);
  // The cache key is the id and the version joined by @.
  EXPECT_EQ(rt.digest_cache.at("demo.pack@1.0.0"), want);

  // A version that is not installed fails, and stays failed after it appears.
  digest = "kept";
  EXPECT_FALSE(package_digest("demo.pack", "2.0.0", &digest));
  EXPECT_EQ(digest, "kept");
  SmallPackage(mods / "packages" / "demo.pack" / "2.0.0", false);
  // SmallPackage wrote a manifest for 1.0.0; this one names the version its folder stands for.
  write_file(mods / "packages" / "demo.pack" / "2.0.0" / "manifest.toml", manifest("demo.pack", "2.0.0"));
  ASSERT_TRUE(scan(rt, nullptr));
  // The version is on disk and scanned by now, so this failure comes from the remembered result.
  // It empties the output, where the first failure left it alone.
  EXPECT_FALSE(package_digest("demo.pack", "2.0.0", &digest));
  EXPECT_EQ(digest, "");

  // The flat entry point: 65 bytes hold the digest, 64 do not; no version is the selected one.
  init_runtime(mods);
  char out[80];
  EXPECT_EQ(snes_mod_runtime_package_digest_c("demo.pack", "1.0.0", out, 64), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(snes_mod_runtime_package_digest_c("demo.pack", "1.0.0", out, 65), 1);
  EXPECT_EQ(std::strlen(out), 64u);
  // With no buffer the call only reports whether a digest can be had.
  EXPECT_EQ(snes_mod_runtime_package_digest_c("demo.pack", nullptr, nullptr, 0), 1);
  // Two versions are on disk, so the selection is set by hand to settle which one an empty version
  // means.
  state().selections["demo.pack"].version = "1.0.0";
  EXPECT_EQ(snes_mod_runtime_package_digest_c("demo.pack", "", out, sizeof out), 1);
  image.clear();
  ASSERT_TRUE(zip_store_tree(root, &image, nullptr));
  // B.txt still holds the text changed earlier, so this matches a fresh image and not the digest
  // remembered before the restart.
  EXPECT_EQ(std::string(out), sha256_hex(image.data(), image.size()));
  EXPECT_EQ(snes_mod_runtime_package_digest_c(nullptr, "1.0.0", out, sizeof out), 0);
  EXPECT_EQ(snes_mod_runtime_package_digest_c("absent.pack", "", out, sizeof out), 0);
}
