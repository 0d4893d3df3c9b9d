// Every test of this binary starts from the mod runtime's start-up state: the
// runtime, the plug-in registry and its hook lists live for the whole process,
// so without this a test would see what an earlier one registered.
#include <gtest/gtest.h>

#include "mods/mod_runtime.h"

namespace {

class ModsResetBeforeEachTest : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo &) override { Quillon::mod_runtime_reset_for_tests(); }
};

const bool kInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ModsResetBeforeEachTest);
  return true;
}();

}  // namespace
