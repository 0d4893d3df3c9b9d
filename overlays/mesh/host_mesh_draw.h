// The mesh rasteriser: draws a loaded mesh, placed by its skeleton, into a
// 32-bit picture in software: near-plane clipping, edge functions at sample
// centres, a depth buffer, supersampling and a coverage-weighted resolve.
#pragma once
#include <cstdint>

#include "overlays/mesh/host_mesh.h"

// Material flags.
enum : uint32_t {
  kHostMeshFlagTextured = 0x1,
  kHostMeshFlagVertexColour = 0x2,
  kHostMeshFlagLit = 0x4,  // the vertex colour's red, green, blue become the light
  kHostMeshFlagColour1Rgb = 0x8,
  kHostMeshFlagColour1Alpha = 0x10,
  kHostMeshFlagColour2Rgb = 0x20,
  kHostMeshFlagColour2Alpha = 0x40,
  kHostMeshFlagBlend = 0x80,
  kHostMeshFlagAlphaTest = 0x100,
  kHostMeshFlagCullUnflipped = 0x200,
  kHostMeshFlagCullFlipped = 0x400,
  kHostMeshFlagBilinear = 0x800,
  kHostMeshFlagNoDepthWrite = 0x1000,
  kHostMeshFlagNoDepthTest = 0x2000,
  kHostMeshFlagAdditive = 0x4000,
  kHostMeshFlagColourRamp = 0x8000,  // colour 2 + (colour 1 - colour 2) x the colour
};

constexpr int kHostMeshMaxAttachments = 8;
constexpr int kHostMeshMaxSupersample = 4;

// An extra display list drawn with its own matrix in the same pass.
struct HostMeshAttachment {
  int32_t display_list;  // outside the display lists: skipped
  float matrix[12];  // mesh space to the projection's space, rows first
  float alpha;  // multiplied into the tint's alpha
};
static_assert(sizeof(HostMeshAttachment) == 56, "an attachment is 56 bytes");

// Reset by every draw.
struct HostMeshDrawStats {
  int32_t limbs_drawn;
  int32_t triangles_submitted;
  int32_t triangles_rasterised;
  int32_t pixels_written;
  int32_t min_x, min_y, max_x, max_y;  // of the written target pixels
};

// Draws params->mesh into params->pixels; the number of target pixels written
// (0 when nothing is drawn or an argument is missing).
int host_mesh_draw(const HostMeshDrawParams *params);
