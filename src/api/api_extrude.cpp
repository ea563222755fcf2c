// Geometry handles: face extrusion in place, and copies onto points and
// components.
#include "api/api_geometry_frame.h"
#include "meshops/copies/copies.h"
#include "meshops/extrude/extrude.h"

// Extrudes faces inside the caller's own mesh and builds new meshes from copies of one. An
// extrusion runs within Api_geometry_in_place: it makes a temporary face list, extrudes with it
// and frees it. The plain export is the same path with a null profile. The copying exports that
// return a mesh fill a fresh one through Api_geometry_result, so their source handles are not
// marked stale. The last export copies only the positions, into a new array.
int32_t Vevuvez_Geometry_extrude_faces_profile(Geometry* g, const int32_t* faces, uint64_t count, float distance,
                                               float offset, float inset, int32_t segments,
                                               const Vector2Array* profile) {
  int32_t ok = 1;
  const int32_t r = brim::Api_geometry_in_place(g, [&](brim::Geometry* m) {
    brim::IntArray list;
    brim::PodArray_init(brim::AsPod(&list));
    // A null pointer or a zero count selects no faces by hand; the list is then made from the
    // mesh's face count instead of the caller's buffer.
    const int built = faces && count != 0 ? brim::PodArray_from_buffer(brim::AsPod(&list), faces, count)
                                          : brim::IntArray_from_size(&list, brim::Geometry_face_count(m));
    if (built) {
      // 0 segments is taken as 1.
      const uint32_t n = segments == 0 ? 1u : static_cast<uint32_t>(segments);
      brim::MeshOps_extrude_faces_profile(m, &list, distance, offset, inset, n, brim::Api_vec2(profile));
    } else {
      ok = 0;
    }
    brim::PodArray_free(brim::AsPod(&list));
  });
  // Two failures meet here: r is 0 for a null handle or a throw, ok is 0 when the face list could
  // not be built.
  return r ? ok : 0;
}

int32_t Vevuvez_Geometry_extrude_faces(Geometry* g, const int32_t* faces, uint64_t count, float distance,
                                       float offset, float inset, int32_t segments) {
  return Vevuvez_Geometry_extrude_faces_profile(g, faces, count, distance, offset, inset, segments, nullptr);
}

// ---------------------------------------------------------------- copies

Geometry* Vevuvez_Geometry_copy_to_points(Geometry* g, const VectorArray* positions, const VectorArray* rotations,
                                          const VectorArray* scales, const IntArray* indices) {
  // Only the positions are required; rotations, scales and indices are passed on without a check
  // here.
  if (!g || !positions || brim::VectorArray_length(brim::Api_vec3(positions)) == 0) return nullptr;
  const brim::Geometry* sources[1] = {brim::Api_mesh(g)};
  return brim::Api_geometry_result([&](brim::Geometry* out) {
    // The frame hands over an initialised mesh, which is released before the builder fills it. If
    // the builder throws, the frame frees the same record once more.
    brim::Geometry_free(out);
    brim::MeshOps_copy_to_points(out, sources, 1, brim::Api_vec3(positions), brim::Api_vec3(rotations),
                                 brim::Api_vec3(scales), brim::Api_int(indices));
  });
}

Geometry* Vevuvez_Geometry_copy_to_components(Geometry* mesh, Geometry* target, int32_t kind, int32_t fixed_rotation,
                                              float rx, float ry, float rz, float sx, float sy, float sz,
                                              float rotation_jitter, float scale_jitter, int32_t seed,
                                              const IntArray* components) {
  if (!mesh || !target) return nullptr;
  return brim::Api_geometry_result([&](brim::Geometry* out) {
    brim::Geometry_free(out);
    brim::MeshOps_copy_to_components(out, brim::Api_mesh(mesh), brim::Api_mesh(target), kind, fixed_rotation,
                                     brim::Vec3{rx, ry, rz}, brim::Vec3{sx, sy, sz}, rotation_jitter, scale_jitter,
                                     static_cast<uint32_t>(seed), brim::Api_int(components));
  });
}

VectorArray* Vevuvez_Geometry_copy_positions(const Geometry* g) {
  if (!g) return nullptr;
  // A failed copy still hands out a handle, to an empty array.
  return brim::Api_make_result<brim::VectorArray>([&](brim::VectorArray* r) {
    brim::VectorArray_init(r);
    // Initialising again after a failed copy puts the record back to its starting state for the
    // frame to wrap.
    if (!brim::VectorArray_copy(&brim::Api_mesh(g)->positions, r)) brim::VectorArray_init(r);
    return true;
  });
}
