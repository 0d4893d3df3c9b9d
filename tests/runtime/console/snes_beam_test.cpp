// The lazy beam: frame timing with its events, IRQ points and the clock queries.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/console_fixture.h"

namespace {

constexpr uint32_t kLine = kSnesClocksPerLine;

// A direct HDMA channel 0 to $2140 writing one byte on every line for 254
// lines: two repeat entries of 127 lines, then the end of the table.
void install_every_line_hdma(ConsoleFixture &f) {
  uint8_t *t = f.wram() + 0x1000;
  int k = 0;
  for (int block = 0; block < 2; ++block) {
    t[k++] = 0xFF;
    for (int i = 0; i < 127; ++i) t[k++] = static_cast<uint8_t>(block * 127 + i);
  }
  t[k] = 0;
  f.channel_regs(0, {0x00, 0x40, 0x00, 0x10, 0x7E});
  snes_writeReg(f.snes, 0x420C, 0x01);
}

TEST(SnesBeam, FrameOfEventsReturnsToLineZero) {
  ConsoleFixture f;
  install_every_line_hdma(f);
  dma_initHdma(f.snes->dma);  // as at a frame start

  EXPECT_EQ(snes_advance_beam(f.snes, 225 * kLine - 1, true), 225 * kLine - 1);
  EXPECT_EQ(f.snes->vblank_nmi_latch, 0);
  EXPECT_EQ(snes_advance_beam(f.snes, 1, true), 1u);
  EXPECT_EQ(f.snes->beam_v, 225);
  EXPECT_EQ(f.snes->vblank_nmi_latch, 1);
  EXPECT_EQ(f.snes->in_vblank, 1);
  EXPECT_EQ(snes_advance_beam(f.snes, kSnesClocksPerFrame - 225 * kLine, true), kSnesClocksPerFrame - 225 * kLine);

  EXPECT_EQ(f.snes->beam_v, 0);
  EXPECT_EQ(f.snes->beam_h, 0);
  EXPECT_EQ(f.snes->vblank_nmi_latch, 0);
  EXPECT_EQ(f.snes->in_vblank, 0);

  // One HDMA unit per active line, on that line, in table order.
  const auto &w = ConsoleFixture::writes();
  ASSERT_EQ(w.size(), 225u);
  for (size_t i = 0; i < w.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(w[i].address, 0x2140u);
    EXPECT_EQ(w[i].line, i);
    EXPECT_EQ(w[i].value, static_cast<uint8_t>(i < 127 ? i : i));
  }
  // The wrap started HDMA afresh: the table was reloaded from its start.
  const DmaChannel &ch = f.snes->dma->channel[0];
  EXPECT_EQ(ch.tableAdr, 0x1001);
  EXPECT_EQ(ch.repCount, 0xFF);
  EXPECT_EQ(ch.doTransfer, 1);
}

TEST(SnesBeam, WholeFrameInOneCallAndWithoutEvents) {
  ConsoleFixture f;
  install_every_line_hdma(f);
  dma_initHdma(f.snes->dma);
  EXPECT_EQ(snes_advance_master_cycles(f.snes, kSnesClocksPerFrame), kSnesClocksPerFrame);
  EXPECT_EQ(f.snes->master_clock, kSnesClocksPerFrame);
  EXPECT_EQ(ConsoleFixture::writes().size(), 225u);
  EXPECT_EQ(f.snes->beam_v, 0);
  EXPECT_EQ(f.snes->beam_h, 0);

  ConsoleFixture::writes().clear();
  EXPECT_EQ(snes_advance_beam(f.snes, kSnesClocksPerFrame, false), kSnesClocksPerFrame);
  EXPECT_TRUE(ConsoleFixture::writes().empty());  // no HDMA without events
  EXPECT_EQ(f.snes->master_clock, kSnesClocksPerFrame);  // the beam alone moved
}

TEST(SnesBeam, HdmaCanBeSwitchedOffTheBeam) {
  ConsoleFixture f;
  install_every_line_hdma(f);
  dma_initHdma(f.snes->dma);
  snes_set_hdma_beam_enabled(f.snes, false);
  snes_advance_beam(f.snes, kSnesClocksPerFrame, true);
  EXPECT_TRUE(ConsoleFixture::writes().empty());
  EXPECT_EQ(f.snes->hdma_beam_off, 1);
}

// The every-line channel takes 18 + 8 + 8 master clocks at each line's HDMA
// point (the unit's overhead, the line counter, the byte) and 18 + 8 at the
// frame start (console timing notes).
constexpr uint64_t kEveryLineHold = 18 + 8 + 8;
constexpr uint64_t kEveryLineStart = 18 + 8;

TEST(SnesBeam, HdmaHoldsTheCpuAndTheSyncFollowsIt) {
  struct Case {
    const char *name;
    bool waiting;
    uint64_t target;
    uint64_t cpu_after;
  };
  const Case cases[] = {
      // Lines 0 to 224 each hold the running CPU; the target moves on with it.
      {"running, into vertical blank", false, 230 * kLine, 230 * kLine + 225 * kEveryLineHold},
      {"running, just past line 5's point", false, 5 * kLine + 1030, 5 * kLine + 1030 + 6 * kEveryLineHold},
      // A waiting CPU loses nothing, unless the unit still holds the bus at the target.
      {"waiting, into vertical blank", true, 230 * kLine, 230 * kLine},
      {"waiting, inside line 5's hold", true, 5 * kLine + 1030, 5 * kLine + 1024 + kEveryLineHold},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleFixture f;
    install_every_line_hdma(f);
    dma_initHdma(f.snes->dma);
    g_cpu.master_clock = c.target;
    if (c.waiting) snes_sync_master_clock_waiting(f.snes, c.target);
    else snes_sync_master_clock(f.snes, c.target);
    EXPECT_EQ(g_cpu.master_clock, c.cpu_after);
    EXPECT_EQ(f.snes->master_clock, c.cpu_after);  // the beam is where the CPU is
    EXPECT_EQ(uint64_t(f.snes->beam_v) * kLine + f.snes->beam_h, c.cpu_after);
  }
}

TEST(SnesBeam, TheFrameStartsHdmaSetUpHoldsTheCpu) {
  ConsoleFixture f;
  install_every_line_hdma(f);
  snes_set_hdma_beam_enabled(f.snes, false);  // a frame driver's run: the channels still walk
  f.snes->beam_v = kSnesLinesPerFrame - 1;
  f.snes->master_clock = g_cpu.master_clock = uint64_t(kSnesLinesPerFrame - 1) * kLine;
  g_cpu.master_clock += kLine + 10;  // to line 0, clock 10
  snes_sync_master_clock(f.snes, g_cpu.master_clock);
  EXPECT_EQ(g_cpu.master_clock, uint64_t(kSnesLinesPerFrame) * kLine + 10 + kEveryLineStart);
  EXPECT_EQ(f.snes->beam_v, 0);
  EXPECT_EQ(f.snes->beam_h, 10 + kEveryLineStart);
  EXPECT_EQ(f.snes->dma->channel[0].tableAdr, 0x1001);  // the set-up loaded the first entry
  // A console that is not the CPU's has no CPU to hold.
  Snes *other = snes_init(f.wram());
  snes_reset(other, false);
  const uint8_t regs[] = {0x00, 0x40, 0x00, 0x10, 0x7E};  // the same channel, on the same table
  for (uint16_t i = 0; i < sizeof regs; ++i) snes_write(other, 0x4300u + i, regs[i]);
  snes_writeReg(other, 0x420C, 0x01);
  const uint64_t cpu = g_cpu.master_clock;
  EXPECT_EQ(snes_advance_master_cycles(other, kSnesClocksPerFrame), kSnesClocksPerFrame);
  EXPECT_EQ(other->dma->channel[0].tableAdr, 0x1001);  // its HDMA ran and set up the next frame
  EXPECT_EQ(g_cpu.master_clock, cpu);
  snes_free(other);
}

void set_irq(Snes *s, bool h, bool v, uint16_t ht, uint16_t vt) {
  s->h_irq_enabled = h;
  s->v_irq_enabled = v;
  s->h_timer = ht;
  s->v_timer = vt;
}

TEST(SnesBeam, IrqPointsStopTheBeamJustAfterThePoint) {
  struct Case {
    const char *name;
    bool h, v;
    uint16_t ht, vt;
    uint32_t advance;
    uint32_t consumed;  // 0 with fires false: the whole advance
    bool fires;
    uint16_t line, clock;
  };
  const Case cases[] = {
      {"H only at 100", true, false, 100, 0, 1000, 401, true, 0, 401},
      {"V only at line 5", false, true, 0, 5, 10 * kLine, 5 * kLine + 1, true, 5, 1},
      {"H and V", true, true, 50, 3, 10 * kLine, 3 * kLine + 201, true, 3, 201},
      {"V timer 300 never", false, true, 0, 300, kSnesClocksPerFrame, kSnesClocksPerFrame, false, 0, 0},
      {"H point past the line", true, false, 341, 0, 3 * kLine, 3 * kLine, false, 3, 0},
      {"H and V on an unreached line", true, true, 10, 270, kSnesClocksPerFrame, kSnesClocksPerFrame, false, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleFixture f;
    set_irq(f.snes, c.h, c.v, c.ht, c.vt);
    EXPECT_EQ(snes_advance_beam(f.snes, c.advance, true), c.consumed);
    EXPECT_EQ(f.snes->irq_flag, c.fires ? 1 : 0);
    EXPECT_EQ(f.snes->irq_fired_count, c.fires ? 1u : 0u);
    EXPECT_EQ(f.snes->beam_v, c.line);
    EXPECT_EQ(f.snes->beam_h, c.clock);
  }
}

TEST(SnesBeam, HIrqFiresAgainOnTheNextLine) {
  ConsoleFixture f;
  set_irq(f.snes, true, false, 100, 0);
  ASSERT_EQ(snes_advance_beam(f.snes, 1000, true), 401u);
  f.snes->irq_flag = 0;
  EXPECT_EQ(snes_advance_beam(f.snes, 5000, true), kLine);
  EXPECT_EQ(f.snes->beam_v, 1);
  EXPECT_EQ(f.snes->beam_h, 401);
  EXPECT_EQ(f.snes->irq_fired_count, 2u);
  EXPECT_EQ(f.snes->irq_passed_count, 0u);  // fired this frame: not counted as passed
}

TEST(SnesBeam, IrqCountersPassedAndUnfired) {
  ConsoleFixture f;
  f.snes->beam_h = 500;  // already past the point at 400
  set_irq(f.snes, true, false, 100, 0);
  snes_advance_beam(f.snes, 10, true);
  snes_advance_beam(f.snes, 10, true);  // the same point counts once
  EXPECT_EQ(f.snes->irq_passed_count, 1u);
  EXPECT_EQ(f.snes->irq_passed_key, 400u);
  EXPECT_EQ(f.snes->irq_passed_line, 0);
  EXPECT_EQ(f.snes->irq_passed_lateness, 100);

  ConsoleFixture g;
  set_irq(g.snes, false, true, 0, 300);
  snes_advance_beam(g.snes, kSnesClocksPerFrame, true);
  EXPECT_EQ(g.snes->irq_unfired_frames, 1u);
  EXPECT_EQ(g.snes->irq_unfired_vtimer, 300);
}

TEST(SnesBeam, RasterIrqsCanBeSwitchedOff) {
  ConsoleFixture f;
  set_irq(f.snes, true, false, 100, 0);
  snes_set_raster_irq_beam_enabled(false);
  EXPECT_EQ(snes_advance_beam(f.snes, 5000, true), 5000u);
  snes_set_raster_irq_beam_enabled(true);
  EXPECT_EQ(f.snes->irq_flag, 0);
}

TEST(SnesBeam, ClocksUntilIrqAndNextIrqTime) {
  struct Case {
    const char *name;
    bool h, v;
    uint16_t ht, vt;
    uint16_t line, clock;
    uint64_t until;     // snes_master_clocks_until_irq
    bool has_next;
    uint64_t next;      // snes_next_irq_master from now = 1,000,000, minus now
  };
  const Case cases[] = {
      {"H only, beam on the point", true, false, 100, 0, 7, 400, kLine, true, 0},
      {"H only, ahead", true, false, 100, 0, 7, 100, 300, true, 300},
      {"H only, behind", true, false, 100, 0, 7, 500, kLine - 100, true, kLine - 100},
      {"V only, later line", false, true, 0, 10, 5, 100, 5 * kLine - 100, true, 5 * kLine - 100},
      {"V only, earlier line", false, true, 0, 2, 5, 0, 259 * kLine, true, 259 * kLine},
      {"H and V, same line ahead", true, true, 200, 5, 5, 100, 700, true, 700},
      {"H and V, same line behind", true, true, 10, 5, 5, 100, 262 * kLine + 40 - 100, true, 262 * kLine + 40 - 100},
      {"V timer 300", false, true, 0, 300, 0, 0, 0, false, 0},
      {"H timer 341", true, false, 341, 0, 0, 0, 0, false, 0},
      {"nothing enabled", false, false, 0, 0, 0, 0, 0, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleFixture f;
    set_irq(f.snes, c.h, c.v, c.ht, c.vt);
    f.snes->beam_v = c.line;
    f.snes->beam_h = c.clock;
    EXPECT_EQ(snes_master_clocks_until_irq(f.snes), c.until);
    uint64_t out = 0;
    const uint64_t now = 1000000;
    EXPECT_EQ(snes_next_irq_master(f.snes, now, &out), c.has_next);
    if (c.has_next) {
      EXPECT_EQ(out - now, c.next);
      // Advancing by that distance lands exactly on the point.
      const uint32_t consumed = snes_advance_beam(f.snes, static_cast<uint32_t>(c.next + 1), true);
      EXPECT_EQ(consumed, c.next + 1);
      EXPECT_EQ(f.snes->irq_flag, 1);
    }
  }
  ConsoleFixture f;
  set_irq(f.snes, true, false, 100, 0);
  f.snes->irq_flag = 1;
  EXPECT_EQ(snes_master_clocks_until_irq(f.snes), 0u);  // an IRQ already pending
  EXPECT_EQ(snes_master_clocks_until_irq(nullptr), 0u);
  uint64_t out;
  EXPECT_FALSE(snes_next_irq_master(nullptr, 0, &out));
  EXPECT_FALSE(snes_next_irq_master(f.snes, 0, nullptr));
}

TEST(SnesBeam, ClocksUntilLine) {
  ConsoleFixture f;
  f.snes->beam_v = 10;
  f.snes->beam_h = 100;
  EXPECT_EQ(snes_master_clocks_until_line(f.snes, 20), 10 * kLine - 100);
  EXPECT_EQ(snes_master_clocks_until_line(f.snes, 10), 262 * kLine - 100);
  EXPECT_EQ(snes_master_clocks_until_line(f.snes, 5), 257 * kLine - 100);
  EXPECT_EQ(snes_master_clocks_until_line(f.snes, 262), 0u);
  EXPECT_EQ(snes_master_clocks_until_line(nullptr, 5), 0u);
  f.snes->beam_h = 0;
  EXPECT_EQ(snes_master_clocks_until_line(f.snes, 10), 0u);
}

TEST(SnesBeam, SyncFollowsTheMasterClock) {
  ConsoleFixture f;
  snes_sync_master_clock(f.snes, 5000);
  EXPECT_EQ(f.snes->master_clock, 5000u);
  EXPECT_EQ(f.snes->beam_v, 3);
  EXPECT_EQ(f.snes->beam_h, 5000 - 3 * kLine);

  // Behind: the master clock goes back, the beam stays.
  snes_sync_master_clock(f.snes, 1000);
  EXPECT_EQ(f.snes->master_clock, 1000u);
  EXPECT_EQ(f.snes->beam_v, 3);

  // Held: nothing moves.
  snes_beam_hold(1);
  snes_sync_master_clock(f.snes, 90000);
  snes_beam_hold(0);
  EXPECT_EQ(f.snes->master_clock, 1000u);

  // An IRQ point stops the sync short of the target.
  set_irq(f.snes, false, true, 0, 5);
  snes_sync_master_clock(f.snes, 1000 + 10 * kLine);
  EXPECT_EQ(f.snes->irq_flag, 1);
  EXPECT_EQ(f.snes->beam_v, 5);
  EXPECT_EQ(f.snes->beam_h, 1);
  EXPECT_EQ(f.snes->master_clock, 1000u + (2 * kLine - (5000 - 3 * kLine)) + 1);
}

TEST(SnesBeam, ASyncFarAheadWalksOnlyTheLastFrames) {
  // A clock loaded from elsewhere (2^62) is reached at once: the beam walks
  // the last four frames of the span, not thousands of years of lines.
  ConsoleFixture f;
  snes_sync_master_clock(f.snes, 5000);
  const uint64_t far = (uint64_t(1) << 62) + 5000 + kSnesClocksPerFrame;
  const uint64_t irqs_before = f.snes->irq_passed_count;
  snes_sync_master_clock(f.snes, far);
  EXPECT_EQ(f.snes->master_clock, far);
  EXPECT_EQ(f.snes->beam_v, 3);  // whole frames walked from the jump: the line of 5000 again
  EXPECT_EQ(f.snes->beam_h, 5000 - 3 * kLine);
  EXPECT_EQ(f.snes->irq_passed_count, irqs_before);
  // Up to four frames are walked in full.
  ConsoleFixture g;
  snes_sync_master_clock(g.snes, kSnesMaxSyncSpan - 1);
  EXPECT_EQ(g.snes->master_clock, kSnesMaxSyncSpan - 1);
  EXPECT_EQ(g.snes->beam_v, kSnesLinesPerFrame - 1);
  EXPECT_EQ(g.snes->beam_h, kLine - 1);
}

TEST(SnesBeam, LegacyAudioCatchupIsCapped) {
  ConsoleFixture f;
  uint64_t calls0, cycles0;
  snes_catchup_stats(&calls0, &cycles0);
  f.snes->apu_owed_cycles = 25000.7;
  snes_catchupApu(f.snes);
  uint64_t calls1, cycles1;
  snes_catchup_stats(&calls1, &cycles1);
  EXPECT_EQ(calls1 - calls0, 1u);
  EXPECT_EQ(cycles1 - cycles0, 10000u);
  EXPECT_EQ(f.snes->apu_owed_cycles, 0.0);

  f.snes->apu_owed_cycles = 12.5;
  snes_catchupApu(f.snes);
  EXPECT_DOUBLE_EQ(f.snes->apu_owed_cycles, 0.5);
  snes_catchup_stats(nullptr, nullptr);
}

TEST(SnesBeam, ResetValues) {
  ConsoleFixture f;
  Snes *s = f.snes;
  s->wram_port_addr = 77;
  s->beam_v = 100;
  s->irq_fired_count = 9;
  s->master_clock = 1234;
  f.wram()[5] = 1;
  snes_reset(s, true);
  EXPECT_EQ(s->wram_port_addr, 0u);
  EXPECT_EQ(s->beam_v, 0);
  EXPECT_EQ(s->h_timer, 0x1FF);
  EXPECT_EQ(s->v_timer, 0x1FF);
  EXPECT_EQ(s->mul_a, 0xFF);
  EXPECT_EQ(s->mul_result, 0xFE01);
  EXPECT_EQ(s->div_dividend, 0xFFFF);
  EXPECT_EQ(s->div_result, 0x0101);
  EXPECT_EQ(s->irq_fired_count, 9u);  // diagnostics survive
  EXPECT_EQ(s->master_clock, 1234u);
  EXPECT_EQ(f.wram()[5], 0);
  f.wram()[5] = 1;
  snes_reset(s, false);
  EXPECT_EQ(f.wram()[5], 1);
}

// Small syncs (the interpreter's one instruction at a time) take a short cut
// inside a stretch of a line; the beam, its IRQ bookkeeping, HDMA and the
// joypad timer must end as stepping the beam clock by clock-run gives them.
TEST(SnesBeam, SmallSyncsMatchSteppingTheBeam) {
  struct Setup {
    bool h, v;
    int htime, vtime;
    bool raster_off, joypad;
  };
  const Setup setups[] = {{false, false, 0, 0, false, true},  {true, false, 100, 0, false, true},
                          {false, true, 0, 40, false, true},  {true, true, 300, 200, false, true},
                          {true, true, 300, 200, true, true}, {true, false, 2, 0, false, false}};
  for (const Setup &st : setups) {
    ConsoleFixture a, b;
    snes_set_raster_irq_beam_enabled(!st.raster_off);
    for (ConsoleFixture *f : {&a, &b}) {
      install_every_line_hdma(*f);
      set_irq(f->snes, st.h, st.v, st.htime, st.vtime);
      f->snes->auto_joypad_enabled = st.joypad;
    }
    uint64_t target = 0;
    uint32_t seed = 7;
    for (int k = 0; k < 60000; ++k) {
      seed = seed * 1103515245u + 12345u;
      target = a.snes->master_clock + 6 + (seed >> 16) % 60;
      snes_sync_master_clock(a.snes, target);
      // The reference: the beam stepped with events until it reaches the target.
      while (b.snes->master_clock < target) {
        const uint32_t got = snes_advance_beam(b.snes, uint32_t(target - b.snes->master_clock), true);
        b.snes->master_clock += got;
        if (b.snes->irq_flag) break;
      }
      SCOPED_TRACE(testing::Message() << "step " << k << " h=" << st.h << " v=" << st.v);
      ASSERT_EQ(a.snes->master_clock, b.snes->master_clock);
      ASSERT_EQ(a.snes->beam_h, b.snes->beam_h);
      ASSERT_EQ(a.snes->beam_v, b.snes->beam_v);
      ASSERT_EQ(a.snes->irq_flag, b.snes->irq_flag);
      ASSERT_EQ(a.snes->auto_joypad_busy, b.snes->auto_joypad_busy);
      ASSERT_EQ(a.snes->in_vblank, b.snes->in_vblank);
      if (a.snes->irq_flag) a.snes->irq_flag = b.snes->irq_flag = 0;  // taken
    }
    EXPECT_EQ(a.snes->irq_fired_count, b.snes->irq_fired_count);
    EXPECT_EQ(a.snes->irq_passed_count, b.snes->irq_passed_count);
    EXPECT_EQ(a.snes->in_vblank, b.snes->in_vblank);
    EXPECT_EQ(std::memcmp(a.wram() + 0x1000, b.wram() + 0x1000, 256), 0);
    if ((st.h || st.v) && !st.raster_off) {
      EXPECT_GT(a.snes->irq_fired_count, 0u);
    }
  }
  snes_set_raster_irq_beam_enabled(true);
}

}  // namespace
