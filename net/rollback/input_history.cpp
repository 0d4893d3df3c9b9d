/*
 * Keeps each seat's rows in a ring of 128 slots, where the tick stored in a row tells whether the
 * slot still belongs to the tick asked for. Known rows go in through put and promote, guesses
 * through the two invent calls, which share one helper and differ in how much of the newest
 * earlier row they carry over. These writers overwrite the slot without looking at what it holds,
 * so the caller decides whether a guess may replace a real row. A reset has to come first, because
 * it sets the seat count that they check the seat against.
 */
#include "net/rollback/input_history.h"

#include <algorithm>
#include <cstring>

namespace {

bool seat_ok(const RNetRbInputHistory *h, uint32_t seat) { return h && seat < h->seat_count && seat < kRNetIhSeats; }

// The newest row of the seat before the tick that still holds its own tick,
// looking back at most min(tick, 127) ticks; null when none.
const RNetRbInputRow *newest_before(const RNetRbInputHistory *h, uint32_t seat, uint32_t tick) {
  // Stopping at the tick itself keeps tick - back from wrapping below 0: tick 3 looks at 2, 1 and
  // 0, tick 0 at nothing. Going back 128 would land on the tick's own slot again.
  const uint32_t span = std::min<uint32_t>(tick, kRNetIhSlots - 1);
  for (uint32_t back = 1; back <= span; back++) {
    const uint32_t t = tick - back;
    const RNetRbInputRow &r = h->rows[seat][t % kRNetIhSlots];
    // The tick compare rejects a row from another lap of the ring: slot 5 serves ticks 5, 133 and
    // 261.
    if (r.present && r.tick == t) return &r;
  }
  return nullptr;
}

int invent(RNetRbInputHistory *h, uint32_t seat, uint32_t tick, RNetRbInputRow *out, bool hold_all) {
  if (!seat_ok(h, seat)) return 0;
  const RNetRbInputRow &neutral = h->neutral[seat];
  RNetRbInputRow row{};
  row.tick = tick;
  row.buttons = neutral.buttons;
  row.stick_x = neutral.stick_x;
  row.stick_y = neutral.stick_y;
  std::memcpy(row.aux, neutral.aux, sizeof row.aux);
  // The newest row may itself be invented, so a run of held guesses passes the same input along
  // from tick to tick.
  if (const RNetRbInputRow *last = newest_before(h, seat, tick)) {
    row.aux[0] = last->aux[0];
    if (hold_all) {
      row.buttons = last->buttons;
      row.stick_x = last->stick_x;
      row.stick_y = last->stick_y;
      row.aux[1] = last->aux[1];
      row.aux[2] = last->aux[2];
    }
  }
  row.invented = 1;
  row.present = 1;
  h->rows[seat][tick % kRNetIhSlots] = row;
  h->invented_count++;
  if (out) *out = row;
  return 1;
}

}  // namespace

extern "C" {

void rnet_ih_reset(RNetRbInputHistory *h, uint32_t seats) {
  if (!h) return;
  std::memset(h, 0, sizeof *h);
  // Both 0 and 1 give one seat, and 12 gives 8.
  h->seat_count = seats < 2 ? 1 : std::min<uint32_t>(seats, kRNetIhSeats);
  for (auto &n : h->neutral) n.buttons = kRNetNoInput;
}

int rnet_ih_set_neutral(RNetRbInputHistory *h, uint32_t seat, const RNetRbInputRow *row) {
  // The seat is checked against the array size and not the seat count, so a neutral row can be set
  // for a seat not in play.
  if (!h || !row || seat >= kRNetIhSeats) return 0;
  RNetRbInputRow n{};
  n.buttons = row->buttons;
  n.stick_x = row->stick_x;
  n.stick_y = row->stick_y;
  std::memcpy(n.aux, row->aux, sizeof n.aux);
  h->neutral[seat] = n;
  return 1;
}

int rnet_ih_put(RNetRbInputHistory *h, uint32_t seat, const RNetRbInputRow *row) {
  if (!seat_ok(h, seat) || !row || !row->present) return 0;
  // The invented flag is stored as given, so a put row may be a guess; promote is the call that
  // clears the flag.
  RNetRbInputRow r = *row;
  r.present = 1;
  h->rows[seat][r.tick % kRNetIhSlots] = r;
  return 1;
}

int rnet_ih_get(const RNetRbInputHistory *h, uint32_t seat, uint32_t tick, RNetRbInputRow *out) {
  if (!seat_ok(h, seat)) return 0;
  const RNetRbInputRow &r = h->rows[seat][tick % kRNetIhSlots];
  if (!r.present || r.tick != tick) return 0;
  if (out) *out = r;
  return 1;
}

int rnet_ih_invent_hold_last(RNetRbInputHistory *h, uint32_t seat, uint32_t tick, RNetRbInputRow *out) {
  return invent(h, seat, tick, out, true);
}

int rnet_ih_invent_idle(RNetRbInputHistory *h, uint32_t seat, uint32_t tick, RNetRbInputRow *out) {
  return invent(h, seat, tick, out, false);
}

int rnet_ih_promote(RNetRbInputHistory *h, uint32_t seat, const RNetRbInputRow *row) {
  if (!seat_ok(h, seat) || !row || !row->present) return 0;
  RNetRbInputRow r{};
  r.tick = row->tick;
  r.buttons = row->buttons;
  r.stick_x = row->stick_x;
  r.stick_y = row->stick_y;
  std::memcpy(r.aux, row->aux, sizeof r.aux);
  r.invented = 0;
  r.present = 1;
  // Nothing checks that the slot held a guess, so the count rises for each accepted call.
  h->rows[seat][r.tick % kRNetIhSlots] = r;
  h->promoted_count++;
  return 1;
}

void rnet_ih_frame_to_contract(const RNetRbInputRow *row, RNetInputContractRow *out) {
  if (!out) return;
  *out = RNetInputContractRow{};
  if (!row) return;
  out->tick = row->tick;
  out->buttons = row->buttons;
  out->stick_x = row->stick_x;
  out->stick_y = row->stick_y;
  out->invented = row->invented ? 1 : 0;
}

}  // extern "C"
