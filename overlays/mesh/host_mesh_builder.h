// The mesh builder: assembles a model piece by piece (identical textures and
// materials shared, triangles grouped into named display lists as they come)
// and writes it out as one "N64MESHB" blob for host_mesh_load. It checks what
// only the whole model shows (parents, pose sizes); single values (wrap modes,
// masks, finite floats) are the loader's to check.
#pragma once
#include <cstddef>
#include <cstdint>

#include "overlays/mesh/host_mesh.h"

struct HostMeshBuilder;

// A new, empty builder (model scale 1), or null.
HostMeshBuilder *host_mesh_builder_create();
// Frees the builder (null is fine).
void host_mesh_builder_destroy(HostMeshBuilder *builder);
// Index of the texture (an identical one is reused), or -1. Width and height
// 1 to 1,024; `texels` holds width x height 0xAARRGGBB values, row after row.
int host_mesh_builder_add_texture(HostMeshBuilder *builder, uint16_t width, uint16_t height, uint8_t wrap_s,
                                  uint8_t wrap_t, uint8_t mask_s, uint8_t mask_t, const uint32_t *texels);
// Index of the material (an identical one is reused), or -1. Without flag bit 0
// the texture is -1; with it, it must exist. A null colour is 255, 255, 255, 255.
int host_mesh_builder_add_material(HostMeshBuilder *builder, uint32_t flags, int texture, const uint8_t color1[4],
                                   const uint8_t color2[4]);
// Starts a display list at the current triangle and makes it current; its
// index, or -1 for an empty name or one already used (in its first 32 characters).
int host_mesh_builder_begin_display_list(HostMeshBuilder *builder, const char *name);
// Appends a triangle to the current display list; 1, or 0 without one or
// with an unknown material.
int host_mesh_builder_add_triangle(HostMeshBuilder *builder, int material, const HostMeshVertex *a,
                                   const HostMeshVertex *b, const HostMeshVertex *c);
// Index of the limb, or -1 for an unknown display list (the parent is checked
// by finishing).
int host_mesh_builder_add_limb(HostMeshBuilder *builder, int parent, int display_list, const float translation[3],
                               const float rotation[3]);
// Index of the pose, or -1: `count` rotation triples (degrees), a new name.
int host_mesh_builder_add_pose(HostMeshBuilder *builder, const char *name, const float offset[3],
                               const float *rotations, uint32_t count);
// Taken only when scale > 0.
void host_mesh_builder_set_model_scale(HostMeshBuilder *builder, float scale);
// 1 with a new blob (release it with free) and its size; 0 with a message.
int host_mesh_builder_finish(HostMeshBuilder *builder, uint8_t **out_blob, size_t *out_size, const char **message);

int host_mesh_builder_texture_count(const HostMeshBuilder *builder);
int host_mesh_builder_material_count(const HostMeshBuilder *builder);
int host_mesh_builder_triangle_count(const HostMeshBuilder *builder);
int host_mesh_builder_display_list_count(const HostMeshBuilder *builder);
int host_mesh_builder_limb_count(const HostMeshBuilder *builder);
