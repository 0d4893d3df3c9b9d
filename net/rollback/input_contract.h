// The input contract: pure rules over two input rows (the one the engine used
// and the one from the wire) that decide whether an analog-stick correction
// matters enough to replay or can replace the old row quietly. Buttons are
// exact; a stick jitters, drifts and is read at slightly different moments on
// each side. No allocation, no state.
#pragma once
#include <cstdint>

struct RNetInputContractRow {
  uint32_t tick;
  uint16_t buttons;
  int8_t stick_x;
  int8_t stick_y;
  uint8_t invented;  // 1 when made up by prediction
};

struct RNetInputContractParams {
  int32_t release_deadzone;     // above it an axis is deflected
  int32_t press_deadzone;       // centre zone for a press from centre
  int32_t jitter_tolerance;     // largest per-axis change that is jitter
  int32_t drift_tolerance;      // largest per-axis change that is drift
  int32_t analog_threshold;     // both axes at or below: centred
  int32_t direction_threshold;  // both at or above with opposite signs: opposite directions
  int32_t reserved;             // read by no rule
  int32_t flip_threshold;       // x above it with opposite signs: significant
  int32_t max_axis_step;        // a per-axis change above it is always significant
  int32_t dash_threshold;       // x magnitude of a dash
  int8_t digital_full_scale;    // an axis at exactly +/- this is digital; 0 switches the digital rules off
};

// Optional predicates of callers outside the engine; user first. The rollback
// core passes none.
struct RNetInputContractHooks {
  void *user;
  bool (*identical_needs_replay)(void *user, const RNetInputContractRow *new_row, int flag,
                                 const RNetInputContractParams *p);                          // h0
  bool (*same_buttons_equivalent)(void *user, const RNetInputContractRow *new_row, int flag,
                                  const RNetInputContractParams *p);                         // h1
  bool (*small_analog_difference)(void *user, int dx, int dy, int jitter, uint8_t old_invented);  // h2
  bool (*force_replay)(void *user, const RNetInputContractRow *old_row);                    // h3
  bool (*accept_invented_drift)(void *user, const RNetInputContractRow *old_row);           // h4
  bool (*accept_without_analog)(void *user, const RNetInputContractRow *new_row, int release_threshold,
                                const RNetInputContractParams *p);                           // h5
};

// Correction classes.
enum : int {
  kContractClassButtons = 0,
  kContractClassRelease = 1,
  kContractClassPress = 2,
  kContractClassJitter = 3,
  kContractClassDrift = 4,
  kContractClassOther = 5,  // also "not comparable"
};

extern "C" {

// Fills the defaults {12, 14, 3, 12, 12, 8, 14, 4, 40, 56} and full scale 85 (null ignored).
void rnet_input_contract_params_init_defaults(RNetInputContractParams *p);
// Outside the centre zone and, with the digital rules on, neither axis digital.
bool rnet_input_contract_stick_looks_analog(int x, int y, const RNetInputContractParams *p);
// Both sticks analog and not pointing opposite ways on either axis.
bool rnet_input_contract_stick_same_analog_intent(int ox, int oy, int nx, int ny, const RNetInputContractParams *p);
// The dash threshold sees the two x values differently.
bool rnet_input_contract_stick_dash_gate_disagree_x(int old_x, int new_x, const RNetInputContractParams *p);
// The new stick lets go of a deflected old one.
bool rnet_input_contract_stick_replace_is_release(const RNetInputContractRow *old_row, const RNetInputContractRow *new_row,
                                                  const RNetInputContractParams *p);
// The correction changes what the player meant (null rows count as significant).
bool rnet_input_contract_correction_is_significant(const RNetInputContractRow *old_row,
                                                   const RNetInputContractRow *new_row, int digital_aware,
                                                   const RNetInputContractParams *p);
// Class 0..5 of a correction.
int rnet_input_contract_classify_correction(const RNetInputContractRow *old_row, const RNetInputContractRow *new_row,
                                            const RNetInputContractParams *p);
// Decision 0..9: 0 and 1 replace and replay, 2..9 replace quietly.
int rnet_input_contract_stick_replace_decide(const RNetInputContractRow *old_row, const RNetInputContractRow *new_row,
                                             int analog_rules, const RNetInputContractParams *p,
                                             const RNetInputContractHooks *hooks);

}  // extern "C"
