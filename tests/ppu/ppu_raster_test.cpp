// Raster capture: recording per beam line, replay order when the frame is
// drawn, drop counting and the "RAS1" blob.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ppu/ppu.h"
#include "tests/ppu/ppu_fixture.h"
#include "ppu/ppu_raster.h"
#include "ppu/ppu_wlog.h"
#include "runtime/console/snes.h"

namespace {

class PpuRaster : public PpuRasterFixture {
 protected:
  // Draws lines 1-224 as the beam frame driver does and returns the value of
  // a register seen by each line (index = line).
  template <typename F>
  std::vector<int> draw(F seen) {
    std::vector<int> lines(225, -1);
    ppu_rasterRenderBegin(ppu.get());
    for (int line = 1; line <= 224; line++) {
      ppu_rasterApplyLine(ppu.get(), line - 1);
      lines[size_t(line)] = seen(ppu.get());
    }
    ppu_rasterRenderEnd(ppu.get());
    return lines;
  }
};

int tm_of(Ppu *p) { return p->tm; }

void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  ASSERT_LE(at + 4, b.size());
  for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

TEST_F(PpuRaster, WriteAtLineShowsFromNextLine) {
  ppu->tm = 0x01;
  ppu_rasterBegin(ppu.get());
  write_at(100, 0x210D, 0x34);  // BG1HOFS = $234 during line 100
  write_at(100, 0x210D, 0x12);
  write_at(150, 0x212C, 0x13);
  const std::vector<int> h = draw([](Ppu *p) { return int(p->hscroll[0]); });
  EXPECT_EQ(h[100], 0) << "line 100 was drawn before the write";
  EXPECT_EQ(h[101], 0x234);
  EXPECT_EQ(h[224], 0x234);
  // The first frame replays the recording field itself; the end step does
  // not replay it again, and the live state is kept.
  EXPECT_EQ(ppu->hscroll[0], 0x234);
  EXPECT_EQ(ppu->tm, 0x13);

  // A write on line 224 reaches no drawn line but is still live afterwards.
  write_at(224, 0x212C, 0x1F);
  const std::vector<int> tm = draw(tm_of);
  EXPECT_EQ(tm[224], 0x13);
  EXPECT_EQ(ppu->tm, 0x1F);
}

TEST_F(PpuRaster, VblankWritesApplyBeforeLineOne) {
  ppu->tm = 0x01;
  ppu_rasterBegin(ppu.get());
  write_at(20, 0x212C, 0x02);
  boundary();                    // field 0 complete; field 1 starts with TM = 2
  write_at(230, 0x212C, 0x05);   // vertical blank: key 5
  snes.beam_v = 0;
  ppu_rasterBegin(ppu.get());    // next frame: does not reset the fields
  write_at(50, 0x212C, 0x07);
  boundary();                    // field 1 complete
  write_at(240, 0x212C, 0x09);   // already in the frame after: live state
  ppu->oam_addr = 0x21;
  ppu->oam_high = 1;
  write_at(241, 0x2102, 0x44);   // recorded OAMADDL write
  ppu->oam_addr = 0x33;          // live OAM port, moved on by the game
  ppu->oam_latch = 0x66;

  const std::vector<int> tm = draw(tm_of);
  EXPECT_EQ(tm[1], 0x05) << "vertical-blank write applied before line 1";
  EXPECT_EQ(tm[50], 0x05);
  EXPECT_EQ(tm[51], 0x07) << "written during line 50";
  EXPECT_EQ(tm[224], 0x07);
  // Afterwards the registers are those of the frame in progress and the OAM
  // port is where the game left it.
  EXPECT_EQ(ppu->tm, 0x09);
  EXPECT_EQ(ppu->oamaddl, 0x44);
  EXPECT_EQ(ppu->oam_addr, 0x33);
  EXPECT_EQ(ppu->oam_high, 0);
  EXPECT_EQ(ppu->oam_latch, 0x66);
}

// A completed field's writes on line 224 reach no drawn line, yet they are part of the
// live state that the end of the replay must restore.
TEST_F(PpuRaster, CompletedFieldLine224WritesStayLive) {
  ppu->tm = 0x01;
  ppu_rasterBegin(ppu.get());
  boundary();                   // field 0 complete, field 1 recording
  snes.beam_v = 0;
  ppu_rasterBegin(ppu.get());
  write_at(224, 0x212C, 0x1E);  // TM during the last visible line
  write_at(224, 0x2126, 0x40);  // WH0, written nowhere else
  write_at(224, 0x210D, 0x05);  // BG1HOFS low byte into the scroll latches
  boundary();                   // field 1 complete; field 0 records the next frame
  write_at(230, 0x212D, 0x04);  // TS in this frame's vertical blank
  const std::vector<int> tm = draw(tm_of);
  EXPECT_EQ(tm[224], 0x01);
  EXPECT_EQ(ppu->tm, 0x1E);
  EXPECT_EQ(ppu->window[0], 0x40);
  EXPECT_EQ(ppu->ts, 0x04);
  EXPECT_EQ(ppu->scroll_latch, 0x05);
  EXPECT_EQ(ppu->hofs_latch, 0x05);
}

TEST_F(PpuRaster, ReplayedWritesCarryTheReplayTag) {
  ppu_wlog_clear_for_test();
  snes_frame_counter = 3;
  ppu_rasterBegin(ppu.get());
  write_at(40, 0x2100, 0x0A);
  ppu_rasterRenderBegin(ppu.get());
  g_ppu_wlog_src = kPpuWlogSrcHdma;  // whatever the driver had set stays set
  ppu_rasterApplyLine(ppu.get(), 40);
  EXPECT_EQ(g_ppu_wlog_src, kPpuWlogSrcHdma);
  g_ppu_wlog_src = kPpuWlogSrcCpu;
  ppu_rasterRenderEnd(ppu.get());
  std::vector<PpuWriteLogEntry> log(8);
  log.resize(size_t(ppu_wlog_collect(3, log.data(), 8, nullptr)));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].source, kPpuWlogSrcCpu);
  EXPECT_EQ(log[1].source, kPpuWlogSrcReplay);
  EXPECT_EQ(log[1].value, 0x0A);
  ppu_wlog_clear_for_test();
}

TEST_F(PpuRaster, RecordingRules) {
  struct Case {
    uint16_t reg;
    bool recordable;
  };
  const Case cases[] = {{0x2100, true},  {0x2103, true},  {0x2104, false}, {0x2105, true},
                        {0x2115, false}, {0x2116, false}, {0x2117, false}, {0x2118, false},
                        {0x2119, false}, {0x211A, true},  {0x2121, false}, {0x2122, false},
                        {0x2132, true},  {0x2133, true},  {0x2134, false}, {0x420C, true},
                        {0x420B, false}, {0x0000, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.reg);
    EXPECT_EQ(ppu_rasterIsRecordable(c.reg), c.recordable);
  }
  auto count = [&]() {
    const std::vector<uint8_t> b = blob();
    return int(b[16 + 68] | b[16 + 69] << 8);
  };
  ppu_rasterRecord(0x2100, 10, 1);
  EXPECT_EQ(ppu_raster_state_save(nullptr, 100), 0u);
  ppu_rasterBegin(ppu.get());
  write_at(10, 0x2122, 0x1F);  // CGRAM data: memories are not replayed per line
  EXPECT_EQ(count(), 0);
  g_ppu_wlog_src = kPpuWlogSrcReplay;
  write_at(10, 0x2100, 0x0F);
  g_ppu_wlog_src = kPpuWlogSrcCpu;
  EXPECT_EQ(count(), 0) << "replayed writes are not recorded";
  std::unique_ptr<Ppu, PpuDeleter> other(ppu_init());
  ppu_write(other.get(), 0x2100, 0x0F);
  EXPECT_EQ(count(), 0) << "only the console's picture processor is recorded";
  g_ppu_wlog_src = kPpuWlogSrcHdma;
  write_at(10, 0x2100, 0x0F);
  g_ppu_wlog_src = kPpuWlogSrcCpu;
  EXPECT_EQ(count(), 1);
  ppu_rasterBegin(ppu.get());
  EXPECT_EQ(count(), 1) << "begin on every frame keeps the fields";
  ppu_rasterRenderBegin(ppu.get());
  write_at(20, 0x2100, 0x0F);
  EXPECT_EQ(count(), 1) << "nothing is recorded while replaying";
  ppu_rasterRenderEnd(ppu.get());
  ppu_rasterReset();
  write_at(20, 0x2100, 0x0F);
  ppu_rasterBegin(ppu.get());
  EXPECT_EQ(count(), 0) << "reset disarms; begin starts afresh";
}

TEST_F(PpuRaster, HdmaenIsHandedToTheDriver) {
  g_quillon_last_hdmaen = 0x80;
  ppu->bg34nba = 0x22;
  ppu_rasterBegin(ppu.get());
  ppu_rasterRecord(0x420C, 60, 0x0F);
  boundary();
  ppu_rasterRecord(0x420C, 250, 0x03);  // recording field: must not hit BG34NBA at the end
  std::vector<uint8_t> b = blob();
  EXPECT_EQ(b[16 + 67], 0x80) << "HDMAEN at the field start";
  ppu_rasterRenderBegin(ppu.get());
  uint8_t v = 0;
  ppu_rasterApplyLine(ppu.get(), 59);
  EXPECT_FALSE(ppu_rasterTakeHdmaen(&v));
  ppu_rasterApplyLine(ppu.get(), 60);
  EXPECT_TRUE(ppu_rasterTakeHdmaen(&v));
  EXPECT_EQ(v, 0x0F);
  EXPECT_FALSE(ppu_rasterTakeHdmaen(&v)) << "taken once";
  EXPECT_EQ(ppu->bg34nba, 0x22);
  ppu_rasterRenderEnd(ppu.get());
  EXPECT_EQ(ppu->bg34nba, 0x22);
}

TEST_F(PpuRaster, DropsBeyondCapacity) {
  ppu_rasterBegin(ppu.get());
  for (int i = 0; i < kPpuRasterMaxEntries + 3; i++) ppu_rasterRecord(0x2100, uint16_t(i % 225), uint8_t(i));
  const std::vector<uint8_t> b = blob();
  const uint8_t *f0 = b.data() + 16;
  EXPECT_EQ(f0[68] | f0[69] << 8 | f0[70] << 16 | f0[71] << 24, kPpuRasterMaxEntries);
  EXPECT_EQ(f0[72] | f0[73] << 8, 3);
  EXPECT_EQ(b.size(), 168u + 6u * kPpuRasterMaxEntries);
  EXPECT_LE(b.size(), ppu_raster_state_bound());
  // The last stored entry is the 4,096th write.
  const uint8_t *last = f0 + 76 + 6 * (kPpuRasterMaxEntries - 1);
  EXPECT_EQ(last[4], uint8_t(kPpuRasterMaxEntries - 1));
}

TEST_F(PpuRaster, BlobLayoutAndRoundTrip) {
  ppu->tm = 0x11;
  ppu->scroll_latch = 0xAB;
  ppu_rasterBegin(ppu.get());
  write_at(0, 0x212C, 0x12);      // key 37
  write_at(224, 0x212D, 0x13);    // key 261
  boundary();
  write_at(261, 0x2100, 0x0F);    // key 36
  const std::vector<uint8_t> a = blob();
  ASSERT_EQ(a.size(), 168u + 6u * 3u);
  EXPECT_EQ(std::memcmp(a.data(), "RAS1", 4), 0);
  EXPECT_EQ(a[4], 1);   // recording field 1
  EXPECT_EQ(a[8], 1);   // armed
  EXPECT_EQ(a[12], 1);  // have completed
  const uint8_t *f0 = a.data() + 16;
  EXPECT_EQ(f0[58], 0x11);  // base TM
  EXPECT_EQ(f0[64], 0xAB);  // scroll latch
  EXPECT_EQ(f0[76] | f0[77] << 8, 37);
  EXPECT_EQ(f0[78] | f0[79] << 8, 0x212C);
  EXPECT_EQ(f0[80], 0x12);
  EXPECT_EQ(f0[82] | f0[83] << 8, 261);
  const uint8_t *f1 = f0 + 76 + 12;
  EXPECT_EQ(f1[58], 0x12);  // field 1 starts from the live registers
  EXPECT_EQ(f1[59], 0x13);
  EXPECT_EQ(f1[76] | f1[77] << 8, 36);

  // Loading replaces the capture state; saving again gives the same bytes.
  ppu_rasterReset();
  ppu_rasterBegin(ppu.get());
  ppu_rasterRecord(0x2100, 5, 5);
  ASSERT_TRUE(ppu_raster_state_load(a.data(), a.size()));
  EXPECT_EQ(blob(), a);
  const std::vector<int> tm = draw(tm_of);
  EXPECT_EQ(tm[1], 0x12);

  // A capture with both fields empty is 168 bytes.
  std::vector<uint8_t> empty(168, 0);
  std::memcpy(empty.data(), "RAS1", 4);
  empty[8] = 1;
  EXPECT_TRUE(ppu_raster_state_load(empty.data(), empty.size()));
  EXPECT_EQ(blob(), empty);
  empty.push_back(0);
  EXPECT_FALSE(ppu_raster_state_load(empty.data(), empty.size()));

  // Save refuses buffers that cannot hold the blob.
  uint8_t small[200];
  EXPECT_EQ(ppu_raster_state_save(small, 15), 0u);
  EXPECT_EQ(ppu_raster_state_save(small, 167), 0u);
  EXPECT_EQ(ppu_raster_state_save(small, 168), 168u);
}

// A reset (a new console, a console reset) forgets what was recorded: the
// blob saved before capture is armed again holds two empty fields, as a fresh
// process's does.
TEST_F(PpuRaster, ResetForgetsTheRecordedFields) {
  ppu->tm = 0x11;
  ppu_rasterBegin(ppu.get());
  write_at(0, 0x212C, 0x12);
  boundary();
  write_at(10, 0x2100, 0x0F);
  ppu_rasterReset();
  std::vector<uint8_t> fresh(168, 0);
  std::memcpy(fresh.data(), "RAS1", 4);
  EXPECT_EQ(blob(), fresh);
}

TEST_F(PpuRaster, LoadRefusesDamagedBlobs) {
  ppu_rasterBegin(ppu.get());
  write_at(10, 0x212C, 1);
  write_at(11, 0x212C, 2);
  boundary();
  write_at(230, 0x212D, 3);
  const std::vector<uint8_t> good = blob();  // P = 2, Q = 1
  const size_t f1 = 16 + 76 + 12;
  struct Case {
    const char *name;
    void (*damage)(std::vector<uint8_t> &, size_t f1);
  };
  const Case cases[] = {
      {"length 91", [](std::vector<uint8_t> &b, size_t) { b.resize(91); }},
      {"bad magic", [](std::vector<uint8_t> &b, size_t) { b[3] = '2'; }},
      {"recording index 2", [](std::vector<uint8_t> &b, size_t) { put32(b, 4, 2); }},
      {"count 4,097", [](std::vector<uint8_t> &b, size_t) { put32(b, 16 + 68, 4097); }},
      {"negative count", [](std::vector<uint8_t> &b, size_t) { put32(b, 16 + 68, 0xFFFFFFFF); }},
      {"negative second count", [](std::vector<uint8_t> &b, size_t f) { put32(b, f + 68, 0x80000000); }},
      {"second count too large", [](std::vector<uint8_t> &b, size_t f) { put32(b, f + 68, 5000); }},
      {"count beyond the data", [](std::vector<uint8_t> &b, size_t) { put32(b, 16 + 68, 40); }},
      {"one byte short", [](std::vector<uint8_t> &b, size_t) { b.pop_back(); }},
      {"one byte long", [](std::vector<uint8_t> &b, size_t) { b.push_back(0); }},
      {"line key 262", [](std::vector<uint8_t> &b, size_t) { b[16 + 76] = 6; b[16 + 77] = 1; }},
      {"data port entry", [](std::vector<uint8_t> &b, size_t) { b[16 + 78] = 0x18; }},
      {"non-picture register", [](std::vector<uint8_t> &b, size_t f) { b[f + 78] = 0x00; b[f + 79] = 0x42; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bad = good;
    c.damage(bad, f1);
    // Refusal leaves the capture as it was.
    ppu_rasterReset();
    ppu_rasterBegin(ppu.get());
    ppu_rasterRecord(0x2100, 3, 0x44);
    const std::vector<uint8_t> before = blob();
    EXPECT_FALSE(ppu_raster_state_load(bad.data(), bad.size()));
    EXPECT_EQ(blob(), before);
  }
  EXPECT_FALSE(ppu_raster_state_load(nullptr, good.size()));
  EXPECT_TRUE(ppu_raster_state_load(good.data(), good.size()));
  // Non-zero flags load as 1.
  std::vector<uint8_t> flags = good;
  put32(flags, 8, 0x100);
  put32(flags, 12, 7);
  ASSERT_TRUE(ppu_raster_state_load(flags.data(), flags.size()));
  EXPECT_EQ(blob(), good);
}

TEST_F(PpuRaster, DebugDump) {
  ppu->inidisp = 0x0F;
  ppu->hscroll[0] = 0x123;
  ppu_rasterBegin(ppu.get());
  write_at(100, 0x212C, 0x13);
  boundary();
  write_at(230, 0x2100, 0x80);
  std::string text(4096, '\0');
  const size_t n = ppu_rasterDebugDump(text.data(), text.size());
  text.resize(n);
  EXPECT_EQ(text,
            "{\"armed\":1,\"have_completed\":1,"
            "\"completed\":{\"count\":1,\"dropped\":0,\"base\":{\"inidisp\":\"0x0F\",\"tm\":\"0x00\","
            "\"tmw\":\"0x00\",\"cgadsub\":\"0x00\",\"bg1h\":291,\"bg1v\":0},\"entries\":["
            "{\"l\":100,\"r\":\"0x212C\",\"v\":\"0x13\"}]},"
            "\"recording\":{\"count\":1,\"dropped\":0,\"base\":{\"inidisp\":\"0x0F\",\"tm\":\"0x13\","
            "\"tmw\":\"0x00\",\"cgadsub\":\"0x00\",\"bg1h\":291,\"bg1v\":0},\"entries\":["
            "{\"l\":230,\"r\":\"0x2100\",\"v\":\"0x80\"}]}}");
  // A buffer too small for the fields holds only the opening; nothing
  // beyond the buffer is touched.
  const std::string opening = "{\"armed\":1,\"have_completed\":1,";
  const size_t tight = opening.size() + 1 + 263;
  std::vector<char> small(tight + 8, '#');
  const size_t m = ppu_rasterDebugDump(small.data(), tight);
  EXPECT_EQ(std::string(small.data(), m), opening);
  for (size_t i = tight; i < small.size(); i++) EXPECT_EQ(small[i], '#');
  // Many entries: the text is cut, stays inside the buffer and ends closed.
  for (int i = 0; i < 200; i++) write_at(240, 0x2100, uint8_t(i));
  std::vector<char> mid(1000 + 8, '#');
  const size_t k = ppu_rasterDebugDump(mid.data(), 1000);
  ASSERT_LT(k, 1000u);
  EXPECT_EQ(mid[k], '\0');
  EXPECT_EQ(mid[k - 1], '}');
  for (size_t i = 1000; i < mid.size(); i++) EXPECT_EQ(mid[i], '#');
}

}  // namespace
