/*
 * Holds the tables through which plug-ins attach themselves to the game's frame, drawing, reset
 * and snapshot work. Each table has one slot per enum position: a setter replaces what the slot
 * held, null empties it, and the run functions skip empty slots. Calling order therefore follows
 * the enums, not the order in which plug-ins register. The program fills the tables first, then
 * calls run_registrations once at start, and the game hooks run the other lists around each frame.
 */
#include "game/glue/plugin_hooks.h"

#include <cstddef>

namespace tnd {

namespace {

// kCount sizes the array and operator[] does no bounds check, so E's positions must run from 0 to
// below kCount, and kCount itself is not a valid index.
template <typename Fn, typename E>
struct Positions {
  Fn at[size_t(E::kCount)] = {};
  Fn &operator[](E e) { return at[size_t(e)]; }
  void clear() {
    for (Fn &f : at) f = nullptr;
  }
};

Positions<Hook, Registration> s_registrations;
Positions<Hook, BeforeFrame> s_before;
Positions<Hook, AfterFrame> s_after;
Positions<LineObserver, Observer> s_observers;
Positions<Query, OverlayQuery> s_queries;
Positions<Hook, Draw> s_draw;
Positions<Hook, Reset> s_resets;
Positions<SaveFn, Block> s_block_save;
Positions<LoadFn, Block> s_block_load;
DrawObservedFn s_draw_observed = nullptr;
Query s_snapshot_permission = nullptr;

// Each slot is read only when its turn comes, so a hook that sets a later position of the same
// list has it called in this pass, while one set earlier waits for the next.
template <typename E>
void RunAll(Positions<Hook, E> &list) {
  for (Hook fn : list.at)
    if (fn) fn();
}

// Sizes of the blocks as written by every snapshot the runtime takes.
const BlockInfo kBlocks[size_t(Block::kCount)] = {
    {"BNC2", 20 + 393216, 0, 0}, {"SCL1", 20, 0, 0},  {"NCP1", 91, 51, 0}, {"PMS1", 73, 0, 0},  {"GLD1", 35, 0, 0},
    {"MKR1", 228, 0, 0},         {"BVAR", 21, 11, 10}, {"BRSH", 16, 0, 0}, {"RBRS", 61, 22, 0},
};

}  // namespace

void set_registration(Registration at, Hook fn) { s_registrations[at] = fn; }
void set_before_frame(BeforeFrame at, Hook fn) { s_before[at] = fn; }
void set_after_frame(AfterFrame at, Hook fn) { s_after[at] = fn; }
void set_observer(Observer at, LineObserver fn) { s_observers[at] = fn; }
void set_overlay_query(OverlayQuery at, Query fn) { s_queries[at] = fn; }
void set_draw(Draw at, Hook fn) { s_draw[at] = fn; }
void set_reset(Reset at, Hook fn) { s_resets[at] = fn; }
// Both functions are replaced together, so a block never pairs one owner's save with another's
// load.
void set_block(Block at, SaveFn save, LoadFn load) {
  s_block_save[at] = save;
  s_block_load[at] = load;
}
void set_draw_observed(DrawObservedFn fn) { s_draw_observed = fn; }
void set_snapshot_permission(Query fn) { s_snapshot_permission = fn; }

void clear_hooks() {
  s_registrations.clear();
  s_before.clear();
  s_after.clear();
  s_observers.clear();
  s_queries.clear();
  s_draw.clear();
  s_resets.clear();
  s_block_save.clear();
  s_block_load.clear();
  s_draw_observed = nullptr;
  s_snapshot_permission = nullptr;
}

void run_registrations() { RunAll(s_registrations); }
void run_before_frame() { RunAll(s_before); }
void run_after_frame() { RunAll(s_after); }
void run_resets() { RunAll(s_resets); }

void run_observers(Ppu *ppu, int line, void *user) {
  constexpr int n = int(Observer::kCount);
  // Line 224 restores: each observer puts back its edits on top of what the
  // later ones have already put back.
  if (line == 224) {
    // Example: observer 0 changes a word from A to B and observer 1 from B to C. Observer 1 goes
    // first here and puts back B, then observer 0 puts back A.
    for (int i = n - 1; i >= 0; i--)
      if (s_observers.at[i]) s_observers.at[i](ppu, line, user);
    return;
  }
  for (int i = 0; i < n; i++)
    if (s_observers.at[i]) s_observers.at[i](ppu, line, user);
}

// Stops at the first query that says yes, so later queries may not be called in a given frame and
// must not rely on being polled. When none agrees, the frame is drawn without the observers.
bool any_overlay_wanted() {
  for (Query q : s_queries.at)
    if (q && q()) return true;
  return false;
}

void run_draw(Draw at) {
  if (Hook fn = s_draw[at]) fn();
}

// Null unless a plug-in set it; the caller then draws through the normal frame driver.
DrawObservedFn draw_observed() { return s_draw_observed; }
// Null means nobody restricts snapshots, and the caller treats that as allowed.
Query snapshot_permission() { return s_snapshot_permission; }

const BlockInfo &block_info(Block at) { return kBlocks[size_t(at)]; }
// Null for a block that has no owner, so the result needs a test before it is called; the same
// holds for block_load.
SaveFn block_save(Block at) { return s_block_save[at]; }
LoadFn block_load(Block at) { return s_block_load[at]; }

}  // namespace tnd
