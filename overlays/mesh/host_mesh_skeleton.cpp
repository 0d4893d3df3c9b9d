// The skeleton: a pose (or the limbs' own rotations) turned into one placed
// matrix per limb, parents first; and the draw parameters' defaults.
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "overlays/mesh/host_mesh.h"
#include "overlays/mesh/host_mesh_draw.h"

namespace {

const float kIdentity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};

// out = a x b for 3x4 affine matrices (rows first); out may not alias.
void Multiply(const float a[12], const float b[12], float out[12]) {
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 4; c++) {
      float v = a[4 * r] * b[c] + a[4 * r + 1] * b[4 + c] + a[4 * r + 2] * b[8 + c];
      // The bottom row not stored counts as 0 0 0 1, so a's own translation is added to column 3
      // alone.
      if (c == 3) v += a[4 * r + 3];
      out[4 * r + c] = v;
    }
  }
}

// R = Rz Ry Rx for column vectors, angles in degrees.
void Rotation(const float degrees[3], float r[9]) {
  // The x turn acts first, then y, then z. Degrees {0, 0, 90} give the rows 0 -1 0, 1 0 0 and 0 0
  // 1 (up to rounding), which takes +x to +y.
  const float k = float(M_PI) / 180.0f;
  const float cx = std::cos(degrees[0] * k), sx = std::sin(degrees[0] * k);
  const float cy = std::cos(degrees[1] * k), sy = std::sin(degrees[1] * k);
  const float cz = std::cos(degrees[2] * k), sz = std::sin(degrees[2] * k);
  r[0] = cz * cy;
  r[1] = cz * sy * sx - sz * cx;
  r[2] = cz * sy * cx + sz * sx;
  r[3] = sz * cy;
  r[4] = sz * sy * sx + cz * cx;
  r[5] = sz * sy * cx - cz * sx;
  r[6] = -sy;
  r[7] = cy * sx;
  r[8] = cy * cx;
}

}  // namespace

// Scale touches only the 3x3 part; the translation goes into column 3 unscaled, and a null one
// means zero.
void host_mesh_matrix_compose(float out[12], const float rotation[9], float scale, const float translation[3]) {
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 3; c++) out[4 * r + c] = rotation[3 * r + c] * scale;
    out[4 * r + 3] = translation ? translation[r] : 0.0f;
  }
}

void host_mesh_draw_params_init(HostMeshDrawParams *params) {
  if (!params) return;
  std::memset(params, 0, sizeof(*params));
  // -1 fails the pose range test in place_limbs, so the limbs' own rotations are used until a
  // caller picks a pose.
  params->pose = -1;
  std::memcpy(params->model, kIdentity, sizeof(kIdentity));
  params->near = 1.0f;
  params->supersample = 1;
  params->light_dir[2] = -1.0f;
  params->ambient = 1.0f;
  params->diffuse = 0.0f;
  for (float &t : params->tint) t = 1.0f;
}

// Walks limb_order, which must put a parent before its children, since a child multiplies by the
// matrix already written to its parent's entry. out is indexed by limb, not by walk position, so
// it needs room for all the mesh's limbs.
void place_limbs(const HostMeshDrawParams *params, HostMeshLimbPlacement *out) {
  if (!params || !params->mesh || !out) return;
  const HostMesh *m = params->mesh;
  const bool posed = params->pose >= 0 && size_t(params->pose) < m->poses.size();
  const int32_t n_dl = int32_t(m->display_lists.size());
  for (uint32_t index : m->limb_order) {
    const HostMeshLimb &limb = m->limbs[index];
    int32_t dl = limb.display_list;
    float translation[3], rotation[3];
    std::memcpy(translation, limb.translation, sizeof(translation));
    if (posed)
      std::memcpy(rotation, m->poses[size_t(params->pose)].rotations + 3 * size_t(index), sizeof(rotation));
    else
      std::memcpy(rotation, limb.rotation, sizeof(rotation));
    int flag = 1;
    // The hook gets copies, so its changes last for this placement and leave the mesh alone. The
    // display list it picks is range-checked afterwards.
    if (params->limb_hook) flag = params->limb_hook(params->limb_user, int(index), &dl, translation, rotation);
    if (dl < -1 || dl >= n_dl) dl = -1;
    float r[9], local[12];
    Rotation(rotation, r);
    host_mesh_matrix_compose(local, r, 1.0f, translation);
    const float *parent = limb.parent < 0 ? params->model : out[limb.parent].matrix;
    HostMeshLimbPlacement &p = out[index];
    Multiply(parent, local, p.matrix);
    p.display_list = dl;
    // A hidden limb still gets its matrix, because its children are placed from it.
    p.visible = flag != 0 && dl >= 0;
  }
}

// Places the whole skeleton to answer for one limb, so limb_hook runs here too. Returns 0 on a bad
// argument or a failed allocation; a null out_point still gives 1.
int host_mesh_limb_origin(const HostMeshDrawParams *params, int limb, float out_point[3]) {
  if (!params || !params->mesh || limb < 0 || size_t(limb) >= params->mesh->limbs.size()) return 0;
  std::unique_ptr<HostMeshLimbPlacement[]> placed(
      new (std::nothrow) HostMeshLimbPlacement[params->mesh->limbs.size()]);
  if (!placed) return 0;
  place_limbs(params, placed.get());
  if (out_point)
    for (int r = 0; r < 3; r++) out_point[r] = placed[size_t(limb)].matrix[4 * r + 3];
  return 1;
}
