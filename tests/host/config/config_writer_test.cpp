/*
 * Checks that saving settings changes only what it must in an existing config.ini. The tests parse
 * a file into the global g_config, change fields as a player would, call WriteConfigFile and
 * compare the resulting text, in several cases parsing it again after a reset to prove the round
 * trip. Parsing has to come before writing, because the result depends on the file's lines and on
 * what the local file contributed. Further tests cover migrations of old keys, failed writes and a
 * linked file.
 */
#include "host/config/config_writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <sys/resource.h>

#include "host/config/config.h"
#include "host/config/host_commands.h"
#include "host/config/key_map.h"
#include "temp_folder.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Read while a TempFolder is in use, so the macro has to give a path that does not depend on the
// current folder.
const std::string kFixtures = std::string(TINDRAL_CONFIG_FIXTURES) + "/writer/";

// Parses with the reader's messages thrown away. It opens a capture of its own, so it must not be
// called between CaptureStderr and GetCapturedStderr: GoogleTest does not allow two captures at
// once.
void Parse(const char *path) {
  CaptureStderr();
  ParseConfigFile(path);
  GetCapturedStderr();
}

// Puts a carriage return before each newline. The input must have plain \n endings, or a line
// would end in \r\r\n.
std::string Crlf(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(ConfigWriter, GoldenRewriteKeepsTheFileAndReplacesTheKeptLines) {
  // Both passes are compared with the same after.ini, so a file with CRLF endings has to come out
  // with the same text as one with LF.
  for (bool crlf : {false, true}) {
    TempFolder dir;
    ConfigResetForTests();
    const std::string before = ReadText(kFixtures + "before.ini");
    WriteText("config.ini", crlf ? Crlf(before) : before);
    Parse(nullptr);
    g_config.window_scale = 0;  // written as 3
    g_config.fullscreen = 1;
    // The shader is held by pointer and is changed through its setter, while player_name is an
    // array inside the record and is filled in place, bounded by its size.
    ConfigSetShader("crt#2.glslp");
    g_config.volume = 55;
    g_config.vsync = 2;
    g_config.frame_blend = true;
    g_config.skip_launcher = false;
    std::snprintf(g_config.player_name, sizeof g_config.player_name, "Ana");
    WriteConfigFile(nullptr);
    const std::string after = ReadText("config.ini");
    EXPECT_EQ(after, ReadText(kFixtures + "after.ini")) << (crlf ? "CRLF" : "LF");

    // What was written reads back as set, and a second rewrite changes nothing.
    ConfigResetForTests();
    Parse(nullptr);
    EXPECT_STREQ(g_config.shader, "crt#2.glslp");
    EXPECT_EQ(g_config.volume, 55);
    EXPECT_EQ(g_config.vsync, 2);
    EXPECT_TRUE(g_config.frame_blend);
    EXPECT_EQ(g_config.window_scale, 3);
    EXPECT_EQ(g_config.fullscreen, 1);
    // Writing again with the settings just read back must give the same text; otherwise the file
    // would drift or grow with each save.
    WriteConfigFile(nullptr);
    EXPECT_EQ(ReadText("config.ini"), after);
    // Nothing is left beside the file.
    int entries = 0;
    // The bool from is_regular_file adds 1 per file, so a temporary file left by the writer would
    // make the count 2.
    for (const auto &e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1);
  }
}

TEST(ConfigWriter, EmptyOrMissingFileGetsTheSectionsInTableOrder) {
  for (bool missing : {true, false}) {
    TempFolder dir;
    ConfigResetForTests();
    if (!missing) WriteText("config.ini", "");
    Parse(nullptr);
    // The [Rewind] section is written only once it has been enabled; the RowsOutOfPlay test saves
    // without this call and finds no such section. It has to come before the write.
    ConfigEnableRewindKeys();
    WriteConfigFile(nullptr);
    EXPECT_EQ(ReadText("config.ini"), ReadText(kFixtures + "empty_after.ini"));
  }
}

// When a key is repeated, the reader keeps the last active line, here 30. The writer therefore has
// to change that same line: putting 75 into the earlier one would be undone by the 30 on the next
// start.
TEST(ConfigWriter, PlayerChangeIsNotRevertedByAnEarlierOrCommentedLine) {
  TempFolder dir;
  ConfigResetForTests();
  WriteText("config.ini", "[Sound]\n# Volume = 10\nVolume = 20\nVolume = 30\n#Volume=40\n");
  Parse(nullptr);
  EXPECT_EQ(g_config.volume, 30);
  g_config.volume = 75;
  WriteConfigFile(nullptr);
  // rfind with position 0 can only match at the very start, so comparing with 0 is a "starts with"
  // test. The rest of the file, where other sections are added, is left open.
  EXPECT_EQ(ReadText("config.ini").rfind("[Sound]\n# Volume = 10\nVolume = 20\nVolume = 75\n#Volume=40\nEnableAudio = 1\n", 0), 0u);
  ConfigResetForTests();
  Parse(nullptr);
  EXPECT_EQ(g_config.volume, 75);

  // With only commented lines, the first one is brought back.
  WriteText("config.ini", "[Sound]\n#Volume = 10\n  #   Volume= 20\n");
  // The new text is not parsed first, so the 75 still in g_config is what gets written.
  WriteConfigFile(nullptr);
  EXPECT_EQ(ReadText("config.ini").rfind("[Sound]\nVolume = 75\n  #   Volume= 20\nEnableAudio", 0), 0u);
}

TEST(ConfigWriter, VideoSectionNamesCountAsTheSameSetting) {
  TempFolder dir;
  ConfigResetForTests();
  // The two sections name the same settings, and the later line decides what is read. The new
  // values must go into [Emulation]; LinearFiltering = 0 further up may stay, since the later
  // LinearFilter = 1 overrides it, as the second parse confirms.
  WriteText("config.ini", "[Graphics]\nVSync = 1\nLinearFiltering = 0\n[Emulation]\nVSync = 0\nLinearFilter = 0\n");
  Parse(nullptr);
  g_config.vsync = 1;
  g_config.linear_filtering = true;
  WriteConfigFile(nullptr);
  const std::string text = ReadText("config.ini");
  EXPECT_NE(text.find("[Emulation]\nVSync = 1\nLinearFilter = 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("[Graphics]\nVSync = 1\nLinearFiltering = 0\n"), std::string::npos) << text;
  ConfigResetForTests();
  Parse(nullptr);
  EXPECT_EQ(g_config.vsync, 1);
  EXPECT_TRUE(g_config.linear_filtering);
}

TEST(ConfigWriter, RowsOutOfPlay) {
  TempFolder dir;
  ConfigResetForTests();
  // A line already in the file for a player beyond the current seats is kept, trailing spaces
  // included, but no such line is added. Msu1Dir is dropped under [Sound] and kept under
  // [General].
  WriteText("config.ini", "[GamepadMap]\nEnableGamepad5 = yes   \n[Sound]\nMsu1Dir = x\n[General]\nMsu1Dir = y\n");
  Parse(nullptr);
  WriteConfigFile(nullptr);
  std::string text = ReadText("config.ini");
  EXPECT_NE(text.find("EnableGamepad5 = yes   \n"), std::string::npos);  // copied exactly as written
  EXPECT_EQ(text.find("EnableGamepad3"), std::string::npos);
  EXPECT_EQ(text.find("SourceP3"), std::string::npos);
  EXPECT_EQ(text.find("[Rewind]"), std::string::npos);
  EXPECT_EQ(text.find("[KeyMap]"), std::string::npos);
  EXPECT_EQ(text.find("Msu1Dir = x"), std::string::npos);
  EXPECT_NE(text.find("[General]\nMsu1Dir = y\n"), std::string::npos);

  // Four seats bring the rows of players 3 and 4 into play. Array index 3 is the fourth player, so
  // it becomes EnableGamepad4 and SourceP4, while the untouched third player is written with its
  // defaults.
  ConfigSetPadSeats(4);
  g_config.enable_gamepad[3] = true;
  g_config.source_p[3] = 2;
  WriteConfigFile(nullptr);
  text = ReadText("config.ini");
  EXPECT_NE(text.find("EnableGamepad3 = false\nEnableGamepad4 = true\n"), std::string::npos) << text;
  EXPECT_NE(text.find("SourceP3 = 0\nSourceP4 = 2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("EnableGamepad5 = yes   \n"), std::string::npos);
}

TEST(ConfigWriter, LongLinesAndIncludesAreCopiedWhole) {
  TempFolder dir;
  ConfigResetForTests();
  // Lines of some 3000 and 2500 characters would come out cut or split if they passed through a
  // short fixed buffer. The include line must be copied as text, not replaced by the contents of
  // the other file.
  const std::string long_comment = "# " + std::string(3000, 'x');
  const std::string long_value = "Unknown = " + std::string(2500, 'y');
  WriteText("config.ini", "[Graphics]\n" + long_comment + "\n" + long_value + "\n!include other.ini\n");
  Parse(nullptr);
  WriteConfigFile(nullptr);
  EXPECT_EQ(ReadText("config.ini").rfind("[Graphics]\n" + long_comment + "\n" + long_value + "\n!include other.ini\n", 0),
            0u);
}

TEST(ConfigWriter, NothingIsWrittenUnderAHeaderTheReaderSkips) {
  TempFolder dir;
  ConfigResetForTests();
  WriteText("config.ini", "[Sound]junk\nVolume = 10\n[Sound] # the real one\nEnableAudio = 1\n");
  Parse(nullptr);
  // The volume stays at its default of 100 because the reader skips the lines under "[Sound]junk".
  // Changing the 10 there would lose the setting on the next start, so the new line has to go
  // under the header that is read.
  EXPECT_EQ(g_config.volume, 100);
  g_config.volume = 40;
  WriteConfigFile(nullptr);
  EXPECT_EQ(ReadText("config.ini").rfind("[Sound]junk\nVolume = 10\n[Sound] # the real one\nEnableAudio = 1\n"
                                         "AudioFreq = 32000\nVolume = 40\n",
                                         0),
            0u);
}

TEST(ConfigWriter, LocalOnlyValuesStayOutOfTheMainFile) {
  TempFolder dir;
  ConfigResetForTests();
  WriteText("config.ini", "[Sound]\nVolume = 80\n");
  WriteText("config.local.ini", "[Sound]\nVolume = 30\n[Graphics]\nWindowScale = 5\nFullscreen = 0\n");
  Parse(nullptr);
  Parse("config.local.ini");
  EXPECT_EQ(g_config.volume, 30);
  // Nothing was changed since the local file was read, so the main file keeps its own 80, and
  // WindowScale, which only the local file sets, gets no line. After the player picks 45, which
  // differs from the local 30, that value is written.
  WriteConfigFile(nullptr);
  std::string text = ReadText("config.ini");
  EXPECT_NE(text.find("Volume = 80\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("WindowScale"), std::string::npos) << text;
  EXPECT_NE(text.find("Fullscreen = 0\n"), std::string::npos);  // same as the main file's value

  // A change made during the run is the player's and is written.
  g_config.volume = 45;
  WriteConfigFile(nullptr);
  text = ReadText("config.ini");
  EXPECT_NE(text.find("Volume = 45\n"), std::string::npos) << text;
  // The local file is input only, so saving must leave its text as it was.
  EXPECT_EQ(ReadText("config.local.ini"), "[Sound]\nVolume = 30\n[Graphics]\nWindowScale = 5\nFullscreen = 0\n");
}

TEST(ConfigWriter, TextValuesRoundTrip) {
  // Each name holds something the INI syntax could misread: a comment sign, quotes at the start or
  // in the middle, outer spaces or backslashes. The first is plain and must be written without
  // added quotes.
  const char *names[] = {"plain/crt.glsl", "odd#name.glslp", "\"quoted\".glsl", " lead and trail ", "a\"b#c",
                         "C:\\shaders\\x#1.glsl"};
  for (const char *name : names) {
    TempFolder dir;
    ConfigResetForTests();
    WriteText("config.ini", "[Graphics]\nShader = old\n[Netplay]\nPlayerName = x\n");
    Parse(nullptr);
    ConfigSetShader(name);
    std::snprintf(g_config.player_name, sizeof g_config.player_name, "%s", name);
    WriteConfigFile(nullptr);
    if (std::string(name) == "plain/crt.glsl") {
      EXPECT_NE(ReadText("config.ini").find("Shader = plain/crt.glsl\n"), std::string::npos);
    }
    // Without this reset the second parse could pass on the values still in memory, even if the
    // file had been written wrongly.
    ConfigResetForTests();
    Parse(nullptr);
    ASSERT_NE(g_config.shader, nullptr);
    EXPECT_STREQ(g_config.shader, name);
    EXPECT_STREQ(g_config.player_name, name);
  }
}

TEST(ConfigWriter, MigrationsRewriteTheOldKeys) {
  TempFolder dir;
  ConfigResetForTests();
  // The old binding appears as the only key, inside a list, in another letter case, before a
  // comment and in a commented-out line. Only the active uses may change: F9 and "# quieter" stay,
  // and so does the commented line.
  WriteText("config.ini",
            "[KeyMap]\n# VolumeUp = Shift+=\nVolumeUp = Shift+=\nVolumeDown = F9, shift+- # quieter\n"
            "[GamepadMap]\nGamepadDeadzone = 10000\n");
  Parse(nullptr);
  ASSERT_TRUE(ConfigKeyMapMigrated());
  ASSERT_TRUE(ConfigDeadzoneMigrated());
  CaptureStderr();
  ConfigApplyMigrations(nullptr);
  const std::string err = GetCapturedStderr();
  EXPECT_NE(err.find("config: VolumeUp/VolumeDown moved from Shift+= / Shift+- to Keypad + / Keypad - "
                     "(rewriting config.ini)"),
            std::string::npos);
  EXPECT_NE(err.find("config: GamepadDeadzone moved from the former default 10000 (30%) to 3277 (10%) "
                     "(rewriting config.ini)"),
            std::string::npos);
  const std::string text = ReadText("config.ini");
  // The write also adds missing settings, starting with EnableGamepad1, so the comparison stops
  // there and looks only at the lines that were in the file before.
  EXPECT_EQ(text.substr(0, text.find("EnableGamepad1")),
            "[KeyMap]\n# VolumeUp = Shift+=\nVolumeUp = Keypad +\nVolumeDown = F9, Keypad - # quieter\n"
            "[GamepadMap]\nGamepadDeadzone = 3277\n");

  // The next start finds nothing left to migrate.
  ConfigResetForTests();
  Parse(nullptr);
  EXPECT_FALSE(ConfigKeyMapMigrated());
  EXPECT_FALSE(ConfigDeadzoneMigrated());
  EXPECT_EQ(FindCmdForSdlKey(SDLK_KP_MINUS, SDL_KMOD_NONE), kCmdVolumeDown);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F9, SDL_KMOD_NONE), kCmdVolumeDown);

  // Without a migration nothing is written.
  CaptureStderr();
  // The parse just above found nothing to migrate, so this call must neither print nor touch the
  // file, even though the settings could be written.
  ConfigApplyMigrations(nullptr);
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(ReadText("config.ini"), text);
}

TEST(ConfigWriter, AFailedWriteKeepsTheOldFile) {
  TempFolder dir;
  ConfigResetForTests();
  const std::string old = "[Sound]\nVolume = 80\n";
  WriteText("config.ini", old);
  Parse(nullptr);
  g_config.volume = 10;
  // Writes beyond 200 bytes fail (EFBIG) while this limit stands: the new
  // file is longer, the captured warning is not.
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  // Only the soft limit is lowered, because an unprivileged process can raise it again up to the
  // hard limit. The limit applies to the whole process, so it is restored before the checks, which
  // may need to write output themselves.
  small.rlim_cur = 200;
  setrlimit(RLIMIT_FSIZE, &small);
  CaptureStderr();
  WriteConfigFile(nullptr);
  const std::string err = GetCapturedStderr();
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_NE(err.find("Warning: unable to write config file config.ini"), std::string::npos) << err;
  EXPECT_EQ(ReadText("config.ini"), old);
  int entries = 0;
  // Every entry is counted here, so a half-written temporary file left after the failure would
  // show up.
  for (auto it = std::filesystem::directory_iterator(dir.path()); it != std::filesystem::directory_iterator(); ++it) entries++;
  EXPECT_EQ(entries, 1);

  // A config.ini that exists but cannot be read is not replaced either.
  std::filesystem::remove("config.ini");
  // A folder of that name stands in for a file that exists but cannot be read. Treating it like a
  // missing file would mean writing defaults over something the player has.
  std::filesystem::create_directory("config.ini");
  CaptureStderr();
  WriteConfigFile(nullptr);
  EXPECT_NE(GetCapturedStderr().find("Warning: unable to write config file config.ini"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory("config.ini"));
}

// Renaming a new file over config.ini would replace the link itself and leave the real file with
// its old contents. The link has to survive and the new volume has to appear in the file it points
// to.
TEST(ConfigWriter, LinkedFileIsReplacedWhereItLives) {
  TempFolder dir;
  ConfigResetForTests();
  WriteText("real/settings.ini", "[Sound]\nVolume = 80\n");
  std::filesystem::create_symlink("real/settings.ini", "config.ini");
  Parse(nullptr);
  g_config.volume = 20;
  WriteConfigFile(nullptr);
  EXPECT_TRUE(std::filesystem::is_symlink("config.ini"));
  EXPECT_NE(ReadText("real/settings.ini").find("Volume = 20\n"), std::string::npos);
}

TEST(ConfigWriter, UnknownRowEndsTheProgram) {
  static CfgRow rows[kCfgRowCount] = {};
  rows[0] = CfgRow{"Graphics", "WindowScale", {0}, false};
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run, and
  // matches the message against the child's stderr. The section agrees with row 0 and only the key
  // differs, so matching the section alone is not enough.
  EXPECT_EXIT(CfgSet(rows, "Graphics", "NoSuchKey", "%d", 1), ::testing::ExitedWithCode(1),
              "WriteConfigFile: no kvs row for the requested key");
}

}  // namespace
