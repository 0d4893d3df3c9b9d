// Sharp bilinear: each source pixel is scaled up by the largest whole factor
// that fits and only the seam between pixels is blended, so a picture at a
// non-integer scale stays sharp without uneven pixel widths. Needs linear
// filtering of its input (filter_linear = true in the preset).
#include "quad-vertex.inc"
#if defined(FRAGMENT)
in vec2 uv;
out vec4 color;
uniform sampler2D Texture;
uniform vec2 TextureSize;
uniform vec2 InputSize;
uniform vec2 OutputSize;
void main() {
  vec2 texel = uv * TextureSize;
  vec2 scale = max(floor(OutputSize / InputSize), vec2(1.0));
  vec2 centre = fract(texel) - 0.5;
  vec2 inner = 0.5 - 0.5 / scale;
  // Inside a pixel's inner region sample its centre; across the seam ramp over one output pixel.
  vec2 f = (centre - clamp(centre, -inner, inner)) * scale + 0.5;
  color = vec4(texture(Texture, (floor(texel) + f) / TextureSize).rgb, 1.0);
}
#endif
