/*
 * Exports a package as one block of bytes with its SHA-256, installs that block into another mods
 * folder, and checks what lands on disk and what is refused. Host and guest live in one process:
 * init_runtime points the shared runtime at one folder and then at the other, so the export has to
 * be finished before the switch. Blob keeps the exported bytes across it, and Received carries the
 * names and the error text of the installing side.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "archive_fixture.h"
#include "mods/mod_queries.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_c.h"
#include "mods/package_image.h"

using namespace Quillon;
using namespace mods_test;

namespace {

// The host's side: a mods folder with demo.pack 1.0.0 holding a few files.
fs::path HostPackage(const fs::path &mods, const std::string &payload = "host copy") {
  // Id and version stay the same whatever the payload, so two folders can hold different contents
  // under one version.
  const fs::path root = mods / "packages" / "demo.pack" / "1.0.0";
  write_file(root / "manifest.toml", manifest("demo.pack", "1.0.0"));
  write_file(root / "data" / "level.bin", payload);
  return root;
}

// Owns the buffer that a successful export hands out and gives it back through the runtime's own
// free function. A Blob is reused here only after failed exports, so it has one buffer at most to
// free. The digest field fits 64 hex digits and a terminator.
struct Blob {
  void *data = nullptr;
  uint32_t size = 0;
  char digest[65] = "";
  char error[192] = "";
  ~Blob() { snes_mod_runtime_free_blob_c(data); }
  int export_from(const char *id, const char *version) {
    return snes_mod_runtime_export_package_c(id, version, &data, &size, digest, sizeof digest, error, sizeof error);
  }
};

// id and version work both ways: on entry they name the package that was asked for, with empty
// strings making no demand, and on success they hold what was installed.
struct Received {
  char id[96] = "";
  char version[32] = "";
  char error[192] = "";
  int install(const void *data, uint32_t size, const char *digest) {
    return snes_mod_runtime_install_blob_c(data, size, digest, id, sizeof id, version, sizeof version, error,
                                           sizeof error);
  }
};

}  // namespace

TEST(PackageTransfer, ExportThenInstallOnAnotherPeerSelectsTheHostsVersion) {
  TempDir dir;
  const fs::path host = dir.path() / "host", guest = dir.path() / "guest";
  HostPackage(host);
  init_runtime(host);
  Blob blob;
  ASSERT_EQ(blob.export_from("demo.pack", "1.0.0"), 1) << blob.error;
  ASSERT_NE(blob.data, nullptr);
  // The digest covers exactly the bytes handed out, so a receiver can check them before unpacking
  // anything.
  EXPECT_EQ(std::string(blob.digest), sha256_hex(static_cast<uint8_t *>(blob.data), blob.size));
  // Twice the same bytes.
  Blob again;
  ASSERT_EQ(again.export_from("demo.pack", "1.0.0"), 1);
  ASSERT_EQ(again.size, blob.size);
  EXPECT_EQ(std::memcmp(again.data, blob.data, blob.size), 0);

  // The guest has another version selected and an older copy of this one.
  write_file(guest / "packages" / "demo.pack" / "2.0.0" / "manifest.toml", manifest("demo.pack", "2.0.0"));
  HostPackage(guest, "stale guest copy");
  Runtime &rt = init_runtime(guest);
  // Selecting 2.0.0 first makes the install's effect on the selection visible.
  rt.selections["demo.pack"].version = "2.0.0";
  std::string upper = blob.digest;
  // The digest is accepted in upper case too. toupper is undefined for negative values other than
  // EOF, hence the cast to unsigned char.
  for (char &c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  Received got;
  ASSERT_EQ(got.install(blob.data, blob.size, upper.c_str()), 1) << got.error;
  EXPECT_STREQ(got.id, "demo.pack");
  EXPECT_STREQ(got.version, "1.0.0");
  EXPECT_EQ(read_text(guest / "packages" / "demo.pack" / "1.0.0" / "data" / "level.bin"), "host copy");
  EXPECT_EQ(selected_package(state(), "demo.pack")->version, "1.0.0");
  // Nothing with these working prefixes may stay in the mods folder once the install is done.
  EXPECT_TRUE(names_starting(guest, ".incoming-").empty());
  EXPECT_TRUE(names_starting(guest, ".staging-").empty());
  // The guest's copy now packs to the host's digest.
  char digest[65];
  ASSERT_EQ(snes_mod_runtime_package_digest_c("demo.pack", "1.0.0", digest, sizeof digest), 1);
  EXPECT_STREQ(digest, blob.digest);
}

TEST(PackageTransfer, RefusesWhatDoesNotMatchBeforeTouchingTheDisk) {
  TempDir dir;
  const fs::path host = dir.path() / "host", guest = dir.path() / "guest";
  HostPackage(host);
  init_runtime(host);
  Blob blob;
  ASSERT_EQ(blob.export_from("demo.pack", "1.0.0"), 1) << blob.error;
  init_runtime(guest);
  const fs::path installed = guest / "packages" / "demo.pack";

  // One changed byte.
  std::vector<uint8_t> damaged(static_cast<uint8_t *>(blob.data), static_cast<uint8_t *>(blob.data) + blob.size);
  // Flipping one bit leaves the size right, so it is the digest that has to catch it.
  damaged.back() ^= 1;
  Received got;
  EXPECT_EQ(got.install(damaged.data(), uint32_t(damaged.size()), blob.digest), 0);
  EXPECT_STREQ(got.error,
               "the package that arrived is not the one the host sent (digest mismatch); nothing was installed");
  EXPECT_FALSE(fs::exists(installed));
  EXPECT_TRUE(names_starting(guest, ".incoming-").empty());

  // The right bytes, but not the package that was asked for.
  std::strcpy(got.id, "other.pack");
  std::strcpy(got.version, "1.0.0");
  EXPECT_EQ(got.install(blob.data, blob.size, blob.digest), 0);
  EXPECT_STREQ(got.error, "the archive holds demo.pack 1.0.0, not the other.pack 1.0.0 that was asked for");
  EXPECT_STREQ(got.id, "");
  EXPECT_FALSE(fs::exists(installed));
  EXPECT_TRUE(names_starting(guest, ".incoming-").empty());
  EXPECT_TRUE(names_starting(guest, ".staging-").empty());

  EXPECT_EQ(got.install(nullptr, 10, blob.digest), 0);
  EXPECT_STREQ(got.error, "nothing was received");
  // The digest is null here as well, yet the missing data is what gets reported, so that check
  // comes first.
  EXPECT_EQ(got.install(blob.data, 0, nullptr), 0);
  EXPECT_STREQ(got.error, "nothing was received");
  EXPECT_EQ(got.install(blob.data, blob.size, ""), 0);
  EXPECT_STREQ(got.error, "refusing to install without a digest to check against");
  // A digest with more after its 64 digits is not the digest.
  const std::string longer = std::string(blob.digest) + "0";
  // The text is 65 digits long; a comparison that stopped after 64 would accept it.
  EXPECT_EQ(got.install(blob.data, blob.size, longer.c_str()), 0);
  EXPECT_FALSE(fs::exists(installed));
}

TEST(PackageTransfer, ExportReportsItsFailures) {
  TempDir dir;
  HostPackage(dir.path());
  init_runtime(dir.path());
  Blob small;
  // 64 bytes hold the digits but not the terminator. The export then fails as a whole: data stays
  // null and size 0, even though the package itself could be packed.
  char digest[64];
  EXPECT_EQ(snes_mod_runtime_export_package_c("demo.pack", "1.0.0", &small.data, &small.size, digest, sizeof digest,
                                              small.error, sizeof small.error),
            0);
  EXPECT_STREQ(small.error, "digest buffer too small");
  EXPECT_EQ(small.data, nullptr);
  EXPECT_EQ(small.size, 0u);

  Blob only;
  // A null digest buffer of size 0 means the caller does not want the digest, and unlike a buffer
  // that is too small it is no error.
  EXPECT_EQ(snes_mod_runtime_export_package_c("demo.pack", "1.0.0", &only.data, &only.size, nullptr, 0, only.error,
                                              sizeof only.error),
            1);
  EXPECT_NE(only.data, nullptr);

  Blob missing;
  EXPECT_EQ(missing.export_from("absent.pack", "1.0.0"), 0);
  EXPECT_STREQ(missing.error, "not installed: absent.pack");
  // The message tells a known id without that version from an id that is not installed at all.
  EXPECT_EQ(missing.export_from("demo.pack", "9.9"), 0);
  EXPECT_STREQ(missing.error, "demo.pack is not installed at version 9.9");
  EXPECT_EQ(missing.export_from(nullptr, "1.0.0"), 0);
  EXPECT_STREQ(missing.error, "bad arguments");
  // The built-in package has no folder to pack.
  EXPECT_EQ(missing.export_from(kBuiltinPackageId, kBuiltinPackageVersion), 0);
  EXPECT_STREQ(missing.error, "could not pack the package");
  // A short error buffer gets the start of the reason.
  char tiny[8];
  EXPECT_EQ(snes_mod_runtime_export_package_c("absent.pack", "1", &missing.data, &missing.size, nullptr, 0, tiny,
                                              sizeof tiny),
            0);
  // Eight bytes take seven characters of "not installed: absent.pack" and the terminator.
  EXPECT_STREQ(tiny, "not ins");
}
