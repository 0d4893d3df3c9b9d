// GLSL shader presets as the renderer reads them, without GL: the preset file,
// then every pass's shader file with its includes and parameter pragmas, the
// version line, parameter clamping and the history depth. The input holds up
// to four files cut at "\n#####\n": the preset, then "sharp-bilinear.glsl",
// "scanlines.glsl" and "quad-vertex.inc" beside it (the names the shipped
// presets use, so they are the seeds). The first pass file is also read as a
// single ".glsl" preset. The files live in a private temporary folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>


#include "fuzz/support/fuzz_files.h"
#include "host/video/glsl_preset.h"

namespace {

const char *const kNames[] = {"preset.glslp", "sharp-bilinear.glsl", "scanlines.glsl", "quad-vertex.inc"};
std::string g_dir;

// A pass "uses" a history uniform by a rule of the bytes, so every depth is reached.
bool Uses(void *ctx, int pass, const char *name) {
  const auto *text = static_cast<const std::string_view *>(ctx);
  return text->find(name) != std::string_view::npos && pass % 2 == 1;
}

void ReadAll(const std::string &path, std::string_view text) {
  GlslShader *shader = GlslShader_ReadPreset(path.c_str());
  if (!shader) return;
  for (int i = 1; i <= shader->n_pass && i <= kGlslMaxPasses; ++i) {
    const GlslPass *p = &shader->pass[i];
    if (!p->path) continue;
    char *file = shader->single_file ? nullptr : ReplaceFilenameWithNewPath(shader->preset_path, p->path);
    ByteArray source{};
    if (GlslShader_ReadShaderFile(shader, file ? file : p->path, &source) && source.size)
      GlslShader_VersionLineEnd(reinterpret_cast<const char *>(source.data), source.size);
    ByteArray_Destroy(&source);
    std::free(file);
  }
  GlslShader_ClampParams(shader);
  GlslShader_HistoryDepth(shader, Uses, &text);
  GlslShader_FindParam(shader, "SCANLINE_DARKNESS");
  GlslShader_FreeRecords(shader);  // the record too
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  g_dir = fuzz_support::TempDir("tindral_glsl_fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string_view text(reinterpret_cast<const char *>(data), size);
  constexpr std::string_view kCut = "\n#####\n";
  for (const char *name : kNames) {
    const size_t cut = text.find(kCut);
    const std::string_view file = text.substr(0, cut);
    if (!fuzz_support::WriteFile(g_dir + "/" + name, file.data(), file.size())) std::abort();
    text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + kCut.size());
  }
  const std::string_view all(reinterpret_cast<const char *>(data), size);
  ReadAll(g_dir + "/" + kNames[0], all);
  ReadAll(g_dir + "/" + kNames[1], all);
  return 0;
}
