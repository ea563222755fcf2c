// Subdivision of the quad result with projection: each linear pass puts
// its new points back on the feature lines or the surface, then undoes
// the projections that fold or badly distort quads, wholly or in part.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "geometry/record/geometry.h"
#include "meshops/subdivide/subdivide.h"
#include "quad/quad_entry/quad_entry.h"
#include "quad/quad_features/quad_features.h"
#include "quad/quad_post/quad_post.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {

constexpr uint64_t kGrain = 8192;
constexpr uint32_t kMaxLevels = 3, kFoldRounds = 8;
// The face limit keeps four corners per face within 32 bits: 4 x (2^30 - 1) is 2^32 - 4. The
// memory budget is checked against an estimate of 512 bytes per final face.
constexpr uint64_t kMaxTarget = (1ull << 30) - 1, kBytesPerFace = 512;
// Upper limit on the quality demanded of a quad, so that projection may lower a good quad's
// quality freely down to 0.2.
constexpr double kQualityCap = 0.2;
constexpr uint32_t kStatusOk = 0, kStatusInvalid = 1, kStatusOverLimit = 9, kStatusNoMemory = 10;

Vec3 Get(const Geometry* g, uint32_t v) { return VectorArray_get(&g->positions, v); }

// Adjacency and reference values for one pass. quality0 and area0 must be recorded after the
// linear split and before any point moves, since the fold tests compare against that state.
struct Pass {
  Geometry* mesh;
  std::vector<uint32_t> offsets, quads;  // vertex -> incident quads
  std::vector<double> quality0;
  std::vector<float> area0;  // 3 per quad
  // Compares the quad's area vector with the recorded one. A dot product of zero counts as
  // flipped, so a quad collapsed to no area is caught too.
  bool AreaFlipped(uint32_t f) const {
    float a[3];
    QuadRemesh_quad_area_vector(mesh, f, a);
    return a[0] * area0[3 * f] + a[1] * area0[3 * f + 1] + a[2] * area0[3 * f + 2] <= 0.0f;
  }
  // Smallest ratio quality around v, -1 when one of its quads flipped.
  double Around(uint32_t v) const {
    double p = 1.0;
    for (uint32_t i = offsets[v]; i < offsets[v + 1]; ++i) {
      const uint32_t f = quads[i];
      if (AreaFlipped(f)) return -1.0;
      p = std::min(p, QuadRemesh_face_quality_ratio(mesh, f));
    }
    return p;
  }
};

}  // namespace

// Validation and limits come before any change to the mesh. After that each pass edits it in
// place, so running out of memory later can leave it already subdivided. stats is filled only on
// success with at least one level.
uint32_t QuadRemesh_subdivide_and_project(Geometry* mesh, const Bvh* surface_bvh, const QuadRemeshProjector* projector,
                                          double spacing, uint32_t levels, uint32_t max_faces, uint64_t memory_budget,
                                          QuadRemeshStats* stats) {
  const uint64_t faces = mesh->face_offsets.count > 0 ? mesh->face_offsets.count - 1 : 0;
  if (levels > kMaxLevels || faces == 0) return kStatusInvalid;
  for (uint64_t f = 0; f < faces; ++f) {
    if (mesh->face_offsets.data[f + 1] - mesh->face_offsets.data[f] != 4) return kStatusInvalid;
  }
  // Each level turns a quad into four, so 1000 faces at 2 levels give 16000, which needs a budget
  // of 8192000 bytes. A zero in max_faces or memory_budget means no limit.
  const uint64_t target = faces << (2 * levels);
  if (target > kMaxTarget || (max_faces != 0 && max_faces < target) ||
      (memory_budget != 0 && memory_budget < kBytesPerFace * target)) {
    return kStatusOverLimit;
  }
  if (levels == 0) return kStatusOk;
  const bool features = projector != nullptr && projector->edge_bvh.order.count != 0;
  try {
    for (uint32_t pass = 0; pass < levels; ++pass) {
      const uint32_t old_points = static_cast<uint32_t>(mesh->positions.count);
      // The code below relies on old points keeping their indices and new ones being appended from
      // old_points on. Counts and the corner pointer are read only after this call because it
      // changes the arrays.
      if (!Subdivide_run(mesh, 0, 1)) return kStatusNoMemory;
      const uint32_t n = static_cast<uint32_t>(mesh->positions.count);
      const uint32_t q = static_cast<uint32_t>(mesh->corner_points.count / 4);
      const uint32_t* corners = reinterpret_cast<const uint32_t*>(mesh->corner_points.data);
      // Edge spacing before this split: a spacing of 1 gives 1, 0.5 and 0.25 over three passes.
      // The feature tolerances scale with it.
      const double step = spacing / static_cast<double>(1u << pass);
      Pass P{mesh, std::vector<uint32_t>(n + 1, 0), std::vector<uint32_t>(4ull * q), std::vector<double>(q),
             std::vector<float>(3ull * q)};
      for (uint64_t c = 0; c < 4ull * q; ++c) ++P.offsets[corners[c] + 1];
      for (uint32_t v = 0; v < n; ++v) P.offsets[v + 1] += P.offsets[v];
      std::vector<uint32_t> cursor(P.offsets.begin(), P.offsets.end() - 1);
      for (uint32_t f = 0; f < q; ++f) {
        for (uint32_t k = 0; k < 4; ++k) P.quads[cursor[corners[4 * f + k]]++] = f;
        P.quality0[f] = QuadRemesh_face_quality_ratio(mesh, f);
        QuadRemesh_quad_area_vector(mesh, f, &P.area0[3 * f]);
      }
      // An edge midpoint sees two distinct old points among its quads'
      // neighbours; the face centres see none.
      std::vector<uint8_t> on_feature(n, 0);
      if (features) {
        for (uint32_t v = old_points; v < n; ++v) {
          uint32_t G = ~0u, F = ~0u;
          for (uint32_t i = P.offsets[v]; i < P.offsets[v + 1] && F == ~0u; ++i) {
            const uint32_t f = P.quads[i];
            uint32_t k = 0;
            while (corners[4 * f + k] != v) ++k;
            for (uint32_t w : {corners[4 * f + (k + 3) % 4], corners[4 * f + (k + 1) % 4]}) {
              if (w >= old_points) continue;
              if (G == ~0u) G = w;
              else if (w != G && F == ~0u) F = w;
            }
          }
          if (F == ~0u) continue;
          const Vec3 g = Get(mesh, G), f = Get(mesh, F);
          // The old edge from G to F counts as a feature only if five evenly spaced samples lie
          // near a feature line, the ends within 0.0001 of a step and the inner three within 0.02.
          // An edge that merely joins two feature lines across a face passes at its ends but fails
          // in between.
          bool all = true;
          for (int s = 0; s <= 4 && all; ++s) {
            const float t = 0.25f * static_cast<float>(s);
            const float at[3] = {g.x + t * (f.x - g.x), g.y + t * (f.y - g.y), g.z + t * (f.z - g.z)};
            const double r = (s == 0 || s == 4) ? 1e-4 : 0.02;
            all = Bvh_closest_point(&projector->edge_bvh, at, static_cast<float>(step * r)).found != 0;
          }
          on_feature[v] = all ? 1 : 0;
        }
      }
      const uint32_t fresh = n - old_points;
      std::vector<Vec3> unprojected(fresh), projected(fresh);
      // Both start as the linear position, so a point whose query finds nothing simply stays
      // there. unprojected is kept for undoing.
      for (uint32_t i = 0; i < fresh; ++i) unprojected[i] = projected[i] = Get(mesh, old_points + i);
      // The mesh is only read here and each point writes its own slot in projected. The hint, the
      // last surface primitive hit, is local to a chunk; feature hits are not stored in it because
      // they index a different tree.
      Parallel_for(old_points, n, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
        uint32_t hint = ~0u;
        for (uint64_t v = lo; v < hi; ++v) {
          const Vec3 p = Get(mesh, static_cast<uint32_t>(v));
          const float at[3] = {p.x, p.y, p.z};
          const ClosestHit hit = on_feature[v] ? Bvh_closest_point(&projector->edge_bvh, at, INFINITY)
                                               : Bvh_closest_point_hint(surface_bvh, at, INFINITY, hint);
          if (!hit.found) continue;
          if (!on_feature[v]) hint = static_cast<uint32_t>(hit.primitive);
          projected[v - old_points] = Vec3{hit.point[0], hit.point[1], hit.point[2]};
        }
      });
      for (uint32_t i = 0; i < fresh; ++i) VectorArray_set(&mesh->positions, old_points + i, projected[i]);
      // Fold check: new points of bad quads go back, until no new mark.
      std::vector<uint8_t> marked(fresh, 0);
      bool settled = false;
      // Putting a point back also changes the neighbouring quads and may spoil them, so the check
      // repeats. Marks are never cleared, and a round that adds none settles the result.
      for (uint32_t round = 0; round < kFoldRounds && !settled; ++round) {
        bool newly = false;
        for (uint32_t f = 0; f < q; ++f) {
          const double r = QuadRemesh_face_quality_ratio(mesh, f);
          // A quad is bad when flipped or when its quality is below both its own earlier value and
          // 0.2. One that had 0.6 must fall under 0.2; one that had 0.1 must fall under 0.1.
          if (!(r < std::min(P.quality0[f], kQualityCap)) && !P.AreaFlipped(f)) continue;
          for (uint32_t k = 0; k < 4; ++k) {
            const uint32_t v = corners[4 * f + k];
            if (v >= old_points && !marked[v - old_points]) {
              marked[v - old_points] = 1;
              newly = true;
            }
          }
        }
        // Points go back only after the whole scan, so all quads of a round are judged on the same
        // positions.
        for (uint32_t i = 0; i < fresh; ++i) {
          if (marked[i]) VectorArray_set(&mesh->positions, old_points + i, unprojected[i]);
        }
        settled = !newly;
      }
      // If the last allowed round still found new marks, all new points return to the linear
      // positions.
      if (!settled) {
        for (uint32_t i = 0; i < fresh; ++i) VectorArray_set(&mesh->positions, old_points + i, unprojected[i]);
      }
      // Partial moves toward the projection where the full one was undone.
      for (uint32_t i = 0; i < fresh; ++i) {
        const uint32_t v = old_points + i;
        const Vec3 cur = Get(mesh, v), goal = projected[i];
        if (cur.x == goal.x && cur.y == goal.y && cur.z == goal.z) continue;
        // Worst quality around v as it stands now. Capped at 0.2, it becomes the floor a partial
        // move has to keep.
        double J = 1.0;
        for (uint32_t k = P.offsets[v]; k < P.offsets[v + 1]; ++k) {
          J = std::min(J, QuadRemesh_face_quality_ratio(mesh, P.quads[k]));
        }
        const double floor = std::min(J, kQualityCap);
        float fraction = 1.0f;
        // Tries the full move, then 1/2 down to 1/32, and keeps the first that passes; after six
        // failures the point stays put. The test p > 0 also rejects flips, which Around reports as
        // -1. Points are handled one after another because each test sees the moves accepted
        // before it.
        for (int t = 0; t < 6; ++t, fraction *= 0.5f) {
          VectorArray_set(&mesh->positions, v,
                          Vec3{cur.x + fraction * (goal.x - cur.x), cur.y + fraction * (goal.y - cur.y),
                               cur.z + fraction * (goal.z - cur.z)});
          const double p = P.Around(v);
          if (p >= floor && p > 0.0) break;
          VectorArray_set(&mesh->positions, v, cur);
        }
      }
    }
    // Statistics: plain quality percentiles and surface distances.
    const uint32_t q = static_cast<uint32_t>(mesh->corner_points.count / 4);
    const uint32_t n = static_cast<uint32_t>(mesh->positions.count);
    std::vector<double> quality(q);
    for (uint32_t f = 0; f < q; ++f) quality[f] = QuadRemesh_face_quality(mesh, f);
    std::sort(quality.begin(), quality.end());
    // At least one quad exists here, since a mesh without faces was turned away earlier. For 400
    // quads the median is entry 200 and the first percentile entry 3 of the ascending list.
    stats->quality_median = quality[q / 2];
    stats->quality_p1 = quality[(q - 1) / 100];
    std::vector<double> d2(n, 0.0);
    Parallel_for(0, n, kGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t v = lo; v < hi; ++v) {
        const Vec3 p = Get(mesh, static_cast<uint32_t>(v));
        const float at[3] = {p.x, p.y, p.z};
        const ClosestHit hit = Bvh_closest_point(surface_bvh, at, INFINITY);
        // A vertex without a hit counts as distance zero but still belongs to the n that the mean
        // square is divided by.
        d2[v] = hit.found ? static_cast<double>(hit.distance2) : 0.0;
      }
    });
    double sum = 0.0, largest = 0.0;
    for (double x : d2) {
      sum += x;
      largest = std::max(largest, std::sqrt(x));
    }
    stats->distance_rms = n > 0 ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
    stats->distance_max = largest;
  } catch (const std::bad_alloc&) {
    return kStatusNoMemory;
  }
  Geometry_release_caches(mesh);
  return kStatusOk;
}

}  // namespace brim
