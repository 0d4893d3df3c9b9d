// The host's one frame blender, set up from the FrameBlend setting.
#include "host/config/config.h"
#include "host/video/frame_blend.h"

RecompFrameBlend *g_blend = nullptr;
int g_blend_frame = 0;

void FrameBlendConfigure() {
  // The breadcrumb goes after g_blend_frame is cleared, as the present path sees it.
  g_blend_frame = 0;
  g_config.frame_blend = frame_blend_configure(&g_blend, g_config.frame_blend);
}
