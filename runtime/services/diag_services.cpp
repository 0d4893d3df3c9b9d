#include "runtime/services/diag_services.h"

#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

FrameDumpCallback g_framedump_callback = nullptr;

namespace {

AudioTraceSink s_sink{};

uint64_t steady_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

constexpr int kBreadcrumbs = 160;
constexpr int kBreadcrumbText = 192;  // 191 characters and the terminator

struct Breadcrumb {
  uint32_t ms;
  char text[kBreadcrumbText];
};

struct BreadcrumbRing {
  std::mutex lock;
  std::array<Breadcrumb, kBreadcrumbs> entries{};
  int next = 0;
  int count = 0;
  bool started = false;
  uint64_t start_ms = 0;
};

BreadcrumbRing &ring() {
  static BreadcrumbRing r;
  return r;
}

}  // namespace

extern "C" {

void diag_set_audio_trace_sink(const AudioTraceSink *sink) { s_sink = sink ? *sink : AudioTraceSink{}; }

void audio_trace_set_producer(int producer) {
  if (s_sink.set_producer) s_sink.set_producer(producer);
}
void audio_trace_on_cpu_port_write(int port, uint8_t value) {
  if (s_sink.on_cpu_port_write) s_sink.on_cpu_port_write(port, value);
}
void audio_trace_on_cpu_port_read(int port, uint8_t value) {
  if (s_sink.on_cpu_port_read) s_sink.on_cpu_port_read(port, value);
}
void audio_trace_on_cpu_port_apply(int port, uint8_t value) {
  if (s_sink.on_cpu_port_apply) s_sink.on_cpu_port_apply(port, value);
}
void audio_trace_on_spc_port_read(int port, uint8_t value) {
  if (s_sink.on_spc_port_read) s_sink.on_spc_port_read(port, value);
}
void audio_trace_on_spc_port_write(int port, uint8_t value) {
  if (s_sink.on_spc_port_write) s_sink.on_spc_port_write(port, value);
}
void audio_trace_on_guest_sync(int frame_boundary, uint64_t cycles) {
  if (s_sink.on_guest_sync) s_sink.on_guest_sync(frame_boundary, cycles);
}
int audio_trace_on_pace(int paced, int amount) {
  if (s_sink.on_pace) s_sink.on_pace(paced, amount);
  return paced ? 1 : 0;
}
uint64_t audio_trace_wall_ms(void) { return steady_ms(); }
void audio_trace_on_output_priming(int available) {
  if (s_sink.on_output_priming) s_sink.on_output_priming(available);
}
void audio_trace_on_output_underflow(int available, unsigned missing) {
  if (s_sink.on_output_underflow) s_sink.on_output_underflow(available, missing);
}
void audio_trace_on_fast_forward_discard(unsigned dropped, int available) {
  if (s_sink.on_fast_forward_discard) s_sink.on_fast_forward_discard(dropped, available);
}
void audio_trace_on_reg_write(uint8_t reg, uint8_t value) {
  if (s_sink.on_reg_write) s_sink.on_reg_write(reg, value);
}
void audio_trace_on_sample(int16_t left, int16_t right, int dropped, int queued) {
  if (s_sink.on_sample) s_sink.on_sample(left, right, dropped, queued);
}
void audio_trace_on_consume(uint32_t old_read_cursor, uint32_t consumed, uint32_t left) {
  if (s_sink.on_consume) s_sink.on_consume(old_read_cursor, consumed, left);
}

void ppudma_record_dma(int, uint8_t, uint8_t, uint16_t, uint8_t, uint16_t) {}
void ppudma_frame_snapshot(uint32_t) {}
void ppudma_note_interrupt(uint8_t) {}

void host_report_breadcrumb(const char *format, ...) {
  if (!format) return;
  char line[kBreadcrumbText];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);  // cut at 191 characters
  va_end(ap);
  BreadcrumbRing &r = ring();
  uint32_t ms;
  {
    std::lock_guard<std::mutex> g(r.lock);
    const uint64_t now = steady_ms();
    if (!r.started) {
      r.started = true;
      r.start_ms = now;
    }
    ms = static_cast<uint32_t>(now - r.start_ms);
    Breadcrumb &e = r.entries[r.next];
    e.ms = ms;
    std::memcpy(e.text, line, sizeof line);
    r.next = (r.next + 1) % kBreadcrumbs;
    if (r.count < kBreadcrumbs) ++r.count;
  }
  std::fprintf(stderr, "[host +%u.%03us] %s\n", ms / 1000, ms % 1000, line);
}

int host_breadcrumb_count(void) {
  BreadcrumbRing &r = ring();
  std::lock_guard<std::mutex> g(r.lock);
  return r.count;
}

bool host_breadcrumb_get(int i, uint32_t *ms_out, char *text, int text_size) {
  BreadcrumbRing &r = ring();
  std::lock_guard<std::mutex> g(r.lock);
  if (i < 0 || i >= r.count) return false;
  const int oldest = (r.next - r.count + kBreadcrumbs) % kBreadcrumbs;
  const Breadcrumb &e = r.entries[(oldest + i) % kBreadcrumbs];
  if (ms_out) *ms_out = e.ms;
  if (text && text_size > 0) std::snprintf(text, static_cast<size_t>(text_size), "%s", e.text);
  return true;
}

}  // extern "C"

void host_breadcrumb_reset_for_tests() {
  BreadcrumbRing &r = ring();
  std::lock_guard<std::mutex> g(r.lock);
  r.next = 0;
  r.count = 0;
  r.started = false;
}
