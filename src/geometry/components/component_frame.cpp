// How a component of a mesh is turned, as Euler angles in degrees.
#include "geometry/components/components_internal.h"
#include "geometry/topology/edge_topology.h"
#include "geometry/frame/meshops_frame.h"

namespace brim {

// Chooses the inputs of a frame by component kind, builds the frame and reads it back as Euler
// angles; corners leave early with zero angles.
Vec3 Geometry_component_frame(Geometry* g, uint32_t kind, uint32_t index) {
  if (kind == kComponentCorner) return Vec3{0, 0, 0};
  Mat3 frame;
  if (kind == kComponentEdge) {
    const EdgeTopology* t = g ? Geometry_edge_topology(g) : nullptr;
    // One topology pointer serves both the edge vector and the edge normal, so both read the same
    // edge numbering.
    const Vec3 tangent = MeshOps_edge_vector(g ? &g->positions : nullptr, t, index);
    frame = MeshOps_frame_from_normal_tangent(tangent, g ? Component_edge_normal(g, t, index) : Vec3{0, 0, 1});
  } else if (kind == kComponentFace) {
    frame = MeshOps_frame_from_normal_tangent(MeshOps_face_tangent(g, index), MeshOps_face_normal(g, index));
  } else {
    frame = MeshOps_frame_from_normal(Geometry_component_normal(g, kind, index));
  }
  return Mat3_to_euler_degrees(frame);
}

}  // namespace brim
