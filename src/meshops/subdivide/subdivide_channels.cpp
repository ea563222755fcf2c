// The pass's stencil, the point rules the positions take through it, and
// the new mesh's point normals.
#include "geometry/normals/normals.h"
#include "meshops/subdivide/subdivide_internal.h"

namespace brim {

// Copies pointers and counts, not arrays, so the frame, the maps and any adjacency must outlive
// the stencil.
RebuildStencil Subdivide_stencil(const SubdivFrame& fr, const SubdivPassMaps& maps, int32_t mode) {
  // Value-initialised because the six adjacency lists below are assigned only when the smooth
  // rules apply.
  RebuildStencil s{};
  s.points = fr.points;
  s.faces = fr.faces;
  s.corners = fr.corners;
  s.edges = fr.edges;
  s.offsets = fr.offsets;
  s.corner_points = fr.corner_points;
  s.edge_list = fr.edge_list;
  s.corner_edges = fr.corner_edges;
  s.corner_face = fr.corner_face;
  // Smooth mode without an adjacency falls back to the plain rules instead of failing; this test
  // also guards the dereference below.
  s.smooth = mode == kSubdivSmooth && fr.adjacency;
  if (s.smooth) {
    const SubdivAdjacency& a = *fr.adjacency;
    s.point_corner_offsets = a.point_corner_offsets;
    s.point_corners = a.point_corners;
    s.point_edge_offsets = a.point_edge_offsets;
    s.point_edges = a.point_edges;
    s.edge_corner_offsets = a.edge_corner_offsets;
    s.edge_corners = a.edge_corners;
  }
  s.edge_point = maps.edge_point;
  s.face_point = maps.face_point;
  s.first_face = maps.first_face;
  s.new_offsets = maps.new_offsets;
  return s;
}

void Subdivide_channel(const SubdivFrame& fr, const SubdivPassMaps& maps, int32_t mode, const float* const in[3],
                       float* const out[3]) {
  Rebuild_stencil_points(Subdivide_stencil(fr, maps, mode), in, out);
}

int Subdivide_normals(Geometry* out) {
  VectorArray n = MeshOps_vertex_normals(out);
  // A result without exactly one normal per point is freed here, before the mesh's own channel is
  // touched.
  if (VectorArray_length(&n) != Geometry_point_count(out)) {
    VectorArray_free(&n);
    return 0;
  }
  // The old array must be freed before the struct assignment overwrites its pointer. The
  // assignment hands n's storage to the mesh, so n is not freed on this path.
  VectorArray_free(&out->normals);
  out->normals = n;
  out->has_normals = 1;
  return 1;
}

}  // namespace brim
