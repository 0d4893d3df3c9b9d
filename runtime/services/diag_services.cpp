/*
 * Passes audio events on to a table of callbacks that can be swapped at run time. Each forwarding
 * call tests its own member, so a partly filled table is valid and an empty one costs one branch
 * per event. The table and its installed flag have no lock, so a sink must not be swapped while
 * another thread is making these calls.
 */
#include "runtime/services/diag_services.h"

#include <chrono>

#include "runtime/services/host_services.h"

FrameDumpCallback g_framedump_callback = nullptr;

namespace {

AudioTraceSink s_sink{};
bool s_sink_installed = false;

// The steady clock never runs backwards, but its zero point is unspecified, so only the difference
// between two readings has a meaning.
uint64_t steady_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace

extern "C" {

void diag_set_audio_trace_sink(const AudioTraceSink *sink) {
  // Audio work this thread still owes is done first, so the recorder sees
  // every event from now on in its place.
  host_apu_settle();
  // Only the pointers are copied, so the functions behind them must stay callable until the sink
  // is replaced or removed.
  s_sink = sink ? *sink : AudioTraceSink{};
  // A sink whose members are all null still counts as installed.
  s_sink_installed = sink != nullptr;
}
bool audio_trace_installed(void) { return s_sink_installed; }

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
// Tests the member, not the installed flag: a recorder without this callback does not ask for the
// reads.
bool audio_trace_observes_spc_port_reads(void) { return s_sink.on_spc_port_read != nullptr; }
void audio_trace_on_spc_port_write(int port, uint8_t value) {
  if (s_sink.on_spc_port_write) s_sink.on_spc_port_write(port, value);
}
void audio_trace_on_guest_sync(int frame_boundary, uint64_t cycles) {
  if (s_sink.on_guest_sync) s_sink.on_guest_sync(frame_boundary, cycles);
}
int audio_trace_on_pace(int paced, int amount) {
  // The sink gets the raw value while the caller gets 0 or 1, so a paced of 5 is recorded as 5 and
  // returned as 1.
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

}  // extern "C"
