// Installing the toolchain in its three modes against a loopback HTTP server
// serving a zip with a fake pack, and the release query.
#include <gtest/gtest.h>

#include "rebuild/toolchain.h"
#include "runtime/base/hashes.h"
#include "tests/rebuild/rebuild_fixture.h"

using namespace rebuild_test;

namespace {

// The tag in this path has to match the version that serve() pins, and the file name is that of
// the Linux x64 pack. The server answers by path, so a change to one needs the same change in the
// other.
constexpr const char *kDownloadPath = "/Saldrith/varnel-toolchains/releases/download/v1.2/cmake-clang-v1-linux-x64.zip";

struct Step {
  float fraction;
  std::string message;
};

// The text is copied into a std::string, so a recorded step stays valid whatever happens to the
// caller's buffer afterwards. A null message is stored as empty.
void record(void *user, float f, const char *msg) {
  static_cast<std::vector<Step> *>(user)->push_back({f, msg ? msg : ""});
}

std::string sha256_hex(const std::string &data) {
  uint8_t d[32];
  sha256_compute(data.data(), data.size(), d);
  // 32 bytes give 64 hex digits, and one more place holds the terminator.
  char hex[65];
  hash_to_hex(d, 32, hex);
  return hex;
}

// A machine with no tools on PATH and an empty cache; the server's zip is the pinned pack.
struct DownloadFixture : ::testing::Test {
  TempTree t;
  ScopedEnv env;
  LoopbackHttp http;
  std::string zip_bytes;
  std::vector<Step> steps;
  char err[512] = {};

  void SetUp() override {
    reset_host();
    // Both base addresses lead to the loopback server, so neither the pack download nor the
    // release query leaves the machine.
    env.set("VARNEL_TOOLCHAIN_DIR", nullptr)
        .set("VARNEL_TOOLCHAIN_CACHE", t.path("cache").c_str())
        .set("HOME", t.dir("home").c_str())
        .set("CMAKE", nullptr)
        .set("PYTHON", nullptr)
        .set("PATH", t.dir("empty-bin").c_str())
        .set("VARNEL_TOOLCHAIN_DOWNLOAD_BASE", http.base().c_str())
        .set("VARNEL_TOOLCHAIN_API_BASE", http.base().c_str());
    serve(fake_pack("cmake-clang-v1", "v1.2"));
  }
  // The update check has a thread of its own. Joining it here, even after a failed ASSERT, keeps
  // it from outliving the server and the environment of this fixture.
  void TearDown() override { host_toolchain_update_check_join(); }

  void serve(const std::vector<ZipEntry> &entries, bool pin = true) {
    write_zip(t.path("served.zip"), entries);
    zip_bytes = read_file(t.path("served.zip"));
    http.route(kDownloadPath, {200, zip_bytes, ""});
    // The digest is taken from the bytes just written, so the served zip passes the check. The tag
    // stays v1.2 even for a pack that calls itself v1.3, because the download path is fixed.
    if (pin) toolchain_set_pin_for_tests("v1.2", sha256_hex(zip_bytes).c_str());
  }
  std::string cache(const std::string &rel) { return t.path("cache/" + rel); }
};

}  // namespace

TEST_F(DownloadFixture, Mode1DownloadsVerifiesAndUnpacks) {
  ASSERT_EQ(host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, record, &steps), 1) << err;
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_FLOAT_EQ(steps[0].fraction, 0.05f);
  EXPECT_EQ(steps[0].message, "Downloading portable cmake/clang (this is large; one time per machine)…");
  EXPECT_FLOAT_EQ(steps[1].fraction, 0.70f);
  EXPECT_EQ(steps[1].message, "Unpacking toolchain…");
  EXPECT_FLOAT_EQ(steps[2].fraction, 0.95f);
  EXPECT_EQ(steps[2].message, "Checking toolchain…");
  EXPECT_FLOAT_EQ(steps[3].fraction, 1.0f);
  EXPECT_EQ(steps[3].message, "Toolchain ready");
  // Downloads are installed as "latest", while a zip picked by the player goes to "offline".
  EXPECT_EQ(std::string(g_codegen_host.toolchain_root), cache("latest"));
  EXPECT_FALSE(is_file(cache("dl/cmake-clang-v1-linux-x64.zip").c_str())) << "the zip is deleted";
  EXPECT_EQ(http.requests(), std::vector<std::string>{kDownloadPath});
  // Usable now: a second ensure in mode 1 downloads nothing.
  steps.clear();
  ASSERT_EQ(host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, record, &steps), 1);
  // A usable pack ends the call before the first progress step, so the caller sees no callback at
  // all.
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(http.requests().size(), 1u);
}

TEST_F(DownloadFixture, Mode2UpdatesAndReplacesTheOldPack) {
  ASSERT_EQ(host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, nullptr, nullptr), 1) << err;
  // Zip and pin are replaced together, and the top folder gets another name to show that the
  // installed path does not depend on it.
  serve(fake_pack("cmake-clang-v1-new", "v1.3"));
  // Mode 2 downloads even though the installed pack works, where mode 1 would have returned at
  // once.
  ASSERT_EQ(host_ensure_toolchain_with_progress(2, nullptr, err, sizeof err, record, &steps), 1) << err;
  EXPECT_EQ(steps.at(0).message, "Downloading toolchain update…");
  EXPECT_EQ(std::string(g_codegen_host.toolchain_root), cache("latest"));
  // The path is the same for both packs, so only the pack's own version file tells that the
  // contents were replaced.
  EXPECT_NE(read_file(cache("latest/varnel-toolchain.json")).find("v1.3"), std::string::npos);
  EXPECT_FALSE(is_dir(cache("latest.old").c_str()));
  EXPECT_EQ(http.requests().size(), 2u);
}

TEST_F(DownloadFixture, WrongDigestIsRefusedBeforeUnpacking) {
  // A digest of the right length that does not belong to the served zip, so the download itself
  // succeeds and only the comparison fails.
  toolchain_set_pin_for_tests("v1.2", std::string(64, '0').c_str());
  ASSERT_EQ(host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, record, &steps), 0);
  EXPECT_EQ(std::string(err), "The downloaded toolchain is not the expected pack (SHA-256 " + sha256_hex(zip_bytes) +
                                  ", expected " + std::string(64, '0') + "); nothing was installed.");
  EXPECT_FALSE(is_dir(cache("latest").c_str()));
  EXPECT_FALSE(is_dir(cache("latest.new").c_str()));
  EXPECT_FALSE(is_file(cache("dl/cmake-clang-v1-linux-x64.zip").c_str()));
  // The one step is the download, so the digest is checked before unpacking is even announced.
  ASSERT_EQ(steps.size(), 1u) << "no unpacking step";
}

TEST_F(DownloadFixture, EscapingEntryIsRefused) {
  std::vector<ZipEntry> entries = fake_pack("cmake-clang-v1", "v1.2");
  // The first ".." cancels the top folder and the other two climb out of the unpack folder and the
  // cache. From cache/latest.new that ends at "outside" in the temporary tree, the place checked
  // below.
  entries.push_back({"cmake-clang-v1/../../../outside", "x"});
  // Serving the changed zip pins its digest too, so the refusal comes from the entry and not from
  // the digest check.
  serve(entries);
  ASSERT_EQ(host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(err).rfind("The toolchain zip has an entry that leaves its folder: ", 0), 0u) << err;
  EXPECT_FALSE(is_file(t.path("outside").c_str()));
  EXPECT_FALSE(is_dir(cache("latest").c_str()));
}

TEST_F(DownloadFixture, FailureTexts) {
  // Mode 0 without a zip names the resolution's reason.
  ASSERT_EQ(host_ensure_toolchain_with_progress(0, nullptr, err, sizeof err, nullptr, nullptr), 0);
  // The sentence in brackets is the reason given by the tool resolution, passed on to the player
  // as it is.
  EXPECT_STREQ(err,
               "No portable toolchain found. Enable download, pick a cmake-clang-v1 zip, or set VARNEL_TOOLCHAIN_DIR. "
               "(cmake was not found (no toolchain pack, none on PATH).)");
  // The server does not have the asset: curl's code for an HTTP error.
  http.route(kDownloadPath, {404, "gone", ""});
  ASSERT_EQ(host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, nullptr, nullptr), 0);
  // Without curl's error the body "gone" would be taken for the zip and fail later with a
  // misleading digest message.
  EXPECT_STREQ(err,
               "Toolchain download failed (curl exit 22). Check your network, or pick a cmake-clang-v1 zip you "
               "downloaded.");
  // No pinned pack in the build: no download at all.
  toolchain_set_pin_for_tests("", "");
  ASSERT_EQ(host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(err).rfind("This build has no pinned toolchain download.", 0), 0u) << err;
  // No cache root at all.
  env.set("VARNEL_TOOLCHAIN_CACHE", nullptr).set("HOME", nullptr).set("XDG_DATA_HOME", nullptr);
  env.set("VARNEL_DATA_HOME", nullptr).set("LOCALAPPDATA", nullptr);
  // The pin is still empty here, yet the cache is the reason reported, so the cache root is looked
  // up before the pin.
  ASSERT_EQ(host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, nullptr, nullptr), 0);
  EXPECT_STREQ(err, "No writable toolchain cache (set VARNEL_TOOLCHAIN_CACHE).");
}

TEST_F(DownloadFixture, RedirectIsFollowed) {
  http.route("/Saldrith/varnel-toolchains/releases/download/v1.2/cmake-clang-v1-linux-x64.zip",
             {302, "", http.base() + "/asset/42"});
  // The pinned digest covers the bytes and not the address, so a pack delivered from another path
  // is accepted.
  http.route("/asset/42", {200, zip_bytes, ""});
  ASSERT_EQ(host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, nullptr, nullptr), 1) << err;
}

// From a zip the player picked; an unusable new pack brings the old one back.
TEST_F(DownloadFixture, Mode0FromZipKeepsTheOldPackUntilTheNewOneWorks) {
  write_zip(t.path("picked.zip"), fake_pack("pack-a", "v1.0"));
  ASSERT_EQ(host_ensure_toolchain_with_progress(0, t.path("picked.zip").c_str(), err, sizeof err, record, &steps), 1)
      << err;
  EXPECT_FLOAT_EQ(steps.at(0).fraction, 0.05f);
  EXPECT_EQ(steps.at(0).message, "Installing toolchain from zip…");
  EXPECT_EQ(steps.back().message, "Toolchain ready");
  EXPECT_EQ(std::string(g_codegen_host.toolchain_root), cache("offline"));

  write_zip(t.path("broken.zip"), fake_pack("pack-b", "v1.1", /*with_python=*/false));
  // A given zip is used even in mode 2: the server has seen no request by the end of the test. The
  // pack unpacks well and fails only when its tools are resolved.
  ASSERT_EQ(host_ensure_toolchain_with_progress(2, t.path("broken.zip").c_str(), err, sizeof err, nullptr, nullptr),
            0);
  EXPECT_STREQ(err, "Toolchain installed but unusable: python3 was not found in the toolchain pack (pack incomplete?).");
  EXPECT_EQ(read_file(cache("offline/varnel-toolchain.json")).find("v1.0") != std::string::npos, true)
      << "the old pack is back";
  // Putting the files back is not enough; the host must also point to the old pack again and find
  // its tools.
  EXPECT_EQ(host_toolchain_is_ready(), 1);
  EXPECT_EQ(std::string(g_codegen_host.toolchain_root), cache("offline"));
  EXPECT_TRUE(http.requests().empty());
}

// The release query runs on its own thread; the answer is pretty-printed JSON.
TEST_F(DownloadFixture, UpdateCheckIsOffTheCallersThread) {
  write_zip(t.path("picked.zip"), fake_pack("pack", "v1.0"));
  ASSERT_EQ(host_ensure_toolchain_with_progress(0, t.path("picked.zip").c_str(), err, sizeof err, nullptr, nullptr), 1);
  http.route("/repos/Saldrith/varnel-toolchains/releases/latest", {200, "{\n  \"tag_name\" : \"v1.2\",\n  \"x\": 1\n}", ""});
  char local[64], latest[64];
  EXPECT_EQ(host_toolchain_update_available(local, sizeof local, latest, sizeof latest), 0) << "not started";
  host_toolchain_update_check_start();
  // The join makes the result certain to be there. Without it the next call could run before the
  // answer has arrived.
  host_toolchain_update_check_join();
  // An update is offered here because v1.2 is both newer than the installed v1.0 and the version
  // pinned in this program.
  EXPECT_EQ(host_toolchain_update_available(local, sizeof local, latest, sizeof latest), 1);
  EXPECT_STREQ(local, "v1.0");
  EXPECT_STREQ(latest, "v1.2");

  // Published but not pinned in this program: nothing it could install.
  toolchain_set_pin_for_tests("v1.0", std::string(64, 'a').c_str());
  host_toolchain_update_check_start();
  host_toolchain_update_check_join();
  EXPECT_EQ(host_toolchain_update_available(local, sizeof local, latest, sizeof latest), 0);
  // The service fails: silently no update.
  toolchain_set_pin_for_tests("v1.2", std::string(64, 'a').c_str());
  http.route("/repos/Saldrith/varnel-toolchains/releases/latest", {500, "", ""});
  host_toolchain_update_check_start();
  host_toolchain_update_check_join();
  EXPECT_EQ(host_toolchain_update_available(local, sizeof local, latest, sizeof latest), 0);
  // The failed query leaves an empty text, not the tag that an earlier answer had put into this
  // buffer.
  EXPECT_STREQ(latest, "");
}
