#include "host/video/glsl_preset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "tests/host/config/temp_folder.h"

namespace {

// Owns the shader and frees it at the end of the scope, also when the load failed and the pointer
// is null. A copy would free the same shader twice, so Load fills one in place.
struct Loaded {
  GlslShader *shader = nullptr;
  std::string err;
  ~Loaded() { GlslShader_FreeRecords(shader); }
};

// The reader reports problems only on stderr, so the call is wrapped in a capture. GoogleTest
// allows one stderr capture at a time, so each must be collected before the next begins.
void Load(Loaded *out, const std::string &path) {
  testing::internal::CaptureStderr();
  out->shader = GlslShader_ReadPreset(path.c_str());
  out->err = testing::internal::GetCapturedStderr();
}

// Returns the expanded source and passes back success and messages separately, since a read can
// succeed and still complain. The text is copied by its size, before the byte array is destroyed.
std::string ReadShader(GlslShader *shader, const std::string &path, bool *ok, std::string *err) {
  ByteArray out{};
  testing::internal::CaptureStderr();
  *ok = GlslShader_ReadShaderFile(shader, path.c_str(), &out);
  *err = testing::internal::GetCapturedStderr();
  std::string text(reinterpret_cast<const char *>(out.data), size_t(out.size));
  ByteArray_Destroy(&out);
  return text;
}

// The pass count must be a number from 1 up to a limit below 21, and "shaders" must be the first
// key. The last case puts shader0 ahead of it and gets a message with the line number as well.
TEST(GlslPreset, PassCountOutOfRangeOrMissingFails) {
  TempFolder dir;
  struct Case {
    const char *text;
    const char *message;
  } cases[] = {
      {"shaders = 0\n", "Unable to read file 'p.glslp'\n"},
      {"shaders = 21\n", "Unable to read file 'p.glslp'\n"},
      {"shaders = two\n", "Unable to read file 'p.glslp'\n"},
      {"shader0 = a.glsl\nshaders = 1\n", "p.glslp:1: Expecting 'shaders'\nUnable to read file 'p.glslp'\n"},
  };
  for (const Case &c : cases) {
    WriteText("p.glslp", c.text);
    Loaded l;
    Load(&l, "p.glslp");
    EXPECT_EQ(l.shader, nullptr) << c.text;
    EXPECT_EQ(l.err, c.message) << c.text;
  }
  Loaded missing;
  Load(&missing, "absent.glslp");
  EXPECT_EQ(missing.shader, nullptr);
  EXPECT_NE(missing.err.find("Unable to read file 'absent.glslp'\n"), std::string::npos);
}

TEST(GlslPreset, KeysWithPassNumbersQuotesAndErrors) {
  TempFolder dir;
  WriteText("p.glslp",
            "# two passes\n"
            "\n"
            "shaders = 3\n"
            "shader0 = \"pass one.glsl\" # the first\n"
            "shader1 = b.glsl\n"
            "shader2 = c.glsl\n"
            "scale_type0 = Viewport\n"
            "scale0 = 0.5\n"
            "scale_type_x1 = absolute\n"
            "scale_type_y1 = SOURCE\n"
            "scale_x1 = 320\n"
            "scale_y1 = 2\n"
            "filter_linear0 = true\n"
            "filter_linear1 = no\n"
            "filter_linear5 = true\n"
            "wrap_mode0 = REPEAT\n"
            "wrap_mode1 = clamp_to_edge\n"
            "wrap_mode2 = mirrored\n"
            "mipmap_input1 = yes\n"
            "frame_count_mod2 = 60\n"
            "float_framebuffer0 = true\n"
            "srgb_framebuffer1 = on\n"
            "alias0 = first\n"
            "shader = d.glsl\n"
            "shader0x = d.glsl\n"
            "just a line\n"
            "bogus = 1\n");
  Loaded l;
  Load(&l, "p.glslp");
  ASSERT_NE(l.shader, nullptr) << l.err;
  EXPECT_EQ(l.err,
            "p.glslp:15: Unknown key 'filter_linear5'\n"
            "p.glslp:24: Unknown key 'shader'\n"
            "p.glslp:25: Unknown key 'shader0x'\n"
            "p.glslp:26: Expecting key=value\n"
            "p.glslp:27: Unknown key 'bogus'\n");
  GlslShader *s = l.shader;
  ASSERT_EQ(s->n_pass, 3);
  // Passes are stored from index 1, so shader0 of the preset is pass[1] and shader2 is pass[3].
  const GlslPass &p0 = s->pass[1], &p1 = s->pass[2], &p2 = s->pass[3];
  // The quotes and the comment after them are gone, while the space inside the name is kept.
  EXPECT_STREQ(p0.path, "pass one.glsl");
  EXPECT_STREQ(p1.path, "b.glsl");
  EXPECT_STREQ(p2.path, "c.glsl");
  // A key without _x or _y sets both axes, and the value matches whatever its case.
  EXPECT_EQ(p0.scale_type_x, kGlslScaleViewport);
  EXPECT_EQ(p0.scale_type_y, kGlslScaleViewport);
  EXPECT_FLOAT_EQ(p0.scale_x, 0.5f);
  EXPECT_FLOAT_EQ(p0.scale_y, 0.5f);
  EXPECT_EQ(p1.scale_type_x, kGlslScaleAbsolute);
  EXPECT_EQ(p1.scale_type_y, kGlslScaleSource);
  EXPECT_FLOAT_EQ(p1.scale_x, 320.0f);
  EXPECT_FLOAT_EQ(p1.scale_y, 2.0f);
  // Pass 2 has no scale keys, so these are the defaults.
  EXPECT_EQ(p2.scale_type_x, kGlslScaleNone);
  EXPECT_FLOAT_EQ(p2.scale_x, 1.0f);
  EXPECT_EQ(p0.filter, kGlLinear);
  EXPECT_EQ(p1.filter, kGlNearest);
  // 0 means the preset said nothing about the filter, which stays distinct from an explicit "no",
  // stored as kGlNearest.
  EXPECT_EQ(p2.filter, 0u);
  EXPECT_EQ(p0.wrap_mode, kGlRepeat);
  EXPECT_EQ(p1.wrap_mode, kGlClampToEdge);
  // "mirrored" is not a known mode: it ends up as clamp to border, and no complaint is printed.
  EXPECT_EQ(p2.wrap_mode, kGlClampToBorder);
  EXPECT_TRUE(p1.mipmap_input);
  EXPECT_FALSE(p0.mipmap_input);
  EXPECT_EQ(p2.frame_count_mod, 60u);
  EXPECT_TRUE(p0.float_framebuffer);
  EXPECT_TRUE(p1.srgb_framebuffer);
  EXPECT_FALSE(p0.srgb_framebuffer);
}

TEST(GlslPreset, SingleGlslFileIsOnePass) {
  Loaded l;
  // Nothing was written at this path, so the load succeeds without the file existing. The
  // upper-case extension counts as .glsl too.
  Load(&l, "some/dir/crt.GLSL");
  ASSERT_NE(l.shader, nullptr);
  EXPECT_EQ(l.shader->n_pass, 1);
  EXPECT_STREQ(l.shader->pass[1].path, "some/dir/crt.GLSL");
  EXPECT_EQ(l.shader->pass[1].wrap_mode, kGlClampToBorder);
  EXPECT_FLOAT_EQ(l.shader->pass[1].scale_x, 1.0f);
}

TEST(GlslPreset, TexturesAndParameters) {
  TempFolder dir;
  WriteText("p.glslp",
            "shaders = 1\n"
            "shader0 = a.glsl\n"
            "textures = mask ; noise;t2;t3;t4;t5;t6;t7;t8;t9;t10\n"
            "textures = late\n"
            "mask = img/mask.png\n"
            "mask_linear = true\n"
            "mask_wrap_mode = repeat\n"
            "noise_mipmap = 1\n"
            "noise_other = 1\n"
            "parameters = strength; width\n"
            "strength = 9.5\n");
  Loaded l;
  Load(&l, "p.glslp");
  ASSERT_NE(l.shader, nullptr);
  GlslShader *s = l.shader;
  // "textures" counts once; ids past ten are dropped; the second line is unknown.
  EXPECT_EQ(l.err, "p.glslp:4: Unknown key 'textures'\np.glslp:9: Unknown key 'noise_other'\n");
  // Eleven ids are listed, so t10 is the one dropped and t9 sits in the last slot. Blanks around
  // the semicolons are not part of an id.
  ASSERT_EQ(s->n_texture, 10);
  EXPECT_STREQ(s->textures[0].id, "mask");
  EXPECT_STREQ(s->textures[1].id, "noise");
  EXPECT_STREQ(s->textures[9].id, "t9");
  EXPECT_STREQ(s->textures[0].path, "img/mask.png");
  EXPECT_EQ(s->textures[0].filter, kGlLinear);
  EXPECT_EQ(s->textures[0].wrap_mode, kGlRepeat);
  // Without a noise_linear key a texture gets kGlNearest, unlike a pass, whose filter stays 0.
  EXPECT_EQ(s->textures[1].filter, kGlNearest);
  EXPECT_EQ(s->textures[1].wrap_mode, kGlClampToBorder);
  EXPECT_TRUE(s->textures[1].mipmap);
  // A texture that is listed but never given a file keeps a null path, and the load neither fails
  // nor complains.
  EXPECT_EQ(s->textures[1].path, nullptr);

  // A value set by the preset survives the pragma's default but is clamped to
  // the pragma's range; an unset one takes the default.
  WriteText("a.glsl",
            "#pragma parameter strength \"Strength of it\" 0.5 0.0 2.0 0.1\n"
            "#pragma parameter width \"Width\" 3.0 1.0 4.0\n"
            "#pragma parameter fresh \"New one\" -1.0 0.0 1.0\n"
            "void main() {}\n");
  bool ok;
  std::string err;
  std::string text = ReadShader(s, "a.glsl", &ok, &err);
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, "void main() {}\n");
  ASSERT_EQ(s->n_param, 3);
  EXPECT_STREQ(s->params[2].name, "fresh");
  GlslShader_ClampParams(s);
  EXPECT_FLOAT_EQ(s->params[0].value, 2.0f);
  EXPECT_TRUE(s->params[0].set_by_preset);
  EXPECT_FLOAT_EQ(s->params[1].value, 3.0f);
  EXPECT_FLOAT_EQ(s->params[1].min, 1.0f);
  EXPECT_FLOAT_EQ(s->params[1].max, 4.0f);
  EXPECT_FLOAT_EQ(s->params[2].value, 0.0f);
}

TEST(GlslPreset, IncludesAreReadInPlaceRelativeToTheIncludingFile) {
  TempFolder dir;
  WriteText("main.glsl", "#version 330\n#include \"lib/common.inc\"\nvoid main() {}");
  WriteText("lib/common.inc", "float a;\n#include inner.inc\n");
  WriteText("lib/inner.inc", "float b;\n");
  Loaded l;
  // The record made here only gives ReadShader something to add parameters to; the source itself
  // is read by the calls below.
  Load(&l, "main.glsl");
  ASSERT_NE(l.shader, nullptr);
  bool ok;
  std::string err;
  std::string text = ReadShader(l.shader, "main.glsl", &ok, &err);
  EXPECT_TRUE(ok);
  EXPECT_EQ(err, "");
  // inner.inc was found in lib/, next to the file that names it, and both the quoted and the bare
  // form of include work. The last line of main.glsl gains the newline it lacked.
  EXPECT_EQ(text, "#version 330\nfloat a;\nfloat b;\nvoid main() {}\n");

  // A missing include adds nothing and says so; the rest is kept.
  WriteText("gap.glsl", "x\n#include nowhere.inc\ny\n");
  text = ReadShader(l.shader, "gap.glsl", &ok, &err);
  // A missing include still counts as success, whereas a cycle or too deep a chain makes the read
  // fail.
  EXPECT_TRUE(ok);
  EXPECT_EQ(text, "x\ny\n");
  EXPECT_EQ(err, "Unable to read file 'nowhere.inc'\n");
}

TEST(GlslPreset, IncludeCyclesAndDeepChainsAreRefused) {
  TempFolder dir;
  Loaded l;
  // a.glsl does not exist yet, which is fine for a single-file load; it is written further down.
  Load(&l, "a.glsl");
  ASSERT_NE(l.shader, nullptr);
  bool ok;
  std::string err;

  WriteText("self.glsl", "#include self.glsl\n");
  ReadShader(l.shader, "self.glsl", &ok, &err);
  EXPECT_FALSE(ok);
  EXPECT_NE(err.find("refusing to include 'self.glsl': it includes itself"), std::string::npos) << err;

  // Through a chain, and through another spelling of the same file.
  WriteText("a.glsl", "#include sub/b.glsl\n");
  WriteText("sub/b.glsl", "#include ../a.glsl\n");
  // The second visit arrives by way of sub/../a.glsl, so comparing the path text alone would miss
  // the cycle.
  ReadShader(l.shader, "a.glsl", &ok, &err);
  EXPECT_FALSE(ok);
  EXPECT_NE(err.find("it includes itself"), std::string::npos) << err;

  // 16 nested includes are fine, a 17th is refused.
  for (int i = 0; i < 18; i++)
    WriteText("n" + std::to_string(i) + ".glsl",
              "line" + std::to_string(i) + "\n#include n" + std::to_string(i + 1) + ".glsl\n");
  // Replaces the n16 made by the loop, so that n0 pulls in n1 to n16, exactly 16 levels.
  WriteText("n16.glsl", "end\n");
  std::string text = ReadShader(l.shader, "n0.glsl", &ok, &err);
  EXPECT_TRUE(ok) << err;
  EXPECT_EQ(err, "");
  EXPECT_NE(text.find("line15\nend\n"), std::string::npos);
  // Now n16 goes one level further, and the refusal names n17, the file that would have been the
  // 17th.
  WriteText("n16.glsl", "line16\n#include n17.glsl\n");
  WriteText("n17.glsl", "end\n");
  ReadShader(l.shader, "n0.glsl", &ok, &err);
  EXPECT_FALSE(ok);
  EXPECT_NE(err.find("refusing to include 'n17.glsl': includes nest deeper than 16 files"), std::string::npos)
      << err;
}

TEST(GlslPreset, HistoryDepthIsTheDeepestPrevGroupAnyPassUses) {
  Loaded l;
  Load(&l, "x.glsl");
  ASSERT_NE(l.shader, nullptr);
  // Stands in for asking a compiled pass whether it uses a name. Check is static so it can be
  // passed as a plain function, and it gets its set back through ctx. It ignores the pass number,
  // so each pass gives the same answer.
  struct Uses {
    std::set<std::string> names;
    static bool Check(void *ctx, int, const char *name) {
      return static_cast<Uses *>(ctx)->names.count(name) != 0;
    }
  };
  struct Case {
    std::set<std::string> names;
    int depth;
  } cases[] = {
      {{}, 0},
      {{"Texture", "OrigTexture"}, 0},
      {{"PrevTexture"}, 1},
      {{"Prev2Texture"}, 3},
      {{"PrevTexture", "Prev2Texture"}, 3},
      {{"Prev6Texture", "Prev1Texture"}, 7},
  };
  for (const Case &c : cases) {
    Uses u{c.names};
    // PrevTexture needs one frame, and PrevNTexture needs N + 1: Prev2 gives 3 and Prev6 gives 7.
    // The result is the largest of these, not the number of names used.
    EXPECT_EQ(GlslShader_HistoryDepth(l.shader, &Uses::Check, &u), c.depth);
  }
}

TEST(GlslPreset, AssetsPathsResolveInTheBaseFolderFirst) {
  TempFolder dir;
  WriteText("base/assets/shaders/s.glsl", "x\n");
  // The base ends in a slash, and the expected path is the plain joining of the two strings.
  std::string base = dir.path() + "/base/";
  char *p = GlslShader_ResolvePath("assets/shaders/s.glsl", base.c_str());
  EXPECT_EQ(std::string(p), base + "assets/shaders/s.glsl");
  // The result is a heap string owned by the caller, also when the path comes back as it was
  // given.
  std::free(p);
  // With no such file under the base folder, the path is returned unchanged and can still be tried
  // as it stands.
  p = GlslShader_ResolvePath("assets/shaders/absent.glsl", base.c_str());
  EXPECT_STREQ(p, "assets/shaders/absent.glsl");
  std::free(p);
  p = GlslShader_ResolvePath("other/s.glsl", base.c_str());
  EXPECT_STREQ(p, "other/s.glsl");
  std::free(p);
}

TEST(GlslPreset, KeysMayComeBeforeTheLinesThatDeclareTheirNames) {
  TempFolder dir;
  // As players write them: texture and parameter keys first, the lists last.
  WriteText("p.glslp",
            "shaders = 1\n"
            "lut = images/lut.png\n"
            "lut_wrap_mode = mirrored_repeat\n"
            "lut_linear = true\n"
            "glow = 0.25\n"
            "nobody = 1\n"
            "shader0 = a.glsl\n"
            "wrap_mode0 = Mirrored_Repeat\n"
            "lut_other = 3\n"
            "no equals sign\n"
            "parameters = glow\n"
            "textures = lut\n");
  Loaded l;
  Load(&l, "p.glslp");
  ASSERT_NE(l.shader, nullptr) << l.err;
  GlslShader *s = l.shader;
  // Complaints still come in line order.
  EXPECT_EQ(l.err,
            "p.glslp:6: Unknown key 'nobody'\n"
            "p.glslp:9: Unknown key 'lut_other'\n"
            "p.glslp:10: Expecting key=value\n");
  ASSERT_EQ(s->n_texture, 1);
  EXPECT_STREQ(s->textures[0].path, "images/lut.png");
  EXPECT_EQ(s->textures[0].wrap_mode, kGlMirroredRepeat);
  EXPECT_EQ(s->textures[0].filter, kGlLinear);
  EXPECT_EQ(s->pass[1].wrap_mode, kGlMirroredRepeat);
  EXPECT_STREQ(s->pass[1].path, "a.glsl");
  ASSERT_EQ(s->n_param, 1);
  // The value was given before "glow" was declared as a parameter, so it must have been kept until
  // the list was read.
  EXPECT_FLOAT_EQ(s->params[0].value, 0.25f);
  EXPECT_TRUE(s->params[0].set_by_preset);
}

TEST(GlslPreset, VersionLineIsFoundAfterLeadingCommentsAndBlanks) {
  struct Case {
    const char *source;
    // The newline is counted when there is one: "#version 330" is 12 characters and ends at 13,
    // while the unterminated "#version 120" ends at 12. Only blanks and closed comments may come
    // before the directive, so code ahead of it, or a comment that swallows it, gives 0.
    size_t end;  // offset just past the "#version" line, 0 for none
  } cases[] = {
      {"#version 330\nvoid main(){}\n", 13},
      {"#version 120", 12},
      {"/* licence\n * text\n */\n#version 120\nx\n", 36},
      {"// one\n\n  // two\r\n#version 330 core\nx", 36},
      {"\t\n# version 330\nx\n", 16},
      {"/**/#version 150\n", 17},
      {"void main(){}\n#version 330\n", 0},
      {"/* never closed #version 330\n", 0},
      {"// #version 330\nx\n", 0},
      {"#versio", 0},
      {"", 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(GlslShader_VersionLineEnd(c.source, std::strlen(c.source)), c.end) << c.source;
}

}  // namespace
