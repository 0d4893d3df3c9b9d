// The mesh loader: every count, offset, index and float of a blob is checked
// before it is used, in a fixed order, and the first failure is named.
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "overlays/mesh/host_mesh.h"

namespace {

// Assembled byte by byte, so the blob is read as little-endian on any host and from any alignment.
uint32_t U32(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
int32_t I32(const uint8_t *p) { return int32_t(U32(p)); }
uint16_t U16(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
float F32(const uint8_t *p) {
  uint32_t bits = U32(p);
  float f;
  // Copying the bits reinterprets them as a float without breaking the aliasing rules.
  std::memcpy(&f, &bits, 4);
  return f;
}

// Bounds positions and texture coordinates alike; the limit keeps later arithmetic on them away
// from overflow.
bool PlausibleCoordinate(float v) { return std::isfinite(v) && std::fabs(v) <= kHostMeshMaxCoordinate; }

// Header fields, by offset.
enum : size_t {
  kVersion = 8,
  // Six counts of 4 bytes fill 12 to 35, so the scale follows at 36; the six table offsets fill 40
  // to 63 in the same way.
  kCounts = 12,  // textures, materials, triangles, display lists, limbs, poses
  kModelScale = 36,
  kTableOffsets = 40,  // the six tables in the same order
  kTexelOffset = 64,
  kTexelSize = 68,
  kRotationOffset = 72,
  kRotationSize = 76,
  kTotalSize = 80,
};

// Indexed together with the counts and table offsets, so its order must stay that of the header.
const size_t kRecordSizes[6] = {kHostMeshTextureRecord, kHostMeshMaterialRecord, kHostMeshTriangleRecord,
                                kHostMeshDisplayListRecord, kHostMeshLimbRecord, kHostMeshPoseRecord};

void ReadName(char out[kHostMeshNameSize], const uint8_t *p) {
  std::memcpy(out, p, kHostMeshNameSize);
  // The last byte is overwritten, so a name that fills the whole field loses its final character
  // but is still terminated.
  out[kHostMeshNameSize - 1] = 0;
}

// The sum is made in 64 bits: an offset of 0xFFFFFFFC plus a length of 8 would wrap to 4 in 32
// bits and seem to fit. An empty section still needs an aligned offset inside the blob.
bool SectionFits(uint64_t offset, uint64_t length, uint64_t size) { return offset % 4 == 0 && offset + length <= size; }

// Orders the limbs so that every parent comes before its children; the
// message of the failure, or null.
const char *OrderLimbs(HostMesh *m) {
  // Goes over the limbs repeatedly, placing those whose parent is already placed. Parents 2, -1, 1
  // give limbs 1 and 2 in the first pass and limb 0 in the second: order 1, 2, 0. Parents must
  // have been range-checked, because they index the placed array.
  const size_t n = m->limbs.size();
  std::vector<uint8_t> placed(n, 0);
  m->limb_order.clear();
  m->limb_order.reserve(n);
  bool any_root = false;
  for (;;) {
    size_t before = m->limb_order.size();
    for (size_t i = 0; i < n; i++) {
      if (placed[i]) continue;
      int32_t parent = m->limbs[i].parent;
      if (parent == -1 || placed[size_t(parent)]) {
        placed[i] = 1;
        any_root |= parent == -1;
        m->limb_order.push_back(uint32_t(i));
      }
    }
    // A pass that adds nothing would repeat for ever; the limbs left over lie on a cycle or hang
    // below one.
    if (m->limb_order.size() == n || m->limb_order.size() == before) break;
  }
  if (m->limb_order.size() != n) return "host_mesh: limb parent cycle";
  if (!any_root) return "host_mesh: no root limb";
  return nullptr;
}

// Fills a fresh mesh from the blob and returns null or the first failure's message. The caller
// must have made sure that the whole header is present, and must discard the mesh on failure, as
// it may be half filled.
const char *Build(HostMesh *m, const uint8_t *b, size_t size) {
  if (std::memcmp(b, "N64MESHB", 8) != 0) return "host_mesh: bad magic";
  if (U32(b + kVersion) != 1) return "host_mesh: unsupported version";
  uint32_t count[6];
  for (int i = 0; i < 6; i++) {
    count[i] = U32(b + kCounts + 4 * size_t(i));
    // Checked before the counts are multiplied by record sizes or used to allocate.
    if (count[i] > kHostMeshMaxCount) return "host_mesh: count out of range";
  }
  const uint32_t n_tex = count[0], n_mat = count[1], n_tri = count[2], n_dl = count[3], n_limb = count[4],
                 n_pose = count[5];
  if (U32(b + kTotalSize) != size) return "host_mesh: total_size mismatch";
  m->model_scale = F32(b + kModelScale);
  // Zero, negative, infinite and NaN scales are all refused.
  if (!std::isfinite(m->model_scale) || !(m->model_scale > 0)) return "host_mesh: bad model_scale";
  uint32_t table[6];
  for (int i = 0; i < 6; i++) {
    table[i] = U32(b + kTableOffsets + 4 * size_t(i));
    if (!SectionFits(table[i], uint64_t(count[i]) * kRecordSizes[i], size)) return "host_mesh: section out of bounds";
  }
  const uint32_t texel_off = U32(b + kTexelOffset), texel_size = U32(b + kTexelSize);
  const uint32_t rot_off = U32(b + kRotationOffset), rot_size = U32(b + kRotationSize);
  if (texel_size % 4 || !SectionFits(texel_off, texel_size, size)) return "host_mesh: section out of bounds";
  if (rot_size % 4 || !SectionFits(rot_off, rot_size, size)) return "host_mesh: section out of bounds";
  // Textures and poses may be absent; a mesh without them is still drawable.
  if (n_tri == 0 || n_dl == 0 || n_limb == 0 || n_mat == 0) return "host_mesh: empty mesh";

  // The tables are known to fit in the blob by now, so the allocations are in proportion to its
  // size. These sizes are final: textures and poses below keep pointers into texels and rotations,
  // which a later resize would leave dangling.
  try {
    m->textures.resize(n_tex);
    m->materials.resize(n_mat);
    m->triangles.resize(n_tri);
    m->display_lists.resize(n_dl);
    m->limbs.resize(n_limb);
    m->poses.resize(n_pose);
    m->texels.resize(texel_size / 4);
    // A section of 32 bytes holds 8 floats, of which 6 are kept.
    m->rotations.resize(size_t(rot_size / 4) / 3 * 3);  // whole triples only
  } catch (const std::bad_alloc &) {
    return "host_mesh: out of memory";
  }
  for (size_t i = 0; i < m->texels.size(); i++) m->texels[i] = U32(b + texel_off + 4 * i);
  // Copied unchecked; the values that a pose uses are tested for finiteness with that pose.
  for (size_t i = 0; i < m->rotations.size(); i++) m->rotations[i] = F32(b + rot_off + 4 * i);

  for (uint32_t i = 0; i < n_tex; i++) {
    const uint8_t *r = b + table[0] + kHostMeshTextureRecord * i;
    HostMeshTexture &t = m->textures[i];
    t.width = U16(r);
    t.height = U16(r + 2);
    t.wrap_s = r[4];
    t.wrap_t = r[5];
    t.mask_s = r[6];
    t.mask_t = r[7];
    uint32_t first = U32(r + 8);
    // The mask limit bounds the shift the rasteriser makes from it. The texel range is summed in
    // 64 bits, so a large first index cannot wrap past the check.
    if (t.width < 1 || t.width > kHostMeshTextureMaxSide || t.height < 1 || t.height > kHostMeshTextureMaxSide ||
        t.wrap_s > 2 || t.wrap_t > 2 || t.mask_s > kHostMeshMaxMask || t.mask_t > kHostMeshMaxMask ||
        uint64_t(first) + uint64_t(t.width) * t.height > m->texels.size())
      return "host_mesh: invalid texture record";
    t.texels = m->texels.data() + first;
  }
  for (uint32_t i = 0; i < n_mat; i++) {
    const uint8_t *r = b + table[1] + kHostMeshMaterialRecord * i;
    HostMeshMaterial &mat = m->materials[i];
    mat.flags = U32(r);
    mat.texture = I32(r + 4);
    std::memcpy(mat.color1, r + 8, 4);
    std::memcpy(mat.color2, r + 12, 4);
    // The count is widened to a signed 64-bit value because comparing -1 with an unsigned one
    // would turn it into 4294967295. A texture of -1 is accepted only while flag bit 0 is clear.
    if (mat.texture < -1 || mat.texture >= int64_t(n_tex) || ((mat.flags & 1) && mat.texture < 0))
      return "host_mesh: invalid material texture";
  }
  for (uint32_t i = 0; i < n_tri; i++) {
    const uint8_t *r = b + table[2] + kHostMeshTriangleRecord * i;
    HostMeshTriangle &tri = m->triangles[i];
    tri.material = U32(r);
    // DrawList indexes the materials without a test of its own and relies on this one.
    if (tri.material >= n_mat) return "host_mesh: triangle material out of range";
    for (int k = 0; k < 3; k++) {
      const uint8_t *v = r + 4 + kHostMeshVertexRecord * size_t(k);
      HostMeshVertex &out = tri.v[k];
      float f[5];
      for (int j = 0; j < 5; j++) {
        f[j] = F32(v + 4 * size_t(j));
        if (!PlausibleCoordinate(f[j])) return "host_mesh: non-finite vertex";
      }
      out.x = f[0], out.y = f[1], out.z = f[2], out.s = f[3], out.t = f[4];
      // Normals are signed bytes: 0x81 reads as -127, which shading scales to -1.
      out.nx = int8_t(v[20]), out.ny = int8_t(v[21]), out.nz = int8_t(v[22]);
      out.r = v[24], out.g = v[25], out.b = v[26], out.a = v[27];  // one byte down
      out.reserved = 0;
    }
  }
  for (uint32_t i = 0; i < n_dl; i++) {
    const uint8_t *r = b + table[3] + kHostMeshDisplayListRecord * i;
    HostMeshDisplayList &dl = m->display_lists[i];
    ReadName(dl.name, r);
    dl.first = U32(r + 32);
    dl.count = U32(r + 36);
    // An empty list is allowed, even one that starts right at the end of the triangles. Loops over
    // first to first + count depend on this check.
    if (uint64_t(dl.first) + dl.count > n_tri) return "host_mesh: display list range out of bounds";
  }
  for (uint32_t i = 0; i < n_limb; i++) {
    const uint8_t *r = b + table[4] + kHostMeshLimbRecord * i;
    HostMeshLimb &l = m->limbs[i];
    l.parent = I32(r);
    l.display_list = I32(r + 4);
    bool finite = true;
    for (int j = 0; j < 3; j++) {
      l.translation[j] = F32(r + 8 + 4 * size_t(j));
      l.rotation[j] = F32(r + 20 + 4 * size_t(j));
      finite = finite && std::isfinite(l.translation[j]) && std::isfinite(l.rotation[j]);
    }
    // A parent may have a higher index than its child. A limb that is its own parent is refused
    // here; longer cycles are found by OrderLimbs.
    if (l.parent < -1 || l.parent >= int64_t(n_limb) || l.parent == int64_t(i) || l.display_list < -1 ||
        l.display_list >= int64_t(n_dl) || !finite)
      return "host_mesh: invalid limb record";
  }
  try {
    if (const char *failed = OrderLimbs(m)) return failed;
  } catch (const std::bad_alloc &) {
    return "host_mesh: out of memory";
  }
  for (uint32_t i = 0; i < n_pose; i++) {
    const uint8_t *r = b + table[5] + kHostMeshPoseRecord * i;
    HostMeshPose &p = m->poses[i];
    ReadName(p.name, r);
    bool finite = true;
    for (int j = 0; j < 3; j++) {
      p.offset[j] = F32(r + 32 + 4 * size_t(j));
      finite = finite && std::isfinite(p.offset[j]);
    }
    p.first_rotation = U32(r + 44);
    // first_rotation counts floats, not triples, and a pose needs three for each limb. With 2
    // limbs and 12 floats, 6 is accepted (6 + 6 = 12) and 9 is not.
    if (p.first_rotation % 3 || uint64_t(p.first_rotation) + 3 * uint64_t(n_limb) > m->rotations.size() || !finite)
      return "host_mesh: invalid pose record";
    p.rotations = m->rotations.data() + p.first_rotation;
    for (uint32_t k = 0; k < 3 * n_limb; k++)
      if (!std::isfinite(p.rotations[k])) return "host_mesh: non-finite pose rotation";
  }

  // Bounds of the bind pose.
  std::unique_ptr<HostMeshLimbPlacement[]> placed(new (std::nothrow) HostMeshLimbPlacement[n_limb]);
  if (!placed) return "host_mesh: out of memory";
  HostMeshDrawParams params;
  host_mesh_draw_params_init(&params);
  params.mesh = m;
  // Comes after the tables are checked and the limbs ordered, since placing them and the loops
  // below use the indices without testing them again.
  place_limbs(&params, placed.get());
  bool any = false;
  for (uint32_t i = 0; i < n_limb; i++) {
    const HostMeshLimbPlacement &pl = placed[i];
    if (!pl.visible) continue;
    const HostMeshDisplayList &dl = m->display_lists[size_t(pl.display_list)];
    for (uint32_t t = dl.first; t < dl.first + dl.count; t++) {
      for (const HostMeshVertex &v : m->triangles[t].v) {
        const float *x = pl.matrix;
        float p[3];
        for (int r = 0; r < 3; r++) p[r] = x[4 * r] * v.x + x[4 * r + 1] * v.y + x[4 * r + 2] * v.z + x[4 * r + 3];
        for (int r = 0; r < 3; r++) {
          // The first vertex sets both limits on all three axes, because the flag is raised only
          // after its loop. If no visible limb has a triangle, the bounds are not touched here.
          if (!any || p[r] < m->bounds_min[r]) m->bounds_min[r] = p[r];
          if (!any || p[r] > m->bounds_max[r]) m->bounds_max[r] = p[r];
        }
        any = true;
      }
    }
  }
  return nullptr;
}

// Returns the first match, so the lowest index wins among equal names. Stored names are terminated
// within the field, so a longer search name does not match by its beginning.
template <typename T>
int FindByName(const std::vector<T> &items, const char *name) {
  if (!name) return -1;
  for (size_t i = 0; i < items.size(); i++)
    if (std::strncmp(items[i].name, name, kHostMeshNameSize) == 0) return int(i);
  return -1;
}

}  // namespace

// Copies the blob before parsing it, so the caller may release its own afterwards. The message is
// null on success; on failure it is a string constant that must not be freed.
HostMesh *host_mesh_load(const void *blob, size_t size, const char **message) {
  const char *ignored;
  if (!message) message = &ignored;
  *message = nullptr;
  // The lower limit lets Build read the header fields without further tests.
  if (!blob || size < kHostMeshHeaderSize || size > kHostMeshMaxBlob) {
    *message = "host_mesh: blob missing or implausible size";
    return nullptr;
  }
  HostMesh *m = new (std::nothrow) HostMesh();
  if (m) {
    try {
      m->blob.assign(static_cast<const uint8_t *>(blob), static_cast<const uint8_t *>(blob) + size);
    } catch (const std::bad_alloc &) {
      delete m;
      m = nullptr;
    }
  }
  if (!m) {
    *message = "host_mesh: out of memory";
    return nullptr;
  }
  // Parses the mesh's own copy, so the bytes cannot change between a check and the use that relies
  // on it.
  if (const char *failed = Build(m, m->blob.data(), size)) {
    *message = failed;
    delete m;
    return nullptr;
  }
  return m;
}

void host_mesh_free(HostMesh *mesh) { delete mesh; }

int host_mesh_find_display_list(const HostMesh *mesh, const char *name) {
  return mesh ? FindByName(mesh->display_lists, name) : -1;
}

int host_mesh_find_pose(const HostMesh *mesh, const char *name) { return mesh ? FindByName(mesh->poses, name) : -1; }

// Measures the raw vertices in the list's own space, with no limb matrix applied, unlike the
// bounds taken at load. For an unknown or empty list it returns 0 and leaves the outputs
// untouched.
int host_mesh_display_list_bounds(const HostMesh *mesh, int index, float out_min[3], float out_max[3]) {
  if (!mesh || index < 0 || size_t(index) >= mesh->display_lists.size()) return 0;
  const HostMeshDisplayList &dl = mesh->display_lists[size_t(index)];
  if (dl.count == 0) return 0;
  float lo[3], hi[3];
  bool first = true;
  for (uint32_t t = dl.first; t < dl.first + dl.count; t++) {
    for (const HostMeshVertex &v : mesh->triangles[t].v) {
      const float p[3] = {v.x, v.y, v.z};
      for (int r = 0; r < 3; r++) {
        // lo and hi start uninitialised; the flag makes the first vertex fill them before any
        // comparison reads them.
        if (first || p[r] < lo[r]) lo[r] = p[r];
        if (first || p[r] > hi[r]) hi[r] = p[r];
      }
      first = false;
    }
  }
  // Either output may be null when the caller wants just one of them.
  if (out_min) std::memcpy(out_min, lo, sizeof(lo));
  if (out_max) std::memcpy(out_max, hi, sizeof(hi));
  return 1;
}
