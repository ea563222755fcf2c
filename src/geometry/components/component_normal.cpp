// Which way a component of a mesh faces, and how it is turned.
#include <cmath>

#include "geometry/components/components_internal.h"
#include "geometry/frame/meshops_frame.h"
#include "geometry/topology/edge_topology.h"

namespace brim {

namespace {

// Finds a direction by adding the unit normals of the faces around a component and normalising the
// total, so a large face weighs no more than a small one. Points try their stored normal first and
// reach the topology only without one. When a sum cancels or a lookup fails, each kind has its own
// fixed answer, and the frame function builds on these same normals.
float Length_sq(Vec3 v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

// v / |v|; the zero vector stays zero.
Vec3 Normalized(Vec3 v) {
  const float len = std::sqrt(Length_sq(v));
  // A NaN length fails the comparison too and gives zero.
  return len > 0 ? Vec3{v.x / len, v.y / len, v.z / len} : Vec3{0, 0, 0};
}

void Add(Vec3* sum, Vec3 v) {
  sum->x += v.x;
  sum->y += v.y;
  sum->z += v.z;
}

// Left unnormalised for the caller; a face listed twice counts twice.
Vec3 Face_normal_sum(const Geometry* g, const uint32_t* faces, uint32_t count) {
  Vec3 sum{0, 0, 0};
  for (uint32_t i = 0; i < count; ++i) Add(&sum, MeshOps_face_normal(g, faces[i]));
  return sum;
}

Vec3 Shell_normal(Geometry* g, uint32_t shell) {
  Vec3 sum{0, 0, 0};
  const uint64_t n = Component_visit_shell(g, shell, [&](uint32_t face) { Add(&sum, MeshOps_face_normal(g, face)); });
  // The faces of a closed cube cancel exactly, so such a shell faces +Y. The negated comparison
  // also sends a NaN sum to the fallback.
  if (n == 0 || !(Length_sq(sum) > 1e-20f)) return Vec3{0, 1, 0};
  return Normalized(sum);
}

}  // namespace

Vec3 Component_edge_normal(Geometry* g, const EdgeTopology* t, uint32_t edge) {
  const uint32_t* faces = nullptr;
  uint32_t count = 0;
  if (!t || !EdgeTopology_edge_faces(t, edge, &faces, &count)) return Vec3{0, 0, 1};
  // Faces pointing along (0, 0, 1) and (1, 0, 0) give about (0.707, 0, 0.707). Two opposite faces
  // cancel to zero and take the +Z fallback below.
  const Vec3 n = Normalized(Face_normal_sum(g, faces, count));
  return Length_sq(n) > 1e-20f ? n : Vec3{0, 0, 1};
}

Vec3 Geometry_point_normal(Geometry* g, uint32_t point) {
  if (!g || point >= Geometry_point_count(g)) return Vec3{0, 0, 0};
  // A channel shorter than the point count is allowed: points past its end use their faces.
  const uint64_t stored = g->normals.x.data ? g->normals.x.count : 0;
  if (g->has_normals && point < stored) {
    const Vec3 n = VectorArray_get(&g->normals, point);
    const float sq = Length_sq(n);
    // A stored zero normal means "not set": fall back to the faces.
    if (sq > 1e-20f) {
      // A stored length of 1e-8 squares to 1e-16 and returns zero here without trying the faces,
      // while 1e-11 squares to 1e-22 and does fall through to them.
      if (!(sq >= 1e-12f)) return Vec3{0, 0, 0};
      const float len = std::sqrt(sq);
      return Vec3{n.x / len, n.y / len, n.z / len};
    }
  }
  const EdgeTopology* t = Geometry_edge_topology(g);
  const uint32_t* faces = nullptr;
  uint32_t count = 0;
  if (!t || !EdgeTopology_vertex_faces(t, point, &faces, &count)) return Vec3{0, 0, 0};
  return Normalized(Face_normal_sum(g, faces, count));
}

Vec3 Geometry_component_normal(Geometry* g, uint32_t kind, uint32_t index) {
  switch (kind) {
    case kComponentPoint:
      return Geometry_point_normal(g, index);
    case kComponentEdge:
      return g ? Component_edge_normal(g, Geometry_edge_topology(g), index) : Vec3{0, 0, 1};
    case kComponentFace:
      return MeshOps_face_normal(g, index);
    case kComponentShell:
      return Shell_normal(g, index);
    case kComponentCorner:
      return Vec3{0, 0, 0};
    default:
      return Vec3{0, 1, 0};
  }
}

Vec3 Geometry_component_frame(Geometry* g, uint32_t kind, uint32_t index) {
  if (kind == kComponentCorner) return Vec3{0, 0, 0};
  Mat3 frame;
  if (kind == kComponentEdge) {
    const EdgeTopology* t = g ? Geometry_edge_topology(g) : nullptr;
    const Vec3 tangent = MeshOps_edge_vector(g ? &g->positions : nullptr, t, index);
    // The normal is passed second and is kept as Y; the edge direction only steers X.
    frame = MeshOps_frame_from_normal_tangent(tangent, g ? Component_edge_normal(g, t, index) : Vec3{0, 0, 1});
  } else if (kind == kComponentFace) {
    frame = MeshOps_frame_from_normal_tangent(MeshOps_face_tangent(g, index), MeshOps_face_normal(g, index));
  } else {
    // Points, shells and unknown kinds have no tangent to offer, so their turn about the normal
    // comes from a fixed reference axis.
    frame = MeshOps_frame_from_normal(Geometry_component_normal(g, kind, index));
  }
  return Mat3_to_euler_degrees(frame);
}

}  // namespace brim
