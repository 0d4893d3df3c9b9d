/*
 * Collects textures, materials, triangles, display lists, limbs and poses in growable arrays and
 * finally serialises them into one blob. Parts refer to each other by index, so a texture must be
 * added before a material that samples it, a display list must be begun before its triangles or a
 * limb that draws it, and a material must exist before its triangles. Limb parents and pose
 * lengths are checked only at the end, so limbs may arrive in any order. A failed allocation sets
 * a lasting flag, and finishing then refuses to write a partial mesh. Finishing only reads the
 * builder, which still has to be destroyed afterwards.
 */
#include "overlays/mesh/host_mesh_builder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// A growable array of plain records: capacity 16, doubling until the count fits.
template <typename T>
struct Grow {
  T *data = nullptr;
  size_t count = 0, capacity = 0;

  // Growing can move the array, so pointers and references into data do not survive this call. On
  // failure the old block and its contents stay valid.
  bool Reserve(size_t wanted) {
    if (wanted <= capacity) return true;
    size_t cap = capacity ? capacity : 16;
    while (cap < wanted) {
      // Checked before doubling so that neither cap * 2 nor the byte count passed to realloc can
      // wrap around.
      if (cap > SIZE_MAX / 2 / sizeof(T)) return false;
      cap *= 2;
    }
    T *grown = static_cast<T *>(std::realloc(data, cap * sizeof(T)));
    if (!grown) return false;
    data = grown;
    capacity = cap;
    return true;
  }
  // There is no destructor: the owner calls this once for each array, and data is left dangling
  // afterwards.
  void Free() { std::free(data); }
};

struct BuilderPose {
  char name[kHostMeshNameSize];
  float offset[3];
  uint32_t first_rotation;  // in floats
  // Not written to the blob; it is kept so that finishing can compare it with the number of limbs.
  uint32_t rotation_count;  // triples
};

// The blob being written: 4,096 bytes to start, doubling; once a write fails
// the rest are ignored.
struct OutBuffer {
  uint8_t *data;
  size_t size, capacity;
  bool failed;
};

}  // namespace

// The arrays own their memory through malloc-style blocks, which host_mesh_builder_destroy must
// release one by one. textures and texture_first run in parallel: entry i of both describes
// texture i.
struct HostMeshBuilder {
  Grow<HostMeshTexture> textures;  // texels pointer unused; first texel kept below
  Grow<uint32_t> texture_first;
  Grow<HostMeshMaterial> materials;
  Grow<HostMeshTriangle> triangles;
  Grow<HostMeshDisplayList> display_lists;
  Grow<HostMeshLimb> limbs;
  Grow<BuilderPose> poses;
  Grow<uint32_t> texels;
  Grow<float> rotations;
  // An index rather than a pointer, because display_lists may move when it grows; -1 until the
  // first list begins.
  int current_display_list = -1;
  float model_scale = 1.0f;
  bool out_of_memory = false;
};

namespace {

// Appends one record, or sets the builder's lasting out_of_memory flag. The value must not live
// inside the same array, since Reserve may free the block it refers to before it is copied.
template <typename T>
bool Push(HostMeshBuilder *b, Grow<T> *g, const T &value) {
  if (!g->Reserve(g->count + 1)) {
    b->out_of_memory = true;
    return false;
  }
  g->data[g->count++] = value;
  return true;
}

// The sticky failed flag lets the caller emit a whole blob without testing each write and look at
// the result once at the end.
void out_bytes(OutBuffer *o, const void *bytes, size_t length) {
  if (o->failed) return;
  if (o->size + length > o->capacity) {
    size_t cap = o->capacity ? o->capacity : 4096;
    while (cap < o->size + length) cap *= 2;
    uint8_t *grown = static_cast<uint8_t *>(std::realloc(o->data, cap));
    if (!grown) {
      o->failed = true;
      return;
    }
    o->data = grown;
    o->capacity = cap;
  }
  std::memcpy(o->data + o->size, bytes, length);
  o->size += length;
}

// Bytes are laid down lowest first whatever the machine's own order. Signed fields pass through
// here too, so -1 is stored as FF FF FF FF.
void out_u32(OutBuffer *o, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  out_bytes(o, b, 4);
}

void out_f32(OutBuffer *o, float f) {
  uint32_t bits;
  // Copies the bit pattern; a numeric conversion would drop the fraction.
  std::memcpy(&bits, &f, 4);
  out_u32(o, bits);
}

void out_u16(OutBuffer *o, uint16_t v) {
  const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  out_bytes(o, b, 2);
}

// Names are stored NUL-padded and cut to 31 characters.
void CopyName(char out[kHostMeshNameSize], const char *name) {
  std::memset(out, 0, kHostMeshNameSize);
  std::memcpy(out, name, strnlen(name, kHostMeshNameSize - 1));
}

// Returns false so that callers can set the message and hand back 0 in one statement.
bool Fail(const char **message, const char *text) {
  if (message) *message = text;
  return false;
}

}  // namespace

HostMeshBuilder *host_mesh_builder_create() {
  HostMeshBuilder *b = new (std::nothrow) HostMeshBuilder();
  if (!b) return nullptr;
  b->current_display_list = -1;
  b->model_scale = 1.0f;
  return b;
}

void host_mesh_builder_destroy(HostMeshBuilder *b) {
  if (!b) return;
  b->textures.Free();
  b->texture_first.Free();
  b->materials.Free();
  b->triangles.Free();
  b->display_lists.Free();
  b->limbs.Free();
  b->poses.Free();
  b->texels.Free();
  b->rotations.Free();
  delete b;
}

// Returns the index of an identical texture when one exists, so repeated adds cost no space.
// Identical means the same size, wrap modes, masks and texels.
int host_mesh_builder_add_texture(HostMeshBuilder *b, uint16_t width, uint16_t height, uint8_t wrap_s, uint8_t wrap_t,
                                  uint8_t mask_s, uint8_t mask_t, const uint32_t *texels) {
  if (!b || !texels || width < 1 || width > kHostMeshTextureMaxSide || height < 1 || height > kHostMeshTextureMaxSide)
    return -1;
  const size_t n = size_t(width) * height;
  for (size_t i = 0; i < b->textures.count; i++) {
    const HostMeshTexture &t = b->textures.data[i];
    if (t.width == width && t.height == height && t.wrap_s == wrap_s && t.wrap_t == wrap_t && t.mask_s == mask_s &&
        t.mask_t == mask_t && std::memcmp(b->texels.data + b->texture_first.data[i], texels, n * 4) == 0)
      return int(i);
  }
  // All three arrays are grown before any is changed, so a failure leaves their counts in step.
  // The UINT32_MAX limit keeps the first-texel index within its 32-bit field.
  if (b->texels.count + n > UINT32_MAX || !b->texels.Reserve(b->texels.count + n) ||
      !b->texture_first.Reserve(b->texture_first.count + 1) || !b->textures.Reserve(b->textures.count + 1)) {
    b->out_of_memory = true;
    return -1;
  }
  const uint32_t first = uint32_t(b->texels.count);
  std::memcpy(b->texels.data + first, texels, n * 4);
  b->texels.count += n;
  b->texture_first.data[b->texture_first.count++] = first;
  b->textures.data[b->textures.count++] = HostMeshTexture{width, height, wrap_s, wrap_t, mask_s, mask_t, nullptr};
  return int(b->textures.count - 1);
}

int host_mesh_builder_add_material(HostMeshBuilder *b, uint32_t flags, int texture, const uint8_t color1[4],
                                   const uint8_t color2[4]) {
  if (!b) return -1;
  // Bit 0 marks a textured material. Without it the texture index is forced to -1, so two
  // untextured materials that differ only in the index passed still merge below.
  if (!(flags & 1)) {
    texture = -1;
  } else if (texture < 0 || size_t(texture) >= b->textures.count) {
    return -1;
  }
  HostMeshMaterial m{};
  m.flags = flags;
  m.texture = texture;
  static const uint8_t kWhite[4] = {255, 255, 255, 255};
  std::memcpy(m.color1, color1 ? color1 : kWhite, 4);
  std::memcpy(m.color2, color2 ? color2 : kWhite, 4);
  // A bytewise comparison works because the 16-byte record has no padding.
  for (size_t i = 0; i < b->materials.count; i++)
    if (std::memcmp(&b->materials.data[i], &m, sizeof(m)) == 0) return int(i);
  return Push(b, &b->materials, m) ? int(b->materials.count - 1) : -1;
}

int host_mesh_builder_begin_display_list(HostMeshBuilder *b, const char *name) {
  if (!b || !name || !*name) return -1;
  HostMeshDisplayList dl{};
  CopyName(dl.name, name);
  // Compared as stored (cut to 31 characters), so no two lists end up with one name.
  for (size_t i = 0; i < b->display_lists.count; i++)
    if (std::strncmp(b->display_lists.data[i].name, dl.name, kHostMeshNameSize) == 0) return -1;
  // A list is a run of consecutive triangles, so beginning one ends the previous list for good. If
  // the first list took 10 triangles, the second gets first = 10. A refused name leaves the
  // current list unchanged.
  dl.first = uint32_t(b->triangles.count);
  dl.count = 0;
  if (!Push(b, &b->display_lists, dl)) return -1;
  b->current_display_list = int(b->display_lists.count - 1);
  return b->current_display_list;
}

int host_mesh_builder_add_triangle(HostMeshBuilder *b, int material, const HostMeshVertex *v0, const HostMeshVertex *v1,
                                   const HostMeshVertex *v2) {
  if (!b || !v0 || !v1 || !v2 || b->current_display_list < 0 || material < 0 || size_t(material) >= b->materials.count)
    return 0;
  HostMeshTriangle t{};
  t.material = uint32_t(material);
  t.v[0] = *v0;
  t.v[1] = *v1;
  t.v[2] = *v2;
  if (!Push(b, &b->triangles, t)) return 0;
  // Counted only after the push succeeded, so the run never covers a triangle that was not stored.
  b->display_lists.data[b->current_display_list].count++;
  return 1;
}

// The display list must already exist, or be -1 for none. The parent is stored unchecked, because
// it may be a limb added later; host_mesh_builder_finish checks its range.
int host_mesh_builder_add_limb(HostMeshBuilder *b, int parent, int display_list, const float translation[3],
                               const float rotation[3]) {
  if (!b || display_list < -1 || display_list >= int64_t(b->display_lists.count)) return -1;
  HostMeshLimb l{};
  l.parent = parent;
  l.display_list = display_list;
  for (int i = 0; i < 3; i++) {
    l.translation[i] = translation ? translation[i] : 0.0f;
    l.rotation[i] = rotation ? rotation[i] : 0.0f;
  }
  return Push(b, &b->limbs, l) ? int(b->limbs.count - 1) : -1;
}

// count is in x, y, z triples and must equal the final number of limbs, which is tested only when
// finishing. Names are compared after cutting, so two that differ only past 31 characters clash.
int host_mesh_builder_add_pose(HostMeshBuilder *b, const char *name, const float offset[3], const float *rotations,
                               uint32_t count) {
  if (!b || !name || !rotations || count == 0) return -1;
  char cut[kHostMeshNameSize];
  CopyName(cut, name);
  for (size_t i = 0; i < b->poses.count; i++)
    if (std::strncmp(b->poses.data[i].name, cut, kHostMeshNameSize) == 0) return -1;
  const size_t floats = size_t(count) * 3;
  if (b->rotations.count + floats > UINT32_MAX || !b->rotations.Reserve(b->rotations.count + floats) ||
      !b->poses.Reserve(b->poses.count + 1)) {
    b->out_of_memory = true;
    return -1;
  }
  BuilderPose p{};
  CopyName(p.name, name);
  for (int i = 0; i < 3; i++) p.offset[i] = offset ? offset[i] : 0.0f;
  // Counted in floats, not triples: with 5 limbs the second pose starts at 15.
  p.first_rotation = uint32_t(b->rotations.count);
  p.rotation_count = count;
  std::memcpy(b->rotations.data + b->rotations.count, rotations, floats * sizeof(float));
  b->rotations.count += floats;
  b->poses.data[b->poses.count++] = p;
  return int(b->poses.count - 1);
}

void host_mesh_builder_set_model_scale(HostMeshBuilder *b, float scale) {
  // The comparison also rejects NaN, so the earlier scale is kept for any value that is not above
  // zero.
  if (b && scale > 0) b->model_scale = scale;
}

// Returns 1 and passes ownership of a realloc-allocated blob to the caller, or returns 0 with a
// constant message and leaves both outputs untouched.
int host_mesh_builder_finish(HostMeshBuilder *b, uint8_t **out_blob, size_t *out_size, const char **message) {
  if (message) *message = nullptr;
  if (!out_blob || !b || !out_size) return Fail(message, "builder: bad arguments");
  if (b->out_of_memory) return Fail(message, "builder: out of memory during construction");
  // Textures and poses may be absent; the other four kinds are required.
  if (!b->triangles.count || !b->display_lists.count || !b->limbs.count || !b->materials.count)
    return Fail(message, "builder: empty mesh");
  const int64_t n_limb = int64_t(b->limbs.count);
  for (size_t i = 0; i < b->limbs.count; i++) {
    const int64_t parent = b->limbs.data[i].parent;
    if (parent == int64_t(i) || parent < -1 || parent >= n_limb) return Fail(message, "builder: limb parent out of range");
  }
  for (size_t i = 0; i < b->poses.count; i++)
    if (b->poses.data[i].rotation_count != b->limbs.count) return Fail(message, "builder: pose limb count mismatch");

  const uint64_t T = b->textures.count, M = b->materials.count, N = b->triangles.count, D = b->display_lists.count,
                 L = b->limbs.count, P = b->poses.count, X = b->texels.count, R = b->rotations.count;
  // Sections follow each other without gaps. With 1 texture, 1 material, 2 triangles and 1 list,
  // materials start at 84 + 12 = 96, triangles at 112, lists at 112 + 176 = 288 and limbs at 328.
  const uint64_t tex_at = kHostMeshHeaderSize, mat_at = tex_at + kHostMeshTextureRecord * T,
                 tri_at = mat_at + kHostMeshMaterialRecord * M, dl_at = tri_at + kHostMeshTriangleRecord * N,
                 limb_at = dl_at + kHostMeshDisplayListRecord * D, pose_at = limb_at + kHostMeshLimbRecord * L,
                 texel_at = pose_at + kHostMeshPoseRecord * P, rot_at = texel_at + 4 * X, total = rot_at + 4 * R;
  // Offsets are summed in 64 bits and total is the largest, so this one test proves that each fits
  // its 32-bit field.
  if (total > UINT32_MAX) return Fail(message, "builder: size");

  OutBuffer o{};
  out_bytes(&o, "N64MESHB", 8);
  out_u32(&o, 1);
  for (uint64_t c : {T, M, N, D, L, P}) out_u32(&o, uint32_t(c));
  out_f32(&o, b->model_scale);
  for (uint64_t at : {tex_at, mat_at, tri_at, dl_at, limb_at, pose_at}) out_u32(&o, uint32_t(at));
  // The texel and rotation sections are described by byte offset and byte length, whereas texture
  // and pose records index into them by texel and by float.
  out_u32(&o, uint32_t(texel_at));
  out_u32(&o, uint32_t(4 * X));
  out_u32(&o, uint32_t(rot_at));
  out_u32(&o, uint32_t(4 * R));
  out_u32(&o, uint32_t(total));
  for (size_t i = 0; i < T; i++) {
    const HostMeshTexture &t = b->textures.data[i];
    out_u16(&o, t.width);
    out_u16(&o, t.height);
    const uint8_t modes[4] = {t.wrap_s, t.wrap_t, t.mask_s, t.mask_t};
    out_bytes(&o, modes, 4);
    out_u32(&o, b->texture_first.data[i]);
  }
  for (size_t i = 0; i < M; i++) {
    const HostMeshMaterial &m = b->materials.data[i];
    out_u32(&o, m.flags);
    out_u32(&o, uint32_t(m.texture));
    out_bytes(&o, m.color1, 4);
    out_bytes(&o, m.color2, 4);
  }
  for (size_t i = 0; i < N; i++) {
    const HostMeshTriangle &t = b->triangles.data[i];
    out_u32(&o, t.material);
    for (const HostMeshVertex &v : t.v) {
      for (float f : {v.x, v.y, v.z, v.s, v.t}) out_f32(&o, f);
      // The blob puts the reserved zero between normal and colour, unlike the struct in memory, so
      // a vertex cannot be copied whole.
      const uint8_t tail[8] = {uint8_t(v.nx), uint8_t(v.ny), uint8_t(v.nz), 0, v.r, v.g, v.b, v.a};
      out_bytes(&o, tail, 8);
    }
  }
  for (size_t i = 0; i < D; i++) {
    const HostMeshDisplayList &dl = b->display_lists.data[i];
    out_bytes(&o, dl.name, kHostMeshNameSize);
    out_u32(&o, dl.first);
    out_u32(&o, dl.count);
  }
  for (size_t i = 0; i < L; i++) {
    const HostMeshLimb &l = b->limbs.data[i];
    out_u32(&o, uint32_t(l.parent));
    out_u32(&o, uint32_t(l.display_list));
    for (float f : l.translation) out_f32(&o, f);
    for (float f : l.rotation) out_f32(&o, f);
  }
  for (size_t i = 0; i < P; i++) {
    const BuilderPose &p = b->poses.data[i];
    out_bytes(&o, p.name, kHostMeshNameSize);
    for (float f : p.offset) out_f32(&o, f);
    out_u32(&o, p.first_rotation);
  }
  for (size_t i = 0; i < X; i++) out_u32(&o, b->texels.data[i]);
  for (size_t i = 0; i < R; i++) out_f32(&o, b->rotations.data[i]);
  if (o.failed) {
    std::free(o.data);
    return Fail(message, "builder: out of memory");
  }
  // Catches a record writer that no longer matches its size constant, which would make the
  // header's offsets wrong.
  if (o.size != total) {
    std::free(o.data);
    return Fail(message, "builder: size");
  }
  *out_blob = o.data;
  *out_size = o.size;
  return 1;
}

// Counts are taken after merging, so a texture added twice counts once; a null builder gives 0.
int host_mesh_builder_texture_count(const HostMeshBuilder *b) { return b ? int(b->textures.count) : 0; }
int host_mesh_builder_material_count(const HostMeshBuilder *b) { return b ? int(b->materials.count) : 0; }
int host_mesh_builder_triangle_count(const HostMeshBuilder *b) { return b ? int(b->triangles.count) : 0; }
int host_mesh_builder_display_list_count(const HostMeshBuilder *b) { return b ? int(b->display_lists.count) : 0; }
int host_mesh_builder_limb_count(const HostMeshBuilder *b) { return b ? int(b->limbs.count) : 0; }
