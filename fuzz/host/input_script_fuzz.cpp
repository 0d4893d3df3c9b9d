// Input scripts (--script) as the host reads them: any text is read, then run
// for 64 frames over a work RAM of its own, without a fault. The host's frame
// loop around the script is the few lines of input_script_host.cpp.
//
// TINDRAL_FUZZ_SEED_DIR=<dir> writes a script using every command there.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>


#include "fuzz/support/fuzz_files.h"
#include "host/input/input_runtime.h"
#include "host/input/input_script.h"
#include "host/loop/host_session.h"

namespace {

uint8_t s_ram[kWorkRamSize];
std::string g_path;

const char kSeed[] =
    "# every command once\n"
    "wait 2\n"
    "press a+b 3\n"
    "press p2:start\n"
    "turbo on\n"
    "poke 7E10 0102\n"
    "pokefor 100 FF 2\n"
    "forcepoke 1FFFE 0A0B\n"
    "until 10 == 1 5\n"
    "until16 1FFFE != 0\n"
    "turbo off\n"
    "dump fuzz\n"
    "loadstate 3\n"
    "reset\n"
    "quit\n";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  const std::string dir = fuzz_support::TempDir("tindral_script_fuzz");
  g_path = dir + "/script.txt";
  setenv("QUILLON_DUMP_DIR", dir.c_str(), 1);
  HostInputRuntime rt{};
  rt.work_ram = [] { return s_ram; };
  quillon_host_set_input_runtime(&rt);
  if (const char *seeds = std::getenv("TINDRAL_FUZZ_SEED_DIR"))
    fuzz_support::WriteFile(std::string(seeds) + "/every_command.txt", kSeed, std::strlen(kSeed));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (!fuzz_support::WriteFile(g_path, data, size)) std::abort();
  ScriptResetForTests();
  g_script_quit = g_script_failed = false;
  g_script_controllers = 0;
  g_loop.frame_counter = 0;
  if (!LoadScript(g_path.c_str())) std::abort();
  for (int frame = 0; frame < 64 && ScriptActive() && !g_script_quit; ++frame) {
    g_loop.frame_counter++;
    TickScript();
    ApplyScriptForcePokes();
  }
  return 0;
}
