/*
 * Exercises byte patches that are written only where memory holds the expected original bytes,
 * first singly and then through the shared registry. A record is initialised with target, size,
 * original and replacement, after which it can be applied, verified and reverted, with the last
 * status and counters kept in the record. Registered patches can also be taken out and put back
 * together through nested suspensions. The registry and the suspension depth are global, so the
 * fixture resets them before and after each test.
 */
#include "runtime/translated/guarded_patch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Supplies a small target buffer. The original bytes equal mem[2] to mem[4], so a patch at mem + 2
// with size 3 is applicable from the start, with neighbours on both sides to watch.
class GuardedPatchTest : public ::testing::Test {
 protected:
  void SetUp() override { guarded_patch_reset(); }
  void TearDown() override { guarded_patch_reset(); }
  uint8_t mem[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
  const uint8_t orig[3] = {0x12, 0x13, 0x14};
  const uint8_t repl[3] = {0xEA, 0xEA, 0x60};
  bool holds(const uint8_t *bytes) { return std::memcmp(mem + 2, bytes, 3) == 0; }
};

TEST_F(GuardedPatchTest, InitValidatesItsArguments) {
  GuardedPatch p;
  EXPECT_EQ(guarded_patch_init(nullptr, "x", mem, 3, orig, repl), kGuardedPatchInvalid);
  EXPECT_EQ(guarded_patch_init(&p, "x", nullptr, 3, orig, repl), kGuardedPatchInvalid);
  // A refused init still writes to the record: p was uninitialised, yet its status and null target
  // are now defined.
  EXPECT_EQ(p.last_status, uint32_t(kGuardedPatchInvalid));
  EXPECT_EQ(p.target, nullptr);
  EXPECT_EQ(guarded_patch_init(&p, "x", mem, 0, orig, repl), kGuardedPatchInvalid);
  // Sizes 0 and 257 both lie outside the accepted range.
  EXPECT_EQ(guarded_patch_init(&p, "x", mem, 257, orig, repl), kGuardedPatchInvalid);
  EXPECT_EQ(guarded_patch_init(&p, "x", mem, 3, nullptr, repl), kGuardedPatchInvalid);
  EXPECT_EQ(guarded_patch_init(&p, nullptr, mem + 2, 3, orig, repl), kGuardedPatchOk);
  EXPECT_STREQ(p.name, "guarded_patch");
  EXPECT_EQ(p.size, 3u);
  // Operations on an invalid record fail without storing a status.
  GuardedPatch bad{};
  // An arbitrary marker: if one of the failing calls stored its status, 77 would be gone.
  bad.last_status = 77;
  EXPECT_EQ(guarded_patch_apply(&bad), kGuardedPatchInvalid);
  EXPECT_EQ(guarded_patch_revert(&bad), kGuardedPatchInvalid);
  EXPECT_EQ(guarded_patch_verify(&bad), kGuardedPatchInvalid);
  EXPECT_EQ(guarded_patch_register(&bad), kGuardedPatchInvalid);
  EXPECT_EQ(guarded_patch_apply(nullptr), kGuardedPatchInvalid);
  EXPECT_EQ(bad.last_status, 77u);
}

TEST_F(GuardedPatchTest, ApplyVerifyRevert) {
  GuardedPatch p;
  ASSERT_EQ(guarded_patch_init(&p, "nop", mem + 2, 3, orig, repl), kGuardedPatchOk);
  // Verify compares with whichever bytes should be there now: the originals before apply, the
  // replacement after it.
  EXPECT_EQ(guarded_patch_verify(&p), kGuardedPatchOk);
  EXPECT_EQ(guarded_patch_revert(&p), kGuardedPatchNotApplied);
  EXPECT_EQ(guarded_patch_apply(&p), kGuardedPatchOk);
  EXPECT_TRUE(holds(repl));
  // A second apply writes nothing and leaves apply_count at 1.
  EXPECT_EQ(guarded_patch_apply(&p), kGuardedPatchAlreadyApplied);
  EXPECT_TRUE(holds(repl));
  EXPECT_EQ(p.apply_count, 1u);
  EXPECT_EQ(guarded_patch_verify(&p), kGuardedPatchOk);
  mem[3] = 0x00;  // someone else changed the patched bytes
  EXPECT_EQ(guarded_patch_verify(&p), kGuardedPatchPatchMismatch);
  EXPECT_EQ(guarded_patch_revert(&p), kGuardedPatchPatchMismatch);
  EXPECT_TRUE(holds(orig));  // reverted all the same
  EXPECT_EQ(p.applied, 0u);
  // The failed verify and the mismatching revert each counted once.
  EXPECT_EQ(p.mismatch_count, 2u);
  // With the patch out, mem[2] must be 0x12 again. Because it is 0x99, apply refuses and leaves
  // the byte alone.
  mem[2] = 0x99;
  EXPECT_EQ(guarded_patch_apply(&p), kGuardedPatchExpectedMismatch);
  EXPECT_EQ(guarded_patch_verify(&p), kGuardedPatchExpectedMismatch);
  EXPECT_EQ(mem[2], 0x99);
  EXPECT_EQ(p.last_status, uint32_t(kGuardedPatchExpectedMismatch));
  EXPECT_EQ(mem[1], 0x11);
  EXPECT_EQ(mem[5], 0x15);  // neighbours untouched
}

TEST_F(GuardedPatchTest, SuspensionsNestAndDropChangedPatches) {
  uint8_t other[4] = {1, 2, 3, 4};
  const uint8_t other_orig[1] = {3};
  const uint8_t other_repl[1] = {9};
  GuardedPatch a, b, idle;
  ASSERT_EQ(guarded_patch_init(&a, "a", mem + 2, 3, orig, repl), kGuardedPatchOk);
  ASSERT_EQ(guarded_patch_init(&b, "b", other + 2, 1, other_orig, other_repl), kGuardedPatchOk);
  // This one is registered but not applied, so suspending has nothing to take out and its
  // suspended flag stays 0.
  ASSERT_EQ(guarded_patch_init(&idle, "idle", mem + 8, 1, orig, repl), kGuardedPatchOk);
  for (GuardedPatch *p : {&a, &b, &idle}) EXPECT_EQ(guarded_patch_register(p), kGuardedPatchOk);
  EXPECT_EQ(guarded_patch_register(&a), kGuardedPatchOk);  // already registered
  EXPECT_EQ(guarded_patch_registered_count(), 3u);
  ASSERT_EQ(guarded_patch_apply(&a), kGuardedPatchOk);
  ASSERT_EQ(guarded_patch_apply(&b), kGuardedPatchOk);

  // Two suspends need two resumes. The depth goes 2, 1, 0, and the patches return on the step to
  // 0.
  guarded_patch_suspend_all();
  guarded_patch_suspend_all();
  EXPECT_TRUE(holds(orig));
  EXPECT_EQ(other[2], 3);
  EXPECT_EQ(a.suspended, 1u);
  EXPECT_EQ(idle.suspended, 0u);
  guarded_patch_resume_all();  // inner resume: still taken out
  EXPECT_TRUE(holds(orig));
  EXPECT_EQ(guarded_patch_suspend_depth(), 1u);
  // Resuming checks the original bytes again. Patch b expects 3 but finds 5, so it is dropped,
  // while a, whose bytes are intact, goes back in.
  other[2] = 5;  // the game changed b's unpatched byte meanwhile
  guarded_patch_resume_all();
  EXPECT_TRUE(holds(repl));
  EXPECT_EQ(a.suspended, 0u);
  EXPECT_EQ(a.last_status, uint32_t(kGuardedPatchOk));
  EXPECT_EQ(other[2], 5);  // dropped, not written over
  EXPECT_EQ(b.applied, 0u);
  EXPECT_EQ(b.suspended, 0u);
  EXPECT_EQ(b.last_status, uint32_t(kGuardedPatchExpectedMismatch));
  guarded_patch_resume_all();  // at depth 0: nothing
  EXPECT_EQ(guarded_patch_suspend_depth(), 0u);

  // A suspended patch can be applied again directly.
  guarded_patch_suspend_all();
  // Applying during a suspension writes the replacement at once and clears the suspended flag.
  EXPECT_EQ(guarded_patch_apply(&a), kGuardedPatchOk);
  EXPECT_TRUE(holds(repl));
  EXPECT_EQ(a.suspended, 0u);

  // Revert-all takes everything out and forgets the suspension.
  guarded_patch_revert_all();
  EXPECT_TRUE(holds(orig));
  EXPECT_EQ(a.applied, 0u);
  EXPECT_EQ(guarded_patch_suspend_depth(), 0u);
  // Reverting does not unregister: the three records stay in the registry.
  EXPECT_EQ(guarded_patch_registered_count(), 3u);
}

TEST_F(GuardedPatchTest, RegistryIsBoundedAndUnregisterSwapsInTheLast) {
  std::vector<uint8_t> bytes(65, 0x12);
  // Sized up front and never grown, because the registry hands back the records' own addresses.
  std::vector<GuardedPatch> patches(65);
  for (int i = 0; i < 65; ++i) {
    ASSERT_EQ(guarded_patch_init(&patches[i], "p", &bytes[i], 1, orig, repl), kGuardedPatchOk);
  }
  for (int i = 0; i < 64; ++i) EXPECT_EQ(guarded_patch_register(&patches[i]), kGuardedPatchOk);
  EXPECT_EQ(guarded_patch_register(&patches[64]), kGuardedPatchRegistryFull);
  // The return value is the number still registered. The last entry, index 63, moves into the
  // freed slot 3, so registry order is not stable across an unregister.
  EXPECT_EQ(guarded_patch_unregister(&patches[3]), 63u);
  EXPECT_EQ(guarded_patch_registered_at(3), &patches[63]);
  EXPECT_EQ(guarded_patch_unregister(&patches[3]), 63u);  // not registered any more
  EXPECT_EQ(guarded_patch_registered_at(63), nullptr);
  // The freed place takes the record that was refused while 64 were registered.
  EXPECT_EQ(guarded_patch_register(&patches[64]), kGuardedPatchOk);
}

TEST(GuardedPatchStatus, Names) {
  const char *names[] = {"ok", "already-applied", "not-applied", "expected-mismatch", "patch-mismatch", "invalid",
                         "registry-full"};
  // The table follows the numeric status values 0 to 6. Numbers outside that range read as
  // "unknown".
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(guarded_patch_status_name(i), names[i]);
  EXPECT_STREQ(guarded_patch_status_name(7), "unknown");
  EXPECT_STREQ(guarded_patch_status_name(-1), "unknown");
}

}  // namespace
