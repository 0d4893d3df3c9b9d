// Everything the host, the game glue and netplay use to keep and restore the
// game: snapshots and peer snapshots, rollback blobs and the execution-state
// record, battery RAM and save slots, run-ahead.
#pragma once
#include "runtime/state/battery_ram.h"
#include "runtime/state/execution_block.h"
#include "runtime/state/execution_state.h"
#include "runtime/state/rollback.h"
#include "runtime/state/runahead.h"
#include "runtime/state/save_slots.h"
#include "runtime/state/snapshot.h"
#include "runtime/state/snapshot_guard.h"
