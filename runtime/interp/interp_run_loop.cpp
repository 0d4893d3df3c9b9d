// The interpreter run loop: one instruction at a time on a stack-resident
// interpreter instance, deciding around every instruction whether to stop and
// hand control back (a return past the exit S, RTI in interrupt mode, a
// scheduler yield point, the step cap), charging each instruction to the master
// clock, and bouncing interpreted calls into translated routines that exist.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <type_traits>

#include "runtime/base/env_switch.h"
#include "runtime/cart/cart.h"
#include "runtime/console/apu_bridge.h"
#include "runtime/console/apu_deferral.h"
#include "runtime/console/cpu.h"
#include "runtime/console/dma.h"
#include "runtime/console/snes.h"
#include "runtime/interp/bridge_rings.h"
#include "runtime/interp/idle_fast_paths.h"
#include "runtime/interp/interp_bridge.h"
#include "runtime/interp/interp_bridge_internal.h"
#include "runtime/interp/interp_bridge_ops.h"
#include "runtime/interp/lle_scheduler.h"
#include "runtime/interp/pre_opcode_hooks.h"
#include "runtime/services/diag_services.h"
#include "runtime/services/game_services.h"
#include "runtime/translated/coverage_capture.h"
#include "runtime/translated/translated_program.h"
#include "runtime/translated/watchdog.h"
#include "sound/coprocessors/cx4.h"
#include "sound/coprocessors/sa1.h"
#include "sound/coprocessors/sdd1.h"
#include "sound/coprocessors/superfx.h"

using namespace bridge_detail;

namespace {

EnvSwitch s_sw_step_cap("QUILLON_INTERP_STEP_CAP");
EnvSwitch s_sw_wlog_state("QUILLON_WLOG_STATE");
EnvSwitch s_sw_ibrwatch("QUILLON_IBRWATCH");
EnvSwitch s_sw_ibrwatch_frame("QUILLON_IBRWATCH_FRAME");
EnvSwitch s_sw_trace("QUILLON_INTERP_TRACE");
EnvSwitch s_sw_dtrace("QUILLON_INTERP_DTRACE");
EnvSwitch s_sw_pctrace("QUILLON_INTERP_PCTRACE");
EnvSwitch s_sw_xce("QUILLON_XCE_TRACE");
EnvSwitch s_sw_c2watch("QUILLON_C2WATCH");
EnvSwitch s_sw_trap_badpb("QUILLON_TRAP_BADPB");
EnvSwitch s_sw_cyc_watch("QUILLON_CYC_WATCH");
EnvSwitch s_sw_yield_diag("QUILLON_YIELD_DIAG");
EnvSwitch s_sw_yield_stack("QUILLON_YIELD_STACK_DIAG");

// Report limits, per process.
int s_cap_reports = 0;
uint32_t s_last_diag_pc = 0xFFFFFFFF;
int s_low_exec_reports = 0;
int s_cop_reports = 0;
int s_c2w_lines = 0;
int s_yield_diag_lines = 0;
int s_nlr_reports = 0;
// Coverage checkpoints from inside long interpreted runs.
uint32_t s_captured = 0;
int64_t s_capture_flush_second = -1;
int64_t s_capture_checkpoint_second = -1;
uint64_t s_wait_fp_reported = 0;

void coverage_tick_from_run() {
  const int64_t now = int64_t(std::time(nullptr));
  if (s_capture_checkpoint_second < 0) s_capture_checkpoint_second = now;
  if (now != s_capture_flush_second) {
    s_capture_flush_second = now;
    tier2_capture_flush();
    if (now - s_capture_checkpoint_second > 4) {
      Tier2CoverageWriteDefaultManifest(tier2_capture_title());
      s_capture_checkpoint_second = now;
    }
  } else if (now - s_capture_checkpoint_second >= 5) {
    Tier2CoverageWriteDefaultManifest(tier2_capture_title());
    s_capture_checkpoint_second = now;
  }
}

inline uint8_t entry_widths(const CpuState *cpu) {
  return uint8_t((cpu->flag_e ? 4 : 0) | (cpu->flag_m ? 2 : 0) | (cpu->flag_x ? 1 : 0));
}

// The opcodes the end of a step looks at again: indirect jumps (coverage gaps),
// calls (bounces into translated code) and returns (a plain run's exit).
constexpr auto kTransferOps = [] {
  std::array<bool, 256> t{};
  for (uint8_t op : {0x6C, 0xDC, 0x7C, 0x20, 0x22, 0xFC, 0x60, 0x6B}) t[op] = true;
  return t;
}();
// The same without the returns, for runs that a return does not end (the lean one).
constexpr auto kJumpAndCallOps = [] {
  std::array<bool, 256> t = kTransferOps;
  t[0x60] = t[0x6B] = false;
  return t;
}();

// Conditional branches the wait fast path runs inline, and whether each is taken.
// LDA's (and AND's) result in the accumulator at its width, with Z and N.
inline void load_accumulator(Interp816 &in, uint16_t v) {
  if (in.flag_m) {
    in.a = uint16_t((in.a & 0xFF00) | (v & 0xFF));
    in.flag_z = (v & 0xFF) == 0;
    in.flag_n = (v >> 7) & 1;
  } else {
    in.a = v;
    in.flag_z = v == 0;
    in.flag_n = v >> 15;
  }
}

// CMP of the accumulator with an operand at its width: C, Z and N.
inline void compare_accumulator(Interp816 &in, uint16_t v) {
  const uint32_t mask = in.flag_m ? 0xFF : 0xFFFF;
  const uint32_t a = in.a & mask, m = v & mask;
  in.flag_c = a >= m;
  in.flag_z = ((a - m) & mask) == 0;
  in.flag_n = ((a - m) >> (in.flag_m ? 7 : 15)) & 1;
}

bool branch_taken(uint8_t op, const Interp816 &in, bool *taken) {
  switch (op) {
    case 0x10: *taken = !in.flag_n; return true;
    case 0x30: *taken = in.flag_n; return true;
    case 0x50: *taken = !in.flag_v; return true;
    case 0x70: *taken = in.flag_v; return true;
    case 0x90: *taken = !in.flag_c; return true;
    case 0xB0: *taken = in.flag_c; return true;
    case 0xD0: *taken = !in.flag_z; return true;
    case 0xF0: *taken = in.flag_z; return true;
    default: return false;
  }
}

// Switch values for one run.
struct RunSwitches {
  uint32_t step_cap;
  uint64_t flush_thresh;
  bool wlog_state;
  bool trace;
  bool dtrace;
  long pctrace;
  bool xce;
  bool c2watch;
  bool trap_badpb;
  bool cyc_watch;
  unsigned long cyc_lo, cyc_hi;
  bool yield_diag;
  bool yield_stack;
  bool per_step_diag;  // any of the per-instruction diagnostics above
};

uint32_t read_step_cap() {
  const char *v = s_sw_step_cap.value();
  if (!v || !*v) return 2000000;
  const long n = std::strtol(v, nullptr, 10);
  return n < 1001 ? 1000 : uint32_t(n > 0x7FFFFFFF ? 0x7FFFFFFF : n);
}

RunSwitches read_switches() {
  RunSwitches s{};
  s.step_cap = read_step_cap();
  s.flush_thresh = bridge_bounce_flush_thresh();
  s.wlog_state = s_sw_wlog_state.present();
  s.trace = s_sw_trace.present();
  s.dtrace = s_sw_dtrace.present();
  const char *pct = s_sw_pctrace.value();
  s.pctrace = pct ? std::strtol(pct, nullptr, 10) : 0;
  s.xce = s_sw_xce.present();
  s.c2watch = s_sw_c2watch.present();
  s.trap_badpb = s_sw_trap_badpb.present();
  const char *cw = s_sw_cyc_watch.value();
  s.cyc_watch = cw && std::sscanf(cw, "%lx-%lx", &s.cyc_lo, &s.cyc_hi) == 2;
  s.yield_diag = s_sw_yield_diag.present();
  s.yield_stack = s_sw_yield_stack.present();
  s.per_step_diag = s.wlog_state || s.trace || s.dtrace || s.pctrace > 0 || s.xce || s.c2watch || s.trap_badpb ||
                    s.cyc_watch;
  return s;
}

// Whether the "[ibr]" messages of a run entered at pc are audible.
bool watch_audible(uint32_t pc) {
  unsigned long lo = 0, hi = 0;
  const char *v = s_sw_ibrwatch.value();
  if (!v || std::sscanf(v, "%lx-%lx", &lo, &hi) != 2 || pc < lo || pc > hi) return false;
  if (const char *f = s_sw_ibrwatch_frame.value(); f && *f) {
    if (std::strtol(f, nullptr, 0) != long(snes_frame_counter)) return false;
  }
  return true;
}

inline uint32_t pc_of(const Interp816 &in) { return uint32_t(in.k) << 16 | in.pc; }

// The console's IRQ line with the cartridge chips that drive it (a lean run's
// board has none).
template <bool kLean>
inline bool irq_line_raised() {
  if constexpr (kLean) {
    return g_snes && g_snes->irq_flag;
  } else {
    return (g_snes && g_snes->irq_flag) ||
           (s_cart && (sa1_cpu_irq_pending(s_cart->sa1) || cx4_irq_pending(s_cart->cx4) ||
                       (s_cart->superfx && s_cart->superfx->irq)));
  }
}

// The opcode at pc without side effects where a page maps it (*at is its
// byte); else through the bus (*at null).
inline uint8_t peek_opcode(CpuState *cpu, uint32_t pc, const uint8_t **at) {
  if (s_pages) {
    if (const uint8_t *p = bus_page_ptr(s_pages, pc)) {
      *at = p;
      return *p;
    }
  }
  *at = nullptr;
  return bridge_bus_read(cpu, pc);
}
inline uint8_t peek_opcode(CpuState *cpu, uint32_t pc) {
  const uint8_t *at;
  return peek_opcode(cpu, pc, &at);
}

void print_items(const char *label, const InterpTraceItem *items, long total, int want) {
  std::fprintf(stderr, "%s", label);
  const long n = total < want ? total : want;
  for (long i = total - n; i < total; ++i) std::fprintf(stderr, " $%06X/%02X", items[i & 255].pc, items[i & 255].opcode);
  std::fprintf(stderr, "\n");
}

// Restores the bounce owner, the shadow-stack base and the audio-driving flag
// however the translated callee returns (the watchdog's exit included).
struct BounceScope {
  int32_t owner = s_interp_bounce_owner_depth;
  int32_t base = s_interp_bounce_recomp_base;
  uint8_t driving = g_interp_apu_driving;
  BounceScope() {
    g_interp_apu_driving = 0;
    s_interp_bounce_recomp_base = g_recomp_stack_top;
    s_interp_bounce_owner_depth = s_nest.bridge_depth;
  }
  ~BounceScope() {
    s_interp_bounce_owner_depth = owner;
    s_interp_bounce_recomp_base = base;
    g_interp_apu_driving = driving;
  }
};

}  // namespace

uint32_t interp_bridge_step_cap() { return read_step_cap(); }

void bridge_detail::run_loop_reset_reports() {
  s_cap_reports = 0;
  s_last_diag_pc = 0xFFFFFFFF;
  s_low_exec_reports = 0;
  s_cop_reports = 0;
  s_c2w_lines = 0;
  s_yield_diag_lines = 0;
  s_nlr_reports = 0;
  s_captured = 0;
  s_capture_flush_second = -1;
  s_capture_checkpoint_second = -1;
  s_wait_fp_reported = 0;
}

namespace {
// The recognisers' switches, read once per run from the cached switches.
idle_detail::IdleSwitches idle_switches_cached() { return idle_detail::idle_switches(); }
}  // namespace

namespace {
// The common run: the main CPU until quiescent, outside an interrupt handler,
// not in resume mode, with no out-pointers, no stop list, no block-enter call
// point, no coprocessor and no audible watch. Each of these is fixed for the
// whole run, so the run loop built for this shape has them as constants and
// its steps do not test them.
// Boards install their chips at load, never during a run.
bool has_coprocessor(const Cart *c) { return c && (c->superfx || c->cx4 || c->dsp1 || c->sa1 || c->sdd1); }

// A wait that reads an audio port may let the audio unit run ahead of it
// (apu_deferral.h) when only a change of the bytes it reads or the end of the
// run's time can end it: no IRQ can be taken (masked, or none enabled), no
// HDMA can write the ports, no chip on the board can drive the IRQ line.
// The look-ahead stops this far short of the run's deadline, more than the
// longest pass of a wait, so the wait's last read reaches where the unit stands.
constexpr uint64_t kPortWaitLookAheadMargin = 4 * kSnesClocksPerLine;

bool port_wait_may_look_ahead(bool irq_masked) {
  const Snes *s = g_snes;
  if (!s || !s->dma || has_coprocessor(s_cart) || s_apu_off) return false;
  if (!irq_masked && (s->h_irq_enabled || s->v_irq_enabled)) return false;
  if (g_quillon_last_hdmaen != 0 || s->dma->hdma_pending_init != 0) return false;
  for (const DmaChannel &ch : s->dma->channel)
    if (ch.hdmaActive) return false;
  return true;
}

// A steady pass of a port wait (at most four instructions of eight cycles
// each and one refresh) takes far less than a line: one started this far
// short of the run's deadline ends short of it.
constexpr uint64_t kSteadyPassMargin = kSnesClocksPerLine;

// Most instructions of a wait body: the load, two immediates, the branch.
constexpr int kMaxWaitBody = 4;

// The kinds of a wait body's instructions: the load, compare or bit test of
// the operand, an immediate AND or CMP, the branch back.
enum WaitInstructionKind { kLoad, kImmediate, kBranch };

// Master clocks of the slowest bus access, and of an internal cycle.
constexpr uint64_t kSlowestAccessClocks = 12;
constexpr uint64_t kInternalCycleClocks = 6;

// Whether port waits run their steady passes with the checks made once a
// pass (tests compare them with the loop's own checks), and whether a light
// pass that repeats the last one is done from its record (tests compare it
// with the pass made instruction by instruction).
bool s_steady_port_passes = true;
bool s_repeat_identical_passes = true;
// Passes run that way since start-up, and the light ones among them.
uint64_t s_steady_passes_run = 0, s_light_passes_run = 0, s_repeated_passes_run = 0;
// Whether a wait in work RAM on a coprocessor's status register makes the
// passes that repeat its last quiet one in bulk (tests compare it with the
// passes made one by one), and the passes made so since start-up.
bool s_status_passes_in_bulk = true;
uint64_t s_status_passes_run = 0;

bool lean_run(const CpuState *cpu, uint32_t entry, const uint32_t *out_first, const uint32_t *out_return,
              int32_t sched_mode, int resume, const uint32_t *stop_pcs, int stop_count, int interrupt) {
  return cpu == &g_cpu && sched_mode == kInterpSchedUntilQuiescent && !interrupt && !resume && !out_first &&
         !out_return && !(stop_count > 0 && stop_pcs) &&
         !debug_block_enter_installed() &&
         !has_coprocessor(s_cart) &&
         !watch_audible(entry & 0xFFFFFF);
}

// What a phase of a step tells the run: go on with the step, start the next
// step, or stop at the step cap (values no run result takes); any other value
// ends the run with it.
constexpr int kGoOn = INT_MIN;
constexpr int kNextStep = INT_MIN + 1;
constexpr int kAtStepCap = INT_MIN + 2;
constexpr uint32_t kNoPc = 0xFFFFFFFF;

// One run (the bus view already refreshed for cpu): the run's record, and a
// step as its phases in order (the step's opening, the wait fast path, the
// scheduler's points, the record, execution, what follows it, jumps, calls
// and returns). kDiag is sw.per_step_diag: without any per-instruction
// diagnostic switch the steps do not test each one again. kLean: lean_run
// holds (the arguments it fixes are then ignored in favour of their fixed
// values, which the accessors below give as constants).
template <bool kDiag, bool kLean>
class RunCore {
 public:
  RunCore(const RunSwitches &sw, CpuState *cpu_arg, uint32_t entry, uint16_t exit_s, uint32_t *out_first_arg,
          uint32_t *out_return_arg, int32_t sched_mode_arg, int resume_arg, const uint32_t *stop_pcs_arg,
          int stop_count_arg, int interrupt_arg);
  int run();

 private:
  // The run's arguments; the lean run's are constants, so every access is to
  // the register file itself.
  CpuState *cpu() const { return kLean ? &g_cpu : cpu_arg_; }
  int32_t sched_mode() const { return kLean ? int32_t(kInterpSchedUntilQuiescent) : sched_mode_arg_; }
  int interrupt() const { return kLean ? 0 : interrupt_arg_; }
  int resume() const { return kLean ? 0 : resume_arg_; }
  uint32_t *out_first() const { return kLean ? nullptr : out_first_arg_; }
  uint32_t *out_return() const { return kLean ? nullptr : out_return_arg_; }
  const uint32_t *stop_pcs() const { return kLean ? nullptr : stop_pcs_arg_; }
  int stop_count() const { return kLean ? 0 : stop_count_arg_; }
  bool scheduler() const { return sched_mode() != kInterpSchedNone; }
  bool until_quiescent() const { return sched_mode() == kInterpSchedUntilQuiescent; }
  bool plain() const { return !scheduler() && !interrupt(); }
  // What the lean shape rules out.
  bool block_hook() const { return !kLean && block_hook_; }
  bool coprocessors() const { return !kLean && coprocessors_; }
  bool sa1_board() const { return !kLean && sa1_board_; }
  bool main_cpu() const { return kLean || cpu() == &g_cpu; }
  bool audible() const { return !kLean && audible_; }

  // The step's own phases are inlined into the loop, as its code was one
  // function; the rare ones (a bounce, the step cap, the reports) are not.
#define TINDRAL_STEP_PHASE [[gnu::always_inline]] inline
  // Leaving the run.
  TINDRAL_STEP_PHASE int finish(int result, bool flush);
  TINDRAL_STEP_PHASE int stop_at(uint32_t pc, int site);
  int cooperative_yield(uint32_t target, int site);
  int at_step_cap();
  // Whether a step needs none of the PC hook, coverage capture, the
  // profiles, the instance's callbacks: taken again after code outside the
  // instructions ran (s_outside_epoch), which alone switches them (and the
  // FastROM switch, whose page speeds the step charges: a write inside a
  // step that moves it takes them again itself).
  TINDRAL_STEP_PHASE bool plain_steps() {
    if (__builtin_expect(s_outside_epoch != plain_epoch_, 0)) {
      plain_epoch_ = s_outside_epoch;
      plain_steps_ = !g_interp_bridge_pc_hook && !g_tier2_capture_active && bus_short_cuts_active() &&
                     s_inline_instruction_bus && interp816_detail::g_profile_flags == 0;
      step_speeds_refresh();  // (translated code may have moved the FastROM switch)
    }
    return plain_steps_;
  }
  // Time and progress.
  TINDRAL_STEP_PHASE uint64_t charge(unsigned cycles);
  TINDRAL_STEP_PHASE uint64_t charge_in_light_pass(unsigned cycles);
  TINDRAL_STEP_PHASE void progress();
  TINDRAL_STEP_PHASE bool quiescent(uint32_t step);
  // The phases of a step, in order.
  TINDRAL_STEP_PHASE int enter_step(uint32_t &pc24);
  TINDRAL_STEP_PHASE int wait_fast_path(uint32_t pc24);
  // A port wait's body as the wait fast path found it, and its quiescence
  // checks kept aside, for its steady passes: their instructions, the light
  // passes' charges, the passes.
  struct WaitBody {
    const uint8_t *code;
    uint32_t pc24, bank24, branch_pc;
    int branch_at;
    int at_off[kMaxWaitBody], lens[kMaxWaitBody], fetch_cost[kMaxWaitBody];
    uint8_t ops[kMaxWaitBody];
    uint8_t op1, op2, offset, operand_bank;
    uint16_t operand;
    bool absolute, long_operand;
    int mid, last;  // the code's windows: at 0, mid and last
    uint32_t seen0, seen_mid, seen_last;
    uint64_t pass_clocks_bound;
  };
  struct KeptCheck {
    uint64_t w[3];
    uint32_t step;
    uint64_t write_epoch, read_epoch;
  };
  struct KeptChecks {
    KeptCheck check[kMaxWaitBody];
    int count = 0;
    bool on = false;  // checks are kept aside (the last read moved the live-read epoch)
  };
  // What a light pass did that the next one does again when it reads the
  // same byte: the guest state it started from, the states its checks kept
  // aside, each instruction's cycles and master clocks, the bus charge its
  // last instruction left, the byte it read and whether the unit still stood
  // ahead after its read.
  struct PassRecord {
    uint64_t start[3];
    uint64_t before[kMaxWaitBody][3];
    unsigned cycles[kMaxWaitBody];
    uint64_t delta[kMaxWaitBody];
    uint32_t bus_cycles;
    uint64_t bus_master;
    uint8_t value;
    bool ahead_after_read;
    // The sums over the pass, and whether its instructions share a page.
    uint64_t pass_cycles, pass_delta;
    bool one_page;
  };
  // A load whose fetches and read were made already (a repeated pass that
  // found another byte): the byte, the live-read epoch before the read, the
  // load's cycles.
  struct MadeRead {
    uint8_t value;
    uint64_t read_epoch;
    unsigned cycles;
  };
  static uint32_t wait_code_window(const WaitBody &b, int at);
  TINDRAL_STEP_PHASE bool same_wait_code(const WaitBody &b);
  TINDRAL_STEP_PHASE void keep_check_aside(KeptChecks &k);
  TINDRAL_STEP_PHASE void make_kept_checks(KeptChecks &k);
  // What a wait's instruction notes before it runs, as the interpreter's own
  // step does: the head of the run, the recent and edge logs, the bus timing
  // and the bridge's PC hook.
  TINDRAL_STEP_PHASE void open_wait_instruction(uint32_t at, uint8_t op);
  // And what it notes once it has run and its time is charged: the loop's
  // progress, the previous instruction, the counts.
  TINDRAL_STEP_PHASE void close_wait_instruction(uint32_t at, uint8_t op);
  // The end of a wait's instruction once its registers are made: the bus
  // timing off, its accounting, its time (the master clocks it took, which
  // it returns), then close_wait_instruction.
  TINDRAL_STEP_PHASE uint64_t finish_wait_instruction(uint32_t at, uint8_t op, unsigned cycles);
  template <int kKind, bool kLight>
  TINDRAL_STEP_PHASE void steady_instruction(const WaitBody &b, KeptChecks &k, int idx, uint32_t at,
                                             PassRecord *rec = nullptr, const MadeRead *made = nullptr);
  bool light_pass_fits(const WaitBody &b, bool after_light_pass);
  uint32_t port_address(const WaitBody &b) const;
  bool pass_loop_goes_on(const WaitBody &b, const KeptChecks &k) const;
  bool repeats_may_read() const;
  bool repeat_pass(const WaitBody &b, KeptChecks &k, const PassRecord &rec);
  void end_light_pass();
  [[gnu::noinline]] KeptChecks steady_port_passes(const WaitBody b, KeptChecks kept);
  // A wait in work RAM on a coprocessor's status register (the chip's
  // registers, read without side effects): the body, and what the wait saw at
  // the last boundary between two passes (after the branch back to the load)
  // and of the last quiet pass that left the guest as it found it: the
  // amounts it added, what it left set, the byte it read.
  struct StatusBody {
    uint32_t pc24, branch_pc;
    uint32_t at[kMaxWaitBody];
    uint8_t ops[kMaxWaitBody];
    int lens[kMaxWaitBody];
    int count;
    uint16_t reg;  // the register's offset ($3000-$32FF)
    // The load's operand, and the code's windows as the wait first saw them.
    const uint8_t *code;
    uint32_t read_address;
    uint16_t operand;
    uint8_t operand_bank;
    bool absolute, long_operand;
    int mid, last;
    uint32_t seen0, seen_mid, seen_last;
  };
  // The clocks and counts a pass adds to, at a boundary or as a pass's amounts.
  struct StatusCounts {
    uint64_t clock, cycles, pending, live, vol, outside, estimate, pace;
    static StatusCounts now(const CpuState *c) {
      return {c->master_clock,     c->cpu_cycles,      s_apu_pending_master,       s_continuous_read_epoch,
              s_volatile_read_epoch, s_outside_epoch, g_main_cpu_cycles_estimate, g_apu_pace_cycles_estimate};
    }
    StatusCounts operator-(const StatusCounts &o) const {
      return {clock - o.clock, cycles - o.cycles, pending - o.pending, live - o.live,
              vol - o.vol,     outside - o.outside, estimate - o.estimate, pace - o.pace};
    }
  };
  struct StatusPasses {
    bool seen = false, have_pass = false;
    // The boundary.
    uint64_t words[3];
    StatusCounts at;
    uint64_t quiet, write_epoch, progress_epoch;
    uint32_t steps;
    long total;
    // The pass.
    uint64_t pass_words[3];
    uint8_t value;
    StatusCounts d;
    unsigned cycles_of[kMaxWaitBody];
    uint64_t delta_of[kMaxWaitBody];
    uint8_t open_bus;
    uint32_t bus_note, wlog_pc, cur_pc, bus_cycles;
    uint64_t bus_master;
  };
  // What status_pass made of a pass: the byte it read, each instruction's
  // cycles and master clocks.
  struct StatusPassMade {
    uint8_t value;
    unsigned cycles_of[kMaxWaitBody];
    uint64_t delta_of[kMaxWaitBody];
  };
  // The wait's passes from a boundary the loop reached: status_pass makes
  // them, status_pass_boundary those in bulk, until status_pass leaves an
  // instruction to the loop.
  [[gnu::noinline]] void status_passes(const StatusBody &b, KeptCheck *deferred, int &deferred_count,
                                       bool &defer_checks);
  static bool same_status_code(const StatusBody &b);
  void status_pass_boundary(StatusPasses &p, const StatusBody &b, const StatusPassMade *made, KeptCheck *deferred,
                            int deferred_count, bool defer_checks);
  void status_passes_in_bulk(StatusPasses &p, const StatusBody &b, KeptCheck *deferred, int deferred_count);
  bool status_pass(const StatusBody &b, KeptCheck *deferred, int &deferred_count, bool &defer_checks,
                   StatusPassMade &made);
  TINDRAL_STEP_PHASE int scheduler_points(uint32_t pc24);
  TINDRAL_STEP_PHASE uint8_t record_step(uint32_t pc24, bool off_flow);
  void report_step(uint32_t pc24, uint8_t op);
  TINDRAL_STEP_PHASE void execute(uint32_t pc24, uint8_t op);
  TINDRAL_STEP_PHASE int after_execute(uint32_t pc24, uint8_t op);
  TINDRAL_STEP_PHASE int transfers(uint32_t pc24, uint8_t op);
  int call_bounce(uint32_t pc24, uint8_t op);
#undef TINDRAL_STEP_PHASE

  const RunSwitches &sw;
  CpuState *const cpu_arg_;
  const uint32_t entry;
  const uint16_t exit_s;
  uint32_t *const out_first_arg_;
  uint32_t *const out_return_arg_;
  const int32_t sched_mode_arg_;
  const int resume_arg_;
  const uint32_t *const stop_pcs_arg_;
  const int stop_count_arg_;
  const int interrupt_arg_;

  Interp816 in;
  // The yield PC this run checks (its own), or the enclosing scheduler's for a nested hand-off.
  uint32_t yield_cmp = kNoPc;
  bool nested = false;
  uint32_t handoff_cmp = kNoPc;
  uint16_t handoff_flag_addr = 0;
  uint8_t handoff_want = 0;
  bool policy_bounce = false;
  bool block_hook_ = false, coprocessors_ = false, sa1_board_ = false, audible_ = false;
  // An interrupt handler a frame driver runs (not one translated code runs
  // through a tier dispatch): it stops where the frame's time runs out, and
  // goes on from there in the next frame, as the console's CPU would.
  bool frame_interrupt_ = false;
  // Inside the wait fast path on a SuperFX board with IRQs masked, the chip is
  // brought up to the CPU's time only where something looks at it (the wait's
  // read, the path's end), not after each instruction: nothing else in the
  // wait can see it, and a sync to a later time runs what syncs to the times
  // between would have run.
  bool coproc_sync_deferred = false, coproc_sync_owed = false;
  void settle_coprocessors() {
    if (!coproc_sync_owed) return;
    coproc_sync_owed = false;
    cart_sync_coprocessors(s_cart, cpu()->master_clock);
  }

  uint64_t seen_write_epoch = 0;
  uint64_t seen_progress_epoch = 0;
  uint32_t steps = 0;  // restarted on progress (until quiescent) and after bounces (resume)
  long total = 0;      // every step of this run
  InterpTraceItem head[8];
  int head_count = 0;
  InterpTraceItem trace[256];
  uint32_t prev_pc = 0, expect_pc = 0;
  uint8_t prev_op = 0;
  const uint8_t *op_at = nullptr;  // the step's opcode byte where a page maps it
  bool plain_steps_ = false;
  uint64_t plain_epoch_ = ~uint64_t(0);
  bool have_prev = false;

  idle_detail::IdleSwitches idle;
  bool poll_gate = false;
  bool wait_fp_allowed = false;
  // Whether any of the scheduler's points can stop a step of this run (most
  // runs have none, and their steps skip them with one test).
  bool scheduler_points_armed = false;
  uint32_t step_cap = 0;
  idle_detail::Quiescence quiescence;
  idle_detail::PollSnapshots polls;
  // The last loop head whose code is not a wait (at this accumulator width):
  // short ordinary loops come back to it every pass.
  uint32_t plain_loop_pc = kNoPc;
  uint8_t plain_loop_m = 0;
};

template <bool kDiag, bool kLean>
RunCore<kDiag, kLean>::RunCore(const RunSwitches &sw, CpuState *cpu_arg, uint32_t entry, uint16_t exit_s,
                               uint32_t *out_first_arg, uint32_t *out_return_arg, int32_t sched_mode_arg,
                               int resume_arg, const uint32_t *stop_pcs_arg, int stop_count_arg, int interrupt_arg)
    : sw(sw),
      cpu_arg_(cpu_arg),
      entry(entry & 0xFFFFFF),
      exit_s(exit_s),
      out_first_arg_(out_first_arg),
      out_return_arg_(out_return_arg),
      sched_mode_arg_(sched_mode_arg),
      resume_arg_(resume_arg),
      stop_pcs_arg_(stop_pcs_arg),
      stop_count_arg_(stop_count_arg),
      interrupt_arg_(interrupt_arg) {
  interp816_init_in_place(&in, cpu(), bridge_bus_read, bridge_bus_write);
  in.read_word = bridge_bus_read_word;
  in.write_word = bridge_bus_write_word;
  if (bus_short_cuts_active()) in.read_pair = bridge_bus_read_pair;
  in.pea_c2ae_clears_y = 1;
  sync_cpu_to_interp(cpu(), &in);
  in.k = uint8_t(entry >> 16);
  in.pc = uint16_t(entry);

  yield_cmp = (scheduler() && !until_quiescent()) ? uint32_t(sched_mode()) & 0x7FFFFF : kNoPc;
  nested = plain() && s_nest.sched_depth > 0 && s_nest.bridge_depth >= 2 && s_nest.yield_pc != 0 &&
           s_nest.yield_pc != kInterpSchedUntilQuiescent;
  handoff_cmp = nested ? uint32_t(s_nest.yield_pc) & 0x7FFFFF : kNoPc;
  handoff_flag_addr = s_nest.yield_flag_addr;
  handoff_want = s_nest.yield_flag_value;
  policy_bounce = !scheduler() || bounce_allowed_in_scheduler();
  block_hook_ = !kLean && debug_block_enter_installed();
  coprocessors_ = !kLean && has_coprocessor(s_cart);
  sa1_board_ = !kLean && s_cart && s_cart->type == kCartSa1 && s_cart->sa1;

  frame_interrupt_ = !kLean && interrupt() && s_nest.bridge_depth == 1;
  audible_ = !kLean && watch_audible(entry);
  if (audible())
    std::fprintf(stderr, "[ibr] ENTER frame=%d pc=$%06X s_exit=$%04X cpu->S=$%04X\n", int(snes_frame_counter), entry,
                 exit_s, cpu()->s);
  interp_edge_note(0, entry, kEdgeEntry, 0, cpu()->s);


  seen_write_epoch = g_interp_bridge_write_epoch;
  seen_progress_epoch = s_dynamic_progress_epoch;
  settle_beam_for_outside();

  idle = idle_switches_cached();
  poll_gate = idle.pollgate && ((scheduler() && !until_quiescent()) || nested);
  wait_fp_allowed = until_quiescent() && idle.wait_fp && !sw.wlog_state && !(stop_count() > 0 && stop_pcs()) &&
                    !sw.trace && !sw.dtrace && s_cart &&
                    (s_cart->type == kCartLoRom || s_cart->type == kCartHiRom || s_cart->type == kCartSuperFx);
  if (until_quiescent()) quiescence.clear();
  polls.clear();
  scheduler_points_armed =
      poll_gate || yield_cmp != kNoPc || handoff_cmp != kNoPc || (stop_count() > 0 && stop_pcs());
  step_cap = sw.step_cap;
}

// Every exit copies the registers back; most also bring the audio unit up to date.
template <bool kDiag, bool kLean>
int RunCore<kDiag, kLean>::finish(int result, bool flush) {
  settle_beam_for_outside();
  sync_interp_to_cpu(&in, cpu());
  if (flush) bridge_apu_flush(cpu());
  return result;
}

template <bool kDiag, bool kLean>
int RunCore<kDiag, kLean>::stop_at(uint32_t pc, int site) {
  lle_resume_set(pc, site, in.s);
  return finish(kInterpRunDone, true);
}

// The stable-poll and joypad-wait stops: a scheduler run yields to the
// target; a nested run arms an unwind to it owned by the enclosing run.
template <bool kDiag, bool kLean>
int RunCore<kDiag, kLean>::cooperative_yield(uint32_t target, int site) {
  if (nested) {
    interp_resume_note(s_lle_unwind_active ? s_lle_unwind_pc24 : 0, target, in.s, uint8_t(site), kResumeUnwindArm);
    arm_unwind(target, s_nest.bridge_depth - 1, false);
  } else {
    lle_resume_set(target, site, in.s);
  }
  return finish(kInterpRunDone, true);
}

// One instruction's time: bus clocks by region plus 6 per internal cycle,
// the refresh charge, the beam and the coprocessors, the pending audio.
template <bool kDiag, bool kLean>
uint64_t RunCore<kDiag, kLean>::charge(unsigned cycles) {
  CpuState *const c = cpu();
  if (cycles < 1) cycles = 1;
  const uint32_t internal = cycles > s_bus_cycles ? cycles - s_bus_cycles : 0;
  const uint64_t delta = s_bus_master + uint64_t(internal) * 6;
  const uint64_t before = c->master_clock;  // where the last charge left the chips
  uint64_t now = before + delta;
  c->master_clock = now;
  ++g_interp_bridge_steps;
  c->cpu_cycles += cycles;  // (the refresh charge does not look at it)
  if (now < s_quiet_until) {
    s_beam_owed = true;  // (only the main CPU's run has a horizon)
  } else {
    if (main_cpu()) {
      snes_refresh_charge_step(now);  // the refresh charge keeps the system clock
      now = c->master_clock;
    }
    if (g_snes && !snes_sync_within_stretch(g_snes, now)) {
      // The beam's events (HDMA's reads of cartridge space) find the chips
      // where the last charge brought them.
      if (coproc_sync_owed) {
        coproc_sync_owed = false;
        cart_sync_coprocessors(s_cart, before);
      }
      snes_sync_master_clock(g_snes, now);
    }
    s_beam_owed = false;
    if (main_cpu() && g_snes && g_snes->master_clock <= now && s_beam_catch_up_where_looked_at)
      s_quiet_until = std::min(snes_stretch_horizon(g_snes), snes_refresh_quiet_horizon());
  }
  c->last_coproc_sync = now;
  if (coprocessors()) {
    if (coproc_sync_deferred) coproc_sync_owed = true;
    else cart_sync_coprocessors(s_cart, now);
  }
  const bool sa1_timeline = sa1_board() && !rtl_apu_extended_frame_timing() && rtl_apu_frame_timeline_active();
  if (!sa1_timeline) {
    s_apu_pending_master += delta;
    if (s_apu_pending_master >= sw.flush_thresh) bridge_apu_flush(cpu());
  }
  return delta;
}

// charge() inside a light pass of a port wait: the refresh charge and the
// beam are brought up once, where the pass ends (or is left), which leaves
// them as stepping them after every instruction does while no line's refresh
// falls due and the beam stays inside one stretch (snes_refresh_charge_quiet_through,
// snes_sync_stays_within_stretch); the pending audio clocks stay below the
// flush threshold all pass. The main CPU's own run, with no coprocessor.
template <bool kDiag, bool kLean>
uint64_t RunCore<kDiag, kLean>::charge_in_light_pass(unsigned cycles) {
  CpuState *const c = cpu();
  if (cycles < 1) cycles = 1;
  const uint32_t internal = cycles > s_bus_cycles ? cycles - s_bus_cycles : 0;
  const uint64_t delta = s_bus_master + uint64_t(internal) * 6;
  const uint64_t now = c->master_clock + delta;
  c->master_clock = now;
  ++g_interp_bridge_steps;
  c->cpu_cycles += cycles;
  c->last_coproc_sync = now;
  s_apu_pending_master += delta;
  return delta;
}

// A write, or a live read that saw a new value, restarts the step count.
template <bool kDiag, bool kLean>
void RunCore<kDiag, kLean>::progress() {
  if (g_interp_bridge_write_epoch != seen_write_epoch || s_dynamic_progress_epoch != seen_progress_epoch) {
    bridge_apu_flush_deferrable(cpu());
    seen_write_epoch = g_interp_bridge_write_epoch;
    seen_progress_epoch = s_dynamic_progress_epoch;
    steps = 0;
  }
}

template <bool kDiag, bool kLean>
bool RunCore<kDiag, kLean>::quiescent(uint32_t step) {
  return quiescence.repeats(in, step, g_interp_bridge_write_epoch, s_continuous_read_epoch);
}

// The generic wait fast path: LDA, CMP or BIT of a direct-page or absolute
// operand (LDA and CMP also of a long one), up to two immediate ANDs or CMPs
// (the sound-port handshake's LDA $2140 / AND #$7F / CMP #n / BNE), and a
// conditional branch back to the first, run inline with the interpreter's
// costs and bus accesses. The loop runs from ROM, or from work RAM (as a
// SuperFX program's wait for the chip's stop does, the chip owning the ROM).
// Returns kGoOn when it did not apply (the step goes on), kNextStep when it
// ran and left (the next step starts afresh), else the run's result.
template <bool kDiag, bool kLean>
int RunCore<kDiag, kLean>::wait_fast_path(uint32_t pc24) {
  if (!have_prev) return kGoOn;
  if (pc24 == plain_loop_pc && in.flag_m == plain_loop_m) return kGoOn;
  const auto not_a_wait = [&] {
    plain_loop_pc = pc24;
    plain_loop_m = in.flag_m;
    return kGoOn;
  };
  if (in.irq_wanted || in.nmi_wanted || in.waiting || in.stopped || in.flag_e || g_tier2_capture_active) return kGoOn;
  if ((pc24 & 0xFFFF) > 0xFFFB) return kGoOn;
  const uint8_t bank = uint8_t(pc24 >> 16);
  const uint32_t bank24 = pc24 & 0xFF0000;
  // Work RAM's bytes are fetched through the bus as the interpreter fetches
  // them (low work RAM is live state); ROM's cost their region's time. A
  // SuperFX board's ROM is read through its memory map (the chip may own it).
  const bool wram_code = (bank & 0xFE) == 0x7E || ((bank & 0x40) == 0 && (pc24 & 0xFFFF) < 0x2000);
  if (wram_code && !(cpu()->ram && g_snes && g_snes->wram == cpu()->ram)) return not_a_wait();
  if (!wram_code && s_cart->type == kCartSuperFx) return not_a_wait();
  const auto code_ptr = [&](uint16_t off) -> const uint8_t * {
    if ((bank & 0xFE) == 0x7E) return cpu()->ram + (uint32_t(bank & 1) << 16) + off;
    if (wram_code) return off < 0x2000 ? cpu()->ram + off : nullptr;
    return cart_getRomPtr(s_cart, bank, off);
  };
  const uint8_t *code = code_ptr(uint16_t(pc24));
  if (!code) return not_a_wait();
  // Whether the body's bytes up to offset k are one stretch of memory in the bank.
  const auto contiguous = [&](int k) {
    return (pc24 & 0xFFFF) + uint32_t(k) <= 0xFFFF && code_ptr(uint16_t(pc24 + k)) == code + k;
  };
  const uint8_t op1 = code[0];
  // dp: LDA, CMP, BIT (2 bytes); abs: LDA, CMP, BIT (3 bytes, the data bank's);
  // long: LDA, CMP (4 bytes).
  const bool absolute = op1 == 0xAD || op1 == 0xCD || op1 == 0x2C;
  const bool long_operand = op1 == 0xAF || op1 == 0xCF;
  if (!absolute && !long_operand && op1 != 0xA5 && op1 != 0xC5 && op1 != 0x24) return not_a_wait();
  const int len = long_operand ? 4 : absolute ? 3 : 2;
  if (!contiguous(len + 1)) return not_a_wait();
  const uint16_t operand = absolute || long_operand ? uint16_t(code[1] | code[2] << 8) : code[1];
  const uint8_t operand_bank = long_operand ? code[3] : 0;
  // The instructions of the body: their offsets from the first, opcodes and lengths.
  constexpr int kMaxBody = 4;
  int at_off[kMaxBody] = {0};
  uint8_t ops[kMaxBody] = {op1};
  int lens[kMaxBody] = {len};
  int count = 1, pos = len;
  const int imm_len = in.flag_m ? 2 : 3;  // no instruction of the body changes M
  while (count < kMaxBody - 1 && (code[pos] == 0x29 || code[pos] == 0xC9) && contiguous(pos + imm_len + 1)) {
    at_off[count] = pos;
    ops[count] = code[pos];
    lens[count++] = imm_len;
    pos += imm_len;
  }
  const int branch_at = count;
  at_off[branch_at] = pos;
  lens[branch_at] = 2;
  const int body = pos + 2;
  const uint8_t op2 = code[pos], offset = code[pos + 1];
  ops[branch_at] = op2;
  bool taken;
  if (offset != uint8_t(-body) || !branch_taken(op2, in, &taken)) return not_a_wait();
  const uint32_t branch_pc = bank24 | uint16_t(pc24 + pos);
  if (prev_pc != branch_pc) return kGoOn;
  for (int k = 0; k <= branch_at; ++k) {
    const uint32_t a = bank24 | uint16_t(pc24 + at_off[k]);
    // Hooked instructions are interpreted, each one with its hooks.
    if (interp_wait_fp_special_pc(a) || interp_hooks_detail::may_have_hook(a)) return kGoOn;
  }
  // The body (4 to 11 bytes) as three overlapping 4-byte windows, which
  // together cover every byte: the code is compared at every instruction.
  static_assert(kMaxBody == 4, "three windows cover at most 12 bytes");
  const int mid = (body - 4) / 2, last = body - 4;
  const auto window = [&](int at) {
    uint32_t v;
    std::memcpy(&v, code + at, 4);
    return v;
  };
  const uint32_t seen0 = window(0), seen_mid = window(mid), seen_last = window(last);
  const auto same_code = [&] {
    return ((window(0) ^ seen0) | (window(mid) ^ seen_mid) | (window(last) ^ seen_last)) == 0;
  };
  // Quiescence checks made after a read that moved the live-read epoch are
  // kept aside: the next such read empties the ring of what they would have
  // recorded, and none of them can find a repeat (the ring, emptied by the
  // read, then sees each of the body's PCs once). They are made, in their
  // order and with their epochs, only when the path leaves before that read.
  using DeferredCheck = KeptCheck;
  DeferredCheck deferred[kMaxBody];
  int deferred_count = 0;
  bool defer_checks = false;
  const auto make_deferred_checks = [&] {
    for (int k = 0; k < deferred_count; ++k) {
      const DeferredCheck &d = deferred[k];
      quiescence.repeats(d.w, d.step, d.write_epoch, d.read_epoch);
    }
    deferred_count = 0;
  };
  const auto leave = [&](int result) {
    make_deferred_checks();
    return result;
  };
  // The body's instruction at each offset from the first (-1 between them),
  // and what each one's opcode and operand fetches cost. Nothing the body
  // does changes the ROM's access time, so these hold for the whole run.
  int8_t idx_at[16];
  std::memset(idx_at, -1, sizeof idx_at);
  int fetch_cost[kMaxBody] = {0};
  for (int k = 0; k <= branch_at; ++k) {
    idx_at[at_off[k]] = int8_t(k);
    for (int b = 0; b < lens[k]; ++b) fetch_cost[k] += region_speed(bank24 | uint16_t(pc24 + at_off[k] + b));
  }
  // The body's instruction at a PC, or -1 when the PC is not one of them.
  const auto index_of = [&](uint32_t a) {
    if ((a & 0xFF0000) != bank24) return kGoOn;
    const unsigned off = uint16_t(a - pc24);
    return off < unsigned(body) ? int(idx_at[off]) : -1;
  };
  // Whether the wait reads an audio port byte from ROM code (which cannot
  // change under it): then the audio unit may run ahead of it. Nothing the
  // body does changes the operand's address (the bank, D and M stay).
  const uint32_t read_address = long_operand ? uint32_t(operand_bank) << 16 | operand
                                : absolute   ? uint32_t(in.db) << 16 | operand
                                             : uint16_t(in.d + operand);
  const bool port_operand = in.flag_m && (read_address >> 16 & 0x40) == 0 && uint16_t(read_address - 0x2140) < 0x40;
  const bool reads_port = port_operand && !wram_code && s_cart->type != kCartSuperFx;
  // The operand's byte read: a port's without the decoding.
  uint8_t (*const read_byte)(void *, uint32_t) = port_operand ? bridge_bus_read_audio_port : bridge_bus_read;
  // Whether the wait reads a coprocessor's status register from work RAM
  // code (a SuperFX program's wait for the chip's stop; never in the lean run,
  // which has no coprocessor) with IRQs masked:
  // then its passes are made by status_pass, and those that repeat the last
  // quiet one in bulk (status_pass_boundary). The register's read has no side
  // effect ($3031's clears the chip's IRQ flag) and goes the memory map's
  // long way.
  const uint16_t status_reg = uint16_t(read_address);
  const bool status_wait = !kLean && s_status_passes_in_bulk && wram_code && s_cart->type == kCartSuperFx && s_cart->superfx &&
                           in.flag_m && in.flag_i && main_cpu() && !block_hook() && !idle.wait_fp_stats &&
                           !(kDiag && sw.pctrace > 0) && (read_address >> 16 & 0x40) == 0 && status_reg >= 0x3000 &&
                           status_reg < 0x3300 && status_reg != 0x3031 && !mapped_byte(s_fast_pages, read_address);
  StatusBody status_body;
  if (status_wait) {
    status_body.pc24 = pc24;
    status_body.branch_pc = branch_pc;
    status_body.count = branch_at + 1;
    status_body.reg = status_reg;
    for (int k = 0; k <= branch_at; ++k) {
      status_body.at[k] = bank24 | uint16_t(pc24 + at_off[k]);
      status_body.ops[k] = ops[k];
      status_body.lens[k] = lens[k];
    }
    status_body.code = code;
    status_body.read_address = read_address;
    status_body.operand = operand;
    status_body.operand_bank = operand_bank;
    status_body.absolute = absolute;
    status_body.long_operand = long_operand;
    status_body.mid = mid;
    status_body.last = last;
    status_body.seen0 = seen0;
    status_body.seen_mid = seen_mid;
    status_body.seen_last = seen_last;
  }
  // Whether an instruction's end may have more to do: the statistics line,
  // the hand-off to the steady passes or to the status passes (one test for all).
  const bool tail_work = idle.wait_fp_stats || (reads_port && s_steady_port_passes) || status_wait;
  const auto steady_hand_off = [&] {
    WaitBody b{};
    b.code = code;
    b.pc24 = pc24;
    b.bank24 = bank24;
    b.branch_pc = branch_pc;
    b.branch_at = branch_at;
    int fetch_clocks = 0;
    for (int k = 0; k <= branch_at; ++k) {
      b.at_off[k] = at_off[k];
      b.lens[k] = lens[k];
      b.ops[k] = ops[k];
      b.fetch_cost[k] = fetch_cost[k];
      fetch_clocks += fetch_cost[k];
    }
    b.op1 = op1;
    b.op2 = op2;
    b.offset = offset;
    b.operand = operand;
    b.operand_bank = operand_bank;
    b.absolute = absolute;
    b.long_operand = long_operand;
    b.mid = mid;
    b.last = last;
    b.seen0 = seen0;
    b.seen_mid = seen_mid;
    b.seen_last = seen_last;
    b.pass_clocks_bound = uint64_t(fetch_clocks) + kSlowestAccessClocks + 2 * kInternalCycleClocks;
    KeptChecks kept;
    static_assert(sizeof kept.check[0] == sizeof deferred[0], "the kept checks cross as they are");
    std::memcpy(kept.check, deferred, sizeof deferred);
    kept.count = deferred_count;
    kept.on = defer_checks;
    kept = steady_port_passes(b, kept);
    std::memcpy(deferred, kept.check, sizeof deferred);
    deferred_count = kept.count;
    defer_checks = kept.on;
  };
  coproc_sync_deferred = wram_code && s_cart && s_cart->type == kCartSuperFx && in.flag_i && !block_hook();
  settle_beam_for_outside();  // (the light passes look at the beam)
  bool first = true;
  for (;;) {
    const uint32_t at = pc_of(in);
    const int idx = index_of(at);
    if (!first) {
      if (idx < 0) return leave(kNextStep);
      if (!same_code()) return leave(kNextStep);
      if (interp_hooks_detail::may_have_hook(at) || g_tier2_capture_active || (kDiag && sw.pctrace > 0) ||
          steps >= step_cap)
        return leave(kNextStep);
    }
    // The run loop made this step's checks before the first iteration.
    if (!first) {
      if (block_hook()) {
        settle_beam_for_outside();
        sync_interp_to_cpu(&in, cpu());
        debug_on_block_enter(at, in.a, in.x, in.y);
        sync_cpu_to_interp(cpu(), &in);
        if (pc_of(in) != at) return leave(kNextStep);
      }
      if (steps != 0 && !in.flag_i && irq_line_raised<kLean>()) return leave(stop_at(at, kResumeIrqPending));
      if (s_lle_master_deadline != 0 && cpu()->master_clock >= s_lle_master_deadline)
        return leave(stop_at(at, kResumeDeadline));
      if (defer_checks) {
        DeferredCheck &d = deferred[deferred_count++];
        idle_detail::Quiescence::words(in, d.w);
        d.step = steps;
        d.write_epoch = g_interp_bridge_write_epoch;
        d.read_epoch = s_continuous_read_epoch;
      } else if (quiescent(steps)) {
        s_lle_quiescent_yield = 1;
        return stop_at(at, kResumeQuiescent);
      }
    }
    first = false;
    const uint8_t op = ops[idx];
    open_wait_instruction(at, op);
    // The opcode and operand fetches cost their region's time, as interpreted.
    const int bytes = lens[idx];
    if (wram_code) {
      bus_read_run(cpu(), bank24 | uint16_t(at), bytes);
    } else {
      s_bus_cycles += unsigned(bytes);
      s_bus_master += uint64_t(fetch_cost[idx]);
    }
    const uint32_t next_pc = bank24 | uint16_t(at + bytes);
    unsigned cycles;
    if (idx == 0) {
      uint32_t addr, addr_hi;
      if (long_operand) {
        cpu()->open_bus = operand_bank;
        if (s_cart) s_cart->cpu_bus_note = (at & 0xFF0000) | uint16_t(at + 3);
        addr = uint32_t(operand_bank) << 16 | operand;
        addr_hi = (addr + 1) & 0xFFFFFF;
        cycles = 5 + (in.flag_m ? 0 : 1);
      } else if (absolute) {
        // What the operand fetch leaves on the bus, which an I/O read's open bits show.
        cpu()->open_bus = uint8_t(operand >> 8);
        if (s_cart) s_cart->cpu_bus_note = (at & 0xFF0000) | uint16_t(at + 2);
        addr = (uint32_t(in.db) << 16 | operand) & 0xFFFFFF;
        addr_hi = (addr + 1) & 0xFFFFFF;
        cycles = 4 + (in.flag_m ? 0 : 1);
      } else {
        addr = uint16_t(in.d + operand);
        addr_hi = uint16_t(addr + 1);
        cycles = 3 + ((in.d & 0xFF) ? 1 : 0) + (in.flag_m ? 0 : 1);
      }
      const uint64_t read_epoch = s_continuous_read_epoch;
      settle_coprocessors();  // the read may see the chip
      uint16_t v;
      if (in.flag_m) {
        v = read_byte(cpu(), addr);
      } else if (!bridge_bus_read_word(cpu(), addr, addr_hi, &v)) {
        const uint8_t lo = bridge_bus_read(cpu(), addr);
        v = uint16_t(lo | bridge_bus_read(cpu(), addr_hi) << 8);
      }
      if (s_continuous_read_epoch != read_epoch) {
        deferred_count = 0;  // what they would have recorded is gone
        defer_checks = true;
      } else {
        make_deferred_checks();
        defer_checks = false;
      }
      if (op1 == 0x24 || op1 == 0x2C) {
        const uint16_t mask = in.flag_m ? 0xFF : 0xFFFF;
        in.flag_z = (in.a & v & mask) == 0;
        in.flag_n = (v >> (in.flag_m ? 7 : 15)) & 1;
        in.flag_v = (v >> (in.flag_m ? 6 : 14)) & 1;
      } else if (op1 == 0xA5 || op1 == 0xAD || op1 == 0xAF) {
        load_accumulator(in, v);
      } else {
        compare_accumulator(in, v);
      }
      in.pc = uint16_t(next_pc);
      expect_pc = next_pc;
    } else if (idx < branch_at) {
      // AND or CMP immediate: the operand bytes are the last the bus saw.
      const int k = at_off[idx] + 1;
      const uint16_t v = in.flag_m ? code[k] : uint16_t(code[k] | code[k + 1] << 8);
      cycles = in.flag_m ? 2 : 3;
      cpu()->open_bus = code[k + (in.flag_m ? 0 : 1)];
      if (s_cart) s_cart->cpu_bus_note = bank24 | uint16_t(at + bytes - 1);
      if (op == 0x29) {
        load_accumulator(in, uint16_t(in.a & (in.flag_m ? (v | 0xFF00) : v)));
      } else {
        compare_accumulator(in, v);
      }
      in.pc = uint16_t(next_pc);
      expect_pc = next_pc;
    } else {
      branch_taken(op2, in, &taken);
      cycles = taken ? 3 : 2;
      cpu()->open_bus = offset;  // the last byte the branch fetched
      if (s_cart) s_cart->cpu_bus_note = (at & 0xFF0000) | uint16_t(at + 1);
      in.pc = taken ? uint16_t(pc24) : uint16_t(at + 2);
      expect_pc = next_pc;
      // Back to the port's read with the bytes it read: the wait goes on
      // until they change or the run's time ends.
      if (taken && reads_port && !g_apu_deferral.ahead &&
          s_lle_master_deadline > cpu()->master_clock + kPortWaitLookAheadMargin && port_wait_may_look_ahead(in.flag_i))
        rtl_apu_look_ahead(s_lle_master_deadline - kPortWaitLookAheadMargin);
    }
    finish_wait_instruction(at, op, cycles);
    if (!tail_work) continue;
    if (idle.wait_fp_stats && s_wait_fp_insns / 4194304 != s_wait_fp_reported) {
      s_wait_fp_reported = s_wait_fp_insns / 4194304;
      std::fprintf(stderr, "[wait-fastpath] %llu instructions so far, frame %d\n",
                   (unsigned long long)s_wait_fp_insns, int(snes_frame_counter));
    }
    // Back at the port's read with the unit ahead: the steady passes, handed
    // copies of the body and of the checks kept aside (so that this loop's
    // own stay in its registers), which come back as they leave them.
    if (reads_port && idx == branch_at && s_steady_port_passes && g_apu_deferral.ahead && in.pc == uint16_t(pc24))
      steady_hand_off();
    // Back at the status register's read: the passes that repeat the last
    // quiet one, in bulk.
    if (status_wait && idx == branch_at && in.pc == uint16_t(pc24))
      status_passes(status_body, deferred, deferred_count, defer_checks);
  }
}

template <bool kDiag, bool kLean>
uint32_t RunCore<kDiag, kLean>::wait_code_window(const WaitBody &b, int at) {
  uint32_t v;
  std::memcpy(&v, b.code + at, 4);
  return v;
}

template <bool kDiag, bool kLean>
bool RunCore<kDiag, kLean>::same_wait_code(const WaitBody &b) {
  return ((wait_code_window(b, 0) ^ b.seen0) | (wait_code_window(b, b.mid) ^ b.seen_mid) |
          (wait_code_window(b, b.last) ^ b.seen_last)) == 0;
}

// Quiescence checks made after a read that moved the live-read epoch are kept
// aside: the next such read empties the ring of what they would have
// recorded, and none of them can find a repeat (the ring, emptied by the read,
// then sees each of the body's PCs once). They are made, in their order and
// with their epochs, only when the path leaves before that read.
template <bool kDiag, bool kLean>
void RunCore<kDiag, kLean>::keep_check_aside(KeptChecks &k) {
  KeptCheck &d = k.check[k.count++];
  idle_detail::Quiescence::words(in, d.w);
  d.step = steps;
  d.write_epoch = g_interp_bridge_write_epoch;
  d.read_epoch = s_continuous_read_epoch;
}

template <bool kDiag, bool kLean>
void RunCore<kDiag, kLean>::make_kept_checks(KeptChecks &k) {
  for (int i = 0; i < k.count; ++i) {
    const KeptCheck &d = k.check[i];
    quiescence.repeats(d.w, d.step, d.write_epoch, d.read_epoch);
  }
  k.count = 0;
}

template <bool kDiag, bool kLean>
void RunCore<kDiag, kLean>::open_wait_instruction(uint32_t at, uint8_t op) {
  if (head_count < 8) head[head_count++] = {at, op};
  interp_recent_note(at, snes_frame_counter, in.s, op);
  if (have_prev && at != expect_pc)
    interp_edge_note_fast(prev_pc, at, kInterpEdgeKind[prev_op], prev_op, in.s, snes_frame_counter);
  s_bus_timing_active = 1;
  s_bus_cycles = 0;
  s_bus_master = 0;
  g_interp_wlog_pc24 = at;
  cpu()->last_coproc_sync = cpu()->master_clock;
  if (g_interp_bridge_pc_hook) {
    settle_beam_for_outside();
    g_interp_bridge_pc_hook(at, in.flag_m, in.flag_x);
  }
}

template <bool kDiag, bool kLean>
uint64_t RunCore<kDiag, kLean>::finish_wait_instruction(uint32_t at, uint8_t op, unsigned cycles) {
  s_bus_timing_active = 0;
  g_interp816_cur_pc = at;
  interp816_account_external(at, cycles);
  const uint64_t delta = charge(cycles);
  close_wait_instruction(at, op);
  return delta;
}

template <bool kDiag, bool kLean>
void RunCore<kDiag, kLean>::close_wait_instruction(uint32_t at, uint8_t op) {
  progress();
  prev_pc = at;
  prev_op = op;
  have_prev = true;
  ++total;
  if (steps == 0 && out_first()) *out_first() = pc_of(in);
  ++steps;
  ++s_wait_fp_insns;
}

// One instruction of a steady pass, the body's idx-th, at `at`: what the
// loop's own step does for it (its notes, its fetches and bus accesses as
// interpreted, its registers, then its time), for a body in ROM reading an
// 8-bit port. (The loop keeps its steps inline: sharing these moved its
// registers to the stack and cost every other wait.) kKind is the
// instruction's kind; kLight charges it as a light pass does.
template <bool kDiag, bool kLean>
template <int kKind, bool kLight>
void RunCore<kDiag, kLean>::steady_instruction(const WaitBody &b, KeptChecks &k, int idx, uint32_t at,
                                               PassRecord *rec, const MadeRead *made) {
  const uint8_t op = b.ops[idx];
  const uint32_t bank24 = b.bank24;
  const int bytes = b.lens[idx];
  if (!made) {
    open_wait_instruction(at, op);
    // The opcode and operand fetches cost their region's time, as interpreted.
    s_bus_cycles += unsigned(bytes);
    s_bus_master += uint64_t(b.fetch_cost[idx]);
  }
  const uint32_t next_pc = bank24 | uint16_t(at + bytes);
  // load_accumulator and compare_accumulator with the 8-bit accumulator.
  const auto load8 = [this](uint8_t v) {
    in.a = uint16_t((in.a & 0xFF00) | v);
    in.flag_z = v == 0;
    in.flag_n = v >> 7;
  };
  const auto compare8 = [this](uint8_t v) {
    const uint8_t a = uint8_t(in.a);
    in.flag_c = a >= v;
    in.flag_z = a == v;
    in.flag_n = uint8_t(a - v) >> 7;
  };
  unsigned cycles;
  if constexpr (kKind == kLoad) {
    uint64_t read_epoch;
    uint8_t v;
    if (made) {
      cycles = made->cycles;
      read_epoch = made->read_epoch;
      v = made->value;
    } else {
      uint32_t addr;
      if (b.long_operand) {
        cpu()->open_bus = b.operand_bank;
        if (s_cart) s_cart->cpu_bus_note = (at & 0xFF0000) | uint16_t(at + 3);
        addr = uint32_t(b.operand_bank) << 16 | b.operand;
        cycles = 5;
      } else if (b.absolute) {
        // What the operand fetch leaves on the bus, which an I/O read's open bits show.
        cpu()->open_bus = uint8_t(b.operand >> 8);
        if (s_cart) s_cart->cpu_bus_note = (at & 0xFF0000) | uint16_t(at + 2);
        addr = (uint32_t(in.db) << 16 | b.operand) & 0xFFFFFF;
        cycles = 4;
      } else {
        addr = uint16_t(in.d + b.operand);
        cycles = 3 + ((in.d & 0xFF) ? 1 : 0);
      }
      read_epoch = s_continuous_read_epoch;
      v = bridge_bus_read_audio_port(cpu(), addr);
    }
    if (rec) {
      rec->value = v;
      rec->ahead_after_read = g_apu_deferral.ahead;
    }
    if (s_continuous_read_epoch != read_epoch) {
      k.count = 0;  // what they would have recorded is gone
      k.on = true;
    } else {
      make_kept_checks(k);
      k.on = false;
    }
    if (b.op1 == 0x24 || b.op1 == 0x2C) {
      in.flag_z = (in.a & v) == 0;
      in.flag_n = v >> 7;
      in.flag_v = (v >> 6) & 1;
    } else if (b.op1 == 0xA5 || b.op1 == 0xAD || b.op1 == 0xAF) {
      load8(v);
    } else {
      compare8(v);
    }
    in.pc = uint16_t(next_pc);
    expect_pc = next_pc;
  } else if constexpr (kKind == kImmediate) {
    // AND or CMP immediate: the operand byte is the last the bus saw.
    const uint8_t v = b.code[b.at_off[idx] + 1];
    cycles = 2;
    cpu()->open_bus = v;
    if (s_cart) s_cart->cpu_bus_note = bank24 | uint16_t(at + bytes - 1);
    if (op == 0x29) {
      load8(uint8_t(in.a) & v);
    } else {
      compare8(v);
    }
    in.pc = uint16_t(next_pc);
    expect_pc = next_pc;
  } else {
    bool taken;
    branch_taken(b.op2, in, &taken);
    cycles = taken ? 3 : 2;
    cpu()->open_bus = b.offset;  // the last byte the branch fetched
    if (s_cart) s_cart->cpu_bus_note = (at & 0xFF0000) | uint16_t(at + 1);
    in.pc = taken ? uint16_t(b.pc24) : uint16_t(at + 2);
    expect_pc = next_pc;
    // Back to the port's read with the bytes it read: the wait goes on
    // until they change or the run's time ends.
    if (taken && !g_apu_deferral.ahead && s_lle_master_deadline > cpu()->master_clock + kPortWaitLookAheadMargin &&
        port_wait_may_look_ahead(in.flag_i))
      rtl_apu_look_ahead(s_lle_master_deadline - kPortWaitLookAheadMargin);
  }
  s_bus_timing_active = 0;
  g_interp816_cur_pc = at;
  interp816_account_external(at, cycles);
  const uint64_t delta = kLight ? charge_in_light_pass(cycles) : charge(cycles);
  if (rec) {
    rec->cycles[idx] = cycles;
    rec->delta[idx] = delta;
    rec->bus_cycles = s_bus_cycles;
    rec->bus_master = s_bus_master;
  }
  close_wait_instruction(at, op);
  if (idle.wait_fp_stats && s_wait_fp_insns / 4194304 != s_wait_fp_reported) {
    s_wait_fp_reported = s_wait_fp_insns / 4194304;
    std::fprintf(stderr, "[wait-fastpath] %llu instructions so far, frame %d\n", (unsigned long long)s_wait_fp_insns,
                 int(snes_frame_counter));
  }
}

// Whether a light pass (charge_in_light_pass) fits: from the clock at its
// start to b.pass_clocks_bound on (more than a pass takes: its fetches, its
// read at the slowest access time, the internal cycles of a direct-page load
// with DL set and of the branch taken) no line's refresh falls due, the beam
// stays in its stretch and the pending audio clocks stay below the flush
// threshold. Nothing else looks at the beam or the refresh charge in a pass
// unless a port read observer does. After a light pass only the clocks need
// a look (nothing but the pass and the audio unit ran since).
template <bool kDiag, bool kLean>
bool RunCore<kDiag, kLean>::light_pass_fits(const WaitBody &b, bool after_light_pass) {
  if (!after_light_pass && (!main_cpu() || coprocessors() || !g_snes || rtl_apu_port_reads_observed())) return false;
  const uint64_t now = cpu()->master_clock, end = now + b.pass_clocks_bound;
  return b.pass_clocks_bound < sw.flush_thresh && snes_refresh_charge_quiet_through(now, end) &&
         snes_sync_stays_within_stretch(g_snes, end);
}

// The refresh charge and the beam brought to the CPU's time, as after every
// instruction outside a light pass.
template <bool kDiag, bool kLean>
void RunCore<kDiag, kLean>::end_light_pass() {
  snes_refresh_charge_step(cpu()->master_clock);
  if (!snes_sync_within_stretch(g_snes, cpu()->master_clock)) snes_sync_master_clock(g_snes, cpu()->master_clock);
}

// Whole passes of a port wait while the audio unit stands ahead of it (the
// reads then find the bytes as they stood at the CPU's time), with the checks
// the loop makes before each instruction made once a pass: nothing in a pass
// can change what they look at. No hook runs in it (none is at the body, no
// block or PC hook is installed, the tier-2 capture is off), it writes nothing
// (its ROM code stays), no IRQ can rise in it (as for the look-ahead: masked
// or none enabled, no chip to raise one), and a pass that starts short of the
// step cap by its length and of the deadline by kSteadyPassMargin ends short
// of both. Its quiescence checks are kept aside as the loop keeps them, each
// pass reading a live port. A pass is light (charge_in_light_pass) where that
// fits, while the unit stays ahead. Returns, with the checks kept aside,
// before an instruction the loop must look at itself. The body and the checks
// come as copies, so that the loop's own stay in its registers.
template <bool kDiag, bool kLean>
typename RunCore<kDiag, kLean>::KeptChecks RunCore<kDiag, kLean>::steady_port_passes(const WaitBody b,
                                                                                    KeptChecks kept) {
  if (block_hook() || (kDiag && sw.pctrace > 0) || !port_wait_may_look_ahead(in.flag_i)) return kept;
  // Light passes in a row leave the beam and the refresh charge to the end of
  // the last: whether the next fits is the same asked before or after they
  // are brought up (both questions look at where the CPU's clock will be).
  bool light = false;
  const auto bring_up = [&] {
    if (light) end_light_pass();
    light = false;
  };
  PassRecord rec{};
  bool repeat = false;  // the last pass repeats as rec says
  for (;;) {
    if (!pass_loop_goes_on(b, kept)) {
      bring_up();
      return kept;
    }
    // After a light pass the rest stands as it was checked: only the pass
    // and the audio unit ran since (no beam, so no line's work, no IRQ).
    if (!light) {
      if (g_interp_bridge_pc_hook || g_tier2_capture_active || !same_wait_code(b) ||
          (!in.flag_i && irq_line_raised<kLean>()))
        return kept;
      for (int k = 0; k <= b.branch_at; ++k)
        if (interp_hooks_detail::may_have_hook(b.bank24 | uint16_t(b.pc24 + b.at_off[k]))) return kept;
    }
    if (!light_pass_fits(b, light)) bring_up();
    else light = true;
    // A pass that left the guest as it found it is done again from its
    // record while the next is light and reads the same byte with the unit
    // still ahead (repeat_pass), nothing else being able to see a
    // difference. Every pass is recorded: one that is not light (a line's
    // refresh fell due, the beam left its stretch) charges its instructions
    // the same master clocks, and the passes that repeat it are light.
    PassRecord *r = &rec;
    if (light && repeat && s_repeat_identical_passes && repeats_may_read()) {
      // (This pass's checks were made above; each next one's here.)
      bool loaded = false;  // a pass that did not repeat made its load
      do {
        if (!repeat_pass(b, kept, rec)) {
          loaded = true;
          break;
        }
      } while (pass_loop_goes_on(b, kept) && light_pass_fits(b, true));
      repeat = false;
      if (!loaded) continue;  // (the checks of the pass that does not repeat)
      r = nullptr;            // (no record of a pass that started as a repeat)
    } else {
      ++s_steady_passes_run;
      if (light) ++s_light_passes_run;
      idle_detail::Quiescence::words(in, r->start);
      // The load's check kept aside goes with its read (a live port's), which
      // empties what is kept.
      if (light) {
        steady_instruction<kLoad, true>(b, kept, 0, b.pc24, r);
      } else {
        steady_instruction<kLoad, false>(b, kept, 0, b.pc24, r);
      }
    }
    for (int k = 1; k <= b.branch_at; ++k) {
      // The catch-ups and the look-ahead that follow the unit's falling
      // behind run with the beam brought up.
      if (!g_apu_deferral.ahead) bring_up();
      if (!kept.on) {  // (a read that moved no epoch: the loop's own check)
        bring_up();
        return kept;
      }
      keep_check_aside(kept);
      if (r) std::memcpy(r->before[k], kept.check[kept.count - 1].w, sizeof r->before[k]);
      const uint32_t at = b.bank24 | uint16_t(b.pc24 + b.at_off[k]);
      if (k < b.branch_at) {
        if (light) {
          steady_instruction<kImmediate, true>(b, kept, k, at, r);
        } else {
          steady_instruction<kImmediate, false>(b, kept, k, at, r);
        }
      } else if (light) {
        steady_instruction<kBranch, true>(b, kept, k, at, r);
      } else {
        steady_instruction<kBranch, false>(b, kept, k, at, r);
      }
    }
    if (in.pc != uint16_t(b.pc24)) {  // the branch fell through
      bring_up();
      return kept;
    }
    // The pass repeats when it ended in the state it started from (it read
    // the byte the pass before it read) with the unit still ahead.
    repeat = false;
    if (r && r->ahead_after_read && head_count >= 8 && !idle.wait_fp_stats) {
      uint64_t end[3];
      idle_detail::Quiescence::words(in, end);
      repeat = std::memcmp(end, r->start, sizeof end) == 0;
      r->pass_cycles = r->pass_delta = 0;
      for (int i = 0; i <= b.branch_at; ++i) {
        r->pass_cycles += r->cycles[i];
        r->pass_delta += r->delta[i];
      }
      r->one_page = (b.pc24 >> 8) == (b.branch_pc >> 8);
    }
  }
}

// The address a port wait's load reads (nothing in the wait moves it).
template <bool kDiag, bool kLean>
uint32_t RunCore<kDiag, kLean>::port_address(const WaitBody &b) const {
  if (b.long_operand) return uint32_t(b.operand_bank) << 16 | b.operand;
  if (b.absolute) return (uint32_t(in.db) << 16 | b.operand) & 0xFFFFFF;
  return uint16_t(in.d + b.operand);
}

// Whether the pass loop goes on to a next pass (its top's checks): the unit
// stands ahead, the checks are kept aside, and the step cap and the
// deadline's margin stay away before the pass ends.
template <bool kDiag, bool kLean>
bool RunCore<kDiag, kLean>::pass_loop_goes_on(const WaitBody &b, const KeptChecks &k) const {
  return g_apu_deferral.ahead && k.on && steps + uint32_t(b.branch_at) < step_cap &&
         !(s_lle_master_deadline != 0 && cpu()->master_clock + kSteadyPassMargin >= s_lle_master_deadline);
}

// Whether repeated passes may make their reads as the recorded one made its
// own: the read's flush is the deferred one (something pending, inside a run,
// the unit not switched off), nothing watches the port's reads, and the bus
// short cuts are on. None of it changes while passes repeat.
template <bool kDiag, bool kLean>
bool RunCore<kDiag, kLean>::repeats_may_read() const {
  return s_apu_pending_master != 0 && s_nest.bridge_depth > 0 && !s_apu_off && g_snes && bus_short_cuts_active() &&
         !rtl_apu_port_reads_observed() && !audio_trace_installed();
}

// The next pass, started as the recorded one: the load's notes, fetches and
// read (its flush, the unit's byte, the epochs) as the load makes them. When
// the read found the recorded byte with the unit still ahead, the rest as
// the recorded pass ran it: every instruction's notes, counts and time, the
// checks kept aside, and what the last instruction left on the bus and in
// the loop's record, the guest's registers staying as they are (the pass
// ends in the state it starts from); true. Otherwise the load is finished as
// steady_instruction finishes it and the caller makes the rest; false.
template <bool kDiag, bool kLean>
bool RunCore<kDiag, kLean>::repeat_pass(const WaitBody &b, KeptChecks &k, const PassRecord &rec) {
  CpuState *const c = cpu();
  ++s_steady_passes_run;
  ++s_light_passes_run;
  const uint32_t frame = snes_frame_counter;
  for (int i = 0; i <= b.branch_at; ++i) {
    const uint32_t at = b.bank24 | uint16_t(b.pc24 + b.at_off[i]);
    const uint8_t op = b.ops[i];
    if (i == 0) {
      // Back from the branch (the head list is full): the notes and the edge,
      // then the load's fetches and its read as the load makes them.
      interp_recent_note(at, frame, in.s, op);
      interp_edge_note_fast(prev_pc, at, kInterpEdgeKind[prev_op], prev_op, in.s, frame);
      s_bus_timing_active = 1;
      s_bus_cycles = unsigned(b.lens[0]);
      s_bus_master = uint64_t(b.fetch_cost[0]);
      g_interp_wlog_pc24 = at;
      c->last_coproc_sync = c->master_clock;
      if (b.long_operand) {
        c->open_bus = b.operand_bank;
        if (s_cart) s_cart->cpu_bus_note = b.bank24 | uint16_t(at + 3);
      } else if (b.absolute) {
        c->open_bus = uint8_t(b.operand >> 8);
        if (s_cart) s_cart->cpu_bus_note = b.bank24 | uint16_t(at + 2);
      }
      const uint64_t read_epoch = s_continuous_read_epoch;
      const uint8_t v = bridge_bus_read_audio_port(c, port_address(b));
      if (v != rec.value || !g_apu_deferral.ahead) {
        const MadeRead made{v, read_epoch, rec.cycles[0]};
        steady_instruction<kLoad, true>(b, k, 0, at, nullptr, &made);
        return false;
      }
      ++s_repeated_passes_run;
      k.count = 0;  // (the read moved the live-read epoch)
      s_bus_timing_active = 0;
    } else {
      interp_recent_note(at, frame, in.s, op);
      // The state before the instruction, kept aside as its check.
      KeptCheck &d = k.check[k.count++];
      std::memcpy(d.w, rec.before[i], sizeof d.w);
      d.step = steps + uint32_t(i);
      d.write_epoch = g_interp_bridge_write_epoch;
      d.read_epoch = s_continuous_read_epoch;
    }
  }
  // The pass's counts and time, as its instructions add them one by one (the
  // read, which saw the time at the pass's start, is behind).
  const int n = b.branch_at + 1;
  if (rec.one_page) {
    s_interp816_opcodes_run += uint64_t(n);
    s_interp816_insns += uint64_t(n);
    s_interp816_cycles += rec.pass_cycles;
    s_interp_page_cycles[b.pc24 >> 8] += rec.pass_cycles;
    s_interp_page_insns[b.pc24 >> 8] += uint64_t(n);
    g_interp816_cur_pc = b.branch_pc;
  } else {
    for (int i = 0; i < n; ++i) interp816_account_external(b.bank24 | uint16_t(b.pc24 + b.at_off[i]), rec.cycles[i]);
  }
  c->master_clock += rec.pass_delta;
  g_interp_bridge_steps += uint64_t(n);
  c->cpu_cycles += rec.pass_cycles;
  s_apu_pending_master += rec.pass_delta;
  total += n;
  steps += uint32_t(n);
  s_wait_fp_insns += uint64_t(n);
  // What the branch, the pass's last instruction, leaves.
  c->last_coproc_sync = c->master_clock;
  g_interp_wlog_pc24 = b.branch_pc;
  c->open_bus = b.offset;
  if (s_cart) s_cart->cpu_bus_note = b.bank24 | uint16_t(b.branch_pc + 1);
  s_bus_cycles = rec.bus_cycles;
  s_bus_master = rec.bus_master;
  prev_pc = b.branch_pc;
  prev_op = b.op2;
  have_prev = true;
  expect_pc = b.bank24 | uint16_t(b.branch_pc + 2);
  return true;
}

// At a boundary between two passes of a wait on a coprocessor's status
// register (the branch back to the load just made): a pass that began at the
// last boundary, left the guest as it found it and was quiet (every charge
// in it stayed below the beam's and the refresh charge's horizon, with no
// flush of the pending audio clocks and nothing written) is the record of
// the passes that repeat it; while the last pass read the record's byte and
// ended in its state, the next ones are made in bulk.
template <bool kDiag, bool kLean>
void RunCore<kDiag, kLean>::status_passes(const StatusBody &b, KeptCheck *deferred, int &deferred_count,
                                          bool &defer_checks) {
  StatusPasses p;
  StatusPassMade made;
  const StatusPassMade *last = nullptr;  // (the loop's own pass is not recorded)
  for (;;) {
    status_pass_boundary(p, b, last, deferred, deferred_count, defer_checks);
    if (!status_pass(b, deferred, deferred_count, defer_checks, made)) return;
    last = &made;
  }
}

template <bool kDiag, bool kLean>
bool RunCore<kDiag, kLean>::same_status_code(const StatusBody &b) {
  const auto window = [&](int at) {
    uint32_t v;
    std::memcpy(&v, b.code + at, 4);
    return v;
  };
  return ((window(0) ^ b.seen0) | (window(b.mid) ^ b.seen_mid) | (window(b.last) ^ b.seen_last)) == 0;
}

template <bool kDiag, bool kLean>
void RunCore<kDiag, kLean>::status_pass_boundary(StatusPasses &p, const StatusBody &b, const StatusPassMade *made,
                                                 KeptCheck *deferred, int deferred_count, bool defer_checks) {
  CpuState *const c = cpu();
  uint64_t words[3];
  idle_detail::Quiescence::words(in, words);
  const uint32_t n = uint32_t(b.count);
  if (p.seen && (!made || std::memcmp(words, p.words, sizeof words) != 0)) {
    p.have_pass = false;
  } else if (p.seen) {
    const StatusCounts d = StatusCounts::now(c) - p.at;
    const bool quiet = d.clock != 0 && s_quiet_until == p.quiet && c->master_clock < s_quiet_until &&
                       d.pending == d.clock && g_interp_bridge_write_epoch == p.write_epoch &&
                       s_dynamic_progress_epoch == p.progress_epoch && d.pace == 0 &&
                       steps - p.steps == n && total - p.total == long(n);
    if (quiet) {
      p.have_pass = true;
      std::memcpy(p.pass_words, words, sizeof words);
      p.value = made->value;
      p.d = d;
      uint64_t sum = 0;
      for (uint32_t i = 0; i < n; ++i) {
        p.cycles_of[i] = made->cycles_of[i];
        p.delta_of[i] = made->delta_of[i];
        sum += made->delta_of[i];
      }
      if (sum != d.clock) p.have_pass = false;
      p.open_bus = c->open_bus;
      p.bus_note = s_cart->cpu_bus_note;
      p.wlog_pc = g_interp_wlog_pc24;
      p.cur_pc = g_interp816_cur_pc;
      p.bus_cycles = s_bus_cycles;
      p.bus_master = s_bus_master;
    }
  }
  if (p.have_pass && made && made->value == p.value && std::memcmp(words, p.pass_words, sizeof words) == 0 &&
      same_status_code(b) && defer_checks && deferred_count == int(n) - 1)
    status_passes_in_bulk(p, b, deferred, deferred_count);
  p.seen = true;
  idle_detail::Quiescence::words(in, p.words);
  p.at = StatusCounts::now(c);
  p.quiet = s_quiet_until;
  p.write_epoch = g_interp_bridge_write_epoch;
  p.progress_epoch = s_dynamic_progress_epoch;
  p.steps = steps;
  p.total = total;
}

// The passes after a boundary that repeat the record, as many as stay below
// the horizons the record's pass stayed below (the beam's stretch and the
// refresh charge's), the run's deadline and the step cap, and read the
// record's byte: the chip is brought to each one's read, where the pass would
// bring it, and its register read, and the pending audio clocks are flushed
// at the end of each instruction that takes them to the threshold, at its
// time, as its charge flushes them (the flush looks at nothing else the
// passes change); the rest is the record's amounts times the passes (the clocks, counts and
// epochs; the recent steps and the loop's edge; the checks kept aside), what
// the record's pass left set, and the beam brought up to the last read, as
// the reads bring it up. Nothing in those passes can see the difference: no
// IRQ can be taken (masked), no line's work or refresh falls due, nothing is
// written, no hook is at the body and none is installed.
template <bool kDiag, bool kLean>
void RunCore<kDiag, kLean>::status_passes_in_bulk(StatusPasses &p, const StatusBody &b, KeptCheck *deferred,
                                                  int deferred_count) {
  CpuState *const c = cpu();
  const uint64_t t0 = c->master_clock, period = p.d.clock;
  const uint32_t n = uint32_t(b.count);
  if (g_interp_bridge_pc_hook || g_tier2_capture_active || out_first() || !s_beam_owed || !coproc_sync_owed ||
      steps == 0 || steps >= step_cap || s_quiet_until <= t0 || s_apu_pending_master >= sw.flush_thresh ||
      sw.flush_thresh == 0)
    return;
  for (uint32_t i = 0; i < n; ++i)
    if (interp_hooks_detail::may_have_hook(b.at[i])) return;
  // The loop's edge (the branch back to the load) is the entry the last note merged into.
  const uint64_t hint = g_interp_edge_hint;
  if (!(hint < g_interp_edges_n && g_interp_edges_n - hint <= 8)) return;
  InterpEdgeEntry &edge = g_interp_edges[hint & (kEdgeRingSize - 1)];
  if (edge.to != b.pc24 || edge.from != b.branch_pc || edge.kind != kInterpEdgeKind[b.ops[n - 1]]) return;
  uint64_t most = (s_quiet_until - t0 - 1) / period;
  if (s_lle_master_deadline != 0) {
    if (s_lle_master_deadline <= t0) return;
    most = std::min<uint64_t>(most, (s_lle_master_deadline - t0) / period);
  }
  most = std::min<uint64_t>(most, (step_cap - steps) / n);
  uint64_t k = 0;
  for (; k < most; ++k) {
    const uint64_t start = t0 + k * period;
    cart_sync_coprocessors(s_cart, start);
    if (superfx_cpu_read_io(s_cart->superfx, b.reg) != p.value) break;
    uint64_t end = start;
    for (uint32_t i = 0; i < n; ++i) {
      end += p.delta_of[i];
      s_apu_pending_master += p.delta_of[i];
      if (s_apu_pending_master >= sw.flush_thresh) {
        c->master_clock = end;
        bridge_apu_flush(c);
      }
    }
  }
  c->master_clock = t0;
  if (k == 0) return;
  s_status_passes_run += k;
  // The beam and the refresh charge as the last read brought them up; the
  // charges after it leave them owed.
  c->master_clock = t0 + (k - 1) * period;
  settle_beam();
  s_beam_owed = true;
  c->master_clock = t0 + k * period;
  c->last_coproc_sync = c->master_clock;
  c->cpu_cycles += k * p.d.cycles;
  const uint64_t insns = k * n;
  g_interp_bridge_steps += insns;
  s_continuous_read_epoch += k * p.d.live;
  s_volatile_read_epoch += k * p.d.vol;
  s_outside_epoch += k * p.d.outside;
  g_main_cpu_cycles_estimate += k * p.d.estimate;
  s_interp816_opcodes_run += insns;
  s_interp816_insns += insns;
  for (uint32_t i = 0; i < n; ++i) {
    s_interp816_cycles += k * p.cycles_of[i];
    s_interp_page_cycles[b.at[i] >> 8] += k * p.cycles_of[i];
    s_interp_page_insns[b.at[i] >> 8] += k;
  }
  // The recent steps: the last ones the ring holds, in their order.
  const uint32_t frame = snes_frame_counter;
  const uint64_t first = g_itrace_recent_n + (insns > kRecentRingSize ? insns - kRecentRingSize : 0);
  g_itrace_recent_n += insns;
  for (uint64_t m = first; m < g_itrace_recent_n; ++m) {
    const uint32_t i = uint32_t((m - (g_itrace_recent_n - insns)) % n);
    g_itrace_recent[m & (kRecentRingSize - 1)] = {b.at[i], frame, in.s, b.ops[i], 0};
  }
  edge.count += uint32_t(k);
  edge.last_frame = frame;
  steps += uint32_t(insns);
  total += long(insns);
  s_wait_fp_insns += insns;
  // The checks kept aside since the last read: the same states, later steps and epochs.
  for (int i = 0; i < deferred_count; ++i) {
    deferred[i].step += uint32_t(insns);
    deferred[i].read_epoch += k * p.d.live;
  }
  // What the last pass left set.
  c->open_bus = p.open_bus;
  s_cart->cpu_bus_note = p.bus_note;
  g_interp_wlog_pc24 = p.wlog_pc;
  g_interp816_cur_pc = p.cur_pc;
  s_bus_cycles = p.bus_cycles;
  s_bus_master = p.bus_master;
}

// One pass of a wait on a coprocessor's status register, from the boundary
// (the branch back to the load just made), as the wait fast path's loop
// makes it: before each instruction the loop's checks, after which the
// instruction is left to the loop where one of them would stop it or make
// the quiescence check itself (false then, the loop going on from there);
// the instruction's notes, its fetches, the register's read as the memory
// map's long way makes it (the chip brought up to the read, the beam
// settled, the bus charged and noted, the live and volatile reads counted),
// its registers, its time. True when the pass ran whole and went back to
// the load.
template <bool kDiag, bool kLean>
bool RunCore<kDiag, kLean>::status_pass(const StatusBody &b, KeptCheck *deferred, int &deferred_count,
                                        bool &defer_checks, StatusPassMade &made) {
  CpuState *const c = cpu();
  const int n = b.count;
  for (int idx = 0; idx < n; ++idx) {
    const uint32_t at = b.at[idx];
    const uint8_t op = b.ops[idx];
    if (pc_of(in) != at || !same_status_code(b) ||
        interp_hooks_detail::may_have_hook(at) || g_tier2_capture_active || (kDiag && sw.pctrace > 0) ||
        steps >= step_cap || (s_lle_master_deadline != 0 && c->master_clock >= s_lle_master_deadline) ||
        !defer_checks || g_interp_bridge_pc_hook || !coproc_sync_deferred)
      return false;
    KeptCheck &d = deferred[deferred_count++];
    idle_detail::Quiescence::words(in, d.w);
    d.step = steps;
    d.write_epoch = g_interp_bridge_write_epoch;
    d.read_epoch = s_continuous_read_epoch;
    open_wait_instruction(at, op);
    const int bytes = b.lens[idx];
    bus_read_run(c, at, bytes);
    const uint32_t next_pc = (at & 0xFF0000) | uint16_t(at + bytes);
    unsigned cycles;
    if (idx == 0) {
      if (b.long_operand) {
        c->open_bus = b.operand_bank;
        s_cart->cpu_bus_note = (at & 0xFF0000) | uint16_t(at + 3);
        cycles = 5;
      } else if (b.absolute) {
        c->open_bus = uint8_t(b.operand >> 8);
        s_cart->cpu_bus_note = (at & 0xFF0000) | uint16_t(at + 2);
        cycles = 4;
      } else {
        cycles = 3 + ((in.d & 0xFF) ? 1 : 0);
      }
      // The read (bus_read_slow, cpu_read8, the register read of the chip).
      const uint32_t addr = b.read_address;
      settle_coprocessors();
      settle_beam();
      ++s_outside_epoch;
      ++s_bus_cycles;
      s_bus_master += uint64_t(cpu_region_speed_inline(addr));
      ++s_volatile_read_epoch;
      s_cart->cpu_bus_note = addr;
      g_main_cpu_cycles_estimate += kIoAccessEstimate;
      cart_sync_coprocessors(s_cart, c->master_clock);
      const uint8_t v = superfx_cpu_read_io(s_cart->superfx, b.reg);
      c->open_bus = v;
      note_live(addr, v);
      deferred_count = 0;  // (the read moved the live-read epoch)
      defer_checks = true;
      const uint8_t op1 = b.ops[0];
      if (op1 == 0x24 || op1 == 0x2C) {
        in.flag_z = (in.a & v & 0xFF) == 0;
        in.flag_n = v >> 7;
        in.flag_v = (v >> 6) & 1;
      } else if (op1 == 0xA5 || op1 == 0xAD || op1 == 0xAF) {
        load_accumulator(in, v);
      } else {
        compare_accumulator(in, v);
      }
      made.value = v;
      in.pc = uint16_t(next_pc);
      expect_pc = next_pc;
    } else if (idx < n - 1) {
      const uint8_t v = b.code[uint16_t(at - b.pc24) + 1];
      cycles = 2;
      c->open_bus = v;
      s_cart->cpu_bus_note = (at & 0xFF0000) | uint16_t(at + bytes - 1);
      if (op == 0x29) load_accumulator(in, uint16_t(in.a & (v | 0xFF00)));
      else compare_accumulator(in, v);
      in.pc = uint16_t(next_pc);
      expect_pc = next_pc;
    } else {
      bool taken;
      branch_taken(op, in, &taken);
      cycles = taken ? 3 : 2;
      c->open_bus = b.code[uint16_t(at - b.pc24) + 1];
      s_cart->cpu_bus_note = (at & 0xFF0000) | uint16_t(at + 1);
      in.pc = taken ? uint16_t(b.pc24) : uint16_t(at + 2);
      expect_pc = next_pc;
    }
    made.cycles_of[idx] = cycles;
    made.delta_of[idx] = finish_wait_instruction(at, op, cycles);
  }
  return in.pc == uint16_t(b.pc24);
}

// The step's opening: the PC trace and the game's block-enter call point, an
// IRQ to take, the master-clock deadline, the fixed-loop recognisers,
// quiescence and the pre-opcode hooks (a redirect replaces the instruction
// and counts as a step). pc24 follows a change of the PC.
template <bool kDiag, bool kLean>
int RunCore<kDiag, kLean>::enter_step(uint32_t &pc24) {
  // The PC trace and the game's block-enter call point.
  if (kDiag && sw.pctrace > 0 && total % sw.pctrace == 0)
    std::fprintf(stderr, "[pctrace] step=%ld pc=%06X op=%02X\n", total, pc24, peek_opcode(cpu(), pc24));
  if (block_hook()) {
    settle_beam_for_outside();
    sync_interp_to_cpu(&in, cpu());
    debug_on_block_enter(pc24, in.a, in.x, in.y);
    sync_cpu_to_interp(cpu(), &in);
    pc24 = pc_of(in);
  }

  // An IRQ to take, then the master-clock deadline.
  if (until_quiescent()) {
    if (steps != 0 && !in.flag_i && irq_line_raised<kLean>()) return stop_at(pc24, kResumeIrqPending);
    if (s_lle_master_deadline != 0 && cpu()->master_clock >= s_lle_master_deadline)
      return stop_at(pc24, kResumeDeadline);
  } else if (frame_interrupt_ && s_lle_master_deadline != 0 && cpu()->master_clock >= s_lle_master_deadline) {
    return stop_at(pc24, kResumeDeadline);
  }

  // The direct-page wait loop, the vertical-blank fast-forward, quiescence.
  if (until_quiescent()) {
    // Both fixed-loop recognisers look only at their own PCs in banks $C0 and up.
    if (__builtin_expect(in.k >= 0xC0, 0) && interp_wait_fp_special_pc(pc24)) {
      settle_beam_for_outside();
      if (idle.d9 && in.k == 0xC0) {
        uint32_t stop_pc;
        if (const int site = idle_detail::direct_page_wait(cpu(), in, &stop_pc)) return stop_at(stop_pc, site);
        pc24 = pc_of(in);
      }
      if (idle.vblank_ff && in.k >= 0xC0) idle_detail::vblank_fast_forward(cpu(), in);
    }
    if (quiescent(steps)) {
      s_lle_quiescent_yield = 1;
      return stop_at(pc24, kResumeQuiescent);
    }
  }

  // Pre-opcode hooks; a redirect replaces the instruction and counts as a step.
  if (__builtin_expect(interp_hooks_detail::may_have_hook(pc24), 0)) {
    settle_beam_for_outside();
    uint32_t target;
    if (interp_hooks_detail::run_hooks(cpu(), &in, pc24, &target)) {
      in.k = uint8_t(target >> 16);
      in.pc = uint16_t(target);
      ++total;
      return ++steps >= step_cap ? kAtStepCap : kNextStep;
    }
    pc24 = pc_of(in);
  }
  return kGoOn;
}

// Where the scheduler gets its time back: stable polls and joypad waits, the
// yield flag, a nested run's hand-off, a resume run's listed PCs.
template <bool kDiag, bool kLean>
int RunCore<kDiag, kLean>::scheduler_points(uint32_t pc24) {
  // Stable polls and joypad waits give the scheduler its time back.
  if (poll_gate) {
    const uint64_t volatile_before = s_volatile_read_epoch;
    const uint8_t op = bridge_bus_read(cpu(), pc24);
    s_volatile_read_epoch = volatile_before;
    if (have_prev && (prev_pc & 0xFF0000) == (pc24 & 0xFF0000) && prev_pc > pc24 && prev_pc - pc24 <= 64 &&
        polls.stable(idle_detail::capture(in), steps, g_interp_bridge_write_epoch, s_volatile_read_epoch))
      return cooperative_yield(pc24, kResumeStablePoll);
    if (op == 0xF0 && in.flag_z) {
      static const uint8_t kPadRead[8] = {0xAD, 0x18, 0x42, 0xD0, 0x05, 0xAD, 0x19, 0x42};
      bool match = true;
      for (int k = 0; k < 8 && match; ++k) {
        const uint8_t b = bridge_bus_read(cpu(), (pc24 & 0xFF0000) | uint16_t(pc24 - 8 + k));
        match = b == kPadRead[k];
      }
      const int8_t off = int8_t(bridge_bus_read(cpu(), (pc24 & 0xFF0000) | uint16_t(pc24 + 1)));
      s_volatile_read_epoch = volatile_before;
      if (match && off < 0)
        return cooperative_yield((pc24 & 0xFF0000) | uint16_t(pc24 + 2 + off), kResumeJoypadWait);
    }
  }

  // The scheduler's yield flag, then a nested run's hand-off.
  if (__builtin_expect((pc24 & 0x7FFFFF) == yield_cmp, 0)) {
    const uint8_t flag = bridge_bus_read(cpu(), s_nest.yield_flag_addr);
    const uint16_t fa = s_nest.yield_flag_addr;
    const bool flag_loop = bridge_bus_read(cpu(), pc24) == 0xAD &&
                           bridge_bus_read(cpu(), (pc24 & 0xFF0000) | uint16_t(pc24 + 1)) == uint8_t(fa) &&
                           bridge_bus_read(cpu(), (pc24 & 0xFF0000) | uint16_t(pc24 + 2)) == uint8_t(fa >> 8) &&
                           bridge_bus_read(cpu(), (pc24 & 0xFF0000) | uint16_t(pc24 + 3)) == 0xD0 &&
                           bridge_bus_read(cpu(), (pc24 & 0xFF0000) | uint16_t(pc24 + 4)) == 0xFB;
    const bool wanted = flag == s_nest.yield_flag_value;
    if (!wanted && flag_loop) {
      in.flag_m = 1;
      in.db = in.k;
    }
    if (sw.yield_diag && !wanted && total > 16 && s_yield_diag_lines < 64) {
      ++s_yield_diag_lines;
      std::fprintf(stderr, "[yield_diag] pc=$%06X flag=$%02X want=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X z=%u\n",
                   pc24, flag, s_nest.yield_flag_value, in.flag_m, in.flag_x, in.db, in.s, in.a, in.flag_z);
    }
    if (wanted) return stop_at(pc24, kResumeYieldFlag);
    if (flag_loop && total > 16) return finish(kInterpRunDone, true);
  }
  if (__builtin_expect((pc24 & 0x7FFFFF) == handoff_cmp, 0) && bridge_bus_read(cpu(), handoff_flag_addr) == handoff_want) {
    interp_resume_note(s_lle_unwind_active ? s_lle_unwind_pc24 : 0, pc24, in.s, kResumeNestedHandoff,
                       kResumeUnwindArm);
    arm_unwind(pc24, s_nest.bridge_depth - 1, false);
    if (audible())
      std::fprintf(stderr, "[ibr] nested yield hand-off -> $%06X sp=$%04X flag=$%02X owner_depth=%d\n", pc24, in.s,
                   handoff_want, s_nest.bridge_depth - 1);
    return finish(kInterpRunDone, true);
  }

  // A resume run stops before a listed PC and runs its translation.
  if (stop_count() > 0 && stop_pcs()) {
    bool hit = false;
    for (int i = 0; i < stop_count() && !hit; ++i) hit = ((stop_pcs()[i] ^ pc24) & 0x7FFFFF) == 0;
    if (hit) {
      settle_beam_for_outside();
      sync_interp_to_cpu(&in, cpu());
      bridge_apu_flush(cpu());
      if (cpu_dispatch_has_entry(cpu(), pc24)) cpu_dispatch_pc_paired(cpu(), pc24, 0);
      return kInterpRunDone;
    }
  }
  return kGoOn;
}

// The step's record: head list, trace, recent steps, edges. Returns the opcode.
template <bool kDiag, bool kLean>
uint8_t RunCore<kDiag, kLean>::record_step(uint32_t pc24, bool off_flow) {
  const uint8_t op = peek_opcode(cpu(), pc24, &op_at);
  if (head_count < 8) head[head_count++] = {pc24, op};
  if (kDiag && sw.trace) trace[total & 255] = {pc24, op};
  interp_recent_note(pc24, snes_frame_counter, in.s, op);
  if (__builtin_expect(off_flow, 0))
    interp_edge_note_fast(prev_pc, pc24, kInterpEdgeKind[prev_op], prev_op, in.s, snes_frame_counter);
  if constexpr (kDiag) report_step(pc24, op);
  return op;
}

// The per-instruction reports the diagnostic build makes.
template <bool kDiag, bool kLean>
void RunCore<kDiag, kLean>::report_step(uint32_t pc24, uint8_t op) {
  if (sw.trace && (pc24 & 0xFFFF) < 0x8000 && have_prev && (prev_pc & 0xFFFF) >= 0x8000 &&
      s_low_exec_reports < 8) {
    ++s_low_exec_reports;
    std::fprintf(stderr, "[interp_low_exec] from=$%06X/%02X to=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:",
                 prev_pc, prev_op, pc24, in.flag_m, in.flag_x, in.db, in.s, in.a);
    print_items("", trace, total, 64);
  }
  if (sw.trace && op == 0x02 && s_cop_reports < 8) {
    ++s_cop_reports;
    std::fprintf(stderr, "[interp_cop] pc=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:", pc24, in.flag_m,
                 in.flag_x, in.db, in.s, in.a);
    print_items("", trace, total, 16);
  }
  if (sw.xce && op == 0xFB)
    std::fprintf(stderr, "[xce] f=%d pc=$%06X e=%d->%d sp=$%04X\n", int(snes_frame_counter), pc24, in.flag_e,
                 in.flag_c, in.s);
  if (sw.c2watch && pc24 >= 0xC2FC40 && pc24 <= 0xC2FF00 && s_c2w_lines < 3000) {
    ++s_c2w_lines;
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = cpu_read8(cpu(), uint8_t(pc24 >> 16), uint16_t(pc24 + i));
    Sdd1 *sd = s_cart ? s_cart->sdd1 : nullptr;
    auto reg = [&](uint16_t a) { return sd ? sdd1_read(sd, a) : uint8_t(255); };
    std::fprintf(stderr,
                 "[c2w] f=%d pc=$%06X m=%u x=%u e=%u db=$%02X sp=$%04X a=$%04X b=%02X %02X %02X %02X r4804=%02X "
                 "r4805=%02X r4806=%02X r4807=%02X\n",
                 int(snes_frame_counter), pc24, in.flag_m, in.flag_x, in.flag_e, in.db, in.s, in.a, b[0], b[1],
                 b[2], b[3], reg(0x4804), reg(0x4805), reg(0x4806), reg(0x4807));
  }
  if (sw.trap_badpb && in.k >= 0x40 && in.k <= 0x7D) {
    std::fprintf(stderr,
                 "[trap-badpb] interp entered PB=$%02X at pc=$%06X op=$%02X frame=%d sp=$%04X — corrupted control "
                 "transfer\n",
                 in.k, pc24, op, int(snes_frame_counter), in.s);
    itrace_dump(entry, head, head_count, sw.trace ? trace : nullptr, total);
    interp_bridge_dump_recent(512, stderr);
    std::fflush(stderr);
    std::_Exit(43);
  }
}

// Execute, with the bus charged per access; then the master clock and the
// coverage of interpreted instructions.
template <bool kDiag, bool kLean>
void RunCore<kDiag, kLean>::execute(uint32_t pc24, uint8_t op) {
  const uint16_t d_before = in.d, s_before = in.s;
  const unsigned widths = width_flags(in);
  expect_pc = (pc24 & 0xFF0000) | ((pc24 + kInterpOpLengthByWidth.len[widths & 3][op]) & 0xFFFF);
  s_bus_timing_active = 1;
  s_bus_cycles = 0;
  s_bus_master = 0;
  g_interp_wlog_pc24 = pc24;
  if (kDiag && sw.wlog_state) sync_interp_to_cpu(&in, cpu());
  cpu()->last_coproc_sync = cpu()->master_clock;
  if (kDiag && sw.pctrace > 0 && total < 4) std::fprintf(stderr, "[pctrace] step=%ld pre-runOpcode pc=%06X\n", total, pc24);
  // The bridge's own step while the short cuts are on (the same accesses as
  // the instance's callbacks, made inline), with the opcode byte where the
  // step's record found it (the pages are the fast ones while they are on).
  unsigned cycles;
  if (!kDiag && plain_steps()) {
    cycles = bridge_run_opcode<true>(&in, widths, op_at);
  } else {
    step_speeds_refresh();
    if (g_interp_bridge_pc_hook) {
      settle_beam_for_outside();
      g_interp_bridge_pc_hook(pc24, in.flag_m, in.flag_x);
      op_at = s_pages ? bus_page_ptr(s_pages, pc24) : nullptr;  // (the hook may have changed the map)
    }
    cycles = bus_short_cuts_active() && s_inline_instruction_bus ? bridge_run_opcode(&in, widths, op_at)
                                                                 : interp816_runOpcode(&in);
  }
  s_bus_timing_active = 0;
  if (kDiag && sw.pctrace > 0 && total < 4)
    std::fprintf(stderr, "[pctrace] step=%ld post-runOpcode cyc=%d pc=%02X:%04X\n", total, int(cycles), in.k, in.pc);
  if (kDiag && sw.dtrace && in.d != d_before)
    std::fprintf(stderr, "[interp_d] f=%d pc=$%06X op=$%02X D=$%04X->$%04X S=$%04X->$%04X\n",
                 int(snes_frame_counter), pc24, op, d_before, in.d, s_before, in.s);

  // The master clock; coverage of interpreted instructions.
  if (cycles < 1) cycles = 1;
  const uint32_t internal = cycles > s_bus_cycles ? cycles - s_bus_cycles : 0;
  const uint64_t delta = charge(cycles);
  // (Coverage capture can only have been switched on by code outside the
  // instructions, which moves the epoch.)
  if ((kDiag || !plain_steps_ || s_outside_epoch != plain_epoch_) && g_tier2_capture_active) {
    tier2_capture_instruction(pc24, uint8_t((in.flag_m ? 2 : 0) | (in.flag_x ? 1 : 0)), in.flag_e, cycles);
    if ((++s_captured & 16383) == 0) coverage_tick_from_run();
  }

  if (kDiag && sw.cyc_watch && pc24 >= sw.cyc_lo && pc24 <= sw.cyc_hi)
    std::fprintf(stderr, "[cyc] f=%d pc=$%06X op=$%02X cyc=%d bus_xfers=%u bus_master=%llu internal=%u master_delta=%llu\n",
                 int(snes_frame_counter), pc24, op, int(cycles), s_bus_cycles, (unsigned long long)s_bus_master,
                 internal, (unsigned long long)delta);
}

// After the instruction: progress, WAI in scheduler modes, RTI ending an
// interrupt run, STP, and the caller's first PC.
template <bool kDiag, bool kLean>
int RunCore<kDiag, kLean>::after_execute(uint32_t pc24, uint8_t op) {
  // Progress (a write, or a live read that saw a new value) restarts the count.
  if (until_quiescent()) progress();

  prev_pc = pc24;
  prev_op = op;
  have_prev = true;
  ++total;

  // WAI yields in scheduler modes; RTI ends an interrupt run.
  if (in.waiting == 1) {
    in.waiting = 0;
    if (scheduler()) {
      s_lle_wai_yield = 1;
      return stop_at(pc_of(in), kResumeWai);
    }
  }
  if (interrupt() && op == 0x40) return finish(kInterpRunDone, true);
  // STP: the processor stops until a reset. The console's record keeps it
  // (a fresh instance starts every run), and the frame drivers neither run
  // the guest nor take interrupts while it stands.
  if (in.stopped) {
    if (main_cpu() && g_snes_cpu) g_snes_cpu->stopped = 1;
    if (scheduler()) return stop_at(pc_of(in), kResumeStop);
    return finish(kInterpRunDone, true);
  }

  // Where the first counted step (since the count last restarted) left the PC, for the caller.
  if (steps == 0 && out_first()) *out_first() = pc_of(in);
  return kGoOn;
}

// Jumps, calls and returns: most steps pass them with one look-up.
template <bool kDiag, bool kLean>
int RunCore<kDiag, kLean>::transfers(uint32_t pc24, uint8_t op) {
  if ((kLean ? kJumpAndCallOps : kTransferOps)[op]) {
    // Indirect jumps into code without a translation are coverage gaps.
    if (g_tier2_capture_active && (op == 0x6C || op == 0xDC || op == 0x7C)) {
      sync_interp_to_cpu(&in, cpu());
      if (!cpu_dispatch_has_entry(cpu(), pc_of(in)))
        tier2_record(pc24, pc_of(in), entry_widths(cpu()), 4 /* goto_gap */, kTier2Observed);
    }

    if (op == 0x20 || op == 0x22 || op == 0xFC) {
      const int r = call_bounce(pc24, op);
      if (r != kGoOn) return r;
    }

    // A return past the exit S ends a plain run.
    if (plain() && (op == 0x60 || op == 0x6B)) {
      if (audible())
        std::fprintf(stderr, "[ibr] ret  op=$%02X pc=$%06X sp=$%04X (s_enter=$%04X exit=%d)\n", op, pc_of(in), in.s,
                     exit_s, exit_s < in.s ? 1 : 0);
      if (exit_s < in.s) {
        if (out_return()) *out_return() = pc_of(in);
        return finish(kInterpRunDone, true);
      }
    }
  }

  return kGoOn;
}

// A call bounces into translated code where a translation exists; what the
// translated callee's return (or unwind) means for the run.
template <bool kDiag, bool kLean>
int RunCore<kDiag, kLean>::call_bounce(uint32_t pc24, uint8_t op) {
  sync_interp_to_cpu(&in, cpu());
  const uint32_t target = pc_of(in);
  bool bounce = false;
  if (policy_bounce) {
    if (cpu_dispatch_has_entry(cpu(), target)) bounce = !target_excluded(target);
    else if (g_tier2_capture_active)
      tier2_record(pc24, target, entry_widths(cpu()), 3 /* call_gap */, kTier2Observed);
  }
  if (!bounce) {
    if (audible())
      std::fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X (interp into target) sp=$%04X\n", op, pc24,
                   target, in.s);
  } else {
    const uint16_t sp_pre = in.s;
    settle_beam_for_outside();
    if (s_apu_pending_master >= sw.flush_thresh) bridge_apu_flush(cpu());
    rtl_apu_settle();  // translated code sees the audio unit up to date
    int r;
    {
      BounceScope scope;
      ++g_interp_bridge_bounces;
      if (g_interp_bridge_bounce_hook) g_interp_bridge_bounce_hook(target, in.flag_m, in.flag_x);
      s_lle_next_unwind_is_deadline = 0;
      interp_edge_note(pc24, target, kEdgeAotCall, op, in.s);
      g_interp_wlog_pc24 = 0;
      r = cpu_dispatch_pc_paired(cpu(), target, op == 0x22 ? 3 : 2);
    }
    sync_cpu_to_interp(cpu(), &in);
    if (audible())
      std::fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X sp_pre=$%04X aot_ret=%d sp_post=$%04X\n", op,
                   pc24, target, sp_pre, r, in.s);
    bool normal = r == 0;
    if (r != 0 && s_lle_unwind_active) {
      if (s_lle_unwind_is_deadline) {
        if (scheduler()) {
          lle_resume_set(s_lle_unwind_pc24, kResumeDeadlineUnwind, in.s);
          disarm_unwind();
        }
        return finish(kInterpRunDone, false);
      }
      if (s_lle_unwind_owner_depth != s_nest.bridge_depth) return finish(kInterpRunDone, false);
      const uint32_t to = s_lle_unwind_pc24;
      interp_resume_note(pc24, to, in.s, kResumeYieldUnwind, kResumeUnwindConsume);
      disarm_unwind();
      in.k = uint8_t(to >> 16);
      in.pc = uint16_t(to);
      interp_edge_note(pc24, to, kEdgeExternal, op, in.s);
      if (sw.yield_stack && snes_frame_counter > 5389)
        std::fprintf(stderr, "[yield_stack] frame=%d bounce=$%06X sp_pre=$%04X sp_unwind=$%04X resume=$%06X\n",
                     int(snes_frame_counter), target, sp_pre, in.s, to);
      if (audible())
        std::fprintf(stderr, "[ibr] yield-unwind -> $%06X sp=$%04X yield_pc=$%06X sched=%d depth=%d\n", to, in.s,
                     uint32_t(s_nest.yield_pc) & 0xFFFFFF, s_nest.sched_depth, s_nest.bridge_depth);
      have_prev = false;
    } else if (r != 0) {
      normal = r == 1 && (!s_nest.owner_exit_valid || s_nest.owner_is_scheduler ||
                          int16_t(uint16_t(in.s - s_nest.owner_exit_s)) <= 0);
      if (!normal) {
        if (scheduler()) {
          if (s_nlr_reports < 8) {
            ++s_nlr_reports;
            std::fprintf(stderr,
                         "[interp_bridge] yield-mode NLR exit (non-unwind) _air=%d target=$%06X frame=%d "
                         "site=$%06X sp_pre=$%04X sp=$%04X s_enter=$%04X - contained bail\n",
                         r, target, int(snes_frame_counter), pc24, sp_pre, in.s, exit_s);
          }
          return finish(kInterpRunBail, true);
        }
        return finish(s_nest.bridge_depth < 2 ? kInterpRunDone : r + 2, false);
      }
    }
    if (normal) {
      const uint32_t len = op == 0x22 ? 4 : 3;
      const uint32_t next = (pc24 + len + uint32_t(cpu_dispatch_inline_arg_bytes(target))) & 0xFFFFFF;
      in.k = uint8_t(next >> 16);
      in.pc = uint16_t(next);
      if (resume()) steps = 0;
      have_prev = false;  // the continuation is not an interpreted edge
    }
  }
  return kGoOn;
}

// The step cap: the reports, a resume point, then the bail.
template <bool kDiag, bool kLean>
int RunCore<kDiag, kLean>::at_step_cap() {
  settle_beam_for_outside();  // (the reports read the bus)
  const uint32_t last_pc = prev_pc;
  const uint8_t last_op = prev_op;
  if (s_cap_reports < 32) {
    ++s_cap_reports;
    const uint8_t flag = scheduler() ? cpu_read8(cpu(), 0, s_nest.yield_flag_addr) : 0;
    std::fprintf(stderr, "[interp_cap] entry=$%06X last=$%06X op=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X flag=$%02X\n",
                 entry, last_pc, last_op, in.flag_m, in.flag_x, in.db, in.s, in.a, flag);
    std::fprintf(stderr, "[interp_cap] head:");
    for (int i = 0; i < head_count; ++i) std::fprintf(stderr, " $%06X/%02X", head[i].pc, head[i].opcode);
    std::fprintf(stderr, "\n[interp_cap] edges:");
    const uint64_t n = g_interp_edges_n < 8 ? g_interp_edges_n : 8;
    for (uint64_t i = g_interp_edges_n - n; i < g_interp_edges_n; ++i) {
      const InterpEdgeEntry &e = g_interp_edges[i & (kEdgeRingSize - 1)];
      std::fprintf(stderr, " $%06X>$%06X(%s x%u)", e.from, e.to, interp_bridge_edge_kind_name(e.kind), e.count);
    }
    std::fprintf(stderr, "\n");
  }
  if (sw.trace) {
    itrace_dump(entry, head, head_count, trace, total);
    interp_bridge_dump_recent_edges(64, stderr);
    interp_bridge_dump_resume_ring(32, stderr);
  }
  // The CPU stays where it stopped: the caller goes on from there (a frame
  // driver's interrupt handler too, so a handler that never returns is not
  // left for the program it interrupted).
  const uint32_t here = pc_of(in);
  if (!interrupt() || frame_interrupt_) lle_resume_set(here, kResumeStepCap, in.s);
  finish(kInterpRunBail, true);
  if (here != s_last_diag_pc) {
    s_last_diag_pc = here;
    const uint8_t op = cpu_read8(cpu(), in.k, in.pc);
    std::fprintf(stderr, "[diag] PC=$%06X op=$%02X m=%u x=%u db=$%02X a=$%04X x16=$%04X y16=$%04X sp=$%04X\n", here, op,
                 in.flag_m, in.flag_x, in.db, in.a, in.x, in.y, in.s);
    if (op == 0xCD) {
      const uint16_t a = uint16_t(cpu_read8(cpu(), in.k, uint16_t(in.pc + 1)) | cpu_read8(cpu(), in.k, uint16_t(in.pc + 2)) << 8);
      std::fprintf(stderr, "  -> CMP $%04X mem=$%02X\n", a, cpu_read8(cpu(), in.db, a));
    }
  }
  return kInterpRunBail;
}

template <bool kDiag, bool kLean>
int RunCore<kDiag, kLean>::run() {
  for (;;) {
    uint32_t pc24 = pc_of(in);
    int r = enter_step(pc24);
    if (r == kNextStep) continue;
    if (r == kAtStepCap) return at_step_cap();
    if (r != kGoOn) return r;

    // Whether this step left straight-line flow. The PC no longer changes
    // before the step's record (the steps between either stop the run or
    // start the next step), so the edge test there uses the same answer.
    const bool off_flow = have_prev && pc24 != expect_pc;

    // The generic wait fast path.
    // Its first test (the step before was the branch two to nine bytes on) is
    // made here, so that other steps do not enter it. That step's fall-through
    // lies after it, so this step is off straight-line flow.
    if (wait_fp_allowed && off_flow && (prev_pc & 0xFF0000) == (pc24 & 0xFF0000) &&
        uint16_t(prev_pc - pc24) - 2u <= 7u) {
      r = wait_fast_path(pc24);
      coproc_sync_deferred = false;
      settle_coprocessors();
      if (r == kNextStep) {
        if (steps >= step_cap) return at_step_cap();
        continue;
      }
      if (r != kGoOn) return r;
    }

    if (scheduler_points_armed) {
      r = scheduler_points(pc24);
      if (r != kGoOn) return r;
    }
    const uint8_t op = record_step(pc24, off_flow);
    execute(pc24, op);
    r = after_execute(pc24, op);
    if (r != kGoOn) return r;
    r = transfers(pc24, op);
    if (r != kGoOn) return r;

    // The step count against the cap.
    if (++steps >= step_cap) return at_step_cap();
  }
}

template <bool kDiag, bool kLean>
int run_core(const RunSwitches &sw, CpuState *cpu, uint32_t entry, uint16_t exit_s, uint32_t *out_first,
             uint32_t *out_return, int32_t sched_mode, int resume, const uint32_t *stop_pcs, int stop_count,
             int interrupt) {
  RunCore<kDiag, kLean> run(sw, cpu, entry, exit_s, out_first, out_return, sched_mode, resume, stop_pcs, stop_count,
                            interrupt);
  return run.run();
}
}  // namespace

extern "C" int _interp_run_core(CpuState *cpu, uint32_t entry, uint16_t exit_s, uint32_t *out_first,
                                uint32_t *out_return, int32_t sched_mode, uint16_t /*flag_addr*/,
                                uint8_t /*want*/, int resume, const uint32_t *stop_pcs, int stop_count,
                                int interrupt) {
  // The yield flag address and wanted value are read from the nesting state,
  // where the run wrapper put them (a nested plain run sees its scheduler's).
  const RunSwitches sw = read_switches();
  // However the run ends (the watchdog's exit included), it leaves no audio
  // catch-up owed.
  struct SettleAudio {
    ~SettleAudio() {
      settle_beam_for_outside();  // (however the run ends: the watchdog's exit too)
      rtl_apu_settle();
    }
  } settle_audio;
  refresh_bus_view(cpu);  // the run's cartridge, which the choice of build looks at
  // The diagnostic build is also the reference for the lean one: it never
  // takes the lean shape.
  if (sw.per_step_diag)
    return run_core<true, false>(sw, cpu, entry, exit_s, out_first, out_return, sched_mode, resume, stop_pcs,
                                 stop_count, interrupt);
  if (lean_run(cpu, entry, out_first, out_return, sched_mode, resume, stop_pcs, stop_count, interrupt))
    return run_core<false, true>(sw, cpu, entry, exit_s, out_first, out_return, sched_mode, resume, stop_pcs,
                                 stop_count, interrupt);
  return run_core<false, false>(sw, cpu, entry, exit_s, out_first, out_return, sched_mode, resume, stop_pcs,
                                stop_count, interrupt);
}

void interp_bridge_set_steady_port_passes(bool on) { s_steady_port_passes = on; }
void interp_bridge_set_repeated_port_passes(bool on) { s_repeat_identical_passes = on; }
uint64_t interp_bridge_steady_port_passes(void) { return s_steady_passes_run; }
uint64_t interp_bridge_light_port_passes(void) { return s_light_passes_run; }
uint64_t interp_bridge_repeated_port_passes(void) { return s_repeated_passes_run; }
void interp_bridge_set_coprocessor_status_passes(bool on) { s_status_passes_in_bulk = on; }
uint64_t interp_bridge_coprocessor_status_passes(void) { return s_status_passes_run; }
