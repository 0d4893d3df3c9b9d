/*
 * Swaps short byte runs in memory between an expected and a patched form, comparing the current
 * bytes before a patch is written. A patch is set up by init, then applied, reverted or verified
 * alone; registering it also lets the group calls reach it. Suspending puts the expected bytes
 * back in all registered patches in effect, and the matching last resume writes the patched bytes
 * again. The registry and the suspend depth are shared by these calls.
 */
#include "runtime/translated/guarded_patch.h"

#include <cstring>

namespace {
// Holds pointers only, so a patch must stay alive until it is unregistered.
GuardedPatch *s_registry[kGuardedPatchRegistrySize] = {};
uint32_t s_registered = 0;
uint32_t s_suspend_depth = 0;

// Guards the memcmp and memcpy calls, which trust size to fit the patch's own buffers.
bool valid(const GuardedPatch *p) {
  return p && p->target && p->size >= 1 && p->size <= kGuardedPatchMaxBytes;
}
bool holds(const GuardedPatch *p, const uint8_t *bytes) { return std::memcmp(p->target, bytes, p->size) == 0; }
// A suspended patch keeps applied set while its target holds the expected bytes, so both flags are
// needed to know what memory should contain.
bool in_effect(const GuardedPatch *p) { return p->applied && !p->suspended; }
}  // namespace

// Empties the registry without touching targets or the flags of the patches in it.
void guarded_patch_reset() {
  s_registered = 0;
  s_suspend_depth = 0;
}

uint32_t guarded_patch_suspend_depth() { return s_suspend_depth; }

extern "C" {

// Copies both byte runs, so the caller's arrays may go away, but keeps the target and name
// pointers. A null name gets a default.
int guarded_patch_init(GuardedPatch *patch, const char *name, uint8_t *target, uint64_t size,
                       const uint8_t *expected, const uint8_t *patched) {
  if (!patch) return kGuardedPatchInvalid;
  *patch = GuardedPatch{};
  if (!target || !expected || !patched || size < 1 || size > kGuardedPatchMaxBytes) {
    patch->last_status = kGuardedPatchInvalid;
    return kGuardedPatchInvalid;
  }
  patch->name = name ? name : "guarded_patch";
  patch->target = target;
  patch->size = size;
  std::memcpy(patch->expected, expected, size);
  std::memcpy(patch->patched, patched, size);
  patch->last_status = kGuardedPatchOk;
  return kGuardedPatchOk;
}

int guarded_patch_apply(GuardedPatch *patch) {
  if (!valid(patch)) return kGuardedPatchInvalid;
  int status;
  if (in_effect(patch)) {
    status = kGuardedPatchAlreadyApplied;
  } else if (!holds(patch, patch->expected)) {
    // The target is left alone on a mismatch: the bytes are not those the patch was made for.
    ++patch->mismatch_count;
    status = kGuardedPatchExpectedMismatch;
  } else {
    std::memcpy(patch->target, patch->patched, patch->size);
    patch->applied = 1;
    patch->suspended = 0;
    ++patch->apply_count;
    status = kGuardedPatchOk;
  }
  patch->last_status = uint32_t(status);
  return status;
}

int guarded_patch_revert(GuardedPatch *patch) {
  if (!valid(patch)) return kGuardedPatchInvalid;
  int status = kGuardedPatchNotApplied;
  if (in_effect(patch)) {
    status = kGuardedPatchOk;
    // A mismatch is reported, but the expected bytes are written back either way.
    if (!holds(patch, patch->patched)) {
      ++patch->mismatch_count;
      status = kGuardedPatchPatchMismatch;
    }
    std::memcpy(patch->target, patch->expected, patch->size);
    patch->applied = 0;
  }
  patch->last_status = uint32_t(status);
  return status;
}

// Compares only and never writes the target; which form it wants depends on whether the patch is
// in effect.
int guarded_patch_verify(GuardedPatch *patch) {
  if (!valid(patch)) return kGuardedPatchInvalid;
  const bool want_patched = in_effect(patch);
  int status = kGuardedPatchOk;
  if (!holds(patch, want_patched ? patch->patched : patch->expected)) {
    ++patch->mismatch_count;
    status = want_patched ? kGuardedPatchPatchMismatch : kGuardedPatchExpectedMismatch;
  }
  patch->last_status = uint32_t(status);
  return status;
}

int guarded_patch_register(GuardedPatch *patch) {
  if (!valid(patch)) return kGuardedPatchInvalid;
  // Checked before the size limit, so registering a known patch again succeeds even when the
  // registry is full.
  for (uint32_t i = 0; i < s_registered; ++i) {
    if (s_registry[i] == patch) return kGuardedPatchOk;
  }
  if (s_registered >= kGuardedPatchRegistrySize) return kGuardedPatchRegistryFull;
  s_registry[s_registered++] = patch;
  return kGuardedPatchOk;
}

uint32_t guarded_patch_unregister(GuardedPatch *patch) {
  for (uint32_t i = 0; i < s_registered; ++i) {
    if (s_registry[i] == patch) {
      // The last entry fills the gap, so order is not kept: removing A from A, B, C leaves C, B.
      // The target's bytes are not restored.
      s_registry[i] = s_registry[--s_registered];
      break;
    }
  }
  return s_registered;
}

void guarded_patch_suspend_all(void) {
  // Only the outermost suspend touches memory; nested ones just deepen the count.
  if (++s_suspend_depth != 1) return;
  for (uint32_t i = 0; i < s_registered; ++i) {
    GuardedPatch *p = s_registry[i];
    if (!valid(p) || !in_effect(p)) continue;
    if (!holds(p, p->patched)) {
      ++p->mismatch_count;
      p->last_status = kGuardedPatchPatchMismatch;
    }
    std::memcpy(p->target, p->expected, p->size);
    // The applied flag stays set so that resuming knows which patches to put back.
    p->suspended = 1;
  }
}

void guarded_patch_resume_all(void) {
  if (s_suspend_depth == 0) return;
  // After two suspends the first resume only lowers the depth to 1; the second restores the
  // patches.
  if (--s_suspend_depth != 0) return;
  for (uint32_t i = 0; i < s_registered; ++i) {
    GuardedPatch *p = s_registry[i];
    if (!valid(p) || !p->applied || !p->suspended) continue;
    if (holds(p, p->expected)) {
      std::memcpy(p->target, p->patched, p->size);
      p->suspended = 0;
      p->last_status = kGuardedPatchOk;
    } else {
      // The game changed the unpatched bytes meanwhile: drop the patch rather than write over them.
      ++p->mismatch_count;
      p->last_status = kGuardedPatchExpectedMismatch;
      p->applied = 0;
      p->suspended = 0;
    }
  }
}

void guarded_patch_revert_all(void) {
  for (uint32_t i = 0; i < s_registered; ++i) {
    GuardedPatch *p = s_registry[i];
    if (valid(p) && in_effect(p)) guarded_patch_revert(p);
  }
  for (uint32_t i = 0; i < s_registered; ++i) {
    // Clears patches that were suspended, whose targets already had the expected bytes put back.
    // With the depth at 0, a later resume does nothing.
    s_registry[i]->applied = 0;
    s_registry[i]->suspended = 0;
  }
  s_suspend_depth = 0;
}

uint32_t guarded_patch_registered_count(void) { return s_registered; }

GuardedPatch *guarded_patch_registered_at(uint32_t index) {
  return index < s_registered ? s_registry[index] : nullptr;
}

const char *guarded_patch_status_name(int code) {
  switch (code) {
    case 0: return "ok";
    case 1: return "already-applied";
    case 2: return "not-applied";
    case 3: return "expected-mismatch";
    case 4: return "patch-mismatch";
    case 5: return "invalid";
    case 6: return "registry-full";
    default: return "unknown";
  }
}

}  // extern "C"
