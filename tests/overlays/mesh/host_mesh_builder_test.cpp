/*
 * Drives the mesh builder through its C calls, then loads the finished blob to check that the
 * model survives the trip. Parts are added from the bottom up: textures before the materials that
 * use them, a display list before its triangles and before the limbs that draw it, with returned
 * indexes linking one to the next. A part that is wrong by itself is refused by the call that adds
 * it. Mistakes that depend on the rest of the model, such as a limb's parent or a pose's limb
 * count, come out only on finishing, and a bad scale can get as far as the loader.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/overlays/mesh/mesh_fixture.h"

namespace {

using namespace mesh_test;

// Owns a builder for the length of a test, including an early return from a failed ASSERT. It must
// not be copied, since both copies would destroy the same builder.
struct Built {
  HostMeshBuilder *b = host_mesh_builder_create();
  ~Built() { host_mesh_builder_destroy(b); }
  // Reduces a finish to one text: "ok", the builder's message, or "(none)" for a failure without
  // one. The blob is freed either way, which does nothing when it is still null. The builder stays
  // usable, so a test can add parts and ask again.
  std::string FinishMessage() {
    uint8_t *blob = nullptr;
    size_t size = 0;
    const char *message = nullptr;
    int ok = host_mesh_builder_finish(b, &blob, &size, &message);
    std::free(blob);
    return ok ? std::string("ok") : std::string(message ? message : "(none)");
  }
};

// One material, one display list with one triangle, one root limb.
void Minimal(HostMeshBuilder *b) {
  // No flags, no texture and null for both colours, which the builder takes as white.
  int mat = host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "one");
  HostMeshVertex v0 = V(0, 0, 1), v1 = V(1, 0, 1), v2 = V(0, 1, 1);
  host_mesh_builder_add_triangle(b, mat, &v0, &v1, &v2);
  // Parent -1 marks a root limb, and 0 is the display list begun above, so this helper expects a
  // builder that is still empty.
  host_mesh_builder_add_limb(b, -1, 0, nullptr, nullptr);
}

TEST(HostMeshBuilder, TheSmallestModelIs260BytesAndLoads) {
  HostMeshBuilder *b = host_mesh_builder_create();
  Minimal(b);
  std::vector<uint8_t> blob = Finish(b);
  // The parts add up to 260 bytes, with no texture or pose among them. A change in the size of any
  // record this model uses shows up here.
  EXPECT_EQ(blob.size(), size_t(84 + 16 + 88 + 40 + 32));
  Loaded l(blob);
  EXPECT_NE(l.mesh, nullptr) << l.message;
}

TEST(HostMeshBuilder, TexturesAndMaterialsAreShared) {
  Built t;
  // The two images differ only in their last texel, so sharing has to compare the whole content.
  const uint32_t texels[4] = {1, 2, 3, 4}, other[4] = {1, 2, 3, 5};
  EXPECT_EQ(host_mesh_builder_add_texture(t.b, 2, 2, 0, 0, 0, 0, texels), 0);
  EXPECT_EQ(host_mesh_builder_add_texture(t.b, 2, 2, 0, 0, 0, 0, texels), 0);
  EXPECT_EQ(host_mesh_builder_texture_count(t.b), 1);
  EXPECT_EQ(host_mesh_builder_add_texture(t.b, 2, 2, 0, 0, 0, 0, other), 1);
  EXPECT_EQ(host_mesh_builder_add_texture(t.b, 2, 2, 1, 0, 0, 0, texels), 2);  // another wrap mode
  EXPECT_EQ(host_mesh_builder_add_texture(t.b, 4, 1, 0, 0, 0, 0, texels), 3);  // another shape
  // A zero width, a width of 1025, missing texels and a missing builder each give -1. None of them
  // takes up an index.
  EXPECT_EQ(host_mesh_builder_add_texture(t.b, 0, 2, 0, 0, 0, 0, texels), -1);
  EXPECT_EQ(host_mesh_builder_add_texture(t.b, 1025, 1, 0, 0, 0, 0, texels), -1);
  EXPECT_EQ(host_mesh_builder_add_texture(t.b, 1, 1, 0, 0, 0, 0, nullptr), -1);
  EXPECT_EQ(host_mesh_builder_add_texture(nullptr, 1, 1, 0, 0, 0, 0, texels), -1);

  const uint8_t grey[4] = {128, 128, 128, 255};
  EXPECT_EQ(host_mesh_builder_add_material(t.b, 0, -1, grey, nullptr), 0);
  // Untextured: the texture becomes -1, so this is the same material.
  EXPECT_EQ(host_mesh_builder_add_material(t.b, 0, 5, grey, nullptr), 0);
  const uint8_t white[4] = {255, 255, 255, 255};
  EXPECT_EQ(host_mesh_builder_add_material(t.b, 0, -1, grey, white), 0);  // null is white
  // With flag 1 the texture index counts and has to name an existing texture. Without that flag
  // the same 5 was accepted above and ignored.
  EXPECT_EQ(host_mesh_builder_add_material(t.b, 1, 5, grey, nullptr), -1);  // no texture 5
  EXPECT_EQ(host_mesh_builder_add_material(t.b, 1, -1, grey, nullptr), -1);
  EXPECT_EQ(host_mesh_builder_add_material(t.b, 1, 1, grey, nullptr), 1);
  EXPECT_EQ(host_mesh_builder_material_count(t.b), 2);
}

TEST(HostMeshBuilder, DisplayListsTrianglesLimbsAndPoses) {
  Built t;
  HostMeshVertex v = V(0, 0, 1);
  EXPECT_EQ(host_mesh_builder_add_triangle(t.b, 0, &v, &v, &v), 0);  // no material, no list
  int mat = host_mesh_builder_add_material(t.b, 0, -1, nullptr, nullptr);
  EXPECT_EQ(host_mesh_builder_add_triangle(t.b, mat, &v, &v, &v), 0);  // no list yet
  EXPECT_EQ(host_mesh_builder_begin_display_list(t.b, ""), -1);
  EXPECT_EQ(host_mesh_builder_begin_display_list(t.b, nullptr), -1);
  // Both names have 33 characters and differ only in the last one, which lies beyond the part that
  // is compared.
  const std::string long_a = std::string(32, 'a') + "1", long_b = std::string(32, 'a') + "2";
  EXPECT_EQ(host_mesh_builder_begin_display_list(t.b, long_a.c_str()), 0);
  for (int i = 0; i < 10; i++) EXPECT_EQ(host_mesh_builder_add_triangle(t.b, mat, &v, &v, &v), 1);
  // Equal in the first 32 characters: refused, the current list stays.
  EXPECT_EQ(host_mesh_builder_begin_display_list(t.b, long_b.c_str()), -1);
  // This eleventh triangle still goes to list 0, which shows that the refused name did not close
  // it.
  EXPECT_EQ(host_mesh_builder_add_triangle(t.b, mat, &v, &v, &v), 1);
  EXPECT_EQ(host_mesh_builder_add_triangle(t.b, 7, &v, &v, &v), 0);
  EXPECT_EQ(host_mesh_builder_begin_display_list(t.b, "empty"), 1);
  EXPECT_EQ(host_mesh_builder_begin_display_list(t.b, "later"), 2);
  EXPECT_EQ(host_mesh_builder_add_triangle(t.b, mat, &v, &v, &v), 1);
  EXPECT_EQ(host_mesh_builder_display_list_count(t.b), 3);
  // Ten and one in the first list and one in the last make 12; the refused triangles are not
  // counted.
  EXPECT_EQ(host_mesh_builder_triangle_count(t.b), 12);

  EXPECT_EQ(host_mesh_builder_add_limb(t.b, -1, 3, nullptr, nullptr), -1);  // no list 3
  EXPECT_EQ(host_mesh_builder_add_limb(t.b, -1, 0, nullptr, nullptr), 0);
  EXPECT_EQ(host_mesh_builder_add_limb(t.b, 0, 2, nullptr, nullptr), 1);
  EXPECT_EQ(host_mesh_builder_limb_count(t.b), 2);
  // Three angles for each of the two limbs.
  const float rot[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(host_mesh_builder_add_pose(t.b, "p", nullptr, rot, 2), 0);
  // A name already in use, a limb count of zero, missing rotations and a missing name are refused
  // in turn. The missing offset was fine in the call above.
  EXPECT_EQ(host_mesh_builder_add_pose(t.b, "p", nullptr, rot, 2), -1);
  EXPECT_EQ(host_mesh_builder_add_pose(t.b, "q", nullptr, rot, 0), -1);
  EXPECT_EQ(host_mesh_builder_add_pose(t.b, "q", nullptr, nullptr, 2), -1);
  EXPECT_EQ(host_mesh_builder_add_pose(t.b, nullptr, nullptr, rot, 2), -1);

  uint8_t *blob = nullptr;
  size_t size = 0;
  const char *message = nullptr;
  ASSERT_EQ(host_mesh_builder_finish(t.b, &blob, &size, &message), 1) << message;
  // The bytes are copied before the blob is released. The caller owns the blob and gives it back
  // with free.
  std::vector<uint8_t> bytes(blob, blob + size);
  std::free(blob);
  Loaded l(bytes);
  ASSERT_NE(l.mesh, nullptr) << l.message;
  const HostMesh *m = l.mesh;
  ASSERT_EQ(m->display_lists.size(), 3u);
  // The stored name is cut to 31 characters, one fewer than the 32 that are compared for
  // duplicates.
  EXPECT_EQ(std::string(m->display_lists[0].name), std::string(31, 'a'));
  EXPECT_EQ(m->display_lists[0].first, 0u);
  EXPECT_EQ(m->display_lists[0].count, 11u);
  EXPECT_EQ(m->display_lists[1].first, 11u);  // begun twice in a row: the first stays empty
  EXPECT_EQ(m->display_lists[1].count, 0u);
  EXPECT_EQ(m->display_lists[2].first, 11u);
  EXPECT_EQ(m->display_lists[2].count, 1u);
  // The angles lie limb after limb, so index 4 is the second angle of limb 1.
  EXPECT_EQ(m->poses[0].rotations[4], 5.0f);
}

TEST(HostMeshBuilder, FinishingRefusesWhatOnlyTheWholeModelShows) {
  {
    Built t;
    EXPECT_EQ(t.FinishMessage(), "builder: empty mesh");
    Minimal(t.b);
    // The earlier refusal left the builder intact, so the same one finishes once it has content.
    EXPECT_EQ(t.FinishMessage(), "ok");
    uint8_t *blob = nullptr;
    size_t size = 0;
    const char *message = nullptr;
    EXPECT_EQ(host_mesh_builder_finish(t.b, nullptr, &size, &message), 0);
    EXPECT_STREQ(message, "builder: bad arguments");
    EXPECT_EQ(host_mesh_builder_finish(t.b, &blob, nullptr, &message), 0);
    EXPECT_EQ(host_mesh_builder_finish(nullptr, &blob, &size, &message), 0);
    EXPECT_STREQ(message, "builder: bad arguments");
    // The message pointer is optional and may be null even when the call fails.
    EXPECT_EQ(host_mesh_builder_finish(nullptr, &blob, &size, nullptr), 0);
  }
  // For limb 1 these are itself, a value below the root's -1 and an index past the last limb.
  for (int parent : {1, -2, 5}) {
    Built t;
    Minimal(t.b);
    host_mesh_builder_add_limb(t.b, parent, -1, nullptr, nullptr);  // limb 1
    EXPECT_EQ(t.FinishMessage(), "builder: limb parent out of range") << parent;
  }
  {
    Built t;
    Minimal(t.b);
    for (int i = 0; i < 3; i++) host_mesh_builder_add_limb(t.b, 0, -1, nullptr, nullptr);
    const float rot[9] = {};
    // The builder holds four limbs by now and this pose covers three. Adding it succeeds, as limbs
    // may still follow, so the mismatch is found on finishing.
    host_mesh_builder_add_pose(t.b, "short", nullptr, rot, 3);
    EXPECT_EQ(t.FinishMessage(), "builder: pose limb count mismatch");
  }
  {
    // Infinity is taken as a scale; the loader refuses it.
    HostMeshBuilder *b = host_mesh_builder_create();
    Minimal(b);
    // Negative, NaN and zero scales are ignored, so the default of 1 is what gets written.
    host_mesh_builder_set_model_scale(b, -1);
    host_mesh_builder_set_model_scale(b, NAN);
    host_mesh_builder_set_model_scale(b, 0);
    std::vector<uint8_t> blob = Finish(b);
    float scale;
    // The scale is a float at byte 36 of the blob. It is copied out because a byte buffer need not
    // be aligned for a float.
    std::memcpy(&scale, &blob[36], 4);
    EXPECT_EQ(scale, 1.0f);
    b = host_mesh_builder_create();
    Minimal(b);
    host_mesh_builder_set_model_scale(b, INFINITY);
    EXPECT_STREQ(Loaded(Finish(b)).message, "host_mesh: bad model_scale");
  }
}

TEST(HostMeshBuilder, RoundTripKeepsEveryField) {
  HostMeshBuilder *b = host_mesh_builder_create();
  std::vector<uint32_t> texels(3 * 2);
  // Each texel differs from the others, so a swapped or shifted one shows: the last, for i = 5, is
  // 0xFF555555.
  for (size_t i = 0; i < texels.size(); i++) texels[i] = 0xFF000000u | uint32_t(i * 0x111111u);
  const uint32_t small[1] = {0x80FFFFFFu};
  int tex0 = host_mesh_builder_add_texture(b, 3, 2, kHostMeshWrapMirror, kHostMeshWrapClamp, 1, 0, texels.data());
  int tex1 = host_mesh_builder_add_texture(b, 1, 1, 0, 0, 0, 0, small);
  const uint8_t c1[4] = {1, 2, 3, 4}, c2[4] = {5, 6, 7, 8};
  // The flags combine to 0x8801. The material names the second texture, so an index that was lost
  // and read as 0 would be noticed.
  int mat0 = host_mesh_builder_add_material(b, 0x1 | 0x800 | 0x8000, tex1, c1, c2);
  int mat1 = host_mesh_builder_add_material(b, 0x2, -1, nullptr, c2);
  host_mesh_builder_begin_display_list(b, "arm");
  HostMeshVertex a = V(1.5f, -2, 3, 0.25f, 7, 0x10203040u), bv = V(4, 5, 6), c = V(-7, 8, 9.5f);
  a.nx = -127, a.ny = 0, a.nz = 64;
  host_mesh_builder_add_triangle(b, mat1, &a, &bv, &c);
  // The same corners in another order, so the first corner of this triangle is c, with z = 9.5.
  host_mesh_builder_add_triangle(b, mat0, &c, &a, &bv);
  host_mesh_builder_begin_display_list(b, "leg");
  host_mesh_builder_add_triangle(b, mat0, &bv, &c, &a);
  const float t0[3] = {1, 2, 3}, r0[3] = {10, 20, 30}, t1[3] = {-1, -2, -3}, r1[3] = {0, 45, 0};
  // The root draws list 1 and its child list 0, so limb and list numbers cannot be mistaken for
  // each other.
  host_mesh_builder_add_limb(b, -1, 1, t0, r0);
  host_mesh_builder_add_limb(b, 0, 0, t1, r1);
  const float pose_a[6] = {1, 2, 3, 4, 5, 6}, pose_b[6] = {-1, -2, -3, -4, -5, -6}, off[3] = {0.5f, 1.5f, 2.5f};
  host_mesh_builder_add_pose(b, "idle", off, pose_a, 2);
  host_mesh_builder_add_pose(b, "run", nullptr, pose_b, 2);
  host_mesh_builder_set_model_scale(b, 0.125f);
  std::vector<uint8_t> blob = Finish(b);
  Loaded l(blob);
  ASSERT_NE(l.mesh, nullptr) << l.message;
  const HostMesh *m = l.mesh;
  EXPECT_EQ(m->model_scale, 0.125f);
  ASSERT_EQ(m->textures.size(), 2u);
  EXPECT_EQ(m->textures[tex0].width, 3);
  EXPECT_EQ(m->textures[tex0].height, 2);
  EXPECT_EQ(m->textures[tex0].wrap_s, kHostMeshWrapMirror);
  EXPECT_EQ(m->textures[tex0].wrap_t, kHostMeshWrapClamp);
  EXPECT_EQ(m->textures[tex0].mask_s, 1);
  EXPECT_EQ(std::vector<uint32_t>(m->textures[tex0].texels, m->textures[tex0].texels + 6), texels);
  EXPECT_EQ(m->textures[tex1].texels[0], 0x80FFFFFFu);
  ASSERT_EQ(m->materials.size(), 2u);
  EXPECT_EQ(m->materials[mat0].flags, 0x8801u);
  EXPECT_EQ(m->materials[mat0].texture, tex1);
  EXPECT_EQ(std::vector<uint8_t>(m->materials[mat0].color1, m->materials[mat0].color1 + 4),
            (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(m->materials[mat1].texture, -1);
  EXPECT_EQ(m->materials[mat1].color1[0], 255);
  EXPECT_EQ(m->materials[mat1].color2[3], 8);
  ASSERT_EQ(m->triangles.size(), 3u);
  const HostMeshVertex &got = m->triangles[0].v[0];
  EXPECT_EQ(m->triangles[0].material, uint32_t(mat1));
  EXPECT_EQ(got.x, 1.5f);
  EXPECT_EQ(got.y, -2.0f);
  EXPECT_EQ(got.s, 0.25f);
  EXPECT_EQ(got.t, 7.0f);
  EXPECT_EQ(got.nx, -127);
  EXPECT_EQ(got.nz, 64);
  // In memory the colour sits right after the normal.
  EXPECT_EQ(got.r, 0x10);
  EXPECT_EQ(got.g, 0x20);
  EXPECT_EQ(got.b, 0x30);
  EXPECT_EQ(got.a, 0x40);
  // Five floats take bytes 0 to 19 and the three normal bytes 20 to 22, which puts red at byte 23.
  EXPECT_EQ(reinterpret_cast<const uint8_t *>(&got)[23], 0x10);
  EXPECT_EQ(m->triangles[1].v[0].z, 9.5f);
  EXPECT_EQ(host_mesh_find_display_list(m, "leg"), 1);
  // The list "arm" holds two triangles, so "leg" starts at index 2.
  EXPECT_EQ(m->display_lists[1].first, 2u);
  ASSERT_EQ(m->limbs.size(), 2u);
  EXPECT_EQ(m->limbs[1].parent, 0);
  EXPECT_EQ(m->limbs[0].display_list, 1);
  EXPECT_EQ(m->limbs[0].rotation[2], 30.0f);
  EXPECT_EQ(m->limbs[1].translation[1], -2.0f);
  ASSERT_EQ(m->poses.size(), 2u);
  EXPECT_EQ(host_mesh_find_pose(m, "run"), 1);
  EXPECT_EQ(m->poses[0].offset[2], 2.5f);
  // Counted in single angles: the first pose uses two limbs times three, so the second starts at
  // 6. Its own rotations pointer already starts there, so index 5 below is its last angle.
  EXPECT_EQ(m->poses[1].first_rotation, 6u);
  EXPECT_EQ(m->poses[1].rotations[5], -6.0f);
  EXPECT_EQ(m->limb_order, (std::vector<uint32_t>{0, 1}));
}

}  // namespace
