// The GSU's enhancements: the job log, PC hooks and redirects, the widescreen
// re-render of a synthetic scene, presentation replay with its callbacks, and
// replay copies that share nothing with their source.
#include <gtest/gtest.h>

#include <vector>

#include "tests/sound/coprocessors/superfx_program.h"

namespace {

using namespace gsu_asm;

// The scene: rows 0-7 filled from the left bound (word at $0100) to the
// right bound (word at $0102) inclusive, in the colour of the word at $0104.
Bytes SceneProgram() {
  return {0xF3, 0x00, 0x01,  // $8000 iwt r3, #$0100
          0x14, 0x43,        // $8003 to r4; ldw (r3)       left
          0xF3, 0x02, 0x01,  // $8005 iwt r3, #$0102
          0x15, 0x43,        // $8008 to r5; ldw (r3)       right
          0xA2, 0x00,        // $800A ibt r2, #0
          0xF3, 0x04, 0x01,  // $800C iwt r3, #$0104
          0x43, 0x4E,        // $800F ldw (r3); color
          0x24, 0x11,        // $8011 row: move r1, r4
          0xB5, 0x1C, 0x64,  // $8013 from r5; to r12; sub r4
          0xDC,              // $8016 inc r12
          0xFD, 0x1A, 0x80,  // $8017 iwt r13, #span
          0x4C, 0x3C, 0x01,  // $801A span: plot; loop; nop
          0xD2,              // $801D inc r2
          0xA0, 0x08,        // $801E ibt r0, #8
          0xB2, 0x3F, 0x60,  // $8020 from r2; cmp r0
          0x08, 0xEC, 0x01,  // $8023 bne row; nop
          0x00, 0x01};       // $8026 stop; nop
}
constexpr uint16_t kPlotAt = 0x801A;

void SceneRam(Bench &b, uint16_t left, uint16_t right, uint16_t colour) {
  for (auto [pos, v] : {std::pair<int, uint16_t>{0x100, left}, {0x102, right}, {0x104, colour}}) {
    b.ram[size_t(pos)] = uint8_t(v);
    b.ram[size_t(pos) + 1] = uint8_t(v >> 8);
  }
  b.io(0x303A, 0x01);  // 16 colours, 128 lines
  b.io(0x3039, 0x01);
}

TEST(SuperFxEnhance, SceneProgramDrawsItsRows) {
  Bench b;
  b.program(SceneProgram());
  SceneRam(b, 10, 20, 6);
  b.start();
  ASSERT_TRUE(b.run_to_stop());
  superfx_flush_pixel_caches(b.get());
  for (uint32_t y = 0; y < 9; ++y)
    for (uint32_t x = 0; x < 32; ++x)
      EXPECT_EQ(superfx_read_pixel(b.get(), x, y), (y < 8 && x >= 10 && x <= 20) ? 6 : 0) << x << "," << y;
}

TEST(SuperFxEnhance, JobLogKeepsTheLatestJobsOldestFirst) {
  Bench b;  // its ROM is all STOP: any start address stops at once
  SuperFxJob one[2] = {};
  EXPECT_EQ(superfx_job_log(one, 0), 0);
  EXPECT_EQ(superfx_job_log(nullptr, 5), 0);
  b.sync(100);
  const uint64_t t0 = b.now;
  b.start(0x8123, 0x01);
  b.sync(100);
  ASSERT_FALSE(b.flag(kSfrGo));
  ASSERT_EQ(superfx_job_log(one, 1), 1);
  EXPECT_EQ(one[0].start, t0);
  EXPECT_EQ(one[0].address, 0x018123u);
  // The GSU's time lags the last sync by what it still owes: 4 clocks were
  // left of the idle 100 (sixteen idle steps of 6). Then the reset NOP and
  // the STOP each fetch once from ROM at 6 clocks.
  EXPECT_EQ(one[0].stop, t0 - 4 + 12);

  for (uint16_t j = 0; j < 5000; ++j) {
    b.start(uint16_t(0x8000 + j));
    b.sync(60);
  }
  std::vector<SuperFxJob> log(5000);
  ASSERT_EQ(superfx_job_log(log.data(), 5000), 4096);
  EXPECT_EQ(log[0].address, 0x8000u + 904) << "job 905 of the 5,000 is the oldest kept";
  EXPECT_EQ(log[4095].address, 0x8000u + 4999);
  for (size_t i = 1; i < 4096; ++i) {
    EXPECT_LT(log[i - 1].start, log[i].start);
    EXPECT_GT(log[i].stop, log[i].start);
  }
  ASSERT_EQ(superfx_job_log(log.data(), 3), 3);
  EXPECT_EQ(log[2].address, 0x8000u + 4999);
  EXPECT_EQ(log[0].address, 0x8000u + 4997);

  // A running job has no stop yet; another GSU's STOP does not close it.
  Bench other;
  b.program({0x05, 0xFE, kNop});
  b.start();
  b.sync(100);
  other.start(0x8000);
  other.sync(100);
  ASSERT_EQ(superfx_job_log(one, 2), 2);
  EXPECT_EQ(one[0].stop, 0u) << "the first GSU's job still runs";
  EXPECT_NE(one[1].stop, 0u);
}

struct HookLog {
  std::vector<uint32_t> calls;
  uint32_t redirect_from = 0;
  uint16_t redirect_to = 0;
};

void Record(SuperFx *g, uint32_t address, void *user) {
  auto *log = static_cast<HookLog *>(user);
  log->calls.push_back(address);
  if (address == log->redirect_from) superfx_hook_redirect(g, log->redirect_to);
}

void SetR3(SuperFx *g, uint32_t, void *) { superfx_set_reg(g, 3, uint16_t(superfx_reg(g, 3) + 0x100)); }

TEST(SuperFxEnhance, PcHooksRunBeforeTheirInstructionAndCanRedirect) {
  Bench b;
  b.program({0xD1, 0xD2, 0xD3, 0xD4, kStop, kNop});  // INC R1..R4
  HookLog log;
  log.redirect_from = 0x8001;
  log.redirect_to = 0x8003;
  ASSERT_TRUE(superfx_set_pc_hook(b.get(), 0xFF008000, Record, &log));  // masked to 24 bits
  ASSERT_TRUE(superfx_set_pc_hook(b.get(), 0x008001, Record, &log));
  ASSERT_TRUE(superfx_set_pc_hook(b.get(), 0x008002, SetR3, nullptr));
  b.start();
  ASSERT_TRUE(b.run_to_stop());
  EXPECT_EQ(log.calls, (std::vector<uint32_t>{0x8000, 0x8001}));
  EXPECT_EQ(b.reg(1), 1);
  EXPECT_EQ(b.reg(2), 0) << "the redirect skips the hooked instruction";
  EXPECT_EQ(b.reg(3), 0) << "and $8002 never ran, so its hook neither";
  EXPECT_EQ(b.reg(4), 1);

  // Without the redirect the third hook sets R3 before INC R3 runs.
  log = HookLog{};
  b.start();
  ASSERT_TRUE(b.run_to_stop());
  EXPECT_EQ(b.reg(3), 0x101);

  // Removing an entry moves the last into its place; a null callback for an
  // unknown address changes nothing; clearing empties the table.
  ASSERT_TRUE(superfx_set_pc_hook(b.get(), 0x008000, nullptr, nullptr));
  EXPECT_EQ(b->hookCount, 2);
  EXPECT_EQ(b->hooks[0].address, 0x008002u);
  EXPECT_TRUE(superfx_set_pc_hook(b.get(), 0x123456, nullptr, nullptr));
  EXPECT_EQ(b->hookCount, 2);
  for (uint32_t a = 0; a < 40; ++a) ASSERT_TRUE(superfx_set_pc_hook(b.get(), 0x100000 + a, Record, &log));
  EXPECT_EQ(b->hookCount, 42);
  EXPECT_EQ(b->hookCap, 64) << "8, then doubling";
  superfx_clear_pc_hooks(b.get());
  EXPECT_EQ(b->hookCount, 0);
  EXPECT_FALSE(superfx_set_pc_hook(nullptr, 0, Record, nullptr));
  superfx_clear_pc_hooks(nullptr);
}

// Widescreen: the scene is captured at its start, replayed with the bounds
// widened by 16 columns a side and drawn into the byte-per-pixel frame.
TEST(SuperFxEnhance, WidescreenReplayWidensTheScene) {
  Bench b;
  b.program(SceneProgram());
  SceneRam(b, 10, 20, 6);
  // The game's picture before the job: pixel (3, 1) in colour 5 (planes 0 and 2).
  b.ram[2] = 0x10;
  b.ram[2 + 16] = 0x10;
  superfx_set_enhancement_mode(b.get(), kSuperFxModeWidescreen);
  superfx_set_widescreen(b.get(), 16, 0x00, 0x8000, 0x100, 0x102, 8);
  ASSERT_NE(b->wsWorkColour, nullptr);
  const uint16_t zero[] = {0x0200};
  superfx_set_widescreen_replay_zero_words(b.get(), zero, 1);
  EXPECT_EQ(b->wsZeroCount, 1);
  b.start();
  EXPECT_EQ(b->wsCaptureArmed, 1);
  EXPECT_EQ(b->wsPitch, 20 + 2 * 16 + 1);
  EXPECT_FALSE(superfx_get_widescreen_frame(b.get(), nullptr, nullptr, nullptr, nullptr)) << "nothing latched yet";
  ASSERT_TRUE(b.run_to_stop());
  EXPECT_EQ(b->wsFrameValid, 1);
  EXPECT_EQ(b.ram[0x100], 10) << "the live RAM keeps the game's bounds";
  EXPECT_EQ(b.ram[0x102], 20);

  superfx_latch_widescreen_frame(b.get());
  const uint8_t *colour = nullptr, *mask = nullptr;
  uint16_t pitch = 0;
  uint8_t height = 0;
  ASSERT_TRUE(superfx_get_widescreen_frame(b.get(), &colour, &mask, &pitch, &height));
  ASSERT_EQ(pitch, 53);
  ASSERT_EQ(height, 8);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < pitch; ++x) {
      // The picture at the start, shifted right by 16, under what the replay
      // draws: from left + 16 = 26 to right + 32 = 52.
      const bool drawn = x >= 26 && x <= 52;
      const uint8_t before = (x == 3 + 16 && y == 1) ? 5 : 0;
      EXPECT_EQ(colour[y * pitch + x], drawn ? 6 : before) << x << "," << y;
      EXPECT_EQ(mask[y * pitch + x], drawn ? 1 : 0) << x << "," << y;
    }
  EXPECT_EQ(superfx_get_enhancement_mode(b.get()), kSuperFxModeWidescreen);

  // The next job draws again; a reset keeps the buffers and drops the trigger.
  superfx_reset(b.get(), b.now);
  EXPECT_NE(b->wsWorkColour, nullptr);
  EXPECT_EQ(b->wsExtra, 16);
  EXPECT_EQ(b->wsHeight, 0);
  // Changing the mode clears the extra columns.
  superfx_set_enhancement_mode(b.get(), kSuperFxModeReplay);
  EXPECT_EQ(b->wsExtra, 0);
  EXPECT_EQ(superfx_get_enhancement_mode(nullptr), 0u);
}

TEST(SuperFxEnhance, WidescreenCaptureRefusesFramesThatDoNotFit) {
  struct FitCase {
    uint16_t extra, left, right;
    bool captured;
  };
  const std::vector<FitCase> cases = {
      {288, 0, 255, false},  // 255 + 576 + 1 = 832 columns
      {272, 0, 255, true},   // exactly 800
      {16, 30, 20, false},   // left beyond right
      {300, 0, 200, true},   // the extra is cut to 288: 200 + 576 + 1 = 777
  };
  for (const FitCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "extra " << c.extra << " left " << c.left << " right " << c.right);
    Bench b;
    b.program(SceneProgram());
    SceneRam(b, c.left, c.right, 6);
    superfx_set_enhancement_mode(b.get(), kSuperFxModeWidescreen);
    superfx_set_widescreen(b.get(), c.extra, 0x00, 0x8000, 0x100, 0x102, 8);
    b.start();
    EXPECT_EQ(b->wsCaptureArmed, c.captured ? 1 : 0);
    ASSERT_TRUE(b.run_to_stop());
    EXPECT_EQ(b->wsFrameValid, c.captured ? 1 : 0);
  }
  // Outside mode 1 the call only zeroes the extra; a start elsewhere is not captured.
  Bench b;
  superfx_set_widescreen(b.get(), 16, 0, 0x8000, 0x100, 0x102, 8);
  EXPECT_EQ(b->wsWorkColour, nullptr);
  superfx_set_enhancement_mode(b.get(), 7);  // out of range: off
  EXPECT_EQ(b->mode, 0u);
}

// A replay that never stops is abandoned at its step bound: no frame.
TEST(SuperFxEnhance, WidescreenReplayThatNeverStopsGivesNoFrame) {
  Bench b;
  // Stops when the left bound is 10, as in the live job; the widened replay spins.
  b.program({0xF3, 0x00, 0x01,  // $8000 iwt r3, #$0100
             0x14, 0x43,        // $8003 to r4; ldw (r3)
             0xA0, 0x0A,        // $8005 ibt r0, #10
             0xB4, 0x3F, 0x60,  // $8007 from r4; cmp r0
             0x09, 0x04, 0x01,  // $800A beq done; nop
             0x05, 0xFE, 0x01,  // $800D spin: bra spin; nop
             0x00, 0x01});      // $8010 done: stop; nop
  SceneRam(b, 10, 20, 6);
  superfx_set_enhancement_mode(b.get(), kSuperFxModeWidescreen);
  superfx_set_widescreen(b.get(), 16, 0x00, 0x8000, 0x100, 0x102, 8);
  b.start();
  ASSERT_EQ(b->wsCaptureArmed, 1);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(b.run_to_stop());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[superfx] widescreen replay exceeded guard\n");
  EXPECT_EQ(b->wsFrameValid, 0);
  superfx_latch_widescreen_frame(b.get());
  EXPECT_FALSE(superfx_get_widescreen_frame(b.get(), nullptr, nullptr, nullptr, nullptr));
}

struct ReplayProbe {
  int captures = 0, dones = 0;
  bool arm = true;
  SuperFx *live = nullptr;
  uint8_t copy_pixel = 0xFF, live_pixel = 0xFF;
};

bool OnCapture(void *user, SuperFx *gsu, uint8_t *ram) {
  auto *p = static_cast<ReplayProbe *>(user);
  ++p->captures;
  EXPECT_EQ(gsu, p->live);
  EXPECT_NE(ram, gsu->ram);
  ram[0x104] = 9;  // the copy draws in another colour
  return p->arm;
}

void OnDone(void *user, SuperFx *copy) {
  auto *p = static_cast<ReplayProbe *>(user);
  ++p->dones;
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, p->live);
  superfx_flush_pixel_caches(copy);
  p->copy_pixel = superfx_read_pixel(copy, 15, 3);
  p->live_pixel = superfx_read_pixel(p->live, 15, 3);
}

TEST(SuperFxEnhance, PresentationReplayRunsACopyAfterTheLiveJob) {
  Bench b;
  b.program(SceneProgram());
  SceneRam(b, 10, 20, 6);
  ReplayProbe probe;
  probe.live = b.get();
  EXPECT_FALSE(superfx_set_presentation_replay(b.get(), 0, 0x8000, OnCapture, OnDone, &probe)) << "mode 2 only";
  superfx_set_enhancement_mode(b.get(), kSuperFxModeReplay);
  ASSERT_TRUE(superfx_set_presentation_replay(b.get(), 0, 0x8000, OnCapture, OnDone, &probe));
  b.start();
  EXPECT_EQ(probe.captures, 1);
  EXPECT_EQ(b->replay->armed, 1);
  ASSERT_TRUE(b.run_to_stop());
  superfx_flush_pixel_caches(b.get());
  EXPECT_EQ(probe.dones, 1);
  EXPECT_EQ(probe.copy_pixel, 9) << "the copy ran on its own RAM";
  EXPECT_EQ(probe.live_pixel, 6);
  EXPECT_EQ(b->replay->pending, 0);

  // Another start address is not the trigger; a capture that declines arms nothing.
  b.start(0x8001);
  b.run_to_stop();
  EXPECT_EQ(probe.captures, 1);
  probe.arm = false;
  b.start();
  ASSERT_TRUE(b.run_to_stop());
  EXPECT_EQ(probe.captures, 2);
  EXPECT_EQ(probe.dones, 1);
}

int s_plots = 0;
void CountPlot(SuperFx *, uint32_t, void *) { ++s_plots; }

TEST(SuperFxEnhance, ReplaySnapshotsShareNothingWithTheirSource) {
  Bench b;
  b.program(SceneProgram());
  SceneRam(b, 10, 20, 6);
  // Widescreen buffers and a replay record both owned by the source.
  superfx_set_enhancement_mode(b.get(), kSuperFxModeWidescreen);
  superfx_set_widescreen(b.get(), 16, 0, 0x8000, 0x100, 0x102, 8);
  superfx_set_enhancement_mode(b.get(), kSuperFxModeReplay);
  ASSERT_TRUE(superfx_set_presentation_replay(b.get(), 0, 0x8000, nullptr, nullptr, nullptr));
  ASSERT_TRUE(superfx_set_pc_hook(b.get(), 0x123456, CountPlot, nullptr));
  ASSERT_NE(b->wsWorkColour, nullptr);
  b.io(0x301E, 0x00);
  b.io(0x301F, 0x80);  // started (no capture callback): the live job is ready to run

  std::vector<uint8_t> ram = b.ram;
  SuperFx *out = superfx_create(b.rom.data(), uint32_t(b.rom.size()), ram.data(), uint32_t(ram.size()));
  ASSERT_NE(out, nullptr);
  const SuperFxPcHook hooks[] = {{0x00801A, 0, CountPlot, nullptr}};
  EXPECT_FALSE(superfx_replay_snapshot(b.get(), b.ram.data(), out)) << "the GSU's own RAM is refused";
  EXPECT_FALSE(superfx_replay_snapshot(b.get(), ram.data(), b.get()));
  EXPECT_FALSE(superfx_replay_snapshot_with_hooks(b.get(), ram.data(), out, nullptr, 1));
  const SuperFxPcHook empty[] = {{0x00801A, 0, nullptr, nullptr}};
  EXPECT_FALSE(superfx_replay_snapshot_with_hooks(b.get(), ram.data(), out, empty, 1));
  s_plots = 0;
  ASSERT_TRUE(superfx_replay_snapshot_with_hooks(b.get(), ram.data(), out, hooks, 1));
  EXPECT_EQ(s_plots, 8 * 11) << "one call a PLOT";
  EXPECT_EQ(out->ram, ram.data());
  EXPECT_EQ(out->mode, 0u);
  EXPECT_EQ(out->wsWorkColour, nullptr);
  EXPECT_EQ(out->wsSnapshot, nullptr);
  EXPECT_EQ(out->replay, nullptr);
  EXPECT_EQ(out->hooks, nullptr);
  EXPECT_EQ(out->hookCount, 0);
  EXPECT_TRUE(b.flag(kSfrGo)) << "the source did not run";
  superfx_flush_pixel_caches(out);
  EXPECT_EQ(superfx_read_pixel(out, 15, 3), 6);
  EXPECT_EQ(superfx_read_pixel(b.get(), 15, 3), 0) << "the source's RAM is untouched";
  // Freeing either leaves the other whole (the leak and address checkers watch this).
  superfx_destroy(out);
  EXPECT_NE(b->replay, nullptr);
  ASSERT_TRUE(b.run_to_stop());
}

}  // namespace
