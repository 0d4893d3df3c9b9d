// The mesh rasteriser. Single-precision floats throughout and no fixed point:
// edge functions are evaluated afresh at every sample, so a sample exactly on
// an edge is inside, for both triangles that share it.
#include "overlays/mesh/host_mesh_draw.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

struct ViewVertex {
  // Lerp walks these as nine consecutive floats starting at x, so a field added, removed or given
  // another type has to be matched by the loop count there.
  float x, y, z, s, t, r, g, b, a;
};

struct RasterVertex {
  float x, y, z;
  float bx, by;  // buffer position
  float w;  // 1 / z
  float s, t, r, g, b, a;  // each divided by z
};

// The pointers are borrowed: the three sample buffers belong to vectors in host_mesh_draw and live
// only as long as that call. params is swapped for a second copy while an attachment is drawn, so
// code here must read it afresh from the context for each list.
struct Context {
  const HostMeshDrawParams *params;  // the draw's own copy (light normalised, tint per attachment)
  const HostMesh *mesh;
  int n;  // samples per pixel along each axis
  int box_x, box_y, box_w, box_h;  // pixel box in target pixels
  int buf_w, buf_h;  // in samples
  float *depth;
  uint32_t *colour;
  uint8_t *covered;
  HostMeshDrawStats *stats;
};

float Clamp01(float v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }
// Rounds to nearest, so 0.5 becomes 128 and 1 becomes 255. The input must already lie in 0 to 1: a
// larger value would spill into the neighbouring channel when the bytes are packed.
uint32_t Byte(float v) { return uint32_t(v * 255.0f + 0.5f); }

// The matrix is three rows of four, the fourth column being the translation: out[0] = m[0]x +
// m[1]y + m[2]z + m[3].
void Transform(const float m[12], float x, float y, float z, float out[3]) {
  for (int r = 0; r < 3; r++) out[r] = m[4 * r] * x + m[4 * r + 1] * y + m[4 * r + 2] * z + m[4 * r + 3];
}

// A float coordinate to an int without overflow; NaN becomes 0.
int ToInt(float v) {
  if (!(v == v)) return 0;
  // Stopping at 2^30 rather than at the int limit leaves room for the s0 + 1 and t0 + 1 that
  // Sample adds afterwards.
  if (v < -1073741824.0f) return -1073741824;
  if (v > 1073741824.0f) return 1073741824;
  return int(v);
}

// Gives the vertex colour as floats before clipping, so that it can be interpolated like the other
// attributes. Lit materials take their grey level from the normal, but the alpha comes from the
// vertex in both cases.
void vertex_shade(const HostMeshDrawParams *params, uint32_t flags, const float matrix[12], const HostMeshVertex &v,
                  float out[4]) {
  if (flags & kHostMeshFlagLit) {
    float n[3] = {v.nx / 127.0f, v.ny / 127.0f, v.nz / 127.0f}, tn[3];
    // Only the 3 x 3 part is applied: a normal is a direction, so the translation column must stay
    // out of it.
    for (int r = 0; r < 3; r++) tn[r] = matrix[4 * r] * n[0] + matrix[4 * r + 1] * n[1] + matrix[4 * r + 2] * n[2];
    float len = std::sqrt(tn[0] * tn[0] + tn[1] * tn[1] + tn[2] * tn[2]);
    const float *l = params->light_dir;
    // Dividing by the length removes any scale the matrix carries. A zero normal would divide by
    // zero, so it counts as facing away and receives ambient light alone. The light direction is
    // expected at unit length, which host_mesh_draw arranges in its copy.
    float d = len > 1e-6f ? (tn[0] * l[0] + tn[1] * l[1] + tn[2] * l[2]) / len : 0.0f;
    float intensity = Clamp01((d > 0 ? d : 0) * params->diffuse + params->ambient);
    out[0] = out[1] = out[2] = intensity;
  } else {
    out[0] = v.r / 255.0f;
    out[1] = v.g / 255.0f;
    out[2] = v.b / 255.0f;
  }
  out[3] = v.a / 255.0f;
}

ViewVertex Lerp(const ViewVertex &a, const ViewVertex &b, float t) {
  ViewVertex o;
  const float *pa = &a.x, *pb = &b.x;
  float *po = &o.x;
  for (int i = 0; i < 9; i++) po[i] = pa[i] + (pb[i] - pa[i]) * t;
  return o;
}

// Sutherland-Hodgman against z = near, keeping z >= near: 0 to 4 vertices.
int clip_near(const ViewVertex in[3], float near, ViewVertex out[4]) {
  // Walks the three edges in order, so the output keeps the winding of the input. One vertex
  // inside gives 3 vertices, two inside give 4, three give the triangle unchanged.
  int count = 0;
  for (int i = 0; i < 3; i++) {
    const ViewVertex &a = in[i], &b = in[(i + 1) % 3];
    bool a_in = a.z >= near, b_in = b.z >= near;
    if (a_in) out[count++] = a;
    // One end is inside and the other is not, so b.z - a.z cannot be zero here. With near = 1, a.z
    // = 3 and b.z = 0, t is -2 / -3 = 2/3 and the new vertex lands at z = 1.
    if (a_in != b_in) out[count++] = Lerp(a, b, (near - a.z) / (b.z - a.z));
  }
  return count;
}

uint32_t texel(const HostMeshTexture &tex, int s, int t) {
  auto wrap = [](int v, uint8_t mode, uint8_t mask, int size) {
    // A mask of 0 means the period is the texture's own size; otherwise it is a power of two that
    // may differ from the size. A period of 8 on a side of 6 makes positions 6 and 7 repeat the
    // last texel, through the size - 1 limits below.
    const int period = mask ? (1 << mask) : size;
    if (mode == kHostMeshWrapMirror) {
      // A mirrored pattern repeats after two periods, the second one reversed. With period 4, v =
      // 5 gives 8 - 1 - 5 = 2. The % of a negative number is negative in C++, hence the
      // correction: v = -1 becomes 7 and then 0.
      int m = v % (2 * period);
      if (m < 0) m += 2 * period;
      v = m < period ? m : 2 * period - 1 - m;
      return v < size - 1 ? v : size - 1;
    }
    // Clamping goes by the real size and ignores the mask.
    if (mode == kHostMeshWrapClamp) return v < 0 ? 0 : (v > size - 1 ? size - 1 : v);
    int m = v % period;
    if (m < 0) m += period;
    return m < size - 1 ? m : size - 1;
  };
  const int x = wrap(s, tex.wrap_s, tex.mask_s, tex.width);
  const int y = wrap(t, tex.wrap_t, tex.mask_t, tex.height);
  return tex.texels[size_t(y) * tex.width + size_t(x)];
}

// Unpacks 0xAARRGGBB into red, green, blue, alpha, still on the 0 to 255 scale; callers divide by
// 255 themselves.
void Channels(uint32_t c, float out[4]) {
  out[0] = float((c >> 16) & 255);
  out[1] = float((c >> 8) & 255);
  out[2] = float(c & 255);
  out[3] = float(c >> 24);
}

void Sample(const HostMeshTexture &tex, float s, float t, bool bilinear, float out[4]) {
  if (!bilinear) {
    float c[4];
    Channels(texel(tex, ToInt(std::floor(s)), ToInt(std::floor(t))), c);
    for (int i = 0; i < 4; i++) out[i] = c[i] / 255.0f;
    return;
  }
  // Texel centres lie at half coordinates, so the shift makes the fraction zero at a centre. s =
  // 1.5 becomes 1.0 and reads texel 1 alone, while s = 2.0 becomes 1.5 and mixes texels 1 and 2
  // equally.
  s -= 0.5f;
  t -= 0.5f;
  const float fs0 = std::floor(s), ft0 = std::floor(t);
  const float fs = s - fs0, ft = t - ft0;
  const int s0 = ToInt(fs0), t0 = ToInt(ft0);
  float c00[4], c10[4], c01[4], c11[4];
  // The four neighbours go through the wrap rule separately, so at a repeating border the filter
  // mixes the last texel with the first.
  Channels(texel(tex, s0, t0), c00);
  Channels(texel(tex, s0 + 1, t0), c10);
  Channels(texel(tex, s0, t0 + 1), c01);
  Channels(texel(tex, s0 + 1, t0 + 1), c11);
  for (int i = 0; i < 4; i++) {
    float top = c00[i] + (c10[i] - c00[i]) * fs;
    float bottom = c01[i] + (c11[i] - c01[i]) * fs;
    out[i] = (top + (bottom - top) * ft) / 255.0f;
  }
}

// Tests each sample of the triangle's bounding box, then runs depth test, texture, colour, alpha
// test and blending in that order. The vertices come from DrawList in buffer units, with their
// attributes already divided by z.
void raster_triangle(Context *cx, const HostMeshMaterial &mat, const RasterVertex *a, const RasterVertex *b,
                     const RasterVertex *c) {
  const HostMeshDrawParams *p = cx->params;
  const uint32_t flags = mat.flags;
  // Twice the signed area, in samples. For a (0,0), b (4,0), c (0,4) it is 4 x 4 - 0 = 16; with b
  // and c exchanged it is -16.
  float area = (c->by - a->by) * (b->bx - a->bx) - (b->by - a->by) * (c->bx - a->bx);
  if (area == 0 || !std::isfinite(area)) return;
  // The winding is judged from the sign before the swap below makes the area positive.
  // flip_winding reverses which sign counts as flipped, and with it which cull flag applies.
  const bool flipped = (p->flip_winding != 0) != (area < 0);
  if (!flipped && (flags & kHostMeshFlagCullUnflipped)) return;
  if (flipped && (flags & kHostMeshFlagCullFlipped)) return;
  // Exchanging two vertices turns the winding round, so that inside samples have three edge values
  // of zero or more whichever way the triangle faced.
  if (area < 0) {
    const RasterVertex *swap = b;
    b = c;
    c = swap;
    area = -area;
  }
  const float min_x = std::fmin(a->bx, std::fmin(b->bx, c->bx)), max_x = std::fmax(a->bx, std::fmax(b->bx, c->bx));
  const float min_y = std::fmin(a->by, std::fmin(b->by, c->by)), max_y = std::fmax(a->by, std::fmax(b->by, c->by));
  int x0 = ToInt(std::floor(min_x)), x1 = ToInt(std::ceil(max_x));
  int y0 = ToInt(std::floor(min_y)), y1 = ToInt(std::ceil(max_y));
  // The triangle may reach far beyond the buffer, so the loop range is cut to it; this is what
  // keeps the index into the three sample buffers in bounds.
  if (x0 < 0) x0 = 0;
  if (y0 < 0) y0 = 0;
  if (x1 > cx->buf_w - 1) x1 = cx->buf_w - 1;
  if (y1 > cx->buf_h - 1) y1 = cx->buf_h - 1;
  if (x0 > x1 || y0 > y1) return;
  // Counted after culling and the bounds test but before any sample is tested, so a triangle that
  // is wholly hidden still counts. A clipped quad can count twice.
  cx->stats->triangles_rasterised++;

  const HostMeshTexture *tex = nullptr;
  if ((flags & kHostMeshFlagTextured) && mat.texture >= 0) tex = &cx->mesh->textures[size_t(mat.texture)];
  float c1[4], c2[4];
  for (int i = 0; i < 4; i++) {
    c1[i] = mat.color1[i] / 255.0f;
    c2[i] = mat.color2[i] / 255.0f;
  }
  const bool blend = flags & kHostMeshFlagBlend, additive = flags & kHostMeshFlagAdditive;

  for (int j = y0; j <= y1; j++) {
    const float py = float(j) + 0.5f;
    for (int i = x0; i <= x1; i++) {
      const float px = float(i) + 0.5f;
      const float ea = (py - b->by) * (c->bx - b->bx) - (px - b->bx) * (c->by - b->by);
      const float eb = (py - c->by) * (a->bx - c->bx) - (px - c->bx) * (a->by - c->by);
      const float ec = (py - a->by) * (b->bx - a->bx) - (px - a->bx) * (b->by - a->by);
      if (ea < 0 || eb < 0 || ec < 0) continue;
      // The three edge values add up to the area, so these weights add up to 1. In the 4 x 4
      // example above, the sample centre (0.5, 0.5) gives 12, 2 and 2 of 16: weights 0.75, 0.125
      // and 0.125.
      const float wa = ea / area, wb = eb / area, wc = ec / area;
      const float w = wa * a->w + wb * b->w + wc * c->w;
      if (!(w > 0)) continue;
      // 1 / z varies linearly across the screen and z does not, so w is interpolated and then
      // inverted. Halfway between z = 2 and z = 4, w is 0.375 and the depth 2.67, not 3.
      const float depth = 1.0f / w;
      const size_t at = size_t(j) * size_t(cx->buf_w) + size_t(i);
      // An equal depth passes, so of two surfaces at the same depth the one drawn later wins.
      if (!(flags & kHostMeshFlagNoDepthTest) && depth > cx->depth[at]) continue;

      float col[4] = {1, 1, 1, 1};
      if (tex) {
        // The attributes were divided by z beforehand; multiplying the interpolated value by the
        // depth undoes that and gives the perspective-correct coordinate.
        const float s = (wa * a->s + wb * b->s + wc * c->s) * depth;
        const float t = (wa * a->t + wb * b->t + wc * c->t) * depth;
        Sample(*tex, s, t, flags & kHostMeshFlagBilinear, col);
      }
      if (flags & kHostMeshFlagVertexColour) {
        col[0] *= (wa * a->r + wb * b->r + wc * c->r) * depth;
        col[1] *= (wa * a->g + wb * b->g + wc * c->g) * depth;
        col[2] *= (wa * a->b + wb * b->b + wc * c->b) * depth;
        col[3] *= (wa * a->a + wb * b->a + wc * c->a) * depth;
      }
      if (flags & kHostMeshFlagColourRamp) {
        // The colour so far selects a point between the two material colours, channel by channel:
        // 0 gives colour 2, 1 gives colour 1. The ramp takes the place of the two plain
        // multiplications; alpha is handled separately below.
        for (int k = 0; k < 3; k++) col[k] = c2[k] + (c1[k] - c2[k]) * col[k];
      } else {
        if (flags & kHostMeshFlagColour1Rgb)
          for (int k = 0; k < 3; k++) col[k] *= c1[k];
        if (flags & kHostMeshFlagColour2Rgb)
          for (int k = 0; k < 3; k++) col[k] *= c2[k];
      }
      if (flags & kHostMeshFlagColour1Alpha) col[3] *= c1[3];
      if (flags & kHostMeshFlagColour2Alpha) col[3] *= c2[3];
      for (int k = 0; k < 4; k++) col[k] *= p->tint[k];
      col[3] = Clamp01(col[3]);
      // Tested after the tint, so fading a cut-out material to below one half removes it entirely.
      // Leaving here also skips the depth write, so the holes do not hide what is drawn behind
      // them later.
      if ((flags & kHostMeshFlagAlphaTest) && col[3] < 0.5f) continue;
      if (!blend && !additive && !(col[3] > 0)) continue;
      // Tint and lighting may push a channel beyond 1, and Byte needs 0 to 1.
      for (int k = 0; k < 3; k++) col[k] = Clamp01(col[k]);

      uint32_t &stored = cx->colour[at];
      uint8_t &cov = cx->covered[at];
      float old[4];
      Channels(stored, old);
      for (float &o : old) o /= 255.0f;
      uint32_t alpha_byte = 255;
      bool store = true;
      // Additive is asked first, so a material with both flags adds. Mixing with the buffer makes
      // sense only where something has been drawn, which is what the covered byte records.
      if (additive && cov) {
        for (int k = 0; k < 3; k++) col[k] = Clamp01(col[k] * col[3] + old[k]);
      } else if (blend && cov) {
        for (int k = 0; k < 3; k++) col[k] = old[k] + (col[k] - old[k]) * col[3];
      } else if (blend || additive) {
        // Nothing lies beneath within this draw, so the sample keeps its own alpha and the resolve
        // mixes it with the target. An alpha that rounds to 0 is not stored and leaves the sample
        // uncovered. Materials that neither blend nor add are stored with 255.
        alpha_byte = Byte(col[3]);
        store = alpha_byte != 0;
      }
      if (store) {
        stored = alpha_byte << 24 | Byte(col[0]) << 16 | Byte(col[1]) << 8 | Byte(col[2]);
        cov = 1;
      }
      if (!(flags & kHostMeshFlagNoDepthWrite)) cx->depth[at] = depth;
    }
  }
}

// Draws one display list with a matrix: view vertices, near clipping,
// projection, then one or two triangles.
void DrawList(Context *cx, const HostMeshDisplayList &dl, const float matrix[12], float near) {
  const HostMeshDrawParams *p = cx->params;
  for (uint32_t t = dl.first; t < dl.first + dl.count; t++) {
    const HostMeshTriangle &tri = cx->mesh->triangles[t];
    const HostMeshMaterial &mat = cx->mesh->materials[tri.material];
    ViewVertex view[3];
    for (int k = 0; k < 3; k++) {
      const HostMeshVertex &v = tri.v[k];
      float pos[3], colour[4];
      Transform(matrix, v.x, v.y, v.z, pos);
      vertex_shade(p, mat.flags, matrix, v, colour);
      // The colour is worked out per vertex and clipped with the position, so vertices created at
      // the near plane get the right shade too.
      view[k] = ViewVertex{pos[0], pos[1], pos[2], v.s, v.t, colour[0], colour[1], colour[2], colour[3]};
    }
    ViewVertex clipped[4];
    const int count = clip_near(view, near, clipped);
    // Fewer than three vertices means the triangle is wholly in front of the near plane.
    if (count < 3) continue;
    RasterVertex rv[4];
    for (int k = 0; k < count; k++) {
      const ViewVertex &v = clipped[k];
      float sx = 0, sy = 0;
      p->project_fn(p->project_user, v.x, v.y, v.z, &sx, &sy);
      // The clip plane is at least 0.001, which keeps this division away from zero.
      const float w = 1.0f / v.z;
      // Moves target pixels into buffer samples. With box_x = 10 and n = 2, sx = 12.25 becomes
      // 4.5, the centre of sample 4.
      rv[k] = RasterVertex{v.x, v.y, v.z, (sx - float(cx->box_x)) * float(cx->n), (sy - float(cx->box_y)) * float(cx->n),
                           w, v.s * w, v.t * w, v.r * w, v.g * w, v.b * w, v.a * w};
    }
    raster_triangle(cx, mat, &rv[0], &rv[1], &rv[2]);
    // A clipped triangle is convex, so a fan from its first vertex covers it, and both halves keep
    // the winding that culling relies on.
    if (count == 4) raster_triangle(cx, mat, &rv[0], &rv[2], &rv[3]);
  }
}

// Attachment indices come from the caller and are unchecked until here. Both passes use this same
// test, so the box and the drawing agree on what takes part.
bool UsedAttachment(const HostMesh *m, const HostMeshAttachment &a) {
  return a.display_list >= 0 && size_t(a.display_list) < m->display_lists.size();
}

}  // namespace

int host_mesh_draw(const HostMeshDrawParams *params) {
  if (!params) return 0;
  HostMeshDrawStats own_stats;
  // The statistics always have somewhere to go, so later code need not test the pointer. They are
  // reset before the arguments are checked, and an early return leaves no figures from the
  // previous draw.
  HostMeshDrawStats *stats = params->stats ? params->stats : &own_stats;
  *stats = HostMeshDrawStats{0, 0, 0, 0, INT_MAX, INT_MAX, INT_MIN, INT_MIN};
  const HostMesh *m = params->mesh;
  if (!m || !params->pixels || !params->project_fn || params->width <= 0 || params->height <= 0 ||
      params->pitch < uint64_t(params->width) * 4)
    return 0;
  int n = params->supersample;
  if (n < 1) n = 1;
  if (n > kHostMeshMaxSupersample) n = kHostMeshMaxSupersample;

  std::vector<HostMeshLimbPlacement> placed;
  try {
    placed.resize(m->limbs.size());
  } catch (const std::bad_alloc &) {
    return 0;
  }
  place_limbs(params, placed.data());
  // The light is normalised in a copy because the caller's parameters are const. A direction of
  // almost no length is left as it is instead of being divided by zero.
  HostMeshDrawParams copy = *params;
  const float len = std::sqrt(copy.light_dir[0] * copy.light_dir[0] + copy.light_dir[1] * copy.light_dir[1] +
                              copy.light_dir[2] * copy.light_dir[2]);
  if (len > 1e-6f)
    for (float &l : copy.light_dir) l /= len;

  // Clip rectangle: the target, within the scissor when one is given.
  int clip_x0 = 0, clip_y0 = 0, clip_x1 = params->width, clip_y1 = params->height;
  if (params->scissor_w > 0 && params->scissor_h > 0) {
    clip_x0 = params->scissor_x > 0 ? params->scissor_x : 0;
    clip_y0 = params->scissor_y > 0 ? params->scissor_y : 0;
    // Added in 64 bits, since the position plus the size could overflow an int. A scissor at x =
    // -5 with width 20 leaves columns 0 to 14.
    const int64_t ex = int64_t(params->scissor_x) + params->scissor_w, ey = int64_t(params->scissor_y) + params->scissor_h;
    if (ex < clip_x1) clip_x1 = int(ex);
    if (ey < clip_y1) clip_y1 = int(ey);
  }
  if (clip_x0 >= clip_x1 || clip_y0 >= clip_y1) return 0;
  // Written so that NaN, zero and negative values also fall back to 0.001.
  const float near = params->near > 0.001f ? params->near : 0.001f;

  const int n_attach = params->attachments
                           ? (params->attachment_count < kHostMeshMaxAttachments ? params->attachment_count
                                                                                 : kHostMeshMaxAttachments)
                           : 0;
  // First pass: the screen box of everything that will be drawn.
  float box[4] = {INFINITY, INFINITY, -INFINITY, -INFINITY};
  int64_t submitted = 0;
  auto grow = [&](const HostMeshDisplayList &dl, const float matrix[12]) {
    submitted += dl.count;
    for (uint32_t t = dl.first; t < dl.first + dl.count; t++) {
      for (const HostMeshVertex &v : m->triangles[t].v) {
        // Starting from NaN means a projection that writes nothing is skipped just like one that
        // gives a non-finite result.
        float pos[3], sx = NAN, sy = NAN;
        Transform(matrix, v.x, v.y, v.z, pos);
        params->project_fn(params->project_user, pos[0], pos[1], pos[2] < near ? near : pos[2], &sx, &sy);
        if (!std::isfinite(sx) || !std::isfinite(sy)) continue;
        box[0] = std::fmin(box[0], sx);
        box[1] = std::fmin(box[1], sy);
        box[2] = std::fmax(box[2], sx);
        box[3] = std::fmax(box[3], sy);
      }
    }
  };
  for (size_t i = 0; i < placed.size(); i++)
    if (placed[i].visible && m->display_lists[size_t(placed[i].display_list)].count)
      grow(m->display_lists[size_t(placed[i].display_list)], placed[i].matrix);
  for (int i = 0; i < n_attach; i++)
    if (UsedAttachment(m, params->attachments[i]))
      grow(m->display_lists[size_t(params->attachments[i].display_list)], params->attachments[i].matrix);
  stats->triangles_submitted = submitted > INT_MAX ? INT_MAX : int32_t(submitted);
  if (submitted == 0) return 0;
  // The box is still infinite if no vertex projected to a finite point.
  for (float b : box)
    if (!std::isfinite(b)) return 0;

  // Pixel box: a margin of one pixel before and two after.
  auto clamp_range = [](float lo, float hi, int clip_lo, int clip_hi, int *out_lo, int *out_hi) {
    *out_lo = lo < float(clip_lo) ? clip_lo : (lo > float(clip_hi) ? clip_hi : int(lo));
    *out_hi = hi > float(clip_hi) ? clip_hi : (hi < float(clip_lo) ? clip_lo : int(hi));
  };
  int px0, px1, py0, py1;
  // The limits are compared as floats before the conversion, so a huge coordinate is not cast to
  // int. A box from 10.3 to 12.6 gives px0 = 9 and px1 = 15, the upper end being exclusive.
  clamp_range(std::floor(box[0]) - 1, std::ceil(box[2]) + 2, clip_x0, clip_x1, &px0, &px1);
  clamp_range(std::floor(box[1]) - 1, std::ceil(box[3]) + 2, clip_y0, clip_y1, &py0, &py1);
  if (px0 >= px1 || py0 >= py1) return 0;

  // Keeps the buffer sides, and the sample coordinates computed from them, within int.
  if (int64_t(px1 - px0) * n > INT_MAX / 2 || int64_t(py1 - py0) * n > INT_MAX / 2) return 0;
  Context cx{};
  cx.params = &copy;
  cx.mesh = m;
  cx.n = n;
  cx.box_x = px0;
  cx.box_y = py0;
  cx.box_w = px1 - px0;
  cx.box_h = py1 - py0;
  cx.buf_w = cx.box_w * n;
  cx.buf_h = cx.box_h * n;
  cx.stats = stats;
  const size_t samples = size_t(cx.buf_w) * size_t(cx.buf_h);
  std::vector<float> depth;
  std::vector<uint32_t> colour;
  std::vector<uint8_t> covered;
  try {
    // An infinite depth lets the first surface at any finite depth pass.
    depth.assign(samples, INFINITY);
    colour.assign(samples, 0);
    covered.assign(samples, 0);
  } catch (const std::bad_alloc &) {
    return 0;
  }
  cx.depth = depth.data();
  cx.colour = colour.data();
  cx.covered = covered.data();

  // Second pass: limbs in index order, then the attachments.
  for (size_t i = 0; i < placed.size(); i++) {
    // Order matters for blending and for equal depths, since both depend on what the buffers
    // already hold.
    if (!placed[i].visible) continue;
    stats->limbs_drawn++;
    DrawList(&cx, m->display_lists[size_t(placed[i].display_list)], placed[i].matrix, near);
  }
  for (int i = 0; i < n_attach; i++) {
    const HostMeshAttachment &a = params->attachments[i];
    if (!UsedAttachment(m, a)) continue;
    // Only the tint's alpha differs. The copy ends with this turn of the loop, so the context must
    // point back at the shared one before that.
    HostMeshDrawParams with_alpha = copy;
    with_alpha.tint[3] *= a.alpha;
    cx.params = &with_alpha;
    DrawList(&cx, m->display_lists[size_t(a.display_list)], a.matrix, near);
    cx.params = &copy;
  }

  // Resolve: coverage-weighted colour of each pixel's samples over the target.
  int written = 0;
  const float per_pixel = float(n * n);
  for (int y = 0; y < cx.box_h; y++) {
    // The pitch is in bytes, hence the step through a byte pointer.
    uint32_t *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(params->pixels) +
                                                 size_t(py0 + y) * params->pitch);
    for (int x = 0; x < cx.box_w; x++) {
      float sum[3] = {0, 0, 0}, alpha = 0;
      bool any = false;
      for (int sj = 0; sj < n; sj++) {
        for (int si = 0; si < n; si++) {
          const size_t at = size_t(y * n + sj) * size_t(cx.buf_w) + size_t(x * n + si);
          if (!covered[at]) continue;
          any = true;
          float c[4];
          Channels(colour[at], c);
          const float a = c[3] / 255.0f;
          // Weighting by alpha keeps faint samples from counting as much as solid ones; dividing
          // by the alpha total below gives back the average colour.
          for (int k = 0; k < 3; k++) sum[k] += c[k] / 255.0f * a;
          alpha += a;
        }
      }
      if (!any || !(alpha > 0)) continue;
      float col[3] = {sum[0] / alpha, sum[1] / alpha, sum[2] / alpha};
      // With n = 2 and two of four samples solid red, the colour is full red and the coverage 0.5;
      // over black that writes a red of 128.
      const float coverage = alpha / per_pixel;
      uint32_t &target = row[px0 + x];
      float out[3];
      // A target pixel of exactly 0 counts as empty, and mixing with it would darken the outline.
      // It takes the full colour from half coverage up and stays empty below that.
      if (params->transparent_target && target == 0) {
        if (coverage < 0.5f) continue;
        for (int k = 0; k < 3; k++) out[k] = col[k];
      } else {
        float old[4];
        Channels(target, old);
        for (int k = 0; k < 3; k++) out[k] = old[k] / 255.0f + (col[k] - old[k] / 255.0f) * coverage;
      }
      target = 0xFF000000u | Byte(out[0]) << 16 | Byte(out[1]) << 8 | Byte(out[2]);
      written++;
      const int tx = px0 + x, ty = py0 + y;
      // The limits are inclusive. With no pixel written they keep their starting values, the
      // minimum above the maximum.
      if (tx < stats->min_x) stats->min_x = tx;
      if (ty < stats->min_y) stats->min_y = ty;
      if (tx > stats->max_x) stats->max_x = tx;
      if (ty > stats->max_y) stats->max_y = ty;
    }
  }
  stats->pixels_written = written;
  return written;
}
