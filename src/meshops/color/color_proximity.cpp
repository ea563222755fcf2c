// Noise and proximity fields: procedural noise at the points (or their
// UVs), and a falloff around seed points, optionally per shell.
#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/frame/meshops_frame.h"
#include "geometry/measure/geometry_measure.h"
#include "meshops/color/color.h"
#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree.h"

namespace brim {

// Builds one float per mesh point, either from procedural noise or from the distance to the
// nearest seed point. Both entry points free `out` before refilling it, so it must already be a
// valid array. The noise path samples UVs only when there is exactly one UV per point, and
// otherwise samples positions; a failed or wrongly sized result leaves `out` empty. The proximity
// path starts from zeros, finds the nearest seeds through a k-d tree and hands labels and
// distances to MeshOps_proximity_body, over the whole mesh or shell by shell.
FloatArray* MeshOps_noise_field(FloatArray* out, const Geometry* g, const NoiseFieldOptions* o) {
  PodArray_free(AsPod(out));
  const uint64_t n = Geometry_point_count(g);
  if (n == 0) return out;
  const int32_t octaves = o->octaves <= 0 ? 1 : o->octaves;
  int ok = 0;
  if (o->space == 1 && g->has_uvs && g->uvs.count == n) {
    Vector2Array uv;
    Vector2Array_init(&uv);
    if (Vector2Array_resize(&uv, n)) {
      std::copy_n(g->uvs.x.data, n, uv.x.data);
      std::copy_n(g->uvs.y.data, n, uv.y.data);
      ok = FloatArray_noise2(&uv, o->type, o->seed, o->frequency, o->amplitude, octaves, o->warp, out);
    }
    Vector2Array_free(&uv);
  } else {
    ok = FloatArray_noise3(&g->positions, o->type, o->seed, o->frequency, o->amplitude, octaves, o->warp, out);
  }
  if (!ok || out->count != n) {
    PodArray_free(AsPod(out));
    return out;
  }
  // The noise already carries the amplitude; scaling once more is the
  // established look of this field (amplitude 2 reads four times as
  // strong), and painted meshes depend on it.
  for (uint64_t i = 0; i < n; ++i) out->data[i] *= o->amplitude;
  return out;
}

namespace {
// Nearest seed of every query point into labels/distances (label -1 when
// the tree gave no finite answer). 0 on failure.
int Nearest_seeds(const VectorArray* seeds, const VectorArray* queries, std::vector<int32_t>* labels,
                  std::vector<float>* distances) {
  KdTree tree;
  KdTree_init(&tree);
  KdTree_build(&tree, seeds, 16);
  if (KdTree_is_empty(&tree)) {
    KdTree_free(&tree);
    return 0;
  }
  KdNeighbors nb;
  KdNeighbors_init(&nb);
  KdTree_nearest_each(&tree, queries, nullptr, 1, &nb);
  // The answers are held in `nb`, so the tree can go before they are read.
  KdTree_free(&tree);
  const uint64_t q = queries->count;
  // The query reports no status, so one index and one distance per query point is taken as
  // success.
  const int ok = nb.indices.count == q && nb.distances.count == q;
  if (ok) {
    labels->assign(nb.indices.data, nb.indices.data + q);
    distances->assign(nb.distances.data, nb.distances.data + q);
  }
  KdNeighbors_free(&nb);
  return ok;
}
}  // namespace

// The zeros written first are the answer for every early return, so missing or unusable seeds give
// a full-length zero field rather than an empty one.
FloatArray* MeshOps_proximity(FloatArray* out, Geometry* g, const IntArray* seeds, const ProximityOptions* o) {
  const uint64_t n = Geometry_point_count(g);
  PodArray_free(AsPod(out));
  if (n == 0 || !FloatArray_zeros(out, n)) return out;
  if (!seeds || seeds->count == 0) return out;

  const int32_t type = o->falloff >= 5 ? 2 : o->falloff;
  // NaN has to be replaced before the clamp, because clamp's comparisons are false for NaN and
  // would let it through.
  const float shape = std::clamp(std::isnan(o->shape) ? 0.5f : o->shape, 0.0f, 1.0f);
  const float cutoff = o->cutoff > 0.0f ? o->cutoff : 1e-4f;
  float radius = o->radius;
  // Written as a negated test so that NaN also takes the automatic radius, a tenth of the bounding
  // diagonal: a 3 by 4 by 0 box has diagonal 5 and gives 0.5. Inverted bounds count as diagonal 0
  // and end at the 1e-4 floor.
  if (!(radius > 0.0f)) {
    const Bounds b = Geometry_bounds(g);
    const float dx = b.max.x - b.min.x, dy = b.max.y - b.min.y, dz = b.max.z - b.min.z;
    const float diag = (dx < 0 || dy < 0 || dz < 0) ? 0.0f : std::sqrt(dx * dx + dy * dy + dz * dz);
    radius = std::max(1e-4f, 0.1f * diag);
  }

  std::vector<uint8_t> mask(n, 0);
  std::vector<uint32_t> seed_list;
  for (uint64_t s = 0; s < seeds->count; ++s) {
    const uint32_t p = static_cast<uint32_t>(seeds->data[s]);
    // A negative index wraps to a large unsigned value (-1 becomes 4294967295), so one range test
    // rejects both ends. The mask drops repeats, and `seed_list` keeps first-seen order.
    if (p >= n || mask[p]) continue;
    mask[p] = 1;
    seed_list.push_back(p);
  }
  if (seed_list.empty()) return out;

  // Gathers the listed points into a compact array, so entry i of a later query result refers to
  // ids[i] and not to mesh point i. The ids must be below n.
  auto positions_of = [&](const std::vector<uint32_t>& ids, VectorArray* v) {
    if (!VectorArray_resize(v, ids.size())) return 0;
    for (size_t i = 0; i < ids.size(); ++i) {
      v->x.data[i] = g->positions.x.data[ids[i]];
      v->y.data[i] = g->positions.y.data[ids[i]];
      v->z.data[i] = g->positions.z.data[ids[i]];
    }
    return 1;
  };

  std::vector<int32_t> shell;
  bool per_shell = o->per_shell != 0;
  if (per_shell) {
    // -1 marks a point without a shell; if every point stays that way, the global field is used
    // instead.
    shell.assign(n, -1);
    if (!MeshOps_vertex_shell_ids(g, shell.data(), n)) {
      // No shells at all (no faces): fall back to one global field.
      if (Geometry_face_count(g) != 0) return out;
      per_shell = false;
    } else if (std::all_of(shell.begin(), shell.end(), [](int32_t s) { return s < 0; })) {
      per_shell = false;
    }
  }

  if (!per_shell) {
    VectorArray sp;
    VectorArray_init(&sp);
    std::vector<int32_t> labels;
    std::vector<float> dist;
    if (positions_of(seed_list, &sp) && Nearest_seeds(&sp, &g->positions, &labels, &dist)) {
      const ProximityBodyContext c{out->data, labels.data(), dist.data(), mask.data(), radius, type, shape, cutoff};
      Parallel_for_from(kMeshOpsSerialBelow, 0, n, 8192,
                        [&](uint32_t, uint64_t lo, uint64_t hi) { MeshOps_proximity_body(c, lo, hi); });
    }
    VectorArray_free(&sp);
    return out;
  }

  std::vector<int32_t> shells_seeded;
  for (uint32_t p : seed_list)
    if (shell[p] >= 0) shells_seeded.push_back(shell[p]);
  // Sorting and removing repeats makes each seeded shell run once: labels 2, 0, 2 become 0, 2.
  // Shells without a seed are never visited and stay at zero.
  std::sort(shells_seeded.begin(), shells_seeded.end());
  shells_seeded.erase(std::unique(shells_seeded.begin(), shells_seeded.end()), shells_seeded.end());
  for (int32_t label : shells_seeded) {
    std::vector<uint32_t> ids, points;
    for (uint32_t p : seed_list)
      if (shell[p] == label) ids.push_back(p);
    for (uint64_t i = 0; i < n; ++i)
      if (shell[i] == label) points.push_back(static_cast<uint32_t>(i));
    VectorArray sp, qp;
    VectorArray_init(&sp);
    VectorArray_init(&qp);
    std::vector<int32_t> labels;
    std::vector<float> dist;
    if (positions_of(ids, &sp) && positions_of(points, &qp) && Nearest_seeds(&sp, &qp, &labels, &dist)) {
      std::vector<float> vals(points.size());
      // `mask` is indexed by mesh point while this run is indexed by place in `points`, so it
      // can't be passed here.
      const ProximityBodyContext c{vals.data(), labels.data(), dist.data(), nullptr, radius, type, shape, cutoff};
      Parallel_for_from(kMeshOpsSerialBelow, 0, points.size(), 512,
                        [&](uint32_t, uint64_t lo, uint64_t hi) { MeshOps_proximity_body(c, lo, hi); });
      // Scatters the shell-local values back to their mesh points.
      for (size_t i = 0; i < points.size(); ++i) out->data[points[i]] = vals[i];
    }
    VectorArray_free(&sp);
    VectorArray_free(&qp);
  }
  // Stands in for the mask in the per-shell path, and also covers seeds that have no shell or
  // whose shell query failed.
  for (uint32_t p : seed_list) out->data[p] = 1.0f;
  return out;
}

}  // namespace brim
