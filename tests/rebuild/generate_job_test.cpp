// The generate job: the command line, the progress protocol, the log, the
// captured error lines and hint, the exit codes; with the project's own
// generator on a synthetic ROM and with fake generators.
#include <gtest/gtest.h>

#include "rebuild/generate_job.h"
#include "rebuild/toolchain.h"
#include "runtime/base/hashes.h"
#include "tests/rebuild/rebuild_fixture.h"
#include "tests/support/rom_builder.h"

using namespace rebuild_test;

namespace {

struct Step {
  float fraction;
  std::string message;  // "<null>" for a null message
};

// The user pointer is the test's vector of steps. A null message is stored as "<null>" because
// std::string cannot be built from a null pointer, and so that it stays distinct from an empty
// text.
void record(void *user, float f, const char *msg) {
  static_cast<std::vector<Step> *>(user)->push_back({f, msg ? msg : "<null>"});
}

// A configured host over a project tree in a temporary folder, with the
// distribution's tools on PATH and no pack anywhere.
struct GenerateFixture : ::testing::Test {
  TempTree t;
  ScopedEnv env;
  // g_codegen_host.cfg points at this member, so a test can set expected digests after SetUp and
  // the job still sees them.
  QuillonCodegenHostConfig cfg{};
  std::vector<Step> steps;
  // As large as the launcher's own buffer; tests that compare a long reason in full bring a bigger
  // one.
  char err[256] = {};
  char out[512] = {};

  void SetUp() override {
    reset_host();
    env.set("VARNEL_TOOLCHAIN_DIR", nullptr)
        .set("VARNEL_TOOLCHAIN_CACHE", t.dir("cache").c_str())
        .set("HOME", t.dir("home").c_str())
        .set("XDG_DATA_HOME", nullptr)
        .set("VARNEL_DATA_HOME", nullptr);
    // Works on copies, so generated sources land in the temporary project and fake_generator can
    // overwrite the script without touching the source tree.
    t.file("project/quillon/quillon_cli.py", read_file(std::string(TINDRAL_SOURCE_DIR) + "/quillon/quillon_cli.py"), 0755);
    t.file("project/recomp/bank00.cfg", read_file(std::string(TINDRAL_SOURCE_DIR) + "/recomp/bank00.cfg"));
    t.file("project/recomp/funcs.h", read_file(std::string(TINDRAL_SOURCE_DIR) + "/recomp/funcs.h"));
    cfg.cmake_target = cfg.exe_name = "TindralQuillon";
    g_codegen_host.cfg = &cfg;
    g_codegen_host.ready = 1;
    std::snprintf(g_codegen_host.project_root, sizeof g_codegen_host.project_root, "%s", t.path("project").c_str());
    std::snprintf(g_codegen_host.cli_path, sizeof g_codegen_host.cli_path, "%s",
                  t.path("project/quillon/quillon_cli.py").c_str());
    std::snprintf(g_codegen_host.build_dir, sizeof g_codegen_host.build_dir, "%s", t.path("project/build").c_str());
    // This and the next two paths are relative to the project root: src/gen is where the tests
    // find project/src/gen/dispatch_v2.c.
    std::strcpy(g_codegen_host.cfg_dir, "recomp");
    std::strcpy(g_codegen_host.out_dir, "src/gen");
    std::strcpy(g_codegen_host.funcs_h, "recomp/funcs.h");
    g_codegen_host.has_funcs_h = 1;
    g_codegen_host.cfg_roots = 1;
  }
  void TearDown() override { generate_job_reset_for_tests(); }

  // Builds a 0x20000-byte LoROM image, the 131,072 bytes that the log line is checked for. The
  // title turns up again in the generated C file, and the reset vector at 0x8000 points into the
  // ROM, without which the generator would refuse the image.
  std::string rom(const std::string &name) {
    test_support::RomBuilder b(test_support::RomLayout::kLoRom, 0x20000);
    b.header().title = "GENERATE TEST";
    b.reset(0x8000);
    std::vector<uint8_t> img = b.build();
    return t.file(name, std::string(img.begin(), img.end()));
  }
  // Replaces the script that cli_path already names, so no host field has to change. The body can
  // call sys.exit because the import is put in front of it.
  std::string fake_generator(const std::string &body) {
    return t.file("project/quillon/quillon_cli.py", "import sys\n" + body, 0755);
  }
};

std::string digest_hex(const std::string &data) {
  uint8_t d[32];
  sha256_compute(data.data(), data.size(), d);
  // 32 bytes make 64 hex digits, plus the terminating zero.
  char hex[65];
  hash_to_hex(d, 32, hex);
  return hex;
}

}  // namespace

TEST(GenerateCommand, Templates) {
  reset_host();
  std::strcpy(g_codegen_host.python, "/usr/bin/python3");
  std::strcpy(g_codegen_host.cli_path, "/p/quillon/quillon_cli.py");
  std::strcpy(g_codegen_host.project_root, "/p");
  std::strcpy(g_codegen_host.cfg_dir, "recomp");
  std::strcpy(g_codegen_host.out_dir, "src/gen");
  std::strcpy(g_codegen_host.funcs_h, "recomp/funcs.h");
  g_codegen_host.has_funcs_h = 1;
  // The ROM path holds spaces, an apostrophe and a dollar sign and must come through as one
  // unchanged argument, since the command is a list and not a shell line. No configuration is set
  // yet, so no digest options appear.
  std::vector<std::string> with_header = {"/usr/bin/python3", "/p/quillon/quillon_cli.py", "generate",
                                          "--project-root",   "/p",
                                          "--rom",            "/r o m's/$x.sfc",
                                          "--cfg-dir",        "recomp",
                                          "--out-dir",        "src/gen",
                                          "--funcs-h",        "recomp/funcs.h",
                                          "--json-progress"};
  EXPECT_EQ(generate_command("/r o m's/$x.sfc"), with_header);
  // No header argument, the roots switch, no digests: ends in --cfg-roots --json-progress.
  g_codegen_host.has_funcs_h = 0;
  g_codegen_host.cfg_roots = 1;
  std::vector<std::string> v = generate_command("a.sfc");
  // Guards the index from the end two lines further down.
  ASSERT_GE(v.size(), 3u);
  EXPECT_EQ(std::count(v.begin(), v.end(), "--funcs-h"), 0);
  EXPECT_EQ(v[v.size() - 2], "--cfg-roots");
  EXPECT_EQ(v.back(), "--json-progress");
  // Digests from the configuration, after the roots switch.
  QuillonCodegenHostConfig cfg{};
  cfg.expected_crc32 = "1234ABCD";
  cfg.expected_sha256 = "ab";
  g_codegen_host.cfg = &cfg;
  v = generate_command("a.sfc");
  // The last six arguments: the roots switch, two option and value pairs, and --json-progress,
  // which stays at the end.
  std::vector<std::string> tail(v.end() - 6, v.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"--cfg-roots", "--expected-crc32", "1234ABCD", "--expected-sha256", "ab",
                                            "--json-progress"}));
}

TEST(HandleProgressLine, Protocol) {
  reset_host();
  std::vector<Step> steps;
  // Without a message the phase's name serves as the text.
  handle_progress_line("{\"event\":\"phase\",\"phase\":\"translate\",\"pct\": 0.5}", record, &steps);
  // A message wins over the phase name.
  handle_progress_line("{\"event\":\"phase\",\"phase\":\"x\",\"message\":\"Doing x\",\"pct\":0.25}", record, &steps);
  // Neither text nor percentage: the callback gets a null message and -1, which stands for no
  // known fraction.
  handle_progress_line("{\"event\":\"phase\"}", record, &steps);
  // An empty log message makes no step. Neither do the unknown event and the empty line below, so
  // seven calls give four steps.
  handle_progress_line("{\"event\":\"log\",\"message\":\"\"}", record, &steps);
  handle_progress_line("{\"event\":\"error\",\"message\":\"bad ROM error\"}", record, &steps);
  handle_progress_line("{\"event\":\"other\",\"message\":\"m\"}", record, &steps);
  handle_progress_line("", record, &steps);
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_FLOAT_EQ(steps[0].fraction, 0.5f);
  EXPECT_EQ(steps[0].message, "translate");
  EXPECT_FLOAT_EQ(steps[1].fraction, 0.25f);
  EXPECT_EQ(steps[1].message, "Doing x");
  EXPECT_FLOAT_EQ(steps[2].fraction, -1.0f);
  EXPECT_EQ(steps[2].message, "<null>");
  EXPECT_FLOAT_EQ(steps[3].fraction, -1.0f);
  EXPECT_EQ(steps[3].message, "bad ROM error");
  EXPECT_EQ(g_step_err_n, 1) << "the error event's text was logged and captured";
  // Without a callback JSON lines are ignored, plain lines still logged.
  handle_progress_line("{\"event\":\"error\",\"message\":\"fatal thing\"}", nullptr, nullptr);
  // Still 1: with no callback the JSON line is dropped whole, although its text would count as an
  // error.
  EXPECT_EQ(g_step_err_n, 1);
  handle_progress_line("plain fatal line", nullptr, nullptr);
  EXPECT_EQ(g_step_err_n, 2);
}

TEST(StepLogLine, ErrorCaptureAndHint) {
  reset_host();
  for (int i = 0; i < 8; i++) step_log_line(("line " + std::to_string(i) + " error").c_str());
  step_log_line("harmless line");
  ASSERT_EQ(g_step_err_n, 6);
  EXPECT_STREQ(g_step_errs[0], "line 2 error");
  EXPECT_STREQ(g_step_errs[5], "line 7 error");
  std::string long_line = "FAILED " + std::string(300, 'x');
  step_log_line(long_line.c_str());
  EXPECT_EQ(std::string(g_step_errs[5]), long_line.substr(0, 199));
  EXPECT_STREQ(g_step_hint, "");
  step_log_line("ninja: still dirty after 100 tries");
  // rfind with position 0 tests only the beginning of the text. The hint comes from recognising
  // ninja's message.
  EXPECT_EQ(std::string(g_step_hint).rfind("Files in this folder are dated in the future", 0), 0u);
}

TEST_F(GenerateFixture, OurGeneratorWritesTheProgramAndReportsPhases) {
  std::string path = rom("game.sfc");
  std::string sha = digest_hex(read_file(path));
  // The digest is taken from the file just written, so verification passes; the same text is then
  // expected in a log event and in the generated C file.
  cfg.expected_sha256 = sha.c_str();
  ASSERT_EQ(host_prepare_generate(path.c_str(), out, sizeof out, err, sizeof err, record, &steps), 1) << err;
  EXPECT_EQ(std::string(out), path);
  std::vector<std::string> texts;
  for (const Step &s : steps) texts.push_back(s.message);
  ASSERT_GE(steps.size(), 8u);
  // This step comes from the job itself, before the generator has reported anything.
  EXPECT_FLOAT_EQ(steps.front().fraction, 0.02f);
  EXPECT_EQ(steps.front().message, "Starting the generator…");
  EXPECT_FLOAT_EQ(steps[1].fraction, 0.1f);
  EXPECT_EQ(steps[1].message, "Reading the ROM");
  EXPECT_FLOAT_EQ(steps[2].fraction, 0.3f);
  EXPECT_FLOAT_EQ(steps[3].fraction, -1.0f) << "the log event";
  // A log event carries text but no percentage, hence the -1 above.
  EXPECT_NE(steps[3].message.find(sha), std::string::npos);
  EXPECT_EQ(steps.back().message, "Generate complete");
  EXPECT_FLOAT_EQ(steps.back().fraction, 1.0f);
  std::string program = read_file(t.path("project/src/gen/dispatch_v2.c"));
  EXPECT_NE(program.find("quillon_generated_rom_sha256[] = \"" + sha + "\""), std::string::npos) << program;
  EXPECT_NE(program.find("quillon_generated_rom_title[] = \"GENERATE TEST\""), std::string::npos) << program;
  std::string log = read_file(t.path("project/build/quillon_rebuild.log"));
  // The log opens with the section heading, which shows that the first run started it.
  EXPECT_EQ(log.rfind("\n==== quillon generate ====\n", 0), 0u) << log;
  EXPECT_NE(log.find("ROM game.sfc: 131072 bytes"), std::string::npos) << log;
  // A second run appends to the same log.
  ASSERT_EQ(host_prepare_generate(path.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr), 1) << err;
  log = read_file(t.path("project/build/quillon_rebuild.log"));
  // The first heading's text begins at offset 1, so a search from offset 10 can only find the one
  // added by the second run.
  EXPECT_NE(log.find("==== quillon generate ====", 10), std::string::npos);
}

TEST_F(GenerateFixture, MismatchingRomIsExitThree) {
  std::string path = rom("other.sfc");
  // A well-formed digest of 64 digits that the ROM does not have.
  std::string wrong(64, 'e');
  cfg.expected_sha256 = wrong.c_str();
  testing::internal::CaptureStderr();
  int ok = host_prepare_generate(path.c_str(), out, sizeof out, err, sizeof err, record, &steps);
  std::string errout = testing::internal::GetCapturedStderr();
  ASSERT_EQ(ok, 0);
  // Exit status 3 gets a text of its own instead of the general "failed (exit N)" with error lines
  // and log path.
  EXPECT_STREQ(err, "ROM verification failed (wrong dump).");
  EXPECT_EQ(errout.find("failed (exit"), std::string::npos) << "nothing more on standard error";
  EXPECT_FALSE(is_file(t.path("project/src/gen/dispatch_v2.c").c_str()));
  // Cleared so that the CRC alone causes the second refusal.
  cfg.expected_sha256 = nullptr;
  cfg.expected_crc32 = "00000000";
  ASSERT_EQ(host_prepare_generate(path.c_str(), out, sizeof out, err, sizeof err, record, &steps), 0);
  EXPECT_STREQ(err, "ROM verification failed (wrong dump).");
}

namespace {
// A LoROM image of `size` bytes whose header declares 1 KiB << `size_code`.
std::string DeclaringRom(size_t size, int size_code, bool copier) {
  test_support::RomBuilder b(test_support::RomLayout::kLoRom, size);
  // The declared size is set apart from the real one: code 9 claims 1 KiB << 9 = 512 KiB however
  // few bytes are built.
  b.header().rom_size_code = size_code;
  b.reset(0x8000);
  std::vector<uint8_t> img = b.build(copier);
  return std::string(img.begin(), img.end());
}
}  // namespace

// The generator itself refuses a file that is no cartridge image (status 4),
// whoever runs it: a short text, 64 KiB of a byte pattern with no header, and
// dumps cut to half of what their headers declare or less (behind a copier's
// header too, which counts for none of it).
TEST_F(GenerateFixture, OurGeneratorRefusesAFileThatIsNotARom) {
  std::string noise(64 * 1024, '\0');
  uint32_t x = 7;
  // A linear congruential sequence from a fixed seed, wrapping in 32 bits. Taking the top byte
  // gives bytes that look random yet are the same on every run.
  for (char &c : noise) c = char((x = x * 1103515245u + 12345u) >> 24);
  // These are the high bytes of the reset vectors for LoROM (0x7FFC), for LoROM behind a 512-byte
  // copier header (0x81FC) and for HiROM (0xFFFC). A zero there puts the vector below 0x0100,
  // while ROM starts at 0x8000.
  noise[0x7FFD] = noise[0x81FD] = noise[0xFFFD] = 0;  // no reset vector into the ROM
  const struct {
    std::string file, error;
  } cases[] = {
      {t.file("notes.sfc", "twenty-four bytes of txt"),
       "notes.sfc cannot be used: the file is 24 bytes long; a cartridge image is at least 32 KiB"},
      {t.file("noise.sfc", noise),
       "noise.sfc cannot be used: no cartridge header was found in it (title, map mode, checksum and a reset vector "
       "into the ROM): it is not a cartridge image"},
      // 512 KiB declared (code 9), 100,000 bytes held.
      {t.file("cut.sfc", DeclaringRom(100000, 9, false)),
       "cut.sfc cannot be used: it is cut short: its header declares a ROM of 512 KiB, and the file holds only "
       "100,000 bytes of it (a partial or damaged dump)"},
      // 1 MiB declared (code 10), 256 KiB behind 512 copier bytes: exactly half.
      {t.file("copier.smc", DeclaringRom(0x40000, 10, true)),
       "copier.smc cannot be used: it is cut short: its header declares a ROM of 1 MiB, and the file holds only "
       "256 KiB of it (a partial or damaged dump)"},
  };
  // run_generate is called directly because host_prepare_generate refuses a file that is no ROM
  // before the generator sees it. That also skips the tool search, so the interpreter is named
  // here.
  std::strcpy(g_codegen_host.python, "/usr/bin/python3");
  for (const auto &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_generate(c.file.c_str(), record, &steps, err, sizeof err), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(err), c.error);
    // Holds only while nothing has been generated in this project, which is why the accepted ROM
    // comes after the loop.
    EXPECT_FALSE(is_file(t.path("project/src/gen/dispatch_v2.c").c_str()));
  }
  // More than half of what the header declares is a game whose chips do not
  // fill it (160 KiB of a declared 256 KiB): the program is written.
  const std::string short_game = t.file("short.sfc", DeclaringRom(0x28000, 8, false));
  testing::internal::CaptureStderr();
  // 0x28000 bytes are 160 KiB, or 62.5% of the declared 256 KiB, which is above the half that
  // counts as cut short.
  EXPECT_EQ(run_generate(short_game.c_str(), record, &steps, err, sizeof err), 1) << err;
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(is_file(t.path("project/src/gen/dispatch_v2.c").c_str()));
}

TEST_F(GenerateFixture, FailureNamesExitCodeHintAndNewestErrors) {
  // Seven error lines for the six places, one line that triggers the hint, one line longer than
  // the reader's limit, and a plain failure status.
  fake_generator(
      "for i in range(7): print('step %d error here' % i)\n"
      "print('ninja: still dirty after 100 tries')\n"
      "print('x' * 1500)\n"
      "sys.exit(2)\n");
  std::string path = rom("game.sfc");
  // Large enough for the whole reason, which the launcher-sized err would cut.
  char big[1024];
  testing::internal::CaptureStderr();
  ASSERT_EQ(host_prepare_generate(path.c_str(), out, sizeof out, big, sizeof big, record, &steps), 0);
  std::string errout = testing::internal::GetCapturedStderr();
  std::string log_path = t.path("project/build/quillon_rebuild.log");
  // The reason runs from the exit status to the hint, then the two newest errors with the newest
  // first, then the log's path. Standard error gets all the kept lines, which is why step 1 is
  // looked for there and step 0 must be absent.
  EXPECT_EQ(std::string(big), "quillon generate failed (exit 2).\n"
                              "Files in this folder are dated in the future (zip from another time zone). In this "
                              "folder run: find . -exec touch {} +\n"
                              "step 6 error here\nstep 5 error here\nLog: " +
                                  log_path);
  EXPECT_NE(errout.find("quillon-codegen: quillon generate failed (exit 2)\n"), std::string::npos);
  EXPECT_NE(errout.find("quillon-codegen:   step 1 error here\n"), std::string::npos);
  EXPECT_EQ(errout.find("quillon-codegen:   step 0 error here\n"), std::string::npos) << "six lines kept";
  EXPECT_NE(errout.find("quillon-codegen: full log: " + log_path), std::string::npos);
  // The over-long line reached the log as its first 1,023 characters.
  std::string log = read_file(log_path);
  EXPECT_NE(log.find("\n" + std::string(1023, 'x') + "\n"), std::string::npos);
  EXPECT_EQ(log.find(std::string(1024, 'x')), std::string::npos);
  // The launcher's 256-byte buffer: the reason is cut, never overflowed.
  ASSERT_EQ(host_prepare_generate(path.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(err).rfind("quillon generate failed (exit 2).\nFiles in this folder", 0), 0u);
  // A length below the buffer size shows that the cut text still ends in a zero inside the buffer.
  EXPECT_LT(std::strlen(err), sizeof err);
}

TEST_F(GenerateFixture, ProgressArrivesWhileTheGeneratorRuns) {
  // The generator waits for a file that only the progress callback creates:
  // it can finish only when its first line was handled before it ended.
  std::string flag = t.path("seen");
  // flush matters because Python buffers output to a pipe and would otherwise hold the line until
  // it exits. The loop waits at most 3,000 times 0.01 s, about 30 seconds, and then exits with 5,
  // so late progress fails the test instead of hanging it.
  fake_generator("import os, time\n"
                 "print('{\"event\":\"phase\",\"phase\":\"a\",\"pct\":0.5}', flush=True)\n"
                 "for _ in range(3000):\n"
                 "    if os.path.exists(" + std::string("'") + flag + "'): sys.exit(0)\n"
                 "    time.sleep(0.01)\n"
                 "sys.exit(5)\n");
  struct Ctx {
    std::string flag;
    int seen = 0;
  } ctx{flag};
  // The lambda captures nothing, so it converts to the plain function pointer the job takes; its
  // state travels through the user pointer.
  auto cb = [](void *u, float f, const char *) {
    Ctx *c = static_cast<Ctx *>(u);
    // 0.5 has an exact float value, so comparing with == works. The job's own steps have other
    // fractions and do not create the file.
    if (f == 0.5f) {
      c->seen++;
      // The temporary stream closes at the end of this statement, so the file is on disk before
      // the callback returns.
      std::ofstream(c->flag) << "1";
    }
  };
  std::string path = rom("game.sfc");
  ASSERT_EQ(host_prepare_generate(path.c_str(), out, sizeof out, err, sizeof err, cb, &ctx), 1) << err;
  EXPECT_EQ(ctx.seen, 1);
}

TEST_F(GenerateFixture, Preconditions) {
  // The refusals are tested in the order the job checks them: host ready, ROM chosen, ROM file
  // usable, tools present. Each call gets past the check before it.
  g_codegen_host.ready = 0;
  EXPECT_EQ(host_prepare_generate("x.sfc", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
  EXPECT_STREQ(err, "Local codegen tools are not available.");
  g_codegen_host.ready = 1;
  EXPECT_EQ(host_prepare_generate("", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
  EXPECT_STREQ(err, "No ROM selected.");
  // A file that is not a ROM is refused before any tool is looked for.
  const std::string text = t.file("notes.sfc", "not a cartridge\n");
  EXPECT_EQ(host_prepare_generate(text.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(err), "'" + text + "' cannot be played. The file is 16 bytes long; a cartridge image is at "
                              "least 32 KiB.");
  EXPECT_EQ(host_prepare_generate("x.sfc", out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
  EXPECT_STREQ(err, "'x.sfc' cannot be opened: No such file or directory.");
  // A folder with no programs in it. This comes last because the file checks above are answered
  // before any tool is searched for, and the ROM is now a valid one, so cmake is the first thing
  // missing.
  env.set("PATH", t.dir("empty").c_str());
  const std::string game = rom("game.sfc");
  EXPECT_EQ(host_prepare_generate(game.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
  EXPECT_STREQ(err, "cmake was not found (no toolchain pack, none on PATH).");
}
