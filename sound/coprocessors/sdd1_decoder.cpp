#include "sound/coprocessors/sdd1_decoder.h"

#include <cstdio>

namespace {

// Probability evolution: the code order of each state and the state that
// follows the end of a run of MPS or an LPS.
struct EvolutionState {
  uint8_t code_order;
  uint8_t next_if_mps;
  uint8_t next_if_lps;
};
// clang-format off
constexpr EvolutionState kEvolution[33] = {
  {0, 25, 25}, {0,  2,  1}, {0,  3,  1}, {0,  4,  2}, {0,  5,  3},
  {1,  6,  4}, {1,  7,  5}, {1,  8,  6}, {1,  9,  7}, {2, 10,  8},
  {2, 11,  9}, {2, 12, 10}, {2, 13, 11}, {3, 14, 12}, {3, 15, 13},
  {3, 16, 14}, {3, 17, 15}, {4, 18, 16}, {4, 19, 17}, {5, 20, 18},
  {5, 21, 19}, {6, 22, 20}, {6, 23, 21}, {7, 24, 22}, {7, 24, 23},
  {0, 26,  1}, {1, 27,  2}, {2, 28,  4}, {3, 29,  8}, {4, 30, 12},
  {5, 31, 16}, {6, 32, 18}, {7, 24, 22},
};
// clang-format on

struct Decoder {
  Sdd1ByteSource source;
  const void *user;
  bool trace = false;
  // Input: the byte being read and the next bit in it (0 = most significant).
  uint32_t byte_index = 0;
  uint8_t bit_count = 4;  // the header takes the top four bits of byte 0
  // Bit generators, one per code order: MPS left in the run, and whether an LPS ends it.
  uint32_t mps_count[8] = {};
  uint8_t lps_pending[8] = {};
  // Context model.
  uint8_t status[32] = {};
  uint8_t mps[32] = {};
  uint8_t bitplanes = 0;     // header bits 6-7
  uint8_t context_bits = 0;  // header bits 4-5
  uint8_t plane = 0;
  uint32_t bit_number = 0;
  uint16_t previous[8] = {};

  uint8_t in(uint32_t i) const { return source(user, i); }

  // The next codeword of order n: its first bit and, when that is 1, n more
  // bits, all in the top of the result.
  uint8_t codeword(uint8_t order) {
    if (trace) std::fprintf(stderr, "[SDD1_GCR_DEBUG] order=%u byte=%u bit=%u\n", order, byte_index, bit_count);
    uint8_t word = uint8_t(in(byte_index) << bit_count);
    ++bit_count;
    if (word & 0x80) {
      word = uint8_t(word | in(byte_index + 1) >> (9 - bit_count));
      bit_count = uint8_t(bit_count + order);
    }
    if (bit_count & 8) {
      ++byte_index;
      bit_count &= 7;
    }
    if (trace) std::fprintf(stderr, "[SDD1_GCR] order=%u word=%02X\n", order, word);
    return word;
  }

  // A run of order n: "0" is 2^n MPS; "1" and n bits b give (2^n - 1 - reverse(b))
  // MPS and then one LPS.
  void new_run(uint8_t order) {
    const uint8_t word = codeword(order);
    if (word & 0x80) {
      uint32_t bits = uint32_t(word >> (7 - order)) & ((1u << order) - 1);
      uint32_t reversed = 0;
      for (uint8_t i = 0; i < order; ++i) reversed |= ((bits >> i) & 1) << (order - 1 - i);
      mps_count[order] = ((1u << order) - 1) - reversed;
      lps_pending[order] = 1;
    } else {
      mps_count[order] = 1u << order;
    }
    if (trace)
      std::fprintf(stderr, "[SDD1_GRC] order=%u mps=%u lps=%u\n", order, mps_count[order], lps_pending[order]);
  }

  uint8_t generator_bit(uint8_t order, bool *end_of_run) {
    if (trace)
      std::fprintf(stderr, "[SDD1_BG_PRE] order=%u mps=%u lps=%u\n", order, mps_count[order], lps_pending[order]);
    if (!mps_count[order] && !lps_pending[order]) new_run(order);
    if (trace)
      std::fprintf(stderr, "[SDD1_BG_MID] order=%u mps=%u lps=%u\n", order, mps_count[order], lps_pending[order]);
    uint8_t bit;
    if (mps_count[order]) {
      bit = 0;
      --mps_count[order];
    } else {
      bit = 1;
      lps_pending[order] = 0;
    }
    *end_of_run = !mps_count[order] && !lps_pending[order];
    if (trace) {
      std::fprintf(stderr, "[SDD1_BG_POST] order=%u mps=%u lps=%u end=%d\n", order, mps_count[order],
                   lps_pending[order], *end_of_run ? 1 : 0);
      std::fprintf(stderr, "[SDD1_BG] order=%u bit=%u\n", order, bit);
    }
    return bit;
  }

  uint8_t probability_bit(uint8_t context) {
    const uint8_t current = status[context];
    const uint8_t current_mps = mps[context];
    const EvolutionState &state = kEvolution[current];
    bool end_of_run;
    const uint8_t bit = generator_bit(state.code_order, &end_of_run);
    if (end_of_run) {
      if (bit) {
        if (!(current & 0xFE)) mps[context] ^= 1;
        status[context] = state.next_if_lps;
      } else {
        status[context] = state.next_if_mps;
      }
    }
    if (trace)
      std::fprintf(stderr, "[SDD1_PEM] ctx=%u state=%u->%u mps=%u bit=%u\n", context, current, status[context],
                   current_mps, bit ^ current_mps);
    return bit ^ current_mps;
  }

  void start() {
    const uint8_t header = in(0);
    bitplanes = header & 0xC0;
    context_bits = header & 0x30;
    switch (bitplanes) {
      case 0x00: plane = 1; break;
      case 0x40: plane = 7; break;
      case 0x80: plane = 3; break;
      default: plane = 0; break;
    }
  }

  uint8_t context_bit() {
    switch (bitplanes) {
      case 0x00:
        plane ^= 1;
        break;
      case 0x40:
        plane ^= 1;
        if (!(bit_number & 0x7F)) plane = uint8_t((plane + 2) & 7);
        break;
      case 0x80:
        plane ^= 1;
        if (!(bit_number & 0x7F)) plane ^= 2;
        break;
      default:
        plane = uint8_t(bit_number & 7);
        break;
    }
    uint16_t &bits = previous[plane];
    uint8_t context = uint8_t((plane & 1) << 4);
    switch (context_bits) {
      case 0x00: context = uint8_t(context | (bits & 0x01C0) >> 5 | (bits & 0x0001)); break;
      case 0x10: context = uint8_t(context | (bits & 0x0180) >> 5 | (bits & 0x0001)); break;
      case 0x20: context = uint8_t(context | (bits & 0x00C0) >> 5 | (bits & 0x0001)); break;
      default: context = uint8_t(context | (bits & 0x0180) >> 5 | (bits & 0x0003)); break;
    }
    const uint8_t bit = probability_bit(context);
    bits = uint16_t(bits << 1 | bit);
    if (trace) std::fprintf(stderr, "[SDD1_CM] n=%u plane=%u ctx=%u bit=%u\n", bit_number, plane, context, bit);
    ++bit_number;
    return bit;
  }
};

}  // namespace

uint32_t sdd1_decode(Sdd1ByteSource source, const void *user, uint8_t *output, uint32_t length, bool trace) {
  Decoder d;
  d.source = source;
  d.user = user;
  d.trace = trace;
  d.start();
  if (d.bitplanes == 0xC0) {
    // Whole bytes, least significant bit first.
    for (uint32_t n = 0; n < length; ++n) {
      uint8_t b = 0;
      for (int i = 0; i < 8; ++i) b = uint8_t(b | d.context_bit() << i);
      output[n] = b;
    }
  } else {
    // Two bitplanes interleaved: each 16 decoded bits give a byte of each plane.
    uint8_t second = 0;
    for (uint32_t n = 0; n < length; ++n) {
      if (n & 1) {
        output[n] = second;
        continue;
      }
      uint8_t first = 0;
      second = 0;
      for (int i = 7; i >= 0; --i) {
        first = uint8_t(first | d.context_bit() << i);
        second = uint8_t(second | d.context_bit() << i);
      }
      output[n] = first;
    }
  }
  return d.byte_index + (d.bit_count ? 1 : 0);
}
