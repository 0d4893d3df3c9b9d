/*
 * Tests the registry of program modules, the switch from one module's dispatch tables to
 * another's, and the match between a module and a ROM image. Registering makes a module findable,
 * but dispatch sees its entries only once it is selected. Registry and dispatcher are both global,
 * so the fixture resets both on either side of a test and points the CPU state at fresh work RAM.
 */
#include "runtime/translated/program_module.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/translated/dispatcher.h"
#include "runtime/base/hashes.h"
#include "tests/support/test_program_module.h"

namespace {

using namespace test_support;

class ProgramModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    snes_program_module_reset();
    cpu_dispatch_reset();
    cpu_state_init(&g_cpu, wram.data());
  }
  void TearDown() override {
    snes_program_module_reset();
    cpu_dispatch_reset();
  }
  std::vector<uint8_t> wram = std::vector<uint8_t>(0x20000);
};

TEST_F(ProgramModuleTest, RegistryRefusals) {
  std::vector<std::string> ids;
  std::vector<SnesProgramModule> mods(17);
  for (int i = 0; i < 17; ++i) ids.push_back("variant-" + std::to_string(i));
  // The pointers are taken in a second loop because push_back may move the strings, which would
  // leave earlier c_str results dangling.
  for (int i = 0; i < 17; ++i) mods[i].id = ids[i].c_str();

  testing::internal::CaptureStderr();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(snes_program_module_register(&mods[i]), 1) << i;
  EXPECT_EQ(snes_program_module_register(&mods[16]), 0);
  // The registry is already full here, so the expected message shows that the duplicate check runs
  // before the capacity check.
  SnesProgramModule dup{};
  dup.id = "variant-3";
  EXPECT_EQ(snes_program_module_register(&dup), 0);
  SnesProgramModule no_id{};
  EXPECT_EQ(snes_program_module_register(&no_id), 0);
  no_id.id = "";
  EXPECT_EQ(snes_program_module_register(&no_id), 0);
  EXPECT_EQ(snes_program_module_register(nullptr), 0);
  const std::string err = testing::internal::GetCapturedStderr();

  EXPECT_NE(err.find("[program-module] registry full (16); module 'variant-16' dropped\n"), std::string::npos) << err;
  // Even with the registry full, a clash is reported as a duplicate.
  EXPECT_NE(err.find("[program-module] duplicate module id 'variant-3' -- two generated trees claim the same "
                     "identity; the second is ignored\n"),
            std::string::npos)
      << err;
  size_t no_id_lines = 0;
  // Stepping one past each match lets the search move on. Three refusals are expected: the unset
  // id, the empty one and the null module.
  for (size_t at = 0; (at = err.find("[program-module] refusing a module with no id\n", at)) != std::string::npos; ++at)
    ++no_id_lines;
  EXPECT_EQ(no_id_lines, 3u);

  EXPECT_EQ(snes_program_module_count(), 16u);
  // The registry keeps the caller's pointers in registration order, so a module must outlive its
  // registration.
  EXPECT_EQ(snes_program_module_at(0), &mods[0]);
  EXPECT_EQ(snes_program_module_at(15), &mods[15]);
  EXPECT_EQ(snes_program_module_at(16), nullptr);
  EXPECT_EQ(snes_program_module_find("variant-7"), &mods[7]);
  EXPECT_EQ(snes_program_module_find("VARIANT-7"), nullptr);  // case-sensitive
  EXPECT_EQ(snes_program_module_find(nullptr), nullptr);
}

TEST_F(ProgramModuleTest, SelectingAModuleSelectsItsTables) {
  const SnesProgramModule *m = test_program_module();
  ASSERT_EQ(snes_program_module_register(m), 1);
  EXPECT_EQ(snes_program_module_active(), nullptr);
  EXPECT_FALSE(cpu_dispatch_has_entry(&g_cpu, kTpPlain));  // link-time program: empty
  snes_program_module_select(m);
  EXPECT_EQ(snes_program_module_active(), m);
  EXPECT_TRUE(cpu_dispatch_has_entry(&g_cpu, kTpPlain));
  // The RAM routine's bytes are put in place before its entry is queried.
  test_program_install_ram_routine(wram.data());
  EXPECT_TRUE(cpu_dispatch_has_entry(&g_cpu, kTpRamRoutine));  // its guards came along
  // Selecting null brings back the link-time program, whose tables have no such entry.
  snes_program_module_select(nullptr);
  EXPECT_EQ(snes_program_module_active(), nullptr);
  EXPECT_FALSE(cpu_dispatch_has_entry(&g_cpu, kTpPlain));
}

TEST_F(ProgramModuleTest, RomMatchesBySizeAndDigest) {
  std::vector<uint8_t> image(0x8000);
  // Mixing in the high byte makes the 256-byte pages differ: offset 0x0023 holds 0x23, offset
  // 0x0123 holds 0x22.
  for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i ^ (i >> 8));
  SnesProgramModule m{};
  m.id = "sized";
  sha256_compute(image.data(), image.size(), m.rom_sha256);
  EXPECT_TRUE(snes_program_module_rom_matches(&m, image.data(), image.size()));  // size 0 = any
  m.rom_size = 0x8000;
  EXPECT_TRUE(snes_program_module_rom_matches(&m, image.data(), image.size()));
  // The digest still matches here, so the wrong size alone causes the refusal.
  m.rom_size = 0x10000;
  EXPECT_FALSE(snes_program_module_rom_matches(&m, image.data(), image.size()));
  // Back to accepting any size, so the one flipped bit below can fail only through the digest.
  m.rom_size = 0;
  image[100] ^= 1;
  EXPECT_FALSE(snes_program_module_rom_matches(&m, image.data(), image.size()));
  EXPECT_FALSE(snes_program_module_rom_matches(nullptr, image.data(), image.size()));
  EXPECT_FALSE(snes_program_module_rom_matches(&m, nullptr, image.size()));
  EXPECT_FALSE(snes_program_module_rom_matches(&m, image.data(), 0));
}

}  // namespace
