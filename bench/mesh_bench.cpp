// Triangles per second of the software mesh rasteriser into a 256 x 224
// picture (the console's frame) at one and at four samples per pixel along
// each axis. The model is a textured, lit sphere-like grid of small triangles
// seen in perspective and covering about half the picture, as a character
// model over the game would; "share_of_16.7ms" is the part of a 60.1 Hz
// frame one draw takes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "overlays/mesh/host_mesh.h"
#include "overlays/mesh/host_mesh_builder.h"
#include "overlays/mesh/host_mesh_draw.h"

namespace {

constexpr double kFrameSeconds = 1.0 / 60.0988;

void Project(void *, float x, float y, float z, float *sx, float *sy) {
  *sx = 128 + 200 * x / z;
  *sy = 112 + 200 * y / z;
}

// A grid of rows x columns quads bent over a half sphere of radius 1 at z = 3.
HostMesh *Sphere(int rows, int columns) {
  HostMeshBuilder *b = host_mesh_builder_create();
  std::vector<uint32_t> texels(16 * 16);
  for (size_t i = 0; i < texels.size(); i++) texels[i] = ((i ^ (i >> 4)) & 1) ? 0xFFE0C080u : 0xFF402010u;
  int tex = host_mesh_builder_add_texture(b, 16, 16, kHostMeshWrapRepeat, kHostMeshWrapRepeat, 0, 0, texels.data());
  int mat = host_mesh_builder_add_material(
      b, kHostMeshFlagTextured | kHostMeshFlagVertexColour | kHostMeshFlagLit | kHostMeshFlagBilinear, tex, nullptr,
      nullptr);
  host_mesh_builder_begin_display_list(b, "body");
  auto vertex = [&](int r, int c) {
    const float theta = float(M_PI) * (float(r) / float(rows) - 0.5f), phi = float(M_PI) * (float(c) / float(columns) - 0.5f);
    HostMeshVertex v{};
    v.x = std::sin(phi) * std::cos(theta);
    v.y = std::sin(theta);
    v.z = -std::cos(phi) * std::cos(theta);
    v.s = float(c) * 2, v.t = float(r) * 2;
    v.nx = int8_t(v.x * 127), v.ny = int8_t(v.y * 127), v.nz = int8_t(v.z * 127);
    v.r = v.g = v.b = v.a = 255;
    return v;
  };
  for (int r = 0; r < rows; r++) {
    for (int c = 0; c < columns; c++) {
      HostMeshVertex a = vertex(r, c), bb = vertex(r, c + 1), cc = vertex(r + 1, c), d = vertex(r + 1, c + 1);
      host_mesh_builder_add_triangle(b, mat, &a, &bb, &cc);
      host_mesh_builder_add_triangle(b, mat, &bb, &d, &cc);
    }
  }
  const float at[3] = {0, 0, 3};
  host_mesh_builder_add_limb(b, -1, 0, at, nullptr);
  uint8_t *blob = nullptr;
  size_t size = 0;
  host_mesh_builder_finish(b, &blob, &size, nullptr);
  host_mesh_builder_destroy(b);
  HostMesh *mesh = host_mesh_load(blob, size, nullptr);
  std::free(blob);
  return mesh;
}

void BM_MeshDraw(benchmark::State &state) {
  const int supersample = int(state.range(0));
  HostMesh *mesh = Sphere(32, 32);  // 2,048 triangles
  if (!mesh) {
    state.SkipWithError("model did not load");
    return;
  }
  std::vector<uint32_t> target(256 * 224, 0xFF204060u);
  HostMeshDrawParams p;
  host_mesh_draw_params_init(&p);
  p.mesh = mesh;
  p.project_fn = Project;
  p.near = 0.1f;
  p.pixels = target.data();
  p.pitch = 256 * 4;
  p.width = 256;
  p.height = 224;
  p.supersample = supersample;
  p.ambient = 0.3f;
  p.diffuse = 0.7f;
  p.light_dir[0] = 0.5f;
  HostMeshDrawStats stats;
  p.stats = &stats;
  for (auto _ : state) benchmark::DoNotOptimize(host_mesh_draw(&p));
  state.SetItemsProcessed(state.iterations() * int64_t(mesh->triangles.size()));
  state.counters["pixels"] = stats.pixels_written;
  state.counters["rasterised"] = stats.triangles_rasterised;
  state.counters["share_of_16.7ms"] = benchmark::Counter(double(state.iterations()) * kFrameSeconds,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  host_mesh_free(mesh);
}
BENCHMARK(BM_MeshDraw)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
