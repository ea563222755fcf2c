// Frame, Morton-ordered point insertion, quad partners and the three kinds
// of constraints of a card's cut region.
#include "opacity/cut_region/cut_region.h"

#include <algorithm>
#include <cmath>

#include "runtime/arrays/arrays.h"

namespace brim {

namespace {

// Serves both as the index map's answer for a missing key and as the index of records that stand
// for no source point.
constexpr uint32_t kNone = UINT32_MAX;
constexpr double kFrameUnits = 1048576.0;  // 2^20
constexpr double kMortonBias = 2097152.0;  // 2^21
constexpr double kMortonTop = 8388608.0;   // 2^23
constexpr double kPartnerDegrees = 2.0;
constexpr double kPi = 3.14159265358979323846;

// Interleaves the coordinates so that points close together in the frame mostly get close keys. X
// takes bits 0, 3, 6 and so on, and Y takes the bits one above, through the factor 2; every third
// bit stays 0.
uint64_t Morton_key(double X, double Y) {
  auto part = [](double c) {
    // The bias makes slightly negative coordinates positive, and the clamp keeps the cast in
    // range. The top, 2^23, shifted by 3 is 2^20, which fits the 21 bits that get spread.
    // Coordinate 0 becomes 2^21 and then 2^18.
    c = std::min(std::max(c + kMortonBias, 0.0), kMortonTop);
    return uint64_t(c) >> 3;
  };
  return 2 * OpacityCut_spread_bits(part(Y)) | OpacityCut_spread_bits(part(X));
}

// The edge's merged edge points, ascending in parameter.
struct EdgePoints {
  std::vector<uint32_t> order;  // merged points sorted by (edge, t)
  OpacityCutIndexMap first;     // edge -> position in order
};

void Edge_points_of(const OpacityCutCardResult* r, EdgePoints* ep) {
  const size_t n = r->edge_point_edges.size();
  ep->order.resize(n);
  for (uint32_t i = 0; i < n; ++i) ep->order[i] = i;
  // The index breaks ties between equal parameters, so the order is the same on every run even
  // though std::sort is not stable.
  std::sort(ep->order.begin(), ep->order.end(), [&](uint32_t a, uint32_t b) {
    if (r->edge_point_edges[a] != r->edge_point_edges[b]) return r->edge_point_edges[a] < r->edge_point_edges[b];
    if (r->edge_point_parameters[a] != r->edge_point_parameters[b])
      return r->edge_point_parameters[a] < r->edge_point_parameters[b];
    return a < b;
  });
  OpacityCutIndexMap_reset(&ep->first, n);
  // Positions are inserted in rising order and a key keeps its first value, so each edge maps to
  // the start of its run in order.
  for (uint32_t i = 0; i < n; ++i) OpacityCutIndexMap_insert(&ep->first, r->edge_point_edges[ep->order[i]], i);
}

template <class F>
void For_edge_points(const OpacityCutCardResult* r, const EdgePoints& ep, uint32_t edge, F&& f) {
  // The walk starts at the edge's first entry and stops where the edge changes. An edge without
  // points calls f not at all.
  uint32_t i = OpacityCutIndexMap_find(&ep.first, edge);
  if (i == kNone) return;
  for (; i < ep.order.size() && r->edge_point_edges[ep.order[i]] == edge; ++i) f(ep.order[i]);
}

}  // namespace

// Bit i moves to bit 3 * i: 5, binary 101, becomes 1 + 64 = 65. Bits from 21 up are dropped.
uint64_t OpacityCut_spread_bits(uint64_t x) {
  uint64_t out = 0;
  for (int i = 0; i < 21; ++i) out |= ((x >> i) & 1) << (3 * i);
  return out;
}

// Rounding puts points on whole frame units, so points closer than the grid can tell apart get
// identical coordinates. With a scale of 524288, an offset of 0.5 from umin becomes 262144.
double OpacityCut_to_frame_x(const OpacityCutRegion* r, double u) { return std::round((u - r->umin) * r->scale); }
double OpacityCut_to_frame_y(const OpacityCutRegion* r, double v) { return std::round((v - r->vmin) * r->scale); }

void OpacityCut_point_of_ref(const OpacityCutCardRun* run, OpacityCutPointRef ref, double* u, double* v) {
  const Source* s = run->source;
  const OpacityCutCardResult* r = run->result;
  if (ref.kind == 0) {
    *u = s->vertex_x[ref.index], *v = s->vertex_y[ref.index];
  } else if (ref.kind == 1) {
    // An edge point is stored as a fraction from the low vertex to the high one: ends at 2 and 6
    // with t = 0.25 give 3. Step 5 of OpacityCut_build_region relies on this direction.
    const uint32_t e = r->edge_point_edges[ref.index];
    const double t = r->edge_point_parameters[ref.index];
    const uint32_t a = s->edge_low[e], b = s->edge_high[e];
    *u = s->vertex_x[a] + t * (s->vertex_x[b] - s->vertex_x[a]);
    *v = s->vertex_y[a] + t * (s->vertex_y[b] - s->vertex_y[a]);
  } else {
    *u = r->free_point_u[ref.index], *v = r->free_point_v[ref.index];
  }
}

// Gives the triangulation vertex of a ref, inserting it on first use and answering from refs
// afterwards. Different refs may share a vertex when they round to the same place. On failure it
// returns -1 and remembers nothing.
int32_t OpacityCut_vertex_for_ref(OpacityCutRegion* r, OpacityCutPointRef ref) {
  const uint64_t key = OpacityCutPointRef_pack(ref);
  const uint32_t known = OpacityCutIndexMap_find(&r->refs, key);
  if (known != kNone) return int32_t(known);
  double u, v;
  OpacityCut_point_of_ref(r->run, ref, &u, &v);
  const int32_t p = OpacityCutCdt_insert_point(&r->cdt, OpacityCut_to_frame_x(r, u), OpacityCut_to_frame_y(r, v));
  if (p < 0) return -1;
  // Only a new vertex gets a record. If the insertion returned an existing one, the record of the
  // ref that came first stands, while the new ref is still mapped to it below. Gaps in the list
  // are filled with enclosing-vertex records.
  if (size_t(p) >= r->records.size()) {
    OpacityCutVertexRecord filler;
    filler.kind = kOpacityCutEnclosingVertex, filler.index = kNone;
    r->records.resize(size_t(p) + 1, filler);
    OpacityCutVertexRecord& rec = r->records[size_t(p)];
    rec.kind = ref.kind, rec.index = ref.index, rec.u = u, rec.v = v;
  }
  OpacityCutIndexMap_insert(&r->refs, key, uint32_t(p));
  return p;
}

// Brings records level with the triangulation's vertices. Those without a record came from no ref,
// so they get kind 2 without an index, and their position is recovered by undoing the frame: x /
// scale + umin.
void OpacityCut_register_vertices(OpacityCutRegion* r) {
  const size_t n = r->cdt.x.size();
  for (size_t i = r->records.size(); i < n; ++i) {
    OpacityCutVertexRecord rec;
    rec.kind = 2, rec.index = kNone;
    rec.u = r->cdt.x[i] / r->scale + r->umin;
    rec.v = r->cdt.y[i] / r->scale + r->vmin;
    r->records.push_back(rec);
  }
}

void OpacityCut_triangle_normal(const Source* s, uint32_t t, float n[3]) {
  const Geometry* g = s->geometry;
  Vec3 p[3];
  for (int k = 0; k < 3; ++k) {
    // A triangle corner names a corner slot of the geometry, and the slot names the point, so the
    // position takes two lookups.
    const int32_t slot = s->triangles.corners.data[3 * size_t(t) + k];
    p[k] = VectorArray_get(&g->positions, uint64_t(g->corner_points.data[slot]));
  }
  const float ax = p[1].x - p[0].x, ay = p[1].y - p[0].y, az = p[1].z - p[0].z;
  const float bx = p[2].x - p[0].x, by = p[2].y - p[0].y, bz = p[2].z - p[0].z;
  n[0] = ay * bz - az * by, n[1] = az * bx - ax * bz, n[2] = ax * by - ay * bx;
  const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // A triangle with almost no area keeps its near-zero vector instead of being divided by it. Its
  // dot products stay near 0, so it fails the partner test.
  if (len > 1e-30f)
    for (int k = 0; k < 3; ++k) n[k] /= len;
}

// Measured in UV, on squared lengths, which order the same way as lengths. Edge k runs from corner
// k to the next. Ties go to edge 0 before 1 before 2: squares 4, 9, 9 give 1.
int OpacityCut_longest_edge(const Source* s, uint32_t t) {
  const uint32_t* c = &s->corner_vertex[3 * size_t(t)];
  auto d2 = [&](uint32_t a, uint32_t b) {
    const double du = s->vertex_x[b] - s->vertex_x[a], dv = s->vertex_y[b] - s->vertex_y[a];
    return du * du + dv * dv;
  };
  const double e0 = d2(c[0], c[1]), e1 = d2(c[1], c[2]), e2 = d2(c[2], c[0]);
  if (e2 > std::max(e0, e1)) return 2;
  return e0 < e1 ? 1 : 0;
}

void OpacityCut_build_region(OpacityCutCardRun* run, const OpacityCutSnap* snap, OpacityCutRegion* R) {
  const Source* s = run->source;
  const OpacityCutCardResult* res = run->result;
  R->run = run;
  const uint32_t n = uint32_t(res->card_triangles.size());
  // The cut list holds positions in card_triangles, not mesh triangle numbers; cut_flag, partner
  // and the normals below use the same local index.
  R->cut.clear();
  for (uint32_t i = 0; i < n; ++i)
    if (res->cut_flag[i]) R->cut.push_back(i);
  // 1. Frame.
  double umin = 1e300, vmin = 1e300, umax = -1e300, vmax = -1e300;
  auto grow = [&](double u, double v) {
    umin = std::min(umin, u), umax = std::max(umax, u), vmin = std::min(vmin, v), vmax = std::max(vmax, v);
  };
  for (uint32_t i : R->cut)
    for (int k = 0; k < 3; ++k) {
      const uint32_t c = s->corner_vertex[3 * size_t(res->card_triangles[i]) + k];
      grow(s->vertex_x[c], s->vertex_y[c]);
    }
  for (const OpacityCutSegment& g : snap->constraints)
    for (OpacityCutPointRef p : {g.from, g.to}) {
      double u, v;
      OpacityCut_point_of_ref(run, p, &u, &v);
      grow(u, v);
    }
  R->umin = umin, R->vmin = vmin;
  // One scale serves both axes, so shapes keep their proportions: a box of 2 by 0.5 gets 524288
  // and fills 1048576 by 262144 units. The floor of 1e-9 prevents a division by zero when all
  // points coincide.
  R->scale = kFrameUnits / std::max(std::max(umax - umin, vmax - vmin), 1e-9);
  // 2. Enclosing triangle.
  OpacityCutCdt& cdt = R->cdt;
  OpacityCutCdt_clear(&cdt);
  // The slanted side of this triangle is the line x + y = 3 * 2^20. The frame's farthest corner
  // sums to only 2 * 2^20, so every framed point falls strictly inside.
  OpacityCutCdt_add_vertex(&cdt, -kFrameUnits, -kFrameUnits);
  OpacityCutCdt_add_vertex(&cdt, 4 * kFrameUnits, -kFrameUnits);
  OpacityCutCdt_add_vertex(&cdt, -kFrameUnits, 4 * kFrameUnits);
  const int32_t t0 = OpacityCutCdt_add_triangle(&cdt);
  OpacityCutCdt_set_triangle(&cdt, t0, 0, 1, 2, -1, -1, -1, 2, 2, 2, 0, 0, 0);
  OpacityCutVertexRecord enclosing;
  enclosing.kind = kOpacityCutEnclosingVertex, enclosing.index = kNone;
  // The three corners take vertex numbers 0 to 2, and their records keep the list parallel to the
  // triangulation's vertices.
  R->records.assign(3, enclosing);
  R->anomalies = 0;
  // 3. Points in Morton order.
  EdgePoints ep;
  Edge_points_of(res, &ep);
  std::vector<uint32_t> edges;  // distinct edges of the cut triangles, first met first
  {
    OpacityCutIndexMap seen;
    OpacityCutIndexMap_reset(&seen, 3 * uint64_t(R->cut.size()));
    for (uint32_t i : R->cut)
      for (int k = 0; k < 3; ++k) {
        const uint32_t e = s->corner_edge[3 * size_t(res->card_triangles[i]) + k];
        // The insertion returns the value held for the key, which equals the current size only
        // when the edge is new. An edge shared by two cut triangles is thus listed once.
        if (OpacityCutIndexMap_insert(&seen, e, uint32_t(edges.size())) == edges.size()) edges.push_back(e);
      }
  }
  std::vector<std::pair<uint64_t, OpacityCutPointRef>> list;
  list.reserve(3 * R->cut.size() + res->edge_point_edges.size() + 2 * snap->constraints.size());
  // Needs umin, vmin and scale from step 1, because the key is computed from frame coordinates.
  // Repeated refs are welcome in the list; OpacityCut_vertex_for_ref merges them.
  auto add = [&](OpacityCutPointRef p) {
    double u, v;
    OpacityCut_point_of_ref(run, p, &u, &v);
    list.push_back({Morton_key(OpacityCut_to_frame_x(R, u), OpacityCut_to_frame_y(R, v)), p});
  };
  for (uint32_t i : R->cut)
    for (int k = 0; k < 3; ++k) add({0, s->corner_vertex[3 * size_t(res->card_triangles[i]) + k]});
  for (uint32_t e : edges) For_edge_points(res, ep, e, [&](uint32_t q) { add({1, q}); });
  for (const OpacityCutSegment& g : snap->constraints) add(g.from), add(g.to);
  // Sorting makes successive insertions land near each other. Stability matters for points that
  // round to the same place and so have equal keys: mesh corners were listed before edge points
  // and contour ends, so the corner comes first and its record is the one kept.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The map must be emptied before the first vertex is made, since it would otherwise answer with
  // vertex numbers from an earlier region.
  OpacityCutIndexMap_reset(&R->refs, list.size());
  for (const auto& item : list) OpacityCut_vertex_for_ref(R, item.second);
  // 4. Quad partners.
  R->partner.assign(n, -1);
  const float cos_partner = std::cos(float(kPartnerDegrees * kPi / 180.0));
  // Normals are computed for cut triangles only; the rest stay zero, and both sides are checked to
  // be cut before a dot product is taken.
  std::vector<float> normal(3 * size_t(n), 0.0f);
  for (uint32_t i : R->cut) OpacityCut_triangle_normal(s, res->card_triangles[i], &normal[3 * size_t(i)]);
  auto dot = [&](uint32_t a, uint32_t b) {
    const float* p = &normal[3 * size_t(a)];
    const float* q = &normal[3 * size_t(b)];
    return p[0] * q[0] + p[1] * q[1] + p[2] * q[2];
  };
  const int32_t* face = s->triangles.faces.data;
  for (uint32_t i : R->cut) {
    const uint32_t T = res->card_triangles[i];
    const int k = OpacityCut_longest_edge(s, T);
    const uint32_t e = s->corner_edge[3 * size_t(T) + k];
    // The neighbour is whichever of the edge's two triangles is not T. A negative local index
    // means that it is not part of this card run.
    const uint32_t N = s->edge_first[e] == T ? s->edge_second[e] : s->edge_first[e];
    const int32_t j = OpacityCut_local_index(run, N);
    if (j < 0 || !res->cut_flag[size_t(j)]) continue;
    // The edge must be the longest of both triangles. As the remaining tests are symmetric too,
    // partnership is mutual and no triangle has more than one partner.
    if (s->corner_edge[3 * size_t(N) + OpacityCut_longest_edge(s, N)] != e) continue;
    // Two triangles of the same face need no partner, because step 5 already treats them as
    // joined. Slivers are left out on either side.
    if (face[T] == face[N] || s->triangle_sliver[T] || s->triangle_sliver[N]) continue;
    if (dot(i, uint32_t(j)) >= cos_partner) R->partner[i] = j;
  }
  // 5. Mesh edges that stay.
  const double cos_crease = std::cos(run->params->crease_angle * kPi / 180.0);
  std::vector<int32_t> chain;
  for (uint32_t e : edges) {
    const int32_t A = OpacityCut_local_index(run, s->edge_first[e]);
    const int32_t B = OpacityCut_local_index(run, s->edge_second[e]);
    const bool a_cut = A >= 0 && res->cut_flag[size_t(A)], b_cut = B >= 0 && res->cut_flag[size_t(B)];
    uint8_t kind = 0;
    // An edge with one cut side borders the region and is always kept, as kind 2. With both sides
    // cut it is dropped only if they belong together and are flat enough. For a crease angle of 30
    // the limit is about 0.866, so halves folded by 20 degrees (0.94) lose the edge and by 40
    // (0.77) keep it as kind 3.
    if (a_cut != b_cut) {
      kind = 2;
    } else if (a_cut && b_cut) {
      const bool joined = face[s->edge_first[e]] == face[s->edge_second[e]] || R->partner[size_t(A)] == B;
      kind = joined && double(dot(uint32_t(A), uint32_t(B))) >= cos_crease ? 0 : 3;
    }
    if (kind == 0) continue;
    chain.clear();
    // The chain runs from the low vertex to the high one, matching the rising parameters of the
    // edge points. Two points on the edge give four chain entries and three constraints. The refs
    // were inserted in step 3, so these calls normally just look them up.
    chain.push_back(OpacityCut_vertex_for_ref(R, {0, s->edge_low[e]}));
    For_edge_points(res, ep, e, [&](uint32_t q) { chain.push_back(OpacityCut_vertex_for_ref(R, {1, q})); });
    chain.push_back(OpacityCut_vertex_for_ref(R, {0, s->edge_high[e]}));
    for (size_t q = 0; q + 1 < chain.size(); ++q) OpacityCutCdt_insert_constraint(&cdt, chain[q], chain[q + 1], 0, kind);
  }
  // 6. Contour pieces.
  for (const OpacityCutSegment& g : snap->constraints) {
    const int32_t a = OpacityCut_vertex_for_ref(R, g.from), b = OpacityCut_vertex_for_ref(R, g.to);
    // A contour piece with an end that could not be inserted is counted and skipped; the other
    // pieces still go in.
    if (a < 0 || b < 0) {
      ++R->anomalies;
      continue;
    }
    OpacityCutCdt_insert_constraint(&cdt, a, b, 1, 1);
  }
  // 7. Crossings made by the kernel.
  OpacityCut_register_vertices(R);
}

}  // namespace brim
