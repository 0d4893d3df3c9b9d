// The input row every rollback part exchanges, and the input history: the row
// of each of the last 128 ticks for every seat, received, sampled or invented
// for a late remote seat. Inventing holds the seat's last known input; an
// invented row becomes real once the real input confirms it (promote).
// One history per driver: reset, never reallocated. Main thread only.
#pragma once
#include <cstdint>

#include "net/rollback/input_contract.h"

// 16 bytes: tick, buttons (0xffff = no input), two signed stick bytes, the
// invented and present flags, three auxiliary bytes, three reserved bytes.
struct RNetRbInputRow {
  uint32_t tick;
  uint16_t buttons;
  int8_t stick_x;
  int8_t stick_y;
  uint8_t invented;
  uint8_t present;
  uint8_t aux[3];
  uint8_t reserved[3];
};
static_assert(sizeof(RNetRbInputRow) == 16, "the input row is 16 bytes");

constexpr uint32_t kRNetIhSlots = 128;
constexpr uint32_t kRNetIhSeats = 8;
constexpr uint16_t kRNetNoInput = 0xffff;

struct RNetRbInputHistory {
  RNetRbInputRow rows[kRNetIhSeats][kRNetIhSlots];  // tick T of seat s in rows[s][T % 128]
  uint32_t seat_count;                              // 1..8
  uint32_t invented_count;
  uint32_t promoted_count;
  RNetRbInputRow neutral[kRNetIhSeats];  // only buttons, sticks and aux are used
};

extern "C" {

// Zeroes the record; seats kept within 1..8; every seat's neutral buttons 0xffff.
void rnet_ih_reset(RNetRbInputHistory *h, uint32_t seats);
// The seat's neutral buttons, sticks and aux bytes from the row (seat 0..7).
int rnet_ih_set_neutral(RNetRbInputHistory *h, uint32_t seat, const RNetRbInputRow *row);
// Stores a present row in its tick's slot (present forced to 1).
int rnet_ih_put(RNetRbInputHistory *h, uint32_t seat, const RNetRbInputRow *row);
// 1 with the row when the slot holds that tick.
int rnet_ih_get(const RNetRbInputHistory *h, uint32_t seat, uint32_t tick, RNetRbInputRow *out);
// Invents the tick's row by holding the seat's newest known input (out may be null).
int rnet_ih_invent_hold_last(RNetRbInputHistory *h, uint32_t seat, uint32_t tick, RNetRbInputRow *out);
// Invents an idle row: neutral input, aux 0 held from the newest known row.
int rnet_ih_invent_idle(RNetRbInputHistory *h, uint32_t seat, uint32_t tick, RNetRbInputRow *out);
// Writes the row as real (invented 0) and counts a promotion.
int rnet_ih_promote(RNetRbInputHistory *h, uint32_t seat, const RNetRbInputRow *row);
// The contract form of a row; cleared for a null row.
void rnet_ih_frame_to_contract(const RNetRbInputRow *row, RNetInputContractRow *out);

}  // extern "C"
