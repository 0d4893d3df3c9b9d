/*
 * Turns a preset's records into GL programs, textures and buffers, and runs a picture through the
 * passes as a chain. Passes count from 1; entry 0 of the pass array holds a copy of the caller's
 * source record, so pass i reads the output of pass i - 1. Build must succeed before Render, which
 * relies on the uniform locations, quad buffer and history textures made there. The frame counter
 * feeds the shaders and also indexes the ring of earlier frames. A GlslTarget puts the same draw
 * into an offscreen picture that is blitted to the window later.
 */
#include "host/video/glsl_shader.h"

#include <epoxy/gl.h>
#include <SDL3/SDL_filesystem.h>
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// The preset's filter and wrap values are cast to GLint and handed to glTexParameteri without
// translation, so the two sets of numbers must agree.
static_assert(kGlNearest == GL_NEAREST && kGlLinear == GL_LINEAR && kGlRepeat == GL_REPEAT &&
                  kGlClampToEdge == GL_CLAMP_TO_EDGE && kGlClampToBorder == GL_CLAMP_TO_BORDER &&
                  kGlMirroredRepeat == GL_MIRRORED_REPEAT,
              "preset enumerants match GL's");

namespace {

// Vertex coordinates of the unit square, then texture coordinates with the
// first row at the top (used by the last pass only).
const float kPassQuad[16] = {0, 0, 1, 0, 0, 1, 1, 1, 0, 1, 1, 1, 0, 0, 1, 0};
// Column-major, as GL reads it with transpose off: x becomes 2x - 1 and y becomes 2y - 1, so the
// unit square covers clip space. The corner (1, 0) lands on (1, -1).
const float kMvpMatrix[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, 0, -1, -1, 0, 1};

// Hands GL three strings (version line, defines, remaining source) with explicit lengths, so the
// file's bytes need no terminating zero. pass->gl_program must exist already; a shader that fails
// to compile is deleted without being attached.
bool GlslPass_Compile(GlslPass *pass, GLenum stage, const uint8_t *source, size_t length) {
  const char *text = reinterpret_cast<const char *>(source);
  const char *strings[3];
  GLint lengths[3];
  // A shader's own "#version" may follow a licence comment; it and what is
  // before it go first, our defines after it.
  size_t body = GlslShader_VersionLineEnd(text, length);
  if (body) {
    strings[0] = text;
    lengths[0] = GLint(body);
  } else {
    strings[0] = "#version 330\n";
    // The hand-written lengths must match their literals: 13 is twelve characters and a newline,
    // and 41 below is 15 for the VERTEX line plus 26 for the other. Changing a define means
    // changing its number.
    lengths[0] = 13;
  }
  if (stage == GL_VERTEX_SHADER) {
    strings[1] = "#define VERTEX\n#define PARAMETER_UNIFORM\n";
    lengths[1] = 41;
  } else {
    strings[1] = "#define FRAGMENT\n#define PARAMETER_UNIFORM\n";
    lengths[1] = 43;
  }
  strings[2] = text + body;
  lengths[2] = GLint(length - body);
  GLuint shader = glCreateShader(stage);
  glShaderSource(shader, 3, strings, lengths);
  glCompileShader(shader);
  GLint status = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
  // GL writes at most 256 bytes, terminator included. With log_len starting at 0 an untouched
  // buffer becomes an empty string, and warnings from a successful compile still get printed.
  char log[257];
  GLsizei log_len = 0;
  glGetShaderInfoLog(shader, 256, &log_len, log);
  log[log_len > 0 ? log_len : 0] = 0;
  if (!status || log[0])
    std::fprintf(stderr, "%s compiling %s shader in file '%s':\n%s\n", status ? "While" : "Error",
                 stage == GL_VERTEX_SHADER ? "vertex" : "fragment", pass->path, log);
  if (!status) {
    glDeleteShader(shader);
    return false;
  }
  glAttachShader(pass->gl_program, shader);
  // This only flags the shader: GL keeps it while it is attached, so from here it lives as long as
  // the program.
  glDeleteShader(shader);
  return true;
}

// A name the program does not use yields -1, and Feeder skips negative locations, so a shader may
// use any subset of a group. The texture coordinate is a vertex attribute, hence the different
// query.
void LookUpGroup(GLuint program, GlslUniformGroup *g, const char *prefix) {
  char name[64];
  std::snprintf(name, sizeof(name), "%sTexture", prefix);
  g->texture = glGetUniformLocation(program, name);
  std::snprintf(name, sizeof(name), "%sInputSize", prefix);
  g->input_size = glGetUniformLocation(program, name);
  std::snprintf(name, sizeof(name), "%sTextureSize", prefix);
  g->texture_size = glGetUniformLocation(program, name);
  std::snprintf(name, sizeof(name), "%sTexCoord", prefix);
  g->tex_coord = glGetAttribLocation(program, name);
}

void LookUpLocations(GlslShader *shader, int i) {
  GlslPass *p = &shader->pass[i];
  GLuint prog = p->gl_program;
  glUseProgram(prog);
  p->mvp_matrix = glGetUniformLocation(prog, "MVPMatrix");
  // Uniform values are stored in the program, so one upload serves all later draws. glUniform
  // calls act on the program in use, which is why it is bound above.
  if (p->mvp_matrix >= 0) glUniformMatrix4fv(p->mvp_matrix, 1, GL_FALSE, kMvpMatrix);
  LookUpGroup(prog, &p->plain, "");
  LookUpGroup(prog, &p->orig, "Orig");
  char prefix[32];
  for (int k = 0; k < kGlslMaxHistoryDepth; k++) {
    // The newest earlier frame carries no number: k = 0 gives "Prev", k = 1 gives "Prev1", k = 2
    // gives "Prev2".
    if (k == 0)
      std::snprintf(prefix, sizeof(prefix), "%s", "Prev");
    else
      std::snprintf(prefix, sizeof(prefix), "%s%u", "Prev", unsigned(k));
    LookUpGroup(prog, &p->prev[k], prefix);
  }
  for (int n = 0; n < shader->n_pass; n++) {
    std::snprintf(prefix, sizeof(prefix), "Pass%d", n);
    LookUpGroup(prog, &p->pass[n], prefix);
  }
  for (int n = 0; n <= shader->n_pass; n++) {
    std::snprintf(prefix, sizeof(prefix), "PassPrev%d", n);
    LookUpGroup(prog, &p->pass_prev[n], prefix);
  }
  p->output_size = glGetUniformLocation(prog, "OutputSize");
  p->frame_count = glGetUniformLocation(prog, "FrameCount");
  p->frame_direction = glGetUniformLocation(prog, "FrameDirection");
  p->lut_tex_coord = glGetAttribLocation(prog, "LUTTexCoord");
  p->vertex_coord = glGetAttribLocation(prog, "VertexCoord");
  for (int t = 0; t < shader->n_texture; t++) p->texture_loc[t] = glGetUniformLocation(prog, shader->textures[t].id);
  // One parameter can sit at a different location in each pass, so the locations are kept per
  // pass, under index i.
  for (int k = 0; k < shader->n_param; k++)
    shader->params[k].uniform[i] = glGetUniformLocation(prog, shader->params[k].name);
  glUseProgram(0);
}

// Callback for GlslShader_HistoryDepth, which gets the shader as ctx. It asks the linked program,
// so a uniform that is declared but not active counts as unused, and the passes must be linked
// first.
bool UsesUniform(void *ctx, int pass_index, const char *name) {
  const GlslShader *shader = static_cast<const GlslShader *>(ctx);
  return glGetUniformLocation(shader->pass[pass_index].gl_program, name) != -1;
}

// Builds one pass from one file. A failure can leave a program behind; GlslShader_Build then calls
// GlslShader_Destroy, which deletes whatever was made.
bool BuildPass(GlslShader *shader, int i) {
  GlslPass *p = &shader->pass[i];
  if (!p->path) {
    // Messages count from zero while passes count from 1, so pass 1 is reported as shader0.
    std::fprintf(stderr, "shader%d attribute missing\n", i - 1);
    return false;
  }
  char *file = shader->single_file ? nullptr : ReplaceFilenameWithNewPath(shader->preset_path, p->path);
  const char *path = file ? file : p->path;
  ByteArray source{};
  bool ok = GlslShader_ReadShaderFile(shader, path, &source);
  std::free(file);
  if (ok && source.size == 0) {
    std::fprintf(stderr, "Couldn't read shader in file '%s'\n", p->path);
    ok = false;
  }
  if (ok) {
    p->gl_program = glCreateProgram();
    // Both stages compile the same text; the VERTEX or FRAGMENT define lets the file choose its
    // half.
    ok = GlslPass_Compile(p, GL_VERTEX_SHADER, source.data, size_t(source.size)) &&
         GlslPass_Compile(p, GL_FRAGMENT_SHADER, source.data, size_t(source.size));
  }
  // glShaderSource has copied the text by now, so the buffer can go before linking, and on the
  // failing path as well.
  ByteArray_Destroy(&source);
  if (!ok) return false;
  glLinkProgram(p->gl_program);
  GLint status = 0;
  glGetProgramiv(p->gl_program, GL_LINK_STATUS, &status);
  char log[257];
  GLsizei log_len = 0;
  glGetProgramInfoLog(p->gl_program, 256, &log_len, log);
  log[log_len > 0 ? log_len : 0] = 0;
  if (!status || log[0])
    std::fprintf(stderr, "%s linking shader in file '%s':\n%s\n", status ? "While" : "Error", p->path, log);
  if (!status) return false;
  glGenFramebuffers(1, &p->gl_fbo);
  glGenTextures(1, &p->output.gl_texture);
  return true;
}

// An absent or unreadable image does not fail the build: the texture object stays, with its filter
// and wrap set but no picture.
void LoadTexture(GlslShader *shader, GlslTexture *t) {
  glGenTextures(1, &t->gl_texture);
  glBindTexture(GL_TEXTURE_2D, t->gl_texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(t->wrap_mode));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(t->wrap_mode));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(t->filter));
  GLint min = GLint(t->filter);
  // Mipmap levels apply to minification alone, so the magnification filter above keeps the plain
  // value.
  if (t->mipmap) min = t->filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
  if (!t->path) return;
  char *file = ReplaceFilenameWithNewPath(shader->preset_path, t->path);
  int w = 0, h = 0, channels = 0;
  uint8_t *pixels = stbi_load(file, &w, &h, &channels, 0);
  if (!pixels) {
    std::fprintf(stderr, "Unable to read PNG '%s'\n", file);
    std::free(file);
    return;
  }
  std::free(file);
  // Indexed by the file's own channel count, 1 to 4, which stb_image reports when asked for 0
  // channels.
  static const GLenum kFormats[5] = {0, GL_RED, GL_RG, GL_RGB, GL_RGBA};
  // The rows are tightly packed. A 5-pixel RGB row is 15 bytes, and at GL's default alignment of 4
  // it would be read as 16, skewing the picture. The default is put back after the upload.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, kFormats[channels], GL_UNSIGNED_BYTE, pixels);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (channels <= 2) {
    // Grey (and grey with alpha) read as grey in every colour channel.
    GLint swizzle[4] = {GL_RED, GL_RED, GL_RED, channels == 2 ? GL_GREEN : GL_ONE};
    glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  }
  stbi_image_free(pixels);
  // The smaller levels are computed from level 0, so this has to follow the upload.
  if (t->mipmap) glGenerateMipmap(GL_TEXTURE_2D);
}

// Bookkeeping for one pass of Render: hands out texture units in order and remembers which vertex
// attributes were enabled, so that they can be disabled after the draw. A new one per pass starts
// again at unit 0.
struct Feeder {
  int unit = 0;
  GLuint enabled[64];
  int n_enabled = 0;
  GLintptr tex_offset = 0;

  // The offset counts bytes into the buffer bound to GL_ARRAY_BUFFER, so the quad's buffer must be
  // bound when this is called.
  void Attrib(int loc, GLintptr offset) {
    if (loc < 0 || n_enabled >= 64) return;
    glEnableVertexAttribArray(GLuint(loc));
    glVertexAttribPointer(GLuint(loc), 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float),
                          reinterpret_cast<const void *>(offset));
    enabled[n_enabled++] = GLuint(loc);
  }
  void Group(const GlslUniformGroup &g, const GlTextureRecord &t) {
    // A unit is spent only if the program samples this texture, which keeps the units in use
    // consecutive.
    if (g.texture >= 0) {
      glActiveTexture(GLenum(GL_TEXTURE0 + unit));
      glBindTexture(GL_TEXTURE_2D, t.gl_texture);
      glUniform1i(g.texture, unit);
      unit++;
    }
    if (g.input_size >= 0) glUniform2f(g.input_size, float(t.width), float(t.height));
    if (g.texture_size >= 0) glUniform2f(g.texture_size, float(t.width), float(t.height));
    Attrib(g.tex_coord, tex_offset);
  }
};

// Computes one side of a pass's output. A source scale of 3 on 256 gives 768, a viewport scale of
// 0.5 on 1920 gives 960, and fractions are cut off: 1.5 on 225 gives 337.
uint16_t OutputSize(uint8_t type, float scale, int input, int viewport, bool last) {
  float v;
  switch (type) {
    case kGlslScaleSource: v = float(input) * scale; break;
    case kGlslScaleViewport: v = scale * float(viewport); break;
    case kGlslScaleAbsolute: v = scale; break;
    // With no scale type set, the last pass takes the viewport's size and earlier ones scale their
    // input.
    default: v = last ? float(viewport) : float(input) * scale; break;
  }
  // Written as a negation so that NaN also ends up as 0. The cap below matters because converting
  // a float beyond the range of uint16_t is undefined.
  if (!(v > 0)) return 0;
  return v >= 65535.0f ? uint16_t(65535) : uint16_t(v);
}

}  // namespace

GlslShader *GlslShader_ReadFile(const char *path) {
  char *base = nullptr;
  // SDL may have no base path; base then stays null and is passed on as such.
  if (const char *sdl_base = SDL_GetBasePath()) StrSet(&base, sdl_base);
  char *resolved = GlslShader_ResolvePath(path, base);
  std::free(base);
  GlslShader *shader = GlslShader_ReadPreset(resolved);
  std::free(resolved);
  return shader;
}

GlslShader *GlslShader_CreateFromFile(const char *path) {
  GlslShader *shader = GlslShader_ReadFile(path);
  // GlslShader_Build frees the shader when it fails, so there is nothing to release here before
  // returning null.
  return shader && GlslShader_Build(shader) ? shader : nullptr;
}

// The order matters: programs are linked before their locations are looked up, and the history
// depth, which depends on the linked programs, is known before the history textures are made. On
// false the shader has been freed and the pointer must not be used.
bool GlslShader_Build(GlslShader *shader) {
  for (int i = 1; i <= shader->n_pass; i++) {
    if (!BuildPass(shader, i)) {
      GlslShader_Destroy(shader);
      return false;
    }
  }
  for (int t = 0; t < shader->n_texture; t++) LoadTexture(shader, &shader->textures[t]);
  glBindTexture(GL_TEXTURE_2D, 0);
  GlslShader_ClampParams(shader);
  for (int i = 1; i <= shader->n_pass; i++) LookUpLocations(shader, i);
  shader->max_prev_frame = GlslShader_HistoryDepth(shader, &UsesUniform, shader);
  for (int k = 0; k < shader->max_prev_frame; k++) {
    // Textures go into the ring from its last slot downwards; with 8 slots and a depth of 2, say,
    // into slots 7 and 6. Zero width marks a slot without a frame, which Render skips.
    GlTextureRecord *slot = &shader->prev_frame[kGlslHistorySlots - 1 - k];
    glGenTextures(1, &slot->gl_texture);
    slot->width = slot->height = 0;
  }
  glGenVertexArrays(1, &shader->gl_vao);
  glGenBuffers(1, &shader->gl_vbo);
  glBindBuffer(GL_ARRAY_BUFFER, shader->gl_vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof(kPassQuad), kPassQuad, GL_STATIC_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return true;
}

void GlslShader_Render(GlslShader *shader, GlTextureRecord *source, int x, int y, int width, int height,
                       bool linear_filtering) {
  // The record is copied because *source may be replaced at the end, while the passes need the
  // picture being drawn now.
  shader->pass[0].output = *source;
  GLint previous_fbo = 0;
  GLint previous_vao = 0;
  // The framebuffer bound on entry is where the last pass draws, so it has to be saved before an
  // earlier pass binds its own.
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previous_fbo);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &previous_vao);
  glBindVertexArray(shader->gl_vao);
  glBindBuffer(GL_ARRAY_BUFFER, shader->gl_vbo);
  for (int i = 1; i <= shader->n_pass; i++) {
    GlslPass *p = &shader->pass[i];
    const GlTextureRecord &input = shader->pass[i - 1].output;
    bool last = i == shader->n_pass;
    p->output.width = OutputSize(p->scale_type_x, p->scale_x, input.width, width, last);
    p->output.height = OutputSize(p->scale_type_y, p->scale_y, input.height, height, last);
    if (last) {
      glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous_fbo));
      glViewport(x, y, width, height);
    } else {
      // Storage is specified again on each draw, so a changed input or window size needs no
      // separate resize step.
      glBindTexture(GL_TEXTURE_2D, p->output.gl_texture);
      if (p->srgb_framebuffer) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, p->output.width, p->output.height, 0, GL_RGBA,
                     GL_UNSIGNED_INT_8_8_8_8, nullptr);
        // Makes GL encode what this pass writes to sRGB. It is switched off after the draw so that
        // later passes are not affected.
        glEnable(GL_FRAMEBUFFER_SRGB);
      } else if (p->float_framebuffer) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, p->output.width, p->output.height, 0, GL_RGBA, GL_FLOAT,
                     nullptr);
      } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, p->output.width, p->output.height, 0, GL_RGBA,
                     GL_UNSIGNED_INT_8_8_8_8, nullptr);
      }
      glViewport(0, 0, p->output.width, p->output.height);
      glBindFramebuffer(GL_FRAMEBUFFER, p->gl_fbo);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p->output.gl_texture, 0);
    }
    glBindTexture(GL_TEXTURE_2D, input.gl_texture);
    // A pass without a filter of its own samples nearest, except that the last one follows
    // linear_filtering.
    GLint filter = p->filter ? GLint(p->filter) : (last && linear_filtering ? GL_LINEAR : GL_NEAREST);
    GLint min = filter;
    if (p->mipmap_input) min = filter == GL_LINEAR ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_NEAREST;
    // Filter and wrap are state of the texture, not of the pass: what is set here on the input
    // still holds when a later pass samples that picture through another name.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GLint(p->wrap_mode));
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GLint(p->wrap_mode));
    // The input's content is new for this draw, so its smaller levels are rebuilt each time.
    if (p->mipmap_input) glGenerateMipmap(GL_TEXTURE_2D);

    glUseProgram(p->gl_program);
    Feeder f;
    // Byte offset of the second half of kPassQuad: 8 floats of 4 bytes. The last pass thus reads
    // the picture's first row at the top, while earlier passes keep row 0 at row 0.
    f.tex_offset = last ? 32 : 0;
    f.Group(p->plain, input);
    if (p->output_size >= 0) glUniform2f(p->output_size, float(p->output.width), float(p->output.height));
    // A modulus of 0 passes the counter through; with 60, frame 125 reads as 5.
    if (p->frame_count >= 0)
      glUniform1i(p->frame_count,
                  GLint(p->frame_count_mod ? shader->frame_counter % p->frame_count_mod : shader->frame_counter));
    if (p->frame_direction >= 0) glUniform1i(p->frame_direction, 1);
    f.Attrib(p->lut_tex_coord, f.tex_offset);
    f.Attrib(p->vertex_coord, 0);
    f.Group(p->orig, shader->pass[0].output);
    for (int k = 0; k < shader->max_prev_frame; k++) {
      // k = 0 is the frame drawn just before this one: at counter 10 it was stored under 9. The
      // subtraction is unsigned, so the index cannot become negative.
      const GlTextureRecord &h = shader->prev_frame[(shader->frame_counter - 1 - uint32_t(k)) % kGlslHistorySlots];
      if (h.width) f.Group(p->prev[k], h);
    }
    for (int t = 0; t < shader->n_texture; t++) {
      if (p->texture_loc[t] < 0) continue;
      glActiveTexture(GLenum(GL_TEXTURE0 + f.unit));
      glBindTexture(GL_TEXTURE_2D, shader->textures[t].gl_texture);
      glUniform1i(p->texture_loc[t], f.unit);
      f.unit++;
    }
    // PassPrev(i) reaches back past the first pass to the source picture.
    for (int n = 1; n <= i; n++) {
      // Pass n is offered only to passes after it, since a later one has not drawn this frame yet.
      // In pass 3, PassPrev1 is the output of pass 2 and PassPrev3 is the source.
      if (n < i) f.Group(p->pass[n], shader->pass[n].output);
      f.Group(p->pass_prev[n], shader->pass[i - n].output);
    }
    // Values are sent on each draw, so a changed parameter shows in the next frame.
    for (int k = 0; k < shader->n_param; k++)
      if (shader->params[k].uniform[i] >= 0) glUniform1f(shader->params[k].uniform[i], shader->params[k].value);

    // Back to unit 0, because the texture binds at the start of the next pass go to whichever unit
    // is active.
    glActiveTexture(GL_TEXTURE0);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // The passes share one vertex array but their attribute locations differ, so one left enabled
    // would carry over into the next program's draw.
    for (int e = 0; e < f.n_enabled; e++) glDisableVertexAttribArray(f.enabled[e]);
    if (p->srgb_framebuffer && !last) glDisable(GL_FRAMEBUFFER_SRGB);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous_fbo));
  glUseProgram(0);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(GLuint(previous_vao));
  if (shader->max_prev_frame) {
    // Stores this frame and gives the caller the oldest texture in exchange. With depth 2 at
    // counter 10, slot 10 is filled, the next draw reads 10 and 9, and 8 is handed out (all modulo
    // the ring size). The depth must stay below the ring size, or the frame just stored would be
    // handed back. Clearing the recycled slot leaves its texture with a single owner.
    shader->prev_frame[shader->frame_counter % kGlslHistorySlots] = *source;
    GlTextureRecord *recycled =
        &shader->prev_frame[(shader->frame_counter - uint32_t(shader->max_prev_frame)) % kGlslHistorySlots];
    *source = *recycled;
    *recycled = GlTextureRecord{};
  }
  shader->frame_counter++;
}

void GlslShader_ForgetHistory(GlslShader *shader) {
  if (!shader) return;
  // Size zero is enough to make Render skip a slot. The texture names stay, so the exchange with
  // the caller goes on as before.
  for (GlTextureRecord &slot : shader->prev_frame) slot.width = slot.height = 0;
  // The passes' history uniforms as a program that never drew has them: a
  // preset that reads its earlier frames' size sees none.
  for (int i = 1; i <= shader->n_pass; i++) {
    // Render leaves the uniforms of an empty slot alone, so without this reset the programs would
    // keep the sizes of forgotten frames.
    const GlslPass &p = shader->pass[i];
    glUseProgram(p.gl_program);
    for (int k = 0; k < shader->max_prev_frame; k++) {
      const GlslUniformGroup &g = p.prev[k];
      if (g.texture >= 0) glUniform1i(g.texture, 0);
      if (g.input_size >= 0) glUniform2f(g.input_size, 0, 0);
      if (g.texture_size >= 0) glUniform2f(g.texture_size, 0, 0);
    }
  }
  glUseProgram(0);
}

// Also cleans up after a build that stopped halfway, hence the tests for zero names. Pass 0 is
// left out because its output is a copy of the caller's record, whose texture is not the preset's
// to delete.
void GlslShader_Destroy(GlslShader *shader) {
  if (!shader) return;
  for (int i = 1; i <= shader->n_pass; i++) {
    GlslPass *p = &shader->pass[i];
    if (p->gl_program) glDeleteProgram(p->gl_program);
    if (p->gl_fbo) glDeleteFramebuffers(1, &p->gl_fbo);
    if (p->output.gl_texture) glDeleteTextures(1, &p->output.gl_texture);
  }
  for (int t = 0; t < shader->n_texture; t++)
    if (shader->textures[t].gl_texture) glDeleteTextures(1, &shader->textures[t].gl_texture);
  for (GlTextureRecord &slot : shader->prev_frame)
    if (slot.gl_texture) glDeleteTextures(1, &slot.gl_texture);
  if (shader->gl_vbo) glDeleteBuffers(1, &shader->gl_vbo);
  if (shader->gl_vao) glDeleteVertexArrays(1, &shader->gl_vao);
  // Comes last, since the loops above still read the records and their counts.
  GlslShader_FreeRecords(shader);
}

bool GlslShader_RenderToTarget(GlslShader *shader, GlTextureRecord *source, GlslTarget *target, int width,
                               int height, int x, int y, int w, int h, bool linear_filtering) {
  if (!shader || !source || !target || width <= 0 || height <= 0) return false;
  // The objects are kept between frames and remade only for a new size; existing names are reused
  // and just get new storage.
  if (!target->fbo || target->width != width || target->height != height) {
    if (!target->fbo) glGenFramebuffers(1, &target->fbo);
    if (!target->texture) glGenTextures(1, &target->texture);
    glBindTexture(GL_TEXTURE_2D, target->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, target->fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target->texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete) {
      GlslTarget_Destroy(target);
      return false;
    }
    // Recorded only once the framebuffer is complete, so a failed attempt is tried again at the
    // next call.
    target->width = width;
    target->height = height;
  }
  // Render takes the bound framebuffer as the destination of its last pass, so the target must be
  // bound before the call.
  glBindFramebuffer(GL_FRAMEBUFFER, target->fbo);
  glViewport(0, 0, width, height);
  glClearColor(0, 0, 0, 1);
  // glClear ignores the viewport, so the bars around the picture become black too.
  glClear(GL_COLOR_BUFFER_BIT);
  GlslShader_Render(shader, source, x, y, w, h, linear_filtering);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return true;
}

void GlslTarget_Present(const GlslTarget *target) {
  if (!target || !target->fbo) return;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, target->fbo);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // Equal rectangles on both sides mean neither scaling nor flipping.
  glBlitFramebuffer(0, 0, target->width, target->height, 0, 0, target->width, target->height, GL_COLOR_BUFFER_BIT,
                    GL_NEAREST);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Resetting the record makes a second call do nothing and lets GlslShader_RenderToTarget build the
// target anew.
void GlslTarget_Destroy(GlslTarget *target) {
  if (!target) return;
  if (target->fbo) glDeleteFramebuffers(1, &target->fbo);
  if (target->texture) glDeleteTextures(1, &target->texture);
  *target = GlslTarget{};
}
