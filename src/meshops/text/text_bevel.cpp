// The bevel of a glyph: caps and walls welded into one shell, then the
// edges where a wall meets a chosen cap go through the edge bevel.
#include <cmath>

#include "geometry/topology/edge_topology.h"
#include "geometry/weld/weld.h"
#include "meshops/bevel/bevel.h"
#include "meshops/text/text.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

// Welding comes first because the later steps find bevel edges by the faces they share. Each face
// of the welded mesh is then classed as front cap, back cap or wall from its normal alone, and
// edges joining a wall to a requested cap are collected for one bevel call. The mesh is changed in
// place, so a 0 result can leave it already welded; Text_glyph_mesh_cached discards it then.
constexpr double kWeldScale = 1e-5;
constexpr double kCapAlignment = 0.99;

// +1 front cap, -1 back cap, 0 wall, by the face's Newell normal.
int8_t face_class(const Geometry* g, uint32_t f) {
  // Corners of face f run from b up to but not including e; the last one pairs with b to close the
  // loop.
  const int32_t b = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
  double n[3] = {0, 0, 0};
  const VectorArray& p = g->positions;
  for (int32_t c = b; c < e; ++c) {
    const int32_t i = g->corner_points.data[c], j = g->corner_points.data[c + 1 < e ? c + 1 : b];
    const double xi = p.x.data[i], yi = p.y.data[i], zi = p.z.data[i];
    const double xj = p.x.data[j], yj = p.y.data[j], zj = p.z.data[j];
    n[0] += (yi - yj) * (zi + zj);
    n[1] += (zi - zj) * (xi + xj);
    n[2] += (xi - xj) * (yi + yj);
  }
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // The negated tests also catch NaN, so a degenerate face counts as a wall. A cap's normal must
  // lie within about 8 degrees of the Z axis.
  if (!(l > 0.0) || !(std::fabs(n[2]) > kCapAlignment * l)) return 0;
  return n[2] > 0 ? 1 : -1;
}

}  // namespace

int Text_bevel_glyph(Geometry* g, float size, int32_t segments, float profile, int32_t front, int32_t back) {
  // Having nothing to bevel is success; a NaN size ends here too.
  if (!g || !(size > 0.0f) || (!front && !back) || Geometry_face_count(g) == 0) return 1;
  const uint64_t points = Geometry_point_count(g);
  float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  const float* axes[3] = {g->positions.x.data, g->positions.y.data, g->positions.z.data};
  for (uint64_t i = 0; i < points; ++i) {
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::fmin(lo[k], axes[k][i]);
      hi[k] = std::fmax(hi[k], axes[k][i]);
    }
  }
  double diagonal = 0.0;
  for (int k = 0; k < 3; ++k) diagonal += double(hi[k] - lo[k]) * double(hi[k] - lo[k]);
  diagonal = std::sqrt(diagonal);
  // The weld distance grows with the glyph: a diagonal of 2000 font units gives 0.02, and one
  // below 1 gives 0.00001.
  Weld_merge_vertices(g, static_cast<float>(kWeldScale * std::fmax(1.0, diagonal)), 0, nullptr);

  // Counted after the weld, so classes and the topology refer to the same faces.
  const uint64_t faces = Geometry_face_count(g);
  EdgeTopology* t = Geometry_edge_topology(g);
  if (!t) return 0;
  int8_t* classes = static_cast<int8_t*>(Heap_alloc_array(faces ? faces : 1, 1));
  if (!classes) return 0;
  for (uint64_t f = 0; f < faces; ++f) classes[f] = face_class(g, static_cast<uint32_t>(f));
  IntArray edges;
  PodArray_init(AsPod(&edges));
  bool ok = true;
  for (uint32_t e = 0; e < t->edge_count && ok; ++e) {
    const uint32_t* list = nullptr;
    uint32_t count = 0;
    EdgeTopology_edge_faces(t, e, &list, &count);
    if (count != 2) continue;
    const int8_t a = classes[list[0]], b = classes[list[1]];
    // Skips wall-to-wall edges and the edges between triangles inside a cap.
    if ((a == 0) == (b == 0)) continue;
    const int8_t cap = a == 0 ? b : a;
    if ((cap == 1 && front) || (cap == -1 && back)) ok = IntArray_push(&edges, static_cast<int32_t>(e)) != 0;
  }
  Heap_free(classes);
  if (!ok) {
    PodArray_free(AsPod(&edges));
    return 0;
  }
  if (edges.count != 0) {
    BevelOptions o{};
    o.width = size;
    o.segments = static_cast<uint32_t>(segments < 1 ? 1 : segments);
    // NaN would pass through both clamps, so it is tested first and becomes 0.5.
    o.profile = !(profile == profile) ? 0.5f : (profile < 0.0f ? 0.0f : (profile > 1.0f ? 1.0f : profile));
    o.boundary = 0;
    o.clamp = 2;
    o.miter = 3;
    o.edge_weights = nullptr;
    o.outer = 2;
    o.inner = 0;
    o.spread = 0.25f;
    o.carve = 1;
    o.crease_angle = 30.0f;
    // A bevel that runs short of memory leaves the glyph as it was.
    (void)Bevel_apply(g, &edges, &o, nullptr);
  }
  PodArray_free(AsPod(&edges));
  return 1;
}

}  // namespace brim
