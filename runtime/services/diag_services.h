// Diagnostics services the console layers call: the audio trace, the frame
// dump and DMA-trace call points, and (through host/base/breadcrumbs.h) the
// breadcrumb ring. The audio trace only counts and records; its calls never
// change emulation. The diagnostics layer
// installs its recorder with diag_set_audio_trace_sink; until then every call
// does nothing (beyond the documented results).
#pragma once
#include <cstdint>

// The breadcrumb ring lives with the host's fatal record below the runtime.
#include "host/base/breadcrumbs.h"

extern "C" {

void audio_trace_set_producer(int producer);  // 0 the CPU bridge, 1 frame boundary / catch-up
void audio_trace_on_cpu_port_write(int port, uint8_t value);
void audio_trace_on_cpu_port_read(int port, uint8_t value);
void audio_trace_on_cpu_port_apply(int port, uint8_t value);
void audio_trace_on_spc_port_read(int port, uint8_t value);
// Whether a sink watches the sound CPU's port reads (each one must then be made).
bool audio_trace_observes_spc_port_reads(void);
void audio_trace_on_spc_port_write(int port, uint8_t value);
void audio_trace_on_guest_sync(int frame_boundary, uint64_t cycles);
// Returns paced as 0 or 1.
int audio_trace_on_pace(int paced, int amount);
// System tick count in milliseconds.
uint64_t audio_trace_wall_ms(void);
void audio_trace_on_output_priming(int available);
void audio_trace_on_output_underflow(int available, unsigned missing);
void audio_trace_on_fast_forward_discard(unsigned dropped, int available);
void audio_trace_on_reg_write(uint8_t reg, uint8_t value);
void audio_trace_on_sample(int16_t left, int16_t right, int dropped, int queued);
void audio_trace_on_consume(uint32_t old_read_cursor, uint32_t consumed, uint32_t left);

// The recorder behind the calls above; null members are skipped.
struct AudioTraceSink {
  void (*set_producer)(int producer);
  void (*on_cpu_port_write)(int port, uint8_t value);
  void (*on_cpu_port_read)(int port, uint8_t value);
  void (*on_cpu_port_apply)(int port, uint8_t value);
  void (*on_spc_port_read)(int port, uint8_t value);
  void (*on_spc_port_write)(int port, uint8_t value);
  void (*on_guest_sync)(int frame_boundary, uint64_t cycles);
  void (*on_pace)(int paced, int amount);
  void (*on_output_priming)(int available);
  void (*on_output_underflow)(int available, unsigned missing);
  void (*on_fast_forward_discard)(unsigned dropped, int available);
  void (*on_reg_write)(uint8_t reg, uint8_t value);
  void (*on_sample)(int16_t left, int16_t right, int dropped, int queued);
  void (*on_consume)(uint32_t old_read_cursor, uint32_t consumed, uint32_t left);
};
// Installs the recorder (copied); null removes it.
void diag_set_audio_trace_sink(const AudioTraceSink *sink);
// True while a recorder is installed (the audio unit's work is then done when
// it is due, so the recorder sees every event in its place).
bool audio_trace_installed(void);

// DMA-trace call points; they record nothing.
void ppudma_record_dma(int channel, uint8_t from_b_bus, uint8_t a_bank, uint16_t a_address, uint8_t b_address,
                       uint16_t size);
void ppudma_frame_snapshot(uint32_t frame);
void ppudma_note_interrupt(uint8_t nmi_flag);

// Per-frame dump, null until the frame dump is set up; called after each frame.
typedef void (*FrameDumpCallback)(uint32_t frame, const uint8_t *wram);
extern FrameDumpCallback g_framedump_callback;

}  // extern "C"
