// GLSL shader presets on the GL side: compiles a preset's passes, looks up
// their uniforms once, and draws a picture through every pass. Needs the GL
// context current (main thread).
#pragma once
#include "host/video/glsl_preset.h"

// Loads and compiles a preset or a single ".glsl" file; null (with a message
// on standard error) when anything fails. The two halves: reading the preset
// file into records (no GL work; null with a message), and making its GL
// objects (the shader files read and compiled, the look-up images loaded;
// false with a message, the records then freed).
GlslShader *GlslShader_CreateFromFile(const char *path);
GlslShader *GlslShader_ReadFile(const char *path);
bool GlslShader_Build(GlslShader *shader);
// Draws `source` through every pass into the bound framebuffer at the given
// viewport. With history frames kept, `source` may be swapped for a recycled
// texture that the caller uploads the next frame into.
void GlslShader_Render(GlslShader *shader, GlTextureRecord *source, int x, int y, int width, int height,
                       bool linear_filtering);
// Forgets the frames the preset keeps (its history reads as empty again, its
// history uniforms as never set); the textures stay for the frames to come.
// Needs the preset's context current.
void GlslShader_ForgetHistory(GlslShader *shader);
// Deletes every GL object of the preset and frees it (null is fine).
void GlslShader_Destroy(GlslShader *shader);

// A picture of the window's size that a preset draws into before it is
// copied to the window. The thread that prepares a preset and the one that
// shows it draw through the same kind of target, so a driver that compiles a
// program at its first draw for each kind of target compiles once, while
// preparing. The target's objects belong to the context that made them.
struct GlslTarget {
  uint32_t fbo = 0, texture = 0;
  int width = 0, height = 0;
};
// Draws `source` through every pass into the target, made or remade at
// width x height (the window's drawable), black around the viewport (x, y,
// w, h; origin bottom-left). False when the target cannot be made.
bool GlslShader_RenderToTarget(GlslShader *shader, GlTextureRecord *source, GlslTarget *target, int width,
                               int height, int x, int y, int w, int h, bool linear_filtering);
// Copies the target's picture to the window's framebuffer, pixel for pixel.
void GlslTarget_Present(const GlslTarget *target);
// Deletes the target's objects (the context that made them current) and clears it.
void GlslTarget_Destroy(GlslTarget *target);
