// The prequel Vostrel's image, as the drav-kings characters, their abilities
// and the stage-sound player read it: found once per run (TND_VRL_ROM, the
// ROM folders, the working folder, "roms", the remembered game ROM's folder),
// accepted only at 4 MiB (bare or behind a 512-byte copier header) with the
// SHA-256 the build was configured with (a build without one takes
// TND_VRL_SHA256 from the environment), then held for the rest of the run.
// The art functions turn its 4-bit planar tiles into pictures of colour
// indices (0 transparent). Every one answers false or 0 and writes nothing
// while no image is held or an argument is out of range. Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t kVrlImageBytes = 4u << 20;
constexpr size_t kVrlHeaderBytes = 512;
constexpr size_t kVrlPathMax = 1024;

// The verified image (searching on the first call), or null.
const uint8_t *VrlRom();
// Reads and verifies that one file unless an image is held already (true at
// once then); false for a null or empty path. Does not mark the search done.
bool VrlRomLoad(const char *path);
// The file the held image came from, or null.
const char *VrlRomPath();
// Size and digest check of a whole file's bytes.
bool VrlRomAccept(const uint8_t *data, size_t size);
// Tests: hold a caller-owned image (null: none), mark the search done and
// forget the unpacked effect tiles.
void VrlRomForTests(const uint8_t *image);
// Tests: the digest to accept in place of the configured one (null: back to
// the configured one).
void VrlRomSetDigestForTests(const uint8_t *digest);

// A 32 x 32 picture (row-major bytes) and a 16 x 16 block.
using VrlPicture = uint8_t[32 * 32];
using VrlBlock = uint8_t[16 * 16];

uint32_t VrlFramePc(int character, int frame);
bool VrlFrame(int character, int frame, uint8_t *picture);
bool VrlFrameAt(uint32_t address, uint8_t *picture);
uint32_t VrlBadDravPc(int character, int sub_sheet, int frame);
uint32_t VrlChampionPc(int character, int frame);
bool VrlPortrait(int character, uint8_t *picture);
uint16_t VrlColor(int character, int palette, int index);
uint16_t VrlPortraitColor(int character, int palette, int index);
uint16_t VrlFireColor(int index);
bool VrlFireBlock(int n, uint8_t *block);
bool VrlEffectBlock(int n, uint8_t *block);

namespace vrl {
// One 32-byte planar tile into 8 rows of 8 colour indices at out with the given row pitch.
void decode_tile(const uint8_t *tile, uint8_t *out, int pitch);
// Tests: forget the held image, the search and the unpacked tiles.
void reset_for_tests();
}  // namespace vrl
