// Putting a moved vertex back by its kind (feature corner, feature line,
// surface), the measures that read the smoothing context, and the two
// checks the driver runs on the finished mesh.
#include <cmath>
#include <cstdlib>

#include "geometry/record/geometry.h"
#include "quad/quad_entry/quad_entry.h"
#include "quad/quad_features/quad_features.h"
#include "quad/quad_post/quad_post.h"
#include "runtime/heap/heap.h"
#include "spatial/bvh/bvh.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {

namespace {

// Brings trial positions back onto the input geometry and measures the quad mesh against it. The
// vertex kind picks which feature tree to snap to, and the surface tree takes over when no snap
// succeeds. The context is shared, but a projection writes only its own vertex's hint, which lets
// the untangling pass call it from parallel ranges. The closing checks take a plain mesh instead
// and gather its x, y and z arrays into one buffer for the quad measures.
constexpr float kUnlimited = INFINITY;

bool TreeEmpty(const Bvh* tree) { return tree->order.count == 0; }

// A zero vector gives a zero normal instead of a division by zero.
void SetUnit(float* normal, const float d[3]) {
  const float l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  const float s = l > 0.0f ? 1.0f / l : 0.0f;
  for (int c = 0; c < 3; ++c) normal[c] = d[c] * s;
}

void Copy3(float* out, const float* p) {
  out[0] = p[0];
  out[1] = p[1];
  out[2] = p[2];
}

// The surface projection: seeded with the vertex's last triangle when hints
// exist, first within the surface radius, then without a bound.
void ProjectOnSurface(QuadRemeshSmoothContext* ctx, uint32_t v, const float p[3], float* normal, int32_t* refused,
                      float out[3]) {
  ClosestHit hit;
  if (ctx->hints != nullptr) {
    const uint32_t seed = static_cast<uint32_t>(ctx->hints[v]);  // -1 is out of range and ignored
    hit = Bvh_closest_point_hint(ctx->surface, p, ctx->surface_radius, seed);
    if (!hit.found) hit = Bvh_closest_point_hint(ctx->surface, p, kUnlimited, seed);
    // With no hit at all the point passes through unprojected; normal, refused and the hint keep
    // their values.
    if (!hit.found) return Copy3(out, p);
    ctx->hints[v] = hit.primitive;
  } else {
    hit = Bvh_closest_point(ctx->surface, p, kUnlimited);
    if (!hit.found) return Copy3(out, p);
  }
  if (normal == nullptr) return Copy3(out, hit.point);
  // Only the sign is used, so neither vector needs unit length.
  const float facing = hit.direction[0] * normal[0] + hit.direction[1] * normal[1] + hit.direction[2] * normal[2];
  // Refuses a target beyond the flip distance where the surface faces against the old normal, as
  // on the far side of a thin wall; a non-zero initial turns this off. The flag is raised but
  // never cleared, so callers start it at 0. On refusal out holds the unprojected p, not the
  // vertex's old position.
  if (ctx->initial == 0 && facing < 0.0f && hit.distance2 > ctx->flip_distance2) {
    if (refused != nullptr) *refused = 1;
    return Copy3(out, p);
  }
  SetUnit(normal, hit.direction);
  Copy3(out, hit.point);
}

}  // namespace

void QuadRemesh_project_vertex(QuadRemeshSmoothContext* ctx, uint32_t v, const float p[3], float* normal,
                               int32_t* refused, float out[3]) {
  const uint8_t kind = ctx->kinds[v];
  const QuadRemeshProjector* pr = ctx->projector;
  ClosestHit snap{};
  bool snapped = false;
  // A corner vertex tries the corners, then the feature lines, each within snap_radius; a line
  // vertex tries the lines alone. Without a projector or a hit it is treated like any surface
  // vertex.
  if (kind == 2 && pr != nullptr && !TreeEmpty(&pr->corner_bvh)) {
    snap = Bvh_closest_point(&pr->corner_bvh, p, ctx->snap_radius);
    snapped = snap.found != 0;
    if (!snapped && !TreeEmpty(&pr->edge_bvh)) {
      snap = Bvh_closest_point(&pr->edge_bvh, p, ctx->snap_radius);
      snapped = snap.found != 0;
    }
  } else if (kind == 1 && pr != nullptr && !TreeEmpty(&pr->edge_bvh)) {
    snap = Bvh_closest_point(&pr->edge_bvh, p, ctx->snap_radius);
    snapped = snap.found != 0;
  }
  if (!snapped) return ProjectOnSurface(ctx, v, p, normal, refused, out);
  const float snap_point[3] = {snap.point[0], snap.point[1], snap.point[2]};
  // The vertex stays on the snapped point; this query only supplies its normal. The hint and
  // refused are left alone on this path.
  const ClosestHit on = Bvh_closest_point(ctx->surface, snap_point, kUnlimited);
  if (on.found && normal != nullptr) SetUnit(normal, on.direction);
  Copy3(out, snap_point);
}

float QuadRemesh_quad_quality_normals(const QuadRemeshSmoothContext* ctx, const float* positions, uint32_t f) {
  const uint32_t* corners = reinterpret_cast<const uint32_t*>(ctx->mesh->corner_points.data);
  float n[3] = {0, 0, 0};
  for (uint32_t k = 0; k < 4; ++k) {
    const float* a = ctx->normals + 3 * static_cast<size_t>(corners[4 * f + k]);
    for (int c = 0; c < 3; ++c) n[c] += a[c];
  }
  return QuadRemesh_quad_quality_normal(positions, corners, f, n);
}

float QuadRemesh_vertex_convexity(const QuadRemeshSmoothContext* ctx, const float* positions, uint32_t v) {
  const uint32_t* corners = reinterpret_cast<const uint32_t*>(ctx->mesh->corner_points.data);
  // Starts at the best value, so a vertex without quads returns 1. Corner indices map to quads by
  // division: corner 10 belongs to quad 2.
  float r = 1.0f;
  for (uint32_t i = ctx->corner_offsets[v]; i < ctx->corner_offsets[v + 1]; ++i) {
    const float c = QuadRemesh_quad_convexity(positions, corners, ctx->corner_list[i] / 4);
    r = c < r ? c : r;
  }
  return r;
}

namespace {

// The mesh's positions interleaved, from the engine heap; null when memory
// runs out.
float* InterleavedPositions(const Geometry* mesh) {
  const uint64_t n = mesh->positions.count;
  float* p = static_cast<float*>(Heap_alloc_array(3 * n + 1, sizeof(float)));
  if (p == nullptr) return nullptr;
  for (uint64_t v = 0; v < n; ++v) {
    p[3 * v + 0] = mesh->positions.x.data[v];
    p[3 * v + 1] = mesh->positions.y.data[v];
    p[3 * v + 2] = mesh->positions.z.data[v];
  }
  return p;
}

}  // namespace

// Reads the corners in groups of four, so the mesh has to be all quads. A failed allocation also
// returns 0.
uint32_t QuadRemesh_has_bad_quads(const Geometry* mesh) {
  float* p = InterleavedPositions(mesh);
  if (p == nullptr) return 0;
  const uint32_t q = static_cast<uint32_t>(mesh->corner_points.count / 4);
  const uint32_t bad = QuadRemesh_count_bad_quads(p, reinterpret_cast<const uint32_t*>(mesh->corner_points.data), q);
  Heap_free(p);
  return bad;
}

void QuadRemesh_measure_result(const Geometry* mesh, const Bvh* surface, QuadRemeshStats* stats) {
  const uint64_t n = mesh->positions.count;
  const uint32_t q = static_cast<uint32_t>(mesh->corner_points.count / 4);
  float* p = InterleavedPositions(mesh);
  // Without a buffer or a quad the quality fields keep their old values; the distances below read
  // the mesh directly and are still measured.
  if (p != nullptr && q > 0) {
    (void)QuadRemesh_quality_percentiles(p, reinterpret_cast<const uint32_t*>(mesh->corner_points.data), q,
                                         &stats->quality_p1, &stats->quality_median);
  }
  if (surface != nullptr && n > 0) {
    double sum = 0.0, largest = 0.0;
    for (uint64_t v = 0; v < n; ++v) {
      const float at[3] = {mesh->positions.x.data[v], mesh->positions.y.data[v], mesh->positions.z.data[v]};
      const ClosestHit hit = Bvh_closest_point(surface, at, kUnlimited);
      if (!hit.found) continue;
      const double d2 = static_cast<double>(hit.distance2);
      sum += d2;
      largest = d2 > largest ? d2 : largest;
    }
    // Squared distances 0, 0, 9 and 16 sum to 25 over four vertices, which gives an RMS of 2.5 and
    // a maximum of 4.
    stats->distance_rms = std::sqrt(sum / static_cast<double>(n));
    stats->distance_max = std::sqrt(largest);
  }
  Heap_free(p);
}

}  // namespace brim
