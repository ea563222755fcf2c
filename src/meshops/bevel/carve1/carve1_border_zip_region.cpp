// One border region's rebuild: its boundary loops turned into rails (a run
// region: the carve-line run against the rest of the loop) or loops (a
// closed region, an annulus cut open at a matched pair), filled by the
// zipper or the loop fill.
#include <cmath>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "meshops/bevel/carve1/carve1_border_regions.h"
#include "meshops/bevel/carve1/carve1_border_snap.h"
#include "meshops/bevel/carve1/carve1_border_zip.h"
#include "meshops/bevel/carve1/carve1_loop_fill.h"
#include "meshops/bevel/carve1/carve1_zipper.h"
#include "runtime/heap/heap.h"

namespace brim {
namespace {

// Rebuilds one border region by walking its boundary half-edges into lists of rail points and
// handing them to the zipper or the loop fill. CarveBorder_zip_region picks the path by region
// kind; the other functions prepare its input. Points are collected first with ids and corners
// only, and CarveBorder_fill_rail_geometry must then give them positions and normals before any
// weight, distance or fill uses them. All point lists live in the shared work buffers, so each new
// rail overwrites the one before.
struct HalfEdge {
  uint32_t piece, corner;
};
HalfEdge unpack(uint64_t h) { return HalfEdge{static_cast<uint32_t>(h >> 32), static_cast<uint32_t>(h)}; }

const CarveCorner& start_corner(const CarveState* c, uint64_t h) {
  const HalfEdge e = unpack(h);
  return c->piece_corners[c->piece_first_corner[e.piece] + e.corner];
}
// The corner after the last one of a piece wraps to its first.
const CarveCorner& end_corner(const CarveState* c, uint64_t h) {
  const HalfEdge e = unpack(h);
  return c->piece_corners[c->piece_first_corner[e.piece] + (e.corner + 1) % c->piece_corner_count[e.piece]];
}

// Growing may move the array, so pointers to its earlier elements do not survive a push. On
// failure the count is unchanged.
int32_t push(RailPoint** out, uint32_t* count, uint32_t* capacity, const RailPoint& p) {
  if (!Bevel_grow_buffer(reinterpret_cast<void**>(out), capacity, uint64_t{*count} + 1, sizeof(RailPoint))) return 0;
  (*out)[(*count)++] = p;
  return 1;
}

// Position and normal stay zero until CarveBorder_fill_rail_geometry runs.
RailPoint rail_point(uint32_t point, const CarveCorner& lead, const CarveCorner& trail) {
  RailPoint r{};
  r.point = point;
  r.lead = lead;
  r.trail = trail;
  return r;
}

}  // namespace

int32_t CarveBorder_is_rail_edge(const CarveState* c, const CarveBorder* b, uint64_t half_edge) {
  return CarveBorder_is_c_edge(b, start_corner(c, half_edge).point, end_corner(c, half_edge).point, nullptr);
}

void CarveBorder_fill_rail_geometry(const BevelState* s, RailPoint* points, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    points[i].position = Bevel_point_position(s, points[i].point);
    points[i].normal = s->face_normals[points[i].lead.face];
  }
}

// Appends at *out_count, so a caller wanting a fresh list must pass a count of zero. Indices wrap
// around the loop, and with with_start off a full turn yields each point once, because the last
// edge ends where the first begins.
int32_t CarveBorder_loop_points(const BevelState* s, const CarveState* c, const CarveBorder* b,
                                const uint64_t* half_edges, uint32_t count, uint32_t first, uint32_t steps,
                                int32_t with_start, RailPoint** out, uint32_t* out_count, uint32_t* out_capacity) {
  if (with_start) {
    const uint64_t h = half_edges[first % count];
    const CarveCorner& lead = start_corner(c, h);
    // Each rail point keeps two corners: lead from the half-edge that starts there and trail from
    // the one that ends there, so both neighbouring pieces' corner data stay available.
    if (!push(out, out_count, out_capacity, rail_point(lead.point, lead, end_corner(c, half_edges[(first + count - 1) % count])))) {
      return 0;
    }
  }
  for (uint32_t k = 0; k < steps; ++k) {
    const uint64_t h = half_edges[(first + k) % count];
    uint64_t stop64 = 0;
    if (!CarveBorder_is_c_edge(b, start_corner(c, h).point, end_corner(c, h).point, &stop64)) return 0;
    const uint32_t stop = static_cast<uint32_t>(stop64);
    // The added points before this stop, in their sorted order.
    uint32_t lo = 0, hi = b->added_point_count;
    // Lower bound: with added points at stops 2, 5, 5, 9 and stop 5 wanted, lo ends at 1 and the
    // loop below pushes entries 1 and 2.
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (b->added_points[mid].stop < stop) lo = mid + 1;
      else hi = mid;
    }
    const uint32_t face = c->piece_face[unpack(h).piece];
    for (uint32_t i = lo; i < b->added_point_count && b->added_points[i].stop == stop; ++i) {
      const uint32_t p = b->added_points[i].point;
      // An added point has no corner in any piece, so one is made from the piece's face and its
      // first face corner, and serves as both lead and trail.
      const CarveCorner corner{p, face, s->face_offsets[face], 0.0f, 2};
      if (!push(out, out_count, out_capacity, rail_point(p, corner, corner))) return 0;
    }
    // A dropped stop gives no point, so the rail runs straight on from the point before it to the
    // one after.
    if (b->stop_kind[stop] != 2) {
      const CarveCorner& trail = end_corner(c, h);
      if (!push(out, out_count, out_capacity,
                rail_point(trail.point, start_corner(c, half_edges[(first + k + 1) % count]), trail))) {
        return 0;
      }
    }
  }
  return 1;
}

int32_t CarveBorder_run_rails(const BevelState* s, const CarveState* c, const CarveBorder* b, ZipWork* w,
                              uint32_t region, uint32_t* n_a_out, uint32_t* n_b_out) {
  const uint32_t loop = b->region_first_loop[region];
  const uint64_t* list = b->loop_half_edges + b->loop_offsets[loop];
  const uint32_t count = b->loop_offsets[loop + 1] - b->loop_offsets[loop];
  if (count == 0) return 0;
  uint32_t j = kBevelNone;
  for (uint32_t i = 0; i < count && j == kBevelNone; ++i) {
    // The run starts at a C edge whose predecessor is not one. A loop made only of C edges, or of
    // none, has no such place and fails here.
    if (CarveBorder_is_rail_edge(c, b, list[i]) && !CarveBorder_is_rail_edge(c, b, list[(i + count - 1) % count])) j = i;
  }
  if (j == kBevelNone) return 0;
  uint32_t run = 0;
  while (run < count && CarveBorder_is_rail_edge(c, b, list[(j + run) % count])) ++run;
  uint32_t na = 0;
  if (!CarveBorder_loop_points(s, c, b, list, count, j, run, 1, &w->rail_a, &na, &w->rail_a_capacity)) return 0;
  // Both rails must meet at the run's end. If that last stop was dropped, rail A ends at another
  // point and the region cannot be zipped as a run.
  if (na < 2 || w->rail_a[na - 1].point != start_corner(c, list[(j + run) % count]).point) return 0;
  // The edges outside the run, plus one for the extra end point: a loop of 10 edges with a run of
  // 4 leaves 6 edges and 7 points.
  const uint32_t nb = count - run + 1;
  if (!Bevel_grow_buffer(reinterpret_cast<void**>(&w->rail_b), &w->rail_b_capacity, nb, sizeof(RailPoint))) return 0;
  for (uint32_t k = 0; k < nb; ++k) {
    // Walks backwards from the run's start. With count 10, j 2 and run 4 the indices are 2, 1, 0,
    // 9, 8, 7, 6, the last being the run's end. Adding count twice keeps the unsigned subtraction
    // from going below zero.
    const uint64_t h = list[(j + count * 2 - k) % count];
    const CarveCorner& lead = start_corner(c, h);
    w->rail_b[k] = rail_point(lead.point, lead, end_corner(c, list[(j + count * 2 - k - 1) % count]));
  }
  CarveBorder_fill_rail_geometry(s, w->rail_a, na);
  CarveBorder_fill_rail_geometry(s, w->rail_b, nb);
  *n_a_out = na;
  *n_b_out = nb;
  return 1;
}

// The region's mean width is its area over the rail length: an area of 6 along a rail of 3 gives
// width 2 and weight 0.25. The rail must already have its positions.
double CarveBorder_zip_weight(const BevelState* s, const CarveState* c, const CarveBorder* b, uint32_t region,
                              const RailPoint* rail, uint32_t n) {
  double length = 0;
  for (uint32_t i = 1; i < n; ++i) length += Vec3d_length(Vec3d_sub(rail[i].position, rail[i - 1].position));
  double area = 0;
  for (uint32_t i = b->region_offsets[region]; i < b->region_offsets[region + 1]; ++i) {
    const uint32_t piece = b->region_pieces[i], k = c->piece_corner_count[piece];
    const CarveCorner* pc = c->piece_corners + c->piece_first_corner[piece];
    const Vec3d p0 = Bevel_point_position(s, pc[0].point);
    Vec3d sum{0, 0, 0};
    for (uint32_t j = 2; j < k; ++j) {
      // The fan's cross products are summed as vectors before the length is taken, so in a concave
      // piece the triangles folded the other way subtract instead of adding area.
      sum = Vec3d_add(sum, Vec3d_cross(Vec3d_sub(Bevel_point_position(s, pc[j].point), p0),
                                       Vec3d_sub(Bevel_point_position(s, pc[j - 1].point), p0)));
    }
    area += 0.5 * Vec3d_length(sum);
  }
  double width = length > 0 ? area / length : 0;
  // A region with practically no area would give a huge weight, so the rail's mean edge length
  // stands in: length 8 over 5 points gives 2. The test on n avoids dividing by zero.
  if (width <= length * 1e-9) width = n < 2 ? length : length / (n - 1);
  return width > 0 ? 1 / (width * width) : 1;
}

int32_t CarveBorder_annulus_carve_points(const BevelState* s, const CarveState* c, const CarveBorder* b, ZipWork* w,
                                         uint32_t region, const uint64_t** mesh_list, uint32_t* mesh_count,
                                         uint32_t* n) {
  const uint32_t first = b->region_first_loop[region];
  if (b->region_first_loop[region + 1] - first < 2) return 0;
  // Only the first half-edge is tested, so this relies on a loop of an annulus being C edges
  // throughout; CarveBorder_loop_points fails on any other edge.
  const uint32_t carve_loop =
      CarveBorder_is_rail_edge(c, b, b->loop_half_edges[b->loop_offsets[first]]) ? first : first + 1;
  const uint32_t mesh_loop = carve_loop == first ? first + 1 : first;
  const uint64_t* carve_list = b->loop_half_edges + b->loop_offsets[carve_loop];
  const uint32_t carve_count = b->loop_offsets[carve_loop + 1] - b->loop_offsets[carve_loop];
  *mesh_list = b->loop_half_edges + b->loop_offsets[mesh_loop];
  *mesh_count = b->loop_offsets[mesh_loop + 1] - b->loop_offsets[mesh_loop];
  return CarveBorder_loop_points(s, c, b, carve_list, carve_count, 0, carve_count, 0, &w->loop, n, &w->loop_capacity);
}

int32_t CarveBorder_zip_region(BevelState* s, CarveState* c, CarveBorder* b, ZipWork* w, uint32_t region) {
  const uint32_t face = b->region_face[region];
  const uint32_t first = b->region_first_loop[region];
  const uint8_t kind = b->region_kind[region];
  // region_snap may be null, and then no region counts as snapped.
  const bool snapped = b->region_snap && b->region_snap[region];
  if (kind == 3) {
    uint32_t n = 0;
    const uint64_t* list = b->loop_half_edges + b->loop_offsets[first];
    const uint32_t count = b->loop_offsets[first + 1] - b->loop_offsets[first];
    if (!CarveBorder_loop_points(s, c, b, list, count, 0, count, 0, &w->loop, &n, &w->loop_capacity)) return 0;
    // Fewer than three points left after dropped stops enclose no face.
    if (n <= 2) return 0;
    CarveBorder_fill_rail_geometry(s, w->loop, n);
    return CarveBorder_fill_closed_loop(b, w, w->loop, n, face);
  }
  if (kind == 1) {
    uint32_t na = 0, nb = 0;
    if (!CarveBorder_run_rails(s, c, b, w, region, &na, &nb)) return 0;
    if (snapped) {
      const int32_t r = CarveBorder_snap_region(s, c, b, w, region);
      // 1 and 0 are final; only -1 goes on to the plain zipper. The rails are then built again, as
      // snapping works in the same buffers.
      if (r >= 0) return r;
      if (!CarveBorder_run_rails(s, c, b, w, region, &na, &nb)) return 0;
    }
    const double weight = CarveBorder_zip_weight(s, c, b, region, w->rail_a, na);
    if (CarveBorder_zipper(b, w, w->rail_a, na, w->rail_b, nb, face, weight)) return 1;
    // The fallback loop: rail A, then rail B's interior backwards.
    uint32_t n = 0;
    for (uint32_t i = 0; i < na; ++i) {
      if (!push(&w->loop, &n, &w->loop_capacity, w->rail_a[i])) return 0;
    }
    // Skips both ends of rail B, which rail A already holds: with nb 5 the entries pushed are 3,
    // 2, 1.
    for (uint32_t i = nb - 1; i-- > 1;) {
      if (!push(&w->loop, &n, &w->loop_capacity, w->rail_b[i])) return 0;
    }
    ++w->loop_fills;
    w->loop_fill_points += n;
    return CarveBorder_fill_loop(b, w, w->loop, n, face);
  }
  if (kind == 2 && snapped) {
    const int32_t r = CarveBorder_snap_region(s, c, b, w, region);
    if (r >= 0) return r;
  }
  const uint64_t* mesh_list = nullptr;
  uint32_t m = 0, n = 0;
  if (!CarveBorder_annulus_carve_points(s, c, b, w, region, &mesh_list, &m, &n)) return 0;
  if (n <= 2 || m == 0) return 0;
  // Each rail gets one extra slot because the ring is cut open and its first point is repeated at
  // the end.
  if (!Bevel_grow_buffer(reinterpret_cast<void**>(&w->rail_a), &w->rail_a_capacity, uint64_t{n} + 1, sizeof(RailPoint)) ||
      !Bevel_grow_buffer(reinterpret_cast<void**>(&w->rail_b), &w->rail_b_capacity, uint64_t{m} + 1, sizeof(RailPoint))) {
    return 0;
  }
  CarveBorder_fill_rail_geometry(s, w->loop, n);
  const double weight = CarveBorder_zip_weight(s, c, b, region, w->loop, n);
  for (uint32_t quarter = 0; quarter < 4; ++quarter) {
    // Tries four starting points spread around the carve loop, since a cut that fails at one place
    // may work at another: n 10 gives starts 0, 2, 5 and 7. The 64-bit product cannot overflow.
    const uint32_t at = static_cast<uint32_t>(uint64_t{quarter} * n / 4);
    for (uint32_t i = 0; i <= n; ++i) w->rail_a[i] = w->loop[(at + i) % n];
    uint32_t nearest = 0;
    double best = 0;
    for (uint32_t h = 0; h < m; ++h) {
      const double d = Vec3d_length_sq(Vec3d_sub(Bevel_point_position(s, start_corner(c, mesh_list[h]).point),
                                                 w->rail_a[0].position));
      // The cut goes to the mesh point closest to rail A's start, the first one on ties.
      if (h == 0 || d < best) best = d, nearest = h;
    }
    for (uint32_t j = 0; j <= m; ++j) {
      // The mesh loop is read backwards so that rail B runs the same way as rail A. At j equal to
      // m it is back at the nearest point, which closes the ring.
      const uint64_t h = mesh_list[(nearest + uint64_t{m} * 2 - j) % m];
      const CarveCorner& lead = start_corner(c, h);
      w->rail_b[j] = rail_point(lead.point, lead, end_corner(c, mesh_list[(nearest + uint64_t{m} * 2 - j - 1) % m]));
    }
    CarveBorder_fill_rail_geometry(s, w->rail_b, m + 1);
    if (CarveBorder_zipper(b, w, w->rail_a, n + 1, w->rail_b, m + 1, face, weight)) return 1;
  }
  // An annulus has no loop fill to fall back on, so four failed cuts fail the region.
  return 0;
}

}  // namespace brim
