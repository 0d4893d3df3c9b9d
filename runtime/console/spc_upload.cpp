// The SPC700 upload shortcut: the game's routine that streams a sound program
// through the audio ports byte by byte is replaced by a direct copy of the
// stream's blocks into audio RAM, ending the way the audio program expects.
#include <cstdio>
#include <cstring>

#include "runtime/cart/cart.h"
#include "runtime/console/apu_bridge.h"
#include "runtime/console/snes.h"
#include "runtime/services/diag_services.h"
#include "runtime/services/host_services.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/translated_program.h"
#include "sound/apu.h"
#include "sound/spc.h"

namespace {

constexpr uint64_t kQueueDrainBudget = 4194304;
constexpr uint64_t kHandshakeBudget = 1048576;
constexpr int kMaxBlocks = 512;

struct UploadBlock {
  uint32_t offset;  // of the block's bytes in the stream
  uint16_t length;
  uint16_t address;
};

// The stream's blocks, checked against the end of the memory it lies in before
// anything is copied; false for a stream that runs off it or never ends.
bool scan_stream(const uint8_t *src, uint64_t size, UploadBlock *blocks, int *count, uint16_t *entry) {
  uint64_t at = 0;
  for (int n = 0; n <= kMaxBlocks; ++n) {
    if (at + 4 > size) return false;
    const uint16_t length = uint16_t(src[at] | src[at + 1] << 8);
    const uint16_t address = uint16_t(src[at + 2] | src[at + 3] << 8);
    at += 4;
    if (length == 0) {
      *count = n;
      *entry = address;
      return true;
    }
    if (n == kMaxBlocks || at + length > size) return false;
    blocks[n] = {uint32_t(at), length, address};
    at += length;
  }
  return false;
}

// Bytes that can be read from p on: to the end of the ROM image it points into.
uint64_t readable_from(const uint8_t *p) {
  const Cart *c = g_snes ? g_snes->cart : nullptr;
  if (c && c->rom && p >= c->rom && p < c->rom + c->rom_size) return uint64_t(c->rom + c->rom_size - p);
  return 0;
}

void zero_ports(Apu *apu) {
  std::memset(apu->fromCpu, 0, 4);
  std::memset(apu->toCpu, 0, 4);
}

UploadBlock s_blocks[kMaxBlocks];

}  // namespace

bool RtlUploadSpcImageFromDpInternal(CpuState *cpu, bool finish_registers, bool live) {
  Apu *apu = g_snes ? g_snes->apu : nullptr;
  if (!cpu || !cpu->ram || !apu) return false;
  const uint16_t d = cpu->d;
  const uint32_t pointer = uint32_t(cpu->ram[d]) | uint32_t(cpu->ram[uint16_t(d + 1)]) << 8 |
                           uint32_t(cpu->ram[uint16_t(d + 2)]) << 16;
  const uint8_t *src = RomPtr(pointer);
  const uint64_t size = readable_from(src);

  ApuLockGuard lock;
  if (!apu_runUntilPortQueueEmpty(apu, kQueueDrainBudget)) {
    std::fprintf(stderr, "[apu] queued port events did not reach upload boundary\n");
    return false;
  }
  const bool boot_rom = apu->iplRomVisible;
  if (live && !boot_rom && !apu_waitForTransferReady(apu, 1, apu->fromCpu[1], kHandshakeBudget)) {
    std::fprintf(stderr,
                 "[apu] SPC transfer-ready timeout pc=%04x stopped=%d in=%02x%02x out=%02x%02x edge=%02x%02x "
                 "buf=%02x%02x\n",
                 apu->spc->pc, apu->spc->stopped ? 1 : 0, apu->fromCpu[0], apu->fromCpu[1], apu->toCpu[0],
                 apu->toCpu[1], apu->ram[0], apu->ram[1], apu->ram[4], apu->ram[5]);
    return false;
  }
  int count = 0;
  uint16_t entry = 0;
  if (!scan_stream(src, size, s_blocks, &count, &entry)) {
    std::fprintf(stderr, "[apu] bad SPC upload stream at %02X:%04X\n", unsigned(pointer >> 16),
                 unsigned(pointer & 0xFFFF));
    return false;
  }
  apu_clearPortQueue(apu);
  for (int i = 0; i < count; ++i) {
    const UploadBlock &b = s_blocks[i];
    for (uint32_t k = 0; k < b.length; ++k) apu->ram[uint16_t(b.address + k)] = src[b.offset + k];
  }
  if (boot_rom) {
    audio_trace_on_cpu_port_read(1, apu->toCpu[1]);
    zero_ports(apu);
    apu->iplRomVisible = false;
    apu->opcodeCyclesLeft = 0;
    g_snes->apu_owed_cycles = 0.0;
    if (entry != 0) {
      Spc *spc = apu->spc;
      spc->a = spc->x = spc->y = 0;
      if (spc->sp == 0) spc->sp = 0xEF;
      spc->pc = entry;
    }
  } else if (live) {
    if (!apu_finishHleTransfer(apu, entry, kHandshakeBudget)) {
      std::fprintf(stderr, "[apu] SPC transfer terminator timed out\n");
      return false;
    }
  } else {
    zero_ports(apu);
  }
  g_apu_last_sync_cycles = g_apu_pace_cycles_estimate;
  g_apu_last_sync_master = g_cpu.master_clock;
  if (finish_registers) {
    cpu->a &= 0xFF00;
    cpu->x = cpu->y = 0;
    cpu->flag_z = 1;
    cpu->flag_n = 0;
    cpu->p = cpu_state_pack_p(cpu);
  }
  return true;
}

extern "C" {

bool RtlUploadSpcImageFromDp(CpuState *cpu) { return RtlUploadSpcImageFromDpInternal(cpu, false, false); }
bool RtlUploadSpcImageFromDpLive(CpuState *cpu) { return RtlUploadSpcImageFromDpInternal(cpu, false, true); }
bool RtlHandleSpcUpload(CpuState *cpu) { return RtlUploadSpcImageFromDpInternal(cpu, true, false); }

}  // extern "C"
