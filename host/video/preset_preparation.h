// A shader preset made ready away from the frame loop. A driver may compile a
// preset's programs at their first draw (a software GL driver takes minutes
// for a large preset), so a worker thread loads the preset and draws it a few
// times into a target like the one the renderer shows it through, while the
// renderer draws the plain picture in a second context and the window keeps
// answering. GL objects a context owns stay with it: the worker borrows the
// renderer's own context, so everything it makes and compiles is the
// renderer's when it hands the context back.
//
// Threads: Start and every other call are the renderer's (main) thread; the
// worker touches only the record's inputs, its results and its own GL
// objects. `done` is stored with release order after the results and read
// with acquire order; the results are read only after Join.
#pragma once
#include <SDL3/SDL.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host/video/glsl_shader.h"

struct PresetPreparation {
  // What the worker prepares with: the renderer's window and context, the
  // preset's path, the picture of the moment (0xAARRGGBB rows) and where the
  // renderer draws it.
  SDL_Window *window = nullptr;
  SDL_GLContext context = nullptr;
  std::string path;
  GlslShader *read = nullptr;  // the preset file's records (GlslShader_ReadFile), the worker's from Start
  std::vector<uint32_t> picture;
  int picture_width = 0, picture_height = 0;
  int drawable_width = 0, drawable_height = 0;
  int x = 0, y = 0, w = 0, h = 0;
  bool linear_filtering = false;

  std::thread worker;
  bool running = false;            // started and not yet joined
  std::atomic<bool> done{false};   // the worker has finished and let the context go
  std::atomic<bool> has_context{false};  // the worker could make the context current
  std::atomic<bool> left_off{false};  // the player went back to the plain picture

  // Results, after Join: the preset (null when it did not load) with the
  // target it was drawn through, and the seconds the preparation took.
  GlslShader *shader = nullptr;
  GlslTarget target{};
  double seconds = 0;
  // The worker could not use the context (a driver that binds a context to
  // one thread's window only): `read` is still the renderer's.
  bool no_context = false;

  PresetPreparation() = default;
  PresetPreparation(const PresetPreparation &) = delete;
  PresetPreparation &operator=(const PresetPreparation &) = delete;
};

// Starts the worker with the inputs filled in; the calling thread must have
// let the context go (another context current, or none). False when the
// thread cannot be made (the record is then not running).
bool PresetPreparation_Start(PresetPreparation *prep);
// True once the worker has finished (the context is free again).
bool PresetPreparation_Finished(const PresetPreparation *prep);
// Waits for the worker; the results may be read afterwards.
void PresetPreparation_Join(PresetPreparation *prep);

// Tests: a function the worker calls once it has tried to take the context,
// before it loads the preset (it stands for a driver's long compile and holds
// the preparation until the test lets it go); null for none.
void PresetPreparation_SetHoldForTests(void (*hold)(bool has_context));
