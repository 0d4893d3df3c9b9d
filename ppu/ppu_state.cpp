// Picture processor state: the "PPU0" snapshot block, the rollback residue
// and the widescreen sprite history reset.
#include <cstring>
#include <memory>

#include "ppu/ppu.h"
#include "runtime/base/byte_order.h"
#include "runtime/base/state_stream.h"

namespace {

constexpr uint32_t kMemoryRun = 512 + 512 + 32 + 65536;  // cgram, oam, high_oam, vram
static_assert(kPpuRegBlockSize + kMemoryRun == kPpuSnapshotPayload, "snapshot payload");

// Residue offsets.
constexpr int kResOamAddr = 0, kResOamHigh = 1, kResOamToggle = 2, kResOamLatch = 3;
constexpr int kResHistLine = 4, kResHistX = 6, kResHistKey = 264, kResHistSeen = 776, kResMotion = 792;
static_assert(kResMotion + 128 == kPpuRbResidueSize, "residue layout");

// Highest line stamp the sprite history can remember (the last beam line).
constexpr int kLastLine = 261;

}  // namespace

extern "C" {

void ppu_saveload(Ppu *ppu, StateStream *st) {
  uint8_t head[8] = {'P', 'P', 'U', '0'};
  put32(head + 4, kPpuSnapshotPayload);
  ss_bytes(st, head, sizeof head);  // read and ignored on load

  uint8_t regs[kPpuRegBlockSize];
  ppu_regs_save(ppu, regs);
  ss_bytes(st, regs, sizeof regs);
  ppu_regs_load(ppu, regs);

  // The memories travel as one run. A save on a host whose words are already
  // little-endian sends the memories as they lie, which is that run.
  static_assert(sizeof ppu->cgram + sizeof ppu->oam + sizeof ppu->high_oam + sizeof ppu->vram == kMemoryRun,
                "the run is the memories one after another");
  if (kHostLittleEndian && state_stream_saving(st)) {
    ss_bytes(st, ppu->cgram, sizeof ppu->cgram);
    ss_bytes(st, ppu->oam, sizeof ppu->oam);
    ss_bytes(st, ppu->high_oam, sizeof ppu->high_oam);
    ss_bytes(st, ppu->vram, sizeof ppu->vram);
    return;
  }
  // Otherwise the run is built, and a load compares before storing so that
  // caches keyed on the change counters notice a load that changed
  // something. Every byte of the run is put before it travels, so it is not
  // cleared first.
  const std::unique_ptr<uint8_t[]> run(new uint8_t[kMemoryRun]);
  uint8_t *p = run.get();
  for (int i = 0; i < 256; i++) put16(p + 2 * i, ppu->cgram[i]);
  for (int i = 0; i < 256; i++) put16(p + 512 + 2 * i, ppu->oam[i]);
  std::memcpy(p + 1024, ppu->high_oam, 32);
  for (int i = 0; i < 32768; i++) put16(p + 1056 + 2 * i, ppu->vram[i]);
  ss_bytes(st, p, kMemoryRun);
  if (state_stream_saving(st)) return;  // the run holds the memories as they are

  for (int i = 0; i < 256; i++) ppu->cgram[i] = get16(p + 2 * i);
  bool oam_changed = std::memcmp(ppu->high_oam, p + 1024, 32) != 0;
  std::memcpy(ppu->high_oam, p + 1024, 32);
  for (int i = 0; i < 256; i++) {
    const uint16_t w = get16(p + 512 + 2 * i);
    oam_changed |= w != ppu->oam[i];
    ppu->oam[i] = w;
  }
  bool vram_changed = false;
  for (int i = 0; i < 32768; i++) {
    const uint16_t w = get16(p + 1056 + 2 * i);
    vram_changed |= w != ppu->vram[i];
    ppu->vram[i] = w;
  }
  if (vram_changed) ppu->vram_writes++;
  if (oam_changed) ppu->oam_writes++;
}

void PpuResetWidescreenOamHistory(Ppu *ppu) {
  if (!ppu) return;
  ppu->oam_history_on = 1;
  ppu->oam_history_line = -1;
  std::memset(ppu->oam_hist_x, 0, sizeof ppu->oam_hist_x);
  std::memset(ppu->oam_hist_key, 0, sizeof ppu->oam_hist_key);
  std::memset(ppu->oam_hist_seen, 0, sizeof ppu->oam_hist_seen);
  std::memset(ppu->oam_motion, 0, sizeof ppu->oam_motion);
}

void ppu_rb_residue_get(const Ppu *ppu, PpuRbResidue *residue) {
  if (!ppu || !residue) return;
  uint8_t *r = residue->bytes;
  std::memset(r, 0, kPpuRbResidueSize);
  r[kResOamAddr] = ppu->oam_addr;
  r[kResOamHigh] = ppu->oam_high;
  r[kResOamToggle] = ppu->oam_toggle;
  r[kResOamLatch] = ppu->oam_latch;
  put16(r + kResHistLine, uint16_t(ppu->oam_history_line));
  for (int i = 0; i < 128; i++) put16(r + kResHistX + 2 * i, uint16_t(ppu->oam_hist_x[i]));
  for (int i = 0; i < 128; i++) put32(r + kResHistKey + 4 * i, ppu->oam_hist_key[i]);
  std::memcpy(r + kResHistSeen, ppu->oam_hist_seen, 16);
  std::memcpy(r + kResMotion, ppu->oam_motion, 128);
}

void ppu_rb_residue_set(Ppu *ppu, const PpuRbResidue *residue) {
  if (!ppu || !residue) return;
  const uint8_t *r = residue->bytes;
  ppu->oam_addr = r[kResOamAddr];
  ppu->oam_high = r[kResOamHigh] ? 1 : 0;
  ppu->oam_toggle = r[kResOamToggle] ? 1 : 0;
  ppu->oam_latch = r[kResOamLatch];
  // The history line is compared with beam lines; a value no line can have
  // restarts the history instead of freezing it.
  int16_t line = int16_t(get16(r + kResHistLine));
  if (line < -1 || line > kLastLine) line = -1;
  ppu->oam_history_line = line;
  for (int i = 0; i < 128; i++) ppu->oam_hist_x[i] = int16_t(get16(r + kResHistX + 2 * i));
  for (int i = 0; i < 128; i++) ppu->oam_hist_key[i] = get32(r + kResHistKey + 4 * i);
  std::memcpy(ppu->oam_hist_seen, r + kResHistSeen, 16);
  std::memcpy(ppu->oam_motion, r + kResMotion, 128);
}

void ppu_port_state_get(const Ppu *ppu, uint8_t *b) {
  if (!ppu || !b) return;
  std::memset(b, 0, kPpuPortStateSize);
  std::memcpy(b, "PPUP", 4);
  put16(b + 4, ppu->vram_addr);
  put16(b + 6, ppu->vram_read_buffer);
  const uint8_t bytes[16] = {ppu->vram_inc_high, ppu->vram_remap,   ppu->vram_step,    ppu->cgram_addr,
                             ppu->cgram_toggle,  ppu->cgram_latch,  ppu->time_over,    ppu->range_over,
                             ppu->scroll_latch,  ppu->hofs_latch,   ppu->mosaic_start, ppu->m7_latch,
                             ppu->odd_frame,     ppu->overscan,     ppu->interlace,    ppu->counters_latched};
  std::memcpy(b + 8, bytes, sizeof bytes);
  put16(b + 24, ppu->latched_h);
  put16(b + 26, ppu->latched_v);
  b[28] = ppu->ophct_toggle;
  b[29] = ppu->opvct_toggle;
}

bool ppu_port_state_set(Ppu *ppu, const uint8_t *b) {
  if (!ppu || !b || std::memcmp(b, "PPUP", 4) != 0) return false;
  auto flag = [](uint8_t v) { return uint8_t(v ? 1 : 0); };
  ppu->vram_addr = get16(b + 4);
  ppu->vram_read_buffer = get16(b + 6);
  ppu->vram_inc_high = flag(b[8]);
  ppu->vram_remap = b[9] & 3;
  ppu->vram_step = b[10] == 32 || b[10] == 128 ? b[10] : 1;
  ppu->cgram_addr = b[11];
  ppu->cgram_toggle = flag(b[12]);
  ppu->cgram_latch = b[13];
  ppu->time_over = flag(b[14]);
  ppu->range_over = flag(b[15]);
  ppu->scroll_latch = b[16];
  ppu->hofs_latch = b[17];
  ppu->mosaic_start = flag(b[18]);
  ppu->m7_latch = b[19];
  ppu->odd_frame = flag(b[20]);
  ppu->overscan = flag(b[21]);
  ppu->interlace = flag(b[22]);
  ppu->counters_latched = flag(b[23]);
  ppu->latched_h = get16(b + 24) & 0x1FF;
  ppu->latched_v = get16(b + 26) & 0x1FF;
  ppu->ophct_toggle = flag(b[28]);
  ppu->opvct_toggle = flag(b[29]);
  return true;
}

}  // extern "C"
