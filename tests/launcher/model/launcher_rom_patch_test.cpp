// The ROM patch appliers against hand-built patches, and the preparation of
// the patched copy in the cache. BPS footers are computed here with a plain
// bitwise CRC-32 (the polynomial of the format's description), never with the
// code under test.
#include "launcher/model/launcher_rom_patch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/launcher/launcher_fixture.h"
#include "launcher/model/launcher_model.h"

namespace {

using Bytes = std::vector<uint8_t>;
using launcher_test::ReadFile;
using launcher_test::WriteBytes;

// Handles one bit at a time, low bit first. The term 0u - (c & 1u) is all ones when the low bit is
// set and zero otherwise, so the polynomial is mixed in without a branch. n may not exceed
// d.size().
uint32_t RefCrc32(const Bytes &d, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= d[i];
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// Appends the lowest byte first: 0x12345678 becomes 78 56 34 12.
void Put32(Bytes &b, uint32_t v) {
  for (int i = 0; i < 4; i++) b.push_back(uint8_t(v >> (8 * i)));
}

// The format's number encoding, written out by hand.
void Num(Bytes &b, uint64_t v) {
  // Seven bits go out per byte, lowest first, and 0x80 marks the last byte. The decrement after
  // each unfinished byte gives every value a single encoding: for 128 the first byte is 0x00, v
  // becomes 1 and then 0, and the second byte is 0x80.
  for (;;) {
    const uint8_t x = v & 0x7F;
    v >>= 7;
    if (v == 0) {
      b.push_back(0x80 | x);
      return;
    }
    b.push_back(x);
    v--;
  }
}

// Builds a BPS patch step by step: the constructor writes the magic, both sizes and the metadata,
// Action and Rel append commands, and Finish adds the footer. Literal bytes for a target read are
// pushed straight into b after their action. Nothing is validated, so the refusal tests can build
// broken patches with it.
struct Bps {
  Bytes b{'B', 'P', 'S', '1'};
  Bps(size_t src, size_t tgt, const std::string &meta = "") {
    Num(b, src);
    Num(b, tgt);
    Num(b, meta.size());
    b.insert(b.end(), meta.begin(), meta.end());
  }
  // The low two bits hold the kind and the rest holds the length minus one, so len must be at
  // least 1. Action(3, 4) encodes 3 << 2 | 3 = 15, the single byte 0x8F.
  void Action(int kind, size_t len) { Num(b, uint64_t(len - 1) << 2 | unsigned(kind)); }
  // The sign sits in bit 0, below the magnitude: Rel(-6) encodes 6 << 1 | 1 = 13.
  void Rel(int64_t delta) { Num(b, uint64_t(delta < 0 ? -delta : delta) << 1 | (delta < 0 ? 1u : 0u)); }
  // Works on a copy, so the builder itself stays without a footer. The patch CRC has to come last
  // because it covers everything before it, including the source and target CRCs. Passing a src or
  // target that does not fit the actions gives a patch with a valid patch CRC and a wrong inner
  // one.
  Bytes Finish(const Bytes &src, const Bytes &target) {
    Bytes out = b;
    Put32(out, RefCrc32(src, src.size()));
    Put32(out, RefCrc32(target, target.size()));
    Put32(out, RefCrc32(out, out.size()));
    return out;
  }
};

struct Applied {
  bool ok;
  Bytes out;
};

// Runs the applier and copies its result into a vector. The output buffer belongs to the caller
// and is released with std::free, which also accepts the null pointer expected after a refusal.
Applied Apply(const Bytes &src, const Bytes &patch) {
  uint8_t *out = nullptr;
  size_t n = 0;
  const bool ok = rom_patch_apply(src.data(), src.size(), patch.data(), patch.size(), &out, &n);
  Applied a{ok, ok ? Bytes(out, out + n) : Bytes()};
  if (!ok) {
    EXPECT_EQ(out, nullptr);
  }
  std::free(out);
  return a;
}

// Joins raw records between the magic and the end marker. The flag changes only those two, so the
// caller must write offsets of the right width: three bytes for IPS, four for IPS32.
Bytes Ips(std::initializer_list<Bytes> records, bool ips32 = false) {
  Bytes p = ips32 ? Bytes{'I', 'P', 'S', '3', '2'} : Bytes{'P', 'A', 'T', 'C', 'H'};
  for (const Bytes &r : records) p.insert(p.end(), r.begin(), r.end());
  const char *end = ips32 ? "EEOF" : "EOF";
  p.insert(p.end(), end, end + std::strlen(end));
  return p;
}

TEST(LauncherRomPatchTest, DetectsFormatsByMagic) {
  struct Case {
    // The magic has to stand at the very start, so "ZIPS32xxx" is no patch. It is also all that is
    // looked at: "BPS1" alone is detected, though it is far too short to apply.
    std::string data;
    int want;
  } cases[] = {{"PATCHEOF", 1}, {"IPS32EEOF", 2}, {"BPS1", 3}, {"PATC", 0}, {"PAT", 0}, {"ZIPS32xxx", 0}, {"BPS", 0}};
  for (const Case &c : cases)
    EXPECT_EQ(ips_detect_format(reinterpret_cast<const uint8_t *>(c.data.data()), c.data.size()), c.want) << c.data;
}

TEST(LauncherRomPatchTest, IpsRecordsRunsGrowthAndTail) {
  // A record is a big-endian offset, a two-byte size and the data. A size of zero marks a run
  // instead: a two-byte count and one fill byte follow.
  const Bytes src{1, 2, 3, 4, 5, 6, 7, 8};
  // A data record at 2, a run of three 0xAA at 5.
  Applied a = Apply(src, Ips({{0, 0, 2, 0, 2, 9, 9}, {0, 0, 5, 0, 0, 0, 3, 0xAA}}));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.out, (Bytes{1, 2, 9, 9, 5, 0xAA, 0xAA, 0xAA}));
  // A run past the end zero-fills the gap before it.
  a = Apply(src, Ips({{0, 0, 10, 0, 0, 0, 2, 0x55}}));
  ASSERT_TRUE(a.ok);
  // The run ends at 10 + 2 = 12, which sets the new output size; bytes 8 and 9 are in neither the
  // source nor the patch.
  EXPECT_EQ(a.out, (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0x55, 0x55}));
  // "EOF" then three truncation bytes: ignored, the source stays whole.
  Bytes p = Ips({});
  p.insert(p.end(), {0, 0, 4});
  a = Apply(src, p);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.out, src);
  // IPS32: 4-byte offsets and "EEOF".
  a = Apply(src, Ips({{0, 0, 0, 7, 0, 1, 0xEE}}, true));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.out, (Bytes{1, 2, 3, 4, 5, 6, 7, 0xEE}));
}

TEST(LauncherRomPatchTest, IpsGrowsAOneMebibyteSourceByFourBytes) {
  const Bytes src(0x100000, 0x11);
  // Offset 0x100000 is the first byte after the source, so the whole record lies in the grown part
  // and the output ends at 0x100004. The checks below look at the last source byte and the last
  // new one.
  Applied a = Apply(src, Ips({{0x10, 0x00, 0x00, 0, 4, 1, 2, 3, 4}}));
  ASSERT_TRUE(a.ok);
  ASSERT_EQ(a.out.size(), 0x100004u);
  EXPECT_EQ(a.out[0xFFFFF], 0x11);
  EXPECT_EQ(a.out[0x100003], 4);
}

TEST(LauncherRomPatchTest, IpsRefusals) {
  const Bytes src{1, 2, 3, 4};
  // Each patch breaks off or goes wrong at a different point. In "data past the end", for example,
  // the record announces five bytes and two follow.
  struct Case {
    const char *why;
    Bytes patch;
  } cases[] = {
      {"not a patch", {'H', 'E', 'L', 'L', 'O', 'E', 'O', 'F'}},
      {"too short", {'P', 'A', 'T', 'C', 'H', 'E', 'O'}},
      {"data past the end", {'P', 'A', 'T', 'C', 'H', 0, 0, 0, 0, 5, 1, 2}},
      {"size bytes missing", {'P', 'A', 'T', 'C', 'H', 0, 0, 1, 0}},
      {"run fill missing", {'P', 'A', 'T', 'C', 'H', 0, 0, 1, 0, 0, 0, 4}},
      // 0xFFFFFF00 + 0x200 lies far above the 32 MiB output cap.
      {"IPS32 offset past the cap", {'I', 'P', 'S', '3', '2', 0xFF, 0xFF, 0xFF, 0x00, 0, 0, 2, 0, 7, 'E', 'E', 'O', 'F'}},
  };
  for (const Case &c : cases) EXPECT_FALSE(Apply(src, c.patch).ok) << c.why;
  // A source size without source bytes.
  uint8_t *out = reinterpret_cast<uint8_t *>(1);
  size_t n = 9;
  const Bytes p = Ips({});
  EXPECT_FALSE(ips_apply(nullptr, 4, p.data(), p.size(), &out, &n));
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(n, 0u);
}

TEST(LauncherRomPatchTest, BpsAllFourActions) {
  const Bytes src{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
  const Bytes want{'a', 'b', 'X', 'Y', 'Y', 'Y', 'Y', 'Y', 'g', 'h', 'c'};
  Bps p(src.size(), want.size(), "meta");
  p.Action(0, 2);  // source read "ab"
  p.Action(1, 2);  // target read "XY"
  p.b.push_back('X');
  p.b.push_back('Y');
  // The copy overlaps its own output: four bytes exist, the cursor moves from 0 to 3, and from the
  // second byte on it reads what this action has just written. It therefore has to go byte by
  // byte; a block copy would not repeat the "Y".
  p.Action(3, 4);  // target copy from one byte back: "Y" four more times
  p.Rel(3);
  // Source copies have a cursor of their own, still at 0 here although the target cursor has moved
  // on, so a step of 6 lands on "g".
  p.Action(2, 2);  // source copy "gh" from 6
  p.Rel(6);
  p.Action(2, 1);  // source copy back to 2 ("c"; the cursor stood at 8)
  p.Rel(-6);
  Applied a = Apply(src, p.Finish(src, want));
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.out, want);
}

TEST(LauncherRomPatchTest, BpsRefusals) {
  const Bytes src{1, 2, 3, 4};
  const Bytes want{1, 2, 3, 4, 5};
  // A patch that applies, checked first, so that a refusal below comes from the one thing changed
  // and not from the shared parts.
  auto good = [&] {
    Bps p(src.size(), want.size());
    p.Action(0, 4);
    p.Action(1, 1);
    p.b.push_back(5);
    return p;
  };
  ASSERT_TRUE(Apply(src, good().Finish(src, want)).ok);

  Bytes bad_patch_crc = good().Finish(src, want);
  bad_patch_crc.back() ^= 1;
  // The actions still produce a 5 at the end while the footer describes a 6. Finish computes the
  // patch CRC over that footer, so only the target check can fail.
  Bytes bad_target_crc = good().Finish(src, Bytes{1, 2, 3, 4, 6});
  const Bytes other_src{9, 9, 9, 9};
  Bytes wrong_source = good().Finish(other_src, want);  // footer names another source
  Bps too_long(src.size(), want.size());
  too_long.Action(0, 6);  // longer than the target
  // The target is 6 bytes long so that a read of 5 fits in it; what it exceeds is the 4-byte
  // source.
  Bps read_past(src.size(), 6);
  read_past.Action(0, 5);  // source read past the source's end
  read_past.Action(1, 1);
  read_past.b.push_back(0);
  Bps copy_ahead(src.size(), want.size());
  copy_ahead.Action(3, 1);  // target copy of a byte not yet written
  copy_ahead.Rel(0);
  Bps copy_negative(src.size(), want.size());
  copy_negative.Action(2, 1);
  copy_negative.Rel(-1);
  // The header states 3 bytes while the source passed in has 4. The source CRC in the footer is
  // that of the real source, so it is not the reason for the refusal.
  Bps size_mismatch(3, want.size());
  Bps huge(src.size(), 64u << 20);  // target over 32 MiB
  Bps trailing = good();
  trailing.b.push_back(0x80);  // bytes left before the footer
  // The shortest possible patch has 4 bytes of magic, three one-byte numbers and a 12-byte footer,
  // 19 in all. The last case stops after the numbers.
  struct Case {
    const char *why;
    Bytes patch;
  } cases[] = {
      {"patch CRC", bad_patch_crc},
      {"target CRC", bad_target_crc},
      {"source CRC", wrong_source},
      {"action longer than target", too_long.Finish(src, want)},
      {"source read past the source", read_past.Finish(src, Bytes(6, 0))},
      {"target copy ahead of output", copy_ahead.Finish(src, want)},
      {"source cursor below zero", copy_negative.Finish(src, want)},
      {"source size differs", size_mismatch.Finish(src, want)},
      {"target over the cap", huge.Finish(src, want)},
      {"bytes before the footer", trailing.Finish(src, want)},
      {"shorter than 19 bytes", Bytes{'B', 'P', 'S', '1', 0x80, 0x80, 0x80}},
  };
  for (const Case &c : cases) EXPECT_FALSE(Apply(src, c.patch).ok) << c.why;
}

TEST(LauncherRomPatchTest, BpsNumbers) {
  // Each byte that is not the last also adds one unit of the next place. For 01 81 that gives 1 +
  // 128 from the first byte and 1 * 128 from the second, 257 in all. Values above 64 bits are
  // refused instead of wrapping.
  struct Case {
    Bytes in;
    bool ok;
    uint64_t value;
  } cases[] = {
      {{0x80}, true, 0},
      {{0x81}, true, 1},
      {{0xFF}, true, 127},
      {{0x00, 0x80}, true, 128},
      {{0x7F, 0x80}, true, 255},
      {{0x01, 0x81}, true, 1 + 128 + 128},
      {{0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x80}, true, UINT64_MAX},  // ten bytes
      {{0x7F, 0x7F, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x80}, false, 0},          // 2^64 + 127
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x81}, false, 0},          // tenth not 0x80
      {{0x00, 0x00}, false, 0},                                                          // runs out
  };
  for (const Case &c : cases) {
    size_t pos = 0;
    uint64_t v = 0;
    EXPECT_EQ(bps_read_number(c.in.data(), c.in.size(), &pos, &v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
      // The position ends just past the number, where the next field of a patch would begin.
      EXPECT_EQ(pos, c.in.size());
      Bytes again;  // the test's own encoder agrees
      Num(again, c.value);
      EXPECT_EQ(again, c.in);
    }
  }
}

TEST(LauncherRomPatchTest, PathExtension) {
  EXPECT_STREQ(lm_path_extension("roms/game.sfc"), ".sfc");
  // A dot in a directory name does not count, and a name without an extension gets ".rom".
  EXPECT_STREQ(lm_path_extension("dir.d/game"), ".rom");
  EXPECT_STREQ(lm_path_extension("a\\b.smc"), ".smc");
  EXPECT_STREQ(lm_path_extension("x.abcdefghijkl"), ".rom");  // 13 characters
  // Twelve characters including the dot is the longest extension kept; anything longer is replaced
  // by ".rom".
  EXPECT_STREQ(lm_path_extension("x.abcdefghijk"), ".abcdefghijk");
}

// ---- Preparing the patched copy

class LauncherRomPatchPrepareTest : public launcher_test::WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    src_ = Bytes(4096, 0x42);
    WriteBytes(Path("game.sfc"), src_);
    // The directory has to exist beforehand: preparing does not create it, as the "absent" case
    // below shows.
    std::filesystem::create_directories(Path("cache"));
    cache_ = Path("cache");
    config_.rom_patch_offered = 1;
    // The config keeps a pointer into cache_, so the string must not change while the model is in
    // use.
    config_.rom_patch_cache_dir = cache_.c_str();
    launcher_model_init(&m_, nullptr, &config_, nullptr);
    launcher_model_set_rom(&m_, Path("game.sfc").c_str());
    // No identity in the config: nothing can verify; the test marks it verified by hand.
    m_.rom_verdict = kRomVerdictVerified;
  }
  Bytes src_;
  std::string cache_;
  RecompLauncherCConfig config_{};
  LauncherModel m_{};
};

TEST_F(LauncherRomPatchPrepareTest, WritesTheCacheByNameAndReplacesIt) {
  // The digest is there even with no identity to compare against, and the name of the cached copy
  // is built from it.
  ASSERT_TRUE(m_.rom_sha1_hex[0]);
  const Bytes patch = Ips({{0, 0, 0, 0, 1, 0x99}});
  WriteBytes(Path("fix.ips"), patch);
  // Choosing a patch also switches patching on, so no separate toggle is needed before preparing.
  launcher_model_set_rom_patch(&m_, Path("fix.ips").c_str());
  EXPECT_EQ(m_.settings.rom_patch_enabled, 1);
  ASSERT_TRUE(launcher_model_prepare_rom_patch(&m_)) << m_.rom_patch_status;
  EXPECT_STREQ(m_.rom_patch_status, "Patch prepared and checksum-verified.");
  // The name: the source's SHA-1, the patch's SHA-1, the game file's extension.
  uint8_t d[20];
  char patch_hex[41], result_hex[41];
  recompui_sha1_compute(patch.data(), patch.size(), d);
  recompui_sha1_hex(d, patch_hex);
  const std::string name = cache_ + "/" + m_.rom_sha1_hex + "-" + patch_hex + ".sfc";
  // Once prepared, the effective path leads to the cached copy instead of the game file.
  EXPECT_EQ(std::string(launcher_model_effective_rom_path(&m_)), name);
  Bytes want = src_;
  want[0] = 0x99;
  EXPECT_EQ(ReadFile(name), std::string(want.begin(), want.end()));
  // The settings record the digests of the patched result, not those of the source or the patch.
  recompui_sha1_compute(want.data(), want.size(), d);
  recompui_sha1_hex(d, result_hex);
  EXPECT_STREQ(m_.settings.rom_patched_sha1, result_hex);
  EXPECT_EQ(std::strlen(m_.settings.rom_patched_crc32), 8u);
  // No temporary file is left beside the finished copy.
  EXPECT_FALSE(std::filesystem::exists(name + ".tmp"));
  // A stale file under the name is replaced in one rename.
  launcher_test::WriteFile(name, "stale");
  launcher_model_set_rom_patch(&m_, Path("fix.ips").c_str());
  ASSERT_TRUE(launcher_model_prepare_rom_patch(&m_));
  EXPECT_EQ(ReadFile(name), std::string(want.begin(), want.end()));
  // A single entry shows that the second run reused the name and left nothing else behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache_), std::filesystem::directory_iterator()), 1);
}

TEST_F(LauncherRomPatchPrepareTest, EachFailureHasItsStatusAndNoCopy) {
  // The record announces nine bytes and one follows, so the file reads well but cannot be applied.
  WriteBytes(Path("bad.ips"), Bytes{'P', 'A', 'T', 'C', 'H', 0, 0, 0, 0, 9, 1});
  launcher_model_set_rom_patch(&m_, Path("bad.ips").c_str());
  EXPECT_FALSE(launcher_model_prepare_rom_patch(&m_));
  EXPECT_STREQ(m_.rom_patch_status, "Patch rejected: wrong source, invalid data, or checksum failure.");
  // After a failure the effective path is the unpatched game file.
  EXPECT_STREQ(launcher_model_effective_rom_path(&m_), m_.rom_path);

  launcher_model_set_rom_patch(&m_, Path("missing.ips").c_str());
  EXPECT_FALSE(launcher_model_prepare_rom_patch(&m_));
  EXPECT_STREQ(m_.rom_patch_status, "Could not read the source ROM or patch file.");

  // A patch file over 16 MiB is refused before it is read.
  {
    FILE *f = std::fopen(Path("huge.ips").c_str(), "wb");
    std::fwrite("PATCH", 1, 5, f);
    // The end marker starts right at the limit, which makes the file three bytes too large. Magic
    // and end marker are both in place, so the size is what gets it refused, with the same status
    // as a missing file.
    std::fseek(f, long(kLmPatchMaxPatch), SEEK_SET);
    std::fwrite("EOF", 1, 3, f);
    std::fclose(f);
  }
  launcher_model_set_rom_patch(&m_, Path("huge.ips").c_str());
  EXPECT_FALSE(launcher_model_prepare_rom_patch(&m_));
  EXPECT_STREQ(m_.rom_patch_status, "Could not read the source ROM or patch file.");

  WriteBytes(Path("fix.ips"), Ips({{0, 0, 0, 0, 1, 0x99}}));
  launcher_model_set_rom_patch(&m_, Path("fix.ips").c_str());
  config_.rom_patch_expected_sha1 = "0000000000000000000000000000000000000000";
  // The model was initialized in SetUp and is not initialized again, so the value is set on it
  // directly. It is cleared afterwards so that the next cases fail for their own reasons.
  m_.rom_patch_expected_sha1 = config_.rom_patch_expected_sha1;
  EXPECT_FALSE(launcher_model_prepare_rom_patch(&m_));
  EXPECT_STREQ(m_.rom_patch_status, "This executable was built for a different patch release.");
  m_.rom_patch_expected_sha1 = nullptr;

  // The directory name alone has 480 characters, before the two digests and the extension are
  // added.
  const std::string long_dir = cache_ + "/" + std::string(480, 'd');
  m_.rom_patch_cache_dir = long_dir.c_str();
  EXPECT_FALSE(launcher_model_prepare_rom_patch(&m_));
  EXPECT_STREQ(m_.rom_patch_status, "The patched-ROM cache path is too long.");

  const std::string no_dir = cache_ + "/absent";
  m_.rom_patch_cache_dir = no_dir.c_str();
  EXPECT_FALSE(launcher_model_prepare_rom_patch(&m_));
  EXPECT_STREQ(m_.rom_patch_status, "Could not write the patched-ROM cache.");
  m_.rom_patch_cache_dir = cache_.c_str();

  // The patch and the cache directory are usable again at this point, so the verdict alone causes
  // the refusal.
  m_.rom_verdict = kRomVerdictNotVerified;
  EXPECT_FALSE(launcher_model_prepare_rom_patch(&m_));
  EXPECT_STREQ(m_.rom_patch_status, "The source ROM must verify before applying a patch.");
  // None of the failures left a copy or a temporary file in the cache.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache_), std::filesystem::directory_iterator()), 0);
}

TEST_F(LauncherRomPatchPrepareTest, SwitchingPatchingOffAndOn) {
  launcher_model_toggle_rom_patch(&m_);  // no patch chosen
  EXPECT_EQ(m_.settings.rom_patch_enabled, 0);
  EXPECT_STREQ(m_.rom_patch_status, "Select a patch file first.");
  // Off: nothing to prepare, the source is the game file.
  EXPECT_TRUE(launcher_model_prepare_rom_patch(&m_));
  // With patching off, preparing succeeds without doing any work and records the game file as the
  // source.
  EXPECT_STREQ(m_.settings.rom_patch_source, m_.rom_path);
  // No such file is created here: choosing a patch does not read it, so a bad path shows up only
  // when preparing. The choice switches patching on, and the toggle that follows switches it off
  // again.
  launcher_model_set_rom_patch(&m_, "x.ips");
  launcher_model_toggle_rom_patch(&m_);
  EXPECT_EQ(m_.settings.rom_patch_enabled, 0);
  launcher_model_clear_rom_patch(&m_);
  EXPECT_STREQ(m_.settings.rom_patch_path, "");
  // When the host does not offer patching, choosing a patch has no effect and the path stays
  // empty.
  m_.rom_patch_offered = 0;
  launcher_model_set_rom_patch(&m_, "x.ips");
  EXPECT_STREQ(m_.settings.rom_patch_path, "");
}

}  // namespace
