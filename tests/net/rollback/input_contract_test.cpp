/*
 * Pins down how a stored input row is compared with its correction, from small stick predicates up
 * to the final replacement decision. Tables of old and new stick positions sit on either side of
 * each default threshold, so a changed default or a changed comparison shows up as a named case.
 * The decision tests add hooks whose answers come from a HookAnswers object reached through the
 * user pointer. Their expected codes also fix the order of the rules, because many pairs satisfy
 * more than one.
 */
#include "net/rollback/input_contract.h"

#include <gtest/gtest.h>

namespace {

RNetInputContractParams defaults() {
  RNetInputContractParams p;
  rnet_input_contract_params_init_defaults(&p);
  return p;
}

// Rows share tick 10 unless a case says otherwise, so a pair counts as the same tick by default.
// Coordinates must fit int8_t, as the casts would change larger values.
RNetInputContractRow row(int x, int y, uint16_t buttons = 0, uint8_t invented = 0, uint32_t tick = 10) {
  return RNetInputContractRow{tick, buttons, static_cast<int8_t>(x), static_cast<int8_t>(y), invented};
}

// Hooks whose answers a case sets.
struct HookAnswers {
  bool h0 = false, h1 = false, h2 = false, h3 = false, h4 = false, h5 = false;
  // Stays at -1 until the h5 hook runs, which shows whether it was asked at all.
  int h5_threshold = -1;
};

// The lambdas capture nothing so that they convert to plain function pointers; their state travels
// through user. The answers are read when a hook is called, so the object passed in must outlive
// the returned hooks.
RNetInputContractHooks hooks_for(HookAnswers *a) {
  RNetInputContractHooks h{};
  h.user = a;
  h.identical_needs_replay = [](void *u, const RNetInputContractRow *, int, const RNetInputContractParams *) {
    return static_cast<HookAnswers *>(u)->h0;
  };
  h.same_buttons_equivalent = [](void *u, const RNetInputContractRow *, int, const RNetInputContractParams *) {
    return static_cast<HookAnswers *>(u)->h1;
  };
  h.small_analog_difference = [](void *u, int, int, int, uint8_t) { return static_cast<HookAnswers *>(u)->h2; };
  h.force_replay = [](void *u, const RNetInputContractRow *) { return static_cast<HookAnswers *>(u)->h3; };
  h.accept_invented_drift = [](void *u, const RNetInputContractRow *) { return static_cast<HookAnswers *>(u)->h4; };
  h.accept_without_analog = [](void *u, const RNetInputContractRow *, int threshold, const RNetInputContractParams *) {
    auto *a = static_cast<HookAnswers *>(u);
    a->h5_threshold = threshold;
    return a->h5;
  };
  return h;
}

}  // namespace

TEST(InputContract, Defaults) {
  const RNetInputContractParams p = defaults();
  // The two arrays are matched by position, so a parameter added to one needs its value at the
  // same index in the other.
  const int32_t want[10] = {12, 14, 3, 12, 12, 8, 14, 4, 40, 56};
  const int32_t got[10] = {p.release_deadzone, p.press_deadzone,      p.jitter_tolerance, p.drift_tolerance,
                           p.analog_threshold, p.direction_threshold, p.reserved,         p.flip_threshold,
                           p.max_axis_step,    p.dash_threshold};
  for (int i = 0; i < 10; i++) EXPECT_EQ(got[i], want[i]) << "parameter " << i;
  EXPECT_EQ(p.digital_full_scale, 85);
  rnet_input_contract_params_init_defaults(nullptr);  // ignored
}

TEST(InputContract, LooksAnalog) {
  const RNetInputContractParams p = defaults();
  RNetInputContractParams no_digital = p;
  // A scale of 0 switches the digital test off instead of matching a centred axis: (13, 0) still
  // looks analog although its y equals 0.
  no_digital.digital_full_scale = 0;
  // One axis at exactly 85 in either direction makes the whole stick digital, whatever the other
  // axis holds, as (-85, 40) shows. Otherwise one axis has to exceed 12: (12, -12) does not look
  // analog, (13, 0) does.
  struct Case {
    int x, y;
    bool want, want_no_digital;
  } cases[] = {
      {85, 0, false, true},   {84, 0, true, true},     {-85, 40, false, true}, {12, -12, false, false},
      {13, 0, true, true},    {0, -13, true, true},    {40, 85, false, true},  {0, 0, false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(rnet_input_contract_stick_looks_analog(c.x, c.y, &p), c.want) << c.x << "," << c.y;
    EXPECT_EQ(rnet_input_contract_stick_looks_analog(c.x, c.y, &no_digital), c.want_no_digital) << c.x << "," << c.y;
  }
}

TEST(InputContract, SameIntentAndDashGate) {
  const RNetInputContractParams p = defaults();
  EXPECT_FALSE(rnet_input_contract_stick_same_analog_intent(40, 0, -40, 0, &p));
  EXPECT_TRUE(rnet_input_contract_stick_same_analog_intent(40, 0, 30, 5, &p));
  // Opposite signs count as different intent only from the direction threshold of 8 upwards, so 7
  // against -7 passes and 8 against -8 fails.
  EXPECT_TRUE(rnet_input_contract_stick_same_analog_intent(40, 7, 30, -7, &p));  // y below the direction threshold
  EXPECT_FALSE(rnet_input_contract_stick_same_analog_intent(40, 8, 30, -8, &p));
  EXPECT_FALSE(rnet_input_contract_stick_same_analog_intent(5, 5, 30, 0, &p));  // old one centred

  // The gate disagrees when just one of the two x values reaches 56, or when both reach it on
  // opposite sides. 56 itself counts as reached: -56 to -70 stays on the same side of the gate and
  // agrees.
  struct Case {
    int ox, nx;
    bool want;
  } dash[] = {{60, 50, true}, {60, 58, false}, {60, -60, true}, {57, -57, true},
              {60, 0, true},  {0, 0, false},   {-56, -70, false}, {10, 20, false}};
  for (const auto &c : dash)
    EXPECT_EQ(rnet_input_contract_stick_dash_gate_disagree_x(c.ox, c.nx, &p), c.want) << c.ox << "->" << c.nx;
  RNetInputContractParams off = p;
  // A threshold of 0 disables the gate; 60 to 0 disagrees in the table above.
  off.dash_threshold = 0;
  EXPECT_FALSE(rnet_input_contract_stick_dash_gate_disagree_x(60, 0, &off));
}

TEST(InputContract, ReleaseTest) {
  const RNetInputContractParams p = defaults();
  // Deflection is measured by the larger absolute axis, not by distance from the centre. (10, 10)
  // is about 14 away from the centre, yet it lies inside the deadzone of 12.
  struct Case {
    int ox, oy, nx, ny;
    bool want;
  } cases[] = {
      {10, 10, 0, 0, false},   // old inside the release deadzone
      {60, 0, 5, 5, true},     // new inside it
      {60, 0, 40, 0, true},    // 12 + 40 < 60
      {60, 0, 48, 0, false},   // 12 + 48 = 60 is not below 60
      {0, -70, 20, -50, true}, // 12 + 50 < 70
  };
  for (const auto &c : cases) {
    const RNetInputContractRow o = row(c.ox, c.oy), n = row(c.nx, c.ny);
    EXPECT_EQ(rnet_input_contract_stick_replace_is_release(&o, &n, &p), c.want)
        << c.ox << "," << c.oy << " -> " << c.nx << "," << c.ny;
  }
}

TEST(InputContract, Significance) {
  const RNetInputContractParams p = defaults();
  // The aware flag selects the digital rules and the wider press deadzone: leaving the centre for
  // 13 stays within 14 but not within 12. A sign flip counts even when both positions are inside
  // the centre zone, as 10 to -10 shows.
  struct Case {
    int ox, oy, nx, ny;
    int aware;
    bool want;
    uint16_t new_buttons;
  } cases[] = {
      {0, 85, 3, 10, 1, false, 0},   // digital up let go to near centre
      {0, 85, 3, 10, 0, true, 0},    // the same without the digital rules: a step of 75
      {85, 0, 10, 3, 1, false, 0},   // the same on the x axis
      {0, 85, 3, 30, 1, true, 0},    // new y 30 is more than near centre
      {0, 0, 20, 0, 0, true, 0},     // leaves the centre zone
      {0, 0, 13, 0, 1, false, 0},    // inside the press deadzone in the aware form
      {0, 0, 13, 0, 0, true, 0},     // outside the release deadzone otherwise
      {10, 0, -10, 0, 0, true, 0},   // x flips sign above the flip threshold
      {60, 0, 58, 0, 0, false, 0},   // small change of a deflected stick
      {60, 0, 45, 0, 0, true, 0},    // changed by more than the zone
      {60, 0, 58, 0, 0, true, 1},    // buttons differ
  };
  for (const auto &c : cases) {
    const RNetInputContractRow o = row(c.ox, c.oy), n = row(c.nx, c.ny, c.new_buttons);
    EXPECT_EQ(rnet_input_contract_correction_is_significant(&o, &n, c.aware, &p), c.want)
        << c.ox << "," << c.oy << " -> " << c.nx << "," << c.ny << " aware=" << c.aware;
  }
  const RNetInputContractRow o = row(0, 0);
  // A missing correction is treated as significant.
  EXPECT_TRUE(rnet_input_contract_correction_is_significant(&o, nullptr, 0, &p));
  RNetInputContractParams zero = p;
  // Without a deadzone no tolerance is left: a step of 1 is significant, and only an unchanged
  // stick is not.
  zero.release_deadzone = 0;
  const RNetInputContractRow a = row(40, 0), b = row(41, 0), same = row(40, 0);
  EXPECT_TRUE(rnet_input_contract_correction_is_significant(&a, &b, 0, &zero));
  EXPECT_FALSE(rnet_input_contract_correction_is_significant(&a, &same, 0, &zero));
}

TEST(InputContract, Classify) {
  const RNetInputContractParams p = defaults();
  // Buttons are tested first, since 60 to 58 would otherwise be jitter. Jitter allows 3 per axis
  // and drift 12: (30, 20) to (25, 28) moves by 5 and 8, so it is drift, while a y step of 30 is
  // neither.
  struct Case {
    int ox, oy, nx, ny;
    uint16_t new_buttons;
    int want;
  } cases[] = {
      {60, 0, 58, 0, 1, kContractClassButtons},
      {60, 0, 0, 0, 0, kContractClassRelease},
      {0, 0, 40, 0, 0, kContractClassPress},
      {85, 0, 84, 0, 0, kContractClassOther},    // old one digital: not comparable
      {40, 0, -40, 0, 0, kContractClassOther},   // opposite directions
      {60, 0, 58, 0, 0, kContractClassJitter},
      {30, 20, 25, 28, 0, kContractClassDrift},
      {60, 10, 60, 40, 0, kContractClassOther},  // too far for drift
  };
  for (const auto &c : cases) {
    const RNetInputContractRow o = row(c.ox, c.oy), n = row(c.nx, c.ny, c.new_buttons);
    EXPECT_EQ(rnet_input_contract_classify_correction(&o, &n, &p), c.want)
        << c.ox << "," << c.oy << " -> " << c.nx << "," << c.ny;
  }
}

TEST(InputContract, ReplaceDecisions) {
  const RNetInputContractParams p = defaults();
  // The code names the rule that decided. Hook h1 comes before the release test and the dash gate,
  // because 60 to 20 meets both and still yields 3. The gate in turn comes before drift: 60 to 50
  // is within 12 but falls below 56, so it yields 0. Equal sticks on different ticks are not
  // identical, and their zero difference passes as jitter.
  struct Case {
    const char *what;
    RNetInputContractRow o, n;
    int analog;
    bool with_hooks;
    HookAnswers answers;
    int want;
  } cases[] = {
      {"different intent", row(40, 0), row(-40, 0), 1, false, {}, 0},
      {"identical, invented, h0", row(40, 0, 0, 1), row(40, 0), 1, true, {.h0 = true}, 1},
      {"identical", row(40, 0, 0, 1), row(40, 0), 1, false, {}, 2},
      {"identical, received, h0 ignored", row(40, 0), row(40, 0), 1, true, {.h0 = true}, 2},
      {"same buttons, h1", row(60, 0), row(20, 0), 1, true, {.h1 = true}, 3},
      {"small analog, h2", row(60, 0), row(58, 0), 1, true, {.h2 = true}, 4},
      {"forced replay, h3", row(60, 0), row(58, 0), 1, true, {.h3 = true}, 0},
      {"received jitter", row(60, 0), row(58, 0), 1, false, {}, 5},
      {"received drift", row(30, 20), row(25, 28), 1, false, {}, 6},
      {"invented drift, h4", row(60, 0, 0, 1), row(58, 0), 1, true, {.h4 = true}, 7},
      {"invented, no hooks", row(60, 0, 0, 1), row(58, 0), 1, false, {}, 0},
      {"invented drift without h4", row(30, 20, 0, 1), row(25, 28), 1, true, {}, 0},
      {"dash gate", row(60, 0), row(50, 0), 1, false, {}, 0},
      {"buttons differ", row(60, 0), row(58, 0, 4), 1, false, {}, 0},
      {"release", row(60, 0), row(0, 0), 1, false, {}, 0},
      {"digital old", row(85, 0), row(84, 0), 1, false, {}, 0},
      {"received, too far", row(60, 10), row(60, 40), 1, false, {}, 0},
      {"analog rules off, h5", row(60, 0), row(58, 0), 0, true, {.h5 = true}, 8},
      {"analog rules off, insignificant", row(60, 0), row(58, 0), 0, false, {}, 9},
      {"analog rules off, release", row(60, 0), row(0, 0), 0, true, {.h5 = true}, 0},
      {"analog rules off, significant", row(60, 0), row(45, 0), 0, false, {}, 0},
      {"different ticks, same stick", row(40, 0, 0, 0, 9), row(40, 0, 0, 0, 10), 1, false, {}, 5},
  };
  // Not const, because the h5 hook writes the threshold it was given back into the case's answers.
  for (auto &c : cases) {
    RNetInputContractHooks h = hooks_for(&c.answers);
    EXPECT_EQ(rnet_input_contract_stick_replace_decide(&c.o, &c.n, c.analog, &p, c.with_hooks ? &h : nullptr), c.want)
        << c.what;
  }
}

TEST(InputContract, WithoutAnalogRulesTheHookSeesTheRaisedThreshold) {
  const RNetInputContractParams p = defaults();
  HookAnswers a;
  RNetInputContractHooks h = hooks_for(&a);
  const RNetInputContractRow deflected = row(60, 0), near = row(58, -3), centred = row(5, 5), pushed = row(30, 0);
  // Neither pair here is a release, which would be decided before h5 is asked. The threshold grows
  // by the larger new axis, 58, for the deflected stick, but stays at 12 when the old stick was
  // centred.
  rnet_input_contract_stick_replace_decide(&deflected, &near, 0, &p, &h);
  EXPECT_EQ(a.h5_threshold, 12 + 58);
  rnet_input_contract_stick_replace_decide(&centred, &pushed, 0, &p, &h);
  EXPECT_EQ(a.h5_threshold, 12);
}

TEST(InputContract, InventedRowsContradictedByTheWireAlwaysReplay) {
  // Without hooks, any stick difference on an invented row is a mispredict.
  const RNetInputContractParams p = defaults();
  for (int ox = -127; ox <= 127; ox += 9) {
    for (int nx = -127; nx <= 127; nx += 11) {
      const RNetInputContractRow o = row(ox, 20, 0, 1), n = row(nx, 20);
      // Equal sticks would take the identical rule and yield 2. With steps of 9 and 11 this
      // happens every 99 units: at -127, -28 and 71.
      if (ox == nx) continue;
      EXPECT_EQ(rnet_input_contract_stick_replace_decide(&o, &n, 1, &p, nullptr), 0) << ox << "->" << nx;
    }
  }
}
