// Frame blender: averages each presented frame with the one before, which turns
// sprites that flicker on alternate frames into steady half-transparent ones.
// Works in place on 0xAARRGGBB frames of any row pitch and keeps a private copy of
// the previous frame while the size stays. A null record makes every call do nothing.
#pragma once
#include <cstddef>
#include <cstdint>

struct RecompFrameBlend {
  uint32_t *prev = nullptr;  // previous frame, rows packed
  uint64_t capacity = 0;     // of prev, in pixels
  int32_t width = 0, height = 0;
  int32_t has_prev = 0;
};

extern "C" {

// A zeroed blender, or null when out of memory.
RecompFrameBlend *recomp_frame_blend_create(void);
void recomp_frame_blend_destroy(RecompFrameBlend *blend);
// Forgets the previous frame: the next apply only records (the picture jumped).
void recomp_frame_blend_reset(RecompFrameBlend *blend);
// Blends the frame with the previous one and keeps its unblended pixels for the
// next call; 1 when a previous frame was blended in, 0 when it only recorded (or
// the frame was refused: null, empty, pitch below width * 4, out of memory).
int recomp_frame_blend_apply(RecompFrameBlend *blend, uint32_t *pixels, int width, int height, size_t pitch);
// Blends the frame with the stored one without replacing it (a paused picture
// redrawn); 1 when blended.
int recomp_frame_blend_apply_holding(RecompFrameBlend *blend, uint32_t *pixels, int width, int height,
                                     size_t pitch);

}  // extern "C"

// The floor of the per-byte mean of two pixels, all four bytes.
inline uint32_t recomp_pixel_average(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

// The host's set-up of its blender from the FrameBlend setting: makes the blender
// when the setting is on and none exists (on failure prints "[video] frame blending
// unavailable (out of memory)" and returns false: the setting must go off), resets
// an existing one, keeps it when the setting is off, and leaves the breadcrumb
// "frame blending on ([Graphics] FrameBlend)" when it ends up on. Returns the
// setting as it stands afterwards.
bool frame_blend_configure(RecompFrameBlend **blend, bool frame_blend_on);

// The host's blender (null until FrameBlend is first switched on; shut-down
// destroys it) and the number of the presented frame it last blended, which the
// present path compares to tell a repeated frame (blended holding) from a new one.
extern RecompFrameBlend *g_blend;
extern int g_blend_frame;

// Start-up and live-settings step: frame_blend_configure on g_blend with
// g_config.frame_blend (switched off when no blender can be made), g_blend_frame 0.
void FrameBlendConfigure();
