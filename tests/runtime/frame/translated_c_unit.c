/* A translated function as the generator writes it, in C: it spins calling
 * the watchdog until the watchdog ends the frame. Built with -fexceptions so
 * the watchdog's exit unwinds through it. */
#include "runtime/translated/translated_program.h"

int frame_test_translated_spin(CpuState *cpu) {
  for (;;) {
    cpu->a = (uint16_t)(cpu->a + 1);
    g_ram[0x10] = (uint8_t)cpu->a;
    WatchdogCheck();
  }
  return 0;
}
