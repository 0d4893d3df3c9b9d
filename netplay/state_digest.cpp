/*
 * Reduces the live console to six CRC-32 values and a master over them, so that a mismatch can be
 * traced to one part of the machine. PartDigest picks the part; five of them run their save walker
 * over a CRC stream, and WramDigest feeds its fields in by hand. The stream's transfer function
 * keeps a byte position besides the CRC, which lets the audio digest leave out one stretch of its
 * walk. Nothing is cached, so the console must stand still while a digest is taken.
 */
#include "netplay/state_digest.h"

#include "ppu/ppu.h"
#include "runtime/base/hashes.h"
#include "runtime/cart/cart.h"
#include "runtime/console/cpu.h"
#include "runtime/console/dma.h"
#include "runtime/console/joypad.h"
#include "runtime/console/snes.h"
#include "sound/apu.h"

namespace {

// Where the audio unit's walk carries the S-DSP output ring: samples already
// produced, which a resimulation rewinds, stay out of the agreement.
constexpr uint64_t kDspRingStart = 66460;
// The end is exclusive, so 99240 - 66460 = 32780 bytes are left out. Both bounds count bytes from
// the start of apu_saveload's walk and must move with it if its layout changes.
constexpr uint64_t kDspRingEnd = 99240;

uint32_t Finish(const CrcStateStream &s) { return ~s.crc; }

// The order and width of the fields are part of the result: peers that feed them differently
// disagree even when their consoles are equal.
uint32_t WramDigest(Snes *s) {
  CrcStateStream st = state_stream_crc();
  uint8_t t[kSnesTimingBlockSize];
  snes_timing_block_write(s, t);
  ss_bytes(&st.ops, t, sizeof t);
  ss_bytes(&st.ops, s->wram, kSnesWramSize);
  uint32_t port = s->wram_port_addr;
  ss_u32(&st.ops, port);
  uint8_t strobe = s->strobe_latch, i0 = s->serial_index[0], i1 = s->serial_index[1];
  uint16_t l0 = s->latched_port[0], l1 = s->latched_port[1];
  ss_u8(&st.ops, strobe);
  ss_u8(&st.ops, i0);
  ss_u8(&st.ops, i1);
  ss_u16(&st.ops, l0);
  ss_u16(&st.ops, l1);
  uint32_t size = 0;
  const uint8_t *blob = joypad_state_blob(&size);
  // A missing or empty blob adds no bytes, so the digest then covers the fields above alone.
  if (blob && size) st.ops.transfer(&st.ops, const_cast<uint8_t *>(blob), size);
  return Finish(st);
}

template <typename T, typename F>
uint32_t WalkDigest(T *part, F walk) {
  // Zero is also what an empty walk would give, since ~0xFFFFFFFF is 0.
  if (!part) return 0;
  CrcStateStream st = state_stream_crc();
  walk(part, &st.ops);
  return Finish(st);
}

uint32_t PartDigest(Snes *s, int part) {
  switch (part) {
    case 1: return WalkDigest(s->cpu, cpu_saveload);
    case 2: return WramDigest(s);
    case 3: return snes_state_digest_apu_of(s->apu);
    case 4: return WalkDigest(s->ppu, ppu_saveload);
    case 5: return WalkDigest(s->dma, dma_saveload);
    case 6: return WalkDigest(s->cart, cart_saveload);
    default: return 0;
  }
}

uint32_t MasterOf(const SnesStateDigestParts &p) {
  const uint32_t v[6] = {p.cpu, p.wram, p.apu, p.ppu, p.dma, p.cart};
  uint8_t b[24];
  // Low byte first whatever the host's byte order: 0x11223344 goes in as 44 33 22 11.
  for (int i = 0; i < 6; i++)
    for (int k = 0; k < 4; k++) b[i * 4 + k] = uint8_t(v[i] >> (8 * k));
  return ~crc32_update(0xFFFFFFFFu, b, sizeof b);
}

}  // namespace

extern "C" {

void crc_sli_func(StateStream *base, void *data, uint64_t length) {
  auto *st = reinterpret_cast<CrcStateStream *>(base);
  const uint64_t p = st->position;
  // The position moves on for null and skipped data too, because the window is given in absolute
  // walk positions.
  st->position = p + length;
  if (!data || length == 0) return;
  const auto *bytes = static_cast<const uint8_t *>(data);
  const uint64_t ws = st->skip_start, we = st->skip_end;
  // Hashes what lies outside the window. With a window of 100..200, a block of 150 bytes at 90
  // adds its first 10 bytes, then the 40 from position 200 on.
  if (ws < we && p < we && ws < p + length) {
    if (p < ws) st->crc = crc32_update(st->crc, bytes, size_t(ws - p));
    if (we >= p + length) return;
    st->crc = crc32_update(st->crc, bytes + (we - p), size_t(p + length - we));
    return;
  }
  st->crc = crc32_update(st->crc, bytes, size_t(length));
}

CrcStateStream state_stream_crc(uint64_t skip_start, uint64_t skip_end) {
  CrcStateStream s{};
  s.ops.transfer = crc_sli_func;
  s.ops.peek = nullptr;
  s.crc = 0xFFFFFFFFu;
  s.skip_start = skip_start;
  s.skip_end = skip_end;
  return s;
}

uint32_t snes_state_digest_apu_of(Apu *apu) {
  if (!apu) return 0;
  CrcStateStream st = state_stream_crc(kDspRingStart, kDspRingEnd);
  apu_saveload(apu, &st.ops);
  return Finish(st);
}

void snes_state_digest_parts(SnesStateDigestParts *out) {
  if (!out) return;
  *out = SnesStateDigestParts{};
  Snes *s = g_snes;
  if (!s) return;
  out->cpu = PartDigest(s, 1);
  out->wram = PartDigest(s, 2);
  out->apu = PartDigest(s, 3);
  out->ppu = PartDigest(s, 4);
  out->dma = PartDigest(s, 5);
  out->cart = PartDigest(s, 6);
  // Has to come last, as it reads the six fields filled above.
  out->master = MasterOf(*out);
}

uint32_t snes_state_digest(int part) {
  if (!g_snes) return 0;
  if (part == 0) {
    SnesStateDigestParts p;
    snes_state_digest_parts(&p);
    return p.master;
  }
  return PartDigest(g_snes, part);
}

int snes_state_digest_first_diff(const SnesStateDigestParts *a, const SnesStateDigestParts *b) {
  if (!a || !b) return 7;
  const uint32_t x[6] = {a->cpu, a->wram, a->apu, a->ppu, a->dma, a->cart};
  const uint32_t y[6] = {b->cpu, b->wram, b->apu, b->ppu, b->dma, b->cart};
  // The result is a part number: if only the audio digests differ it is 3, which
  // snes_state_digest_part_name turns into "apu".
  for (int i = 0; i < 6; i++)
    if (x[i] != y[i]) return i + 1;
  return 7;
}

const char *snes_state_digest_part_name(int part) {
  static const char *const kNames[7] = {"master", "cpu", "wram", "apu", "ppu", "dma", "cart"};
  return part >= 0 && part < 7 ? kNames[part] : "?";
}

uint32_t snes_digest_dsp_ring_bytes(void) { return uint32_t(kDspRingEnd - kDspRingStart); }

// A difference in cpu, dma or cart alone gives "other", the same answer as for equal records.
const char *snes_state_digest_partition(const SnesStateDigestParts *a, const SnesStateDigestParts *b) {
  if (!a || !b) return "other";
  if (a->wram != b->wram) return "wram";
  if (a->apu != b->apu) return "apu";
  if (a->ppu != b->ppu) return "ppu";
  return "other";
}

}  // extern "C"
