// Diagnostics call points: the audio-trace sink and the frame-dump slot.
#include <gtest/gtest.h>

#include <string>

#include "runtime/services/diag_services.h"

namespace {

// Makes trace calls without a sink, with a partly filled one and again after its removal. The
// totals at the end count only the middle stage, so a call leaking in from either side would
// change them.
TEST(DiagServices, AudioTraceForwardsToTheInstalledSink) {
  EXPECT_EQ(audio_trace_on_pace(5, 10), 1);  // no sink: the documented result only
  EXPECT_EQ(audio_trace_on_pace(0, 10), 0);
  audio_trace_on_cpu_port_write(1, 2);

  static int writes = 0, last_port = -1, paced_amount = 0;
  AudioTraceSink sink{};
  sink.on_cpu_port_write = [](int port, uint8_t) {
    ++writes;
    last_port = port;
  };
  sink.on_pace = [](int, int amount) { paced_amount += amount; };
  diag_set_audio_trace_sink(&sink);
  audio_trace_on_cpu_port_write(3, 0x44);
  audio_trace_on_cpu_port_read(3, 0x44);  // no member: skipped
  EXPECT_EQ(audio_trace_on_pace(2, 7), 1);
  diag_set_audio_trace_sink(nullptr);
  audio_trace_on_cpu_port_write(0, 0);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(last_port, 3);
  EXPECT_EQ(paced_amount, 7);
  EXPECT_GT(audio_trace_wall_ms(), 0u);
}

// Depends on no callback having been installed earlier in this process. The calls after the check
// have no expectations and pass by returning.
TEST(DiagServices, FrameDumpStartsUnset) {
  EXPECT_EQ(g_framedump_callback, nullptr);
  ppudma_record_dma(0, 0, 0x7E, 0, 0x18, 0);
  ppudma_frame_snapshot(1);
  ppudma_note_interrupt(0);
}

}  // namespace
