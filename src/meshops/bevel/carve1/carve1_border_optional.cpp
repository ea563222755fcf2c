// The border stage's optional step and sites step: interior rail stops
// that only mark crossings of smooth edges inside one rebuildable region
// become optional, unless the rail's shape needs them (a bounded
// Douglas-Peucker pass); then, per region edge leaving a rail towards the
// region's inside, the optional stop that edge best lands on is a site.
#include "meshops/bevel/carve1/carve1_border_optional.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "geometry/topology/edge_topology.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "meshops/bevel/carve1/carve1_border_regions.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {
namespace {

// Turns rail stops into two sets of marks in the border record: stop_kind 1 for a stop the outline
// can do without, and stop_site 1 for an optional stop chosen as a landing place.
// CarveBorder_optional_points marks the stops of one rail and at once hands that rail to
// CarveBorder_shape_filter, which only takes marks away. CarveBorder_sites reads the marks that
// are left, so it has to run afterwards. Both need the cut's pieces and the region tables filled
// in. Candidates for sites are scored by CarveBorder_landing_fraction and settled by one sort at
// the end.
double distance_to_segment(Vec3d p, Vec3d a, Vec3d b) {
  const Vec3d ab = Vec3d_sub(b, a);
  const double l2 = Vec3d_length_sq(ab);
  // Coinciding ends give t 0, so the result is then the distance to a.
  double t = l2 > 0 ? Vec3d_dot(Vec3d_sub(p, a), ab) / l2 : 0;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return Vec3d_length(Vec3d_sub(p, Vec3d_add(a, Vec3d_scale(ab, t))));
}

// Distance to the endless line through a along d. The division needs a nonzero d, which
// CarveBorder_landing_fraction checks before it calls.
double distance_to_line(Vec3d p, Vec3d a, Vec3d d) {
  const double l2 = Vec3d_length_sq(d);
  const Vec3d ap = Vec3d_sub(p, a);
  return Vec3d_length(Vec3d_sub(ap, Vec3d_scale(d, Vec3d_dot(ap, d) / l2)));
}

// One region edge leaving a rail, keyed by its off-line end. The deviation is the gap between the
// edge's landing fraction and the stop's own, or -1 when the landing is refused.
struct SiteCandidate {
  uint32_t point, segment, stop;
  double deviation;
};

}  // namespace

int32_t CarveBorder_point_is_smooth(const BevelState* s, uint32_t point) {
  const uint32_t* edges = nullptr;
  uint32_t n = 0;
  if (!EdgeTopology_vertex_edges(s->topology, point, &edges, &n) || n == 0) return 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (!CarveBorder_edge_is_smooth(s, edges[i])) return 0;
  }
  return 1;
}

// Edits stop_kind in place. Each stretch lies between two anchors a and e, which are stops that
// are not optional or the rail's ends; a stop set back to 0 becomes an anchor for the ranges on
// both sides of it.
void CarveBorder_shape_filter(const BevelState* s, const CarveState* c, CarveBorder* b, uint32_t segment) {
  const CarveSegment& g = c->segments[segment];
  const uint32_t n = g.stop_count, f = g.first_stop;
  // With 4 segments and a carve_snap of 0.01 this is 0.016.
  const double tolerance = 0.4 * s->segments * s->carve_snap;
  uint8_t* kind = b->stop_kind + f;
  auto position = [&](uint32_t k) { return c->stops[f + k].location.position; };
  for (uint32_t a = 0; a + 1 < n;) {
    uint32_t e = a + 1;
    while (e < n - 1 && kind[e] == 1) ++e;
    if (e > a + 1) {
      uint32_t stack[64][2];
      uint32_t depth = 0;
      stack[depth][0] = a, stack[depth][1] = e, ++depth;
      while (depth > 0) {
        --depth;
        const uint32_t i = stack[depth][0], j = stack[depth][1];
        // The popped range sat in the last slot, 63, and its two halves would need slots 63 and
        // 64.
        if (depth == 63) {
          // No room to split further: the range keeps all its stops.
          for (uint32_t k = i + 1; k < j; ++k) kind[k] = 0;
          continue;
        }
        // Starting at the tolerance means that only a stop strictly farther away is picked; when
        // there is none, the whole range stays optional.
        double farthest = tolerance;
        uint32_t at = kBevelNone;
        for (uint32_t k = i + 1; k < j; ++k) {
          const double d = distance_to_segment(position(k), position(i), position(j));
          if (d > farthest) farthest = d, at = k;
        }
        if (at == kBevelNone) continue;
        kind[at] = 0;
        stack[depth][0] = i, stack[depth][1] = at, ++depth;
        stack[depth][0] = at, stack[depth][1] = j, ++depth;
      }
    }
    a = e;
  }
}

// A stop becomes optional only by passing all the tests below. The counters note the first test
// that failed and serve the debug print alone. A stop_region written here stays set even if the
// shape filter clears the mark again.
void CarveBorder_optional_points(BevelState* s, CarveState* c, CarveBorder* b) {
  const bool debug = Os_env_is_set("BRIM_BEVEL_BORDER_DEBUG");
  enum { kShared, kHardEdge, kHardVertex, kOther, kKeptFace, kNoRegion, kSplit, kOptional, kCounts };
  uint32_t count[kCounts] = {};
  for (uint32_t i = 0; i < c->segment_count; ++i) {
    const CarveSegment& g = c->segments[i];
    if (g.span == kBevelNone || g.stop_count <= 2) continue;
    for (uint32_t k = g.first_stop + 1; k + 1 < g.first_stop + g.stop_count; ++k) {
      const CarveStop& st = c->stops[k];
      const uint32_t p = st.point;
      // Exactly one stop may use the point: flags 5 (also a rail's stop) pass, flags 7 (a second
      // stop as well) do not.
      if (!(p < b->point_flag_count && (b->point_flags[p] & 3) == 1)) {
        ++count[kShared];
        continue;
      }
      const uint32_t* faces = nullptr;
      uint32_t nf = 0;
      if (st.location.kind == kCarveOnEdge) {
        if (p < s->mesh_point_count) {
          ++count[kOther];
          continue;
        }
        if (!CarveBorder_edge_is_smooth(s, st.location.index)) {
          ++count[kHardEdge];
          continue;
        }
        EdgeTopology_edge_faces(s->topology, st.location.index, &faces, &nf);
      } else if (st.location.kind == kCarveAtPoint && p < s->mesh_point_count) {
        if (!CarveBorder_point_is_smooth(s, p) || !EdgeTopology_vertex_faces(s->topology, p, &faces, &nf)) {
          ++count[kHardVertex];
          continue;
        }
      } else {
        ++count[kOther];
        continue;
      }
      uint32_t region = kBevelNone;
      bool passed = true;
      for (uint32_t fi = 0; fi < nf && passed; ++fi) {
        const uint32_t f = faces[fi];
        if (c->face_first_piece[f] == kBevelNone) {
          // A face without pieces rules the stop out, unless its label is 2; then it is passed
          // over.
          if (c->face_label[f] != 2) ++count[kKeptFace], passed = false;
          continue;
        }
        for (uint32_t piece = c->face_first_piece[f]; piece < c->face_first_piece[f] + c->face_piece_count[f] && passed;
             ++piece) {
          if (c->piece_label[piece] != 1) continue;
          const CarveCorner* pc = c->piece_corners + c->piece_first_corner[piece];
          bool has = false;
          for (uint32_t j = 0; j < c->piece_corner_count[piece] && !has; ++j) has = pc[j].point == p;
          if (!has) continue;
          // The first label 1 piece holding the point sets the region and later ones must agree
          // with it. The test for kBevelNone comes first because a piece outside the border list
          // has no region to look up.
          const uint32_t bp = b->piece_border[piece];
          if (bp == kBevelNone || b->region_kind[b->border_region[bp]] == 0) {
            ++count[kNoRegion], passed = false;
          } else if (region == kBevelNone) {
            region = b->border_region[bp];
          } else if (region != b->border_region[bp]) {
            ++count[kSplit], passed = false;
          }
        }
      }
      // The region is still unset when no label 1 piece around the stop holds its point; such a
      // stop stays plain.
      if (!passed || region == kBevelNone) continue;
      ++count[kOptional];
      b->stop_kind[k] = 1;
      b->stop_region[k] = region;
    }
    // Has to wait until the whole rail is marked, since the filter measures each stretch between
    // its two anchors.
    CarveBorder_shape_filter(s, c, b, i);
  }
  if (debug) {
    uint32_t after = 0;
    for (uint32_t k = 0; k < c->stop_count; ++k) after += b->stop_kind[k] == 1;
    std::fprintf(stderr,
                 "border optional: shared %u, hard edge %u, hard vertex %u, other %u, kept face %u, no/invalid region "
                 "%u, split regions %u, optional %u (%u after shape)\n",
                 count[kShared], count[kHardEdge], count[kHardVertex], count[kOther], count[kKeptFace],
                 count[kNoRegion], count[kSplit], count[kOptional], after);
  }
}

double CarveBorder_landing_fraction(const BevelState* s, const CarveState* c, uint32_t segment, Vec3d off_line,
                                    Vec3d rail_point) {
  const CarveSegment& g = c->segments[segment];
  const Vec3d start = Bevel_point_position(s, c->span_start_point[g.span]);
  const Vec3d d = Vec3d_sub(Bevel_point_position(s, c->span_end_point[g.span]), start);
  if (Vec3d_length_sq(d) <= 1e-24) return -1;
  const Vec3d first = c->stops[g.first_stop].location.position;
  const Vec3d h = Vec3d_sub(c->stops[g.first_stop + g.stop_count - 1].location.position, first);
  if (Vec3d_length_sq(h) <= 1e-24) return -1;
  const double r = distance_to_line(rail_point, start, d), o = distance_to_line(off_line, start, d);
  // Taking the distance to the span's line as falling evenly from o to r along the edge, it
  // reaches 0 after a further r / (o - r) of the edge's length: half the edge for o 3 and r 1. An
  // edge that does not approach the line gets 0 and lands at the rail point itself.
  double k = o - r > 1e-12 ? r / (o - r) : 0;
  // Without the cap, an edge nearly parallel to the span's line would land arbitrarily far away.
  k = std::min(k, 1.0);
  const Vec3d q = Vec3d_add(rail_point, Vec3d_scale(Vec3d_sub(rail_point, off_line), k));
  const double t = Vec3d_dot(Vec3d_sub(q, first), h) / Vec3d_length_sq(h);
  // Flipped for side 1 so that the fractions of both rails count from the span's start. The value
  // is not clamped and can lie outside 0 to 1.
  return g.side == 1 ? 1 - t : t;
}

int32_t CarveBorder_sites(BevelState* s, CarveState* c, CarveBorder* b) {
  b->stop_site = static_cast<uint8_t*>(Heap_calloc_array(c->stop_count ? c->stop_count : 1, 1));
  if (!b->stop_site) return 0;
  CarveBorderTable rail{};
  SiteCandidate* list = nullptr;
  uint32_t count = 0, capacity = 0;
  struct Cleanup {
    CarveBorderTable* table;
    SiteCandidate** list;
    // Works through the address of list because growing can move the block; each return below then
    // frees the current one.
    ~Cleanup() {
      CarveBorderTable_free(table);
      Heap_free(*list);
    }
  } cleanup{&rail, &list};
  if (!CarveBorder_table_init(&rail, c->stop_count)) return 0;
  for (uint32_t i = 0; i < c->segment_count; ++i) {
    const CarveSegment& g = c->segments[i];
    if (g.span == kBevelNone || g.stop_count < 2) continue;
    // A point shared by two rail stops keeps the first of them, as the insert leaves an existing
    // key alone.
    for (uint32_t k = g.first_stop; k < g.first_stop + g.stop_count; ++k) CarveBorder_table_insert(&rail, c->stops[k].point, k);
  }
  for (uint32_t r = 0; r < b->region_count; ++r) {
    if (b->region_kind[r] == 0) continue;
    for (uint32_t i = b->region_offsets[r]; i < b->region_offsets[r + 1]; ++i) {
      // The rail's slots of a piece's points on a rail, asked for two pieces ahead.
      if (i + 2 < b->region_offsets[r + 1]) {
        const uint32_t ahead = b->region_pieces[i + 2];
        const CarveCorner* ac = c->piece_corners + c->piece_first_corner[ahead];
        for (uint32_t j = 0; j < c->piece_corner_count[ahead]; ++j) {
          const uint32_t q = ac[j].point;
          if (q < b->point_flag_count && (b->point_flags[q] & 4)) CarveBorder_table_prefetch(&rail, q);
        }
      }
      const uint32_t piece = b->region_pieces[i], n = c->piece_corner_count[piece];
      const CarveCorner* pc = c->piece_corners + c->piece_first_corner[piece];
      for (uint32_t j = 0; j < n; ++j) {
        const uint32_t ends[2] = {pc[j].point, pc[(j + 1) % n].point};
        for (int dir = 0; dir < 2; ++dir) {
          const uint32_t on = ends[dir], off = ends[1 - dir];
          if (!(on < b->point_flag_count && (b->point_flags[on] & 4))) continue;
          // The far end may not be any stop's point, which drops edges running along a rail or
          // from one rail to another.
          if (off < b->point_flag_count && (b->point_flags[off] & 1)) continue;
          uint64_t stop = 0;
          if (!CarveBorder_table_find(&rail, on, &stop)) continue;
          const uint32_t st = static_cast<uint32_t>(stop), e = b->stop_segment[st];
          const CarveSegment& g = c->segments[e];
          const double fr = CarveBorder_landing_fraction(s, c, e, Bevel_point_position(s, off), Bevel_point_position(s, on));
          const double chord = Vec3d_length(Vec3d_sub(c->stops[g.first_stop + g.stop_count - 1].location.position,
                                                      c->stops[g.first_stop].location.position));
          // The stop's own fraction along the chord, turned round for side 1 below to be
          // comparable with fr.
          double own = chord > 0 ? c->stops[st].fwd / chord : 0;
          if (g.side == 1) own = 1 - own;
          double deviation = std::fabs(fr - own);
          // The landing must keep more than half of the stop's distance to either end: a stop at
          // 0.4 accepts landings between 0.2 and 0.7. For a stop within 0 to 1, the -1 of a
          // degenerate rail fails here too.
          if (!(fr > 0.5 * own && 1 - fr > 0.5 * (1 - own))) deviation = -1;
          if (!Bevel_grow_buffer(reinterpret_cast<void**>(&list), &capacity, uint64_t{count} + 1, sizeof(SiteCandidate))) {
            return 0;
          }
          list[count++] = SiteCandidate{off, e, st, deviation};
        }
      }
    }
  }
  // Brings the candidates of one point and rail together, smallest deviation first, with the stop
  // index settling ties. A refused candidate's -1 sorts ahead of the accepted ones, so it leaves
  // its group without a site.
  std::sort(list, list + count, [](const SiteCandidate& x, const SiteCandidate& y) {
    if (x.point != y.point) return x.point < y.point;
    if (x.segment != y.segment) return x.segment < y.segment;
    if (x.deviation != y.deviation) return x.deviation < y.deviation;
    return x.stop < y.stop;
  });
  for (uint32_t i = 0; i < count;) {
    const SiteCandidate& best = list[i];
    // Only the head of a group is considered; if its stop is not optional, no runner-up takes its
    // place.
    if (best.deviation >= 0 && b->stop_kind[best.stop] == 1) b->stop_site[best.stop] = 1;
    uint32_t j = i + 1;
    while (j < count && list[j].point == best.point && list[j].segment == best.segment) ++j;
    i = j;
  }
  return 1;
}

}  // namespace brim
