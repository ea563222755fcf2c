/*
 * Subdivides the cap faces if asked, displaces their inner points by noise if asked, then rebuilds
 * the normals. Faces from index first on are treated as cap faces and those below it as old faces
 * throughout, so that split has to hold across the subdivision. The old faces' corner normals are
 * copied out before the mesh changes and matched back at the end by face index and point index.
 * The noise step borrows the mesh's normal channel to hand over its push directions, and leaves
 * points shared with old faces where they are.
 */
#include "cut/detail/cut_detail.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <queue>
#include <utility>
#include <vector>

#include "cut/helpers/cut_helpers.h"
#include "geometry/normals/normals.h"
#include "meshops/noise/noise.h"
#include "meshops/subdivide/subdivide.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// A larger request is cut down to this, so 12 subdivisions run as 8.
constexpr int32_t kMaxCapLevels = 8;

// Sums the cross products of consecutive corner positions, wrapping from the last corner to the
// first. For a flat face the length is twice the area: a counter-clockwise unit square in the xy
// plane gives (0, 0, 2). The callers use that length as an area weight, so it is left
// unnormalised.
void NewellOf(const Geometry* g, uint64_t f, double* n) {
  const int32_t s = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
  n[0] = n[1] = n[2] = 0;
  for (int32_t c = s; c < e; ++c) {
    const Vec3 a = VectorArray_get(&g->positions, g->corner_points.data[c]);
    const Vec3 b = VectorArray_get(&g->positions, g->corner_points.data[c + 1 < e ? c + 1 : s]);
    n[0] += static_cast<double>(a.y) * b.z - static_cast<double>(a.z) * b.y;
    n[1] += static_cast<double>(a.z) * b.x - static_cast<double>(a.x) * b.z;
    n[2] += static_cast<double>(a.x) * b.y - static_cast<double>(a.y) * b.x;
  }
}

void FreeSaved(CapSavedCorners* s) {
  PodArray_free(reinterpret_cast<PodArray*>(&s->offsets));
  PodArray_free(reinterpret_cast<PodArray*>(&s->points));
  VectorArray_free(&s->normals);
}

// Finds the representative of x's set and points visited entries at their grandparents on the way,
// which shortens later lookups. The links must form no cycle; the union below keeps to that by
// always hanging the larger root under the smaller.
uint32_t Root(std::vector<uint32_t>& p, uint32_t x) {
  while (p[x] != x) {
    p[x] = p[p[x]];
    x = p[x];
  }
  return x;
}

}  // namespace

int Cut_cap_point_normals(const Geometry* g, uint32_t first_face, VectorArray* out) {
  const uint64_t np = Geometry_point_count(g);
  if (!VectorArray_zeros(out, np)) return 0;
  std::vector<double> acc(3 * np, 0.0);
  const uint64_t faces = Geometry_face_count(g);
  for (uint64_t f = first_face; f < faces; ++f) {
    double n[3];
    NewellOf(g, f, n);
    for (int32_t c = g->face_offsets.data[f]; c < g->face_offsets.data[f + 1]; ++c) {
      const uint32_t p = static_cast<uint32_t>(g->corner_points.data[c]);
      // Adding the raw vectors lets large faces count for more: a face of area 3 pulls three times
      // as hard as one of area 1.
      acc[3 * p] += n[0];
      acc[3 * p + 1] += n[1];
      acc[3 * p + 2] += n[2];
    }
  }
  for (uint64_t p = 0; p < np; ++p) {
    const double l2 = acc[3 * p] * acc[3 * p] + acc[3 * p + 1] * acc[3 * p + 1] + acc[3 * p + 2] * acc[3 * p + 2];
    // Points on no cap face keep their zero here, and Cut_cap_corner_normals takes a zero to mean
    // that the face normal is to be used.
    if (l2 <= 1e-30) continue;
    const double l = std::sqrt(l2);
    VectorArray_set(out, p, Vec3{static_cast<float>(acc[3 * p] / l), static_cast<float>(acc[3 * p + 1] / l),
                                 static_cast<float>(acc[3 * p + 2] / l)});
  }
  return 1;
}

// Builds a graph of the cap edges, finds each point's shortest edge path from the rim, and ranks
// the points of each connected cap by that distance. The weight follows from the share of cap area
// ranked before a point, not from the distance itself. The falloff must be above 0, since half of
// it is a divisor.
int Cut_cap_noise_weights(const Geometry* g, uint32_t first, const uint8_t* marks, float falloff, FloatArray* out) {
  const uint64_t np = Geometry_point_count(g);
  if (!FloatArray_fill(out, np, 1.0f)) return 0;
  const uint64_t faces = Geometry_face_count(g);
  std::vector<std::vector<std::pair<uint32_t, float>>> adj(np);
  std::vector<uint32_t> parent(np);
  std::vector<double> share(np, 0.0);
  for (uint64_t p = 0; p < np; ++p) parent[p] = static_cast<uint32_t>(p);
  const VectorArray& P = g->positions;
  for (uint64_t f = first; f < faces; ++f) {
    const int32_t s = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    if (e - s < 3) continue;
    for (int32_t c = s; c < e; ++c) {
      const uint32_t a = static_cast<uint32_t>(g->corner_points.data[c]);
      const uint32_t b = static_cast<uint32_t>(g->corner_points.data[c + 1 < e ? c + 1 : s]);
      if (a == b || a >= np || b >= np) continue;
      const Vec3 pa = VectorArray_get(&P, a), pb = VectorArray_get(&P, b);
      const float len = std::sqrt((pa.x - pb.x) * (pa.x - pb.x) + (pa.y - pb.y) * (pa.y - pb.y) + (pa.z - pb.z) * (pa.z - pb.z));
      // An edge shared by two cap faces is entered twice, which does not change the shortest
      // paths.
      adj[a].emplace_back(b, len);
      adj[b].emplace_back(a, len);
      const uint32_t ra = Root(parent, a), rb = Root(parent, b);
      // The smaller index becomes the root, so a cap is named by its lowest point index whatever
      // the order of its faces.
      if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
    }
    double n[3];
    NewellOf(g, f, n);
    // Half the Newell length is the face's area, split evenly over its corners: a unit square
    // gives each of its four points 0.25.
    const double a = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) * 0.5 / (e - s);
    for (int32_t c = s; c < e; ++c) share[static_cast<uint32_t>(g->corner_points.data[c])] += a;
  }
  std::vector<float> dist(np, FLT_MAX);
  using Item = std::pair<float, uint32_t>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
  for (uint64_t p = 0; p < np; ++p) {
    // A mark of 3 means the point lies on both an old face and a cap face, which makes it a rim
    // point and a start of the search at distance 0.
    if (marks[p] == 3 && !adj[p].empty()) {
      dist[p] = 0.0f;
      heap.emplace(0.0f, static_cast<uint32_t>(p));
    }
  }
  while (!heap.empty()) {
    const auto [d, p] = heap.top();
    heap.pop();
    // A point is queued again whenever its distance improves, so entries longer than the recorded
    // distance are stale and dropped.
    if (d > dist[p]) continue;
    for (const auto& [q, len] : adj[p]) {
      const float nd = d + len;
      if (nd < dist[q]) {
        dist[q] = nd;
        heap.emplace(nd, q);
      }
    }
  }
  struct W {
    uint32_t root;
    float dist;
    uint32_t point;
  };
  std::vector<W> items;
  std::vector<double> total(np, 0.0);
  for (uint64_t p = 0; p < np; ++p) {
    if (!(marks[p] & 2) || !(share[p] > 0)) continue;
    const uint32_t r = Root(parent, static_cast<uint32_t>(p));
    items.push_back(W{r, dist[p], static_cast<uint32_t>(p)});
    total[r] += share[p];
  }
  // The running area sum below needs each cap's points in one block, nearest to the rim first. The
  // point index breaks ties so that equal distances give a repeatable order.
  std::sort(items.begin(), items.end(), [](const W& a, const W& b) {
    if (a.root != b.root) return a.root < b.root;
    if (a.dist != b.dist) return a.dist < b.dist;
    return a.point < b.point;
  });
  const double half = falloff * 0.5;
  double h = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i == 0 || items[i].root != items[i - 1].root) h = 0;
    const W& it = items[i];
    const double tot = total[it.root];
    // t is the middle of the point's own stretch of the accumulated area, as a fraction of the
    // cap. Weights are 0 up to t = falloff / 2 and 1 from t = falloff on, with a smooth step
    // between. With falloff 0.5 and four points of equal share, t is 0.125, 0.375, 0.625 and
    // 0.875, and the weights are 0, 0.5, 1 and 1.
    const double t = tot > 0 ? (share[it.point] * 0.5 + h) / tot : 1.0;
    h += share[it.point];
    // No rim point was reachable, so the point keeps the weight 1 it was filled with.
    if (it.dist == FLT_MAX) continue;
    double s = (t - half) / half;
    s = s < 0 ? 0 : (s > 1 ? 1 : s);
    out->data[it.point] = static_cast<float>(s * s * (3 - 2 * s));
  }
  return 1;
}

// Replaces g's normals and frees the old ones, but only once the new array is complete. With saved
// corners, an old face is looked up by its index, so the old faces must still sit at the indices
// they had when saved.
int Cut_cap_corner_normals(Geometry* g, uint32_t first, const CapSavedCorners* saved) {
  if (!saved) {
    VectorArray n = MeshOps_vertex_normals(g);
    VectorArray_free(&g->normals);
    g->normals = n;
    g->has_normals = n.count > 0;
    return 1;
  }
  VectorArray cap;
  VectorArray_init(&cap);
  if (!Cut_cap_point_normals(g, first, &cap)) {
    VectorArray_free(&cap);
    return 0;
  }
  VectorArray out;
  VectorArray_init(&out);
  const uint64_t corners = Geometry_corner_count(g);
  if (!VectorArray_resize(&out, corners)) {
    VectorArray_free(&cap);
    return 0;
  }
  const uint64_t faces = Geometry_face_count(g);
  const VectorArray& P = g->positions;
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t s = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    const Vec3 fn = Cut_face_unit_normal(g, static_cast<uint32_t>(f));
    if (f >= first) {
      for (int32_t c = s; c < e; ++c) {
        const Vec3 m = VectorArray_get(&cap, g->corner_points.data[c]);
        // Cap normals are either unit length or zero, so 0.5 merely tells the two apart.
        VectorArray_set(&out, c, m.x * m.x + m.y * m.y + m.z * m.z >= 0.5f ? m : fn);
      }
      continue;
    }
    const int32_t ss = saved->offsets.data[f], se = saved->offsets.data[f + 1];
    // The walk needs both lists to start at the same point: the first corner then matches at once,
    // and k - 1 below never falls before ss. Faces that fail this test get their flat normal.
    if (e > s && se > ss && g->corner_points.data[s] == saved->points.data[ss]) {
      // Walk the saved corners; corners between two saved ones were
      // inserted on that saved edge.
      int32_t k = ss;
      for (int32_t c = s; c < e; ++c) {
        const int32_t p = g->corner_points.data[c];
        if (k < se && p == saved->points.data[k]) {
          VectorArray_set(&out, c, VectorArray_get(&saved->normals, k));
          ++k;
          continue;
        }
        // For saved points 5, 9, 12 and a face that now reads 5, 30, 9, 12, point 30 is met with k
        // at 9 and blends the normals of 5 and 9. Past the last saved corner the edge closes back
        // to the first one, hence ss.
        const int32_t ka = k - 1, kb = k < se ? k : ss;
        const Vec3 a = VectorArray_get(&P, saved->points.data[ka]), b = VectorArray_get(&P, saved->points.data[kb]);
        const Vec3 q = VectorArray_get(&P, p);
        const float ab = std::sqrt((b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y) + (b.z - a.z) * (b.z - a.z));
        float t = 0.5f;
        if (ab > 0) {
          // The fraction of the edge covered from a: a point 1 along an edge of length 4 gives
          // 0.25. An edge of zero length keeps the even blend of 0.5.
          t = std::sqrt((q.x - a.x) * (q.x - a.x) + (q.y - a.y) * (q.y - a.y) + (q.z - a.z) * (q.z - a.z)) / ab;
          t = t < 0 ? 0 : (t > 1 ? 1 : t);
        }
        const Vec3 na = VectorArray_get(&saved->normals, ka), nb = VectorArray_get(&saved->normals, kb);
        Vec3 m{na.x + (nb.x - na.x) * t, na.y + (nb.y - na.y) * t, na.z + (nb.z - na.z) * t};
        const float l2 = m.x * m.x + m.y * m.y + m.z * m.z;
        // Nearly opposite normals can cancel in the blend, leaving no direction to normalise.
        if (l2 <= 1e-12f) {
          m = fn;
        } else {
          const float l = std::sqrt(l2);
          m = Vec3{m.x / l, m.y / l, m.z / l};
        }
        VectorArray_set(&out, c, m);
      }
    } else {
      for (int32_t c = s; c < e; ++c) VectorArray_set(&out, c, fn);
    }
  }
  VectorArray_free(&cap);
  VectorArray_free(&g->normals);
  g->normals = out;
  g->has_normals = 1;
  return 1;
}

int PlanarCut_detail_caps(Geometry* g, uint32_t first, const PlanarCutOptions* o) {
  if (!g || !o) return 0;
  if (first >= Geometry_face_count(g)) return 1;
  const bool noise = std::fabs(o->noise_amplitude) > 1e-12f;
  if (o->cap_subdivisions <= 0 && !noise) return 1;
  const int32_t levels = std::min(o->cap_subdivisions, kMaxCapLevels);
  CapSavedCorners saved{};
  bool with_saved = false;
  // Only a per-corner channel is saved. With any other, the normals of the whole mesh are
  // recomputed at the end.
  if (g->has_normals && g->normals.count == Geometry_corner_count(g)) {
    const int32_t end = g->face_offsets.data[first];
    if (!PodArray_from_buffer(reinterpret_cast<PodArray*>(&saved.offsets), g->face_offsets.data, first + 1ull) ||
        !PodArray_from_buffer(reinterpret_cast<PodArray*>(&saved.points), g->corner_points.data, end) ||
        !VectorArray_copy(&g->normals, &saved.normals)) {
      FreeSaved(&saved);
      return 0;
    }
    // Corners from end on belong to cap faces, whose normals are built anew.
    VectorArray_truncate(&saved.normals, end);
    with_saved = true;
  }
  auto fail = [&] {
    FreeSaved(&saved);
    return 0;
  };
  if (levels > 0) {
    IntArray sel;
    PodArray_init(reinterpret_cast<PodArray*>(&sel));
    const uint64_t faces = Geometry_face_count(g);
    if (!PodArray_resize(reinterpret_cast<PodArray*>(&sel), faces - first)) return fail();
    for (uint64_t f = first; f < faces; ++f) sel.data[f - first] = static_cast<int32_t>(f);
    const int32_t ok = Subdivide_selected(g, 0, levels, &sel);
    PodArray_free(reinterpret_cast<PodArray*>(&sel));
    if (!ok) return fail();
  }
  if (noise) {
    const uint64_t np = Geometry_point_count(g);
    std::vector<uint8_t> marks(np, 0);
    const uint64_t faces = Geometry_face_count(g);
    for (uint64_t f = 0; f < faces; ++f) {
      for (int32_t c = g->face_offsets.data[f]; c < g->face_offsets.data[f + 1]; ++c) {
        marks[static_cast<uint32_t>(g->corner_points.data[c])] |= f < first ? 1 : 2;
      }
    }
    IntArray moving;
    PodArray_init(reinterpret_cast<PodArray*>(&moving));
    for (uint64_t p = 0; p < np; ++p) {
      // Rim points carry mark 3 and are left out, so the caps stay joined to the old surface.
      if (marks[p] == 2 && !IntArray_push(&moving, static_cast<int32_t>(p))) {
        PodArray_free(reinterpret_cast<PodArray*>(&moving));
        return fail();
      }
    }
    const float f = Cut_clamp01(o->noise_falloff);
    VectorArray dirs;
    VectorArray_init(&dirs);
    FloatArray weights;
    PodArray_init(reinterpret_cast<PodArray*>(&weights));
    bool ok = Cut_cap_point_normals(g, first, &dirs) != 0;
    // With a falloff of 0 the weights are skipped and a null is passed on instead, which also
    // keeps the zero divisor out of the weight computation.
    if (ok && f > 0) ok = Cut_cap_noise_weights(g, first, marks.data(), f, &weights) != 0;
    if (ok) {
      // The cap directions stand in as the mesh's normals for the noise call. Afterwards the array
      // is taken back from g before it is freed, and the real channel is restored for the rebuild
      // below.
      VectorArray kept = g->normals;
      const uint32_t kept_flag = g->has_normals;
      g->normals = dirs;
      g->has_normals = 1;
      Noise_apply_owned(g, o->noise_kind, o->noise_seed, 1.0f / std::max(o->noise_scale, 0.001f),
                        o->noise_amplitude, o->noise_octaves, o->noise_param, o->noise_mode, 1,
                        o->noise_axis_scale[0], o->noise_axis_scale[1], o->noise_axis_scale[2],
                        o->noise_shape_amount, o->noise_shape_softness, o->noise_shape_mode,
                        f > 0 ? &weights : nullptr, nullptr, &moving);
      dirs = g->normals;
      g->normals = kept;
      g->has_normals = kept_flag;
    }
    VectorArray_free(&dirs);
    PodArray_free(reinterpret_cast<PodArray*>(&weights));
    PodArray_free(reinterpret_cast<PodArray*>(&moving));
    if (!ok) return fail();
  }
  // This runs after the displacement so that the cap normals follow the moved points.
  const int ok = Cut_cap_corner_normals(g, first, with_saved ? &saved : nullptr);
  FreeSaved(&saved);
  if (!ok) return 0;
  Geometry_invalidate(g);
  return 1;
}

}  // namespace brim
