// Damaged picture-processor state: the "PPU0" snapshot block, the "RAS1"
// raster blob and the rollback residue, each taken from a busy scene and
// then cut, flipped and overwritten. Every load must either fail or leave a
// record that renders lines with both renderers, answers its ports, replays
// its raster fields and saves again cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ppu/ppu.h"
#include "ppu/ppu_line.h"
#include "ppu/ppu_raster.h"
#include "ppu/ppu_wlog.h"
#include "runtime/console/snes.h"
#include "runtime/base/state_stream.h"
#include "tests/ppu/ppu_fixture.h"
#include "tests/ppu/ppu_render_scene.h"
#include "tests/support/damage.h"

namespace {

using test_support::DamagePlan;
using test_support::ForEachDamaged;

// Four layers, sprites across the screen, a window and colour math, set
// through the ports as a game would.
void busy_scene(Ppu *p) {
  scene::StandardLayout(p);
  scene::NicePalette(p);
  for (int l = 0; l < 4; ++l) {
    scene::StandardTiles(p, l, l == 0 ? 4 : 2);
    scene::FillMap(p, scene::MapBaseOf(l), [l](int x, int y) {
      return scene::MapEntry(1 + (x + y + l) % 5, l, (x ^ y) & 1, x & 1, y & 1);
    });
  }
  scene::SpriteSheet(p);
  for (int n = 0; n < 128; ++n) scene::SetSprite(p, n, (n * 37) % 300 - 20, (n * 53) % 240, n, n & 7, n & 3, n & 1);
  ppu_write(p, 0x2100, 0x0F);
  ppu_write(p, 0x2105, 0x09);  // mode 1, BG3 priority
  ppu_write(p, 0x212C, 0x1F);
  ppu_write(p, 0x212D, 0x02);
  ppu_write(p, 0x2126, 0x20);
  ppu_write(p, 0x2127, 0xC0);
  ppu_write(p, 0x2123, 0x23);
  ppu_write(p, 0x212E, 0x01);
  ppu_write(p, 0x2130, 0x02);
  ppu_write(p, 0x2131, 0x43);
  ppu_write(p, 0x2132, 0x8F);
  ppu_write(p, 0x2106, 0x31);  // mosaic
  ppu_write(p, 0x210D, 0x13);
  ppu_write(p, 0x210D, 0x01);
  ppu_write(p, 0x211B, 0x00);  // mode 7 matrix for when a damaged mode byte selects it
  ppu_write(p, 0x211B, 0x01);
  ppu_write(p, 0x211E, 0x00);
  ppu_write(p, 0x211E, 0x01);
}

std::vector<uint8_t> save_ppu(Ppu *p) {
  std::vector<uint8_t> buf(8 + kPpuSnapshotPayload);
  MemoryStateStream st = state_stream_memory_save(buf.data(), buf.size());
  ppu_saveload(p, &st.ops);
  EXPECT_FALSE(st.failed);
  return buf;
}

// Lines from the top, the middle and the bottom with both renderers, the
// read ports, the data ports, then a save of the same length.
void exercise(Ppu *p, scene::Frame &f) {
  for (uint32_t flags : {uint32_t(kPpuRenderLayered), uint32_t(0), uint32_t(kPpuRenderNoSpriteLimits)}) {
    PpuBeginDrawing(p, f.px.data(), 1024, flags);
    for (int l : {0, 1, 2, 3, 9, 60, 112, 113, 200, 223, 224}) ppu_runLine(p, l);
  }
  for (uint32_t reg = 0x34; reg <= 0x3F; ++reg) (void)ppu_read(p, reg);
  for (int i = 0; i < 8; ++i) {
    ppu_write(p, 0x2118, uint8_t(i));
    ppu_write(p, 0x2119, uint8_t(i));
    ppu_write(p, 0x2104, uint8_t(i));
    ppu_write(p, 0x2122, uint8_t(i));
  }
  (void)ppu_read(p, 0x39);
  (void)ppu_read(p, 0x3A);
  EXPECT_EQ(save_ppu(p).size(), 8u + kPpuSnapshotPayload);
}

TEST(PpuDamagedInput, SnapshotBlock) {
  PpuPtr src = scene::NewPpu();
  busy_scene(src.get());
  const std::vector<uint8_t> valid = save_ppu(src.get());

  DamagePlan plan;
  plan.seed = 0x9900;
  plan.truncate_all_below = 80;
  plan.edges = {8 + 64 + 512, 8 + 64 + 1024, 8 + 64 + 1056, valid.size()};
  plan.hot = {{0, 8 + 64}, {8 + 64 + 1024, 8 + 64 + 1056}};
  plan.hot_values = {0x00, 0xFF, 0x80, 0x7F, 0x55, 0xAA, 0x07, 0x40};
  plan.random_points = 32;
  plan.bit_flips = 32;

  PpuPtr dst = make_ppu();
  scene::Frame frame;
  int refused = 0;
  auto feed = [&](const std::vector<uint8_t> &bytes, const std::string &label) {
    SCOPED_TRACE(label);
    ppu_reset(dst.get());
    MemoryStateStream r = state_stream_memory_load(bytes.data(), bytes.size());
    ppu_saveload(dst.get(), &r.ops);
    if (r.failed) {
      ++refused;
      EXPECT_LT(bytes.size(), valid.size());
    }
    exercise(dst.get(), frame);
  };
  ForEachDamaged(valid, plan, feed);
  EXPECT_GT(refused, 0);

  // Whole register blocks of random bytes: combinations of modes, sizes and
  // bases no single-byte change reaches.
  std::mt19937 rng(0x7E57);
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> v = valid;
    for (size_t k = 8; k < 8 + 64; ++k) v[k] = uint8_t(rng());
    feed(v, "random register block " + std::to_string(i));
  }
}

// The raster capture needs a console record for the beam line of each write.
class PpuDamagedRaster : public PpuRasterFixture {
 protected:
  void prepare(Ppu *p) override { busy_scene(p); }
  // A field of scroll, mode, window and OAM-port writes spread over the lines.
  void record_field(int salt) {
    snes.beam_v = 0;
    ppu_rasterBegin(ppu.get());
    for (int l = 0; l < 262; l += 3) {
      write_at(uint16_t(l), 0x210D, uint8_t(l + salt));
      write_at(uint16_t(l), 0x210D, 0x00);
      if (l % 9 == 0) write_at(uint16_t(l), 0x2105, uint8_t((l / 9 + salt) & 7));
      if (l % 12 == 0) write_at(uint16_t(l), 0x2102, uint8_t(l));
      if (l % 15 == 0) write_at(uint16_t(l), 0x2126, uint8_t(l * 3));
    }
    boundary();
  }
  void replay_frame() {
    PpuBeginDrawing(ppu.get(), frame.px.data(), 1024, kPpuRenderLayered);
    ppu_rasterRenderBegin(ppu.get());
    ppu_runLine(ppu.get(), 0);
    for (int line = 1; line <= 224; ++line) {
      ppu_rasterApplyLine(ppu.get(), line - 1);
      if (line % 50 == 0) ppu_runLine(ppu.get(), line);
    }
    uint8_t hdmaen = 0;
    (void)ppu_rasterTakeHdmaen(&hdmaen);
    ppu_rasterRenderEnd(ppu.get());
  }

  scene::Frame frame;
};

TEST_F(PpuDamagedRaster, RasterBlob) {
  record_field(1);
  record_field(5);
  const std::vector<uint8_t> valid = blob();
  ASSERT_GT(valid.size(), 168u);

  DamagePlan plan;
  plan.seed = 0x4A51;
  plan.truncate_all_below = 200;
  plan.edges = {16, 16 + 76, valid.size() / 2};
  plan.hot = {{0, 16 + 76 + 60}, {valid.size() / 2 - 40, valid.size() / 2 + 120}, {valid.size() - 40, valid.size()}};
  plan.hot_values = {0x00, 0xFF, 0x80, 0x01, 0x10};
  plan.rotate_hot_values = true;

  int loaded = 0, refused = 0;
  char dump[2048];
  ForEachDamaged(valid, plan, [&](const std::vector<uint8_t> &bytes, const std::string &label) {
    SCOPED_TRACE(label);
    ppu_rasterReset();
    ppu_reset(ppu.get());
    if (ppu_raster_state_load(bytes.data(), bytes.size())) {
      ++loaded;
    } else {
      ++refused;
      // A refused blob leaves a capture that still runs from scratch.
    }
    replay_frame();
    record_field(3);
    replay_frame();
    for (size_t size : {size_t(1), size_t(16), size_t(263), size_t(300), sizeof dump}) {
      const size_t len = ppu_rasterDebugDump(dump, size);
      EXPECT_LT(len, size);
      EXPECT_EQ(std::strlen(dump), len);
    }
    const std::vector<uint8_t> again = blob();
    EXPECT_LE(again.size(), ppu_raster_state_bound());
    EXPECT_TRUE(ppu_raster_state_load(again.data(), again.size()));
  });
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
}

TEST(PpuDamagedInput, RollbackResidue) {
  PpuPtr src = scene::NewPpu();
  busy_scene(src.get());
  scene::Frame frame;
  scene::RunFrame(src.get(), frame);
  PpuRbResidue residue;
  ppu_rb_residue_get(src.get(), &residue);
  const std::vector<uint8_t> valid(residue.bytes, residue.bytes + kPpuRbResidueSize);

  DamagePlan plan;
  plan.seed = 0x0A11;
  plan.truncate = false;  // fixed-size record
  plan.extend = false;
  plan.hot = {{0, 16}, {264, 280}, {776, 800}};
  plan.random_fills = 32;

  PpuPtr dst = scene::NewPpu();
  busy_scene(dst.get());
  PpuRbResidue damaged;
  ForEachDamaged(valid, plan, [&](const std::vector<uint8_t> &bytes, const std::string &label) {
    SCOPED_TRACE(label);
    std::memcpy(damaged.bytes, bytes.data(), kPpuRbResidueSize);
    ppu_rb_residue_set(dst.get(), &damaged);
    EXPECT_GE(dst->oam_history_line, -1);
    exercise(dst.get(), frame);
    ppu_rb_residue_get(dst.get(), &damaged);
  });
}

}  // namespace
