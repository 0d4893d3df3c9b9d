// The shader preset list: readable names, what is left out, the sort, the
// stored-path form, and matching by file identity; over a folder made here
// with copies of the program's own presets.
#include "launcher/launcher_imgui/launcher_shader_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher_fixture.h"

namespace {

namespace fs = std::filesystem;
using launcher_test::WriteFile;

class ShaderList : public launcher_test::WorkDir {};

TEST_F(ShaderList, NamesSkipsAndSort) {
  const std::string root = Path("shaders");
  for (const char *f : {"scanlines/soft_glow.glsl", "CRT.GLSLP", "notes.txt", "old.glsl.bak", "_includes/x.glsl",
                        ".git/y.glslp", "_common.glsl", "sharp-bilinear.glslp", "sharp-bilinear.glsl", "b/aB.glsl",
                        "b/ab.glsl"}) {
    fs::create_directories(fs::path(root + "/" + f).parent_path());
    WriteFile(root + "/" + f, "// preset\n");
  }
  const std::vector<ShaderPresetEntry> list = shader_presets_scan(root);
  std::vector<std::string> names;
  for (const auto &e : list) names.push_back(e.name);
  // "B AB" sorts before "B Ab" (upper-case byte first); equal names keep no defined order.
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names[0], "B AB");
  EXPECT_EQ(names[1], "B Ab");
  EXPECT_EQ(names[2], "CRT");
  EXPECT_EQ(names[3], "Scanlines Soft Glow");
  EXPECT_EQ(names[4], "Sharp Bilinear");
  EXPECT_EQ(names[5], "Sharp Bilinear");
  EXPECT_EQ(list[3].path, root + "/scanlines/soft_glow.glsl");
  EXPECT_TRUE(shader_presets_scan(Path("absent")).empty());
}

TEST_F(ShaderList, StoredPathFormAndMatching) {
  const std::string root = Path("assets/shaders");
  fs::create_directories(root + "/crt");
  // Copies of the program's own presets (the common preset format).
  const std::string src = std::string(TINDRAL_SOURCE_DIR) + "/assets/shaders/";
  fs::copy_file(src + "scanlines.glslp", root + "/scanlines.glslp");
  fs::copy_file(src + "scanlines.glsl", root + "/scanlines.glsl");
  fs::copy_file(src + "sharp-bilinear.glslp", root + "/crt/sharp-bilinear.glslp");
  const auto list = shader_presets_scan(root);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "Crt Sharp Bilinear");
  EXPECT_EQ(shader_stored_path(list[0].path, "SUPER NINTENDO", root), "assets/shaders/crt/sharp-bilinear.glslp");
  EXPECT_EQ(shader_stored_path(list[0].path, "OTHER", root), "assets/shaders/crt/sharp-bilinear.glslp");  // cwd
  // The stored relative form names the listed file (the working folder here is the test folder).
  EXPECT_TRUE(shader_path_matches(list[0].path, "assets/shaders/crt/sharp-bilinear.glslp"));
  EXPECT_TRUE(shader_path_matches(list[0].path, "./assets/shaders/crt/../crt/sharp-bilinear.glslp"));
  EXPECT_FALSE(shader_path_matches(list[0].path, ""));
  EXPECT_FALSE(shader_path_matches(list[0].path, "assets/shaders/scanlines.glslp"));
  EXPECT_FALSE(shader_path_matches(list[0].path, "assets/shaders/gone.glslp"));
}

TEST(ShaderListShipped, ThePresetsInAssetsShaders) {
  // The folder the program ships: two presets, each as a single pass and as a
  // preset file; the shared vertex include is no preset.
  const std::string root = std::string(TINDRAL_SOURCE_DIR) + "/assets/shaders";
  const std::vector<ShaderPresetEntry> list = shader_presets_scan(root);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0].name, "Scanlines");
  EXPECT_EQ(list[1].name, "Scanlines");
  EXPECT_EQ(list[2].name, "Sharp Bilinear");
  EXPECT_EQ(list[3].name, "Sharp Bilinear");
  for (const ShaderPresetEntry &e : list) {
    EXPECT_EQ(e.path.find('\\'), std::string::npos) << e.path;
    const std::string stored = shader_stored_path(e.path, "SUPER NINTENDO", root);
    EXPECT_EQ(stored.rfind("assets/shaders/", 0), 0u) << stored;
    EXPECT_TRUE(stored == "assets/shaders/scanlines.glsl" || stored == "assets/shaders/scanlines.glslp" ||
                stored == "assets/shaders/sharp-bilinear.glsl" || stored == "assets/shaders/sharp-bilinear.glslp")
        << stored;
  }
}

TEST(ShaderListName, Table) {
  EXPECT_EQ(shader_preset_name("scanlines/soft_glow.glsl"), "Scanlines Soft Glow");
  EXPECT_EQ(shader_preset_name("a\\b-c.glslp"), "A B C");
  EXPECT_EQ(shader_preset_name("dir.v2/plain"), "Dir.v2 Plain");
}

}  // namespace
