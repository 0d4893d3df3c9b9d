// Beam raster capture and replay. The frame runs first and is drawn later;
// register writes are recorded with the beam line they happened on and are
// replayed just before the line they affect. Two fields alternate at every
// start of vertical blank: one is being recorded while the other, complete,
// is replayed.
#include "ppu/ppu_raster.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ppu/ppu.h"
#include "ppu/ppu_wlog.h"
#include "ppu/ppu_console.h"
#include "runtime/base/byte_order.h"

namespace {

constexpr uint16_t kHdmaen = 0x420C;
constexpr int kLinesPerFrame = 262;
constexpr int kFirstVblankLine = 225;
constexpr int kVblankLines = kLinesPerFrame - kFirstVblankLine;  // 37
constexpr size_t kBlobHead = 16;
constexpr size_t kEntryBytes = 6;
constexpr size_t kBlobFixed = kBlobHead + 2 * kPpuRasterFieldHead;  // 168

struct Entry {
  uint16_t key;    // beam line counted from the start of vertical blank
  uint16_t reg;
  uint8_t value;
};

struct Field {
  uint8_t base[kPpuRegBlockSize];
  uint8_t scroll_latch, hofs_latch, m7_latch, hdmaen;
  int32_t count;
  uint32_t dropped;
  Entry entries[kPpuRasterMaxEntries];
};

struct Capture {
  bool armed = false;
  bool replaying = false;
  int recording = 0;
  bool have_completed = false;
  int render = -1;  // field being replayed, -1 none
  int next = 0;
  bool hdmaen_pending = false;
  uint8_t hdmaen_value = 0;
  uint8_t saved_oam_addr = 0, saved_oam_high = 0, saved_oam_toggle = 0, saved_oam_latch = 0;
  Field fields[2];
};

Capture s_cap;

uint16_t line_key(uint16_t beam_line) {
  const int v = beam_line < kLinesPerFrame ? beam_line : kLinesPerFrame - 1;
  return uint16_t(v >= kFirstVblankLine ? v - kFirstVblankLine : v + kVblankLines);
}

int key_line(uint16_t key) { return key >= kVblankLines ? key - kVblankLines : key + kFirstVblankLine; }

void start_field(Field &f, const Ppu *ppu) {
  ppu_regs_save(ppu, f.base);
  f.scroll_latch = ppu->scroll_latch;
  f.hofs_latch = ppu->hofs_latch;
  f.m7_latch = ppu->m7_latch;
  f.hdmaen = *g_ppu_console.hdmaen;
  f.count = 0;
  f.dropped = 0;
}

void replay_write(Ppu *ppu, const Entry &e) {
  const uint8_t saved = g_ppu_wlog_src;
  g_ppu_wlog_src = kPpuWlogSrcReplay;
  ppu_write(ppu, e.reg, e.value);
  g_ppu_wlog_src = saved;
}

uint8_t *save_field(uint8_t *p, const Field &f) {
  std::memcpy(p, f.base, kPpuRegBlockSize);
  p[64] = f.scroll_latch;
  p[65] = f.hofs_latch;
  p[66] = f.m7_latch;
  p[67] = f.hdmaen;
  put32(p + 68, uint32_t(f.count));
  put32(p + 72, f.dropped);
  p += kPpuRasterFieldHead;
  for (int i = 0; i < f.count; i++, p += kEntryBytes) {
    put16(p, f.entries[i].key);
    put16(p + 2, f.entries[i].reg);
    p[4] = f.entries[i].value;
    p[5] = 0;
  }
  return p;
}

const uint8_t *load_field(const uint8_t *p, Field &f) {
  std::memcpy(f.base, p, kPpuRegBlockSize);
  f.scroll_latch = p[64];
  f.hofs_latch = p[65];
  f.m7_latch = p[66];
  f.hdmaen = p[67];
  f.count = int32_t(get32(p + 68));
  f.dropped = get32(p + 72);
  p += kPpuRasterFieldHead;
  for (int i = 0; i < f.count; i++, p += kEntryBytes) {
    f.entries[i].key = get16(p);
    f.entries[i].reg = get16(p + 2);
    f.entries[i].value = p[4];
  }
  return p;
}

// A count from a blob: refused when negative or beyond a field's capacity.
bool blob_count(const uint8_t *field_head, int32_t *out) {
  const int32_t count = int32_t(get32(field_head + 68));
  if (count < 0 || count > kPpuRasterMaxEntries) return false;
  *out = count;
  return true;
}

// Every entry of a blob field must be one the capture could have made: a
// line key of a real beam line and a recordable register.
bool blob_entries_valid(const uint8_t *entries, int32_t count) {
  for (int32_t i = 0; i < count; i++, entries += kEntryBytes) {
    if (get16(entries) >= kLinesPerFrame) return false;
    if (!ppu_rasterIsRecordable(get16(entries + 2))) return false;
  }
  return true;
}

// Appends formatted text only when it fits below `limit` (and the buffer).
struct Json {
  char *buf;
  size_t size;
  size_t len = 0;
  bool add(size_t limit, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
};

bool Json::add(size_t limit, const char *fmt, ...) {
  char tmp[256];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(tmp, sizeof tmp, fmt, ap);
  va_end(ap);
  if (n < 0 || size_t(n) >= sizeof tmp) return false;
  const size_t cap = limit < size ? limit : size;
  if (len + size_t(n) + 1 > cap) return false;
  std::memcpy(buf + len, tmp, size_t(n) + 1);
  len += size_t(n);
  return true;
}

void dump_field(Json &j, const char *name, const Field &f, size_t budget_end) {
  const size_t closing = 2;  // "]}"
  if (!j.add(budget_end - closing,
             "\"%s\":{\"count\":%d,\"dropped\":%u,\"base\":{\"inidisp\":\"0x%02X\",\"tm\":\"0x%02X\","
             "\"tmw\":\"0x%02X\",\"cgadsub\":\"0x%02X\",\"bg1h\":%u,\"bg1v\":%u},\"entries\":[",
             name, f.count, f.dropped, f.base[0], f.base[58], f.base[60], f.base[62],
             unsigned(get16(f.base + 14)), unsigned(get16(f.base + 22))))
    return;
  for (int i = 0; i < f.count; i++) {
    if (budget_end < j.len + 64) break;
    if (!j.add(budget_end - closing, "%s{\"l\":%u,\"r\":\"0x%04X\",\"v\":\"0x%02X\"}", i ? "," : "",
               unsigned(key_line(f.entries[i].key)), unsigned(f.entries[i].reg),
               unsigned(f.entries[i].value)))
      break;
  }
  j.add(budget_end, "]}");
}

}  // namespace

extern "C" {

bool ppu_rasterIsRecordable(uint16_t reg) {
  if (reg == kHdmaen) return true;
  if (reg < 0x2100 || reg > 0x2133) return false;
  switch (reg) {
    case 0x2104: case 0x2115: case 0x2116: case 0x2117:
    case 0x2118: case 0x2119: case 0x2121: case 0x2122:
      return false;  // port traffic: memories are not replayed per line
    default: return true;
  }
}

void ppu_rasterBegin(Ppu *ppu) {
  s_cap.replaying = false;
  if (s_cap.armed || !ppu) return;
  s_cap.armed = true;
  s_cap.recording = 0;
  s_cap.have_completed = false;
  start_field(s_cap.fields[0], ppu);
  // The other field holds nothing of this capture yet; emptying it keeps a
  // saved blob free of what an earlier capture (before a reset) left there.
  start_field(s_cap.fields[1], ppu);
}

void ppu_rasterFieldBoundary(void) {
  Ppu *ppu = ppu_console_ppu();
  if (!ppu || !s_cap.armed) return;
  s_cap.replaying = false;
  s_cap.recording ^= 1;
  s_cap.have_completed = true;
  start_field(s_cap.fields[s_cap.recording], ppu);
}

void ppu_rasterRecordWrite(const Ppu *ppu, uint16_t reg, uint8_t value) {
  // Unarmed, the console's beam is not asked for.
  if (!s_cap.armed || !ppu || ppu_console_ppu() != ppu) return;
  uint16_t h = 0, line = 0;
  g_ppu_console.beam(&h, &line);
  ppu_rasterRecord(reg, line, value);
}

void ppu_rasterRecordRun(const Ppu *ppu, uint16_t base, const uint8_t pattern[4], unsigned first,
                         const uint8_t *values, size_t n) {
  if (!s_cap.armed || !ppu || ppu_console_ppu() != ppu) return;
  if (s_cap.replaying || g_ppu_wlog_src == kPpuWlogSrcReplay) return;
  uint16_t regs[4];
  bool recordable[4];
  for (unsigned k = 0; k < 4; ++k) {
    regs[k] = uint16_t(base | pattern[(first + k) & 3]);
    recordable[k] = ppu_rasterIsRecordable(regs[k]);
  }
  if (!recordable[0] && !recordable[1] && !recordable[2] && !recordable[3]) return;
  uint16_t h = 0, line = 0;
  g_ppu_console.beam(&h, &line);
  const uint16_t key = line_key(line);
  Field &f = s_cap.fields[s_cap.recording];
  size_t i = 0;
  for (; i < n && f.count < kPpuRasterMaxEntries; ++i)
    if (recordable[i & 3]) f.entries[f.count++] = Entry{key, regs[i & 3], values[i]};
  // The field is full: the rest are counted as dropped.
  for (unsigned k = 0; k < 4; ++k) {
    if (!recordable[k]) continue;
    // The run's positions from i on that fall on slot k.
    const size_t next = i + ((k - i) & 3);
    if (next < n) f.dropped += uint32_t((n - next + 3) / 4);
  }
}

void ppu_rasterRecord(uint16_t reg, uint16_t beam_line, uint8_t value) {
  if (!s_cap.armed || s_cap.replaying || g_ppu_wlog_src == kPpuWlogSrcReplay) return;
  if (!ppu_rasterIsRecordable(reg)) return;
  Field &f = s_cap.fields[s_cap.recording];
  if (f.count >= kPpuRasterMaxEntries) {
    f.dropped++;
    return;
  }
  f.entries[f.count++] = Entry{line_key(beam_line), reg, value};
}

void ppu_rasterRenderBegin(Ppu *ppu) {
  if (!s_cap.armed || !ppu) return;
  s_cap.saved_oam_addr = ppu->oam_addr;
  s_cap.saved_oam_high = ppu->oam_high;
  s_cap.saved_oam_toggle = ppu->oam_toggle;
  s_cap.saved_oam_latch = ppu->oam_latch;
  s_cap.render = s_cap.have_completed ? s_cap.recording ^ 1 : s_cap.recording;
  const Field &f = s_cap.fields[s_cap.render];
  ppu_regs_load(ppu, f.base);
  ppu->scroll_latch = f.scroll_latch;
  ppu->hofs_latch = f.hofs_latch;
  ppu->m7_latch = f.m7_latch;
  s_cap.next = 0;
  s_cap.hdmaen_pending = false;
  s_cap.replaying = true;
}

void ppu_rasterApplyLine(Ppu *ppu, int line) {
  if (line < 0 || !s_cap.armed || s_cap.render < 0 || !ppu) return;
  const int limit = line <= 224 ? line + kVblankLines : line - kFirstVblankLine;
  const Field &f = s_cap.fields[s_cap.render];
  while (s_cap.next < f.count && f.entries[s_cap.next].key <= limit) {
    const Entry &e = f.entries[s_cap.next++];
    if (e.reg == kHdmaen) {
      s_cap.hdmaen_pending = true;
      s_cap.hdmaen_value = e.value;
    } else {
      replay_write(ppu, e);
    }
  }
}

bool ppu_rasterTakeHdmaen(uint8_t *out) {
  if (!s_cap.hdmaen_pending) return false;
  s_cap.hdmaen_pending = false;
  if (out) *out = s_cap.hdmaen_value;
  return true;
}

void ppu_rasterRenderEnd(Ppu *ppu) {
  if (!s_cap.armed || !s_cap.replaying || !ppu) return;
  s_cap.replaying = false;
  if (s_cap.have_completed) {
    // Bring the registers forward to the live state of the frame in
    // progress. HDMAEN is not a picture register (and its low byte would
    // alias BG34NBA); its live value is the console's. The recording field's start is
    // the live state at the boundary, which includes the completed field's line-224
    // writes that no drawn line applied.
    const Field &f = s_cap.fields[s_cap.recording];
    ppu_regs_load(ppu, f.base);
    ppu->scroll_latch = f.scroll_latch;
    ppu->hofs_latch = f.hofs_latch;
    ppu->m7_latch = f.m7_latch;
    for (int i = 0; i < f.count; i++)
      if (f.entries[i].reg != kHdmaen) replay_write(ppu, f.entries[i]);
  } else if (s_cap.render >= 0) {
    // The field replayed was the one being recorded: what the drawn lines
    // did not reach (writes on line 224) still belongs to the live state.
    const Field &f = s_cap.fields[s_cap.render];
    for (; s_cap.next < f.count; s_cap.next++)
      if (f.entries[s_cap.next].reg != kHdmaen) replay_write(ppu, f.entries[s_cap.next]);
  }
  ppu->oam_addr = s_cap.saved_oam_addr;
  ppu->oam_high = s_cap.saved_oam_high ? 1 : 0;
  ppu->oam_toggle = s_cap.saved_oam_toggle ? 1 : 0;
  ppu->oam_latch = s_cap.saved_oam_latch;
}

void ppu_rasterReset(void) {
  // Everything recorded goes too: the next console's rollback blob must not
  // carry the fields (or the recording index) of the one before it.
  s_cap.armed = false;
  s_cap.have_completed = false;
  s_cap.replaying = false;
  s_cap.recording = 0;
  s_cap.render = -1;
  s_cap.next = 0;
  s_cap.hdmaen_pending = false;
  s_cap.hdmaen_value = 0;
  s_cap.saved_oam_addr = s_cap.saved_oam_high = s_cap.saved_oam_toggle = s_cap.saved_oam_latch = 0;
  std::memset(s_cap.fields, 0, sizeof s_cap.fields);
}

size_t ppu_raster_state_bound(void) { return kPpuRasterStateBound; }

size_t ppu_raster_state_save(uint8_t *buffer, size_t capacity) {
  if (!buffer || capacity <= 15) return 0;
  const Field &f0 = s_cap.fields[0];
  const Field &f1 = s_cap.fields[1];
  if (f0.count < 0 || f0.count > kPpuRasterMaxEntries || f1.count < 0 || f1.count > kPpuRasterMaxEntries)
    return 0;
  const size_t length = kBlobFixed + kEntryBytes * size_t(f0.count + f1.count);
  if (length > capacity) return 0;
  std::memcpy(buffer, "RAS1", 4);
  put32(buffer + 4, uint32_t(s_cap.recording));
  put32(buffer + 8, s_cap.armed ? 1 : 0);
  put32(buffer + 12, s_cap.have_completed ? 1 : 0);
  uint8_t *p = save_field(buffer + kBlobHead, f0);
  save_field(p, f1);
  return length;
}

bool ppu_raster_state_load(const uint8_t *blob, size_t length) {
  if (!blob || length <= 91) return false;
  const uint32_t recording = get32(blob + 4);
  if (recording >= 2 || std::memcmp(blob, "RAS1", 4) != 0) return false;
  int32_t p_count = 0, q_count = 0;
  const uint8_t *f0 = blob + kBlobHead;
  if (!blob_count(f0, &p_count)) return false;
  const size_t f1_offset = kBlobHead + kPpuRasterFieldHead + kEntryBytes * size_t(p_count);
  if (length < f1_offset + kPpuRasterFieldHead) return false;
  const uint8_t *f1 = blob + f1_offset;
  if (!blob_count(f1, &q_count)) return false;
  if (length != kBlobFixed + kEntryBytes * size_t(p_count + q_count)) return false;
  if (!blob_entries_valid(f0 + kPpuRasterFieldHead, p_count) ||
      !blob_entries_valid(f1 + kPpuRasterFieldHead, q_count))
    return false;

  load_field(f0, s_cap.fields[0]);
  load_field(f1, s_cap.fields[1]);
  s_cap.recording = int(recording);
  s_cap.armed = get32(blob + 8) != 0;
  s_cap.have_completed = get32(blob + 12) != 0;
  s_cap.replaying = false;
  s_cap.render = -1;
  s_cap.next = 0;
  s_cap.hdmaen_pending = false;
  return true;
}

size_t ppu_rasterDebugDump(char *buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  Json j{buffer, size};
  if (!j.add(size, "{\"armed\":%d,\"have_completed\":%d,", s_cap.armed ? 1 : 0, s_cap.have_completed ? 1 : 0))
    return 0;
  const size_t left = size - 1 - j.len;  // room for text after the opening
  if (left < 264) return j.len;
  const size_t end_all = size - 1;        // keep the final "}" placeable
  const size_t completed_end = j.len + left / 2;
  dump_field(j, "completed", s_cap.fields[s_cap.recording ^ 1], completed_end);
  j.add(end_all, ",");
  dump_field(j, "recording", s_cap.fields[s_cap.recording], end_all);
  j.add(size, "}");
  return j.len;
}

}  // extern "C"
