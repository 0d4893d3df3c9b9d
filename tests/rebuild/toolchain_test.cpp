// The toolchain on temporary trees: pack resolution and activation, tool
// resolution with its reasons, cache roots, version comparison, the JSON
// reader and unpacking.
#include <gtest/gtest.h>

#include "rebuild/json_text.h"
#include "rebuild/toolchain.h"
#include "tests/rebuild/rebuild_fixture.h"

using namespace rebuild_test;

namespace {

// No pack anywhere the host looks, except what the test adds.
void isolate(ScopedEnv &env, const TempTree &t) {
  // Activation changes the environment of the whole process, so the compiler and library variables
  // are cleared as well. A value left by an earlier test could otherwise be mistaken for the
  // result of this one.
  env.set("VARNEL_TOOLCHAIN_DIR", nullptr)
      .set("VARNEL_TOOLCHAIN_CACHE", t.dir("cache").c_str())
      .set("VARNEL_DATA_HOME", nullptr)
      .set("LOCALAPPDATA", nullptr)
      .set("XDG_DATA_HOME", nullptr)
      .set("HOME", t.dir("home").c_str())
      .set("CMAKE", nullptr)
      .set("PYTHON", nullptr)
      .set("CC", nullptr)
      .set("CXX", nullptr)
      .set("SDL3_DIR", nullptr)
      .set("ZLIB_ROOT", nullptr)
      .set("PYTHONNOUSERSITE", nullptr);
}

void make_pack(const TempTree &t, const std::string &rel, bool python = true) {
  // The entries are the same ones the zip tests pack, written here as plain files with rel as the
  // pack's root. Without Python the pack is still found but fails tool resolution.
  for (const ZipEntry &e : fake_pack(rel, "v1.0", python)) t.file(e.name, e.data, e.mode);
}

// The stub does nothing but succeed; what matters is the execute bit, which makes it count as a
// program on PATH.
void tool(const TempTree &t, const std::string &rel) { t.file(rel, "#!/bin/sh\nexit 0\n", 0755); }

}  // namespace

TEST(ResolvePackUnder, CandidateOrder) {
  struct Case {
    const char *name;
    std::vector<std::string> packs;  // pack roots under "base"
    const char *found;               // relative to base; null: none
  } cases[] = {
      {"the folder itself", {"", "latest"}, ""},
      {"latest before offline", {"latest", "offline", "zz"}, "latest"},
      {"offline before other subfolders", {"offline", "aa"}, "offline"},
      {"any other subfolder", {"cmake-clang-v1"}, "cmake-clang-v1"},
      {"hidden subfolders are skipped", {".hidden"}, nullptr},
      {"deeper folders are not searched", {"a/b"}, nullptr},
  };
  for (const Case &c : cases) {
    TempTree t;
    t.dir("base");
    // An empty name puts the pack in "base" itself; joining it as usual would leave a trailing
    // slash.
    for (const std::string &p : c.packs) make_pack(t, p.empty() ? "base" : "base/" + p);
    char out[1100] = {};
    int ok = resolve_pack_under(t.path("base").c_str(), out, sizeof out);
    if (c.found) {
      EXPECT_EQ(ok, 1) << c.name;
      // An empty expected name means the base folder, returned without a slash at its end.
      EXPECT_EQ(std::string(out), *c.found ? t.path("base/") + c.found : t.path("base")) << c.name;
    } else {
      EXPECT_EQ(ok, 0) << c.name;
    }
  }
  char out[64];
  EXPECT_EQ(resolve_pack_under("/nonexistent-folder", out, sizeof out), 0);
}

TEST(CacheBases, OrderAndSubfolders) {
  ScopedEnv env;
  env.set("VARNEL_TOOLCHAIN_CACHE", "/c")
      .set("VARNEL_DATA_HOME", "/d")
      .set("LOCALAPPDATA", "")
      .set("XDG_DATA_HOME", "/x/")
      .set("HOME", "/h");
  char bases[5][kCacheRootMax];
  // Five variables are set but only four roots come back, because an empty LOCALAPPDATA counts as
  // unset.
  ASSERT_EQ(collect_cache_bases(bases), 4);
  EXPECT_STREQ(bases[0], "/c");
  // VARNEL_TOOLCHAIN_CACHE is used as it stands, while the other variables name general data
  // folders and get a subfolder for the packs.
  EXPECT_STREQ(bases[1], "/d/toolchains/cmake-clang-v1");
  // The slash at the end of "/x/" does not lead to a double one.
  EXPECT_STREQ(bases[2], "/x/varnel/toolchains/cmake-clang-v1");
  EXPECT_STREQ(bases[3], "/h/.local/share/varnel/toolchains/cmake-clang-v1");
  env.set("VARNEL_TOOLCHAIN_CACHE", std::string(1500, 'a').c_str());  // does not fit: dropped
  ASSERT_EQ(collect_cache_bases(bases), 3);
  // The remaining roots move up, so a dropped entry leaves no gap at the front.
  EXPECT_STREQ(bases[0], "/d/toolchains/cmake-clang-v1");
}

TEST(CacheBases, PreferredRootIsCreated) {
  TempTree t;
  ScopedEnv env;
  env.set("VARNEL_TOOLCHAIN_CACHE", nullptr).set("VARNEL_DATA_HOME", nullptr).set("LOCALAPPDATA", nullptr);
  // The three variables that come earlier in the order are unset above, so this one supplies the
  // preferred root. Its folder is expected to be created along with the parents.
  env.set("XDG_DATA_HOME", t.path("data").c_str());
  char out[kCacheRootMax];
  ASSERT_EQ(preferred_cache_root(out), 1);
  EXPECT_EQ(std::string(out), t.path("data/varnel/toolchains/cmake-clang-v1"));
  EXPECT_TRUE(is_dir(out));
}

// The pack named by VARNEL_TOOLCHAIN_DIR's "latest": PATH gets bin, then the
// python folders in front, once; the variables name the pack.
TEST(ActivateToolchain, PathOrderNoDuplicatesEnvironment) {
  reset_host();
  TempTree t;
  ScopedEnv env;
  isolate(env, t);
  // The pack lies one level below the folder that the variable names, so activation has to search
  // for it and not take the variable's value as the root.
  make_pack(t, "tc/latest");
  t.file("tc/latest/deps/include/zlib.h", "");
  t.dir("tc/latest/deps/lib/cmake/SDL3");
  t.dir("tc/latest/python");
  env.set("VARNEL_TOOLCHAIN_DIR", t.path("tc").c_str()).set("PATH", "/usr/bin:/bin");
  activate_toolchain();
  std::string pack = t.path("tc/latest");
  EXPECT_STREQ(g_codegen_host.toolchain_root, pack.c_str());
  std::string want = pack + "/python:" + pack + "/python/bin:" + pack + "/bin:/usr/bin:/bin";
  EXPECT_EQ(std::string(std::getenv("PATH")), want);
  // This call starts from the pack root, which the first one stored in VARNEL_TOOLCHAIN_DIR. It
  // resolves to the same pack because the folder itself is the first candidate.
  activate_toolchain();
  EXPECT_EQ(std::string(std::getenv("PATH")), want) << "a second activation adds nothing";
  EXPECT_EQ(std::string(std::getenv("VARNEL_TOOLCHAIN_DIR")), pack);
  EXPECT_EQ(std::string(std::getenv("CC")), pack + "/bin/clang");
  EXPECT_EQ(std::string(std::getenv("CXX")), pack + "/bin/clang++");
  EXPECT_EQ(std::string(std::getenv("SDL3_DIR")), pack + "/deps/lib/cmake/SDL3");
  EXPECT_EQ(std::string(std::getenv("ZLIB_ROOT")), pack + "/deps");
  // This setting stops Python from loading packages out of the user's own site folder, which could
  // differ from those in the pack.
  EXPECT_STREQ(std::getenv("PYTHONNOUSERSITE"), "1");
}

TEST(ActivateToolchain, PackWithoutPythonFoldersAndSearchOrder) {
  reset_host();
  TempTree t;
  ScopedEnv env;
  isolate(env, t);
  // A pack beside the executable wins over one in the cache.
  make_pack(t, "exe/toolchain/p", false);
  make_pack(t, "cache/latest");
  // The "/." at the end must not show up in the resolved root, which is compared below with the
  // plain path.
  std::snprintf(g_codegen_host.exe_dir, sizeof g_codegen_host.exe_dir, "%s", t.path("exe/.").c_str());
  env.set("PATH", "/bin/x");  // a PATH part that merely contains the text is not the folder
  activate_toolchain();
  std::string pack = t.path("exe/toolchain/p");
  EXPECT_STREQ(g_codegen_host.toolchain_root, pack.c_str());
  // This pack has no Python folders, so only its bin goes in front of the old PATH.
  EXPECT_EQ(std::string(std::getenv("PATH")), pack + "/bin:/bin/x");
  EXPECT_EQ(std::getenv("SDL3_DIR"), nullptr);
  // Without any pack the environment is not touched.
  remove_tree(t.path("exe/toolchain").c_str());
  remove_tree(t.path("cache/latest").c_str());
  // The activation above had set VARNEL_TOOLCHAIN_DIR to the pack that was just deleted, so it is
  // cleared again before the run without a pack.
  env.set("VARNEL_TOOLCHAIN_DIR", nullptr).set("PATH", "/only");
  activate_toolchain();
  // The root found earlier is emptied, so the host does not keep naming a folder that is gone.
  EXPECT_STREQ(g_codegen_host.toolchain_root, "");
  EXPECT_STREQ(std::getenv("PATH"), "/only");
}

TEST(ResolveTools, ReasonsWithoutPack) {
  struct Case {
    const char *missing;
    const char *reason;
  } cases[] = {
      {"cmake", "cmake was not found (no toolchain pack, none on PATH)."},
      {"python3", "python3 was not found (no toolchain pack, none on PATH)."},
      {"cc", "No C compiler found (toolchain pack incomplete?)."},
      {"c++", "No C++ compiler found (toolchain pack incomplete?)."},
      {"ninja", "ninja was not found (no toolchain pack, none on PATH)."},
      {nullptr, ""},
  };
  for (const Case &c : cases) {
    reset_host();
    TempTree t;
    ScopedEnv env;
    isolate(env, t);
    for (const char *n : {"cmake", "python3", "cc", "c++", "ninja"})
      if (!c.missing || std::strcmp(n, c.missing) != 0) tool(t, std::string("bin/") + n);
    // PATH holds only the stub folder, so a tool installed on the test machine can't stand in for
    // the one left out.
    env.set("PATH", t.path("bin").c_str());
    // The longest reason, the one for python3, has 56 characters, so 57 bytes hold it with its
    // terminator and nothing to spare. A copy that cut one character too early would fail that
    // row.
    char reason[57] = {};
    int ok = resolve_tools(reason, sizeof reason);
    EXPECT_EQ(ok, c.missing ? 0 : 1) << (c.missing ? c.missing : "all");
    EXPECT_STREQ(reason, c.reason);
    if (!c.missing) {
      EXPECT_EQ(std::string(g_codegen_host.cmake), t.path("bin/cmake"));
      EXPECT_EQ(std::string(g_codegen_host.python), t.path("bin/python3"));
    }
  }
}

TEST(ResolveTools, EnvironmentFilesAndPacks) {
  reset_host();
  TempTree t;
  ScopedEnv env;
  isolate(env, t);
  for (const char *n : {"cc", "c++", "ninja"}) tool(t, std::string("bin/") + n);
  tool(t, "elsewhere/my-cmake");
  tool(t, "elsewhere/my-python");
  // Neither cmake nor python3 is among the stubs on PATH, so these two can be found only through
  // their variables.
  env.set("PATH", t.path("bin").c_str())
      .set("CMAKE", t.path("elsewhere/my-cmake").c_str())
      .set("PYTHON", t.path("elsewhere/my-python").c_str());
  char reason[128] = {};
  ASSERT_EQ(resolve_tools(reason, sizeof reason), 1) << reason;
  EXPECT_EQ(std::string(g_codegen_host.cmake), t.path("elsewhere/my-cmake"));
  EXPECT_EQ(std::string(g_codegen_host.python), t.path("elsewhere/my-python"));
  // CMAKE naming a folder does not count.
  env.set("CMAKE", t.path("elsewhere").c_str());
  EXPECT_EQ(resolve_tools(reason, sizeof reason), 0);

  // A pack supplies its own tools; one without Python is not ready.
  make_pack(t, "cache/latest", false);
  // PYTHON still names a working file here, so a failure shows that a pack must bring its own
  // Python and is not completed from the environment.
  EXPECT_EQ(resolve_tools(reason, sizeof reason), 0);
  EXPECT_STREQ(reason, "python3 was not found in the toolchain pack (pack incomplete?).");
  t.file("cache/latest/python/bin/python3", "#!/bin/sh\n", 0755);
  ASSERT_EQ(resolve_tools(reason, sizeof reason), 1) << reason;
  EXPECT_EQ(std::string(g_codegen_host.cmake), t.path("cache/latest/bin/cmake"));
  // The pack's interpreter is chosen over the one in PYTHON, which is still set.
  EXPECT_EQ(std::string(g_codegen_host.python), t.path("cache/latest/python/bin/python3"));
}

// A leading v or V is ignored and the parts are compared as numbers, so 1.10 is newer than 1.9.
// When one version continues the other, the longer is newer: 1.2.1 over 1.2. An empty latest
// version is never newer, and texts without numbers count as equal.
TEST(VersionNewer, Table) {
  struct Case {
    const char *local, *latest;
    bool newer;
  } cases[] = {
      {"v1.2", "1.2.1", true},   {"1.10", "1.9", false}, {"1.2", "v1.2", false}, {"1.2-x", "1.2-x", false},
      {"1.2", "1.3", true},      {"2.0", "1.99", false}, {"", "", false},        {"", "1", true},
      {"1", "", false},          {"V3", "v4", true},     {"1.2.3", "1.2", false}, {"abc", "def", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(toolchain_version_newer(c.local, c.latest), c.newer) << c.local << " vs " << c.latest;
}

TEST(JsonGetString, CompactAndPrettyPrinted) {
  const char *pretty = "{\n  \"tag_name\" : \"v1.4\",\n  \"name\":\t\"x\"\n}";
  char out[64];
  EXPECT_EQ(json_get_string(pretty, "tag_name", out, sizeof out), 1);
  EXPECT_STREQ(out, "v1.4");
  // The key has to match as a whole: "tag_name" comes first and ends in the same letters, yet its
  // value must not be returned.
  EXPECT_EQ(json_get_string(pretty, "name", out, sizeof out), 1);
  EXPECT_STREQ(out, "x");
  EXPECT_EQ(json_get_string("{\"version\":\"\"}", "version", out, sizeof out), 0) << "empty counts as absent";
  // The second "a" is a value and not a key, so a search for the quoted text alone would be
  // misled.
  EXPECT_EQ(json_get_string("{\"a\":1,\"b\":\"a\"}", "a", out, sizeof out), 0) << "a number is not a string";
  // The unknown escape \z gives the plain letter z.
  EXPECT_EQ(json_get_string("{\"x\":\"\\n\\t\\\"q\\u0041\\u00e9\\z\"}", "x", out, sizeof out), 1);
  EXPECT_STREQ(out, "\n\t\"qA\xC3\xA9z");  // \u00e9 is the UTF-8 of e-acute
  // A file name the generator wrote in escapes reads back as the player named it.
  EXPECT_EQ(json_get_string("{\"m\":\"ROM Monster Farm \\u30e2\\u30f3.sfc \\ud83c\\udfae\"}", "m", out, sizeof out), 1);
  // The last two escapes are a surrogate pair for one character: 0x10000 + (0x3C << 10) + 0x3AE =
  // 0x1F3AE, which takes four bytes in UTF-8.
  EXPECT_STREQ(out, "ROM Monster Farm \xE3\x83\xA2\xE3\x83\xB3.sfc \xF0\x9F\x8E\xAE");
  // Control characters, a lone surrogate and a short escape stay '?'.
  EXPECT_EQ(json_get_string("{\"m\":\"a\\u001bb\\ud800c\\u12\"}", "m", out, sizeof out), 1);
  EXPECT_STREQ(out, "a?b?c?");
  // A character that does not fit ends the text rather than being cut.
  char five[5];
  EXPECT_EQ(json_get_string("{\"m\":\"abc\\u00e9\"}", "m", five, sizeof five), 1);
  EXPECT_STREQ(five, "abc");
  char small[4];
  // Four bytes hold three letters and the terminator. A shortened value still returns 1, so the
  // caller can't tell from the result that something was lost.
  EXPECT_EQ(json_get_string("{\"k\":\"abcdef\"}", "k", small, sizeof small), 1);
  EXPECT_STREQ(small, "abc");
  // The text ends in the middle of a string, right after a backslash. The reader must stop at the
  // terminator; it keeps the backslash and reports what it has.
  EXPECT_EQ(json_get_string("{\"k\":\"a\\", "k", out, sizeof out), 1);
  EXPECT_STREQ(out, "a\\");
  double pct = 0;
  EXPECT_TRUE(json_get_number("{\"pct\": 0.5}", "pct", &pct));
  EXPECT_DOUBLE_EQ(pct, 0.5);
  EXPECT_FALSE(json_get_number("{\"pct\": \"x\"}", "pct", &pct));
}

TEST(ExtractZip, TopFolderPackAndRefusals) {
  reset_host();
  TempTree t;
  std::string dest = t.path("cache/offline");
  char err[256] = {};
  // Accepted: the pack in the zip's top folder, lifted so the destination is
  // the pack root (where activation looks); the execute bits survive.
  write_zip(t.path("good.zip"), fake_pack("cmake-clang-v1", "v2"));
  // The destination does not exist yet, so this also covers a first installation with no older
  // pack to move aside.
  ASSERT_EQ(extract_zip(t.path("good.zip").c_str(), dest.c_str(), err, sizeof err), 1) << err;
  char root[1100];
  ASSERT_EQ(resolve_pack_under(dest.c_str(), root, sizeof root), 1);
  // Equal to the destination itself: had the zip's top folder been kept, the root would end in
  // cmake-clang-v1.
  EXPECT_EQ(std::string(root), dest);
  EXPECT_EQ(access((dest + "/bin/cmake").c_str(), X_OK), 0);
  EXPECT_FALSE(is_dir((dest + ".new").c_str()));

  // All rows but the last include bin/cmake, so they are refused for the bad entry and not for
  // want of a pack. The bad entry comes second, so a valid one ahead of it must not lead to a
  // partial installation.
  struct Bad {
    const char *name;
    std::vector<ZipEntry> entries;
    const char *reason_starts;
  } bad[] = {
      {"parent", {{"p/bin/cmake", "x", 0755}, {"../escaped", "x"}}, "The toolchain zip has an entry that leaves"},
      {"inner parent", {{"p/bin/cmake", "x", 0755}, {"p/../../escaped", "x"}}, "The toolchain zip has an entry"},
      {"absolute", {{"p/bin/cmake", "x", 0755}, {"/tmp/escaped", "x"}}, "The toolchain zip has an entry"},
      {"backslash", {{"p/bin/cmake", "x", 0755}, {"..\\escaped", "x"}}, "The toolchain zip has an entry"},
      {"link", {{"p/bin/cmake", "x", 0755}, {"p/bin/ln", "/etc", 0777, true}}, "The toolchain zip holds a link"},
      {"no pack", {{"p/readme", "x"}}, "The zip did not contain a cmake-clang-v1 pack (no bin/cmake)."},
  };
  for (const Bad &b : bad) {
    write_zip(t.path("bad.zip"), b.entries);
    // Cleared for each row, since several rows expect the same beginning and an old message could
    // pass for a new one.
    err[0] = 0;
    EXPECT_EQ(extract_zip(t.path("bad.zip").c_str(), dest.c_str(), err, sizeof err), 0) << b.name;
    EXPECT_EQ(std::string(err).rfind(b.reason_starts, 0), 0u) << b.name << ": " << err;
    // Nothing was written outside, and the pack unpacked before is still there.
    EXPECT_FALSE(is_file(t.path("escaped").c_str())) << b.name;
    EXPECT_TRUE(is_file((dest + "/bin/cmake").c_str())) << b.name;
    // The good pack was lifted out of its top folder, so a "p" folder here could only come from a
    // refused zip.
    EXPECT_FALSE(is_file((dest + "/p/bin/cmake").c_str())) << b.name;
  }
  EXPECT_EQ(extract_zip(t.path("missing.zip").c_str(), dest.c_str(), err, sizeof err), 0);
  EXPECT_EQ(std::string(err), "Toolchain zip not found: " + t.path("missing.zip"));
  t.file("garbage.zip", "not a zip at all");
  EXPECT_EQ(extract_zip(t.path("garbage.zip").c_str(), dest.c_str(), err, sizeof err), 0);
  // An unreadable file gets a different message from a missing one, so the player can tell a
  // damaged download from a wrong path.
  EXPECT_EQ(std::string(err).rfind("Failed to read the toolchain zip", 0), 0u) << err;
}
