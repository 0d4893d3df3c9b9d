/*
 * Judges a stick correction by running tests from the most decisive to the most tolerant, so the
 * first one that applies settles the result. Small predicates on centre zones, digital values,
 * directions and the dash threshold feed three separate judgements: a yes or no on significance, a
 * class, and the replace decision. The decision uses the significance test only when analog rules
 * are off; with them on it applies its own chain, in which hooks can accept or force a replay at
 * fixed points. Null parameters fall back to one shared set of defaults.
 */
#include "net/rollback/input_contract.h"

#include <algorithm>
#include <cstdlib>

namespace {

int mag(int v) { return std::abs(v); }
int sign(int v) { return (v > 0) - (v < 0); }
bool inside(int x, int y, int d) { return mag(x) <= d && mag(y) <= d; }
bool digital_rules(const RNetInputContractParams *p) { return p->digital_full_scale != 0; }
bool is_digital(int v, const RNetInputContractParams *p) {
  return digital_rules(p) && (v == p->digital_full_scale || v == -p->digital_full_scale);
}
// Both values must reach the threshold, so wobble around centre has no direction: at 8, 9 and -9
// are opposite, 7 and -30 are not.
bool opposite(int a, int b, int threshold) {
  return mag(a) >= threshold && mag(b) >= threshold && sign(a) != sign(b);
}

RNetInputContractParams defaults() {
  RNetInputContractParams p;
  rnet_input_contract_params_init_defaults(&p);
  return p;
}

// Every rule reads the defaults when a caller hands no parameters.
const RNetInputContractParams *or_defaults(const RNetInputContractParams *p) {
  static const RNetInputContractParams kDefaults = defaults();
  return p ? p : &kDefaults;
}

}  // namespace

extern "C" {

void rnet_input_contract_params_init_defaults(RNetInputContractParams *p) {
  if (!p) return;
  p->release_deadzone = 12;
  p->press_deadzone = 14;
  p->jitter_tolerance = 3;
  p->drift_tolerance = 12;
  p->analog_threshold = 12;
  p->direction_threshold = 8;
  p->reserved = 14;
  p->flip_threshold = 4;
  p->max_axis_step = 40;
  p->dash_threshold = 56;
  p->digital_full_scale = 85;
}

// One digital axis is enough to make the whole stick non-analog: by default (85, 3) is not analog,
// while (84, 3) is.
bool rnet_input_contract_stick_looks_analog(int x, int y, const RNetInputContractParams *p) {
  p = or_defaults(p);
  if (inside(x, y, p->analog_threshold)) return false;
  return !(is_digital(x, p) || is_digital(y, p));
}

bool rnet_input_contract_stick_same_analog_intent(int ox, int oy, int nx, int ny, const RNetInputContractParams *p) {
  p = or_defaults(p);
  if (!rnet_input_contract_stick_looks_analog(ox, oy, p) || !rnet_input_contract_stick_looks_analog(nx, ny, p))
    return false;
  return !opposite(ox, nx, p->direction_threshold) && !opposite(oy, ny, p->direction_threshold);
}

bool rnet_input_contract_stick_dash_gate_disagree_x(int old_x, int new_x, const RNetInputContractParams *p) {
  p = or_defaults(p);
  if (p->dash_threshold <= 0) return false;
  const bool o = mag(old_x) >= p->dash_threshold;
  const bool n = mag(new_x) >= p->dash_threshold;
  // Crossing the threshold counts however small the step: at 56, going from 55 to 57 disagrees, as
  // does 60 to -60, but 20 to -20 does not.
  if (o != n) return true;
  return o && n && new_x != 0 && sign(old_x) != sign(new_x);
}

bool rnet_input_contract_stick_replace_is_release(const RNetInputContractRow *o, const RNetInputContractRow *n,
                                                  const RNetInputContractParams *p) {
  if (!o || !n) return false;
  p = or_defaults(p);
  const int rd = p->release_deadzone;
  if (inside(o->stick_x, o->stick_y, rd)) return false;
  if (inside(n->stick_x, n->stick_y, rd)) return true;
  // A stick still outside the centre zone is also a release once its larger axis has shrunk by
  // more than the deadzone. From 60 with deadzone 12, 47 is a release (59 < 60) and 48 is not.
  return rd + std::max(mag(n->stick_x), mag(n->stick_y)) < std::max(mag(o->stick_x), mag(o->stick_y));
}

bool rnet_input_contract_correction_is_significant(const RNetInputContractRow *o, const RNetInputContractRow *n,
                                                   int digital_aware, const RNetInputContractParams *p) {
  if (!o || !n || o->buttons != n->buttons) return true;
  p = or_defaults(p);
  const int ox = o->stick_x, oy = o->stick_y, nx = n->stick_x, ny = n->stick_y;
  int d = p->release_deadzone;
  if (digital_aware && digital_rules(p)) {
    // A digital up/down (or left/right) let go to near centre is no new intent.
    if (is_digital(oy, p) && !is_digital(ny, p) && mag(ox) <= 14 && mag(ny) <= 25 && mag(nx) < 15) return false;
    if (is_digital(ox, p) && !is_digital(nx, p) && mag(oy) <= 14 && mag(nx) <= 25 && mag(ny) < 15) return false;
    d = p->press_deadzone;
  }
  // Leaving the centre is significant even for a small change: with d at 12, (10, 0) to (15, 0)
  // moves only 5.
  if (inside(ox, oy, d) && (!inside(nx, ny, d) || mag(nx) > 25 || mag(ny) > 25)) return true;
  // Only x has this flip test. By default 5 to -5 is significant although the change of 10 lies
  // within d.
  if (mag(ox) > p->flip_threshold && mag(nx) > p->flip_threshold && sign(ox) != sign(nx)) return true;
  const int dx = mag(nx - ox), dy = mag(ny - oy);
  if (dx > p->max_axis_step || dy > p->max_axis_step) return true;
  if (d == 0) return dx != 0 || dy != 0;
  // The centre zone d doubles as the tolerance here, so by default a change of 12 passes and 13 is
  // significant, or 14 and 15 in digital-aware mode.
  return dx > d || dy > d;
}

// Release and press are tested before analog intent because a centred stick is not analog and a
// press would end up as Other. With the defaults, from (50, 0), (53, 1) is jitter, (60, 0) is
// drift and (80, 0) is Other.
int rnet_input_contract_classify_correction(const RNetInputContractRow *o, const RNetInputContractRow *n,
                                            const RNetInputContractParams *p) {
  if (!o || !n || o->buttons != n->buttons) return kContractClassButtons;
  p = or_defaults(p);
  const int ox = o->stick_x, oy = o->stick_y, nx = n->stick_x, ny = n->stick_y;
  if (!inside(ox, oy, p->release_deadzone) && rnet_input_contract_stick_replace_is_release(o, n, p))
    return kContractClassRelease;
  if (inside(ox, oy, p->press_deadzone) && !inside(nx, ny, p->press_deadzone)) return kContractClassPress;
  if (!rnet_input_contract_stick_same_analog_intent(ox, oy, nx, ny, p)) return kContractClassOther;
  const int dx = mag(nx - ox), dy = mag(ny - oy);
  if (p->jitter_tolerance != 0 && dx <= p->jitter_tolerance && dy <= p->jitter_tolerance)
    return kContractClassJitter;
  if (p->jitter_tolerance < p->drift_tolerance && dx <= p->drift_tolerance && dy <= p->drift_tolerance)
    return kContractClassDrift;
  return kContractClassOther;
}

int rnet_input_contract_stick_replace_decide(const RNetInputContractRow *o, const RNetInputContractRow *n,
                                             int analog_rules, const RNetInputContractParams *p,
                                             const RNetInputContractHooks *h) {
  if (!o || !n) return 0;
  p = or_defaults(p);
  const int ox = o->stick_x, oy = o->stick_y, nx = n->stick_x, ny = n->stick_y;
  void *user = h ? h->user : nullptr;
  const bool same_buttons = o->buttons == n->buttons;

  if (o->tick == n->tick && same_buttons && ox == nx && oy == ny) {
    // The invented flag is not part of the comparison, so a correct guess gives 2 unless the hook
    // asks for a replay.
    if (h && o->invented && h->identical_needs_replay && h->identical_needs_replay(user, n, analog_rules, p))
      return 1;
    return 2;
  }
  if (same_buttons && h && h->same_buttons_equivalent && h->same_buttons_equivalent(user, n, analog_rules, p))
    return 3;

  const int rd = p->release_deadzone;
  const bool old_deflected = !inside(ox, oy, rd);
  const bool release = rnet_input_contract_stick_replace_is_release(o, n, p);
  if (!analog_rules) {
    if (old_deflected && release) return 0;
    if (h && h->accept_without_analog) {
      // For a deflected old stick this is the left side of the release comparison: a new stick of
      // (20, 5) gives 32 by default. The hook is asked even when the buttons differ.
      const int threshold = old_deflected ? rd + std::max(mag(nx), mag(ny)) : rd;
      if (h->accept_without_analog(user, n, threshold, p)) return 8;
    }
    return rnet_input_contract_correction_is_significant(o, n, 0, p) ? 0 : 9;
  }

  if (!same_buttons) return 0;
  if (old_deflected && release) return 0;
  // With analog rules on, two different centred sticks also end here: (3, 0) to (5, 0) replays,
  // since neither looks analog.
  if (!rnet_input_contract_stick_same_analog_intent(ox, oy, nx, ny, p)) return 0;  // also covers "not analog"
  // Has to precede the tolerances, or 55 to 57 would pass as jitter while changing whether x
  // reaches the dash threshold.
  if (rnet_input_contract_stick_dash_gate_disagree_x(ox, nx, p)) return 0;
  const int dx = mag(nx - ox), dy = mag(ny - oy);
  // Asked before force_replay, so a difference accepted here is not replayed even if that hook
  // would demand it.
  if (h && h->small_analog_difference && h->small_analog_difference(user, dx, dy, p->jitter_tolerance, o->invented))
    return 4;
  if (h && h->force_replay && h->force_replay(user, o)) return 0;
  // The built-in tolerances cover only rows that were not predicted. An invented row that gets
  // this far replays even for a change of 1, unless a hook accepts the drift.
  if (!o->invented) {
    if (p->jitter_tolerance != 0 && dx <= p->jitter_tolerance && dy <= p->jitter_tolerance) return 5;
    if (p->jitter_tolerance < p->drift_tolerance && dx <= p->drift_tolerance && dy <= p->drift_tolerance) return 6;
    return 0;
  }
  if (dx <= p->drift_tolerance && dy <= p->drift_tolerance && h && h->accept_invented_drift &&
      h->accept_invented_drift(user, o))
    return 7;
  return 0;
}

}  // extern "C"
