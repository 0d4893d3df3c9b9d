// Scanlines: the lower half of every source line is darkened, as on a
// picture tube that leaves gaps between its lines. The lines follow the
// source picture (Orig), so the pass may run after others at any size.
#pragma parameter SCANLINE_DARKNESS "Scanline darkness" 0.5 0.0 1.0 0.05
#include "quad-vertex.inc"
#if defined(FRAGMENT)
in vec2 uv;
out vec4 color;
uniform sampler2D Texture;
uniform vec2 OrigTextureSize;
#ifdef PARAMETER_UNIFORM
uniform float SCANLINE_DARKNESS;
#else
#define SCANLINE_DARKNESS 0.5
#endif
void main() {
  float line = fract(uv.y * OrigTextureSize.y);
  float shade = line >= 0.5 ? 1.0 - SCANLINE_DARKNESS : 1.0;
  color = vec4(texture(Texture, uv).rgb * shade, 1.0);
}
#endif
