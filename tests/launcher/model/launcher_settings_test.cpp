/*
 * Drives the launcher's settings reader, saver and ini line editor against a real config.ini in
 * the fixture's work directory. A test writes exact bytes to the file, runs a load, a save or a
 * single-key edit, and then compares the settings struct or the whole file text. Load changes just
 * the fields whose lines it accepts, so the starting values from Fresh() show through wherever a
 * line was refused. Save takes the current settings and a baseline and writes the rows that differ
 * between them, which is why the save tests first copy the baseline and then change fields in the
 * copy.
 */
#include "launcher/model/launcher_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "tests/launcher/launcher_fixture.h"

namespace {

using launcher_test::ReadFile;
using launcher_test::WriteFile;

class LauncherSettingsTest : public launcher_test::WorkDir {
 protected:
  void SetUp() override {
    WorkDir::SetUp();
    path_ = Path("config.ini");
    config_.console_name = "super nintendo";
    // config_ borrows the buffer of path_, so path_ must not be reassigned or resized after this
    // point.
    config_.config_path = path_.c_str();
    config_.vsync_offered = 1;
    config_.shader_offered = 1;
    config_.display_aspect_offered = 1;
    config_.rewind_offered = 1;
    config_.frame_blend_offered = 0;  // gated off: never loaded nor saved
  }
  // Zeroing makes the text fields empty strings. The nonzero defaults let a test tell a refused
  // line from one that was read: AudioFreq still being 32040 after "AudioFreq = 4000" means the
  // line had no effect.
  std::unique_ptr<RecompLauncherCSettings> Fresh() {
    auto s = std::make_unique<RecompLauncherCSettings>();
    std::memset(s.get(), 0, sizeof *s);
    s->WindowScale = 1;
    s->EnableAudio = 1;
    s->VSync = 1;
    s->Volume = 100;
    s->AudioFreq = 32040;
    return s;
  }
  std::string path_;
  RecompLauncherCConfig config_{};
};

TEST_F(LauncherSettingsTest, TableHasTheTwentySixRowsInOrder) {
  // An ASSERT, because the fixed indexes below would read past the end of a shorter table.
  ASSERT_EQ(kSettingsCount, 26);
  EXPECT_STREQ(kSettings[0].key, "WindowScale");
  EXPECT_STREQ(kSettings[6].key, "DisplayAspect");
  EXPECT_EQ(kSettings[6].kind, kSettingDisplayAspect);
  EXPECT_STREQ(kSettings[17].section, "Rewind");
  EXPECT_STREQ(kSettings[17].key, "Enabled");
  // A right key with a wrong offset would load into another field. The offset is checked where the
  // key alone does not name the field: "Enabled" under [Rewind] is RewindEnabled, and the plain
  // "Deadzone" in row 22 is DeadzoneP1.
  EXPECT_EQ(kSettings[17].field_offset, offsetof(RecompLauncherCSettings, RewindEnabled));
  EXPECT_STREQ(kSettings[22].key, "Deadzone");
  EXPECT_EQ(kSettings[22].field_offset, offsetof(RecompLauncherCSettings, DeadzoneP1));
  // The size counts the terminating NUL, so a 40-byte text field takes at most 39 characters. The
  // load test feeds 40 to hit that edge.
  EXPECT_EQ(kSettings[24].field_size, 40u);
  EXPECT_EQ(kSettings[5].field_size, 512u);
}

TEST_F(LauncherSettingsTest, SupportedOnlyForTheSuperNintendo) {
  EXPECT_EQ(launcher_settings_supported(nullptr), 0);
  RecompLauncherCConfig c{};
  EXPECT_EQ(launcher_settings_supported(&c), 0);
  c.console_name = "PLAYSTATION";
  EXPECT_EQ(launcher_settings_supported(&c), 0);
  // The name is compared without regard to case: this spelling and the fixture's lower-case one
  // are both accepted.
  c.console_name = "Super Nintendo";
  EXPECT_EQ(launcher_settings_supported(&c), 1);
}

TEST_F(LauncherSettingsTest, LoadParsesEachKindAndIgnoresBadValues) {
  std::string overlong = "Volume = 7" + std::string(3000, ' ') + "\n";
  WriteFile(path_,
            "# comment\n"
            "[ graphics ]\n"                       // trimmed, any case: found by the loader
            "WindowScale = 9\n"                    // above the maximum: ignored
            "WindowScale = 3 ; three\n"            // inline comment
            "Fullscreen = 2x\n"                    // not a whole number: ignored
            "IgnoreAspectRatio = TRUE\n"
            "OutputMethod = opengl\n"
            "Shader = shaders/crt#1.glsl\n"        // text keeps "#"
            "VSync = false\n"
            "DisplayAspect = SquarePixels\n"
            "FrameBlend = 1\n"                     // gate is 0
            "Renderer = vulkan\n"                  // gate is 0 (renderer not offered)
            "[Sound]\n"
            "Volume = 55\n" +
                overlong +                         // skipped whole, not read as 7
                "AudioFreq = 4000\n"               // below 8000
                "Volume = 60\n"                    // a later line wins
                "[Controller]\n"
                "GuidP1 = " + std::string(40, 'a') + "\n"  // does not fit 40 bytes with its NUL
                "GuidP2 = 030000005e040000e002000000007801\n"
                "SourceP2 = 2\n"
                "[GamepadMap]\n"
                "Deadzone = 101\n"
                "DeadzoneP2 = 25\n"
                "[Rewind]\n"
                "Enabled = 1\n"
                "Depth = 600\n"
                "Interval = 0\n"
                "[\n"                              // the empty section matches no row
                "SkipLauncher = 1\n");
  auto s = Fresh();
  // Starts at 1 so that "Fullscreen = 2x" has three distinguishable outcomes: 1 if ignored, 2 if
  // its leading digit were taken, 0 if it were reset.
  s->Fullscreen = 1;
  launcher_settings_load(s.get(), &config_);
  EXPECT_EQ(s->WindowScale, 3);
  EXPECT_EQ(s->Fullscreen, 1);
  EXPECT_EQ(s->IgnoreAspectRatio, 1);
  EXPECT_EQ(s->OutputMethod, 2);
  EXPECT_STREQ(s->Shader, "shaders/crt#1.glsl");
  // "Off" is stored as 2, not 0, so the number in the struct differs from the one in the file:
  // "false" and "0" load as 2, and 2 is saved as "0".
  EXPECT_EQ(s->VSync, 2);
  EXPECT_EQ(s->DisplayAspect, 1);
  EXPECT_EQ(s->FrameBlend, 0);
  EXPECT_STREQ(s->Renderer, "");
  EXPECT_EQ(s->Volume, 60);
  EXPECT_EQ(s->AudioFreq, 32040);
  EXPECT_STREQ(s->GuidP1, "");
  EXPECT_STREQ(s->GuidP2, "030000005e040000e002000000007801");
  EXPECT_EQ(s->SourceP2, 2);
  EXPECT_EQ(s->DeadzoneP1, 0);
  EXPECT_EQ(s->DeadzoneP2, 25);
  EXPECT_EQ(s->RewindEnabled, 1);
  EXPECT_EQ(s->RewindDepth, 600);
  EXPECT_EQ(s->RewindInterval, 0);
  EXPECT_EQ(s->SkipLauncher, 0);
}

TEST_F(LauncherSettingsTest, SpecialNamesReadAsTheConfigFileMeansThem) {
  struct Case {
    const char *key, *value;
    // A member pointer lets one table check three different fields with a single loop.
    int32_t RecompLauncherCSettings::*field;
    int32_t want;
  };
  const Case cases[] = {
      {"OutputMethod", "SDL", &RecompLauncherCSettings::OutputMethod, 0},
      {"OutputMethod", "sdl-software", &RecompLauncherCSettings::OutputMethod, 1},
      {"OutputMethod", "Vulkan", &RecompLauncherCSettings::OutputMethod, 7},  // unknown: unchanged
      {"VSync", "adaptive", &RecompLauncherCSettings::VSync, 3},
      {"VSync", "0", &RecompLauncherCSettings::VSync, 2},
      {"VSync", "true", &RecompLauncherCSettings::VSync, 1},
      {"DisplayAspect", "CRT", &RecompLauncherCSettings::DisplayAspect, 0},
      {"DisplayAspect", "8:7", &RecompLauncherCSettings::DisplayAspect, 1},
      {"DisplayAspect", "squareframe", &RecompLauncherCSettings::DisplayAspect, 2},
      {"DisplayAspect", "2", &RecompLauncherCSettings::DisplayAspect, 2},
      {"DisplayAspect", "16:9", &RecompLauncherCSettings::DisplayAspect, 7},
  };
  for (const Case &c : cases) {
    WriteFile(path_, std::string("[Graphics]\n") + c.key + " = " + c.value + "\n");
    auto s = Fresh();
    // 7 is a marker that none of the recognised names in the table produces, so a wanted 7 means
    // the load left the field alone.
    s->OutputMethod = s->VSync = s->DisplayAspect = 7;
    launcher_settings_load(s.get(), &config_);
    EXPECT_EQ((*s).*(c.field), c.want) << c.key << " = " << c.value;
  }
  // The reverse direction, used for the text form of the setting. An index past the last name
  // gives null, so a caller has to check before printing it.
  EXPECT_STREQ(launcher_display_aspect_name(0), "4:3");
  EXPECT_STREQ(launcher_display_aspect_name(1), "8:7");
  EXPECT_STREQ(launcher_display_aspect_name(2), "1:1");
  EXPECT_EQ(launcher_display_aspect_name(3), nullptr);
}

TEST_F(LauncherSettingsTest, SaveEditsInPlaceAndRoundTrips) {
  WriteFile(path_,
            "; top comment\r\n"
            "[Graphics]\r\n"
            "WindowScale = 2\r\n"
            "#Fullscreen = 1\r\n"
            "Foreign = keep me\r\n"
            "\r\n"
            "[Sound]\r\n"
            "Volume = 80   # loud\r\n");
  auto baseline = Fresh();
  launcher_settings_load(baseline.get(), &config_);
  EXPECT_EQ(baseline->WindowScale, 2);
  EXPECT_EQ(baseline->Volume, 80);
  EXPECT_EQ(baseline->Fullscreen, 0);  // the commented-out line is not read

  // Unchanged settings write nothing at all.
  launcher_settings_save(baseline.get(), baseline.get(), &config_);
  // A real write turns line ends into a bare "\n", as the comparison further down shows, so a
  // surviving "\r\n" proves the file was not rewritten.
  EXPECT_NE(ReadFile(path_).find("\r\n"), std::string::npos);

  // Copying the loaded baseline means only the fields assigned below count as changed.
  auto now = std::make_unique<RecompLauncherCSettings>(*baseline);
  now->WindowScale = 4;
  now->Fullscreen = 1;
  now->VSync = 2;
  now->EnableAudio = 0;
  now->Volume = 50;
  now->SkipLauncher = 1;
  now->FrameBlend = 1;  // gated off
  now->AudioFreq = 200000;  // out of range: not written
  launcher_settings_save(now.get(), baseline.get(), &config_);
  // WindowScale is replaced where it stands, and the commented-out Fullscreen line becomes the
  // live one. VSync and EnableAudio have no line yet, so each goes after the last non-blank line
  // of its section. [General] does not exist and is appended after a blank line. The unknown key
  // Foreign survives, while the trailing "# loud" goes with the old Volume line.
  EXPECT_EQ(ReadFile(path_),
            "; top comment\n"
            "[Graphics]\n"
            "WindowScale = 4\n"
            "Fullscreen = 1\n"
            "Foreign = keep me\n"
            "VSync = 0\n"
            "\n"
            "[Sound]\n"
            "Volume = 50\n"
            "EnableAudio = 0\n"
            "\n"
            "[General]\n"
            "SkipLauncher = 1\n");

  auto back = Fresh();
  launcher_settings_load(back.get(), &config_);
  EXPECT_EQ(back->WindowScale, 4);
  EXPECT_EQ(back->Fullscreen, 1);
  EXPECT_EQ(back->VSync, 2);
  EXPECT_EQ(back->EnableAudio, 0);
  EXPECT_EQ(back->Volume, 50);
  EXPECT_EQ(back->SkipLauncher, 1);
  EXPECT_EQ(back->FrameBlend, 0);
  EXPECT_EQ(back->AudioFreq, 32040);
}

TEST_F(LauncherSettingsTest, SaveWritesNamesEnableKeysAndQuotesCommentCharacters) {
  WriteFile(path_, "[ Graphics ]\nWindowScale = 2\n");
  // The file is deliberately not loaded: it says 2 while the baseline says 1. WindowScale still
  // stays 2 in the result, because save compares with the baseline and not with the file.
  auto baseline = Fresh();
  auto now = std::make_unique<RecompLauncherCSettings>(*baseline);
  now->DisplayAspect = 1;
  now->OutputMethod = 1;
  // This holds both comment characters, and GuidP1 below has blanks at its ends that trimming
  // would remove. Both must be written in quotes and come back without them.
  std::strcpy(now->Shader, "presets/crt#soft;1.glslp");
  now->SourceP1 = 2;
  now->SourceP2 = 1;
  std::strcpy(now->GuidP1, " spaced ");
  // Set after the copy, so SourceP2 goes from 2 to 1. A changed source also writes its
  // EnableGamepad key: 2 gives true for the first pad and 1 gives false for the second.
  baseline->SourceP2 = 2;
  launcher_settings_save(now.get(), baseline.get(), &config_);
  // The editor reads headers as the reader does: "[ Graphics ]" is the Graphics section.
  EXPECT_EQ(ReadFile(path_),
            "[ Graphics ]\n"
            "WindowScale = 2\n"
            "OutputMethod = SDL-Software\n"
            "Shader = \"presets/crt#soft;1.glslp\"\n"
            "DisplayAspect = 8:7\n"
            "\n"
            "[Controller]\n"
            "SourceP1 = 2\n"
            "SourceP2 = 1\n"
            "GuidP1 = \" spaced \"\n"
            "\n"
            "[GamepadMap]\n"
            "EnableGamepad1 = true\n"
            "EnableGamepad2 = false\n");
  auto back = Fresh();
  launcher_settings_load(back.get(), &config_);
  EXPECT_STREQ(back->Shader, "presets/crt#soft;1.glslp");
  EXPECT_STREQ(back->GuidP1, " spaced ");
  EXPECT_EQ(back->DisplayAspect, 1);
  EXPECT_EQ(back->OutputMethod, 1);
}

TEST_F(LauncherSettingsTest, ValuesWithLineBreaksCannotAddLines) {
  WriteFile(path_, "[Graphics]\nShader = old.glsl\n");
  auto baseline = Fresh();
  std::strcpy(baseline->Shader, "old.glsl");
  auto now = std::make_unique<RecompLauncherCSettings>(*baseline);
  // Written as it stands, this would end the Shader line and start a [General] section that sets
  // SkipLauncher. Save drops the whole row instead of storing a shortened value, so the old Shader
  // line remains.
  std::strcpy(now->Shader, "x.glsl\n[General]\nSkipLauncher = 1");
  std::strcpy(now->GuidP1, "abc\rdef");
  launcher_settings_save(now.get(), baseline.get(), &config_);
  EXPECT_EQ(ReadFile(path_), "[Graphics]\nShader = old.glsl\n");  // never saved

  // The editor itself drops control bytes from everything it writes.
  ASSERT_TRUE(launcher_ini_kv_write(path_.c_str(), "Controller\n[X]", "Name\r\n", "Pad\n[KeyMap]\nReset = F1\x01"));
  // Control bytes are removed and not replaced by blanks, so the pieces run together:
  // "Controller\n[X]" becomes the header [Controller[X]], and the value's three lines become one.
  EXPECT_EQ(ReadFile(path_),
            "[Graphics]\nShader = old.glsl\n\n[Controller[X]]\nName = Pad[KeyMap]Reset = F1\n");
  for (const auto &entry : launcher_test::fs::directory_iterator(base_))
    EXPECT_EQ(entry.path().filename(), "config.ini") << "no temporary file is left behind";
}

TEST_F(LauncherSettingsTest, EditorPlacesLinesInTheRightSection) {
  struct Case {
    const char *before, *section, *key, *value, *after;
  };
  // The rows cover an empty file, insertion before a section's trailing blank lines, and a null
  // value written as an empty one. A live line is preferred to a commented-out one, which is
  // reused only when no live line exists. Keys must match whole, so VolumeUp is not Volume, and a
  // Volume in another section does not count. A last line without a newline gets one before
  // anything is added.
  const Case cases[] = {
      {"", "Sound", "Volume", "10", "[Sound]\nVolume = 10\n"},
      {"[Sound]\n\n\n[Graphics]\nA = 1\n", "Sound", "Volume", "10", "[Sound]\nVolume = 10\n\n\n[Graphics]\nA = 1\n"},
      {"[Sound]\nA = 1\n\n[Graphics]\n", "sound", "Volume", nullptr, "[Sound]\nA = 1\nVolume = \n\n[Graphics]\n"},
      {"[Sound]\n  volume\t= 3\n# Volume = 4\n", "Sound", "Volume", "9", "[Sound]\nVolume = 9\n# Volume = 4\n"},
      {"[Sound]\n#  Volume = 4\n", "Sound", "Volume", "9", "[Sound]\nVolume = 9\n"},
      {"[Sound]\nVolumeUp = 4\n", "Sound", "Volume", "9", "[Sound]\nVolumeUp = 4\nVolume = 9\n"},
      {"[Graphics]\nVolume = 1\n", "Sound", "Volume", "9", "[Graphics]\nVolume = 1\n\n[Sound]\nVolume = 9\n"},
      {"[Sound]", "Sound", "Volume", "9", "[Sound]\nVolume = 9\n"},
  };
  for (const Case &c : cases) {
    WriteFile(path_, c.before);
    launcher_ini_kv_write(path_.c_str(), c.section, c.key, c.value);
    EXPECT_EQ(ReadFile(path_), c.after) << "from: " << c.before;
  }
}

TEST_F(LauncherSettingsTest, ReaderAndEditorReadLinesByOneRule) {
  // A NUL byte ends its own line only; a key given twice reads as its last
  // value, in any section of that name, and that is the one the editor
  // changes; "[Name" without its bracket opens a section no row is in.
  static const char kNul[] = "[Graphics]\nWindowScale = 3\0junk\nFullscreen = 1\n";
  // The explicit length keeps the embedded NUL, where building from the pointer alone would stop
  // at "3". The minus one drops only the literal's own terminator.
  const std::string nul(kNul, sizeof kNul - 1);
  struct Case {
    std::string before;
    int32_t window_scale;  // as read before the save
  };
  // In the third row the second [graphics] continues the first, so 6 wins. In the fourth,
  // "[Graphics" closes the real section and its 7 is ignored. In the last, the line with 3000
  // leading blanks is skipped whole, tail included.
  const Case cases[] = {
      {nul, 3},
      {"[Graphics]\nWindowScale = 2\nWindowScale = 4\n", 4},
      {"[Graphics]\nWindowScale = 2\n[Sound]\nVolume = 5\n[graphics]\nwindowscale = 6\n", 6},
      {"[Graphics]\nWindowScale = 2\n[Graphics\nWindowScale = 7\n", 2},
      {"[Graphics]\nWindowScale = 2\n" + std::string(3000, ' ') + "WindowScale = 7\n", 2},
  };
  for (const Case &c : cases) {
    WriteFile(path_, c.before);
    auto s = Fresh();
    launcher_settings_load(s.get(), &config_);
    EXPECT_EQ(s->WindowScale, c.window_scale) << c.before;
    if (c.before == nul) {
      EXPECT_EQ(s->Fullscreen, 1) << "the row after the NUL byte";
    }
    auto now = std::make_unique<RecompLauncherCSettings>(*s);
    now->WindowScale = 8;
    launcher_settings_save(now.get(), s.get(), &config_);
    auto back = Fresh();
    launcher_settings_load(back.get(), &config_);
    // Reading back 8 shows that save changed the very line the reader uses. Had it edited the
    // first of two duplicates, the load would still give 4.
    EXPECT_EQ(back->WindowScale, 8) << c.before << "\nwritten:\n" << ReadFile(path_);
  }
  // The earlier occurrence stays as it was; only the one that counts changed.
  WriteFile(path_, "[Graphics]\nWindowScale = 2\nWindowScale = 4\n");
  ASSERT_TRUE(launcher_ini_kv_write(path_.c_str(), "Graphics", "WindowScale", "5"));
  EXPECT_EQ(ReadFile(path_), "[Graphics]\nWindowScale = 2\nWindowScale = 5\n");
}

TEST_F(LauncherSettingsTest, OtherConsolesNeverTouchConfigIni) {
  WriteFile(path_, "[Graphics]\nWindowScale = 5\n");
  config_.console_name = "NINTENDO 64";
  auto s = Fresh();
  launcher_settings_load(s.get(), &config_);
  // 1 is the Fresh() default; 5 would mean the file had been read.
  EXPECT_EQ(s->WindowScale, 1);
  auto now = std::make_unique<RecompLauncherCSettings>(*s);
  // Makes a real difference from the baseline, so only the console check keeps save from writing.
  now->WindowScale = 3;
  launcher_settings_save(now.get(), s.get(), &config_);
  EXPECT_EQ(ReadFile(path_), "[Graphics]\nWindowScale = 5\n");
}

}  // namespace
