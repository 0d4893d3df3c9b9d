// The audio trace through the runtime's calls (as the audio unit and the
// output make them), and a tone program's samples saved as WAV.
#include "overlays/diagnostics/audio_trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "overlays/diagnostics/ppudma_record.h"
#include "runtime/base/env_switch.h"
#include "runtime/services/diag_services.h"
#include "tests/host/config/temp_folder.h"
#include "tests/runtime/frame/frame_fixture.h"
#include "tests/support/tone_measure.h"

namespace {

// Feeds the audio trace hand-made calls and checks what it counts, logs and writes to disk, with a
// last test, built only when a tone pad is supplied, that runs a whole program instead. The trace
// keeps process-wide state, so the fixture clears it before and after each test, and time comes
// from a variable the tests move by hand. Counters are read as one snapshot, while events come out
// of bounded logs that keep the newest entries, numbered from the first one ever logged.
uint64_t g_ms = 0;
uint64_t Clock() { return g_ms; }

class AudioTrace : public testing::Test {
 protected:
  // The environment switch is reset after the variable is unset so that a value read earlier can't
  // carry over. The trace is cleared before the hand-driven clock and the sink go in, so each test
  // starts from zero counts at time 0.
  void SetUp() override {
    unsetenv("QUILLON_AUDIO_STATS");
    env_switch_reset();
    AudioTraceResetForTests();
    g_ms = 0;
    AudioTraceSetClockForTests(Clock);
    audio_trace_install();
  }
  void TearDown() override {
    // The sink is detached first, so runtime calls made after this point no longer reach the trace
    // while it is being cleared.
    diag_set_audio_trace_sink(nullptr);
    AudioTraceResetForTests();
    unsetenv("QUILLON_AUDIO_STATS");
    env_switch_reset();
  }
  static AudioTraceStats Stats() {
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    return s;
  }
  static std::vector<AudioTraceEvent> Events() {
    // Sized for a full log, then cut to the number copied. Starting at 0 is fine after old entries
    // are gone, since the copy moves up to the oldest one kept.
    std::vector<AudioTraceEvent> e(kAudioTraceEvents);
    e.resize(size_t(audio_trace_copy_events(0, int(e.size()), e.data(), nullptr)));
    return e;
  }
  static std::vector<AudioTracePortEvent> Ports() {
    std::vector<AudioTracePortEvent> e(kAudioTracePortEvents);
    e.resize(size_t(audio_trace_copy_port_events(0, int(e.size()), e.data(), nullptr, nullptr)));
    return e;
  }
  // As a fixture member it is built before SetUp and destroyed after TearDown, so the trace has
  // been reset by the time it goes.
  TempFolder dir_;
};

TEST_F(AudioTrace, DroppedSamplesCountInRunsAndAudibleOnesApart) {
  // The arguments are left, right, a dropped flag and the buffer occupancy. A magnitude of 256 on
  // either side still counts as quiet; 257 is audible.
  audio_trace_on_sample(256, -256, 1, 10);  // quiet enough
  audio_trace_on_cpu_port_write(0, 1);      // port events do not close a run
  audio_trace_on_sample(257, 0, 1, 10);
  audio_trace_on_sample(0, -257, 1, 10);
  audio_trace_on_reg_write(0x4C, 0x01);  // closes it
  audio_trace_on_sample(1, 1, 1, 12);
  // A sample that is not dropped ends the second run at length 1. Its occupancy of 11 becomes the
  // current value, while the high-water mark stays at 12.
  audio_trace_on_sample(1, 1, 0, 11);
  const AudioTraceStats s = Stats();
  EXPECT_EQ(s.dropped, 4u);
  EXPECT_EQ(s.dropped_audible, 2u);
  EXPECT_EQ(s.drop_runs, 2u);
  // Dropped samples count as produced too: four dropped and one kept.
  EXPECT_EQ(s.produced, 5u);
  EXPECT_EQ(s.key_on_writes, 1u);
  EXPECT_EQ(s.hiwater, 12u);
  EXPECT_EQ(s.occupancy, 11u);
  std::vector<AudioTraceEvent> e = Events();
  ASSERT_EQ(e.size(), 4u);  // run, port write, register write, run
  EXPECT_EQ(e[0].kind, kAudioEvDropRun);
  // A run's entry keeps the place where the run began but holds its final length, so it stands
  // before the port write that fell inside it and still reads 3.
  EXPECT_EQ(e[0].data, 3u);
  EXPECT_EQ(e[1].kind, kAudioEvCpuPortWrite);
  EXPECT_EQ(e[2].kind, kAudioEvRegWrite);
  EXPECT_EQ(e[2].a, 0x4C);
  EXPECT_EQ(e[3].kind, kAudioEvDropRun);
  EXPECT_EQ(e[3].data, 1u);
}

TEST_F(AudioTrace, PortFiltersLogOnlyWhatChanged) {
  audio_trace_on_spc_port_read(1, 5);
  audio_trace_on_spc_port_read(1, 5);  // unchanged: not logged
  audio_trace_on_cpu_port_apply(1, 5);
  audio_trace_on_spc_port_read(1, 5);  // fresh after the applied write: logged
  audio_trace_on_spc_port_write(3, 0);  // a first write of 0: not logged
  audio_trace_on_spc_port_write(3, 9);
  audio_trace_on_cpu_port_read(3, 9);
  audio_trace_on_cpu_port_read(3, 9);  // not logged
  audio_trace_on_cpu_port_apply(6, 7);  // port 6 is port 2
  // Port 2 gets 8 while 7 is still unread, which makes one overwrite. Port 1 shows none, because
  // its 5 was applied only once.
  audio_trace_on_cpu_port_apply(2, 8);  // the 7 was never read
  audio_trace_on_cpu_port_apply(0, 0);
  audio_trace_on_cpu_port_apply(0, 4);  // a 0 left nothing pending
  const AudioTraceStats s = Stats();
  // The totals count each call, logged or not: three reads from port 1, of which the unchanged
  // second one is left out of the log.
  EXPECT_EQ(s.spc_port_reads, 3u);
  EXPECT_EQ(s.spc_port_reads_logged, 2u);
  EXPECT_EQ(s.spc_port_writes, 2u);
  EXPECT_EQ(s.cpu_port_reads_logged, 1u);
  EXPECT_EQ(s.port_overwrites[2], 1u);
  EXPECT_EQ(s.port_overwrites[0], 0u);
  EXPECT_EQ(s.port_overwrites[1], 0u);
  std::vector<AudioTracePortEvent> p = Ports();
  std::string kinds;
  // Each event becomes two digits, kind then port, so one string comparison checks both the order
  // and the filtering.
  for (const AudioTracePortEvent &e : p) kinds += char('0' + e.kind), kinds += char('0' + e.port);
  // spc_rd 1, cpu_ap 1, spc_rd 1, spc_wr 3, cpu_rd 3, cpu_ap 2, cpu_ap 2, cpu_ap 0, cpu_ap 0
  EXPECT_EQ(kinds, "518151637382828080");
}

TEST_F(AudioTrace, CopiesStartAtTheOldestRetained) {
  for (int i = 0; i < 20000; i++) audio_trace_on_reg_write(uint8_t(i), 0);
  uint64_t oldest = 0;
  std::vector<AudioTraceEvent> e(100);
  ASSERT_EQ(audio_trace_copy_events(0, 100, e.data(), &oldest), 100);
  // 20,000 writes less the 16,384 kept leaves 3,616 as the oldest index. The register number is
  // the index cut to a byte, so the first entry copied holds 32.
  EXPECT_EQ(oldest, 3616u);
  EXPECT_EQ(e[0].a, uint8_t(3616));
  EXPECT_EQ(audio_trace_copy_events(19990, 100, e.data(), nullptr), 10);
  EXPECT_EQ(audio_trace_copy_events(20000, 100, e.data(), nullptr), 0);
  EXPECT_EQ(audio_trace_copy_events(0, 0, e.data(), nullptr), 0);
  // 534 is also the answer before any consume call has been made; after the 800 call the quantum
  // follows it.
  EXPECT_EQ(audio_trace_consume_quantum(), 534u);
  audio_trace_on_consume(0, 534, 0);
  EXPECT_EQ(audio_trace_consume_quantum(), 534u);
  audio_trace_on_consume(0, 800, 0);
  EXPECT_EQ(audio_trace_consume_quantum(), 800u);
  // Starts at 1 so that the 0 expected below must have been written by the call. Consumed is 534 +
  // 800 = 1,334.
  uint64_t produced = 1, consumed = 0;
  audio_trace_sample_clocks(&produced, &consumed);
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(consumed, 1334u);
}

// The low n bytes of v, lowest first, as WAV headers store numbers. Zero bytes are kept, since the
// string carries its own length.
std::string Le(uint32_t v, int n) {
  std::string s;
  for (int i = 0; i < n; i++) s.push_back(char(uint8_t(v >> (8 * i))));
  return s;
}

TEST_F(AudioTrace, TheWavHoldsTheRetainedSamples) {
  for (int i = 0; i < 100000; i++) audio_trace_on_sample(int16_t(i), int16_t(-i), 0, 0);
  uint64_t first = 1, count = 1;
  ASSERT_EQ(audio_trace_dump_wav("all.wav", 0, 0, &first, &count), 0);
  // Of 100,000 pairs the last 65,536 remain, so a start of 0 is moved up to 34,464. A length of 0
  // means no limit.
  EXPECT_EQ(first, 34464u);
  EXPECT_EQ(count, 65536u);
  const std::string all = ReadText("all.wav");
  const std::string header = "RIFF" + Le(36 + 65536 * 4, 4) + "WAVEfmt " + Le(16, 4) + Le(1, 2) + Le(2, 2) +
                             Le(32040, 4) + Le(128160, 4) + Le(4, 2) + Le(16, 2) + "data" + Le(65536 * 4, 4);
  ASSERT_EQ(all.size(), 44u + 65536 * 4);
  EXPECT_EQ(all.substr(0, 44), header);
  // 34,464 doesn't fit in 16 bits and wraps to -31,072, so the first pair is -31,072 on the left
  // and 31,072 on the right.
  EXPECT_EQ(all.substr(44, 4), Le(uint16_t(int16_t(34464)), 2) + Le(uint16_t(int16_t(-34464)), 2));
  ASSERT_EQ(audio_trace_dump_wav("ten.wav", 99990, 0, &first, &count), 0);
  EXPECT_EQ(first, 99990u);
  EXPECT_EQ(count, 10u);
  // A start of -1 also begins at the oldest pair, here limited to five.
  ASSERT_EQ(audio_trace_dump_wav("old.wav", -1, 5, &first, &count), 0);
  EXPECT_EQ(first, 34464u);
  EXPECT_EQ(count, 5u);
  testing::internal::CaptureStderr();
  EXPECT_EQ(audio_trace_dump_wav("no/such/dir.wav", 0, 0, &first, &count), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "audio_trace_dump_wav: cannot open no/such/dir.wav\n");
  // The call before left 5 here, so 0 shows that a failed dump clears the count.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(audio_trace_dump_wav("", 0, 0, &first, &count), -1);
  // A full device (through a link to it): the partial file is removed.
  std::filesystem::create_symlink("/dev/full", "full.wav");
  testing::internal::CaptureStderr();
  EXPECT_EQ(audio_trace_dump_wav("full.wav", 0, 0, &first, &count), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "audio_trace_dump_wav: write failed for full.wav\n");
  // is_symlink looks at the link itself and doesn't follow it, so this checks that the name is
  // gone, not the device.
  EXPECT_FALSE(std::filesystem::is_symlink("full.wav"));
}

TEST_F(AudioTrace, TheStatisticsLineOnceASecond) {
  setenv("QUILLON_AUDIO_STATS", "stats.txt", 1);
  // Makes the switch read the variable just set, as SetUp had reset it with the variable absent.
  env_switch_reset();
  g_ms = 5000;
  audio_trace_on_output_underflow(3, 7);
  audio_trace_on_output_priming(2);
  audio_trace_on_sample(1, 1, 0, 40);  // the first sample takes a snapshot
  g_ms = 5999;
  // 999 ms after the snapshot, so no line is written; the drop and the occupancy of 41 show up in
  // the line at 6000.
  audio_trace_on_sample(1, 1, 1, 41);
  g_ms = 6000;
  audio_trace_on_sample(1, 1, 0, 39);
  AudioTraceResetForTests();  // closes the file
  // Underflows and priming count calls, so priming(2) adds 1, while the 7 passed with the
  // underflow goes to missing_frames.
  EXPECT_EQ(ReadText("stats.txt"),
            "# ms produced consumed dropped dropped_audible drop_runs underflows consume_calls occupancy hiwater "
            "prod_cpu prod_audio missing_frames priming\n"
            "5000 1 0 0 0 0 1 0 40 40 0 0 7 1\n"
            "6000 3 0 1 0 1 1 0 39 41 0 0 7 1\n");
}

TEST_F(AudioTrace, ThePpuDmaRecordIsSwitchedOff) {
  PpuDmaEvent e[4];
  // Starts at 7 so that the 0 below proves the disabled call still writes its output.
  int evicted = 7;
  EXPECT_EQ(ppudma_dma_collect(1, e, 4, &evicted), 0);
  EXPECT_EQ(evicted, 0);
  EXPECT_EQ(ppudma_dma_count(), 0);
  EXPECT_EQ(ppudma_frame_count(), 0);
  EXPECT_EQ(ppudma_dma_at(0), nullptr);
  FILE *f = std::fopen("report.json", "w");
  ppudma_dump_json(f);
  std::fclose(f);
  EXPECT_EQ(ReadText("report.json"),
            "  \"ppu_frames\": {\"disabled\":true,\"snaps\":[]},\n  \"wram_probes\": {\"disabled\":true},\n"
            "  \"dma_events\": {\"disabled\":true,\"events\":[]},\n");
}

#ifdef TINDRAL_TONE_PAD
// The tone program's square wave (32,040 / 16 = 2,002.5 Hz) as the trace kept it.
TEST_F(AudioTrace, AToneProgramsWavHoldsItsTone) {
  std::ifstream in(TINDRAL_TONE_PAD, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string bytes = ss.str();
  {
    // The console lives only in this block. The samples belong to the trace, so they can still be
    // dumped once it is gone.
    FrameConsole console(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(console.loaded);
    console.run(120);
  }
  uint64_t first = 0, count = 0;
  ASSERT_EQ(audio_trace_dump_wav("tone.wav", -1, 0, &first, &count), 0);
  EXPECT_GT(count, 60000u);  // two seconds of output, the last 65,536 pairs kept
  const std::string wav = ReadText("tone.wav");
  // Kept for a listen when TINDRAL_WRITE_GOLDEN names a folder.
  if (const char *keep = std::getenv("TINDRAL_WRITE_GOLDEN"))
    std::filesystem::copy_file("tone.wav", std::string(keep) + "/audio_trace_tone.wav",
                               std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(wav.size(), 44 + count * 4);
  std::vector<int16_t> left;
  for (uint64_t i = 0; i < count; i++) {
    int16_t l;
    // Each pair takes four bytes after the 44-byte header, left first. memcpy avoids an unaligned
    // read from the string's bytes.
    std::memcpy(&l, wav.data() + 44 + i * 4, 2);
    left.push_back(l);
  }
  const ToneMeasure m = MeasureTone(left, 32040);
  EXPECT_NEAR(m.hz, 2002.5, 1.0);
  EXPECT_GT(m.peak, 1000);
  // The upload went through the ports, and the trace saw it.
  const AudioTraceStats s = Stats();
  EXPECT_GT(s.cpu_port_writes, 10u);
  EXPECT_GT(s.key_on_writes, 0u);
  EXPECT_GT(Ports().size(), 10u);
}
#endif

}  // namespace
