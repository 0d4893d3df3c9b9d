// Tiny scenes whose pixels are worked out by hand from sample centres, edge
// functions and the resolve's rounding (value x 255 + 0.5, truncated).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "tests/overlays/mesh/mesh_fixture.h"
#include "tests/support/golden_image.h"

namespace {

using namespace mesh_test;

const uint32_t kBlack = 0xFF000000u, kWhite = 0xFFFFFFFFu, kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu;
const uint8_t kRedRgba[4] = {255, 0, 0, 255}, kBlueRgba[4] = {0, 0, 255, 255};

struct Tri {
  int material;
  HostMeshVertex a, b, c;
};

// One display list of the triangles, drawn by one root limb.
struct Scene {
  HostMeshBuilder *b = host_mesh_builder_create();
  std::vector<Tri> tris;
  HostMesh *mesh = nullptr;
  ~Scene() { host_mesh_free(mesh); }
  int Material(uint32_t flags, const uint8_t *c1 = nullptr, const uint8_t *c2 = nullptr, int texture = -1) {
    return host_mesh_builder_add_material(b, flags, texture, c1, c2);
  }
  void Add(int material, HostMeshVertex a, HostMeshVertex bv, HostMeshVertex c) { tris.push_back({material, a, bv, c}); }
  // The quad x0..x1 by y0..y1 at depth z as two triangles, with s and t
  // running s0..s1 and t0..t1.
  void Quad(int material, float x0, float y0, float x1, float y1, float z, float s0 = 0, float s1 = 0, float t0 = 0,
            float t1 = 0, uint32_t rgba = 0xFFFFFFFFu) {
    Add(material, V(x0, y0, z, s0, t0, rgba), V(x1, y0, z, s1, t0, rgba), V(x0, y1, z, s0, t1, rgba));
    Add(material, V(x1, y0, z, s1, t0, rgba), V(x1, y1, z, s1, t1, rgba), V(x0, y1, z, s0, t1, rgba));
  }
  const HostMesh *Load() {
    host_mesh_builder_begin_display_list(b, "scene");
    for (const Tri &t : tris) EXPECT_EQ(host_mesh_builder_add_triangle(b, t.material, &t.a, &t.b, &t.c), 1);
    host_mesh_builder_add_limb(b, -1, 0, nullptr, nullptr);
    std::vector<uint8_t> blob = Finish(b);
    b = nullptr;
    const char *message = nullptr;
    mesh = host_mesh_load(blob.data(), blob.size(), &message);
    EXPECT_NE(mesh, nullptr) << message;
    return mesh;
  }
};

std::string Picture(const Target &t) {
  std::string s;
  char buf[16];
  for (int y = 0; y < t.h; y++) {
    for (int x = 0; x < t.w; x++) {
      std::snprintf(buf, sizeof(buf), "%08X ", t.at(x, y));
      s += buf;
    }
    s += "\n";
  }
  return s;
}

TEST(HostMeshDraw, ATriangleCoversTheSampleCentresInsideAndOnItsEdges) {
  Scene sc;
  sc.Add(sc.Material(0), V(0, 0, 5), V(4, 0, 5), V(0, 4, 5));
  const HostMesh *m = sc.Load();
  ASSERT_NE(m, nullptr);
  Target t(8, 8);
  HostMeshDrawParams p = t.Params(m);
  HostMeshDrawStats stats;
  p.stats = &stats;
  // Centres (x + 0.5, y + 0.5) with x + y <= 3 are inside; x + y = 3 is on the edge.
  EXPECT_EQ(host_mesh_draw(&p), 10);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++) EXPECT_EQ(t.at(x, y), x + y <= 3 ? kWhite : kBlack) << x << "," << y;
  EXPECT_EQ(stats.limbs_drawn, 1);
  EXPECT_EQ(stats.triangles_submitted, 1);
  EXPECT_EQ(stats.triangles_rasterised, 1);
  EXPECT_EQ(stats.pixels_written, 10);
  EXPECT_EQ(stats.min_x, 0);
  EXPECT_EQ(stats.min_y, 0);
  EXPECT_EQ(stats.max_x, 3);
  EXPECT_EQ(stats.max_y, 3);

  // A scissor keeps the drawing inside [1, 3) x [1, 3).
  Target s(8, 8);
  p = s.Params(m);
  p.scissor_x = 1, p.scissor_y = 1, p.scissor_w = 2, p.scissor_h = 2;
  EXPECT_EQ(host_mesh_draw(&p), 3);
  EXPECT_EQ(s.at(1, 1), kWhite);
  EXPECT_EQ(s.at(2, 1), kWhite);
  EXPECT_EQ(s.at(1, 2), kWhite);
  EXPECT_EQ(s.at(0, 0), kBlack);
}

TEST(HostMeshDraw, ASharedEdgeBelongsToBothAndTheLaterWinsAtEqualDepth) {
  Scene sc;
  int red = sc.Material(kHostMeshFlagColour1Rgb, kRedRgba), blue = sc.Material(kHostMeshFlagColour1Rgb, kBlueRgba);
  sc.Add(red, V(0, 0, 2), V(4, 0, 2), V(0, 4, 2));
  sc.Add(blue, V(4, 0, 2), V(4, 4, 2), V(0, 4, 2));
  const HostMesh *m = sc.Load();
  ASSERT_NE(m, nullptr);
  Target t(4, 4);
  HostMeshDrawParams p = t.Params(m);
  EXPECT_EQ(host_mesh_draw(&p), 16);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++) EXPECT_EQ(t.at(x, y), x + y < 3 ? kRed : kBlue) << x << "," << y;
}

TEST(HostMeshDraw, DepthIsInterpolatedAsOneOverZ) {
  // A red strip from z = 2 (left) to z = 6 (right), then a blue one at z = 3.
  // 1/z is interpolated: at x + 0.5 = 8u, depth = 1 / ((1 - u) / 2 + u / 6),
  // which passes 3 at u = 1/2: pixels 0..3 stay red, 4..7 turn blue (with z
  // interpolated straight, pixels 2 and 3 would be blue too).
  Scene sc;
  int red = sc.Material(kHostMeshFlagColour1Rgb, kRedRgba), blue = sc.Material(kHostMeshFlagColour1Rgb, kBlueRgba);
  sc.Add(red, V(0, 0, 2), V(8, 0, 6), V(0, 1, 2));
  sc.Add(red, V(8, 0, 6), V(8, 1, 6), V(0, 1, 2));
  sc.Quad(blue, 0, 0, 8, 1, 3);
  const HostMesh *m = sc.Load();
  ASSERT_NE(m, nullptr);
  Target t(8, 1);
  HostMeshDrawParams p = t.Params(m);
  EXPECT_EQ(host_mesh_draw(&p), 8);
  for (int x = 0; x < 8; x++) EXPECT_EQ(t.at(x, 0), x < 4 ? kRed : kBlue) << x;
}

TEST(HostMeshDraw, ATexturedQuadUnderEachWrapMode) {
  const uint32_t T[6] = {0xFF102030u, 0xFF405060u, 0xFF708090u, 0xFFA0B0C0u, 0xFFD0E0F0u, 0xFF0F0E0Du};
  struct Case {
    const char *name;
    uint16_t width;
    uint8_t wrap, mask;
    float s0, s1;  // s at the quad's left and right edges
    int want[8];  // texel index per pixel
  } cases[] = {
      // Pixel x samples s = s0 + x + 0.5, floored: -4 .. 3.
      {"repeat", 4, kHostMeshWrapRepeat, 0, -4, 4, {0, 1, 2, 3, 0, 1, 2, 3}},
      {"mirror", 4, kHostMeshWrapMirror, 0, -4, 4, {3, 2, 1, 0, 0, 1, 2, 3}},
      {"clamp", 4, kHostMeshWrapClamp, 0, -4, 4, {0, 0, 0, 0, 0, 1, 2, 3}},
      // 0 .. 7 on a width-6 texture: the width is the period, or 2^mask.
      {"repeat width 6", 6, kHostMeshWrapRepeat, 0, 0, 8, {0, 1, 2, 3, 4, 5, 0, 1}},
      {"repeat mask 2", 6, kHostMeshWrapRepeat, 2, 0, 8, {0, 1, 2, 3, 0, 1, 2, 3}},
      // Mirror with period 4 on width 6: 4 -> 3, 5 -> 2, 6 -> 1, 7 -> 0.
      {"mirror mask 2", 6, kHostMeshWrapMirror, 2, 0, 8, {0, 1, 2, 3, 3, 2, 1, 0}},
  };
  for (const Case &c : cases) {
    Scene sc;
    int tex = host_mesh_builder_add_texture(sc.b, c.width, 1, c.wrap, kHostMeshWrapRepeat, c.mask, 0, T);
    int mat = sc.Material(kHostMeshFlagTextured, nullptr, nullptr, tex);
    sc.Quad(mat, 0, 0, 8, 1, 1, c.s0, c.s1, 0, 1);
    const HostMesh *m = sc.Load();
    ASSERT_NE(m, nullptr);
    Target t(8, 1);
    HostMeshDrawParams p = t.Params(m);
    EXPECT_EQ(host_mesh_draw(&p), 8) << c.name;
    for (int x = 0; x < 8; x++) EXPECT_EQ(t.at(x, 0), T[c.want[x]]) << c.name << " pixel " << x;
  }
}

TEST(HostMeshDraw, BilinearFilteringWeighsFourTexels) {
  // Black then white, clamped; s runs 0 .. 2 over 8 pixels, so pixel x
  // samples s - 0.5 = (x + 0.5) / 4 - 0.5: the fraction of white is
  // 0, 0, 0.125, 0.375, 0.625, 0.875, 1, 1.
  const uint32_t T[2] = {0xFF000000u, 0xFFFFFFFFu};
  Scene sc;
  int tex = host_mesh_builder_add_texture(sc.b, 2, 1, kHostMeshWrapClamp, kHostMeshWrapClamp, 0, 0, T);
  int mat = sc.Material(kHostMeshFlagTextured | kHostMeshFlagBilinear, nullptr, nullptr, tex);
  sc.Quad(mat, 0, 0, 8, 1, 1, 0, 2, 0, 1);
  const HostMesh *m = sc.Load();
  ASSERT_NE(m, nullptr);
  Target t(8, 1);
  HostMeshDrawParams p = t.Params(m);
  host_mesh_draw(&p);
  const uint32_t grey[8] = {0, 0, 32, 96, 159, 223, 255, 255};  // fraction x 255 + 0.5, truncated
  for (int x = 0; x < 8; x++) EXPECT_EQ(t.at(x, 0), 0xFF000000u | grey[x] * 0x010101u) << x;
}

TEST(HostMeshDraw, SupersampledEdgesResolveByCoverage) {
  // A red square 0 .. 1.5 each way. At two samples per pixel per axis the
  // samples sit at 0.25 and 0.75 within a pixel: pixel (0, 0) has 4 of 4,
  // (1, 0) and (0, 1) 2 of 4, (1, 1) 1 of 4.
  Scene sc;
  sc.Quad(sc.Material(kHostMeshFlagColour1Rgb, kRedRgba), 0, 0, 1.5f, 1.5f, 1);
  const HostMesh *m = sc.Load();
  ASSERT_NE(m, nullptr);
  struct Case {
    int supersample;
    int transparent;
    uint32_t fill;
    uint32_t want[4];  // (0, 0), (1, 0), (0, 1), (1, 1)
  } cases[] = {
      {2, 0, kBlack, {kRed, 0xFF800000u, 0xFF800000u, 0xFF400000u}},  // 0.5 -> 128, 0.25 -> 64
      {9, 0, kBlack, {kRed, 0xFF800000u, 0xFF800000u, 0xFF400000u}},  // 4 per axis: the same fractions
      // One sample per pixel at the centre: (1.5, y) is on the edge, inside.
      {1, 0, kBlack, {kRed, kRed, kRed, kRed}},
      {0, 0, kBlack, {kRed, kRed, kRed, kRed}},
      {-3, 0, kBlack, {kRed, kRed, kRed, kRed}},
      // Over an all-zero target: unblended from coverage 0.5, untouched below.
      {2, 1, 0, {kRed, kRed, kRed, 0}},
      // The same pixels over a target that is not all zero blend as usual.
      {2, 1, 0xFF000000u, {kRed, 0xFF800000u, 0xFF800000u, 0xFF400000u}},
  };
  for (const Case &c : cases) {
    Target t(4, 4, c.fill);
    HostMeshDrawParams p = t.Params(m);
    p.supersample = c.supersample;
    p.transparent_target = c.transparent;
    host_mesh_draw(&p);
    const uint32_t got[4] = {t.at(0, 0), t.at(1, 0), t.at(0, 1), t.at(1, 1)};
    for (int i = 0; i < 4; i++)
      EXPECT_EQ(got[i], c.want[i]) << "supersample " << c.supersample << " transparent " << c.transparent << " #" << i;
    EXPECT_EQ(t.at(2, 0), c.fill);
  }
}

// Perspective: (4 + 4x/z, 4 + 4y/z).
void Perspective(void *, float x, float y, float z, float *sx, float *sy) {
  *sx = 4 + 4 * x / z;
  *sy = 4 + 4 * y / z;
}

TEST(HostMeshDraw, ATriangleThroughTheNearPlaneIsClippedIntoTwo) {
  // (-1, -1, 2), (1, -1, 2) in front, (0, 1, 0) behind the near plane z = 1.
  // Its edges meet z = 1 halfway, at (0.5, 0, 1) and (-0.5, 0, 1); projected,
  // the kept quad is the rectangle (2, 2) .. (6, 4): pixels x 2..5, y 2..3.
  Scene sc;
  sc.Add(sc.Material(0), V(-1, -1, 2), V(1, -1, 2), V(0, 1, 0));
  const HostMesh *m = sc.Load();
  ASSERT_NE(m, nullptr);
  Target t(8, 8);
  HostMeshDrawParams p = t.Params(m);
  p.project_fn = Perspective;
  HostMeshDrawStats stats;
  p.stats = &stats;
  EXPECT_EQ(host_mesh_draw(&p), 8);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++)
      EXPECT_EQ(t.at(x, y), (x >= 2 && x <= 5 && y >= 2 && y <= 3) ? kWhite : kBlack) << x << "," << y;
  EXPECT_EQ(stats.triangles_submitted, 1);
  EXPECT_EQ(stats.triangles_rasterised, 2);
  // Wholly behind: nothing.
  Scene behind;
  behind.Add(behind.Material(0), V(-1, -1, 0.5f), V(1, -1, 0.5f), V(0, 1, 0.5f));
  Target t2(8, 8);
  p = t2.Params(behind.Load());
  p.project_fn = Perspective;
  p.stats = &stats;
  EXPECT_EQ(host_mesh_draw(&p), 0);
  EXPECT_EQ(stats.triangles_rasterised, 0);
}

TEST(HostMeshDraw, AnAttachmentIsPlacedAtALimbsOrigin) {
  // Root limb at (1, 1, 0) turned a quarter about z; its child 3 along x,
  // which the turn makes 3 along y: the child's origin is (1, 4, 0). The
  // attachment, a small triangle (0, 0) (1.5, 0) (0, 1.5), drawn there with
  // blending and half alpha, covers only pixel (1, 4): its stored alpha is
  // 0.5 x 255 + 0.5 = 128, so the pixel resolves to 128/255 of white.
  HostMeshBuilder *b = host_mesh_builder_create();
  int mat = host_mesh_builder_add_material(b, kHostMeshFlagBlend, -1, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "badge");
  HostMeshVertex v0 = V(0, 0, 1), v1 = V(1.5f, 0, 1), v2 = V(0, 1.5f, 1);
  host_mesh_builder_add_triangle(b, mat, &v0, &v1, &v2);
  const float root_at[3] = {1, 1, 0}, turn[3] = {0, 0, 90}, child_at[3] = {3, 0, 0};
  host_mesh_builder_add_limb(b, -1, -1, root_at, turn);
  host_mesh_builder_add_limb(b, 0, -1, child_at, nullptr);
  std::vector<uint8_t> blob = Finish(b);
  Loaded l(blob);
  ASSERT_NE(l.mesh, nullptr) << l.message;
  Target t(8, 8);
  HostMeshDrawParams p = t.Params(l.mesh);
  float origin[3];
  ASSERT_EQ(host_mesh_limb_origin(&p, 1, origin), 1);
  EXPECT_NEAR(origin[0], 1, 1e-5);
  EXPECT_NEAR(origin[1], 4, 1e-5);
  HostMeshAttachment at[10] = {};
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  host_mesh_matrix_compose(at[0].matrix, identity, 1, origin);
  at[0].display_list = host_mesh_find_display_list(l.mesh, "badge");
  at[0].alpha = 0.5f;
  at[1] = at[0];
  at[1].display_list = 5;  // no such list: skipped
  p.attachments = at;
  p.attachment_count = 2;
  HostMeshDrawStats stats;
  p.stats = &stats;
  EXPECT_EQ(host_mesh_draw(&p), 1);
  EXPECT_EQ(t.at(1, 4), 0xFF808080u) << Picture(t);
  EXPECT_EQ(stats.limbs_drawn, 0);
  EXPECT_EQ(stats.triangles_submitted, 1);
  EXPECT_EQ(stats.triangles_rasterised, 1);
  EXPECT_EQ(stats.min_x, 1);
  EXPECT_EQ(stats.max_y, 4);

  // Only the first eight attachments are used: the ninth, elsewhere, is not drawn.
  const HostMeshAttachment badge = at[0];
  for (int i = 0; i < 10; i++) at[i] = at[1];
  at[8] = badge;
  at[8].alpha = 1;
  Target t2(8, 8);
  p = t2.Params(l.mesh);
  p.attachments = at;
  p.attachment_count = 10;
  EXPECT_EQ(host_mesh_draw(&p), 0);
  at[7] = at[8];
  EXPECT_EQ(host_mesh_draw(&p), 1);
  EXPECT_EQ(t2.at(1, 4), kWhite);
}

TEST(HostMeshDraw, AlphaTestSkipsColourAndDepth) {
  // A red square with the alpha test in front (z 1), then a blue one behind
  // (z 5) without it. Tint alpha 0.49: the red one is discarded and writes no
  // depth, so blue shows; at 0.5 red is drawn and hides blue.
  Scene sc;
  sc.Quad(sc.Material(kHostMeshFlagColour1Rgb | kHostMeshFlagAlphaTest, kRedRgba), 0, 0, 2, 2, 1);
  sc.Quad(sc.Material(kHostMeshFlagColour1Rgb, kBlueRgba), 0, 0, 2, 2, 5);
  const HostMesh *m = sc.Load();
  ASSERT_NE(m, nullptr);
  for (float alpha : {0.49f, 0.5f}) {
    Target t(2, 2);
    HostMeshDrawParams p = t.Params(m);
    p.tint[3] = alpha;
    host_mesh_draw(&p);
    EXPECT_EQ(t.at(0, 0), alpha < 0.5f ? kBlue : kRed) << alpha;
  }
}

TEST(HostMeshDraw, MaterialFlagsShadeAsTheTableSays) {
  const uint8_t c1[4] = {200, 100, 0, 128}, c2[4] = {0, 100, 200, 255};
  struct Case {
    const char *name;
    uint32_t flags;
    int8_t nz;  // normal along z (light comes along -z)
    uint32_t vertex;  // rgba
    uint32_t want;
  } cases[] = {
      // Lit, facing away: the ambient 0.25 alone -> 64.
      {"lit away", kHostMeshFlagVertexColour | kHostMeshFlagLit, 127, 0xFFFFFFFFu, 0xFF404040u},
      // Lit, facing the light: 1 x diffuse 1 + 0.25, clamped to 1.
      {"lit toward", kHostMeshFlagVertexColour | kHostMeshFlagLit, -127, 0xFFFFFFFFu, kWhite},
      // Lit without the vertex colour bit: no lighting shows at all.
      {"lit only", kHostMeshFlagLit, 127, 0x000000FFu, kWhite},
      {"vertex colour", kHostMeshFlagVertexColour, 0, 0x4080C0FFu, 0xFF4080C0u},
      // Ramp per channel: c2 + (c1 - c2) x (128/255, 0, 1): 100, 100, 0.
      {"ramp", kHostMeshFlagVertexColour | kHostMeshFlagColourRamp | kHostMeshFlagColour1Rgb, 0, 0x8000FFFFu,
       0xFF646400u},
      // c1 then c2 multiplied: (200 x 0, 100 x 100 / 255, 0 x 200) -> 0, 39, 0.
      {"both colours", kHostMeshFlagColour1Rgb | kHostMeshFlagColour2Rgb, 0, 0xFFFFFFFFu, 0xFF002700u},
  };
  for (const Case &c : cases) {
    Scene sc;
    int mat = sc.Material(c.flags, c1, c2);
    HostMeshVertex a = V(0, 0, 1, 0, 0, c.vertex), b = V(4, 0, 1, 0, 0, c.vertex), d = V(0, 4, 1, 0, 0, c.vertex);
    a.nz = b.nz = d.nz = c.nz;
    sc.Add(mat, a, b, d);
    const HostMesh *m = sc.Load();
    ASSERT_NE(m, nullptr) << c.name;
    Target t(4, 4);
    HostMeshDrawParams p = t.Params(m);
    p.ambient = 0.25f;
    p.diffuse = 1.0f;
    p.light_dir[2] = -3.0f;  // normalised by the draw
    host_mesh_draw(&p);
    EXPECT_EQ(t.at(0, 0), c.want) << c.name;
  }
}

TEST(HostMeshDraw, BlendingAndAddingOverCoveredSamples) {
  // Red first; then green at alpha 128/255 over it, blended or added.
  const uint8_t green[4] = {0, 255, 0, 128};
  struct Case {
    uint32_t flag;
    uint32_t want;
  } cases[] = {
      // red + (green - red) x 0.502: 127, 128, 0.
      {kHostMeshFlagBlend, 0xFF7F8000u},
      // green x 0.502 + red: 255, 128, 0.
      {kHostMeshFlagAdditive, 0xFFFF8000u},
  };
  for (const Case &c : cases) {
    Scene sc;
    sc.Quad(sc.Material(kHostMeshFlagColour1Rgb, kRedRgba), 0, 0, 2, 2, 1);
    sc.Quad(sc.Material(c.flag | kHostMeshFlagColour1Rgb | kHostMeshFlagColour1Alpha, green), 0, 0, 2, 2, 1);
    const HostMesh *m = sc.Load();
    ASSERT_NE(m, nullptr);
    Target t(2, 2);
    HostMeshDrawParams p = t.Params(m);
    host_mesh_draw(&p);
    EXPECT_EQ(t.at(0, 0), c.want) << c.flag;
  }
}

TEST(HostMeshDraw, CullingFollowsTheWindingAndFlipWinding) {
  // (0, 0), (4, 0), (0, 4) has a positive area: not flipped, unless flip_winding.
  struct Case {
    uint32_t flags;
    int flip;
    int drawn;
  } cases[] = {
      {kHostMeshFlagCullUnflipped, 0, 0},
      {kHostMeshFlagCullUnflipped, 1, 10},
      {kHostMeshFlagCullFlipped, 0, 10},
      {kHostMeshFlagCullFlipped, 1, 0},
      {0, 1, 10},
  };
  for (const Case &c : cases) {
    Scene sc;
    sc.Add(sc.Material(c.flags), V(0, 0, 1), V(4, 0, 1), V(0, 4, 1));
    const HostMesh *m = sc.Load();
    ASSERT_NE(m, nullptr);
    Target t(8, 8);
    HostMeshDrawParams p = t.Params(m);
    p.flip_winding = c.flip;
    EXPECT_EQ(host_mesh_draw(&p), c.drawn) << c.flags << " flip " << c.flip;
  }
  // The other winding of the same triangle is flipped.
  Scene sc;
  sc.Add(sc.Material(kHostMeshFlagCullFlipped), V(0, 0, 1), V(0, 4, 1), V(4, 0, 1));
  const HostMesh *m = sc.Load();
  ASSERT_NE(m, nullptr);
  Target t(8, 8);
  HostMeshDrawParams p = t.Params(m);
  EXPECT_EQ(host_mesh_draw(&p), 0);
}

TEST(HostMeshDraw, MissingArgumentsDrawNothing) {
  Scene sc;
  sc.Add(sc.Material(0), V(0, 0, 1), V(4, 0, 1), V(0, 4, 1));
  const HostMesh *m = sc.Load();
  ASSERT_NE(m, nullptr);
  Target t(8, 8);
  EXPECT_EQ(host_mesh_draw(nullptr), 0);
  void (*breaks[])(HostMeshDrawParams *) = {
      [](HostMeshDrawParams *p) { p->mesh = nullptr; },
      [](HostMeshDrawParams *p) { p->pixels = nullptr; },
      [](HostMeshDrawParams *p) { p->project_fn = nullptr; },
      [](HostMeshDrawParams *p) { p->width = 0; },
      [](HostMeshDrawParams *p) { p->height = -1; },
      [](HostMeshDrawParams *p) { p->pitch = 31; },
      [](HostMeshDrawParams *p) { p->scissor_x = 8, p->scissor_w = 4, p->scissor_h = 4; },  // empty clip
  };
  for (auto brk : breaks) {
    HostMeshDrawParams p = t.Params(m);
    HostMeshDrawStats stats;
    stats.pixels_written = 99;
    p.stats = &stats;
    brk(&p);
    EXPECT_EQ(host_mesh_draw(&p), 0);
    EXPECT_EQ(stats.pixels_written, 0);  // reset all the same
    EXPECT_EQ(stats.min_x, INT_MAX);
    EXPECT_EQ(stats.max_y, INT_MIN);
  }
  for (uint32_t px : t.px) EXPECT_EQ(px, kBlack);
}

// A whole figure, as a caller would draw one over the game: a checkered body
// on the root limb, two lit arms posed by a named pose, a blended badge as an
// attachment at the left hand, perspective, two samples per pixel. The stored
// hash is of a picture that was looked at: body upright in the middle, the
// left arm raised up and out (darker: its turn points its normal away from
// the light), the right arm hanging down and out, a half-transparent orange
// badge over the left hand whose shared diagonal is blended twice.
void FigureProjection(void *, float x, float y, float z, float *sx, float *sy) {
  *sx = 64 + 96 * x / z;
  *sy = 56 - 96 * y / z;
}

TEST(HostMeshDraw, APosedFigureWithABadgeMatchesItsLookedAtPicture) {
  HostMeshBuilder *b = host_mesh_builder_create();
  std::vector<uint32_t> checker(8 * 8);
  for (int i = 0; i < 64; i++) checker[size_t(i)] = ((i / 8 + i % 8) & 1) ? 0xFFE8D8B0u : 0xFF306090u;
  int tex = host_mesh_builder_add_texture(b, 8, 8, kHostMeshWrapRepeat, kHostMeshWrapRepeat, 0, 0, checker.data());
  int body_mat = host_mesh_builder_add_material(b, kHostMeshFlagTextured, tex, nullptr, nullptr);
  const uint8_t skin[4] = {230, 170, 120, 255}, orange[4] = {255, 140, 0, 160};
  int arm_mat = host_mesh_builder_add_material(
      b, kHostMeshFlagVertexColour | kHostMeshFlagLit | kHostMeshFlagColour1Rgb, -1, skin, nullptr);
  int badge_mat = host_mesh_builder_add_material(
      b, kHostMeshFlagBlend | kHostMeshFlagColour1Rgb | kHostMeshFlagColour1Alpha | kHostMeshFlagNoDepthTest, -1,
      orange, nullptr);
  auto quad = [&](int mat, float x0, float y0, float x1, float y1, float s1, float t1, int8_t nx) {
    HostMeshVertex a = V(x0, y0, 0, 0, t1), c = V(x1, y0, 0, s1, t1), d = V(x1, y1, 0, s1, 0), e = V(x0, y1, 0, 0, 0);
    for (HostMeshVertex *v : {&a, &c, &d, &e}) v->nz = -127, v->nx = nx;
    host_mesh_builder_add_triangle(b, mat, &a, &c, &d);
    host_mesh_builder_add_triangle(b, mat, &a, &d, &e);
  };
  host_mesh_builder_begin_display_list(b, "body");
  quad(body_mat, -0.5f, -1, 0.5f, 1, 8, 16, 0);
  host_mesh_builder_begin_display_list(b, "arm");  // hangs from its shoulder along -y
  quad(arm_mat, -0.1f, -0.9f, 0.1f, 0, 0, 0, 60);
  host_mesh_builder_begin_display_list(b, "badge");
  quad(badge_mat, -0.2f, -0.2f, 0.2f, 0.2f, 0, 0, 0);
  const float at[3] = {0, 0, 4}, left[3] = {-0.6f, 0.9f, 0}, right[3] = {0.6f, 0.9f, 0}, hand[3] = {0, -0.9f, 0};
  int root = host_mesh_builder_add_limb(b, -1, 0, at, nullptr);
  int arm_l = host_mesh_builder_add_limb(b, root, 1, left, nullptr);
  host_mesh_builder_add_limb(b, root, 1, right, nullptr);
  host_mesh_builder_add_limb(b, arm_l, -1, hand, nullptr);  // the left hand: no geometry of its own
  // Left arm turned 150 degrees about z (up and out), right arm 30 (down and out).
  const float wave[12] = {0, 0, 0, 0, 0, -150, 0, 0, 30, 0, 0, 0};
  host_mesh_builder_add_pose(b, "wave", nullptr, wave, 4);
  Loaded l(Finish(b));
  ASSERT_NE(l.mesh, nullptr) << l.message;

  Target t(128, 112, 0xFF202020u);
  HostMeshDrawParams p = t.Params(l.mesh);
  p.project_fn = FigureProjection;
  p.pose = host_mesh_find_pose(l.mesh, "wave");
  p.supersample = 2;
  p.ambient = 0.35f;
  p.diffuse = 0.65f;
  p.light_dir[0] = 0.6f;
  p.light_dir[2] = -1.0f;  // towards the light: in front, to the right
  float hand_at[3];
  ASSERT_EQ(host_mesh_limb_origin(&p, 3, hand_at), 1);
  HostMeshAttachment badge{};
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  host_mesh_matrix_compose(badge.matrix, identity, 1, hand_at);
  badge.display_list = host_mesh_find_display_list(l.mesh, "badge");
  badge.alpha = 1;
  p.attachments = &badge;
  p.attachment_count = 1;
  HostMeshDrawStats stats;
  p.stats = &stats;
  EXPECT_GT(host_mesh_draw(&p), 0);
  EXPECT_EQ(stats.limbs_drawn, 3);
  EXPECT_EQ(stats.triangles_submitted, 8);
  EXPECT_TRUE(golden::MatchesGolden("mesh_posed_figure", t.px.data(), t.w, t.h, t.w, 0x586ffeb600cf37b3ull));
}

}  // namespace
