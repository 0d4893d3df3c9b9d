// Every test of the shell's binary starts with no model table installed (a
// fake model from an earlier test is gone by then), no script read and none
// of the script switches set, as a fresh launcher process would.
#include <gtest/gtest.h>

#include <cstdlib>

#include "launcher/launcher_debug.h"
#include "launcher/launcher_shell_model.h"
#include "launcher_fake_shell_model.h"
#include "runtime/base/env_switch.h"

namespace {

class ShellResetBeforeEachTest : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo &) override {
    launcher_shell_model_install(nullptr);
    fake_current() = nullptr;
    for (const char *name : {"RUV_SCRIPT", "RUV_SMOKE_FRAMES", "RUV_FORCE_SCALE"}) unsetenv(name);
    env_switch_reset();
    launcher_debug_reset();
  }
};

const bool kInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new ShellResetBeforeEachTest);
  return true;
}();

}  // namespace
