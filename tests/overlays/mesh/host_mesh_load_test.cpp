/*
 * Checks the mesh loader and limb placement on small blobs made with the builder, with chosen
 * bytes patched where a broken or unusual blob is wanted. Finish turns a builder into bytes and
 * destroys it, PutU32 and PutF32 change those bytes, and Loaded runs the loader and frees the mesh
 * at the end of its scope. The patches use fixed byte offsets, so they hold only while the
 * builder's output keeps the layout pinned by the first test. The skeleton tests carry a loaded
 * mesh on into draw parameters and compare the placed limbs with values worked out by hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/overlays/mesh/mesh_fixture.h"

namespace {

using namespace mesh_test;

// A small model with one of everything and two limbs: 1 texture (2 x 2), 1
// material, 1 triangle, 1 display list, 2 limbs, 1 pose. Its layout, worked
// out from the record sizes: textures at 84, materials 96, triangles 112,
// display lists 200, limbs 240, poses 304, texels 352 (16 bytes), rotations
// 368 (24 bytes), 392 bytes in all.
enum : size_t {
  // The gaps between these offsets are the record sizes the patches count on: 12 bytes for a
  // texture, 16 for a material, 88 for a triangle, 40 for a display list, 32 for a limb and 48 for
  // a pose. A change of record size moves all the sections behind it.
  kTex = 84, kMat = 96, kTri = 112, kDl = 200, kLimb = 240, kPose = 304, kTexels = 352, kRot = 368, kTotal = 392,
};

// Builds in dependency order, as later calls take indices from earlier ones: the material needs
// the texture's index, the triangle needs the material and an open display list, and limb 1 names
// limb 0 as its parent.
std::vector<uint8_t> BaseBlob() {
  HostMeshBuilder *b = host_mesh_builder_create();
  const uint32_t texels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
  int tex = host_mesh_builder_add_texture(b, 2, 2, kHostMeshWrapRepeat, kHostMeshWrapClamp, 0, 0, texels);
  int mat = host_mesh_builder_add_material(b, kHostMeshFlagTextured, tex, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "body");
  HostMeshVertex v0 = V(0, 0, 1), v1 = V(1, 0, 1), v2 = V(0, 1, 1);
  host_mesh_builder_add_triangle(b, mat, &v0, &v1, &v2);
  const float t0[3] = {1, 2, 3}, r0[3] = {0, 0, 0};
  host_mesh_builder_add_limb(b, -1, 0, t0, r0);
  // The child has display list -1, so it draws nothing.
  host_mesh_builder_add_limb(b, 0, -1, t0, r0);
  // Three angles a limb, in limb order: limb 0 gets 10, 20, 30 and limb 1 gets 40, 50, 60.
  const float rot[6] = {10, 20, 30, 40, 50, 60};
  host_mesh_builder_add_pose(b, "wave", nullptr, rot, 2);
  return Finish(b);
}

TEST(HostMeshLoad, TheBaseBlobHasTheLayoutWorkedOutByHand) {
  std::vector<uint8_t> blob = BaseBlob();
  // Must stop the test on a mismatch, because GetU32 indexes the vector without a bounds check.
  ASSERT_EQ(blob.size(), size_t(kTotal));
  const uint32_t header[] = {1, 1, 1, 1, 1, 2, 1};
  // Reads the words at 8 to 32: the version, then the six counts. The word at 36 is left out since
  // it is the model scale, a float.
  for (size_t i = 0; i < 7; i++) EXPECT_EQ(GetU32(blob, 8 + 4 * i), header[i]) << i;
  const uint32_t offsets[] = {kTex, kMat, kTri, kDl, kLimb, kPose, kTexels, 16, kRot, 24, kTotal};
  // Reads the words at 40 to 80: six table offsets, then offset and size of the texels, offset and
  // size of the rotations, and the total size.
  for (size_t i = 0; i < 11; i++) EXPECT_EQ(GetU32(blob, 40 + 4 * i), offsets[i]) << i;
  Loaded l(blob);
  ASSERT_NE(l.mesh, nullptr) << l.message;
  EXPECT_EQ(l.message, nullptr);
  EXPECT_EQ(l.mesh->textures[0].texels[3], 0xFFFFFFFFu);
  EXPECT_EQ(l.mesh->poses[0].rotations[3], 40.0f);
}

// Each step breaks one more check, earlier in the order than all the ones
// broken before: the loader must name the earliest.
TEST(HostMeshLoad, EachCheckNamesItsFailureInOrder) {
  // One blob goes through the whole list and is never rebuilt, so at step n it carries n faults. A
  // loader that made its checks in another order would report an older fault and fail the
  // comparison.
  std::vector<uint8_t> blob = BaseBlob();
  struct Step {
    void (*patch)(std::vector<uint8_t> *);
    const char *message;
  } steps[] = {
      {[](std::vector<uint8_t> *b) { PutF32(b, kRot + 4, NAN); }, "host_mesh: non-finite pose rotation"},
      {[](std::vector<uint8_t> *b) { PutU32(b, kPose + 44, 4); }, "host_mesh: invalid pose record"},
      {[](std::vector<uint8_t> *b) { PutU32(b, kLimb, 1); }, "host_mesh: limb parent cycle"},  // 0 -> 1 -> 0
      {[](std::vector<uint8_t> *b) { PutU32(b, kLimb + 32, 1); }, "host_mesh: invalid limb record"},  // its own parent
      {[](std::vector<uint8_t> *b) { PutU32(b, kDl + 32, 5); }, "host_mesh: display list range out of bounds"},
      {[](std::vector<uint8_t> *b) { PutF32(b, kTri + 4 + 28 + 4, INFINITY); }, "host_mesh: non-finite vertex"},
      {[](std::vector<uint8_t> *b) { PutU32(b, kTri, 7); }, "host_mesh: triangle material out of range"},
      {[](std::vector<uint8_t> *b) { PutU32(b, kMat + 4, 3); }, "host_mesh: invalid material texture"},
      {[](std::vector<uint8_t> *b) { (*b)[kTex] = 0, (*b)[kTex + 1] = 0; }, "host_mesh: invalid texture record"},
      {[](std::vector<uint8_t> *b) { PutU32(b, 24, 0); }, "host_mesh: empty mesh"},  // no display lists
      {[](std::vector<uint8_t> *b) { PutU32(b, 64, kTexels + 2); }, "host_mesh: section out of bounds"},
      {[](std::vector<uint8_t> *b) { PutF32(b, 36, 0.0f); }, "host_mesh: bad model_scale"},
      {[](std::vector<uint8_t> *b) { PutU32(b, 80, kTotal + 4); }, "host_mesh: total_size mismatch"},
      {[](std::vector<uint8_t> *b) { PutU32(b, 32, (1u << 20) + 1); }, "host_mesh: count out of range"},
      {[](std::vector<uint8_t> *b) { PutU32(b, 8, 2); }, "host_mesh: unsupported version"},
      {[](std::vector<uint8_t> *b) { (*b)[0] = 'X'; }, "host_mesh: bad magic"},
      {[](std::vector<uint8_t> *b) { b->resize(83); }, "host_mesh: blob missing or implausible size"},
  };
  // The order of the steps matters for memory too: the last one cuts the blob to 83 bytes, one
  // short of the header, and a patch after it would write past the end.
  for (const Step &s : steps) {
    s.patch(&blob);
    Loaded l(blob);
    EXPECT_EQ(l.mesh, nullptr) << s.message;
    EXPECT_STREQ(l.message, s.message);
  }
  const char *message = nullptr;
  // The size of 100 would be plausible on its own, so the null pointer must be what is refused.
  EXPECT_EQ(host_mesh_load(nullptr, 100, &message), nullptr);
  EXPECT_STREQ(message, "host_mesh: blob missing or implausible size");
  // One byte over 64 MiB and all zero, so the magic is wrong as well. The size message shows that
  // the size is judged before the content.
  std::vector<uint8_t> huge((64u << 20) + 1);
  EXPECT_EQ(host_mesh_load(huge.data(), huge.size(), &message), nullptr);
  EXPECT_STREQ(message, "host_mesh: blob missing or implausible size");
}

TEST(HostMeshLoad, SectionsAreCheckedTableByTable) {
  // A header field by its byte offset and the bad value for it. For example, field 60 puts the
  // pose table at 392 - 44 = 348, and its 48 bytes would end at 396, past the total of 392. Field
  // 72 moves 24 bytes of rotations to 372, which also ends at 396.
  struct Case {
    size_t field;
    uint32_t value;
  } cases[] = {
      {40, kTex + 2},         // not a multiple of 4
      {56, kTotal - 32},      // two limbs do not fit
      {60, kTotal - 44},      // the pose passes the end
      {68, 18},               // texel size not a multiple of 4
      {72, kTotal - 20},      // rotations pass the end
      {76, 4000},
  };
  // A fresh blob for every case, unlike the step test above, so that one changed field alone has
  // to cause the failure.
  for (const Case &c : cases) {
    std::vector<uint8_t> blob = BaseBlob();
    PutU32(&blob, c.field, c.value);
    Loaded l(blob);
    EXPECT_STREQ(l.message, "host_mesh: section out of bounds") << c.field;
  }
}

TEST(HostMeshLoad, AHeaderWithNothingInItIsAnEmptyMesh) {
  // Exactly the 84 header bytes. Magic, version, scale and total size are filled in so that the
  // earlier checks pass; the zero counts and offsets then reach the check for an empty mesh.
  std::vector<uint8_t> blob(84, 0);
  std::memcpy(blob.data(), "N64MESHB", 8);
  PutU32(&blob, 8, 1);
  PutF32(&blob, 36, 1.0f);
  PutU32(&blob, 80, 84);
  Loaded l(blob);
  EXPECT_STREQ(l.message, "host_mesh: empty mesh");
}

// A one-triangle model with a texture of the given size and a vertex x.
std::vector<uint8_t> Model(int tex_w, int tex_h, float x, uint32_t flags, bool with_texture) {
  HostMeshBuilder *b = host_mesh_builder_create();
  // Stays -1, meaning no texture, when none is asked for; the width and height are then unused.
  int tex = -1;
  if (with_texture) {
    std::vector<uint32_t> texels(size_t(tex_w) * size_t(tex_h), 0xFF808080u);
    tex = host_mesh_builder_add_texture(b, uint16_t(tex_w), uint16_t(tex_h), 0, 0, 0, 0, texels.data());
  }
  int mat = host_mesh_builder_add_material(b, flags, tex, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "t");
  HostMeshVertex v0 = V(x, 0, 1), v1 = V(1, 0, 1), v2 = V(0, 1, 1);
  host_mesh_builder_add_triangle(b, mat, &v0, &v1, &v2);
  host_mesh_builder_add_limb(b, -1, 0, nullptr, nullptr);
  return Finish(b);
}

TEST(HostMeshLoad, LimitsOfTexturesVerticesAndMaterials) {
  {
    // 1024 is the largest side accepted, and it is tried on both sides at once.
    Loaded l(Model(1024, 1024, 0, 1, true));
    EXPECT_NE(l.mesh, nullptr) << l.message;
  }
  for (int side : {1025, 0}) {
    std::vector<uint8_t> blob = Model(4, 4, 0, 1, true);
    // The first texture record follows the 84-byte header directly. Its width is a little-endian
    // 16-bit value, so 1025 (0x0401) is stored as 0x01, 0x04.
    blob[84] = uint8_t(side), blob[85] = uint8_t(side >> 8);  // width
    EXPECT_STREQ(Loaded(blob).message, "host_mesh: invalid texture record") << side;
    blob = Model(4, 4, 0, 1, true);
    blob[86] = uint8_t(side), blob[87] = uint8_t(side >> 8);  // height
    EXPECT_STREQ(Loaded(blob).message, "host_mesh: invalid texture record") << side;
  }
  {
    // Wrap mode 3 and mask 11 are out of range; texels past the data too.
    for (size_t at : {size_t(88), size_t(89), size_t(90), size_t(91)}) {
      std::vector<uint8_t> blob = Model(4, 4, 0, 1, true);
      // Bytes 88 and 89 hold the two wrap modes, 90 and 91 the two masks.
      blob[at] = at < 90 ? 3 : 11;
      EXPECT_STREQ(Loaded(blob).message, "host_mesh: invalid texture record") << at;
    }
    std::vector<uint8_t> blob = Model(4, 4, 0, 1, true);
    // Moves the start of the texels by one, so the 16 texels of a 4 x 4 picture no longer fit in
    // the 16 that are stored.
    PutU32(&blob, 92, 1);
    EXPECT_STREQ(Loaded(blob).message, "host_mesh: invalid texture record");
  }
  EXPECT_NE(Loaded(Model(1, 1, 1000000.0f, 0, false)).mesh, nullptr);
  // The limit of one million is inclusive, and finite values beyond it get the same message as
  // NAN. Floats of this size are 0.0625 apart, so 1000000.125 is held exactly and does not round
  // back to the limit.
  for (float bad : {1000000.125f, -1000000.125f, NAN, INFINITY})
    EXPECT_STREQ(Loaded(Model(1, 1, bad, 0, false)).message, "host_mesh: non-finite vertex") << bad;
  // Flag bit 0 without a texture (the builder would refuse it, so patch it in).
  std::vector<uint8_t> blob = Model(1, 1, 0, 0, false);
  // Loads before the patch, which proves that the flag set next is the only cause of the refusal.
  EXPECT_NE(Loaded(blob).mesh, nullptr);
  // With no textures the material table starts right after the header, so 84 is the flags word of
  // material 0 here, not a texture width as above.
  PutU32(&blob, 84, 1);
  EXPECT_STREQ(Loaded(blob).message, "host_mesh: invalid material texture");
}

// Limbs with the given parents, no display lists drawn.
std::vector<uint8_t> Skeleton(const std::vector<int> &parents) {
  HostMeshBuilder *b = host_mesh_builder_create();
  int mat = host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "t");
  HostMeshVertex v0 = V(0, 0, 1), v1 = V(1, 0, 1), v2 = V(0, 1, 1);
  host_mesh_builder_add_triangle(b, mat, &v0, &v1, &v2);
  // All limbs start as roots without a display list, which the builder accepts whatever parents
  // are wanted later.
  for (size_t i = 0; i < parents.size(); i++) host_mesh_builder_add_limb(b, -1, -1, nullptr, nullptr);
  std::vector<uint8_t> blob = Finish(b);
  // Parents patched in, as the builder checks them itself.
  const size_t limbs = GetU32(blob, 56);
  // The parent is the first word of a 32-byte limb record. A parent of -1 turns into 0xFFFFFFFF,
  // the same bits as the signed value.
  for (size_t i = 0; i < parents.size(); i++) PutU32(&blob, limbs + 32 * i, uint32_t(parents[i]));
  return blob;
}

TEST(HostMeshLoad, LimbOrderPutsParentsFirstAndRefusesCycles) {
  // Limb 1 is the root, 2 hangs from 1 and 0 from 2, so 1, 2, 0 is the only order with parents
  // first.
  Loaded ordered(Skeleton({2, -1, 1}));
  ASSERT_NE(ordered.mesh, nullptr) << ordered.message;
  EXPECT_EQ(ordered.mesh->limb_order, (std::vector<uint32_t>{1, 2, 0}));
  EXPECT_STREQ(Loaded(Skeleton({1, 0})).message, "host_mesh: limb parent cycle");
  // Limb 0 is a good root, but limbs 1 and 2 point at each other; having a root somewhere does not
  // excuse a loop elsewhere.
  EXPECT_STREQ(Loaded(Skeleton({-1, 2, 1})).message, "host_mesh: limb parent cycle");
  // A limb that is its own parent is caught by the record check, before the search for cycles.
  EXPECT_STREQ(Loaded(Skeleton({0})).message, "host_mesh: invalid limb record");
  // Of the negative values only -1 means no parent.
  EXPECT_STREQ(Loaded(Skeleton({-2})).message, "host_mesh: invalid limb record");
  // With two limbs the highest valid parent index is 1.
  EXPECT_STREQ(Loaded(Skeleton({-1, 2})).message, "host_mesh: invalid limb record");
}

TEST(HostMeshLoad, NamesLookupsAndBounds) {
  HostMeshBuilder *b = host_mesh_builder_create();
  int mat = host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
  const std::string long_name(40, 'n');
  host_mesh_builder_begin_display_list(b, "empty");
  // Opening a second list ends the first with no triangles in it; the triangle below goes to the
  // list with the long name.
  host_mesh_builder_begin_display_list(b, long_name.c_str());
  HostMeshVertex v0 = V(-1, 2, 3), v1 = V(4, -5, 6), v2 = V(0, 0, 7);
  host_mesh_builder_add_triangle(b, mat, &v0, &v1, &v2);
  host_mesh_builder_add_limb(b, -1, 0, nullptr, nullptr);  // draws the empty list
  const float rot[3] = {0, 0, 0};
  host_mesh_builder_add_pose(b, "stand", nullptr, rot, 1);
  std::vector<uint8_t> blob = Finish(b);
  Loaded l(blob);
  ASSERT_NE(l.mesh, nullptr) << l.message;
  const HostMesh *m = l.mesh;
  // The mesh bounds cover what the limbs draw. The only limb draws the empty list, so they stay
  // zero although list 1 has a triangle.
  for (float v : m->bounds_min) EXPECT_EQ(v, 0.0f);
  for (float v : m->bounds_max) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(host_mesh_find_display_list(m, "empty"), 0);
  // The name field has 32 bytes including the terminator, so the 40 letters were cut to 31.
  // Lookups compare the full text asked for and do not cut it, which is why 32 letters and even
  // the original name find nothing.
  EXPECT_EQ(host_mesh_find_display_list(m, std::string(31, 'n').c_str()), 1);
  EXPECT_EQ(host_mesh_find_display_list(m, std::string(32, 'n').c_str()), -1);
  EXPECT_EQ(host_mesh_find_display_list(m, long_name.c_str()), -1);
  EXPECT_EQ(host_mesh_find_display_list(m, "none"), -1);
  EXPECT_EQ(host_mesh_find_display_list(m, nullptr), -1);
  EXPECT_EQ(host_mesh_find_display_list(nullptr, "empty"), -1);
  EXPECT_EQ(host_mesh_find_pose(m, "stand"), 0);
  EXPECT_EQ(host_mesh_find_pose(m, "sit"), -1);
  float lo[3], hi[3];
  // Returns 0 when there is nothing to measure: an empty list here, an index past the end or a
  // null mesh below.
  EXPECT_EQ(host_mesh_display_list_bounds(m, 0, lo, hi), 0);
  ASSERT_EQ(host_mesh_display_list_bounds(m, 1, lo, hi), 1);
  EXPECT_EQ(std::vector<float>(lo, lo + 3), (std::vector<float>{-1, -5, 3}));
  EXPECT_EQ(std::vector<float>(hi, hi + 3), (std::vector<float>{4, 2, 7}));
  // Both outputs may be null when only the answer is wanted.
  EXPECT_EQ(host_mesh_display_list_bounds(m, 1, nullptr, nullptr), 1);
  EXPECT_EQ(host_mesh_display_list_bounds(m, 2, lo, hi), 0);
  EXPECT_EQ(host_mesh_display_list_bounds(nullptr, 1, lo, hi), 0);

  // Of two lists with the same name the first wins.
  const size_t second = GetU32(blob, 52) + 40;
  // Clears just the 32 name bytes of the second 40-byte record, keeping its triangle range valid;
  // the zeros also terminate the shorter name.
  std::memset(&blob[second], 0, 32);
  std::memcpy(&blob[second], "empty", 5);
  Loaded twice(blob);
  ASSERT_NE(twice.mesh, nullptr) << twice.message;
  EXPECT_EQ(host_mesh_find_display_list(twice.mesh, "empty"), 0);
}

TEST(HostMeshLoad, BindPoseBoundsFollowTheLimbs) {
  HostMeshBuilder *b = host_mesh_builder_create();
  int mat = host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "t");
  HostMeshVertex v0 = V(0, 0, 0), v1 = V(1, 0, 0), v2 = V(0, 1, 0);
  host_mesh_builder_add_triangle(b, mat, &v0, &v1, &v2);
  const float move[3] = {10, 20, 30}, turn[3] = {0, 0, 90};
  int root = host_mesh_builder_add_limb(b, -1, 0, move, nullptr);
  // Both limbs draw the same list, so its triangle counts twice, once under each limb's transform.
  host_mesh_builder_add_limb(b, root, 0, move, turn);
  Loaded l(Finish(b));
  ASSERT_NE(l.mesh, nullptr) << l.message;
  // Root: the triangle moved by (10, 20, 30). Child: turned a quarter about z
  // ((1, 0, 0) -> (0, 1, 0), (0, 1, 0) -> (-1, 0, 0)) and moved by (20, 40, 60).
  const float want_min[3] = {10, 20, 30}, want_max[3] = {20, 41, 60};
  // The largest x shows that the turn is used: the child's corners lie at x 20, 20 and 19, while
  // without the turn one would lie at 21.
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(l.mesh->bounds_min[i], want_min[i], 1e-5) << i;
    EXPECT_NEAR(l.mesh->bounds_max[i], want_max[i], 1e-5) << i;
  }
}

TEST(HostMeshSkeleton, RotationsAreRzRyRxInDegrees) {
  struct Case {
    float rotation[3];
    float point[3];
    float want[3];
  } cases[] = {
      {{0, 0, 90}, {1, 0, 0}, {0, 1, 0}},
      {{90, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {{0, 90, 0}, {0, 0, 1}, {1, 0, 0}},
      // x first, then y, then z: (0, 1, 0) -> x 90 -> (0, 0, 1) -> y 90 -> (1, 0, 0) -> z 90 -> (0, 1, 0).
      {{90, 90, 90}, {0, 1, 0}, {0, 1, 0}},
      {{90, 90, 90}, {1, 0, 0}, {0, 0, -1}},
  };
  // The triangle is a single point repeated, there only to make the mesh loadable; the matrix is
  // tested on the case's own point. The first case with three angles tells the order apart, since
  // turning z first and x last would send (0, 1, 0) to (0, -1, 0).
  for (const Case &c : cases) {
    HostMeshBuilder *b = host_mesh_builder_create();
    int mat = host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
    host_mesh_builder_begin_display_list(b, "t");
    HostMeshVertex v = V(0, 0, 1);
    host_mesh_builder_add_triangle(b, mat, &v, &v, &v);
    const float move[3] = {5, 6, 7};
    host_mesh_builder_add_limb(b, -1, 0, move, c.rotation);
    Loaded l(Finish(b));
    ASSERT_NE(l.mesh, nullptr) << l.message;
    HostMeshDrawParams p;
    host_mesh_draw_params_init(&p);
    p.mesh = l.mesh;
    // place_limbs is given no array size, so the caller must supply room for one entry per limb.
    HostMeshLimbPlacement placed[1];
    place_limbs(&p, placed);
    const float *m = placed[0].matrix;
    for (int r = 0; r < 3; r++) {
      // The matrix is 3 x 4 by rows, with the translation in the fourth column at indices 3, 7 and
      // 11.
      float got = m[4 * r] * c.point[0] + m[4 * r + 1] * c.point[1] + m[4 * r + 2] * c.point[2] + m[4 * r + 3];
      EXPECT_NEAR(got, c.want[r] + move[r], 1e-5) << c.rotation[0] << " " << c.rotation[1] << " " << c.rotation[2];
    }
    EXPECT_EQ(placed[0].display_list, 0);
    EXPECT_EQ(placed[0].visible, 1);
  }
}

// The hook sees the values about to be used and may change them.
struct HookLog {
  std::vector<int> limbs;
  // Static, so that it fits a plain function pointer; the log arrives through the user pointer,
  // which must stay valid while limbs are being placed.
  static int Hook(void *user, int limb, int32_t *display_list, float translation[3], float rotation[3]) {
    HookLog *log = static_cast<HookLog *>(user);
    log->limbs.push_back(limb);
    if (limb == 1) {
      translation[0] += 100;
      rotation[2] = 90;
    }
    if (limb == 2) *display_list = 99;  // out of range: becomes -1
    // A zero return hides the limb, here limb 0.
    return limb != 0;
  }
};

TEST(HostMeshSkeleton, PosesHooksModelMatrixAndOrigins) {
  HostMeshBuilder *b = host_mesh_builder_create();
  int mat = host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "t");
  HostMeshVertex v = V(0, 0, 1);
  host_mesh_builder_add_triangle(b, mat, &v, &v, &v);
  const float t1[3] = {1, 0, 0}, t2[3] = {0, 2, 0};
  // Children are placed before their parents on purpose: limb numbers and processing order then
  // differ, and code that walked the limbs by number would use a parent that is not ready.
  host_mesh_builder_add_limb(b, 2, 0, t2, nullptr);   // limb 0, child of 2
  host_mesh_builder_add_limb(b, -1, 0, t1, nullptr);  // limb 1, the root
  host_mesh_builder_add_limb(b, 1, 0, t2, nullptr);   // limb 2, child of 1
  // The pose turns the root a quarter about z.
  const float pose[9] = {0, 0, 0, 0, 0, 90, 0, 0, 0};
  // The angles are stored by limb number, so the 90 in the second group of three belongs to limb
  // 1, the root.
  host_mesh_builder_add_pose(b, "turn", nullptr, pose, 3);
  Loaded l(Finish(b));
  ASSERT_NE(l.mesh, nullptr) << l.message;
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = l.mesh;
  float o[3];
  // Bind pose: root at (1, 0, 0), limb 2 at (1, 2, 0), limb 0 at (1, 4, 0).
  ASSERT_EQ(host_mesh_limb_origin(&p, 0, o), 1);
  EXPECT_NEAR(o[0], 1, 1e-5);
  EXPECT_NEAR(o[1], 4, 1e-5);
  // Posed: the root turns, so (0, 2, 0) steps become (-2, 0, 0): limb 0 at (-3, 0, 0).
  p.pose = host_mesh_find_pose(l.mesh, "turn");
  ASSERT_EQ(host_mesh_limb_origin(&p, 0, o), 1);
  EXPECT_NEAR(o[0], -3, 1e-5);
  EXPECT_NEAR(o[1], 0, 1e-5);
  // A model matrix scaling by 2 and moving by (10, 0, 0) goes in front of the root.
  p.pose = 7;  // out of range: the limbs' own rotations
  const float model[12] = {2, 0, 0, 10, 0, 2, 0, 0, 0, 0, 2, 0};
  std::memcpy(p.model, model, sizeof(model));
  // Limb 0 was at (1, 4, 0) in the bind pose, so x becomes 2 * 1 + 10 = 12 and y becomes 2 * 4 =
  // 8.
  ASSERT_EQ(host_mesh_limb_origin(&p, 0, o), 1);
  EXPECT_NEAR(o[0], 12, 1e-5);
  EXPECT_NEAR(o[1], 8, 1e-5);
  EXPECT_EQ(host_mesh_limb_origin(&p, 3, o), 0);
  EXPECT_EQ(host_mesh_limb_origin(&p, -1, o), 0);
  EXPECT_EQ(host_mesh_limb_origin(nullptr, 0, o), 0);

  // The hook: called in limb order (1, 2, 0); its changes are used.
  host_mesh_draw_params_init(&p);
  // The parameters were reset just before this, as the old model matrix would otherwise turn the
  // expected x of 99 into 2 * 99 + 10 = 208.
  p.mesh = l.mesh;
  HookLog log;
  p.limb_hook = HookLog::Hook;
  p.limb_user = &log;
  // Filled by limb number, not in the order in which the hook is called.
  HostMeshLimbPlacement placed[3];
  place_limbs(&p, placed);
  EXPECT_EQ(log.limbs, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(placed[0].visible, 0);  // the hook said no
  EXPECT_EQ(placed[2].display_list, -1);
  // The hook agreed to show this limb, but without a valid display list it is still not visible.
  EXPECT_EQ(placed[2].visible, 0);
  EXPECT_EQ(placed[1].visible, 1);
  // Root moved to (101, 0, 0) and turned: limb 2 at (101 - 2, 0, 0).
  EXPECT_NEAR(placed[2].matrix[3], 99, 1e-4);
  EXPECT_NEAR(placed[2].matrix[7], 0, 1e-4);
}

TEST(HostMeshSkeleton, ComposeAndDefaults) {
  const float r[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, t[3] = {10, 11, 12};
  float m[12];
  // The scale multiplies the rotation part only: the first entry is 1 * 2 = 2, while the
  // translation stays 10, not 20.
  host_mesh_matrix_compose(m, r, 2, t);
  EXPECT_EQ(std::vector<float>(m, m + 12), (std::vector<float>{2, 4, 6, 10, 8, 10, 12, 11, 14, 16, 18, 12}));
  // The array still holds 10 and 12 in the translation places, so a null translation has to write
  // zeros there.
  host_mesh_matrix_compose(m, r, 1, nullptr);
  EXPECT_EQ(m[3], 0.0f);
  EXPECT_EQ(m[11], 0.0f);
  HostMeshDrawParams p;
  // Fills the struct with a nonzero pattern first, so that a checked field left unset by the init
  // would show up.
  std::memset(&p, 0x5A, sizeof(p));
  host_mesh_draw_params_init(&p);
  EXPECT_EQ(p.mesh, nullptr);
  EXPECT_EQ(p.pose, -1);
  EXPECT_EQ(std::vector<float>(p.model, p.model + 12), (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(p.near, 1.0f);
  EXPECT_EQ(p.supersample, 1);
  EXPECT_EQ(p.light_dir[2], -1.0f);
  EXPECT_EQ(p.ambient, 1.0f);
  EXPECT_EQ(p.diffuse, 0.0f);
  EXPECT_EQ(p.tint[3], 1.0f);
  EXPECT_EQ(p.attachments, nullptr);
  EXPECT_EQ(p.stats, nullptr);
  // Null must simply be accepted; the test passes if the call returns.
  host_mesh_draw_params_init(nullptr);
}

}  // namespace
