// "N64MESHB" mesh blobs as host_mesh_load reads them. Any bytes are refused
// with a message or loaded; a loaded mesh is looked up, placed in each pose
// and drawn (with two supersample factors and an attachment) into a small
// picture, none of which may fault.
//
// TINDRAL_FUZZ_SEED_DIR=<dir> writes the seed models made by the builder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "overlays/mesh/host_mesh.h"
#include "overlays/mesh/host_mesh_builder.h"
#include "overlays/mesh/host_mesh_draw.h"

namespace {

// Perspective divide around (16, 16), the middle of the 32x32 picture: x = 1 at z = 2 lands at sx
// = 16 + 8 * 1 / 2 = 20.
void Project(void *, float x, float y, float z, float *sx, float *sy) {
  *sx = 16 + 8 * x / z;
  *sy = 16 + 8 * y / z;
}

HostMeshVertex Vertex(float x, float y, float z, float s, float t) {
  HostMeshVertex v{};
  v.x = x, v.y = y, v.z = z, v.s = s, v.t = t;
  v.nz = -127;
  v.r = v.g = v.b = v.a = 200;
  return v;
}

// Consumes the builder: it is destroyed whether or not finishing or opening the file worked, so a
// caller must create a new one for the next model. The blob starts null, which keeps the free
// harmless when finishing fails.
void WriteSeed(const char *dir, const char *name, HostMeshBuilder *b) {
  uint8_t *blob = nullptr;
  size_t size = 0;
  if (host_mesh_builder_finish(b, &blob, &size, nullptr)) {
    const std::string path = std::string(dir) + "/" + name;
    if (FILE *f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(blob, 1, size, f);
      std::fclose(f);
    }
  }
  std::free(blob);
  host_mesh_builder_destroy(b);
}

void WriteSeeds(const char *dir) {
  // The smallest model: one triangle, one root limb.
  HostMeshBuilder *b = host_mesh_builder_create();
  int mat = host_mesh_builder_add_material(b, 0, -1, nullptr, nullptr);
  host_mesh_builder_begin_display_list(b, "one");
  HostMeshVertex a = Vertex(-1, -1, 2, 0, 0), c = Vertex(1, -1, 2, 4, 0), d = Vertex(0, 1, 0.5f, 0, 4);
  host_mesh_builder_add_triangle(b, mat, &a, &c, &d);
  host_mesh_builder_add_limb(b, -1, 0, nullptr, nullptr);
  WriteSeed(dir, "triangle.mesh", b);

  // Textured, blended, three limbs and two poses.
  b = host_mesh_builder_create();
  const uint32_t texels[4] = {0xFF0000FFu, 0x80FF0000u, 0xFF00FF00u, 0x00FFFFFFu};
  int tex = host_mesh_builder_add_texture(b, 2, 2, kHostMeshWrapMirror, kHostMeshWrapClamp, 1, 0, texels);
  int m0 = host_mesh_builder_add_material(b, 0x1 | 0x2 | 0x4 | 0x80 | 0x800, tex, nullptr, nullptr);
  const uint8_t c1[4] = {255, 128, 0, 200};
  int m1 = host_mesh_builder_add_material(b, 0x8 | 0x10 | 0x4000 | 0x8000, -1, c1, nullptr);
  host_mesh_builder_begin_display_list(b, "body");
  HostMeshVertex p0 = Vertex(-1, -1, 3, 0, 0), p1 = Vertex(1, -1, 3, 3, 0), p2 = Vertex(1, 1, 3, 3, 3),
                 p3 = Vertex(-1, 1, 3, 0, 3);
  host_mesh_builder_add_triangle(b, m0, &p0, &p1, &p2);
  host_mesh_builder_add_triangle(b, m0, &p0, &p2, &p3);
  host_mesh_builder_begin_display_list(b, "arm");
  // The corners run in the opposite order to the first body triangle, so the seed holds both
  // windings.
  host_mesh_builder_add_triangle(b, m1, &p2, &p1, &p0);
  const float t1[3] = {0.5f, 0, 0}, r1[3] = {0, 30, 45};
  // Each returned index becomes the next limb's parent, giving a chain of root, arm and a third
  // limb; -1 marks the root.
  int root = host_mesh_builder_add_limb(b, -1, 0, nullptr, nullptr);
  int arm = host_mesh_builder_add_limb(b, root, 1, t1, r1);
  host_mesh_builder_add_limb(b, arm, 1, t1, r1);
  // Three angles for each of the three limbs, hence nine floats and a limb count of 3 below. A
  // limb added above needs three more values in both arrays.
  const float idle[9] = {0, 0, 0, 10, 0, 0, 0, 20, 0}, wave[9] = {0, 0, 90, 0, 0, -45, 5, 5, 5};
  host_mesh_builder_add_pose(b, "idle", nullptr, idle, 3);
  host_mesh_builder_add_pose(b, "wave", nullptr, wave, 3);
  host_mesh_builder_set_model_scale(b, 0.5f);
  WriteSeed(dir, "posed.mesh", b);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  if (const char *seeds = std::getenv("TINDRAL_FUZZ_SEED_DIR")) WriteSeeds(seeds);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *message = nullptr;
  HostMesh *mesh = host_mesh_load(data, size, &message);
  if (!mesh) {
    if (!message) std::abort();  // a refusal always names its reason
    return 0;
  }
  // Both names exist in the posed.mesh seed, so mutated inputs reach hits as well as misses.
  host_mesh_find_display_list(mesh, "body");
  host_mesh_find_pose(mesh, "wave");
  float lo[3], hi[3];
  // Asks for four lists whatever the mesh holds. With triangle.mesh, which has one, indices 1 to 3
  // test the out-of-range path.
  for (int i = 0; i < 4; i++) host_mesh_display_list_bounds(mesh, i, lo, hi);

  std::vector<uint32_t> target(32 * 32, 0);
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = mesh;
  p.project_fn = Project;
  p.pixels = target.data();
  // Pitch is in bytes: 32 pixels of 4 bytes make 128. It must agree with the size of target, or
  // rows would be drawn outside it.
  p.pitch = 32 * 4;
  p.width = p.height = 32;
  p.transparent_target = 1;
  p.diffuse = 0.5f;
  HostMeshAttachment attachment{};
  attachment.display_list = 0;
  // Three rows of four: a quarter turn about z (x' = -y, y' = x), then a move of 1 along z.
  const float turn[12] = {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 1};
  for (int i = 0; i < 12; i++) attachment.matrix[i] = turn[i];
  attachment.alpha = 0.5f;
  p.attachments = &attachment;
  p.attachment_count = 1;
  // At most three poses are drawn, which bounds the work for a blob that declares many. Two poses
  // give the passes -1, 0 and 1; a mesh with none still gets the -1 pass, at supersample 1.
  const int poses = int(mesh->poses.size() < 3 ? mesh->poses.size() : 3);
  for (int pose = -1; pose < poses; pose++) {
    p.pose = pose;
    float origin[3];
    host_mesh_limb_origin(&p, 0, origin);
    p.supersample = pose < 0 ? 1 : 2;
    host_mesh_draw(&p);
  }
  host_mesh_free(mesh);
  return 0;
}
