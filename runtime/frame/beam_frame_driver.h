// The beam frame driver: runs the guest from one vertical blank to the next
// through the interpreter bridge, delivering NMI and IRQ where the beam
// schedule puts them and holding the guest in WAI until an interrupt comes,
// while the raster capture records the picture processor's register writes per
// line; its draw step replays those writes and HDMA line by line into
// ppu_runLine. Emulation thread only.
#pragma once
#include <cstddef>
#include <cstdint>

struct Ppu;

extern "C" {

typedef void (*BeamLineObserver)(Ppu *ppu, int line, void *user);

void snes_beam_frame_driver_run_frame(void);
void snes_beam_frame_driver_draw_ppu_frame(void);
void snes_beam_frame_driver_draw_ppu_frame_observed(BeamLineObserver observer, void *user);
void snes_beam_frame_driver_reset(void);
// The "BFD2" execution-state blob: tag, resume PC, WAI byte, raster state.
size_t snes_beam_frame_driver_exec_state_bound(void);
size_t snes_beam_frame_driver_exec_state_save(uint8_t *buffer, size_t capacity);
bool snes_beam_frame_driver_exec_state_load(const uint8_t *buffer, size_t length);

// Pushes an interrupt frame for return address pc24 on g_cpu's stack (PB in
// native mode, PC high, PC low, P); the flags are not changed.
void cpu_push_interrupt_frame_at(uint32_t pc24);

}  // extern "C"

// Where the guest continues, and whether it waits in WAI (tests, reports).
uint32_t beam_frame_driver_resume_pc();
bool beam_frame_driver_wai_halted();
// Runs guest code from pc until the deadline, a pending IRQ, WAI or
// quiescence; returns the PC to continue at (the one place the frame drivers
// enter the guest's main program).
uint32_t frame_driver_run_guest(uint32_t pc, uint64_t deadline, bool *took_wai);
// Delivers one interrupt: a frame for resume_pc pushed, I set, D cleared, the
// handler at the 16-bit vector run to its RTI. Returns the PC to continue at.
uint32_t frame_driver_run_interrupt(uint16_t vector_address, uint32_t resume_pc, uint64_t deadline);
// True while the console's IRQ line is raised (timer IRQ or a coprocessor's).
bool frame_driver_irq_line();
