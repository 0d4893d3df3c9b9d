// GLSL shader presets on the GL side: compiles a preset's passes, looks up
// their uniforms once, and draws a picture through every pass. Needs the GL
// context current (main thread).
#pragma once
#include "host/video/glsl_preset.h"

// Loads and compiles a preset or a single ".glsl" file; null (with a message
// on standard error) when anything fails.
GlslShader *GlslShader_CreateFromFile(const char *path);
// Draws `source` through every pass into the bound framebuffer at the given
// viewport. With history frames kept, `source` may be swapped for a recycled
// texture that the caller uploads the next frame into.
void GlslShader_Render(GlslShader *shader, GlTextureRecord *source, int x, int y, int width, int height,
                       bool linear_filtering);
// Deletes every GL object of the preset and frees it (null is fine).
void GlslShader_Destroy(GlslShader *shader);
