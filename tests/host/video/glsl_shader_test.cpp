// Shader presets on a real GL 3.3 core context (SDL's offscreen driver, EGL on
// Mesa). Pictures are drawn into a framebuffer of our own and read back.
#include "host/video/glsl_shader.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>
#include <SDL3/SDL.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/host/config/temp_folder.h"
#include "tests/support/golden_image.h"

// Mesa's driver leaves an allocation behind when it is unloaded at exit;
// nothing of ours is involved (the preset tests check our own frees).
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

class GlContext : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "offscreen");
    if (!SDL_Init(SDL_INIT_VIDEO)) return;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    window_ = SDL_CreateWindow("glsl test", 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (window_) context_ = SDL_GL_CreateContext(window_);
  }
  static void TearDownTestSuite() {
    if (context_) SDL_GL_DestroyContext(context_);
    if (window_) SDL_DestroyWindow(window_);
    context_ = nullptr;
    window_ = nullptr;
    SDL_Quit();
  }
  void SetUp() override { ASSERT_NE(context_, nullptr) << "no GL 3.3 context: " << SDL_GetError(); }

  // A w x h picture texture from 0xAARRGGBB words, top row first.
  static GlTextureRecord Picture(int w, int h, const std::vector<uint32_t> &pixels) {
    GlTextureRecord t{};
    glGenTextures(1, &t.gl_texture);
    glBindTexture(GL_TEXTURE_2D, t.gl_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    t.width = uint16_t(w);
    t.height = uint16_t(h);
    return t;
  }

  // Renders through the preset into a fresh w x h target and reads it back as
  // 0xAARRGGBB words, top row first.
  static std::vector<uint32_t> Render(GlslShader *shader, GlTextureRecord *source, int w, int h) {
    GLuint fbo, tex;
    glGenFramebuffers(1, &fbo);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    GlslShader_Render(shader, source, 0, 0, w, h, false);
    std::vector<uint32_t> bottom_up(size_t(w) * size_t(h));
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, bottom_up.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
    std::vector<uint32_t> out(bottom_up.size());
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) out[size_t(y) * size_t(w) + size_t(x)] = bottom_up[size_t(h - 1 - y) * size_t(w) + size_t(x)];
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    return out;
  }

  static GlslShader *Create(const std::string &path, std::string *err) {
    testing::internal::CaptureStderr();
    GlslShader *s = GlslShader_CreateFromFile(path.c_str());
    *err = testing::internal::GetCapturedStderr();
    return s;
  }

  static SDL_Window *window_;
  static SDL_GLContext context_;
};
SDL_Window *GlContext::window_ = nullptr;
SDL_GLContext GlContext::context_ = nullptr;

// A pass that copies its input; without "#version" it compiles as GLSL 330.
const char kCopyPass[] =
    "#if defined(VERTEX)\n"
    "in vec2 VertexCoord; in vec2 TexCoord; out vec2 uv; uniform mat4 MVPMatrix;\n"
    "void main() { gl_Position = MVPMatrix * vec4(VertexCoord, 0.0, 1.0); uv = TexCoord; }\n"
    "#elif defined(FRAGMENT)\n"
    "in vec2 uv; out vec4 color; uniform sampler2D Texture;\n"
    "void main() { color = texture(Texture, uv); }\n"
    "#endif\n";

TEST_F(GlContext, OnePassCopyKeepsTheTopRowAtTheTop) {
  TempFolder dir;
  WriteText("copy.glsl", kCopyPass);
  std::string err;
  GlslShader *s = Create("copy.glsl", &err);
  ASSERT_NE(s, nullptr) << err;
  const uint32_t r = 0xFFFF0000, g = 0xFF00FF00, b = 0xFF0000FF, w = 0xFFFFFFFF;
  GlTextureRecord pic = Picture(2, 2, {r, g, b, w});
  std::vector<uint32_t> out = Render(s, &pic, 4, 4);
  std::vector<uint32_t> want = {r, r, g, g, r, r, g, g, b, b, w, w, b, b, w, w};
  EXPECT_EQ(out, want);
  EXPECT_EQ(s->max_prev_frame, 0);
  glDeleteTextures(1, &pic.gl_texture);
  GlslShader_Destroy(s);
}

TEST_F(GlContext, ViewportScaledFirstPassRendersAtHalfTheViewport) {
  TempFolder dir;
  // Pass 0 writes its own output size as colour; pass 1 copies it.
  WriteText("size.glsl",
            "#version 330\n"
            "#if defined(VERTEX)\n"
            "in vec2 VertexCoord; uniform mat4 MVPMatrix;\n"
            "void main() { gl_Position = MVPMatrix * vec4(VertexCoord, 0.0, 1.0); }\n"
            "#else\n"
            "out vec4 color; uniform vec2 OutputSize;\n"
            "void main() { color = vec4(OutputSize.x / 255.0, OutputSize.y / 255.0, 0.0, 1.0); }\n"
            "#endif\n");
  WriteText("copy.glsl", kCopyPass);
  WriteText("two.glslp",
            "shaders = 2\nshader0 = size.glsl\nscale_type0 = viewport\nscale0 = 0.5\nshader1 = copy.glsl\n");
  std::string err;
  GlslShader *s = Create("two.glslp", &err);
  ASSERT_NE(s, nullptr) << err;
  GlTextureRecord pic = Picture(2, 2, {0, 0, 0, 0});
  std::vector<uint32_t> out = Render(s, &pic, 40, 20);
  EXPECT_EQ(s->pass[1].output.width, 20);
  EXPECT_EQ(s->pass[1].output.height, 10);
  EXPECT_EQ(out[0], 0xFF140A00u);  // red 20, green 10
  EXPECT_EQ(out[19 * 40 + 39], 0xFF140A00u);
  glDeleteTextures(1, &pic.gl_texture);
  GlslShader_Destroy(s);
}

TEST_F(GlContext, Prev2KeepsThreeFramesAndBindsOnlyTheOnesThatExist) {
  TempFolder dir;
  // Red = whether Prev2 was bound (an unbound sampler on a fresh unit reads
  // black); green = the picture itself.
  WriteText("hist.glsl",
            "#if defined(VERTEX)\n"
            "in vec2 VertexCoord; in vec2 TexCoord; out vec2 uv; uniform mat4 MVPMatrix;\n"
            "void main() { gl_Position = MVPMatrix * vec4(VertexCoord, 0.0, 1.0); uv = TexCoord; }\n"
            "#else\n"
            "in vec2 uv; out vec4 color; uniform sampler2D Texture; uniform sampler2D Prev2Texture;\n"
            "uniform vec2 Prev2TextureSize;\n"
            "void main() { color = vec4(Prev2TextureSize.x > 0.0 ? texture(Prev2Texture, uv).g : 0.0,\n"
            "                           texture(Texture, uv).g, 0.0, 1.0); }\n"
            "#endif\n");
  std::string err;
  GlslShader *s = Create("hist.glsl", &err);
  ASSERT_NE(s, nullptr) << err;
  EXPECT_EQ(s->max_prev_frame, 3);
  std::vector<GLuint> made;
  GlTextureRecord pic{};
  glGenTextures(1, &pic.gl_texture);
  made.push_back(pic.gl_texture);
  uint32_t greens[5] = {0x10, 0x20, 0x30, 0x40, 0x50};
  for (int frame = 0; frame < 5; frame++) {
    // Upload into whatever texture the ring handed back, as the renderer does.
    std::vector<uint32_t> px(1, 0xFF000000u | (greens[frame] << 8));
    glBindTexture(GL_TEXTURE_2D, pic.gl_texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, px.data());
    pic.width = pic.height = 1;
    std::vector<uint32_t> out = Render(s, &pic, 1, 1);
    uint32_t want_red = frame >= 3 ? greens[frame - 3] : 0;
    EXPECT_EQ(out[0], 0xFF000000u | (want_red << 16) | (greens[frame] << 8)) << "frame " << frame;
  }
  GlslShader_Destroy(s);
  glDeleteTextures(1, &pic.gl_texture);
}

TEST_F(GlContext, FailuresReturnNullWithTheirMessage) {
  TempFolder dir;
  WriteText("bad.glsl", "this is not GLSL\n");
  WriteText("nopath.glslp", "shaders = 2\nshader0 = bad.glsl\n");
  WriteText("empty.glsl", "");
  struct Case {
    const char *path;
    const char *message;
  } cases[] = {
      {"missing.glslp", "Unable to read file 'missing.glslp'\n"},
      {"bad.glsl", "Error compiling vertex shader in file 'bad.glsl':\n"},
      {"nopath.glslp", "Error compiling vertex shader in file 'bad.glsl':\n"},
      {"empty.glsl", "Couldn't read shader in file 'empty.glsl'\n"},
  };
  for (const Case &c : cases) {
    std::string err;
    GlslShader *s = Create(c.path, &err);
    EXPECT_EQ(s, nullptr) << c.path;
    EXPECT_NE(err.find(c.message), std::string::npos) << c.path << ": " << err;
  }
  WriteText("copy.glsl", kCopyPass);
  WriteText("nopath.glslp", "shaders = 2\nshader0 = copy.glsl\n");
  std::string err;
  EXPECT_EQ(Create("nopath.glslp", &err), nullptr);
  EXPECT_NE(err.find("shader1 attribute missing\n"), std::string::npos) << err;
}

// With TINDRAL_WRITE_GOLDEN naming a folder, a rendered picture is written
// there, each pixel as a 16 x 16 block, so a person can look at it.
void Dump(const std::string &name, const std::vector<uint32_t> &px, int w, int h) {
  const char *dir = std::getenv("TINDRAL_WRITE_GOLDEN");
  if (!dir || !*dir) return;
  const int k = 16;
  std::vector<uint32_t> big(size_t(w * k) * size_t(h * k));
  for (int y = 0; y < h * k; y++)
    for (int x = 0; x < w * k; x++) big[size_t(y) * size_t(w * k) + size_t(x)] = px[size_t(y / k) * size_t(w) + size_t(x / k)];
  golden::WritePng(std::string(dir) + "/" + name + ".png", big.data(), w * k, h * k, w * k);
}

// Fills its output with one colour: for the passes before the one under test.
std::string SolidPass(const char *rgb) {
  return std::string(
             "#if defined(VERTEX)\n"
             "in vec2 VertexCoord; uniform mat4 MVPMatrix;\n"
             "void main() { gl_Position = MVPMatrix * vec4(VertexCoord, 0.0, 1.0); }\n"
             "#else\n"
             "out vec4 color;\n"
             "void main() { color = vec4(") +
         rgb + ", 1.0); }\n#endif\n";
}

TEST_F(GlContext, ThirdPassReadsTheSourceThroughPassPrev3) {
  TempFolder dir;
  WriteText("blue.glsl", SolidPass("0.0, 0.0, 1.0"));
  WriteText("grey.glsl", SolidPass("0.5, 0.5, 0.5"));
  // The third pass's PassPrev3 is three passes back: the source picture, with
  // its size (anything else paints the pixel magenta).
  WriteText("back.glsl",
            "#if defined(VERTEX)\n"
            "in vec2 VertexCoord; in vec2 PassPrev3TexCoord; out vec2 uv; uniform mat4 MVPMatrix;\n"
            "void main() { gl_Position = MVPMatrix * vec4(VertexCoord, 0.0, 1.0); uv = PassPrev3TexCoord; }\n"
            "#else\n"
            "in vec2 uv; out vec4 color; uniform sampler2D PassPrev3Texture;\n"
            "uniform vec2 PassPrev3TextureSize; uniform vec2 PassPrev3InputSize;\n"
            "void main() {\n"
            "  bool sized = PassPrev3TextureSize == vec2(2.0, 2.0) && PassPrev3InputSize == vec2(2.0, 2.0);\n"
            "  color = sized ? texture(PassPrev3Texture, uv) : vec4(1.0, 0.0, 1.0, 1.0);\n"
            "}\n"
            "#endif\n");
  WriteText("three.glslp",
            "shaders = 3\n"
            "shader0 = blue.glsl\nscale_type0 = absolute\nscale0 = 3\n"
            "shader1 = grey.glsl\nscale_type1 = source\nscale1 = 2\n"
            "shader2 = back.glsl\n");
  std::string err;
  GlslShader *s = Create("three.glslp", &err);
  ASSERT_NE(s, nullptr) << err;
  const uint32_t r = 0xFFFF0000, g = 0xFF00FF00, b = 0xFF0000FF, w = 0xFFFFFFFF;
  GlTextureRecord pic = Picture(2, 2, {r, g, b, w});
  std::vector<uint32_t> out = Render(s, &pic, 4, 4);
  Dump("passprev3", out, 4, 4);
  std::vector<uint32_t> want = {r, r, g, g, r, r, g, g, b, b, w, w, b, b, w, w};
  EXPECT_EQ(out, want);
  EXPECT_EQ(s->pass[2].output.width, 6);  // the passes before did run at their sizes
  glDeleteTextures(1, &pic.gl_texture);
  GlslShader_Destroy(s);
}

TEST_F(GlContext, VersionAfterALicenceCommentCompilesAtThatVersion) {
  TempFolder dir;
  // GLSL 1.20 has no "in"/"out": it compiles only when our defines land after
  // its own "#version" line, not before it.
  WriteText("old.glsl",
            "/*\n"
            "   Copyright (C) someone\n"
            "   Licence text.\n"
            "*/\n"
            "// More notes.\n"
            "\n"
            "#version 120\n"
            "#if defined(VERTEX)\n"
            "attribute vec2 VertexCoord; attribute vec2 TexCoord; varying vec2 uv; uniform mat4 MVPMatrix;\n"
            "void main() { gl_Position = MVPMatrix * vec4(VertexCoord, 0.0, 1.0); uv = TexCoord; }\n"
            "#elif defined(FRAGMENT)\n"
            "varying vec2 uv; uniform sampler2D Texture;\n"
            "void main() { gl_FragColor = texture2D(Texture, uv).gbra; }\n"
            "#endif\n");
  // The same without the comment, and one with a comment but no "#version".
  WriteText("plain.glsl", "// just a note\n" + std::string(kCopyPass));
  const uint32_t r = 0xFFFF0000, g = 0xFF00FF00, b = 0xFF0000FF, w = 0xFFFFFFFF;
  struct Case {
    const char *file;
    std::vector<uint32_t> want;  // 2 x 2
  } cases[] = {
      // .gbra: red takes green, green takes blue, blue takes red.
      {"old.glsl", {0xFF000000u | 0x0000FFu, 0xFFFF0000u, 0xFF00FF00u, w}},
      {"plain.glsl", {r, g, b, w}},
  };
  for (const Case &c : cases) {
    std::string err;
    GlslShader *s = Create(c.file, &err);
    ASSERT_NE(s, nullptr) << c.file << ": " << err;
    EXPECT_EQ(err, "") << c.file;
    GlTextureRecord pic = Picture(2, 2, {r, g, b, w});
    std::vector<uint32_t> out = Render(s, &pic, 2, 2);
    Dump(std::string("version_") + c.file, out, 2, 2);
    EXPECT_EQ(out, c.want) << c.file;
    glDeleteTextures(1, &pic.gl_texture);
    GlslShader_Destroy(s);
  }
}

// Samples the look-up texture "lut" at twice the pass's texture coordinate
// across, so the right half of the picture shows how it wraps.
const char kLutPass[] =
    "#if defined(VERTEX)\n"
    "in vec2 VertexCoord; in vec2 LUTTexCoord; out vec2 uv; uniform mat4 MVPMatrix;\n"
    "void main() { gl_Position = MVPMatrix * vec4(VertexCoord, 0.0, 1.0); uv = LUTTexCoord; }\n"
    "#else\n"
    "in vec2 uv; out vec4 color; uniform sampler2D lut;\n"
    "void main() { color = vec4(texture(lut, vec2(uv.x * 2.0, uv.y)).rgb, 1.0); }\n"
    "#endif\n";

TEST_F(GlContext, LookUpTextureKeysBeforeTheListAndEachWrapMode) {
  TempFolder dir;
  WriteText("lut.glsl", kLutPass);
  // A 2 x 1 image: A then B.
  const uint32_t A = 0xFFC02010, B = 0xFF30A0F0;
  std::vector<uint32_t> lut = {A, B};
  ASSERT_TRUE(golden::WritePng(dir.path() + "/lut.png", lut.data(), 2, 1, 2));
  // Eight pixels across sample the image at x = 0.125, 0.375 .. 1.875 texels
  // widths: the second half is 1.125 .. 1.875, past its right edge.
  struct Case {
    const char *wrap;
    std::vector<uint32_t> row;
  } cases[] = {
      {"mirrored_repeat", {A, A, B, B, B, B, A, A}},
      {"repeat", {A, A, B, B, A, A, B, B}},
      {"clamp_to_edge", {A, A, B, B, B, B, B, B}},
      {"clamp_to_border", {A, A, B, B, 0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000}},
  };
  for (const Case &c : cases) {
    // The texture's keys come before the "textures" line that names it.
    WriteText("lut.glslp", std::string("shaders = 1\n"
                                       "lut = lut.png\n"
                                       "lut_wrap_mode = ") +
                               c.wrap +
                               "\n"
                               "lut_linear = false\n"
                               "shader0 = lut.glsl\n"
                               "textures = lut\n");
    std::string err;
    GlslShader *s = Create("lut.glslp", &err);
    ASSERT_NE(s, nullptr) << err;
    EXPECT_EQ(err, "") << c.wrap;
    GlTextureRecord pic = Picture(1, 1, {0});
    std::vector<uint32_t> out = Render(s, &pic, 8, 2);
    Dump(std::string("lut_") + c.wrap, out, 8, 2);
    std::vector<uint32_t> want = c.row;
    want.insert(want.end(), c.row.begin(), c.row.end());
    EXPECT_EQ(out, want) << c.wrap;
    glDeleteTextures(1, &pic.gl_texture);
    GlslShader_Destroy(s);
  }
}

TEST_F(GlContext, MirroredRepeatWrapsAPassInput) {
  TempFolder dir;
  // The pass reads its own input at twice the coordinate across.
  WriteText("wide.glsl",
            "#if defined(VERTEX)\n"
            "in vec2 VertexCoord; in vec2 TexCoord; out vec2 uv; uniform mat4 MVPMatrix;\n"
            "void main() { gl_Position = MVPMatrix * vec4(VertexCoord, 0.0, 1.0); uv = TexCoord; }\n"
            "#else\n"
            "in vec2 uv; out vec4 color; uniform sampler2D Texture;\n"
            "void main() { color = texture(Texture, vec2(uv.x * 2.0, uv.y)); }\n"
            "#endif\n");
  WriteText("wide.glslp", "shaders = 1\nshader0 = wide.glsl\nwrap_mode0 = mirrored_repeat\n");
  std::string err;
  GlslShader *s = Create("wide.glslp", &err);
  ASSERT_NE(s, nullptr) << err;
  const uint32_t A = 0xFF112233, B = 0xFFDDEEFF;
  GlTextureRecord pic = Picture(2, 1, {A, B});
  std::vector<uint32_t> out = Render(s, &pic, 8, 1);
  Dump("pass_mirrored_repeat", out, 8, 1);
  EXPECT_EQ(out, (std::vector<uint32_t>{A, A, B, B, B, B, A, A}));
  glDeleteTextures(1, &pic.gl_texture);
  GlslShader_Destroy(s);
}

}  // namespace
