// The command line: options, the positional ROM, conflicts, the argument
// vector left behind, and the usage text.
#include "host/host_args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

namespace {

// An argument vector as main gets it (with its terminating null).
struct Argv {
  // The pointers are taken only after text has its final contents, and they point into those
  // strings. A copy of an Argv would still point into the original, so build a new one from the
  // strings instead.
  explicit Argv(std::vector<std::string> args) : text(std::move(args)) {
    for (auto &s : text) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    argc = int(text.size());
    argv = ptrs.data();
  }
  // Reads through argc and argv, which the parser changes, and not through text. It also checks
  // that the shortened vector ends in a null again, as main's does.
  std::vector<std::string> Rest() const {
    std::vector<std::string> r;
    for (int i = 0; i < argc; i++) r.push_back(argv[i]);
    EXPECT_EQ(argv[argc], nullptr);
    return r;
  }
  std::vector<std::string> text;
  std::vector<char *> ptrs;
  int argc;
  char **argv;
};

// Used to build the absolute paths that the parser should make out of relative ones.
std::string Cwd() {
  char buf[1024];
  return getcwd(buf, sizeof buf) ? buf : "";
}

// The exact text for a program called "game". Several tests compare whole outputs with it, so a
// change to the usage text has to be repeated here.
const char kUsage[] =
    "usage: game [options] [<rom>]\n"
    "\n"
    "  <rom>                 ROM to run. Optional: the launcher or a\n"
    "                        cached rom.cfg supplies one otherwise.\n"
    "  --rom <path>          the same thing under a flag, for callers\n"
    "                        that build a command line programmatically.\n"
    "  --no-launcher         boot straight into the game.\n"
    "  --launcher            force the launcher even with a ROM given.\n"
    "  --config <path>       use this config.ini instead of anchoring to\n"
    "                        the executable's directory.\n"
    "  --expose-coverage-mod show the optional Coverage Capture mod.\n"
    "  --coverage-capture=on|off override capture for this run.\n"
    "  --paused              start paused.\n"
    "  --script <path>       run an input script.\n"
    "  --framedump <dir>     write frames to this directory.\n"
    "  --resume-state <path> load this save state before the first frame,\n"
    "                        then delete it (the in-game launcher's restart).\n"
    "  --help, -h            this message.\n";

TEST(HostArgs, UsageText) {
  testing::internal::CaptureStderr();
  quillon_host_args_usage("game", "see the manual\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(kUsage) + "see the manual\n");
  testing::internal::CaptureStderr();
  // A null or empty name is printed as <game>, and a null or empty trailer adds nothing, so both
  // calls must give the same text.
  quillon_host_args_usage(nullptr, "");
  std::string text = testing::internal::GetCapturedStderr();
  EXPECT_EQ(text.rfind("usage: <game> [options] [<rom>]\n\n", 0), 0u);
  testing::internal::CaptureStderr();
  quillon_host_args_usage("", nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), text);
}

TEST(HostArgs, FlagsPathsAndThePositionalRom) {
  // Of the arguments that belong to no option, the first becomes the ROM and later ones stay in
  // the vector. Options and their values are taken out wherever they stand.
  Argv a({"game", "--paused", "game.sfc", "--config", "cfg/my.ini", "extra.sfc", "--expose-coverage-mod",
          "--coverage-capture=off", "--script", "/s/run.txt", "--framedump", "dump", "--resume-state",
          "saves/resume.sav", "--no-launcher", "-"});
  QuillonHostArgs r;
  ASSERT_TRUE(quillon_host_args_parse(&a.argc, &a.argv, &r));
  const std::string cwd = Cwd();
  EXPECT_EQ(std::string(r.rom_path), cwd + "/game.sfc");
  // The path points into the struct's own buffer, so a plain copy of the struct would still refer
  // to the original.
  EXPECT_EQ(r.rom_path, r.rom_buf);
  EXPECT_EQ(std::string(r.config_path), cwd + "/cfg/my.ini");  // absolute before any change of folder
  EXPECT_STREQ(r.script_path, "/s/run.txt");
  EXPECT_EQ(std::string(r.framedump_dir), cwd + "/dump");
  EXPECT_EQ(std::string(r.resume_state_path), cwd + "/saves/resume.sav");
  EXPECT_EQ(r.paused, 1);
  EXPECT_EQ(r.no_launcher, 1);
  EXPECT_EQ(r.launcher, 0);
  EXPECT_EQ(r.expose_coverage_mod, 1);
  EXPECT_EQ(r.coverage_capture, 0);
  EXPECT_EQ(r.help, 0);
  // extra.sfc and "-" stay behind; "-" is neither the ROM nor an unknown option.
  EXPECT_EQ(a.Rest(), (std::vector<std::string>{"game", "extra.sfc", "-"}));
  EXPECT_TRUE(quillon_host_args_reject_unknown(a.argc, a.argv, nullptr, nullptr));
}

TEST(HostArgs, NothingGiven) {
  Argv a({"game"});
  QuillonHostArgs r;
  ASSERT_TRUE(quillon_host_args_parse(&a.argc, &a.argv, &r));
  EXPECT_EQ(r.rom_path, nullptr);
  EXPECT_EQ(r.config_path, nullptr);
  // Coverage capture has three states: -1 when the option is absent, 0 for off and 1 for on. That
  // keeps "not given" apart from an explicit off.
  EXPECT_EQ(r.coverage_capture, -1);
  EXPECT_EQ(a.Rest(), std::vector<std::string>{"game"});
  // A null for any of the three arguments is answered with false and not dereferenced.
  EXPECT_FALSE(quillon_host_args_parse(nullptr, &a.argv, &r));
  EXPECT_FALSE(quillon_host_args_parse(&a.argc, nullptr, &r));
  EXPECT_FALSE(quillon_host_args_parse(&a.argc, &a.argv, nullptr));
}

TEST(HostArgs, RepeatsTakeTheLastValueAndRomOverridesThePositional) {
  // --rom wins over the positional ROM, and between two --rom options the later one wins. The
  // override is only a note on stderr, so parsing still succeeds.
  Argv a({"game", "pos.sfc", "--rom", "/a.sfc", "--rom", "/b.sfc", "--coverage-capture=off",
          "--coverage-capture=on"});
  QuillonHostArgs r;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(quillon_host_args_parse(&a.argc, &a.argv, &r));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "note: --rom /b.sfc overrides the positional ROM pos.sfc\n");
  EXPECT_STREQ(r.rom_path, "/b.sfc");
  EXPECT_EQ(r.coverage_capture, 1);
  // The same path twice is not worth a note.
  Argv same({"game", "/b.sfc", "--rom", "/b.sfc"});
  testing::internal::CaptureStderr();
  ASSERT_TRUE(quillon_host_args_parse(&same.argc, &same.argv, &r));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_STREQ(r.rom_path, "/b.sfc");
}

// Ends in an empty line because the usage text follows it directly.
const char *const kBadReturn = "--lobby-return requires online or lan, optionally followed by ':' and a reason code\n\n";

TEST(HostArgs, LobbyReturnNamesTheRoomAndWhy) {
  struct Case {
    const char *value;
    int32_t room;
    const char *code;
  } const cases[] = {
      {"online:peer_left", kLobbyReturnOnline, "peer_left"},
      {"lan:peer_disconnected", kLobbyReturnLan, "peer_disconnected"},
      {"online", kLobbyReturnOnline, ""},
      {"lan:", kLobbyReturnLan, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    Argv a({"game", "--launcher", "--lobby-return", c.value, "--rom", "x.sfc"});
    QuillonHostArgs r;
    ASSERT_TRUE(quillon_host_args_parse(&a.argc, &a.argv, &r));
    EXPECT_EQ(r.lobby_return, c.room);
    EXPECT_STREQ(r.lobby_return_code, c.code);
    EXPECT_EQ(r.launcher, 1);
    EXPECT_EQ(a.Rest(), (std::vector<std::string>{"game"}));
  }
  Argv none({"game", "x.sfc"});
  QuillonHostArgs r;
  ASSERT_TRUE(quillon_host_args_parse(&none.argc, &none.argv, &r));
  EXPECT_EQ(r.lobby_return, kLobbyReturnNone);
}

TEST(HostArgs, ParseErrors) {
  // usage tells whether the usage text follows the message. A bad coverage value gets its single
  // line alone.
  struct Case {
    std::vector<std::string> args;
    std::string message;
    bool usage;
  };
  // Values are matched whole and by case, so ON and onlinex are refused. "Peer left" fails on its
  // capital and its space, and "a;rm" on the semicolon. A code of 64 characters is one too long,
  // as 63 is the limit.
  const Case cases[] = {
      {{"game", "x.sfc", "--config"}, "--config requires a path\n\n", true},
      {{"game", "--rom"}, "--rom requires a path\n\n", true},
      {{"game", "--resume-state"}, "--resume-state requires a path\n\n", true},
      {{"game", "--coverage-capture=ON"}, "--coverage-capture requires on or off\n", false},
      {{"game", "--coverage-capture="}, "--coverage-capture requires on or off\n", false},
      {{"game", "--launcher", "--no-launcher"}, "--launcher and --no-launcher are mutually exclusive\n\n", true},
      // The restart's room and reason: a known room, a code of [a-z0-9_], under 64 characters.
      {{"game", "--lobby-return"}, kBadReturn, true},
      {{"game", "--lobby-return", "lobby"}, kBadReturn, true},
      {{"game", "--lobby-return", "onlinex:peer_left"}, kBadReturn, true},
      {{"game", "--lobby-return", "online:Peer left"}, kBadReturn, true},
      {{"game", "--lobby-return", "lan:a;rm"}, kBadReturn, true},
      {{"game", "--lobby-return", "lan:" + std::string(64, 'a')}, kBadReturn, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    Argv a(c.args);
    QuillonHostArgs r;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(quillon_host_args_parse(&a.argc, &a.argv, &r));
    const std::string err = testing::internal::GetCapturedStderr();
    // The whole output is compared, so an extra line or a second message would fail the case too.
    EXPECT_EQ(err, c.usage ? c.message + kUsage : c.message);
  }
}

TEST(HostArgs, UnknownOptionsAndHelp) {
  Argv a({"game", "--bogus", "rom.sfc", "-x"});
  QuillonHostArgs r;
  // Parsing does not fail on options it does not know. It takes the ROM from between them and
  // leaves them in order; turning them into an error is the job of the separate reject call.
  ASSERT_TRUE(quillon_host_args_parse(&a.argc, &a.argv, &r));
  EXPECT_EQ(a.Rest(), (std::vector<std::string>{"game", "--bogus", "-x"}));
  testing::internal::CaptureStderr();
  // Only the first unknown option is named, though -x is left over as well. With a null program
  // name the usage text takes the name from argv[0].
  EXPECT_FALSE(quillon_host_args_reject_unknown(a.argc, a.argv, nullptr, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("unknown option: --bogus\n\n") + kUsage);
  testing::internal::CaptureStderr();
  // A name that is passed in replaces argv[0], and the trailer comes last, after the usage text.
  EXPECT_FALSE(quillon_host_args_reject_unknown(a.argc, a.argv, "other", "more\n"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("usage: other [options]"), std::string::npos);
  EXPECT_EQ(err.substr(err.size() - 5), "more\n");

  // Help wins over unknown options and over the launcher conflict.
  Argv h({"game", "--bogus", "--launcher", "--no-launcher", "-h"});
  // The same two launcher options without -h are a parse error, so the caller has to look at help
  // before it rejects what is left over.
  ASSERT_TRUE(quillon_host_args_parse(&h.argc, &h.argv, &r));
  EXPECT_EQ(r.help, 1);
  // Null entries are skipped.
  Argv n({"game", "x", "y"});
  // A null in the middle does not end the scan: y is still found and becomes the ROM. The null is
  // dropped from the vector too, which leaves only the program name.
  n.argv[1] = nullptr;
  ASSERT_TRUE(quillon_host_args_parse(&n.argc, &n.argv, &r));
  EXPECT_EQ(std::string(r.rom_path), Cwd() + "/y");
  EXPECT_EQ(n.argc, 1);
}

}  // namespace
