// Host meshes: textured 3D models drawn in software over the game picture.
// A model travels as one "N64MESHB" blob (textures, materials, triangles in
// named display lists, a limb skeleton and named poses); this header holds the
// loaded record, the loader with its checks, the lookups around it and the
// skeleton's placement. The rasteriser is host_mesh_draw.h, the writer of
// blobs host_mesh_builder.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t kHostMeshHeaderSize = 84;
constexpr size_t kHostMeshTextureRecord = 12;
constexpr size_t kHostMeshMaterialRecord = 16;
constexpr size_t kHostMeshTriangleRecord = 88;
constexpr size_t kHostMeshDisplayListRecord = 40;
constexpr size_t kHostMeshLimbRecord = 32;
constexpr size_t kHostMeshPoseRecord = 48;
constexpr size_t kHostMeshVertexRecord = 28;
constexpr size_t kHostMeshMaxBlob = 64u << 20;  // 67,108,864 bytes
constexpr uint32_t kHostMeshMaxCount = 1u << 20;
constexpr int kHostMeshTextureMaxSide = 1024;
constexpr int kHostMeshMaxMask = 10;
constexpr int kHostMeshNameSize = 32;
constexpr float kHostMeshMaxCoordinate = 1000000.0f;

// Texture wrap modes along s and t.
enum : uint8_t { kHostMeshWrapRepeat = 0, kHostMeshWrapMirror = 1, kHostMeshWrapClamp = 2 };

// One vertex in memory: the colour follows the normal directly (in the blob a
// reserved byte sits between them), the reserved byte is last.
struct HostMeshVertex {
  float x, y, z;
  float s, t;  // in texels
  int8_t nx, ny, nz;  // +-127 is unit length
  uint8_t r, g, b, a;
  uint8_t reserved;
};
static_assert(sizeof(HostMeshVertex) == 28, "a vertex is 28 bytes");

struct HostMeshTexture {
  uint16_t width, height;
  uint8_t wrap_s, wrap_t;
  uint8_t mask_s, mask_t;  // 0: the period is the size, else 2^mask
  const uint32_t *texels;  // 0xAARRGGBB, row after row, in the mesh's own copy
};

struct HostMeshMaterial {
  uint32_t flags;  // host_mesh_draw.h's kHostMeshFlag*
  int32_t texture;  // -1 none
  uint8_t color1[4];  // red, green, blue, alpha
  uint8_t color2[4];
};

struct HostMeshTriangle {
  uint32_t material;
  HostMeshVertex v[3];
};

struct HostMeshDisplayList {
  char name[kHostMeshNameSize];  // the last byte is always 0
  uint32_t first;  // a run of consecutive triangles
  uint32_t count;
};

struct HostMeshLimb {
  int32_t parent;  // -1 for a root
  int32_t display_list;  // -1 for none
  float translation[3];
  float rotation[3];  // degrees about x, y, z; used when no pose is chosen
};

struct HostMeshPose {
  char name[kHostMeshNameSize];
  float offset[3];  // kept for the caller; placement does not use it
  uint32_t first_rotation;  // in floats, into the rotation data
  const float *rotations;  // one x, y, z triple per limb, in limb order
};

struct HostMesh {
  std::vector<HostMeshTexture> textures;
  std::vector<HostMeshMaterial> materials;
  std::vector<HostMeshTriangle> triangles;
  std::vector<HostMeshDisplayList> display_lists;
  std::vector<HostMeshLimb> limbs;
  std::vector<HostMeshPose> poses;
  std::vector<uint32_t> limb_order;  // every parent before its children
  float model_scale;  // kept for the caller; neither placement nor drawing applies it
  float bounds_min[3], bounds_max[3];  // of the bind pose; all 0 when nothing draws
  std::vector<uint32_t> texels;
  std::vector<float> rotations;
  std::vector<uint8_t> blob;  // a private copy of what was loaded
};

// The target position of a point placed by the skeleton (z: distance in front
// of the viewer), in pixels.
typedef void (*HostMeshProjectFn)(void *user, float x, float y, float z, float *sx, float *sy);
// Called once per limb during placement with the values about to be used,
// which it may change; non-zero keeps the limb visible.
typedef int (*HostMeshLimbHookFn)(void *user, int limb, int32_t *display_list, float translation[3],
                                  float rotation[3]);

struct HostMeshAttachment;
struct HostMeshDrawStats;

// What placement and drawing are asked for; host_mesh_draw_params_init gives the defaults.
struct HostMeshDrawParams {
  const HostMesh *mesh;
  int32_t pose;  // outside the poses: the limbs' own rotations
  float model[12];  // 3x4, rows first, in front of every root limb
  HostMeshProjectFn project_fn;
  void *project_user;
  float near;
  HostMeshLimbHookFn limb_hook;
  void *limb_user;
  uint32_t *pixels;  // 0xAARRGGBB
  uint64_t pitch;  // bytes between rows
  int32_t width, height;
  int32_t scissor_x, scissor_y, scissor_w, scissor_h;  // used when w and h are positive
  int32_t supersample;  // samples per pixel along each axis, 1 to 4
  int32_t flip_winding;
  float light_dir[3];
  float ambient;
  float diffuse;
  float tint[4];
  int32_t transparent_target;
  const HostMeshAttachment *attachments;
  int32_t attachment_count;  // at most 8 are used
  HostMeshDrawStats *stats;
};

struct HostMeshLimbPlacement {
  float matrix[12];  // limb space to the model matrix's space, rows first
  int32_t display_list;  // -1 for none
  int32_t visible;
};

// Copies and checks a blob and builds the mesh; null with `message` set to a
// constant text naming the first failed check. The caller's buffer is not kept.
HostMesh *host_mesh_load(const void *blob, size_t size, const char **message);
// Releases a mesh (null is fine).
void host_mesh_free(HostMesh *mesh);
// Index of the first display list (pose) named `name` in its first 32
// characters, or -1.
int host_mesh_find_display_list(const HostMesh *mesh, const char *name);
int host_mesh_find_pose(const HostMesh *mesh, const char *name);
// 1 and the untransformed bounds of a non-empty display list; 0 otherwise.
int host_mesh_display_list_bounds(const HostMesh *mesh, int index, float out_min[3], float out_max[3]);
// out = rotation (3x3, rows first) x scale with translation (or 0) as last column.
void host_mesh_matrix_compose(float out[12], const float rotation[9], float scale, const float translation[3]);
// The defaults: no mesh, pose -1, identity model, near 1, supersample 1, light
// (0, 0, -1), ambient 1, diffuse 0, tint 1.
void host_mesh_draw_params_init(HostMeshDrawParams *params);
// 1 and the placed origin of a limb; 0 for bad arguments or no memory.
int host_mesh_limb_origin(const HostMeshDrawParams *params, int limb, float out_point[3]);
// One placement per limb (indexed by limb number) for the params' mesh.
void place_limbs(const HostMeshDrawParams *params, HostMeshLimbPlacement *out);
