// The write log and the address watch: their file formats, the call limit,
// any-bank address matching, and the halt on a watched work-RAM value.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/base/env_switch.h"
#include "runtime/translated/cpu_bus.h"
#include "runtime/translated/cpu_state.h"
#include "runtime/translated/shadow_stack.h"
#include "runtime/translated/write_log.h"
#include "tests/runtime/translated/rtl_console_fixture.h"

using namespace test_support;

namespace {

// A file that can't be opened gives the same empty string as an empty file.
std::string slurp(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class WriteLogTest : public RtlConsole {
 protected:
  void SetUp() override {
    write_log_reset();
    cpu_bus_reset();
    shadow_stack_reset();
  }
  void TearDown() override {
    // The environment belongs to the whole process, so a variable left set here would change the
    // next test. A new variable passed to env() has to join this list.
    for (const char *n : {"QUILLON_WLOG", "QUILLON_WLOG_MAXCALLS", "QUILLON_WLOG_FUNC_PREFIX", "QUILLON_WLOG_ADDR",
                          "QUILLON_WLOG_STATE", "QUILLON_WLOG_ADDR_HALT", "QUILLON_WLOG_ADDR_CAP"})
      unsetenv(n);
    env_switch_reset();
    write_log_reset();
    cpu_bus_reset();
    RtlConsole::TearDown();
  }
  // Call this before write_log_install(), as the tests do. The switch reset makes the new value
  // take effect even if the variable was looked up earlier.
  void env(const char *n, const std::string &v) {
    setenv(n, v.c_str(), 1);
    env_switch_reset();
  }
};

TEST_F(WriteLogTest, ScopesFrameTheirWritesAndStopAtTheMaximum) {
  load(kCartLoRom);
  const std::string path = testing::TempDir() + "wlog.txt";
  env("QUILLON_WLOG", path);
  env("QUILLON_WLOG_MAXCALLS", "2");
  env("QUILLON_WLOG_FUNC_PREFIX", "vram_");
  write_log_install();
  // These values are set before the push because the CALL line shows the registers as they stand
  // on entry. The change of A to 0042 before the pop appears only on the EXIT line.
  cpu->a = 0x1234;
  cpu->x = 0x0005;
  cpu->db = 0x7E;
  cpu->pb = 0x80;
  // A matching function that writes: logged. A non-matching one: not.
  RecompStackPush("vram_upload");
  cpu_write8(cpu, 0x7E, 0x0100, 0xAB);
  cpu_write16(cpu, 0x00, 0x2116, 0xBEEF);
  cpu->a = 0x0042;
  RecompStackPop();
  RecompStackPush("other");
  cpu_write8(cpu, 0x7E, 0x0200, 0x01);
  RecompStackPop();
  // A scope without writes does not count; the next two do, a third is over the limit.
  RecompStackPush("vram_empty");
  RecompStackPop();
  // vram_upload was call 0, so i = 0 becomes call 1 and reaches the maximum of 2. The write of 01
  // for i = 1 must leave no line.
  for (int i = 0; i < 2; ++i) {
    RecompStackPush("vram_again");
    cpu_write8(cpu, 0x7F, 0x0001, uint8_t(i));
    RecompStackPop();
  }
  write_log_reset();  // closes the file
  EXPECT_EQ(slurp(path),
            "# CALL 0 vram_upload A=1234 X=0005 Y=0000 M=1 Xf=1 DB=7E PB=80\n"
            "7E:0100=AB w1\n"
            "00:2116=BEEF w2\n"
            "# EXIT 0 A=0042 X=0005 Y=0000 M=1 Xf=1 DB=7E\n"
            "# CALL 1 vram_again A=0042 X=0005 Y=0000 M=1 Xf=1 DB=7E PB=80\n"
            "7F:0001=00 w1\n"
            "# EXIT 1 A=0042 X=0005 Y=0000 M=1 Xf=1 DB=7E\n");
  std::remove(path.c_str());
}

TEST_F(WriteLogTest, NoMatchingFunctionLeavesTheFileEmpty) {
  load(kCartLoRom);
  const std::string path = testing::TempDir() + "wlog_empty.txt";
  env("QUILLON_WLOG", path);
  write_log_install();
  // No prefix is set in this test, and the scope with its write must still produce no output.
  RecompStackPush("something_else");
  cpu_write8(cpu, 0x7E, 0x0100, 1);
  RecompStackPop();
  write_log_reset();
  EXPECT_EQ(slurp(path), "");
  std::remove(path.c_str());
}

TEST_F(WriteLogTest, WatchMatchesAnyBankAndCarriesTheState) {
  load(kCartLoRom);
  const std::string path = testing::TempDir() + "watch.txt";
  // The form is low:high:path, with hexadecimal bounds that both belong to the range: 0100 and
  // 0101 match, 0102 does not.
  env("QUILLON_WLOG_ADDR", "0100:0101:" + path);
  write_log_install();
  RecompStackPush("writer");
  cpu_write8(cpu, 0x7E, 0x0100, 0x11);
  cpu_write8(cpu, 0x00, 0x0100, 0x22);
  cpu_write16(cpu, 0x80, 0x0101, 0x3344);
  cpu_write8(cpu, 0x7E, 0x0102, 0x55);  // outside the range
  // This call takes a work-RAM offset instead of a bank and address: $10100 is $10000 + $0100, so
  // it is logged as 7F:0100.
  wlog_addr_note_direct(0x10100, 0x66, "dma");
  RecompStackPop();
  write_log_reset();
  EXPECT_EQ(slurp(path),
            "f0      7E:0100=11 w1 writer\n"
            "f0      00:0100=22 w1 writer\n"
            "f0      80:0101=3344 w2 writer\n"
            "f0      7F:0100=66 w1 writer via=dma\n");
  std::remove(path.c_str());

  // QUILLON_WLOG_ADDR is still set, so the second install watches the same range and writes to the
  // same path.
  env("QUILLON_WLOG_STATE", "1");
  write_log_install();
  cpu->d = 0x0000;
  // With D at 0, p34 is the three-byte little-endian pointer at $34: bytes 78 56 12 print as
  // 125678.
  wram[0x34] = 0x78;
  wram[0x35] = 0x56;
  wram[0x36] = 0x12;
  cpu_write8(cpu, 0x7E, 0x0100, 0x01);
  write_log_reset();
  const std::string line = slurp(path);
  EXPECT_NE(line.find(" A=0000 X=0000 Y=0000 S=01FF D=0000 DB=00 M=1 Xf=1 IPC=000000 p34=125678 p38=0000"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.back(), '\n');
  std::remove(path.c_str());
}

TEST_F(WriteLogTest, HaltEndsTheProgramWithStatus42) {
  load(kCartLoRom);
  const std::string path = testing::TempDir() + "watch_halt.txt";
  // The watch covers only $00FF, so $0100 is reached just by the high byte of a 16-bit write that
  // starts at $00FF.
  env("QUILLON_WLOG_ADDR", "00FF:00FF:" + path);
  env("QUILLON_WLOG_ADDR_HALT", "0100:12");
  // The block runs in a child process. If the halt did not fire, exit(0) would end it with the
  // wrong status and fail the test.
  EXPECT_EXIT(
      {
        write_log_install();
        cpu_write8(cpu, 0x7E, 0x0100, 0x40);  // outside the watch: not tested
        cpu_write16(cpu, 0x7E, 0x00FF, 0x1134);  // high byte $11 lands at $0100: below the minimum
        cpu_write16(cpu, 0x7E, 0x00FF, 0x1234);  // $12: stop
        std::exit(0);
      },
      ::testing::ExitedWithCode(42), "\\[wlog_addr\\] HALT: write of 12 to g_ram\\[0100\\]");
  // The parent removes the file, since the child ends inside the block.
  std::remove(path.c_str());
}

}  // namespace
