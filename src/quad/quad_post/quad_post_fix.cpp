// The field-aligned path's quad repair: hole filling, feature snapping and
// the local searches that keep a move only when the quads around it gain.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "geometry/record/geometry.h"
#include "quad/quad_entry/quad_entry.h"
#include "quad/quad_features/quad_features.h"
#include "quad/quad_post/quad_post.h"
#include "runtime/arrays/arrays.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {

// Working copy of a position in float; edits reach the mesh only through Put.
struct P3 {
  float x, y, z;
};
P3 Add(const P3& a, const P3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
P3 Sub(const P3& a, const P3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
P3 Scale(const P3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
P3 Cross(const P3& a, const P3& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float Dot(const P3& a, const P3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float Length(const P3& a) { return std::sqrt(Dot(a, a)); }

P3 Get(const Geometry* g, uint32_t v) {
  const Vec3 p = VectorArray_get(&g->positions, v);
  return {p.x, p.y, p.z};
}
void Put(Geometry* g, uint32_t v, const P3& p) { VectorArray_set(&g->positions, v, Vec3{p.x, p.y, p.z}); }

bool TreeEmpty(const Bvh* tree) { return tree == nullptr || tree->order.count == 0; }

// The closest point on the tree (no limit), or p without a hit.
P3 ProjectOnto(const Bvh* tree, const P3& p) {
  if (TreeEmpty(tree)) return p;
  const float q[3] = {p.x, p.y, p.z};
  const ClosestHit hit = Bvh_closest_point(tree, q, INFINITY);
  if (!hit.found) return p;
  return {hit.point[0], hit.point[1], hit.point[2]};
}

// The mask wraps k, so k + 1 is the next corner and k + 3 the previous one: for k = 2, k + 3 = 5
// gives corner 1. The index 4 * q holds only for a mesh made purely of quads, which
// QuadRemesh_fix_quads checks first.
uint32_t Corner(const Geometry* g, uint32_t q, uint32_t k) {
  return static_cast<uint32_t>(g->corner_points.data[4 * q + (k & 3u)]);
}

// The stage's state: kinds, incidence and per-quad ratio qualities.
struct Fix {
  Geometry* mesh;
  const Bvh* surface;
  const QuadRemeshProjector* projector;
  double S;
  // Squared limit, so points closer than 1e-4 S count as coincident.
  float coincide2;  // S^2 1e-8
  // Per vertex: 0 moves on the surface, 1 is held to the projector's edges, 2 is a corner that the
  // searches leave in place.
  std::vector<uint8_t> kinds;
  // The quads around v are list[offsets[v]] up to, but without, list[offsets[v + 1]].
  std::vector<uint32_t> offsets, list;
  // Cached per quad; each kept move has to refresh the quads it touches, because StoredMin reads
  // these values instead of the mesh.
  std::vector<double> quality;

  uint32_t points() const { return static_cast<uint32_t>(Geometry_point_count(mesh)); }
  // Points into the two vectors, so it is valid only after BuildIncidence and until either vector
  // is resized.
  QuadRemeshIncidence incidence() const { return {offsets.data(), list.data()}; }

  P3 Project(uint32_t v, const P3& p) const {
    if (kinds[v] == 1) return ProjectOnto(projector ? &projector->edge_bvh : nullptr, p);
    return ProjectOnto(surface, p);
  }
};

// Counting sort of corners by vertex. A quad naming a vertex twice is listed twice for it.
void BuildIncidence(const Geometry* g, std::vector<uint32_t>& offsets, std::vector<uint32_t>& list) {
  const uint32_t n = static_cast<uint32_t>(Geometry_point_count(g));
  const uint32_t q = static_cast<uint32_t>(Geometry_face_count(g));
  offsets.assign(n + 1, 0);
  // Counts go one slot up, so the running sum leaves offsets[v] at the start of v's range.
  for (uint32_t c = 0; c < 4 * q; ++c) ++offsets[static_cast<uint32_t>(g->corner_points.data[c]) + 1];
  for (uint32_t v = 0; v < n; ++v) offsets[v + 1] += offsets[v];
  list.assign(4 * static_cast<size_t>(q), 0);
  // A separate cursor per vertex keeps offsets intact while the list fills. Corner 9, for example,
  // is filed as quad 9 / 4 = 2.
  std::vector<uint32_t> fill(offsets.begin(), offsets.end() - 1);
  for (uint32_t c = 0; c < 4 * q; ++c) list[fill[static_cast<uint32_t>(g->corner_points.data[c])]++] = c / 4;
}

// Smallest ratio quality of v's quads at the current positions (1 without).
double FreshMin(const Geometry* g, const QuadRemeshIncidence& in, uint32_t v) {
  double m = 1.0;
  for (uint32_t i = in.offsets[v]; i < in.offsets[v + 1]; ++i) m = std::min(m, QuadRemesh_face_quality_ratio(g, in.quads[i]));
  return m;
}
// Cached counterpart of FreshMin: the value before a trial move, to which the fresh one is
// compared.
double StoredMin(const QuadRemeshIncidence& in, const double* quality, uint32_t v) {
  double m = 1.0;
  for (uint32_t i = in.offsets[v]; i < in.offsets[v + 1]; ++i) m = std::min(m, quality[in.quads[i]]);
  return m;
}
// Called after a kept move of v, so that the neighbours' next StoredMin sees the change.
void Refresh(const Geometry* g, const QuadRemeshIncidence& in, double* quality, uint32_t v) {
  for (uint32_t i = in.offsets[v]; i < in.offsets[v + 1]; ++i) quality[in.quads[i]] = QuadRemesh_face_quality_ratio(g, in.quads[i]);
}

// Whether p lies within the coincidence distance of a vertex other than
// `self` (a plain scan: it runs only for moves that already gain).
bool Coincides(const Geometry* g, const P3& p, uint32_t self, float limit2) {
  const uint32_t n = static_cast<uint32_t>(Geometry_point_count(g));
  for (uint32_t u = 0; u < n; ++u) {
    if (u == self) continue;
    const P3 d = Sub(Get(g, u), p);
    if (Dot(d, d) < limit2) return true;
  }
  return false;
}

// The searches compare this vector before and after a move: a dot product that is not positive
// means the quad has turned over or lost its area.
P3 AreaVector(const Geometry* g, uint32_t q) {
  float a[3];
  QuadRemesh_quad_area_vector(g, q, a);
  return {a[0], a[1], a[2]};
}

// Projects p by kind: line vertices onto the projector's edges, others
// onto the surface.
P3 ProjectKind(const uint8_t* kinds, const Bvh* surface, const QuadRemeshProjector* projector, uint32_t v, const P3& p) {
  // Same rule as Fix::Project, for callers that hold bare arrays. A line vertex without a
  // projector stays at p.
  if (kinds[v] == 1) return ProjectOnto(projector ? &projector->edge_bvh : nullptr, p);
  return ProjectOnto(surface, p);
}

// Settles the final kind of the marked vertices, in index order, so the first one to reach a
// corner gets it. The quality cache is not filled yet, hence FreshMin.
void SnapFeatures(Fix& f, uint32_t marked) {
  Geometry* g = f.mesh;
  const QuadRemeshIncidence in = f.incidence();
  // Corner positions already given away; two vertices on one corner would coincide.
  std::vector<P3> taken;
  for (uint32_t i = 0; i < marked; ++i) {
    if (f.kinds[i] == 0) continue;
    const P3 p = Get(g, i);
    const float q[3] = {p.x, p.y, p.z};
    ClosestHit corner{}, edge{};
    if (f.projector && !TreeEmpty(&f.projector->corner_bvh)) {
      // Corners are sought within 0.55 S and edges within S: with S = 2 the limits are 1.1 and 2.
      corner = Bvh_closest_point(&f.projector->corner_bvh, q, static_cast<float>(0.55 * f.S));
    }
    if (f.projector && !TreeEmpty(&f.projector->edge_bvh)) {
      edge = Bvh_closest_point(&f.projector->edge_bvh, q, static_cast<float>(f.S));
    }
    uint8_t kind = 0;
    P3 to = p;
    bool free_corner = false;
    if (corner.found) {
      const P3 c{corner.point[0], corner.point[1], corner.point[2]};
      free_corner = true;
      for (const P3& t : taken) {
        const P3 d = Sub(t, c);
        if (Dot(d, d) < f.coincide2) free_corner = false;
      }
      if (free_corner) {
        to = c;
        kind = 2;
        taken.push_back(c);
      }
    }
    // The edge also serves a vertex whose nearest corner is already taken. With neither target,
    // kind stays 0 and the mark is dropped.
    if (!free_corner && edge.found) {
      to = {edge.point[0], edge.point[1], edge.point[2]};
      kind = 1;
    }
    Put(g, i, to);
    f.kinds[i] = kind;
    // A snap that leaves a quad around the vertex below 0.2 is undone and the vertex becomes an
    // ordinary surface vertex. Its corner is the last entry in taken, so popping it frees that
    // corner for a later vertex.
    if (kind != 0 && FreshMin(g, in, i) < 0.2) {
      Put(g, i, p);
      f.kinds[i] = 0;
      if (kind == 2) taken.pop_back();
    }
  }
}

// Moves towards the neighbours' mean, halving the step until the quads
// around the vertex keep enough quality.
void Relax(Fix& f, uint32_t smooth_iterations) {
  // Moves are made in place, so vertices visited later in a pass already see the new positions of
  // earlier ones.
  Geometry* g = f.mesh;
  const QuadRemeshIncidence in = f.incidence();
  // The last six rounds only repair. With smooth_iterations = 10, rounds 0 to 9 smooth and 10 to
  // 15 repair; 100 is cut to 32, giving 38 rounds.
  const uint32_t late = std::min(smooth_iterations, 32u), rounds = late + 6;
  static constexpr float kSteps[4] = {0.5f, 0.25f, 0.125f, 0.0625f};
  for (uint32_t c = 0; c < rounds; ++c) {
    bool moved = false;
    for (uint32_t v = 0; v < f.points(); ++v) {
      // Skipping vertices without quads also keeps k above zero for the division below.
      if (f.kinds[v] == 2 || in.offsets[v] == in.offsets[v + 1]) continue;
      P3 sum{0, 0, 0};
      uint32_t k = 0;
      for (uint32_t i = in.offsets[v]; i < in.offsets[v + 1]; ++i) {
        const uint32_t q = in.quads[i];
        for (uint32_t j = 0; j < 4; ++j) {
          if (Corner(g, q, j) != v) continue;
          // A neighbour shared by two quads is added twice and one on a border edge once, so inner
          // neighbours weigh double. A vertex inside four quads ends with k = 8.
          sum = Add(sum, Add(Get(g, Corner(g, q, j + 3)), Get(g, Corner(g, q, j + 1))));
          k += 2;
        }
      }
      const P3 m = Scale(sum, 1.0f / static_cast<float>(k));
      const double R = StoredMin(in, f.quality.data(), v);
      if (c >= late && R > 0.2) continue;
      const P3 p = Get(g, v);
      for (float t : kSteps) {
        // The step is projected before it is judged, so the quality belongs to the position that
        // would be kept.
        Put(g, v, f.Project(v, Add(p, Scale(Sub(m, p), t))));
        const double w = FreshMin(g, in, v);
        // Smoothing may cost quality, but only down to 0.35: a vertex at 0.6 may fall to 0.35,
        // while one at 0.1 may not fall at all. Late rounds demand a real gain, above 0.10001 in
        // the second case.
        if (w >= std::min(R, 0.35) && (c < late || w > R + 1e-5)) {
          Refresh(g, in, f.quality.data(), v);
          moved = true;
          break;
        }
        // Undo before the next, shorter step; after the last one the vertex is back at its start.
        Put(g, v, p);
      }
    }
    // Late rounds accept a subset of what smoothing rounds accept, so a pass without moves means
    // that no later pass could move anything either.
    if (!moved) break;
  }
}

// Sixteen tangent moves around each vertex of a bad quad.
void DirectionSearch(Fix& f) {
  Geometry* g = f.mesh;
  const QuadRemeshIncidence in = f.incidence();
  // Unit directions in the tangent plane, the four axes first and then the diagonals, in step with
  // kSin.
  static constexpr float kCos[8] = {1, 0, -1, 0, 0.70710677f, -0.70710677f, -0.70710677f, 0.70710677f};
  static constexpr float kSin[8] = {0, 1, 0, -1, 0.70710677f, 0.70710677f, -0.70710677f, -0.70710677f};
  for (uint32_t round = 0; round < 8; ++round) {
    bool improved = false;
    for (uint32_t v = 0; v < f.points(); ++v) {
      if (f.kinds[v] == 2 || in.offsets[v] == in.offsets[v + 1]) continue;
      const double R = StoredMin(in, f.quality.data(), v);
      if (R > 0.2) continue;
      P3 n{0, 0, 0};
      // The summed area vectors give a normal weighted by quad size. If they cancel out there is
      // no tangent plane, and the vertex is skipped.
      for (uint32_t i = in.offsets[v]; i < in.offsets[v + 1]; ++i) n = Add(n, AreaVector(g, in.quads[i]));
      const float len = Length(n);
      if (len < 1e-15f) continue;
      n = Scale(n, 1.0f / len);
      // The helper axis must not be nearly parallel to n, or the cross product would vanish. For n
      // = (0, 0, 1) the y axis is used, giving t1 = (1, 0, 0) and t2 = (0, -1, 0).
      const P3 a = std::fabs(n.z) < 0.8f ? P3{0, 0, 1} : P3{0, 1, 0};
      P3 t1 = Cross(a, n);
      t1 = Scale(t1, 1.0f / Length(t1));
      const P3 t2 = Cross(t1, n);
      const P3 p = Get(g, v);
      P3 best_at = p;
      double best = R;
      for (uint32_t k = 0; k < 16; ++k) {
        // Two rings of eight: k = 0 to 7 steps 0.12 S, k = 8 to 15 steps 0.035 S.
        const float d = static_cast<float>((k < 8 ? 0.12 : 0.035) * f.S);
        const P3 dir = Add(Scale(t1, kCos[k % 8]), Scale(t2, kSin[k % 8]));
        const P3 c = f.Project(v, Add(p, Scale(dir, d)));
        // Projection can land far from the intended step, for instance on another sheet of the
        // surface.
        if (Length(Sub(c, p)) > 0.3 * f.S) continue;
        Put(g, v, c);
        const double F = FreshMin(g, in, v);
        // The gain is tested first so that the scan over all vertices runs rarely. The bar rises
        // with each accepted candidate, so the best of the sixteen wins.
        if (F > best + 1e-5 && !Coincides(g, c, v, f.coincide2)) {
          best = F;
          best_at = c;
        }
      }
      // The mesh still holds the last candidate tried, so this write is needed even when none was
      // better; best_at is then p.
      Put(g, v, best_at);
      if (best > R + 1e-5) {
        Refresh(g, in, f.quality.data(), v);
        improved = true;
      }
    }
    if (!improved) break;
  }
}

// Pulls the corners of a bad quad towards the rectangle of its mid-edge
// frame, whole or in pairs, at 1 to 1/8 of the way.
void FitQuads(Fix& f) {
  Geometry* g = f.mesh;
  const QuadRemeshIncidence in = f.incidence();
  // Bit k moves corner k: 0xF moves all four, the next four masks move the two ends of one side,
  // and 0x5 and 0xA move diagonal pairs.
  static constexpr uint8_t kModes[7] = {0xF, 0x3, 0x6, 0xC, 0x9, 0x5, 0xA};
  static constexpr float kDivisors[4] = {1, 2, 4, 8};
  const uint32_t quads = static_cast<uint32_t>(Geometry_face_count(g));
  std::vector<uint32_t> around;
  std::vector<P3> saved;
  for (uint32_t round = 0; round < 6; ++round) {
    bool improved = false;
    for (uint32_t q = 0; q < quads; ++q) {
      // Written as a negation so that a NaN quality is skipped too.
      if (!(f.quality[q] < 0.1)) continue;
      around.clear();
      for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t v = Corner(g, q, k);
        for (uint32_t i = in.offsets[v]; i < in.offsets[v + 1]; ++i) around.push_back(in.quads[i]);
      }
      // q is collected once per corner and a neighbour across a side twice; each is needed once.
      std::sort(around.begin(), around.end());
      around.erase(std::unique(around.begin(), around.end()), around.end());
      if (around.size() > 128) continue;
      double G = 1.0;
      saved.clear();
      for (uint32_t o : around) {
        G = std::min(G, f.quality[o]);
        // Pushed in the order of around, so saved[i] belongs to around[i] in the turnover test.
        saved.push_back(AreaVector(g, o));
      }
      uint32_t v[4];
      P3 start[4];
      for (uint32_t k = 0; k < 4; ++k) {
        v[k] = Corner(g, q, k);
        start[k] = Get(g, v[k]);
      }
      const P3 c = Scale(Add(Add(start[0], start[1]), Add(start[2], start[3])), 0.25f);
      // e1 and e2 are half the mean of opposite sides. Corners (0,0), (4,0), (4,2), (0,2) give c =
      // (2,1), e1 = (2,0) and e2 = (0,1), and the targets are the corners themselves.
      const P3 e1 = Scale(Add(Sub(start[1], start[0]), Sub(start[2], start[3])), 0.25f);
      P3 e2 = Scale(Add(Sub(start[3], start[0]), Sub(start[2], start[1])), 0.25f);
      const float e11 = Dot(e1, e1);
      const P3 x = Cross(e1, e2);
      // A collapsed side or parallel axes span no rectangle; the test also protects the division
      // by e11.
      if (e11 < 1e-20f || Dot(x, x) < 1e-25f) continue;
      // Removes the part of e2 along e1, which turns a sheared frame into a right-angled one: e1 =
      // (1, 0) and e2 = (0.5, 0.5) leave e2 = (0, 0.5).
      e2 = Sub(e2, Scale(e1, Dot(e2, e1) / e11));
      const P3 target[4] = {Sub(Sub(c, e1), e2), Sub(Add(c, e1), e2), Add(Add(c, e1), e2), Add(Sub(c, e1), e2)};
      P3 best_at[4] = {start[0], start[1], start[2], start[3]};
      double best = G;
      for (uint8_t mode : kModes) {
        for (float d : kDivisors) {
          bool rejected = false;
          // Every trial begins at the original corners, which also clears what a rejected trial
          // has half written.
          for (uint32_t k = 0; k < 4; ++k) Put(g, v[k], start[k]);
          for (uint32_t k = 0; k < 4 && !rejected; ++k) {
            if (!(mode >> k & 1u) || f.kinds[v[k]] == 2) continue;
            const P3 to = f.Project(v[k], Add(start[k], Scale(Sub(target[k], start[k]), 1.0f / d)));
            // One corner going further than S drops the whole trial, not just that corner.
            if (Length(Sub(to, start[k])) > f.S) rejected = true;
            else Put(g, v[k], to);
          }
          if (rejected) continue;
          bool valid = true;
          double e = 1.0;
          for (size_t i = 0; i < around.size() && valid; ++i) {
            // Quads that already had no positive quality may turn over, since that can be their
            // repair; the others must keep their side.
            if (f.quality[around[i]] > 0.0 && Dot(AreaVector(g, around[i]), saved[i]) <= 0.0f) valid = false;
            e = std::min(e, QuadRemesh_face_quality_ratio(g, around[i]));
          }
          if (!valid || !(e > best + 1e-5)) continue;
          bool apart = true;
          // Runs after all corners are placed, so moved corners are tested against each other as
          // well as against the rest of the mesh.
          for (uint32_t k = 0; k < 4 && apart; ++k) {
            if ((mode >> k & 1u) && f.kinds[v[k]] != 2) apart = !Coincides(g, Get(g, v[k]), v[k], f.coincide2);
          }
          if (!apart) continue;
          best = e;
          for (uint32_t k = 0; k < 4; ++k) best_at[k] = Get(g, v[k]);
        }
      }
      // Writes the best trial, or the starting corners if none gained.
      for (uint32_t k = 0; k < 4; ++k) Put(g, v[k], best_at[k]);
      if (best > G + 1e-5) {
        // Up to four vertices moved, so every quad around them is stale, not only q.
        for (uint32_t o : around) f.quality[o] = QuadRemesh_face_quality_ratio(g, o);
        improved = true;
      }
    }
    if (!improved) break;
  }
}

// Fields are left as they were when there are no quads or no points to measure.
void Statistics(const Geometry* g, const Bvh* surface, QuadRemeshStats* stats) {
  if (!stats) return;
  const uint32_t quads = static_cast<uint32_t>(Geometry_face_count(g));
  std::vector<double> q(quads);
  for (uint32_t f = 0; f < quads; ++f) q[f] = QuadRemesh_face_quality(g, f);
  std::sort(q.begin(), q.end());
  if (quads != 0) {
    // With 200 sorted quads the median is q[100] and the first percentile q[1]; up to 100 quads
    // the latter is the worst one.
    stats->quality_median = q[quads / 2];
    stats->quality_p1 = q[(quads - 1) / 100];
  }
  const uint32_t n = static_cast<uint32_t>(Geometry_point_count(g));
  double sum = 0.0, max = 0.0;
  if (!TreeEmpty(surface)) {
    for (uint32_t v = 0; v < n; ++v) {
      const P3 p = Get(g, v);
      const float at[3] = {p.x, p.y, p.z};
      const ClosestHit hit = Bvh_closest_point(surface, at, INFINITY);
      if (!hit.found) continue;
      const P3 d = Sub(P3{hit.point[0], hit.point[1], hit.point[2]}, p);
      const double d2 = static_cast<double>(Dot(d, d));
      sum += d2;
      max = std::max(max, std::sqrt(d2));
    }
  }
  if (n != 0) {
    stats->distance_rms = std::sqrt(sum / n);
    stats->distance_max = max;
  }
}

bool AppendQuad(Geometry* g, const uint32_t c[4]) {
  for (uint32_t k = 0; k < 4; ++k) {
    if (!IntArray_push(&g->corner_points, static_cast<int32_t>(c[k]))) return false;
  }
  // The new end offset is the corner count after the push: the third quad of a mesh appends 12.
  return IntArray_push(&g->face_offsets, static_cast<int32_t>(g->corner_points.count)) != 0;
}

}  // namespace

// Edges used by one quad are chained into loops and each loop is closed with quads. False means an
// edge with three or more uses, a border that does not close, or a loop that is too long or cannot
// be split; holes handled before that stay filled.
bool QuadRemesh_fill_quad_holes(Geometry* mesh, const Bvh* surface_bvh) {
  const uint32_t quads = static_cast<uint32_t>(Geometry_face_count(mesh));
  const uint32_t n = static_cast<uint32_t>(Geometry_point_count(mesh));
  struct Entry {
    uint64_t key;
    uint32_t from, to;
  };
  std::vector<Entry> entries;
  entries.reserve(4 * static_cast<size_t>(quads));
  for (uint32_t q = 0; q < quads; ++q) {
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t a = Corner(mesh, q, k), b = Corner(mesh, q, k + 1);
      // The smaller index goes in the high half, so 3 to 7 and 7 to 3 get the same key and sort
      // side by side, while from and to keep the direction.
      entries.push_back({static_cast<uint64_t>(std::min(a, b)) << 32 | std::max(a, b), a, b});
    }
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& x, const Entry& y) { return x.key < y.key; });
  // Boundary half-edges filed under their end vertex, by start vertex.
  std::vector<std::vector<uint32_t>> filed(n);
  for (size_t i = 0; i < entries.size();) {
    size_t j = i;
    while (j < entries.size() && entries[j].key == entries[i].key) ++j;
    if (j - i >= 3) return false;
    // An edge seen once has a quad on one side only.
    if (j - i == 1) filed[entries[i].to].push_back(entries[i].from);
    i = j;
  }
  std::vector<uint32_t> walk;  // walk[k + 1] -> walk[k] are the recorded half-edges
  // Position of a vertex in the current walk, or -1 when it is not on it.
  std::vector<int32_t> seen(n, -1);
  for (uint32_t v = 0; v < n; ++v) {
    while (!filed[v].empty()) {
      walk.assign(1, v);
      seen[v] = 0;
      int32_t closes = -1;
      while (closes < 0) {
        const uint32_t cur = walk.back();
        // Either the border stops here or the walk has grown past the longest accepted loop, 64
        // edges.
        if (filed[cur].empty() || walk.size() > 64) {
          for (uint32_t w : walk) seen[w] = -1;
          return false;
        }
        const uint32_t from = filed[cur].back();
        filed[cur].pop_back();
        // Meeting a vertex already on the walk closes a loop that starts at its position, which
        // need not be the walk's first vertex.
        if (seen[from] >= 0) closes = seen[from];
        else seen[from] = static_cast<int32_t>(walk.size());
        walk.push_back(from);
      }
      for (uint32_t w : walk) seen[w] = -1;
      // Half-edges before the loop go back to their files.
      for (int32_t k = 0; k < closes; ++k) filed[walk[k]].push_back(walk[k + 1]);
      // The last entry repeats the loop's first vertex and is dropped. A walk 5, 8, 2, 9, 4, 8 has
      // closes = 1 and yields 8, 2, 9, 4. The walk runs against the recorded half-edges, so the
      // new quads are wound consistently with their neighbours.
      const std::vector<uint32_t> loop(walk.begin() + closes, walk.end() - 1);
      const uint32_t c = static_cast<uint32_t>(loop.size());
      // Each quad of the fan uses up two border edges, so an odd loop cannot be filled.
      if (c < 4 || c % 2 != 0) return false;
      if (c == 4) {
        if (!AppendQuad(mesh, loop.data())) return false;
        continue;
      }
      P3 centre{0, 0, 0};
      for (uint32_t w : loop) centre = Add(centre, Get(mesh, w));
      centre = ProjectOnto(surface_bvh, Scale(centre, 1.0f / static_cast<float>(c)));
      // Read before the push, so it is the index the centre is about to get.
      const uint32_t id = static_cast<uint32_t>(Geometry_point_count(mesh));
      if (!VectorArray_push(&mesh->positions, Vec3{centre.x, centre.y, centre.z})) return false;
      for (uint32_t k = 0; k < c; k += 2) {
        // A loop of six gives (0, 1, 2, id), (2, 3, 4, id) and (4, 5, 0, id); the modulo closes
        // the fan.
        const uint32_t quad[4] = {loop[k], loop[k + 1], loop[(k + 2) % c], id};
        if (!AppendQuad(mesh, quad)) return false;
      }
    }
  }
  Geometry_invalidate(mesh);
  return true;
}

void QuadRemesh_separate_coincident(Geometry* mesh, const uint8_t* kinds, const Bvh* surface_bvh,
                                    const QuadRemeshProjector* projector, double spacing,
                                    const QuadRemeshIncidence* in, double* qualities) {
  // Sorting by position puts equal points side by side, so one sweep over neighbouring pairs finds
  // them. The incidence and qualities passed in must match the mesh.
  const uint32_t n = static_cast<uint32_t>(Geometry_point_count(mesh));
  std::vector<uint32_t> order(n);
  for (uint32_t v = 0; v < n; ++v) order[v] = v;
  std::vector<P3> at(n);
  for (uint32_t v = 0; v < n; ++v) at[v] = Get(mesh, v);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    if (at[a].x != at[b].x) return at[a].x < at[b].x;
    if (at[a].y != at[b].y) return at[a].y < at[b].y;
    if (at[a].z != at[b].z) return at[a].z < at[b].z;
    // The index settles ties, which makes the choice of the vertex to move repeatable.
    return a < b;
  });
  const float S = static_cast<float>(spacing);
  const float limit2 = static_cast<float>(spacing * spacing * 1e-8);
  static constexpr float kLengths[3] = {0.005f, 0.02f, 0.08f};
  std::vector<P3> before;
  for (uint32_t i = 0; i + 1 < n; ++i) {
    const uint32_t a = order[i], b = order[i + 1];
    // Compares the positions from before any move. If 4, 7 and 9 share a point and none is a
    // corner, 7 and then 9 are moved while 4 stays.
    if (at[a].x != at[b].x || at[a].y != at[b].y || at[a].z != at[b].z) continue;
    // The later vertex moves unless it is a corner; if both are corners, neither does.
    const uint32_t v = kinds[b] == 2 ? a : b;
    if (kinds[v] == 2) continue;
    const P3 p = Get(mesh, v);
    const double R = StoredMin(*in, qualities, v);
    before.clear();
    for (uint32_t j = in->offsets[v]; j < in->offsets[v + 1]; ++j) before.push_back(AreaVector(mesh, in->quads[j]));
    bool taken = false;
    for (float length : kLengths) {
      for (uint32_t j = in->offsets[v]; j < in->offsets[v + 1] && !taken; ++j) {
        for (uint32_t k = 0; k < 4 && !taken; ++k) {
          // The corners of the surrounding quads serve as directions to step in, shortest length
          // first.
          const P3 D = Get(mesh, Corner(mesh, in->quads[j], k));
          const float dl = Length(Sub(D, p));
          // Skips v itself and its coincident partner, which give no direction and would divide by
          // zero.
          if (dl < 1e-6f * S) continue;
          const P3 c = ProjectKind(kinds, surface_bvh, projector, v, Add(p, Scale(Sub(D, p), length * S / dl)));
          const float moved = Length(Sub(c, p));
          // Projection may cancel or stretch the step. Below 1e-4 S the points would still count
          // as coincident; above 0.1 S the move is too large.
          if (moved < 1e-4f * S || moved > 0.1f * S || Coincides(mesh, c, v, limit2)) continue;
          Put(mesh, v, c);
          bool ok = true;
          for (uint32_t t = in->offsets[v]; t < in->offsets[v + 1] && ok; ++t) {
            // A quad without area before the move gives a zero product and so refuses it.
            ok = Dot(AreaVector(mesh, in->quads[t]), before[t - in->offsets[v]]) > 0.0f;
          }
          // Same floor as in Relax: quality may drop to 0.35, but a vertex already below that must
          // not get worse.
          if (ok && FreshMin(mesh, *in, v) >= std::min(R, 0.35)) {
            Refresh(mesh, *in, qualities, v);
            taken = true;
          } else {
            Put(mesh, v, p);
          }
        }
      }
      if (taken) break;
    }
  }
}

// Fills holes, snaps, then runs the searches from broad smoothing to single bad quads. Everything
// up to the separation relies on the incidence built once here, so those steps may move vertices
// but not change quads.
uint32_t QuadRemesh_fix_quads(Geometry* mesh, const Bvh* surface_bvh, const QuadRemeshProjector* projector,
                              const uint8_t* feature_marks, double spacing, uint32_t smooth_iterations, bool closed,
                              QuadRemeshStats* stats) {
  try {
    const uint64_t faces = Geometry_face_count(mesh);
    for (uint64_t f = 0; f < faces; ++f) {
      // Offsets must be 0, 4, 8 and so on, because the rest addresses corners as 4 * q + k.
      if (mesh->face_offsets.data[f] != static_cast<int32_t>(4 * f)) return kQuadBadOutput;
    }
    if (faces != 0 && mesh->face_offsets.data[faces] != static_cast<int32_t>(4 * faces)) return kQuadBadOutput;
    // Taken before hole filling adds centres: feature_marks covers only these vertices, and the
    // centres keep kind 0.
    const uint32_t marked = static_cast<uint32_t>(Geometry_point_count(mesh));
    if (closed && !QuadRemesh_fill_quad_holes(mesh, surface_bvh)) return kQuadBadOutput;
    Fix f{mesh, surface_bvh, projector, spacing, static_cast<float>(spacing * spacing * 1e-8), {}, {}, {}, {}};
    const uint32_t n = f.points(), quads = static_cast<uint32_t>(Geometry_face_count(mesh));
    f.kinds.assign(n, 0);
    for (uint32_t v = 0; feature_marks && v < marked; ++v) f.kinds[v] = feature_marks[v] != 0 ? 1 : 0;
    BuildIncidence(mesh, f.offsets, f.list);
    SnapFeatures(f, marked);
    f.quality.resize(quads);
    // Filled after snapping, which moves vertices without updating the cache.
    for (uint32_t q = 0; q < quads; ++q) f.quality[q] = QuadRemesh_face_quality_ratio(mesh, q);
    Relax(f, smooth_iterations);
    DirectionSearch(f);
    FitQuads(f);
    const QuadRemeshIncidence in = f.incidence();
    QuadRemesh_separate_coincident(mesh, f.kinds.data(), surface_bvh, projector, spacing, &in, f.quality.data());
    // Comes after the last use of the incidence and the cached qualities; Statistics measures the
    // mesh afresh.
    QuadRemesh_rotate_edges(mesh, f.kinds.data(), surface_bvh, spacing);
    QuadRemesh_count_folded_quads(mesh);
    Statistics(mesh, surface_bvh, stats);
  } catch (const std::bad_alloc&) {
    // The mesh may already be partly changed at this point.
    return kQuadNoMemory;
  }
  Geometry_release_caches(mesh);
  return kQuadOk;
}

}  // namespace brim
