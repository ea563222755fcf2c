// Pre-decimation of the working mesh for the field-aligned path: a dense
// mesh is simplified towards equilateral triangles of the target edge,
// feature corners that anchor long lines held in place.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "meshops/primitives/primitives.h"
#include "quad/quad_features/quad_features.h"
#include "quad/quad_mesh/quad_mesh.h"
#include "quad/quad_simplify/quad_simplify.h"

namespace brim {
namespace {

// Brings the working mesh near the number of equilateral triangles of the wanted edge that its
// area would hold. The mesh is split into four for a few rounds, left alone, or simplified with
// chosen feature corners locked. Splitting and simplifying both end by building a new Geometry and
// rebuilding the half-edges, so half-edge indices taken earlier no longer apply. Splitting keeps
// the old vertex numbers, while simplifying renumbers them.
constexpr uint32_t kOk = 0, kInvalid = 1, kNoMemory = 10;
constexpr double kEquilateralArea = 0.4330127018922193;
constexpr uint64_t kMinTarget = 64;
constexpr uint32_t kSplitRounds = 3;
constexpr double kKeepFactor = 1.25;
constexpr uint32_t kLockHalfedges = 16;
constexpr uint32_t kLockSteps = 64;
constexpr float kLargestFloat = 3.4028235e38f;

Vec3 Point(const QuadRemeshMesh* m, uint32_t v) { return VectorArray_get(&m->mesh.positions, v); }

uint32_t End(const QuadRemeshMesh* m, uint32_t h) { return m->halfedges[m->halfedges[h].next].vertex; }

float Distance(Vec3 a, Vec3 b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Replaces the working mesh's triangles (and points) and rebuilds it.
uint32_t Replace(QuadRemeshMesh* mesh, const std::vector<Vec3>& points, const std::vector<uint32_t>& corners) {
  VectorArray pts;
  VectorArray_init(&pts);
  IntArray offs{}, cors{};
  const uint64_t faces = corners.size() / 3;
  // Each later step runs only while ok holds, so every path reaches the frees at the end.
  bool ok = VectorArray_resize(&pts, points.size()) != 0 && IntArray_resize_zero(&offs, faces + 1) &&
            IntArray_resize_zero(&cors, corners.size());
  for (size_t i = 0; ok && i < points.size(); ++i) VectorArray_set(&pts, i, points[i]);
  for (uint64_t f = 0; ok && f < faces; ++f) {
    for (int k = 0; k < 3; ++k) cors.data[3 * f + k] = static_cast<int32_t>(corners[3 * f + k]);
    offs.data[f + 1] = static_cast<int32_t>(3 * (f + 1));
  }
  if (ok) {
    Geometry built;
    Primitives_from_arrays(&built, &pts, &offs, &cors, nullptr, nullptr, nullptr, nullptr);
    // A result with a different number of faces counts as a failure and leaves the mesh's geometry
    // as it was.
    ok = Geometry_face_count(&built) == faces;
    if (ok) Geometry_move(&mesh->mesh, &built);
    Geometry_free(&built);
  }
  VectorArray_free(&pts);
  PodArray_free(AsPod(&offs));
  PodArray_free(AsPod(&cors));
  if (!ok) return kNoMemory;
  return QuadRemeshMesh_rebuild(mesh);
}

}  // namespace

// Walks each feature line away from v, one vertex at a time, and counts the lines that get far
// enough. Reach is the straight distance from v, not the length walked, so a line that curls up
// close to v does not count.
bool QuadRemesh_feature_lock_test(const QuadRemeshMesh* mesh, const QuadRemeshFeatures* f, uint32_t v, float reach) {
  uint32_t around[kLockHalfedges];
  // The count is capped at the buffer's size, so the loops below stay inside around.
  const uint32_t n = std::min(QuadRemesh_feature_halfedges_at(mesh, f->edge_flags, v, around, kLockHalfedges), kLockHalfedges);
  if (n == 0) return false;
  const bool sharp = mesh->mesh.corner_flags.count == mesh->halfedge_count && mesh->halfedge_count > 0;
  if (sharp) {
    const int32_t* flags = mesh->mesh.corner_flags.data;
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t h = around[i], t = mesh->halfedges[h].twin;
      // The flag may sit on either side of the edge, so the twin is looked at as well.
      if (flags[h] != 0 || (t != kQuadNone && flags[t] != 0)) return true;
    }
  }
  const Vec3 pv = Point(mesh, v);
  uint32_t reached = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t h = around[i];
    const uint32_t s = mesh->halfedges[h].vertex, e = End(mesh, h);
    // The half-edge may enter or leave v, so the walk starts at whichever end is not v.
    uint32_t prev = v, w = s == v ? e : s;
    bool ok = false;
    for (uint32_t step = 0;; ++step) {
      // Tested before the stopping rules, so a line that ends or branches exactly where it attains
      // the reach still counts.
      if (Distance(Point(mesh, w), pv) >= reach) {
        ok = true;
        break;
      }
      // Stops on a loop back to v, after the step limit, or where the line ends or branches.
      if (w == v || step >= kLockSteps || f->vertex_valence[w] != 2) break;
      uint32_t at[2];
      if (QuadRemesh_feature_halfedges_at(mesh, f->edge_flags, w, at, 2) != 2) break;
      uint32_t next = kQuadNone;
      for (uint32_t g : at) {
        const uint32_t a = mesh->halfedges[g].vertex, b = End(mesh, g);
        const uint32_t other = a == w ? b : a;
        // Of the two feature edges at w, the one not leading back to prev carries the walk on.
        if (other != prev) next = other;
      }
      if (next == kQuadNone) break;
      prev = w;
      w = next;
    }
    reached += ok;
  }
  return reached >= 2;
}

uint32_t QuadRemesh_split4(QuadRemeshMesh* mesh) {
  if (!mesh || mesh->triangle_count == 0) return kInvalid;
  try {
    std::vector<Vec3> points(mesh->vertex_count);
    for (uint32_t v = 0; v < mesh->vertex_count; ++v) points[v] = Point(mesh, v);
    // One midpoint index per half-edge. Handing it to the twin makes both triangles use the same
    // point, so the split opens no cracks; a closed mesh of 4 points and 6 edges becomes one of 10
    // points.
    std::vector<uint32_t> mid(mesh->halfedge_count, kQuadNone), corners;
    corners.reserve(12ull * mesh->triangle_count);
    for (uint32_t h = 0; h < mesh->halfedge_count; ++h) {
      if (mid[h] != kQuadNone) continue;
      const Vec3 a = points[mesh->halfedges[h].vertex], b = points[End(mesh, h)];
      mid[h] = static_cast<uint32_t>(points.size());
      points.push_back(Vec3{(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2});
      const uint32_t t = mesh->halfedges[h].twin;
      if (t != kQuadNone) mid[t] = mid[h];
    }
    for (uint32_t f = 0; f < mesh->triangle_count; ++f) {
      const uint32_t p0 = mesh->halfedges[3 * f].vertex, p1 = mesh->halfedges[3 * f + 1].vertex,
                     p2 = mesh->halfedges[3 * f + 2].vertex;
      const uint32_t m01 = mid[3 * f], m12 = mid[3 * f + 1], m20 = mid[3 * f + 2];
      // Three corner triangles and the middle one, all wound like the parent, so the orientation
      // survives.
      corners.insert(corners.end(), {p0, m01, m20, m01, p1, m12, m20, m12, p2, m01, m12, m20});
    }
    return Replace(mesh, points, corners);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

uint32_t QuadRemesh_apply_simplified(QuadRemeshMesh* mesh, const uint32_t* indices, size_t index_count) {
  if (!mesh) return kInvalid;
  try {
    std::vector<uint32_t> id(mesh->vertex_count, kQuadNone), corners;
    std::vector<Vec3> points;
    // One or two indices left over at the end are ignored.
    for (size_t i = 0; i + 3 <= index_count; i += 3) {
      const uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
      if (a >= mesh->vertex_count || b >= mesh->vertex_count || c >= mesh->vertex_count) continue;
      if (a == b || b == c || a == c) continue;
      for (uint32_t v : {a, b, c}) {
        // Points are numbered as they are first met: a leading triangle 7, 2, 9 becomes 0, 1, 2.
        // Points no kept triangle uses drop out.
        if (id[v] == kQuadNone) {
          id[v] = static_cast<uint32_t>(points.size());
          points.push_back(Point(mesh, v));
        }
        corners.push_back(id[v]);
      }
    }
    if (corners.size() < 3) return kInvalid;
    return Replace(mesh, points, corners);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

uint32_t QuadRemesh_predecimate(QuadRemeshMesh* mesh, const QuadRemeshFeatures* features, double edge,
                                const QuadRemeshOptions* options) {
  (void)options;
  // Written as a negated comparison so that a NaN edge is refused too.
  if (!mesh || !features || !(edge > 0.0) || mesh->triangle_count == 0) return kInvalid;
  double area = 0.0;
  for (uint32_t f = 0; f < mesh->triangle_count; ++f) {
    const Vec3 a = Point(mesh, mesh->halfedges[3 * f].vertex), b = Point(mesh, mesh->halfedges[3 * f + 1].vertex),
               c = Point(mesh, mesh->halfedges[3 * f + 2].vertex);
    const float u[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, w[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    const float n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    area += 0.5 * std::sqrt(static_cast<double>(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]));
  }
  if (!(area > 0.0)) return kInvalid;
  // An area of 100 with edge 1 gives 100 / 0.4330 = 230.9, so the target is 230; small results are
  // raised to 64.
  const uint64_t target = std::max<uint64_t>(static_cast<uint64_t>(std::floor(area / (kEquilateralArea * edge * edge))), kMinTarget);
  // With a target of 1000, 50 triangles become 200, then 800, and stop there because 3200 would be
  // too many. A split never passes the target, so the next test then returns. That matters because
  // features describes the mesh before any split and is read only further down.
  for (uint32_t round = 0; round < kSplitRounds && 4ull * mesh->triangle_count <= target; ++round)
    if (uint32_t s = QuadRemesh_split4(mesh)) return s;
  if (mesh->triangle_count <= static_cast<uint64_t>(std::floor(kKeepFactor * static_cast<double>(target)))) return kOk;
  try {
    const uint32_t nv = mesh->vertex_count;
    std::vector<float> positions(3ull * nv);
    for (uint32_t v = 0; v < nv; ++v) {
      const Vec3 p = Point(mesh, v);
      positions[3ull * v] = p.x, positions[3ull * v + 1] = p.y, positions[3ull * v + 2] = p.z;
    }
    std::vector<uint8_t> lock(nv, 0);
    const float reach = static_cast<float>(4.0 * edge);
    // Both bounds are needed, as the feature arrays have their own vertex count; vertices beyond
    // it stay unlocked.
    for (uint32_t v = 0; v < nv && v < features->vertex_count; ++v) {
      const uint8_t kind = features->vertex_kind[v];
      if ((kind == 2 || kind == 3) && QuadRemesh_feature_lock_test(mesh, features, v, reach)) lock[v] = 1;
    }
    std::vector<uint32_t> indices(mesh->halfedge_count);
    uint64_t open = 0;
    for (uint32_t h = 0; h < mesh->halfedge_count; ++h) {
      indices[h] = mesh->halfedges[h].vertex;
      open += mesh->halfedges[h].twin == kQuadNone;
    }
    uint32_t opts = kQuadSimplifyRegularize;
    // The border is locked only when at most one half-edge in twenty is open: with 1200
    // half-edges, up to 60.
    if (20 * open <= mesh->halfedge_count) opts |= kQuadSimplifyLockBorder;
    std::vector<uint32_t> out(indices.size());
    // The goal counts indices, three per triangle, and 12 is the byte step between points of three
    // floats.
    const size_t got = QuadSimplify_run(out.data(), indices.data(), indices.size(), positions.data(), nv, 12, lock.data(),
                                        static_cast<size_t>(3 * target), kLargestFloat, opts, nullptr);
    // Less than one triangle left keeps the mesh unchanged and counts as success.
    if (got < 3) return kOk;
    return QuadRemesh_apply_simplified(mesh, out.data(), got);
  } catch (const std::bad_alloc&) {
    return kNoMemory;
  }
}

}  // namespace brim
