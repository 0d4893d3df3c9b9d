// DSP-1 processor core: the 24-bit instruction word of the signal processor
// (OP, RT, JP and LD) with its ALU, register moves and flags.
#include <cstdint>

#include "sound/coprocessors/dsp1.h"

namespace {

// Executes one 24-bit instruction on the record. dsp1_core_execute sorts it by its top two bits;
// Op handles the parallel form, in which a register move, an ALU step and pointer updates share
// one word, and JumpTaken decides branches from the flags that Alu leaves. The caller must already
// have advanced pc, and it forms the product in m and n afterwards, so an instruction works with
// the product of the previous k and l.
void WriteStatus(Dsp1 *d, uint16_t v) {
  const bool drc_before = d->drc;
  d->p0 = v & 0x0001;
  d->p1 = v & 0x0002;
  d->ei = v & 0x0080;
  d->sic = v & 0x0100;
  d->soc = v & 0x0200;
  d->drc = v & 0x0400;
  d->dma = v & 0x0800;
  d->usf0 = v & 0x2000;
  d->usf1 = v & 0x4000;
  if (drc_before) d->drs = false;
}

uint16_t ReadSource(Dsp1 *d, int src) {
  switch (src) {
    case 0: return d->trb;
    case 1: return uint16_t(d->a);
    case 2: return uint16_t(d->b);
    case 3: return d->tr;
    case 4: return d->dp;
    case 5: return d->rp;
    // Gives the limit to substitute after an overflow: s1 set yields 0x7FFF, clear yields 0x8000.
    // Accumulator A's flag is used whichever accumulator is meant.
    case 6: return d->dataRom[d->rp & 0x3FF];
    // Reading dr through this source asks the host for the next transfer; source 9 reads the same
    // register without asking.
    case 7: return uint16_t(0x8000 - d->flagA.s1);
    case 8: d->rqm = true; return d->dr;
    case 9: return d->dr;
    case 10: return dsp1_core_status_word(d);
    case 11:
    case 12: return d->si;
    case 13: return uint16_t(d->k);
    case 14: return uint16_t(d->l);
    default: return d->dataRam[d->dp & 0xFF];
  }
}

void WriteDestination(Dsp1 *d, int dst, uint16_t v) {
  switch (dst) {
    case 0: break;
    case 1: d->a = int16_t(v); break;
    case 2: d->b = int16_t(v); break;
    case 3: d->tr = v; break;
    case 4: d->dp = v & 0xFF; break;
    case 5: d->rp = v & 0x3FF; break;
    case 6: d->dr = v; d->rqm = true; break;
    case 7: WriteStatus(d, v); break;
    case 8:
    case 9: d->so = v; break;
    case 10: d->k = int16_t(v); break;
    // Loads both factors at once, one from the bus and one from data ROM, so a sum of products
    // needs no separate load.
    case 11: d->k = int16_t(v); d->l = int16_t(d->dataRom[d->rp & 0x3FF]); break;
    // The second factor comes from the RAM word with address bit 6 forced on: dp = 0x05 reads word
    // 0x45.
    case 12: d->l = int16_t(v); d->k = int16_t(d->dataRam[(d->dp | 0x40) & 0xFF]); break;
    case 13: d->l = int16_t(v); break;
    case 14: d->trb = v; break;
    default: d->dataRam[d->dp & 0xFF] = v; break;
  }
}

void Alu(Dsp1 *d, int alu, bool use_b, int pselect, uint16_t idb) {
  int16_t &acc_ref = use_b ? d->b : d->a;
  Dsp1Flags &f = use_b ? d->flagB : d->flagA;
  const Dsp1Flags &other = use_b ? d->flagA : d->flagB;
  uint16_t q = 0;
  switch (pselect) {
    case 0: q = d->dataRam[d->dp & 0xFF]; break;
    case 1: q = idb; break;
    case 2: q = uint16_t(d->m); break;
    default: q = uint16_t(d->n); break;
  }
  const uint16_t acc = uint16_t(acc_ref);
  // Carry comes from the other accumulator, which lets one hold the low half of a 32-bit sum and
  // the other the high half.
  const bool carry_in = other.c;
  uint32_t r = 0;
  enum { kLogic, kAdd, kSub, kShift1 } kind = kLogic;
  bool shifted_out = false;
  switch (alu) {
    case 1: r = acc | q; break;
    case 2: r = acc & q; break;
    case 3: r = acc ^ q; break;
    case 4: r = uint32_t(acc) - q; kind = kSub; break;
    case 5: r = uint32_t(acc) + q; kind = kAdd; break;
    case 6: q = uint16_t(q); r = uint32_t(acc) - q - carry_in; kind = kSub; break;
    case 7: r = uint32_t(acc) + q + carry_in; kind = kAdd; break;
    // q becomes 1 because the overflow test below needs the operand that was really used.
    case 8: q = 1; r = uint32_t(acc) - 1; kind = kSub; break;
    case 9: q = 1; r = uint32_t(acc) + 1; kind = kAdd; break;
    case 10: r = uint16_t(~acc); break;
    case 11: r = uint16_t(int16_t(acc) >> 1); shifted_out = acc & 1; kind = kShift1; break;
    case 12: r = uint16_t(acc << 1 | carry_in); shifted_out = acc & 0x8000; kind = kShift1; break;
    // This shift and the next fill the vacated bits with ones, not zeros.
    case 13: r = uint16_t(acc << 2 | 3); break;
    case 14: r = uint16_t(acc << 4 | 15); break;
    default: r = uint16_t(acc << 8 | acc >> 8); break;
  }
  const uint16_t res = uint16_t(r);
  // The old ov1 is needed twice: s1 follows the sign only while no overflow is pending, and the
  // new ov1 depends on it.
  const bool old_ov1 = f.ov1;
  f.z = res == 0;
  f.s0 = res & 0x8000;
  if (!old_ov1) f.s1 = f.s0;
  switch (kind) {
    case kLogic:
      f.c = f.ov0 = f.ov1 = false;
      break;
    case kShift1:
      f.c = shifted_out;
      f.ov0 = f.ov1 = false;
      break;
    case kAdd:
    case kSub: {
      const bool ov = kind == kAdd ? ((acc ^ res) & (q ^ res) & 0x8000) != 0 : ((acc ^ q) & (acc ^ res) & 0x8000) != 0;
      // Works for both directions because r is 32 bits wide: 0xFFFF + 1 is 0x10000, and 3 - 5 is
      // 0xFFFFFFFE, each with bit 16 set.
      f.c = (r >> 16) & 1;  // carry out of, or borrow into, bit 15
      f.ov0 = ov;
      // A second overflow the opposite way cancels the first. 0x7FFF + 1 sets ov1 and s1; adding
      // 0xFFFF to that 0x8000 overflows back to 0x7FFF, where s0 and s1 differ, so ov1 clears.
      f.ov1 = (ov && old_ov1) ? (f.s0 == f.s1) : (ov || old_ov1);
      break;
    }
  }
  acc_ref = int16_t(res);
}

void Op(Dsp1 *d, uint32_t op) {
  const int pselect = (op >> 20) & 3;
  const int alu = (op >> 16) & 15;
  const bool use_b = (op >> 15) & 1;
  const int dpl = (op >> 13) & 3;
  const int dphm = (op >> 9) & 15;
  const bool rpdcr = (op >> 8) & 1;
  const int src = (op >> 4) & 15;
  const int dst = op & 15;
  // The bus value is read before the ALU runs, so a move from an accumulator carries its old
  // value.
  const uint16_t idb = ReadSource(d, src);
  if (alu) Alu(d, alu, use_b, pselect, idb);
  // Written after the ALU, so a move into the same accumulator replaces the ALU result while the
  // flags stay.
  WriteDestination(d, dst, idb);
  // A direct write to dp wins over the pointer update. Otherwise the low digit wraps by itself and
  // the high digit is XORed: dp = 0x2F with an increment and dphm = 1 becomes 0x30.
  if (dst != 4) {
    uint16_t low = d->dp & 0x0F;
    if (dpl == 1) low = (low + 1) & 0x0F;
    else if (dpl == 2) low = (low - 1) & 0x0F;
    else if (dpl == 3) low = 0;
    d->dp = uint16_t(((d->dp & 0xF0) ^ (dphm << 4)) | low);
  }
  if (dst != 5 && rpdcr) d->rp = (d->rp - 1) & 0x3FF;
}

bool JumpTaken(const Dsp1 *d, uint32_t cond) {
  const Dsp1Flags &fa = d->flagA, &fb = d->flagB;
  if (cond >= 0x080 && cond <= 0x0AE && !(cond & 1)) {
    // Bit 1 of the condition is the wanted flag value. For 0x08A the pair is 2, so it is taken
    // when A's z is set.
    const int pair = (cond - 0x080) >> 2;  // c, z, ov0, ov1, s0, s1, each A then B
    const bool set_wanted = (cond >> 1) & 1;
    const Dsp1Flags &f = (pair & 1) ? fb : fa;
    const bool flags[6] = {f.c, f.z, f.ov0, f.ov1, f.s0, f.s1};
    return flags[pair >> 1] == set_wanted;
  }
  switch (cond) {
    case 0x100: case 0x101: case 0x140: case 0x141: case 0x000: return true;
    case 0x0B0: return (d->dp & 0x0F) == 0;
    case 0x0B1: return (d->dp & 0x0F) != 0;
    case 0x0B2: return (d->dp & 0x0F) == 0x0F;
    case 0x0B3: return (d->dp & 0x0F) != 0x0F;
    case 0x0B4: return !d->siack;
    case 0x0B6: return d->siack;
    case 0x0B8: return !d->soack;
    case 0x0BA: return d->soack;
    case 0x0BC: return !d->rqm;
    case 0x0BE: return d->rqm;
    default: return false;
  }
}

}  // namespace

uint16_t dsp1_core_status_word(const Dsp1 *d) {
  return uint16_t(d->rqm << 15 | d->usf1 << 14 | d->usf0 << 13 | (d->drs && !d->drc) << 12 | d->dma << 11 |
                  d->drc << 10 | d->soc << 9 | d->sic << 8 | d->ei << 7 | d->p1 << 1 | d->p0);
}

void dsp1_core_execute(Dsp1 *d, uint32_t op) {
  if (op >> 24) return;
  switch (op >> 22) {
    case 0:
      Op(d, op);
      break;
    case 1:
      Op(d, op);
      // Calls store first and then step sp, so a return steps back before reading. The index wraps
      // after 16 levels.
      d->sp = (d->sp - 1) & 15;
      d->pc = d->stack[d->sp] & 0x7FF;
      break;
    case 2: {
      const uint32_t cond = (op >> 13) & 0x1FF;
      if (!JumpTaken(d, cond)) break;
      if (cond == 0x000) {
        d->pc = d->so & 0x7FF;
      } else {
        if (cond == 0x140 || cond == 0x141) {
          // pc already points past this instruction, so it is the return address as it stands.
          d->stack[d->sp & 15] = d->pc;
          d->sp = (d->sp + 1) & 15;
        }
        d->pc = (op >> 2) & 0x7FF;
      }
      break;
    }
    default:
      // The 16-bit constant sits in bits 6 to 21 and takes the same destination path as a move,
      // including side effects such as raising rqm.
      WriteDestination(d, op & 15, uint16_t(op >> 6));
      break;
  }
}
