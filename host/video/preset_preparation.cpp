#include "host/video/preset_preparation.h"

#include <epoxy/gl.h>

#include <cstdio>

#include "host/base/monotonic_clock.h"

namespace {

void (*s_hold)(bool has_context) = nullptr;

// Makes the renderer's context current here: with its window where the
// driver lets two threads draw through one window (GLX), else without a
// surface. Each driver says it worked its own way, so it is asked of GL
// itself: a thread without a context reads no renderer name.
bool TakeContext(PresetPreparation *prep) {
  if (!prep->context) return false;
  for (SDL_Window *window : {prep->window, static_cast<SDL_Window *>(nullptr)}) {
    if (!SDL_GL_MakeCurrent(window, prep->context)) continue;
    if (glGetString(GL_RENDERER)) return true;
    SDL_GL_MakeCurrent(nullptr, nullptr);
  }
  return false;
}

void Prepare(PresetPreparation *prep) {
  const double start = MonotonicSeconds();
  const bool has_context = TakeContext(prep);
  if (has_context) prep->has_context.store(true, std::memory_order_release);
  if (s_hold) s_hold(has_context);
  if (has_context) {
    GlslShader *shader = prep->read;
    prep->read = nullptr;
    prep->shader = shader && GlslShader_Build(shader) ? shader : nullptr;
    if (prep->shader) {
      // The picture of the moment in a texture of the renderer's kind, drawn
      // once more than the preset keeps frames, so every history state the
      // first frames on screen meet is compiled too.
      GlTextureRecord source{};
      glGenTextures(1, &source.gl_texture);
      glBindTexture(GL_TEXTURE_2D, source.gl_texture);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, prep->picture_width, prep->picture_height, 0, GL_BGRA,
                   GL_UNSIGNED_INT_8_8_8_8_REV, prep->picture.data());
      source.width = uint16_t(prep->picture_width);
      source.height = uint16_t(prep->picture_height);
      for (int i = 0; i <= prep->shader->max_prev_frame; ++i)
        GlslShader_RenderToTarget(prep->shader, &source, &prep->target, prep->drawable_width, prep->drawable_height,
                                  prep->x, prep->y, prep->w, prep->h, prep->linear_filtering);
      glFinish();
      // The frames drawn here are no frames of the game: the first on screen
      // meet an empty history, as without a preparation.
      GlslShader_ForgetHistory(prep->shader);
      // The history keeps what it took; the record handed back is no longer its.
      if (source.gl_texture) glDeleteTextures(1, &source.gl_texture);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    SDL_GL_MakeCurrent(nullptr, nullptr);
  } else {
    // The records stay for the renderer, which prepares the preset itself.
    prep->no_context = true;
  }
  prep->seconds = MonotonicSeconds() - start;
  prep->done.store(true, std::memory_order_release);
}

}  // namespace

bool PresetPreparation_Start(PresetPreparation *prep) {
  if (!prep || prep->running) return false;
  prep->done.store(false, std::memory_order_relaxed);
  prep->has_context.store(false, std::memory_order_relaxed);
  prep->left_off.store(false, std::memory_order_relaxed);
  prep->shader = nullptr;
  prep->target = GlslTarget{};
  prep->seconds = 0;
  prep->no_context = false;
  try {
    prep->worker = std::thread(Prepare, prep);
  } catch (...) {
    return false;
  }
  prep->running = true;
  return true;
}

bool PresetPreparation_Finished(const PresetPreparation *prep) {
  return prep && prep->running && prep->done.load(std::memory_order_acquire);
}

void PresetPreparation_Join(PresetPreparation *prep) {
  if (!prep || !prep->running) return;
  if (prep->worker.joinable()) prep->worker.join();
  prep->running = false;
}

void PresetPreparation_SetHoldForTests(void (*hold)(bool has_context)) { s_hold = hold; }
