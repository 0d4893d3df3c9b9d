// TindralRecomp as a player starts it: a ROM image (the self-checking
// picture-processor program, which draws PASS) run headless for N frames
// through the host, with the present log, a screenshot and the state trace.
// The picture is compared with the picture processor's own frame of the same
// ROM run in this process.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/glue/game_records.h"
#include "runtime/base/hashes.h"
#include "tests/game/program_runner.h"
#include "tests/runtime/frame/frame_fixture.h"
#include "tests/support/rom_builder.h"

extern char **environ;

#ifdef TINDRAL_PPU_SELFTEST
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path &p) { return SlurpFile(p); }

std::vector<uint8_t> ReadRom() {
  std::string s = Slurp(TINDRAL_PPU_SELFTEST);
  return std::vector<uint8_t>(s.begin(), s.end());
}

// The picture processor's frame after n frames of the ROM under the game's
// own record, as the host draws it.
std::vector<uint32_t> ReferenceFrame(int frames) {
  FrameConsole console(ReadRom(), &kGameInfo);
  EXPECT_TRUE(console.loaded);
  for (int i = 0; i < frames; i++) {
    RtlRunFrame(0x40000000u);
    g_rtl_game_info->draw_ppu_frame();
  }
  return console.pixels;
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("program_run_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::copy_file(TINDRAL_PPU_SELFTEST, dir_ / "selftest.sfc");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the program in the scratch folder; the exit status, output in out_.
  int Run(std::vector<std::string> env, std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {program_, "--config", "config.ini"};
    argv.insert(argv.end(), args.begin(), args.end());
    if (args.empty()) argv.push_back("selftest.sfc");
    // The dummy driver draws without GL, whose driver keeps allocations past exit.
    env.insert(env.begin(), {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "QUILLON_NO_FRAME_SKIP=1",
                             "QUILLON_NO_LAUNCHER=1"});
    return RunProgramIn(dir_, argv, env, &out_);
  }
  std::string program_ = TINDRAL_PROGRAM;
  fs::path dir_;
  std::string out_;
};

TEST_F(Program, RunsExactlyNFramesOfTheRomAndEndsWithZero) {
  ASSERT_EQ(Run({"QUILLON_RUN_FRAMES=12"}), 0) << out_;
  EXPECT_NE(out_.find("exit: RUN_FRAMES reached after 12 frames"), std::string::npos) << out_;
  const std::string report = Slurp(dir_ / "last_run_report.json");
  const char *order[] = {"host_report: Tindral 3.2.2", "config parsed:", "rom resolved:", "SDL init ok: video=dummy",
                         "rom loaded: 32768 bytes", "SnesInit: ok", "window created:", "renderer initialized: sdl",
                         "entering main loop", "first frame simulated", "exit: RUN_FRAMES reached after 12 frames",
                         "video totals: simulations=12 presentations=12"};
  size_t at = 0;
  for (const char *line : order) {
    size_t found = report.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << report;
    at = found;
  }
}

// The PASS picture of the self-test after 10 frames (looked at; the same hash
// as the ROM runner's picture of this program).
constexpr uint64_t kPassHash = 0xe02efb47ddc42c77ull;

uint64_t Fnv64(const std::vector<uint32_t> &pixels) {
  uint64_t h = 1469598103934665603ull;
  for (uint32_t p : pixels) h = (h ^ p) * 1099511628211ull;
  return h;
}

TEST_F(Program, ScreenshotIsThePictureProcessorsFrame) {
  const std::vector<uint32_t> ref = ReferenceFrame(10);
  ASSERT_EQ(Fnv64(ref), kPassHash);
  ASSERT_EQ(Run({"QUILLON_RUN_FRAMES=10", "QUILLON_SCREENSHOT=shot.ppm", "QUILLON_SCREENSHOT_FRAME=10"}), 0) << out_;
  const std::string ppm = Slurp(dir_ / "shot.ppm");
  const std::string header = "P6\n256 224\n255\n";
  ASSERT_EQ(ppm.size(), header.size() + 256 * 224 * 3);
  ASSERT_EQ(ppm.substr(0, header.size()), header);
  size_t bad = 0;
  for (size_t i = 0; i < 256 * 224; i++) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(ppm.data()) + header.size() + i * 3;
    const uint32_t got = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    if (got != (ref[i] & 0xffffff)) bad++;
  }
  EXPECT_EQ(bad, 0u);
}

// The present log's CRC (the CRC-32 table with the register starting at 0 and
// no final inversion) of each presented frame of the self-test, frames 1 to 4,
// taken from a run whose pictures were looked at.
// The aspect mode changes only where the window shows the frame, never the frame.
// Frame 1 turns the display on part-way down the picture (black above, PASS
// below); frames 2 to 4 show PASS on the whole picture.
const char *const kSelftestPresentCrcs[4] = {"52b7722f", "5b6b3183", "5b6b3183", "5b6b3183"};

TEST_F(Program, PresentLogCrcsMatchTheGoldensInEveryAspectMode) {
  std::vector<std::string> frames;
  std::vector<uint32_t> ref = ReferenceFrame(4);
  char last[9];
  std::snprintf(last, sizeof last, "%08x", crc32_update(0, ref.data(), ref.size() * 4));
  for (const char *aspect : {"4:3", "8:7", "1:1"}) {
    std::ofstream(dir_ / "config.ini") << "[Graphics]\nDisplayAspect = " << aspect << "\n";
    fs::remove(dir_ / "presents.csv");
    ASSERT_EQ(Run({"QUILLON_RUN_FRAMES=4", "QUILLON_PRESENT_LOG=presents.csv"}), 0) << out_;
    std::istringstream lines(Slurp(dir_ / "presents.csv"));
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "present,frame,alpha,crc32,luma");
    std::vector<std::string> crcs;
    while (std::getline(lines, line)) {
      std::vector<std::string> cols;
      std::stringstream ls(line);
      for (std::string c; std::getline(ls, c, ',');) cols.push_back(c);
      ASSERT_EQ(cols.size(), 5u) << line;
      EXPECT_EQ(cols[1], std::to_string(crcs.size() + 1));
      crcs.push_back(cols[3]);
    }
    ASSERT_EQ(crcs.size(), 4u) << aspect;
    EXPECT_EQ(crcs[3], last) << aspect;  // the picture processor's own frame
    if (frames.empty()) frames = crcs;
    EXPECT_EQ(crcs, frames) << aspect;
  }
  EXPECT_EQ(frames, (std::vector<std::string>{kSelftestPresentCrcs, kSelftestPresentCrcs + 4}));
}

TEST_F(Program, FrameDumpWritesEachFrameOfItsRange) {
  ASSERT_EQ(Run({"QUILLON_RUN_FRAMES=12", "QUILLON_FRAMEDUMP_PIXELS=1", "QUILLON_FRAMEDUMP_VIDEO=1",
                 "QUILLON_FRAMEDUMP_START=8", "QUILLON_FRAMEDUMP_END=10"},
                {"--framedump", "fd", "selftest.sfc"}),
            0)
      << out_;
  EXPECT_NE(out_.find("framedump: writing to '"), std::string::npos) << out_;
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(dir_ / "fd")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> want;
  for (int f = 8; f <= 10; f++)
    for (const char *suffix : {".bmp", ".json", "_cgram.bin", "_ppu.json", "_vram.bin", "_wram.bin"}) {
      char name[64];
      std::snprintf(name, sizeof name, "frame_%06d%s", f, suffix);
      want.push_back(name);
    }
  EXPECT_EQ(names, want);
  // The picture shown after ten frames is dumped as frame 9 (the counter less one).
  const std::vector<uint32_t> ref = ReferenceFrame(10);
  const std::string bmp = Slurp(dir_ / "fd/frame_000009.bmp");
  ASSERT_EQ(bmp.size(), 54u + 256 * 224 * 4);
  size_t bad = 0;
  for (size_t i = 0; i < ref.size(); i++) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(bmp.data()) + 54 + i * 4;
    if ((uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]) != (ref[i] & 0xffffff)) bad++;
  }
  EXPECT_EQ(bad, 0u);
  const std::string wram = Slurp(dir_ / "fd/frame_000009_wram.bin");
  ASSERT_EQ(wram.size(), 131072u);
  char crc[16];
  std::snprintf(crc, sizeof crc, "0x%08X", crc32_compute(wram.data(), wram.size()));
  EXPECT_EQ(Slurp(dir_ / "fd/frame_000009.json"),
            std::string("{\n  \"frame\": 9,\n  \"wram_size\": 131072,\n  \"crc32_wram\": \"") + crc + "\"\n}\n");
  EXPECT_EQ(Slurp(dir_ / "fd/frame_000009_vram.bin").size(), 65536u);
}

TEST_F(Program, TheScriptsDumpWritesTheStateFamilyIntoTheDumpFolder) {
  std::ofstream(dir_ / "dump.txt") << "wait 10\ndump shot\nquit\n";
  fs::create_directory(dir_ / "sd");
  ASSERT_EQ(Run({"QUILLON_DUMP_DIR=sd"}, {"--script", "dump.txt", "selftest.sfc"}), 0) << out_;
  EXPECT_NE(out_.find("script f=10 dump shot ok"), std::string::npos) << out_;
  for (const char *ext : {".fb.bgrx", ".fb.bmp", ".wram.bin", ".vram.bin", ".cgram.bin", ".oam.bin", ".regs.json",
                          ".ppuw.tsv", ".dma.tsv", ".apu.tsv", ".info.json"})
    EXPECT_TRUE(fs::exists(dir_ / "sd" / (std::string("shot") + ext))) << ext;
  EXPECT_EQ(fs::file_size(dir_ / "sd/shot.fb.bmp"), 54u + 224 * 768);
  // The raw picture is the picture processor's frame after ten frames.
  const std::vector<uint32_t> ref = ReferenceFrame(10);
  const std::string raw = Slurp(dir_ / "sd/shot.fb.bgrx");
  ASSERT_EQ(raw.size(), ref.size() * 4);
  size_t bad = 0;
  for (size_t i = 0; i < ref.size(); i++) {
    uint32_t got;
    std::memcpy(&got, raw.data() + i * 4, 4);
    if ((got & 0xffffff) != (ref[i] & 0xffffff)) bad++;
  }
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(Slurp(dir_ / "sd/shot.info.json").rfind("{\"frame\": 10, \"fb_width\": 256, \"fb_height\": 224,", 0), 0u);
}

TEST_F(Program, StateTraceDigestsWorkRamEverySixtyFrames) {
  ASSERT_EQ(Run({"QUILLON_RUN_FRAMES=130", "QUILLON_NO_FRAME_SKIP=1", "TND_STATE_TRACE=60"}), 0) << out_;
  std::vector<std::string> lines;
  std::istringstream in(out_);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("tnd state ", 0) == 0) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u) << out_;
  EXPECT_EQ(lines[0].rfind("tnd state frame=60 wram=", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind("tnd state frame=120 wram=", 0), 0u) << lines[1];
}

TEST_F(Program, KeymapDumpNamesTheDefaultKeysOfTheProbedCommands) {
  ASSERT_EQ(Run({"QUILLON_RUN_FRAMES=1", "QUILLON_KEYMAP_DUMP=1"}), 0) << out_;
  for (const char *line : {"[keymap] VolumeUp = Keypad +\n", "[keymap] VolumeDown = Keypad -\n",
                           "[keymap] SaveStateMenu = F11\n", "[keymap] Rewind = F12\n",
                           "[keymap] Screenshot = (unbound among the probed keys)\n", "[keymap] DisplayPerf = F\n",
                           "[keymap] Pause = Shift+P\n", "[keymap] Reset = Ctrl+R\n",
                           "[keymap] OpenLauncher = (unbound among the probed keys)\n"})
    EXPECT_NE(out_.find(line), std::string::npos) << line << out_;
}

TEST_F(Program, ModRuntimeStartsOnThePreloadedFolderWhenTheRomIdentityIsKnown) {
  ASSERT_EQ(Run({"QUILLON_RUN_FRAMES=1"}), 0) << out_;
  EXPECT_NE(out_.find("mods: unavailable: the game's expected ROM identity is not set"), std::string::npos) << out_;
  EXPECT_FALSE(fs::exists(dir_ / "mods"));
  const std::vector<uint8_t> rom = ReadRom();
  uint8_t sha[32];
  sha256_compute(rom.data(), rom.size(), sha);
  char hex[65];
  for (int i = 0; i < 32; i++) std::snprintf(hex + i * 2, 3, "%02x", sha[i]);
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", crc32_compute(rom.data(), rom.size()));
  // The program runs from a link in the test's folder: the packages it ships are beside it there.
  fs::create_directories(dir_ / "assets");
  fs::create_directory_symlink(TINDRAL_MOD_PACKAGES_DIR, dir_ / "assets/mods");
  ASSERT_EQ(Run({"QUILLON_RUN_FRAMES=1", std::string("TND_ROM_SHA256=") + hex, std::string("TND_ROM_CRC32=") + crc}), 0)
      << out_;
  EXPECT_EQ(out_.find("mods: "), std::string::npos) << out_;
  EXPECT_TRUE(fs::is_directory(dir_ / "mods/preloaded/packages"));
  // The game's own packages are in place for this ROM, every feature off.
  const std::string cheats = SlurpFile(dir_ / "mods/preloaded/packages/tindral.cheats/1.0/manifest.toml");
  EXPECT_NE(cheats.find("[[target]]\ngame_id = \"tindral-jpn\"\nrom_sha256 = \"" + std::string(hex) + "\"\n"),
            std::string::npos)
      << cheats;
  EXPECT_TRUE(fs::exists(dir_ / "mods/preloaded/packages/tindral.ptbr/1.0/manifest.toml"));
}

TEST_F(Program, BatteryRamIsWrittenAtExitAndReadAtTheNextStart) {
  // Stores $5A at the first battery-RAM byte unless it already holds it, in
  // which case it stores $A5 at the second.
  test_support::RomBuilder rom(test_support::RomLayout::kHiRom, 0x10000);
  rom.header().chipset = 0x02;
  rom.header().ram_size_code = 0x03;  // 8 KiB
  rom.reset(0x8000).code(0x8001, {0xE2, 0x20, 0xAF, 0x00, 0x60, 0x30, 0xC9, 0x5A, 0xF0, 0x08, 0xA9, 0x5A, 0x8F, 0x00,
                                  0x60, 0x30, 0x80, 0xFE, 0xA9, 0xA5, 0x8F, 0x01, 0x60, 0x30, 0x80, 0xFE});
  const std::vector<uint8_t> image = rom.build();
  std::ofstream(dir_ / "battery.sfc", std::ios::binary).write(reinterpret_cast<const char *>(image.data()), image.size());
  ASSERT_EQ(Run({"QUILLON_RUN_FRAMES=3"}, {"battery.sfc"}), 0) << out_;
  std::string sram = Slurp(dir_ / "saves/save.srm");
  ASSERT_EQ(sram.size(), 8192u) << out_;
  EXPECT_EQ(uint8_t(sram[0]), 0x5A);
  EXPECT_EQ(uint8_t(sram[1]), 0x00);
  ASSERT_EQ(Run({"QUILLON_RUN_FRAMES=3"}, {"battery.sfc"}), 0) << out_;
  sram = Slurp(dir_ / "saves/save.srm");
  ASSERT_EQ(sram.size(), 8192u);
  EXPECT_EQ(uint8_t(sram[1]), 0xA5);  // the second start saw the first one's byte
}

TEST_F(Program, AWindowSizeLargerThanTheDisplayIsFittedAndNamed) {
  std::ofstream(dir_ / "config.ini") << "[Graphics]\nWindowSize = 99999x99999\n";
  ASSERT_EQ(Run({"QUILLON_RUN_FRAMES=2"}), 0) << out_;
  EXPECT_NE(out_.find("config.ini: WindowSize = 99999x99999 is larger than the display ("), std::string::npos)
      << out_;
  const std::string report = Slurp(dir_ / "last_run_report.json");
  EXPECT_NE(report.find("fitted to the display"), std::string::npos) << report;
  // A size no window can have is refused naming the line, and the window opens at its own size.
  std::ofstream(dir_ / "config.ini") << "[Graphics]\nWindowSize = -5x0\n";
  ASSERT_EQ(Run({"QUILLON_RUN_FRAMES=2"}), 0) << out_;
  EXPECT_NE(out_.find("config.ini:2: Can't parse 'WindowSize'"), std::string::npos) << out_;
  // A scale is fitted as a size is: the largest whole scale the display holds.
  std::ofstream(dir_ / "config.ini") << "[Graphics]\nWindowScale = 10\n";
  ASSERT_EQ(Run({"QUILLON_RUN_FRAMES=2"}), 0) << out_;
  EXPECT_NE(out_.find("config.ini: WindowScale = 10 ("), std::string::npos) << out_;
  EXPECT_NE(out_.find(") is larger than the display ("), std::string::npos) << out_;
  // A negative scale is refused naming the line (it opened the largest window, unsaid).
  std::ofstream(dir_ / "config.ini") << "[Graphics]\nWindowScale = -5\n";
  ASSERT_EQ(Run({"QUILLON_RUN_FRAMES=2"}), 0) << out_;
  EXPECT_NE(out_.find("config.ini:2: Can't parse 'WindowScale'"), std::string::npos) << out_;
  EXPECT_EQ(out_.find("WindowScale = 251"), std::string::npos) << out_;
}

TEST_F(Program, AutosaveSavesSlotZeroAtExitAndResumesFromItAtTheNextStart) {
  // The counting program: INC $10 forever, so work RAM tells how long it ran.
  test_support::RomBuilder rom(test_support::RomLayout::kHiRom, 0x10000);
  rom.reset(0x8000).code(0x8001, {0xE2, 0x20, 0xE6, 0x10, 0x80, 0xFC});
  const std::vector<uint8_t> image = rom.build();
  std::ofstream(dir_ / "count.sfc", std::ios::binary).write(reinterpret_cast<const char *>(image.data()), image.size());
  std::ofstream(dir_ / "config.ini") << "[General]\nAutosave = 1\n";
  ASSERT_EQ(Run({"QUILLON_RUN_FRAMES=5", "TND_STATE_TRACE=5"}, {"count.sfc"}), 0) << out_;
  EXPECT_NE(out_.find("*** Saving slot 0: saves/save0.sav"), std::string::npos) << out_;
  ASSERT_TRUE(fs::exists(dir_ / "saves/save0.sav"));
  const size_t first = out_.find("tnd state frame=5 wram=");
  ASSERT_NE(first, std::string::npos) << out_;
  const std::string after_five = out_.substr(first + 23, 8);
  // The second start loads slot 0, so its first five frames continue from there.
  ASSERT_EQ(Run({"QUILLON_RUN_FRAMES=5", "TND_STATE_TRACE=5"}, {"count.sfc"}), 0) << out_;
  EXPECT_NE(out_.find("*** Loading slot 0: saves/save0.sav"), std::string::npos) << out_;
  const size_t second = out_.find("tnd state frame=5 wram=");
  ASSERT_NE(second, std::string::npos) << out_;
  EXPECT_NE(out_.substr(second + 23, 8), after_five);
}

// A file the program cannot play ends the start with status 1, the file's name
// and the reason; it is a refusal, so no fatal error or crash report is kept.
TEST_F(Program, ARomThatCannotBePlayedIsRefusedNamingItAndWhy) {
  std::ofstream(dir_ / "notes.sfc") << "these are not the bytes\n";
  const struct {
    const char *file;
    const char *reason;
  } cases[] = {
      {"absent.sfc", "absent.sfc' cannot be opened: No such file or directory."},
      {"notes.sfc", "notes.sfc' cannot be played. The file is 24 bytes long; a cartridge image is at least 32 KiB."},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Run({}, {c.file}), 1) << c.file;
    EXPECT_NE(out_.find(c.reason), std::string::npos) << out_;
    EXPECT_EQ(out_.find("crash report preserved"), std::string::npos) << out_;
    EXPECT_EQ(out_.find("FATAL"), std::string::npos) << out_;
  }
}

TEST_F(Program, SetupFormPointsThePlayerAtTheRebuild) {
  program_ = TINDRAL_SETUP_PROGRAM;
  EXPECT_EQ(Run({}), 1);
  EXPECT_NE(out_.find("Error: This is a setup build with no recompiled game code.\nStart it with --launcher and use "
                      "\"Generate & rebuild\" with your own ROM; the rebuilt executable in build/ is the playable one."),
            std::string::npos)
      << out_;
}

}  // namespace
#endif  // TINDRAL_PPU_SELFTEST
