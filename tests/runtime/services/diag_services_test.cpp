// Diagnostics call points: the audio-trace sink and the breadcrumb ring.
#include <gtest/gtest.h>

#include <string>

#include "runtime/services/diag_services.h"

namespace {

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

TEST(DiagServices, BreadcrumbsAreCutAndKeptInARing) {
  host_breadcrumb_reset_for_tests();
  const std::string long_text(300, 'x');
  host_report_breadcrumb("savestate %s: %s", "slot1", long_text.c_str());
  ASSERT_EQ(host_breadcrumb_count(), 1);
  char text[192];
  uint32_t ms = 99;
  ASSERT_TRUE(host_breadcrumb_get(0, &ms, text, sizeof text));
  EXPECT_EQ(std::string(text).size(), 191u);
  EXPECT_EQ(std::string(text).rfind("savestate slot1: xxx", 0), 0u);
  EXPECT_LT(ms, 1000u);

  for (int i = 0; i < 200; ++i) host_report_breadcrumb("crumb %d", i);
  EXPECT_EQ(host_breadcrumb_count(), 160);
  ASSERT_TRUE(host_breadcrumb_get(0, nullptr, text, sizeof text));
  EXPECT_STREQ(text, "crumb 40");  // the oldest kept
  ASSERT_TRUE(host_breadcrumb_get(159, nullptr, text, sizeof text));
  EXPECT_STREQ(text, "crumb 199");
  EXPECT_FALSE(host_breadcrumb_get(160, nullptr, text, sizeof text));
  char tiny[4];
  ASSERT_TRUE(host_breadcrumb_get(159, nullptr, tiny, sizeof tiny));
  EXPECT_STREQ(tiny, "cru");
}

TEST(DiagServices, FrameDumpStartsUnset) {
  EXPECT_EQ(g_framedump_callback, nullptr);
  ppudma_record_dma(0, 0, 0x7E, 0, 0x18, 0);
  ppudma_frame_snapshot(1);
  ppudma_note_interrupt(0);
}

}  // namespace
