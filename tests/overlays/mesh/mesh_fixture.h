// Small pieces the mesh tests share: vertices, blobs from the builder, byte
// patches at given offsets, and a target picture with an orthographic or a
// perspective projection.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "overlays/mesh/host_mesh.h"
#include "overlays/mesh/host_mesh_builder.h"
#include "overlays/mesh/host_mesh_draw.h"

namespace mesh_test {

inline HostMeshVertex V(float x, float y, float z, float s = 0, float t = 0, uint32_t rgba = 0xFFFFFFFFu) {
  HostMeshVertex v{};
  v.x = x, v.y = y, v.z = z, v.s = s, v.t = t;
  v.r = uint8_t(rgba >> 24), v.g = uint8_t(rgba >> 16), v.b = uint8_t(rgba >> 8), v.a = uint8_t(rgba);
  return v;
}

// Finishes a builder into bytes (and destroys it); fails the test on error.
inline std::vector<uint8_t> Finish(HostMeshBuilder *b) {
  uint8_t *blob = nullptr;
  size_t size = 0;
  const char *message = nullptr;
  EXPECT_EQ(host_mesh_builder_finish(b, &blob, &size, &message), 1) << (message ? message : "");
  std::vector<uint8_t> out(blob, blob + size);
  std::free(blob);
  host_mesh_builder_destroy(b);
  return out;
}

inline void PutU32(std::vector<uint8_t> *blob, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) (*blob)[at + size_t(i)] = uint8_t(v >> (8 * i));
}
inline void PutF32(std::vector<uint8_t> *blob, size_t at, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  PutU32(blob, at, bits);
}
inline uint32_t GetU32(const std::vector<uint8_t> &blob, size_t at) {
  return uint32_t(blob[at]) | uint32_t(blob[at + 1]) << 8 | uint32_t(blob[at + 2]) << 16 | uint32_t(blob[at + 3]) << 24;
}

struct Loaded {
  HostMesh *mesh = nullptr;
  const char *message = nullptr;
  explicit Loaded(const std::vector<uint8_t> &blob) { mesh = host_mesh_load(blob.data(), blob.size(), &message); }
  ~Loaded() { host_mesh_free(mesh); }
};

// Orthographic: a point's x and y are its pixel position.
inline void Ortho(void *, float x, float y, float, float *sx, float *sy) {
  *sx = x;
  *sy = y;
}

// A w x h target of 0xAARRGGBB pixels, all `fill` to start.
struct Target {
  int w, h;
  std::vector<uint32_t> px;
  Target(int width, int height, uint32_t fill = 0xFF000000u) : w(width), h(height), px(size_t(w) * size_t(h), fill) {}
  uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
  // Draw parameters over this target with the orthographic projection.
  HostMeshDrawParams Params(const HostMesh *mesh) {
    HostMeshDrawParams p;
    host_mesh_draw_params_init(&p);
    p.mesh = mesh;
    p.project_fn = Ortho;
    p.pixels = px.data();
    p.pitch = uint64_t(w) * 4;
    p.width = w;
    p.height = h;
    return p;
  }
};

}  // namespace mesh_test
