// The slot blob between seats: "PNST", the slot file's length, the file,
// then the thumbnail. A short, foreign or inconsistent blob is refused
// before anything is written; a thumbnail that is not a whole ".thumb" file
// is not taken.
#include "netplay/slot_blob.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "overlays/savestate_menu.h"

namespace {

// Slot blobs are built, split and refused here, using small made-up slot files and thumbnails. The
// first test sends a file and a thumbnail through slot_blob_build and back through
// slot_blob_parse; the second gives the parser headers written out by hand and checks the reason
// for each refusal. The third covers the checks on the contents, which are separate calls from the
// parser, and the size limit when building.
std::vector<uint8_t> Bytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int b : v) out.push_back(uint8_t(b));
  return out;
}

// The filler depends on the position (byte 8 is 56, byte 9 is 63), so a copy that is shifted or
// cut does not compare equal. An n below 8 still gives the eight header bytes.
std::vector<uint8_t> Slot(size_t n) {
  std::vector<uint8_t> f = {'S', 'L', 'T', 'R', 11, 0, 0, 0};
  while (f.size() < n) f.push_back(uint8_t(f.size() * 7));
  return f;
}

std::vector<uint8_t> Thumb() {
  std::vector<uint8_t> t(kSnesThumbFileSize, 0x33);
  // Three little-endian words open the file, so the magic lies at bytes 0 to 3, the width at 4 to
  // 7 and the height at 8 to 11.
  const uint32_t head[3] = {kSnesThumbMagic, uint32_t(kSnesThumbWidth), uint32_t(kSnesThumbHeight)};
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 4; k++) t[size_t(i) * 4 + size_t(k)] = uint8_t(head[i] >> (8 * k));
  return t;
}

TEST(SlotBlob, ABuiltBlobSplitsBackIntoTheFileAndItsThumbnail) {
  const auto file = Slot(100), thumb = Thumb();
  std::vector<uint8_t> blob;
  ASSERT_TRUE(slot_blob_build(file.data(), file.size(), thumb.data(), thumb.size(), &blob));
  // "PNST" and the length 100, little-endian, by hand.
  EXPECT_EQ(std::vector<uint8_t>(blob.begin(), blob.begin() + 8), Bytes({'P', 'N', 'S', 'T', 100, 0, 0, 0}));
  // The thumbnail has no length field of its own: what follows the slot file is the thumbnail.
  ASSERT_EQ(blob.size(), 8 + 100 + kSnesThumbFileSize);
  SlotBlobParts p{};
  const char *why = nullptr;
  ASSERT_TRUE(slot_blob_parse(blob.data(), blob.size(), &p, &why)) << why;
  EXPECT_EQ(std::vector<uint8_t>(p.file, p.file + p.file_size), file);
  ASSERT_EQ(p.thumb_size, kSnesThumbFileSize);
  EXPECT_TRUE(slot_thumb_bytes_valid(p.thumb, p.thumb_size));
  // Without a thumbnail the rest is empty.
  ASSERT_TRUE(slot_blob_build(file.data(), file.size(), nullptr, 0, &blob));
  // Both blob and p still hold the first round's results, so this also shows that build replaces
  // the old bytes and parse overwrites the old thumbnail fields.
  ASSERT_TRUE(slot_blob_parse(blob.data(), blob.size(), &p, &why));
  EXPECT_EQ(p.thumb, nullptr);
  EXPECT_EQ(p.thumb_size, 0u);
}

TEST(SlotBlob, ShortForeignAndInconsistentBlobsAreRefused) {
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
    const char *reason;
  };
  // The reasons fix the order of the checks. Size comes before magic, and the cap before the
  // comparison with the bytes present: 0xFFFFFFFF + 8 would wrap to 7 in 32 bits and seem to fit a
  // blob of 9 bytes. The last length, 0x007FFFF9, is 8,388,601, one above the cap.
  const std::vector<Case> cases = {
      {"empty", {}, "shorter than its header"},
      {"seven bytes", Bytes({'P', 'N', 'S', 'T', 1, 0, 0}), "shorter than its header"},
      {"foreign magic", Bytes({'P', 'N', 'S', 'X', 1, 0, 0, 0, 9}), "not a slot blob (wrong magic)"},
      {"another game's header", Bytes({'S', 'L', 'T', 'R', 1, 0, 0, 0, 9}), "not a slot blob (wrong magic)"},
      {"empty slot file", Bytes({'P', 'N', 'S', 'T', 0, 0, 0, 0}), "empty slot file"},
      {"length beyond the blob", Bytes({'P', 'N', 'S', 'T', 2, 0, 0, 0, 9}), "slot file length beyond the blob"},
      {"length that wraps", Bytes({'P', 'N', 'S', 'T', 0xFF, 0xFF, 0xFF, 0xFF, 9}), "slot file above the cap"},
      {"length above the cap", Bytes({'P', 'N', 'S', 'T', 0xF9, 0xFF, 0x7F, 0x00, 9}), "slot file above the cap"},
  };
  for (const Case &c : cases) {
    SlotBlobParts p{};
    const char *why = nullptr;
    EXPECT_FALSE(slot_blob_parse(c.bytes.data(), c.bytes.size(), &p, &why)) << c.name;
    EXPECT_STREQ(why, c.reason) << c.name;
  }
  // 8,388,600 is the largest slot file: its length passes the cap (then needs the bytes).
  const auto at_cap = Bytes({'P', 'N', 'S', 'T', 0xF8, 0xFF, 0x7F, 0x00});
  const char *why = nullptr;
  // The parts may be null here because the blob is refused.
  EXPECT_FALSE(slot_blob_parse(at_cap.data(), at_cap.size(), nullptr, &why));
  EXPECT_STREQ(why, "slot file length beyond the blob");
}

TEST(SlotBlob, OnlyAWholeThumbnailFileAndASaveStateAreTaken) {
  const auto good = Thumb();
  EXPECT_TRUE(slot_thumb_bytes_valid(good.data(), good.size()));
  auto cut = good;
  // The size must match exactly, so one byte less and one byte more are both refused.
  cut.pop_back();
  EXPECT_FALSE(slot_thumb_bytes_valid(cut.data(), cut.size()));
  auto longer = good;
  longer.push_back(0);
  EXPECT_FALSE(slot_thumb_bytes_valid(longer.data(), longer.size()));
  auto wide = good;
  // Byte 4 is the low byte of the width; size and magic stay right, so only the width can cause
  // the refusal.
  wide[4] = 129;
  EXPECT_FALSE(slot_thumb_bytes_valid(wide.data(), wide.size()));
  auto foreign = good;
  foreign[0] = 'X';
  EXPECT_FALSE(slot_thumb_bytes_valid(foreign.data(), foreign.size()));

  const auto slot = Slot(64);
  EXPECT_TRUE(slot_file_bytes_plausible(slot.data(), slot.size()));
  // A slot file may also open with this eight-byte mark in place of the header that Slot writes.
  const std::string guarded = std::string("RSGUARD\x01", 8) + "payload";
  EXPECT_TRUE(slot_file_bytes_plausible(reinterpret_cast<const uint8_t *>(guarded.data()), guarded.size()));
  const std::string text = "#!/bin/sh\nrm -rf ~\n";
  EXPECT_FALSE(slot_file_bytes_plausible(reinterpret_cast<const uint8_t *>(text.data()), text.size()));
  // The opening is right, but seven bytes cannot hold the eight-byte header.
  EXPECT_FALSE(slot_file_bytes_plausible(slot.data(), 7));
  // A blob's slot file and thumbnail that would not fit one transfer: the thumbnail is left out.
  std::vector<uint8_t> big = Slot(kSlotFileMax), blob;
  ASSERT_TRUE(slot_blob_build(big.data(), big.size(), good.data(), good.size(), &blob));
  // 8 + 8,388,600 = 8,388,608 bytes, the header and the file alone. The build still succeeds, so a
  // caller learns of the dropped thumbnail only from the size.
  EXPECT_EQ(blob.size(), kSlotBlobMax);
  big.push_back(0);
  // With one byte more the file itself is over the limit, and there is no thumbnail to leave out,
  // so the build fails.
  EXPECT_FALSE(slot_blob_build(big.data(), big.size(), nullptr, 0, &blob));
}

}  // namespace
