// GLSL shader presets: the records of a loaded preset and the readers that
// fill them from a preset file (key = value lines naming up to 20 passes) or a
// single ".glsl" file, with its "#include" lines and "#pragma parameter"
// declarations. This half needs no GL; the GL half (compiling, locations,
// rendering) works on the same records.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/base/text_utils.h"

constexpr int kGlslMaxPasses = 20;
constexpr int kGlslMaxTextures = 10;
constexpr int kGlslHistorySlots = 8;
constexpr int kGlslMaxHistoryDepth = 7;
// Deepest "#include" chain a shader file may use.
constexpr int kGlslMaxIncludeDepth = 16;

// GL enumerants the preset keys select (the same values as in GL's headers,
// kept here so the reader needs none).
constexpr uint32_t kGlNearest = 0x2600;
constexpr uint32_t kGlLinear = 0x2601;
constexpr uint32_t kGlClamp = 0x2900;
constexpr uint32_t kGlRepeat = 0x2901;
constexpr uint32_t kGlClampToEdge = 0x812F;
constexpr uint32_t kGlClampToBorder = 0x812D;
constexpr uint32_t kGlMirroredRepeat = 0x8370;

enum GlslScaleType : uint8_t {
  kGlslScaleNone = 0,
  kGlslScaleSource = 1,
  kGlslScaleViewport = 2,
  kGlslScaleAbsolute = 3,
};

struct GlTextureRecord {
  uint32_t gl_texture;
  uint16_t width;
  uint16_t height;
};

// Locations of one uniform group: prefix + "Texture", "InputSize",
// "TextureSize" and the attribute prefix + "TexCoord"; -1 when unused.
struct GlslUniformGroup {
  int texture;
  int input_size;
  int texture_size;
  int tex_coord;
};

struct GlslPass {
  char *path;  // shader file as written in the preset
  uint8_t scale_type_x, scale_type_y;
  bool float_framebuffer;
  bool srgb_framebuffer;
  bool mipmap_input;
  float scale_x, scale_y;
  uint32_t wrap_mode;
  uint32_t frame_count_mod;
  uint32_t gl_program;
  uint32_t gl_fbo;
  GlTextureRecord output;
  uint32_t filter;  // 0 = not given
  GlslUniformGroup plain, orig;
  GlslUniformGroup prev[kGlslMaxHistoryDepth];  // Prev, Prev1 .. Prev6
  GlslUniformGroup pass[kGlslMaxPasses];        // Pass0 .. Pass(count-1)
  // PassPrev0 .. PassPrev(count): the last pass reaches back to the source picture.
  GlslUniformGroup pass_prev[kGlslMaxPasses + 1];
  int mvp_matrix, output_size, frame_count, frame_direction;
  int lut_tex_coord, vertex_coord;
  int texture_loc[kGlslMaxTextures];
};

struct GlslParam {
  char *name;
  bool set_by_preset;
  float value, min, max;
  int uniform[kGlslMaxPasses + 1];
};

struct GlslTexture {
  char *id;
  char *path;  // relative to the preset; null when none named
  uint32_t filter;
  uint32_t wrap_mode;
  bool mipmap;
  uint32_t gl_texture;
};

struct GlslShader {
  char *preset_path;  // resolved path, for messages and relative names
  bool single_file;   // a ".glsl" path: its pass names resolve against no folder
  int n_pass;
  GlslPass pass[kGlslMaxPasses + 1];  // entry 0 stands for the source picture
  GlslParam *params;
  int n_param;
  GlslTexture textures[kGlslMaxTextures];
  int n_texture;
  uint32_t gl_vbo;
  uint32_t gl_vao;  // the passes' own vertex array, so the caller's stays as it was
  uint32_t frame_counter;
  int max_prev_frame;  // history depth, 0 to 7
  GlTextureRecord prev_frame[kGlslHistorySlots];
};

// The preset path to open: a path under "assets/shaders/" is tried first in the
// program's base folder (when given and the file opens there). New string.
char *GlslShader_ResolvePath(const char *path, const char *base_path);
// Reads a preset file or a single ".glsl" path into new records (no GL work);
// null with a message on standard error when it cannot be read.
GlslShader *GlslShader_ReadPreset(const char *resolved_path);
// Appends one shader file to `out` with its includes in place and its
// parameter pragmas recorded. False (with a message) when an include chain
// is deeper than 16 files or a file includes itself.
bool GlslShader_ReadShaderFile(GlslShader *shader, const char *path, ByteArray *out);
// Where a shader's own "#version" line ends: the offset just past it when the
// directive follows only blanks and comments, 0 when the source has none.
size_t GlslShader_VersionLineEnd(const char *source, size_t length);
// Clamps every parameter's value to its range.
void GlslShader_ClampParams(GlslShader *shader);
// The deepest history group any pass uses (1 for Prev, 2 for Prev1, .. 7 for
// Prev6); `uses` tells whether pass `pass_index` (1-based) uses a uniform name.
int GlslShader_HistoryDepth(const GlslShader *shader,
                            bool (*uses)(void *ctx, int pass_index, const char *name), void *ctx);
// Frees the records only (the GL half deletes GL objects first).
void GlslShader_FreeRecords(GlslShader *shader);
// Index of a parameter, or -1.
int GlslShader_FindParam(const GlslShader *shader, const char *name);
