// Finishing of the contoured mesh: edges shorter than a thousandth of a
// voxel are welded shut, needles get their longest edge flipped, pinches
// are separated, and the general repair runs only when needles survive a
// weld or a degenerate quad split.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "meshops/repair/repair.h"
#include "meshops/topology_edits/topology_edits.h"
#include "remesh/sdf/sdf_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

// Cleans a triangle mesh in place, steered by one byte of marks per triangle: three bits for short
// edges and one for a needle. SdfMesh_finish has the marks measured in parallel, and their
// combined bits decide which steps run at all. The weld drops triangles and packs the same mark
// array to match, so only triangles around merged points are measured again before the flips read
// the needle bits. Marks go by triangle index, so they hold only until something else reorders or
// rebuilds the triangles. A step that cannot do its work reports 0, and SdfMesh_finish then
// decides whether the general repair is needed.
constexpr float kWeldVoxels = 0.001f;
constexpr double kNeedleQuality = 1e-12;
constexpr double kNeedleLengthRatio = 1e-6;
constexpr uint64_t kMarkGrain = 8192;
// Each needle scans the whole candidate list up to twice per pass, so the count is capped to bound
// that product.
constexpr uint32_t kMaxNeedles = 4096;
constexpr uint32_t kFlipPasses = 4;
constexpr uint8_t kNeedleBit = 8;
constexpr uint8_t kShortEdgeBits = 7;

// The quality measure itself, inlined where whole meshes are measured.
inline double Triangle_quality(const float p0[3], const float p1[3], const float p2[3]) {
  const double a[3] = {double(p1[0]) - p0[0], double(p1[1]) - p0[1], double(p1[2]) - p0[2]};
  const double b[3] = {double(p2[0]) - p0[0], double(p2[1]) - p0[1], double(p2[2]) - p0[2]};
  const double c[3] = {double(p2[0]) - p1[0], double(p2[1]) - p1[1], double(p2[2]) - p1[2]};
  const double x[3] = {b[1] * a[2] - b[2] * a[1], b[2] * a[0] - b[0] * a[2], b[0] * a[1] - b[1] * a[0]};
  const double cross2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
  const double la = a[0] * a[0] + a[1] * a[1] + a[2] * a[2];
  const double lb = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
  const double lc = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
  double l2 = la > lb ? la : lb;
  l2 = l2 > lc ? l2 : lc;
  // The negated test also catches NaN. Collapsed and non-finite triangles get 0 and so count as
  // needles.
  if (!(l2 > 0.0) || !std::isfinite(l2) || !std::isfinite(cross2)) return 0.0;
  return cross2 / (l2 * l2);
}

inline float Edge2(const float p[3], const float q[3]) {
  const float d[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
  return d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
}

Vec3 At(const Geometry* g, int32_t i) { return VectorArray_get(&g->positions, static_cast<uint64_t>(i)); }

void Pos(const Geometry* g, int32_t i, float p[3]) {
  const Vec3 v = At(g, i);
  p[0] = v.x, p[1] = v.y, p[2] = v.z;
}

double Quality(const Geometry* g, int32_t a, int32_t b, int32_t c) {
  float p0[3], p1[3], p2[3];
  Pos(g, a, p0), Pos(g, b, p1), Pos(g, c, p2);
  return SdfMesh_triangle_quality(p0, p1, p2);
}

float Dist2(const Geometry* g, int32_t a, int32_t b) {
  const Vec3 d = Vec3_sub(At(g, a), At(g, b));
  return d.x * d.x + d.y * d.y + d.z * d.z;
}

// Judges by counts alone: 12 corners need 5 offsets. An empty mesh is not accepted, which matters
// after a weld that removed everything.
bool Pure_triangles(const Geometry* g) {
  const uint64_t corners = g->corner_points.count;
  return corners != 0 && corners % 3 == 0 && g->face_offsets.count == corners / 3 + 1;
}

// Marks of all triangles, or null when they cannot be had; K gets their or.
uint8_t* Marks(const Geometry* g, float tolerance, uint8_t* k) {
  const uint64_t n = g->corner_points.count / 3;
  // At least one byte is asked for, so null means only that memory was refused.
  auto* marks = static_cast<uint8_t*>(Heap_calloc(n ? n : 1, 1));
  if (!marks) return nullptr;
  SdfMarkContext c{g, marks, tolerance * tolerance, kNeedleQuality};
  // Each worker writes only the bytes of its own range; the combined bits are gathered afterwards
  // on one thread.
  Parallel_for(0, n, kMarkGrain, [&](uint32_t, uint64_t lo, uint64_t hi) { SdfMesh_mark_triangles(&c, lo, hi); });
  uint8_t all = 0;
  for (uint64_t t = 0; t < n; ++t) all |= marks[t];
  *k = all;
  return marks;
}

// The first walk finds the root, the second hangs every point passed directly on it, so later
// lookups from them take one step.
uint32_t Find(uint32_t* parent, uint32_t i) {
  uint32_t r = i;
  while (parent[r] != r) r = parent[r];
  while (parent[i] != r) {
    const uint32_t next = parent[i];
    parent[i] = r;
    i = next;
  }
  return r;
}

// Whether b follows a somewhere in the cyclic triangle t.
bool Follows(const int32_t* t, int32_t a, int32_t b) {
  for (int j = 0; j < 3; ++j)
    if (t[j] == a && t[(j + 1) % 3] == b) return true;
  return false;
}

bool Has(const int32_t* t, int32_t v) { return t[0] == v || t[1] == v || t[2] == v; }

// Sorting makes the key the same for all six orders of the corners, so copies meet whichever way
// they wind. Zero is never returned because the weld's table uses it for an empty slot.
uint64_t Triangle_hash(int32_t a, int32_t b, int32_t c) {
  uint64_t k[3] = {static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<uint32_t>(c)};
  if (k[0] > k[1]) std::swap(k[0], k[1]);
  if (k[1] > k[2]) std::swap(k[1], k[2]);
  if (k[0] > k[1]) std::swap(k[0], k[1]);
  uint64_t h = (k[0] * 0x9E3779B97F4A7C15ull) ^ (k[1] * 0xC2B2AE3D27D4EB4Full) ^ (k[2] * 0x165667B19E3779F9ull);
  h ^= h >> 31;
  return h ? h : 1;
}

// Sufficient only when s has three different corners, which the weld ensures: (1, 1, 2) would pass
// against (1, 2, 3).
bool Same_vertices(const int32_t* s, const int32_t* t) { return Has(t, s[0]) && Has(t, s[1]) && Has(t, s[2]); }

// Scratch of the weld; every exit frees it.
struct WeldScratch {
  uint32_t* parent = nullptr;
  uint8_t* touched = nullptr;
  uint8_t* keep = nullptr;
  uint8_t* had_touched = nullptr;
  uint64_t* keys = nullptr;
  uint32_t* slots = nullptr;
  ~WeldScratch() {
    Heap_free(parent), Heap_free(touched), Heap_free(keep), Heap_free(had_touched), Heap_free(keys),
        Heap_free(slots);
  }
};

// Cannot be mistaken for a measured mark, as those use the low four bits and end at 15.
constexpr uint8_t kRemark = 0xFF;

// The weld; with `carry` (room for the old triangle count, may be the mark
// array itself), a successful weld leaves there, per surviving triangle,
// its old mark when none of its corners moved, else kRemark: a triangle
// whose three positions are the same as before keeps its marks.
int Weld(Geometry* g, float tolerance, const uint8_t* marks, uint8_t* carry);

}  // namespace

void SdfMesh_mark_triangles(const SdfMarkContext* c, uint64_t lo, uint64_t hi) {
  const Geometry* g = c->mesh;
  const int32_t* corners = g->corner_points.data;
  const float* x = g->positions.x.data;
  const float* y = g->positions.y.data;
  const float* z = g->positions.z.data;
  for (uint64_t t = lo; t < hi; ++t) {
    const int32_t* k = corners + 3 * t;
    const float p0[3] = {x[k[0]], y[k[0]], z[k[0]]};
    const float p1[3] = {x[k[1]], y[k[1]], z[k[1]]};
    const float p2[3] = {x[k[2]], y[k[2]], z[k[2]]};
    uint8_t m = 0;
    // Bit j stands for the edge from corner j to corner (j + 1) % 3; the weld reads the bits back
    // in that order.
    if (Edge2(p1, p0) < c->tolerance2) m |= 1;
    if (Edge2(p2, p1) < c->tolerance2) m |= 2;
    if (Edge2(p0, p2) < c->tolerance2) m |= 4;
    if (Triangle_quality(p0, p1, p2) < c->needle_quality) m |= kNeedleBit;
    c->marks[t] = m;
  }
}

int SdfMesh_weld_short_edges(Geometry* g, float tolerance, const uint8_t* marks) {
  return Weld(g, tolerance, marks, nullptr);
}

namespace {

// Merges points with a union-find, maps corners to the roots, then drops collapsed and repeated
// triangles. A return of 0 means that nothing was merged or memory was refused, and the mesh is
// then unchanged, so the caller's marks still fit it.
int Weld(Geometry* g, float tolerance, const uint8_t* marks, uint8_t* carry) {
  if (!g || !marks || !Pure_triangles(g)) return 0;
  const uint64_t n_tri = g->corner_points.count / 3;
  const uint64_t n_pts = g->positions.count;
  int32_t* corners = g->corner_points.data;
  const float tol2 = tolerance * tolerance;
  WeldScratch w;
  uint64_t unions = 0;
  for (uint64_t t = 0; t < n_tri; ++t) {
    for (int j = 0; j < 3; ++j) {
      if (!(marks[t] & (1u << j))) continue;
      const int32_t a = corners[3 * t + j], b = corners[3 * t + (j + 1) % 3];
      if (a == b || a < 0 || b < 0 || static_cast<uint64_t>(a) >= n_pts || static_cast<uint64_t>(b) >= n_pts) continue;
      // Measured again, so a set bit alone never merges points that lie further apart.
      if (!(Dist2(g, a, b) < tol2)) continue;
      // The tables are made at the first edge that qualifies, so a mesh without one allocates
      // nothing.
      if (!w.parent) {
        w.parent = static_cast<uint32_t*>(Heap_alloc_array(n_pts, sizeof(uint32_t)));
        w.touched = static_cast<uint8_t*>(Heap_calloc(n_pts, 1));
        if (!w.parent || !w.touched) return 0;
        for (uint64_t i = 0; i < n_pts; ++i) w.parent[i] = static_cast<uint32_t>(i);
      }
      const uint32_t ra = Find(w.parent, static_cast<uint32_t>(a)), rb = Find(w.parent, static_cast<uint32_t>(b));
      if (ra == rb) continue;
      // A group takes the position of its root, with no averaging. Chains merge as a whole: with
      // 0-1 and 1-2 each 0.9 of the tolerance long, all three become point 0 and point 2 moves by
      // up to 1.8 tolerances.
      w.parent[rb] = ra;
      ++unions;
    }
  }
  if (unions == 0) return 0;
  w.keep = static_cast<uint8_t*>(Heap_alloc(n_tri));
  w.had_touched = static_cast<uint8_t*>(Heap_alloc(n_tri));
  if (!w.keep || !w.had_touched) return 0;
  for (uint64_t i = 0; i < n_pts; ++i) {
    if (w.parent[i] == i) continue;
    const uint32_t r = Find(w.parent, static_cast<uint32_t>(i));
    w.touched[i] = 1;
    // The root does not move, but its triangles must count as touched too, since a triangle mapped
    // onto the root may now repeat one of them.
    w.touched[r] = 1;
  }
  // Every point's parent is now its root (roots are their own parents,
  // the others were just compressed onto theirs), so a root is one read.
  const uint32_t* root = w.parent;
  // Decide everything before writing, so that a failed table leaves the
  // mesh as it was.
  uint64_t e = 0;
  for (uint64_t t = 0; t < n_tri; ++t) {
    const int32_t* k = corners + 3 * t;
    bool touched = false;
    int32_t r[3];
    for (int j = 0; j < 3; ++j) {
      touched = touched || w.touched[k[j]];
      r[j] = static_cast<int32_t>(root[k[j]]);
    }
    // Two corners with the same root mean that the triangle has shrunk to an edge or a point.
    w.keep[t] = !(r[0] == r[1] || r[1] == r[2] || r[0] == r[2]);
    w.had_touched[t] = touched;
    if (w.keep[t] && touched) ++e;
  }
  // A power of two at least twice the entries, so the mask replaces a modulo and a probe always
  // ends at an empty slot: 10 entries ask for 36 and get 64.
  uint64_t size = 1;
  while (size < 2 * e + 16) size <<= 1;
  w.keys = static_cast<uint64_t*>(Heap_calloc(size, sizeof(uint64_t)));
  w.slots = static_cast<uint32_t*>(Heap_alloc_array(size, sizeof(uint32_t)));
  if (!w.keys || !w.slots) return 0;
  // The first write to the mesh; all allocations that can fail lie above it.
  for (uint64_t t = 0; t < n_tri * 3; ++t) corners[t] = static_cast<int32_t>(root[corners[t]]);
  for (uint64_t t = 0; t < n_tri; ++t) {
    // Untouched triangles need no lookup: a touched one contains a merged root, an untouched one
    // contains none, so they cannot share all three corners.
    if (!w.keep[t] || !w.had_touched[t]) continue;
    const int32_t* k = corners + 3 * t;
    const uint64_t key = Triangle_hash(k[0], k[1], k[2]);
    for (uint64_t s = key & (size - 1);; s = (s + 1) & (size - 1)) {
      if (w.keys[s] == 0) {
        w.keys[s] = key;
        w.slots[s] = static_cast<uint32_t>(t);
        break;
      }
      const uint32_t other = w.slots[s];
      // Entries already dropped are passed over. If (1, 2, 3) and (1, 3, 2) have cancelled, a
      // later (1, 2, 3) takes a slot of its own and survives.
      if (w.keys[s] != key || !w.keep[other] || !Same_vertices(k, corners + 3 * uint64_t{other})) continue;
      // The same winding is a plain repeat and the first copy stays. Opposite windings are two
      // sheets folded onto each other, enclosing nothing, so both go.
      if (Follows(corners + 3 * uint64_t{other}, k[0], k[1])) {
        w.keep[t] = 0;
      } else {
        w.keep[t] = 0;
        w.keep[other] = 0;
      }
      break;
    }
  }
  uint64_t kept = 0;
  for (uint64_t t = 0; t < n_tri; ++t) {
    if (!w.keep[t]) continue;
    if (kept != t) std::memmove(corners + 3 * kept, corners + 3 * t, 3 * sizeof(int32_t));
    // kept <= t, so this never overwrites a mark still to be read.
    if (carry) carry[kept] = w.had_touched[t] ? kRemark : marks[t];
    ++kept;
  }
  g->corner_points.count = 3 * kept;
  // Offsets of a triangle mesh run 0, 3, 6 and so on, so cutting the list short leaves the right
  // ones.
  g->face_offsets.count = kept + 1;
  // Points are compacted only when no normals, uvs, colours or attributes accompany them;
  // otherwise the merged points stay in the list unused.
  if (!g->has_normals && !g->has_uvs && !g->has_colors && g->attributes.count == 0) MeshOps_compact_unused_vertices(g);
  Geometry_invalidate(g);
  return 1;
}

}  // namespace

// Replaces the longest edge of each needle with the other diagonal of the quad it forms with its
// neighbour. Marks must match the current triangles. Returns 1 once no listed needle is below the
// limit and 0 when some remain, there are too many or memory runs out; flips made before that
// stay.
int SdfMesh_flip_needles(Geometry* g, double length_ratio, const uint8_t* marks) {
  const double q_min = length_ratio * length_ratio;
  const uint64_t n_tri = g->corner_points.count / 3;
  IntArray needles{}, candidates{};
  struct Free {
    IntArray* a;
    IntArray* b;
    ~Free() { PodArray_free(AsPod(a)), PodArray_free(AsPod(b)); }
  } release{&needles, &candidates};
  uint64_t count = 0;
  for (uint64_t t = 0; t < n_tri; ++t) count += (marks[t] & kNeedleBit) ? 1 : 0;
  if (count == 0) return 1;
  if (count > kMaxNeedles) return 0;
  int32_t* corners = g->corner_points.data;
  auto* marked = static_cast<uint8_t*>(Heap_calloc(g->positions.count ? g->positions.count : 1, 1));
  if (!marked) return 0;
  for (uint64_t t = 0; t < n_tri; ++t) {
    if (!(marks[t] & kNeedleBit)) continue;
    if (!IntArray_push(&needles, static_cast<int32_t>(t))) return Heap_free(marked), 0;
    for (int j = 0; j < 3; ++j) marked[corners[3 * t + j]] = 1;
  }
  // Candidates are all triangles touching a needle's corner. That covers the neighbour across the
  // longest edge and any triangle already joining the two apexes. The list is built once: flips
  // rewrite triangles in place, and only within it.
  for (uint64_t t = 0; t < n_tri; ++t) {
    const int32_t* k = corners + 3 * t;
    if ((marked[k[0]] || marked[k[1]] || marked[k[2]]) && !IntArray_push(&candidates, static_cast<int32_t>(t)))
      return Heap_free(marked), 0;
  }
  Heap_free(marked);
  // A needle blocked now may be freed by a neighbour's flip, so the list is tried again a few
  // times.
  for (uint32_t pass = 0; pass < kFlipPasses; ++pass) {
    bool stayed = false;
    for (uint64_t i = 0; i < needles.count; ++i) {
      int32_t* nt = corners + 3 * uint64_t(needles.data[i]);
      if (Quality(g, nt[0], nt[1], nt[2]) >= q_min) continue;
      // Longest edge E-F, lower edge on ties.
      int longest = 0;
      float best = Dist2(g, nt[0], nt[1]);
      for (int j = 1; j < 3; ++j) {
        const float d = Dist2(g, nt[j], nt[(j + 1) % 3]);
        if (d > best) best = d, longest = j;
      }
      const int32_t e = nt[longest], f = nt[(longest + 1) % 3], gg = nt[(longest + 2) % 3];
      int32_t* nb = nullptr;
      for (uint64_t c = 0; c < candidates.count && !nb; ++c) {
        int32_t* ct = corners + 3 * uint64_t(candidates.data[c]);
        // In a consistently wound mesh the neighbour runs the shared edge the other way, from f to
        // e.
        if (ct != nt && Follows(ct, f, e)) nb = ct;
      }
      int32_t kk = -1;
      if (nb) kk = nb[0] != e && nb[0] != f ? nb[0] : (nb[1] != e && nb[1] != f ? nb[1] : nb[2]);
      // If the neighbour's third corner is gg, the two triangles lie back to back and there is no
      // other diagonal.
      bool ok = nb && kk != gg;
      for (uint64_t c = 0; c < candidates.count && ok; ++c) {
        const int32_t* ct = corners + 3 * uint64_t(candidates.data[c]);
        // If a triangle already has both gg and kk, the new edge may exist already and would get
        // further faces, so the needle stays.
        if (Has(ct, gg) && Has(ct, kk)) ok = false;
      }
      if (ok) {
        const Vec3 pe = At(g, e), pf = At(g, f), pg = At(g, gg), pk = At(g, kk);
        // The neighbour's normal serves as the reference, because the needle's own is too thin to
        // trust. Both new triangles must face the same way and pass the quality limit, or the flip
        // would fold the surface or make another needle.
        const Vec3 n = Vec3_cross(Vec3_sub(pe, pf), Vec3_sub(pk, pf));
        const Vec3 n1 = Vec3_cross(Vec3_sub(pe, pg), Vec3_sub(pk, pg));
        const Vec3 n2 = Vec3_cross(Vec3_sub(pf, pk), Vec3_sub(pg, pk));
        ok = Vec3_dot(n1, n) > 0.0f && Vec3_dot(n2, n) > 0.0f && Quality(g, gg, e, kk) >= q_min &&
             Quality(g, kk, f, gg) >= q_min;
      }
      if (!ok) {
        stayed = true;
        continue;
      }
      // The outer edges keep their directions: gg-e and e-kk go to the first triangle, kk-f and
      // f-gg to the second, and the new edge is run once each way.
      nt[0] = gg, nt[1] = e, nt[2] = kk;
      nb[0] = kk, nb[1] = f, nb[2] = gg;
    }
    if (!stayed) {
      Geometry_invalidate(g);
      return 1;
    }
  }
  return 0;
}

SdfFinishReport SdfMesh_finish(Geometry* mesh, float voxel_size, bool any_degenerate, uint32_t degenerate_bricks,
                               uint32_t active_bricks, int profile) {
  SdfFinishReport report{};
  SdfProfileLap lap{profile != 0, "to_mesh."};

  // A voxel of 0.5 gives 0.0005.
  const float tolerance = voxel_size * kWeldVoxels;
  uint8_t k = 0;
  uint8_t* marks = Pure_triangles(mesh) ? Marks(mesh, tolerance, &k) : nullptr;
  // The mark array is both input and carry. If the weld returns 0, the marks and k still describe
  // the mesh and are used as they are.
  if (marks && (k & kShortEdgeBits) && Weld(mesh, tolerance, marks, marks)) {
    report.welded = 1;
    // The weld carried over the marks of the triangles it left as they
    // were; only those around merged points are measured again.
    k = 0;
    if (Pure_triangles(mesh)) {
      const uint64_t n = mesh->corner_points.count / 3;
      SdfMarkContext c{mesh, marks, tolerance * tolerance, kNeedleQuality};
      for (uint64_t t = 0; t < n; ++t) {
        if (marks[t] == kRemark) SdfMesh_mark_triangles(&c, t, t + 1);
        k |= marks[t];
      }
    } else {
      Heap_free(marks);
      marks = nullptr;
    }
  }
  if (profile)
    std::fprintf(stderr, "sdf_profile to_mesh.repair_bricks %u of %u welded=%d\n", degenerate_bricks, active_bricks,
                 report.welded);
  lap("weld");
  // Without marks the mesh was not measured, which counts as needles left rather than as a good
  // mesh.
  const bool ok = marks && (!(k & kNeedleBit) || SdfMesh_flip_needles(mesh, kNeedleLengthRatio, marks));
  Heap_free(marks);
  report.needles_left = ok ? 0 : 1;
  if (profile) std::fprintf(stderr, "sdf_profile to_mesh.needles_left %d\n", report.needles_left);
  lap("needle_flips");
  report.unpinched = SdfMesh_unpinch(mesh);
  if (profile) std::fprintf(stderr, "sdf_profile to_mesh.unpinched_vertices %zu\n", static_cast<size_t>(report.unpinched));
  lap("unpinch");
  // Needles alone do not start the repair; a weld or a degenerate split must have happened as
  // well. Normals are left out because SdfField_to_mesh computes them after this call.
  if (report.needles_left && (report.welded || any_degenerate)) {
    RepairOptions options;
    Repair_options_init(&options);
    options.recompute_normals = 0;
    (void)Repair_mesh(mesh, &options, nullptr);
    report.repaired = 1;
  }
  lap("fix_degenerates");
  return report;
}

double SdfMesh_triangle_quality(const float p0[3], const float p1[3], const float p2[3]) {
  return Triangle_quality(p0, p1, p2);
}

}  // namespace brim
