/*
 * Builds small IPS and BPS patches in memory, applies them to synthetic ROM images and checks the
 * status code and the exact output bytes. The two writer structs append records to a byte vector,
 * and a closing call returns a finished copy, adding the end marker for IPS or the three checksums
 * for BPS. Most tests go through Apply, which also checks what the patcher does with its output
 * arguments and frees the result. The BPS tests additionally run ApplyBps on the same patches,
 * since it takes no size limit and reports failure as a null pointer.
 */
#include "runtime/cart/rom_patch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/base/hashes.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Multiplying by 31 alone would repeat every 256 bytes, so i >> 8 shifts each block: index 0 gives
// seed and index 256 gives seed + 1. A copy from the wrong 256-byte block therefore shows up in a
// comparison.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes v(n);
  for (size_t i = 0; i < n; i++) v[i] = uint8_t(i * 31 + seed + (i >> 8));
  return v;
}

Bytes FromText(const char *s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

// IPS patch writer.
struct Ips {
  Bytes v = FromText("PATCH");
  void u24(uint32_t x) { v.push_back(uint8_t(x >> 16)); v.push_back(uint8_t(x >> 8)); v.push_back(uint8_t(x)); }
  void u16(uint32_t x) { v.push_back(uint8_t(x >> 8)); v.push_back(uint8_t(x)); }
  // The size field has 16 bits, so data must hold 1 to 65535 bytes. A size of zero is how run()
  // marks a fill record, so empty data would produce a record that reads as a run with its fields
  // missing.
  Ips &record(uint32_t off, const Bytes &data) {
    u24(off);
    u16(uint32_t(data.size()));
    v.insert(v.end(), data.begin(), data.end());
    return *this;
  }
  Ips &run(uint32_t off, uint32_t count, uint8_t fill) {
    u24(off);
    u16(0);
    u16(count);
    v.push_back(fill);
    return *this;
  }
  Bytes eof() const { Bytes r = v; r.insert(r.end(), {'E', 'O', 'F'}); return r; }
  // The three size bytes follow the "EOF" marker, high byte first like the record offsets.
  Bytes eof_truncate(uint32_t size) const {
    Bytes r = eof();
    r.insert(r.end(), {uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)});
    return r;
  }
};

// BPS patch writer.
struct Bps {
  Bytes v = FromText("BPS1");
  // Writes seven bits at a time, lowest first, and the high bit marks the last byte. The decrement
  // after each continued byte gives every value a single encoding: 128 writes 0x00, leaves 1,
  // drops to 0 and ends with 0x80.
  void num(uint64_t n) {
    for (;;) {
      uint8_t x = n & 0x7F;
      n >>= 7;
      if (n == 0) { v.push_back(0x80 | x); return; }
      v.push_back(x);
      n--;
    }
  }
  Bps(uint64_t src, uint64_t tgt, const std::string &meta = "") {
    num(src);
    num(tgt);
    num(meta.size());
    v.insert(v.end(), meta.begin(), meta.end());
  }
  // The length is stored minus one above a two-bit action code, so len must be at least 1; zero
  // would wrap around to a huge number.
  Bps &source_read(uint64_t len) { num((len - 1) << 2 | 0); return *this; }
  Bps &target_read(const Bytes &b) {
    num((b.size() - 1) << 2 | 1);
    v.insert(v.end(), b.begin(), b.end());
    return *this;
  }
  // Action 2 copies from the source and 3 from the output already written. rel moves that action's
  // own cursor before the copy and is stored as magnitude with the sign in the lowest bit, so -1
  // becomes 3 and 1 becomes 2.
  Bps &copy(int action, uint64_t len, int64_t rel) {
    num((len - 1) << 2 | uint64_t(action));
    num(uint64_t(rel < 0 ? -rel : rel) << 1 | (rel < 0 ? 1 : 0));
    return *this;
  }
  static void put32(Bytes &b, uint32_t x) { for (int i = 0; i < 4; i++) b.push_back(uint8_t(x >> (8 * i))); }
  // The order matters: the last checksum covers the body and both earlier checksums. The target is
  // only hashed, never compared with the actions, so callers can pair a patch with a target it
  // does not produce.
  Bytes finish(const Bytes &src, const Bytes &target) const {
    Bytes r = v;
    put32(r, crc32_compute(src.data(), src.size()));
    put32(r, crc32_compute(target.data(), target.size()));
    put32(r, crc32_compute(r.data(), r.size()));
    return r;
  }
};

struct Result {
  int status;
  Bytes image;
};
Result Apply(const Bytes &src, const Bytes &patch, size_t limit) {
  // Junk starting values make the failure branch meaningful: a refused patch must actively reset
  // the pointer to null and the size to 0, not just leave them alone.
  uint8_t *out = reinterpret_cast<uint8_t *>(1);
  size_t n = 99;
  int st = snes_rom_patch_apply(src.data(), src.size(), patch.data(), patch.size(), limit, &out, &n);
  Result r{st, {}};
  if (st == 0) {
    r.image.assign(out, out + n);
    // On success the caller owns the buffer and releases it with free, not delete.
    std::free(out);
  } else {
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(n, 0u);
  }
  return r;
}

constexpr size_t kMiB = 1024 * 1024;

TEST(RomPatch, StatusTextsAndDetect) {
  const char *texts[] = {"ok", "patch is not a valid IPS or BPS file", "patch was made for a different source ROM",
                         "patched result failed its own checksum", "patched result exceeds the size limit",
                         "out of memory"};
  for (int i = 0; i < 6; i++) EXPECT_STREQ(snes_rom_patch_status_text(i), texts[i]);
  EXPECT_STREQ(snes_rom_patch_status_text(6), "unknown patch error");
  EXPECT_STREQ(snes_rom_patch_status_text(-1), "unknown patch error");
  const Bytes ips = Ips().eof();
  EXPECT_EQ(snes_rom_patch_detect(ips.data(), ips.size()), 1);
  // Eight bytes is the smallest IPS file, "PATCH" plus "EOF"; passing 7 cuts the marker short.
  EXPECT_EQ(snes_rom_patch_detect(ips.data(), 7), 0);
  Bytes bps(16, 0);
  std::copy_n("BPS1", 4, bps.begin());
  EXPECT_EQ(snes_rom_patch_detect(bps.data(), 16), 2);
  EXPECT_EQ(snes_rom_patch_detect(bps.data(), 15), 0);
  EXPECT_EQ(snes_rom_patch_detect(nullptr, 0), 0);
  // Missing outputs, a zero limit, null inputs.
  Bytes src(64);
  uint8_t *out;
  size_t n;
  // A zero limit counts as a bad call and gives 1, not the over-limit status 4.
  EXPECT_EQ(snes_rom_patch_apply(src.data(), 64, ips.data(), ips.size(), 0, &out, &n), 1);
  EXPECT_EQ(snes_rom_patch_apply(src.data(), 64, ips.data(), ips.size(), 100, nullptr, &n), 1);
  EXPECT_EQ(snes_rom_patch_apply(nullptr, 64, ips.data(), ips.size(), 100, &out, &n), 1);
  EXPECT_EQ(snes_rom_patch_apply(src.data(), 64, nullptr, 0, 100, &out, &n), 1);
}

TEST(RomPatch, IpsApplies) {
  const Bytes src = Pattern(40000, 1);
  Ips p;
  // The run covers 0x100 to 0x22B, as 300 is 0x12C. The last record starts exactly at the old end,
  // so the image grows from 40000 to 40002 bytes.
  p.record(0x10, {1, 2, 3}).run(0x100, 300, 0xAB).record(40000, {9, 9});  // the last one extends
  Result r = Apply(src, p.eof(), 4 * kMiB);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.image.size(), 40002u);
  Bytes want = src;
  want[0x10] = 1; want[0x11] = 2; want[0x12] = 3;
  for (int i = 0; i < 300; i++) want[0x100 + i] = 0xAB;
  want.push_back(9);
  want.push_back(9);
  EXPECT_EQ(r.image, want);

  // A record far past a 1 MiB source extends with zeros in between.
  const Bytes mib = Pattern(kMiB, 2);
  Ips far;
  far.record(0x200000, {0x11, 0x22});
  r = Apply(mib, far.eof(), 4 * kMiB);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(r.image.size(), 0x200002u);
  EXPECT_TRUE(std::equal(mib.begin(), mib.end(), r.image.begin()));
  EXPECT_TRUE(std::all_of(r.image.begin() + kMiB, r.image.begin() + 0x200000, [](uint8_t b) { return b == 0; }));
  EXPECT_EQ(r.image[0x200001], 0x22);
  // The record starts at the 2 MiB mark, so its two bytes alone push the result over this limit.
  EXPECT_EQ(Apply(mib, far.eof(), 2 * kMiB).status, 4);

  // Truncation after "EOF": shortens a 2 MiB result, leaves a 512 KiB one.
  Ips none;
  // 0x0FFFFF is 1048575, one byte under 1 MiB. A truncation size above the current size must not
  // pad the image, which the 512 KiB case checks.
  r = Apply(Pattern(2 * kMiB, 3), none.eof_truncate(0x0FFFFF), 4 * kMiB);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.image.size(), 1048575u);
  r = Apply(Pattern(512 * 1024, 3), none.eof_truncate(0x0FFFFF), 4 * kMiB);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.image.size(), 512u * 1024);
}

TEST(RomPatch, IpsRefusals) {
  const Bytes src = Pattern(1000, 4);
  struct Case { const char *what; Bytes patch; size_t limit; int status; };
  Bytes cut_record = Ips().record(0, {1, 2, 3, 4}).eof();
  // Magic, a full five-byte record header, then two of the four data bytes it promises.
  cut_record.resize(5 + 5 + 2);  // data cut short
  Bytes cut_header = Ips().eof();
  cut_header.resize(5 + 4);
  // Overwrites "EOF" with a three-byte offset and only half of the size field. At nine bytes the
  // file is still long enough to pass a minimum length check, so the refusal has to come from
  // parsing the record.
  cut_header[5] = 0; cut_header[6] = 0; cut_header[7] = 1; cut_header[8] = 0;
  Bytes junk = Ips().eof();
  junk.push_back(0);
  Bytes junk4 = Ips().eof_truncate(10);
  junk4.push_back(0);
  // The source is 1000 bytes, so a limit of 999 refuses even a patch without records. The run ends
  // at 900 + 200 = 1100, one over its limit of 1099. The cap case ends at 0xFFFFFF + 2, with
  // SIZE_MAX leaving only the built-in cap to stop it.
  const Case cases[] = {
      {"short", Bytes{'P', 'A', 'T', 'C', 'H', 'E', 'O'}, 100, 1},
      {"no eof", Ips().record(0, {1}).v, kMiB, 1},
      {"record cut", cut_record, kMiB, 1},
      {"header cut", cut_header, kMiB, 1},
      {"run of zero", Ips().run(0, 0, 7).eof(), kMiB, 1},
      {"one byte after eof", junk, kMiB, 1},
      {"four bytes after eof", junk4, kMiB, 1},
      {"source over limit", Ips().eof(), 999, 4},
      {"run over limit", Ips().run(900, 200, 1).eof(), 1099, 4},
      // A caller's limit cannot lift the cap on output size.
      {"past the cap", Ips().record(0xFFFFFF, {1, 2}).eof(), SIZE_MAX, 4},
      {"not a patch", Bytes{'H', 'E', 'L', 'L', 'O', '!', '!', '!'}, kMiB, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Apply(src, c.patch, c.limit).status, c.status);
  }
  // At the cap exactly is allowed.
  Result r = Apply(src, Ips().record(kRomPatchMaxOutput - 1, {7}).eof(), SIZE_MAX);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.image.size(), kRomPatchMaxOutput);
}

TEST(RomPatch, BpsApplies) {
  const Bytes src = Pattern(5000, 5);
  // Target: 100 source bytes, 3 new bytes, a copy from the source's middle,
  // a run that repeats the byte one back, and a copy of earlier output.
  Bytes target(src.begin(), src.begin() + 100);
  target.insert(target.end(), {0xDE, 0xAD, 0xBE});
  target.insert(target.end(), src.begin() + 2000, src.begin() + 2500);
  target.insert(target.end(), 40, target.back());
  target.insert(target.end(), target.begin() + 10, target.begin() + 30);
  Bps b(src.size(), target.size(), "meta");
  // The source cursor starts at 0 and is not moved by source_read, so 2000 is absolute here. The
  // 40-byte copy reads from 602 while writing at 603, so it must go forward byte by byte to repeat
  // one value. That leaves the target cursor at 642, and moving it by -632 lands on 10.
  b.source_read(100).target_read({0xDE, 0xAD, 0xBE}).copy(2, 500, 2000).copy(3, 40, 602).copy(3, 20, -(642 - 10));
  const Bytes patch = b.finish(src, target);
  Result r = Apply(src, patch, kMiB);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.image, target);
  size_t n = 0;
  uint8_t *plain = ApplyBps(src.data(), src.size(), patch.data(), patch.size(), &n);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(Bytes(plain, plain + n), target);
  std::free(plain);
}

TEST(RomPatch, BpsRefusals) {
  const Bytes src = Pattern(4096, 6);
  Bytes target = Pattern(3000, 7);
  // Packs the whole target as one literal block, so the patch's output does not depend on the
  // source and only the stored checksum ties it to one.
  auto make = [&](const Bytes &s, const Bytes &t) {
    Bps b(s.size(), t.size());
    b.target_read(t);
    return b.finish(s, t);
  };
  const Bytes good = make(src, target);
  Bytes other_src = src;
  other_src[100] ^= 1;  // same size, different bytes
  Bytes flipped = good;
  // Byte 40 lies in the literal data. The patch checksum is left stale, so the expected status is
  // 1 for a damaged patch rather than 3 for a wrong result.
  flipped[40] ^= 0x20;
  Bytes bad_target = good;
  // The file ends with source, target and patch checksums of four bytes each, so size - 8 is the
  // first byte of the target one.
  bad_target[bad_target.size() - 8] ^= 1;  // stored target CRC wrong...
  uint32_t c = crc32_compute(bad_target.data(), bad_target.size() - 4);  // ...patch CRC made consistent
  for (int i = 0; i < 4; i++) bad_target[bad_target.size() - 4 + i] = uint8_t(c >> (8 * i));
  Bytes truncated = good;
  truncated.resize(good.size() / 2);
  auto reseal = [](Bytes p) {  // recompute the patch CRC after editing the body
    uint32_t k = crc32_compute(p.data(), p.size() - 4);
    for (int i = 0; i < 4; i++) p[p.size() - 4 + i] = uint8_t(k >> (8 * i));
    return p;
  };
  Bps overrun(src.size(), 10);
  overrun.source_read(11);  // longer than the target
  Bps before_start(src.size(), 10);
  before_start.copy(2, 10, -1);  // source cursor below 0
  Bps ahead(src.size(), 10);
  // After one output byte the write position is 1, and the target cursor also moves to 1, a byte
  // that does not exist yet.
  ahead.source_read(1).copy(3, 9, 1);  // target copy from bytes not yet written
  Bps short_out(src.size(), 10);
  short_out.source_read(5);  // ends before the target size
  Bps long_number(src.size(), 10);
  // These bytes have the high bit clear, so the number keeps going; ten groups of seven bits
  // exceed 64 bits.
  long_number.v.insert(long_number.v.end(), 10, 0x00);  // a number of ten bytes
  struct Case { const char *what; Bytes patch; size_t limit; int status; };
  // Bytes(10) only supplies a target checksum for the malformed patches. They expect 1, not 3, so
  // the bad action must be reported ahead of any checksum mismatch. The limit of 2999 is one byte
  // less than the 3000-byte target.
  const Case cases[] = {
      {"different source", make(other_src, target), kMiB, 2},
      {"flipped byte", flipped, kMiB, 1},
      {"target crc", bad_target, kMiB, 3},
      {"truncated", truncated, kMiB, 1},
      {"over limit", good, 2999, 4},
      {"action past target", reseal(overrun.finish(src, Bytes(10))), kMiB, 1},
      {"source cursor below zero", reseal(before_start.finish(src, Bytes(10))), kMiB, 1},
      {"target copy ahead", reseal(ahead.finish(src, Bytes(10))), kMiB, 1},
      {"output short", reseal(short_out.finish(src, Bytes(10))), kMiB, 1},
      {"long number", reseal(long_number.finish(src, Bytes(10))), kMiB, 1},
  };
  for (const auto &cs : cases) {
    SCOPED_TRACE(cs.what);
    EXPECT_EQ(Apply(src, cs.patch, cs.limit).status, cs.status);
    if (cs.status == 4) continue;  // the plain applier has no caller limit
    // Nonzero at the start, so the check below proves that failure resets it.
    size_t n = 7;
    EXPECT_EQ(ApplyBps(src.data(), src.size(), cs.patch.data(), cs.patch.size(), &n), nullptr);
    EXPECT_EQ(n, 0u);
  }
  // The other source of a different size, too.
  Bytes small(100);
  EXPECT_EQ(Apply(small, good, kMiB).status, 2);
  // A target declared larger than the cap is refused before anything is allocated.
  Bps huge(src.size(), uint64_t(1) << 40);
  huge.source_read(1);
  EXPECT_EQ(Apply(src, huge.finish(src, Bytes(1)), SIZE_MAX).status, 4);
  const Bytes huge_patch = huge.finish(src, Bytes(1));
  // The size pointer may be null, at least when the patch is refused.
  EXPECT_EQ(ApplyBps(src.data(), src.size(), huge_patch.data(), huge_patch.size(), nullptr), nullptr);
}

}  // namespace
