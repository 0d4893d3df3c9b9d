/*
 * Checks how INI text becomes settings: ParseConfigFile and HandleIniConfig fill the global
 * g_config and the key and pad tables, which the tests then read through FindCmdForSdlKey and
 * FindCmdForGamepadButton. That state outlives a single test, so the tests call
 * ConfigResetForTests before they parse. Those that need files write them into a TempFolder and
 * name them by relative path. Complaints about bad input go to stderr, which is captured before a
 * parse and compared afterwards, so the wording and order of messages are part of what is pinned
 * here.
 */
#include "host/config/config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/config/gamepad_map.h"
#include "host/config/host_commands.h"
#include "host/config/key_map.h"
#include "temp_folder.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The length is pinned as well as the values, so an edit to the default text fails here until the
// number is updated, a prompt to check the expectations below too. Empty stderr shows that the
// reader accepts its own default text without a complaint.
TEST(ConfigReader, DefaultTextIsTheFirstRunFileAndReadsCleanly) {
  TempFolder dir;
  ConfigResetForTests();
  EXPECT_EQ(std::strlen(kDefaultConfigIniContent), 1983u);
  WriteText("config.ini", kDefaultConfigIniContent);
  CaptureStderr();
  ParseConfigFile(nullptr);
  EXPECT_EQ(GetCapturedStderr(), "");

  EXPECT_FALSE(g_config.autosave);
  EXPECT_FALSE(g_config.disable_frame_delay);
  EXPECT_EQ(g_config.window_width, 0);
  EXPECT_EQ(g_config.window_height, 0);
  EXPECT_EQ(g_config.fullscreen, 0);
  EXPECT_EQ(g_config.window_scale, 3);
  EXPECT_TRUE(g_config.new_renderer);
  EXPECT_FALSE(g_config.ignore_aspect_ratio);
  EXPECT_TRUE(g_config.no_sprite_limits);
  EXPECT_TRUE(g_config.enable_audio);
  EXPECT_EQ(g_config.volume, 100);
  EXPECT_EQ(g_config.audio_freq, 32000);
  EXPECT_EQ(g_config.audio_channels, 2);
  EXPECT_EQ(g_config.audio_samples, 512);
  EXPECT_TRUE(g_config.enable_gamepad[0]);
  EXPECT_TRUE(g_config.enable_gamepad[1]);
  EXPECT_FALSE(g_config.enable_gamepad[2]);
  // Record defaults that the text does not mention.
  EXPECT_EQ(g_config.vsync, 1);
  EXPECT_TRUE(g_config.rewind_enabled);
  EXPECT_EQ(g_config.rewind_depth, 60);
  EXPECT_EQ(g_config.rewind_interval, 6);
  EXPECT_EQ(g_config.coverage_capture, -1);
  EXPECT_EQ(g_config.source_p[0], 1);
  EXPECT_EQ(g_config.source_p[1], 0);
  EXPECT_EQ(g_config.gamepad_deadzone, 3277);
  EXPECT_TRUE(g_config.enable_snes9x_oracle);
  EXPECT_EQ(g_config.shader, nullptr);
  EXPECT_FALSE(ConfigKeyMapMigrated());
  EXPECT_FALSE(ConfigDeadzoneMigrated());

  // The [KeyMap] shortcuts of the text.
  EXPECT_EQ(FindCmdForSdlKey(SDLK_RETURN, SDL_KMOD_LALT), kCmdFullscreen);
  // Modifiers are looked up as a left-only, a right-only or a two-sided mask, and a binding has to
  // be found with either side's key held.
  EXPECT_EQ(FindCmdForSdlKey(SDLK_R, SDL_KMOD_RCTRL), kCmdReset);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_P, SDL_KMOD_LSHIFT), kCmdPause);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_P, SDL_KMOD_NONE), kCmdPauseDimmed);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_KP_PLUS, SDL_KMOD_NONE), kCmdVolumeUp);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_KP_MINUS, SDL_KMOD_NONE), kCmdVolumeDown);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F11, SDL_KMOD_NONE), kCmdSaveStateMenu);
  // Save and load slots are consecutive command numbers counted from zero, so a slot is the base
  // plus the key's number less one: F10 gives kCmdLoad + 9 and Shift+F3 gives kCmdSave + 2.
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F10, SDL_KMOD_NONE), kCmdLoad + 9);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F3, SDL_KMOD_SHIFT), kCmdSave + 2);
  // Not in the text, so from the built-in defaults.
  EXPECT_EQ(FindCmdForSdlKey(SDLK_W, SDL_KMOD_LALT), kCmdToggleWidescreen);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_X, SDL_KMOD_NONE), kCmdControls + 6);  // P1 A
  // Both players' pads: "B" (East) is A, "A" (South) is B, Lb is L.
  EXPECT_EQ(FindCmdForGamepadButton(0 * kGamepadButtons + 1, 0), kCmdControls + 6);
  // The button argument packs pad and button as pad * kGamepadButtons + button, with pads counted
  // from zero. The second pad's button 0 therefore has to give a kCmdControlsP2 command, not the
  // first player's.
  EXPECT_EQ(FindCmdForGamepadButton(1 * kGamepadButtons + 0, 0), kCmdControlsP2 + 7);
  EXPECT_EQ(FindCmdForGamepadButton(1 * kGamepadButtons + 9, 0), kCmdControlsP2 + 10);
  // A third pad has no bindings here, and 0 is the answer for "no command". The same button 11 on
  // the first pad gives kCmdControls, as the missing-file test shows.
  EXPECT_EQ(FindCmdForGamepadButton(2 * kGamepadButtons + 11, 0), 0);
}

// A config.ini that leaves a section out (or the file itself) reads as the
// first run's: the values the default text writes, also for "Restore
// Defaults" (ConfigDefaultValues), not a record's zeros (the per-pixel
// renderer, WindowScale 0) or another audio rate.
TEST(ConfigReader, WhatAConfigLeavesOutReadsAsTheFirstRunFile) {
  TempFolder dir;
  ConfigResetForTests();
  WriteText("config.ini", "[General]\nAutosave = 0\n");
  CaptureStderr();
  ParseConfigFile(nullptr);
  // The text is dropped because only the values matter here, but the call is still needed:
  // GoogleTest allows one stderr capture at a time, and the next CaptureStderr would abort if this
  // one stayed open.
  GetCapturedStderr();
  // Copied before ConfigDefaultValues is called, so the loop compares the parsed record with the
  // restored one independently.
  const Config none = g_config;
  const Config restored = ConfigDefaultValues();
  for (const Config *c : {&none, &restored}) {
    SCOPED_TRACE(c == &none ? "no [Graphics] or [Sound]" : "ConfigDefaultValues");
    EXPECT_EQ(c->window_scale, 3);
    EXPECT_TRUE(c->new_renderer);
    EXPECT_TRUE(c->no_sprite_limits);
    EXPECT_EQ(c->audio_freq, 32000);
    EXPECT_EQ(c->volume, 100);
    EXPECT_EQ(c->fullscreen, 0);
    EXPECT_TRUE(c->enable_audio);
  }
}

// The messages follow the reading order: an included file reports its own lines before the
// including file goes on, hence main.ini:1, then the two files under inc, then main.ini:6. The
// total of 6 counts the numbered lines only; the include that could not be read is warned about
// but not counted.
TEST(ConfigReader, IncludeTreeFillsTheRecordAndReportsFileAndLine) {
  TempFolder dir;
  // The fixture tree is copied into the temporary folder so that the relative names, and with them
  // the paths printed in the messages, are the same on every machine.
  std::filesystem::copy(std::string(TINDRAL_CONFIG_FIXTURES) + "/tree", dir.path(), std::filesystem::copy_options::recursive);
  ConfigResetForTests();
  CaptureStderr();
  ParseConfigFile("main.ini");
  EXPECT_EQ(GetCapturedStderr(),
            "main.ini:1: Expecting [section]\n"
            "inc/sound.ini:1: Expecting [section]\n"
            "inc/nested/keys.ini:4: Can't parse 'SourceP3'\n"
            "main.ini:6: Invalid .ini section [Bogus]\n"
            "main.ini:9: Expecting 'key=value'\n"
            "main.ini:11: Can't parse 'Frobnicate'\n"
            "Warning: Unable to read missing file.ini\n"
            // and the count, which the window shows
            "main.ini: 6 lines not understood; defaults kept\n");
  EXPECT_EQ(g_config.window_scale, 4);
  EXPECT_EQ(g_config.audio_freq, 48000);
  EXPECT_EQ(g_config.audio_channels, 1);  // the included file goes on in its own section
  EXPECT_EQ(g_config.fullscreen, 1);      // and so does the including one
  EXPECT_EQ(g_config.volume, 100);        // 250 clamped
  EXPECT_EQ(g_config.source_p[1], 2);
  EXPECT_EQ(g_config.source_p[2], 0);
  // The argument is a zero-based player, so 1 asks about SourceP2, which the tree sets. It tells a
  // configured source from a default one, and an index past the last player, such as 8, has to
  // give false.
  EXPECT_TRUE(ConfigHasPlayerSource(1));
  EXPECT_FALSE(ConfigHasPlayerSource(2));
  EXPECT_FALSE(ConfigHasPlayerSource(8));
  ASSERT_NE(g_config.shader, nullptr);
  EXPECT_STREQ(g_config.shader, "shaders/crt#2.glslp");
  EXPECT_TRUE(g_config.new_renderer);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_Q, SDL_KMOD_LCTRL), kCmdPause);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_P, SDL_KMOD_LSHIFT), 0);  // Pause was configured, so no default
}

TEST(ConfigReader, IncludesNestElevenLevelsBelowTheTopFile) {
  TempFolder dir;
  // Thirteen files are written, f0 to f12, so f12 does exist. The warning about it therefore comes
  // from the nesting limit and not from a missing file.
  for (int i = 0; i <= 12; i++) {
    char name[32], text[96];
    std::snprintf(name, sizeof name, "f%d.ini", i);
    // RunAhead stands before the include, so each deeper file overwrites the value of the one
    // above it. The final number names the deepest file that was read: 11 means f11 was read and
    // f12 was refused.
    std::snprintf(text, sizeof text, "[General]\nRunAhead = %d\n!include f%d.ini\n", i, i + 1);
    WriteText(name, text);
  }
  ConfigResetForTests();
  CaptureStderr();
  ParseConfigFile("f0.ini");
  EXPECT_EQ(GetCapturedStderr(), "Warning: Unable to read f12.ini\n");
  EXPECT_EQ(g_config.run_ahead, 11);

  // A file that includes itself stops at the same depth.
  WriteText("loop.ini", "[General]\n!include loop.ini\n");
  CaptureStderr();
  ParseConfigFile("loop.ini");
  EXPECT_EQ(GetCapturedStderr(), "Warning: Unable to read loop.ini\n");
}

TEST(ConfigReader, EachFileOfAnIncludeTreeIsReadOnceAndIncludesAreCapped) {
  TempFolder dir;
  // Two files that include themselves and each other four times each: read
  // once each, not 8^11 times.
  const std::string both = "[General]\nRunAhead = 1\n" + [] {
    std::string lines;
    for (int i = 0; i < 4; i++) lines += "!include a.ini\n!include ./b.ini\n";
    return lines;
  }();
  WriteText("a.ini", both.c_str());
  WriteText("b.ini", both.c_str());
  ConfigResetForTests();
  CaptureStderr();
  ParseConfigFile("a.ini");
  const std::string err = GetCapturedStderr();
  size_t warnings = 0;
  // Searching again from at + 1 steps past the match just found. The expected 15 adds up in
  // reading order: a.ini's include of itself is refused (1), b.ini is read and all its includes
  // are refused (8), then a.ini's remaining six are refused.
  for (size_t at = err.find("Unable to read"); at != std::string::npos; at = err.find("Unable to read", at + 1))
    warnings++;
  EXPECT_EQ(warnings, 15u) << err;  // a.ini's eight includes but ./b.ini, b.ini's eight
  EXPECT_EQ(g_config.run_ahead, 1);

  // More than 64 files below one top file: the rest are not read, with one message.
  std::string top = "[General]\n";
  // Seventy includes go past the cap by six: n0 to n63 are read, n64 to n69 are refused. RunAhead
  // is i % 5, so the last file read leaves 63 % 5 = 3, while reading on to n69 would leave 4.
  for (int i = 0; i < 70; i++) {
    char name[32], text[64];
    std::snprintf(name, sizeof name, "n%d.ini", i);
    std::snprintf(text, sizeof text, "[General]\nRunAhead = %d\n", i % 5);
    WriteText(name, text);
    top += std::string("!include ") + name + "\n";
  }
  WriteText("top.ini", top.c_str());
  CaptureStderr();
  ParseConfigFile("top.ini");
  EXPECT_EQ(GetCapturedStderr(),
            "Warning: more than 64 included files; the rest are not read\n"
            "Warning: Unable to read n64.ini\nWarning: Unable to read n65.ini\nWarning: Unable to read n66.ini\n"
            "Warning: Unable to read n67.ini\nWarning: Unable to read n68.ini\nWarning: Unable to read n69.ini\n");
  EXPECT_EQ(g_config.run_ahead, 63 % 5);
  // The count starts afresh for the next top file.
  CaptureStderr();
  // n3.ini was already read beneath top.ini, so the silence also shows that the record of files
  // already read does not carry over to the next top file.
  ParseConfigFile("n3.ini");
  EXPECT_EQ(GetCapturedStderr(), "");
}

// A missing file must still leave a usable program: the volume and the built-in key and pad
// bindings have to be in place although no line was read.
TEST(ConfigReader, MissingFileWarnsAndKeepsTheDefaults) {
  TempFolder dir;
  ConfigResetForTests();
  CaptureStderr();
  ParseConfigFile("nowhere.ini");
  EXPECT_EQ(GetCapturedStderr(), "Warning: Unable to read config file nowhere.ini\n");
  // One that is there but cannot be read (a folder) is said to the player too, not the end.
  std::filesystem::create_directory("folder.ini");
  CaptureStderr();
  ParseConfigFile("folder.ini");
  // Only the part of the message from the file name on is matched, so text in front of it does not
  // matter to this test.
  EXPECT_NE(GetCapturedStderr().find("folder.ini cannot be read (not a regular file); defaults used\n"),
            std::string::npos);
  EXPECT_EQ(g_config.volume, 100);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F11, SDL_KMOD_NONE), kCmdSaveStateMenu);
  EXPECT_EQ(FindCmdForGamepadButton(11, 0), kCmdControls);
}

// One call of HandleIniConfig and the result it should return. Being accepted is not the same as
// being stored as written: a volume of -4 is accepted yet becomes 0, and an unknown [Controller]
// key is accepted too.
struct KeyCase {
  int section;
  const char *key;
  const char *value;
  bool accepted;
};

TEST(ConfigReader, KeyTable) {
  ConfigResetForTests();
  // The rows run in order on one record with no reset between them, and the checks after the loop
  // read the combined result. A refused row must leave the earlier value alone: "800x", "0x480"
  // and "-5x-5" follow "640x480", and the size has to remain 640 by 480.
  const KeyCase cases[] = {
      {kConfigSectionGeneral, "runahead", "2", true},  // keys compare in any case
      {kConfigSectionGeneral, "Autosave", "5", true},
      {kConfigSectionGeneral, "SkipLauncher", "yes", true},
      {kConfigSectionGeneral, "DisplayPerfInTitle", "maybe", false},
      {kConfigSectionGeneral, "Volume", "5", false},
      {kConfigSectionGraphics, "WindowSize", "640x480", true},
      {kConfigSectionGraphics, "WindowSize", "800x", false},
      {kConfigSectionGraphics, "WindowSize", "0x480", false},
      {kConfigSectionGraphics, "WindowSize", "-5x-5", false},
      {kConfigSectionGraphics, "DisplayAspect", "squarepixels", true},
      {kConfigSectionGraphics, "DisplayAspect", "16:9", false},
      {kConfigSectionGraphics, "VSync", "adaptive", true},
      {kConfigSectionGraphics, "OutputMethod", "opengl", true},
      {kConfigSectionGraphics, "Renderer", "an-extremely-long-renderer-name-beyond-31", true},
      {kConfigSectionGraphics, "Fullscreen", "2", true},
      {kConfigSectionGraphics, "WindowScale", "25", true},  // start-up caps it at 10
      {kConfigSectionGraphics, "WindowScale", "-5", false},
      {kConfigSectionSound, "Volume", "-4", true},
      {kConfigSectionSound, "AudioSamples", "1024", true},
      {kConfigSectionFeatures, "Anything", "1", false},
      {kConfigSectionGamepadMap, "EnableGamepad5", "on", true},
      {kConfigSectionGamepadMap, "EnableGamepad9", "on", false},
      {kConfigSectionGamepadMap, "EnableGamepad10", "on", false},
      {kConfigSectionGamepadMap, "GamepadDeadzone", "10000", true},
      {kConfigSectionNetplay, "PlayerName", "\"Ana #1\"", true},
      {kConfigSectionNetplay, "Region", "eu", false},
      {kConfigSectionController, "SourceP3", "2", true},
      {kConfigSectionController, "SourceP4", "3", false},
      {kConfigSectionController, "SourceP9", "1", true},
      {kConfigSectionController, "RewindGesture", "Select+R3", true},
      {kConfigSectionController, "Unknown", "x", true},
      {kConfigSectionControllerDevice, "Anything", "x", true},
      {kConfigSectionVideo, "LinearFilter", "on", true},
      {kConfigSectionVideo, "FrameBlend", "nah", false},
      {kConfigSectionVideo, "Other", "x", true},
      {kConfigSectionRewind, "Depth", "120", true},
      {kConfigSectionRewind, "Enabled", "off", true},
      {kConfigSectionDiagnostics, "ExposeCoverageMod", "true", true},
      {kConfigSectionDiagnostics, "CoverageCapture", "off", true},
      {kConfigSectionDiagnostics, "CoverageCapture", "2", false},
      {kConfigSectionDiagnostics, "Other", "1", false},
      {kConfigSectionKeyMap, "Pause", "F5", true},
      {kConfigSectionKeyMap, "NotACommand", "F5", false},
  };
  for (const KeyCase &c : cases) {
    // HandleIniConfig takes a writable character buffer, which a string literal is not, so the
    // value is copied into a std::string first.
    std::string value = c.value;
    EXPECT_EQ(HandleIniConfig(c.section, c.key, value.data()), c.accepted) << c.key << " = " << c.value;
  }
  EXPECT_EQ(g_config.run_ahead, 2);
  EXPECT_TRUE(g_config.autosave);
  EXPECT_TRUE(g_config.skip_launcher);
  EXPECT_EQ(g_config.window_width, 640);
  EXPECT_EQ(g_config.window_height, 480);
  EXPECT_EQ(g_config.display_aspect, 1);
  EXPECT_EQ(g_config.vsync, 2);
  EXPECT_EQ(g_config.output_method, 2);
  EXPECT_STREQ(g_config.renderer, "an-extremely-long-renderer-name");  // 31 bytes
  EXPECT_EQ(g_config.fullscreen, 2);
  // The row gave -4, so the low end is clamped to 0. Together with the include tree test, where
  // 250 becomes 100, this fixes the range at 0 to 100.
  EXPECT_EQ(g_config.volume, 0);
  EXPECT_EQ(g_config.audio_samples, 1024);
  EXPECT_TRUE(g_config.enable_gamepad[4]);
  // The row gave 10000, the former default, which is replaced by the present one and flagged as
  // migrated. Another value, such as the 5000 tried further down, is stored as it stands.
  EXPECT_EQ(g_config.gamepad_deadzone, 3277);
  EXPECT_TRUE(ConfigDeadzoneMigrated());
  EXPECT_STREQ(g_config.player_name, "Ana #1");
  EXPECT_EQ(g_config.source_p[2], 2);
  // SourceP4 = 3 was refused, so the value stays 0 and the player does not count as configured,
  // unlike SourceP3, whose 2 was accepted.
  EXPECT_EQ(g_config.source_p[3], 0);
  EXPECT_TRUE(ConfigHasPlayerSource(2));
  EXPECT_FALSE(ConfigHasPlayerSource(3));
  EXPECT_STREQ(g_config.rewind_gesture, "Select+R3");
  EXPECT_TRUE(g_config.linear_filtering);
  EXPECT_FALSE(g_config.frame_blend);
  EXPECT_EQ(g_config.rewind_depth, 120);
  EXPECT_FALSE(g_config.rewind_enabled);
  EXPECT_TRUE(g_config.expose_coverage_mod);
  // "off" is stored as 0, which differs from the untouched default of -1, and the refused "2" that
  // came after it must not change it.
  EXPECT_EQ(g_config.coverage_capture, 0);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F5, SDL_KMOD_NONE), kCmdPause);

  // The rest of the value rules, one field at a time.
  struct {
    const char *value;
    int vsync;
  } vsyncs[] = {{"2", 2}, {"yes", 1}, {"OFF", 0}};
  for (const auto &v : vsyncs) {
    std::string text = v.value;
    EXPECT_TRUE(HandleIniConfig(kConfigSectionGraphics, "VSync", text.data()));
    EXPECT_EQ(g_config.vsync, v.vsync) << v.value;
  }
  // The second string is the expected number as one digit; subtracting '0' turns it into an int,
  // so "2" becomes 2. Names, ratios and plain numbers all have to be understood.
  const char *aspects[][2] = {{"CRT", "0"}, {"8:7", "1"}, {"SquareFrame", "2"}, {"1:1", "2"}, {"0", "0"}};
  for (const auto &a : aspects) {
    EXPECT_TRUE(SnesDisplayAspect_Parse(a[0]));
    EXPECT_EQ(g_config.display_aspect, a[1][0] - '0') << a[0];
  }
  std::string text = "5000";
  HandleIniConfig(kConfigSectionGamepadMap, "GamepadDeadzone", text.data());
  EXPECT_EQ(g_config.gamepad_deadzone, 5000);
  // The width is still 640 from the table, so a 0 afterwards shows that "Auto" really cleared it.
  // The output method works the same way: it stood at 2, and an unknown name is accepted but falls
  // back to 0.
  text = "Auto";
  EXPECT_TRUE(HandleIniConfig(kConfigSectionGraphics, "WindowSize", text.data()));
  EXPECT_EQ(g_config.window_width, 0);
  text = "whatever";
  EXPECT_TRUE(HandleIniConfig(kConfigSectionGraphics, "OutputMethod", text.data()));
  EXPECT_EQ(g_config.output_method, 0);
  text = "";
  EXPECT_TRUE(HandleIniConfig(kConfigSectionGraphics, "Shader", text.data()));
  EXPECT_EQ(g_config.shader, nullptr);
}

// The order of the parses matters: the main file comes first and the local file is laid over it.
// Volume goes from 50 to 30, while the scale and the second player's source, which the local file
// does not name, keep the main file's values.
TEST(ConfigReader, LocalFileChangesOnlyWhatItSets) {
  TempFolder dir;
  ConfigResetForTests();
  WriteText("config.ini", "[Sound]\nVolume = 50\n[Graphics]\nWindowScale = 4\n[Controller]\nSourceP2 = 1\n");
  WriteText("config.local.ini", "[Sound]\nVolume = 30\n");
  ParseConfigFile(nullptr);
  EXPECT_EQ(ConfigBeforeLocal(), nullptr);
  ParseConfigFile("config.local.ini");
  EXPECT_EQ(g_config.volume, 30);
  EXPECT_EQ(g_config.window_scale, 4);
  EXPECT_EQ(g_config.source_p[1], 1);
  EXPECT_TRUE(ConfigHasPlayerSource(1));
  // The records from before and after the local file are both kept, 50 and 30 for the volume.
  // Until a local file has been parsed there is no earlier record and the pointer is null.
  ASSERT_NE(ConfigBeforeLocal(), nullptr);
  EXPECT_EQ(ConfigBeforeLocal()->volume, 50);
  EXPECT_EQ(ConfigAfterLocal()->volume, 30);
}

TEST(ConfigReader, ShaderPathsWithAndWithoutQuotes) {
  TempFolder dir;
  // Without quotes, # starts a comment and the spaces before it are dropped; inside quotes both
  // are kept. The closing quote is neither simply the next one nor the last on the line: in
  // "a"b#c.glsl" the inner quote is followed by more text and stays part of the value, while a
  // quote followed by a space and # ends it.
  const char *cases[][2] = {
      {"Shader = plain/crt.glsl   # my favourite", "plain/crt.glsl"},
      {"Shader = \"odd#name.glslp\"", "odd#name.glslp"},
      {"Shader = \"odd#name.glslp\" # with a \"quoted\" comment", "odd#name.glslp"},
      {"Shader = \"a\"b#c.glsl\"", "a\"b#c.glsl"},
      {"Shader = \"  padded  \"", "  padded  "},
      {"Shader = unquoted#cut.glsl", "unquoted"},
  };
  for (const auto &c : cases) {
    // Resetting for each case keeps the shader of the previous one from passing as this one's
    // result.
    ConfigResetForTests();
    WriteText("config.ini", std::string("[Graphics]\n") + c[0] + "\n");
    ParseConfigFile(nullptr);
    ASSERT_NE(g_config.shader, nullptr) << c[0];
    EXPECT_STREQ(g_config.shader, c[1]) << c[0];
  }
}

TEST(ConfigReader, ReloadSectionRebuildsOneTableFromBothFiles) {
  TempFolder dir;
  ConfigResetForTests();
  WriteText("config.ini", "[KeyMap]\nPause = F5\n[GamepadMap]\nEnableGamepad1 = false\nControls = B\n");
  ParseConfigFile(nullptr);
  // F5 has a default of its own, kCmdLoad + 4, as the check after the reload shows, so a
  // configured binding has to win over a default on the same key.
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F5, SDL_KMOD_NONE), kCmdPause);
  EXPECT_FALSE(g_config.enable_gamepad[0]);

  // The launcher rewrote the file; the local file adds its own keys.
  WriteText("config.ini",
            "[KeyMap]\nPause = F6\n[GamepadMap]\nEnableGamepad1 = true\nGamepadDeadzone = 9\nControls = X\n"
            "[Sound]\nVolume = 5\n");
  WriteText("config.local.ini", "[KeyMap]\nReset = F9\n[GamepadMap]\nEnableGamepad3 = yes\n");
  // The table is rebuilt from nothing rather than added to: the old Pause = F5 must be gone, Pause
  // = F6 comes from the main file and Reset = F9 from the local one, although only the main file
  // was parsed before.
  ConfigReloadKeyMap(nullptr);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F5, SDL_KMOD_NONE), kCmdLoad + 4);  // back to its default
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F6, SDL_KMOD_NONE), kCmdPause);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_F9, SDL_KMOD_NONE), kCmdReset);
  EXPECT_EQ(FindCmdForSdlKey(SDLK_R, SDL_KMOD_CTRL), 0);  // Reset is configured now
  EXPECT_EQ(g_config.volume, 100);                        // other sections are left alone

  // This reload replaces the pad bindings, but the first pad's switch and the deadzone keep their
  // running values even though the file now says true and 9. The third pad's switch, set in the
  // local file, is taken over.
  ConfigReloadGamepadMap(nullptr);
  EXPECT_FALSE(g_config.enable_gamepad[0]);      // skipped on reload
  EXPECT_EQ(g_config.gamepad_deadzone, 3277);    // skipped on reload
  EXPECT_TRUE(g_config.enable_gamepad[2]);
  EXPECT_EQ(FindCmdForGamepadButton(2, 0), kCmdControls);  // X is West
  // East was bound to Controls by the first version of the file. The reload has to drop that
  // binding, not merely add West beside it.
  EXPECT_EQ(FindCmdForGamepadButton(1, 0), 0);
}

}  // namespace
