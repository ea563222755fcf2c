// QuadRemesh_run: checks, working data, spacing, one remesher, its quads
// into the result, attribute transfer, normals and the result hash.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "geometry/normals/normals.h"
#include "meshops/transfer/transfer.h"
#include "quad/quad_features/quad_features.h"
#include "quad/quad_mesh/quad_mesh.h"
#include "quad/quad_post/quad_post.h"
#include "runtime/arrays/arrays.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "spatial/bvh/bvh.h"

namespace brim {

namespace {

// Three times this count is 3221225469, which still fits a uint32_t.
constexpr uint64_t kMaxInputCorners = (1ull << 30) - 1;
// Rough weights for the memory estimates in Run, not real record sizes. An input of 1000 points
// and 3000 corners counts as 128000 + 288000 = 416000 bytes.
constexpr uint64_t kPointBytes = 128, kCornerBytes = 96, kQuadBytes = 512;
// Polling loops test for cancellation at item 0 and then every 1024 items, so a job that is
// already cancelled stops at once.
constexpr uint32_t kCancelStride = 1024;
constexpr uint32_t kMaxRelax = 60;
constexpr uint32_t kSecondSmoothIterations = 4;

// Everything the run owns; released on every way out.
struct RunState {
  QuadRemeshMesh work{};
  QuadRemeshFeatures features{};
  // Built in place and handed on by address, since its trees read the points stored inside this
  // same record.
  QuadRemeshProjector projector{};
  QuadFieldOutput legacy{};
  QuadBuilderOutput built{};
  Bvh surface{};
  // Comes from the engine heap and goes back through Heap_free, unlike the arrays in the two
  // remesher outputs above, which belong to std::free.
  float* positions = nullptr;
  RunState() {
    // work stays zeroed: the preparation overwrites it.
    QuadRemesh_init_projector(&projector);
    Bvh_init(&surface);
  }
  // Also runs when an exception unwinds Run, so members may be empty, half filled or already
  // released; each release has to cope with that.
  ~RunState() {
    Heap_free(positions);
    QuadFieldOutput_free(&legacy);
    QuadBuilderOutput_free(&built);
    QuadRemesh_free_work_mesh(&work);
    QuadRemesh_free_features(&features);
    QuadRemesh_free_projector(&projector);
    Bvh_free(&surface);
  }
};

// Interleaves the separate x, y and z arrays into xyz triples for the remeshers. At least one
// triple is allocated, so a null pointer can only mean that memory ran out. On cancellation the
// buffer stays in *out, where RunState releases it.
uint32_t CopyPositions(const QuadRemeshMesh& work, float** out, bool poll) {
  const uint32_t n = work.vertex_count;
  *out = static_cast<float*>(Heap_alloc_array(3ull * (n ? n : 1), sizeof(float)));
  if (!*out) return kQuadNoMemory;
  for (uint32_t v = 0; v < n; ++v) {
    if (poll && v % kCancelStride == 0 && Parallel_is_cancelled()) return kQuadCancelled;
    (*out)[3 * v] = work.mesh.positions.x.data[v];
    (*out)[3 * v + 1] = work.mesh.positions.y.data[v];
    (*out)[3 * v + 2] = work.mesh.positions.z.data[v];
  }
  return kQuadOk;
}

// Appends the remesher's vertices and quads to the empty result mesh.
uint32_t AppendQuads(Geometry* g, const float* positions, uint32_t vertex_count, const uint32_t* quads,
                     uint32_t quad_count, bool checked) {
  // With checked set, the loops poll for cancellation and refuse non-finite positions and
  // out-of-range indices. The builder path passes false and takes its arrays as they are; the
  // field path passes true.
  for (uint32_t v = 0; v < vertex_count; ++v) {
    if (checked && v % kCancelStride == 0 && Parallel_is_cancelled()) return kQuadCancelled;
    const Vec3 p{positions[3 * v], positions[3 * v + 1], positions[3 * v + 2]};
    if (checked && !(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) return kQuadBadOutput;
    if (!VectorArray_push(&g->positions, p)) return kQuadNoMemory;
  }
  // Face q spans offsets q to q + 1, so the list needs a leading 0: two quads give 0, 4, 8.
  g->face_offsets.count = 0;
  if (!IntArray_push(&g->face_offsets, 0)) return kQuadNoMemory;
  for (uint32_t q = 0; q < quad_count; ++q) {
    if (checked && q % kCancelStride == 0 && Parallel_is_cancelled()) return kQuadCancelled;
    for (uint32_t k = 0; k < 4; ++k) {
      const uint32_t c = quads[4 * q + k];
      if (checked && c >= vertex_count) return kQuadBadOutput;
      if (!IntArray_push(&g->corner_points, static_cast<int32_t>(c))) return kQuadNoMemory;
    }
    if (!IntArray_push(&g->face_offsets, static_cast<int32_t>(4 * (q + 1)))) return kQuadNoMemory;
  }
  Geometry_invalidate(g);
  return kQuadOk;
}

// Returns a status and may leave a partial mesh in the result on failure; QuadRemesh_run discards
// it. What the run allocates for itself hangs on st, which is why the early returns need no
// cleanup.
uint32_t Run(QuadRemeshResult* result, const Geometry* input, const QuadRemeshOptions& o, QuadRemeshBudget* budget,
             RunState* st) {
  QuadRemeshStats& stats = result->stats;
  if (!input) return kQuadInvalid;
  if (Parallel_is_cancelled()) return kQuadCancelled;
  // The finite test is needed for NaN, which would slip through the range comparisons.
  if (!std::isfinite(o.edge_length) || o.edge_length < 0.0f) return kQuadInvalid;
  if (!std::isfinite(o.crease_angle) || o.crease_angle < 0.0f || o.crease_angle > 180.0f) return kQuadInvalid;
  if (o.subdivision_levels > kQuadMaxSubdivisionLevels || o.free_boundary > 1) return kQuadInvalid;
  const uint64_t points = Geometry_point_count(input), corners = Geometry_corner_count(input);
  // Points are counted and indexed in 32 bits from here on, so larger inputs must stop before any
  // narrowing cast.
  if (points > 0xFFFFFFFFull || corners > kMaxInputCorners) return kQuadOverLimit;
  const uint64_t input_bytes = points * kPointBytes + corners * kCornerBytes;
  // A memory_budget of 0 skips this early check; the later estimate is compared with budget->limit
  // instead.
  if (o.memory_budget != 0 && input_bytes > o.memory_budget) return kQuadOverLimit;
  // Iteration counts above the maximum are quietly lowered in a local copy, while too many
  // subdivision levels were refused above.
  QuadRemeshOptions opt = o;
  if (opt.orient_iterations > kQuadMaxIterations) opt.orient_iterations = kQuadMaxIterations;
  if (opt.position_iterations > kQuadMaxIterations) opt.position_iterations = kQuadMaxIterations;
  if (opt.smooth_iterations > kQuadMaxIterations) opt.smooth_iterations = kQuadMaxIterations;
  stats.input_points = static_cast<uint32_t>(points);
  stats.input_faces = static_cast<uint32_t>(Geometry_face_count(input));

  double t = QuadRemesh_now_ms();
  if (uint32_t s = QuadRemesh_prepare(input, &opt, budget, &st->work)) return s;
  stats.prepare_ms = QuadRemesh_now_ms() - t;
  if (Parallel_is_cancelled()) return kQuadCancelled;
  // A reference, not a copy: when the field path decimates st->work, w and wm show the new mesh,
  // and only the raw tris pointer has to be read again.
  const QuadRemeshMesh& w = st->work;
  stats.work_triangles = w.triangle_count;
  stats.dropped_degenerate = w.dropped_degenerate;
  stats.dropped_duplicates = w.dropped_duplicates;
  stats.unused_vertices = w.unused_vertices;
  stats.split_nonmanifold = w.split_nonmanifold;
  // One half-edge without a twin makes the surface open. This is taken before any pre-decimation
  // and used only by QuadRemesh_fix_quads.
  bool closed = true;
  for (uint32_t h = 0; h < w.halfedge_count; ++h) closed = closed && w.halfedges[h].twin != kQuadNone;

  // The surface area, fan by fan in single precision, summed in double.
  double area = 0.0;
  const Geometry& wm = w.mesh;
  const uint64_t wf = Geometry_face_count(&wm);
  for (uint64_t f = 0; f < wf; ++f) {
    const uint32_t s = static_cast<uint32_t>(wm.face_offsets.data[f]), e = static_cast<uint32_t>(wm.face_offsets.data[f + 1]);
    const Vec3 a = VectorArray_get(&wm.positions, static_cast<uint32_t>(wm.corner_points.data[s]));
    // A face of n corners gives n - 2 triangles around its first corner: corners 0 to 3 give 0,1,2
    // and 0,2,3. Faces with fewer than three corners add no area.
    for (uint32_t i = s + 2; i < e; ++i) {
      const Vec3 b = VectorArray_get(&wm.positions, static_cast<uint32_t>(wm.corner_points.data[i - 1]));
      const Vec3 c = VectorArray_get(&wm.positions, static_cast<uint32_t>(wm.corner_points.data[i]));
      const float ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
      const float cx = uy * vz - uz * vy, cy = uz * vx - ux * vz, cz = ux * vy - uy * vx;
      area += 0.5 * std::sqrt(static_cast<double>(cx * cx + cy * cy + cz * cz));
    }
  }
  const uint32_t target = opt.target_faces != 0 ? opt.target_faces : kQuadDefaultTargetFaces;
  // A given edge length wins over the face target. Otherwise each quad is taken as a square of
  // side s: area 100 with target 400 gives sqrt(0.25) = 0.5.
  double s = opt.edge_length > 0.0f ? opt.edge_length : std::sqrt(area / target);
  // The negated test also catches NaN, and a surface without area when no edge length was given.
  if (!(s > 0.0) || !std::isfinite(s)) return kQuadInvalid;
  // A spacing taken from the face target asks for exactly that many quads;
  // area / s^2 gives the target back only up to rounding, which would
  // refuse a target equal to its own limit.
  const double quads = opt.edge_length > 0.0f ? area / (s * s) : static_cast<double>(target);
  if (opt.max_faces != 0 && quads > opt.max_faces) return kQuadOverLimit;
  // Takes the larger of the working triangles and 16 per wanted quad. With 10000 triangles and
  // 1000 quads that is 16000, times 512 = 8192000 bytes on top of the input. Doubles keep the
  // products from overflowing.
  const double estimate = std::max(static_cast<double>(w.triangle_count), 16.0 * quads);
  if (static_cast<double>(input_bytes) + estimate * kQuadBytes > static_cast<double>(budget->limit)) return kQuadOverLimit;

  t = QuadRemesh_now_ms();
  // Must come before the projector, which is built from these edge flags and vertex kinds.
  if (uint32_t r = QuadRemesh_detect_features(&w, input, &opt, budget, &st->features)) return r;
  if (Parallel_is_cancelled()) return kQuadCancelled;
  stats.feature_edges = st->features.edge_count;
  if (!QuadRemesh_build_projector(&st->projector, &w, &st->features)) return kQuadNoMemory;
  if (Parallel_is_cancelled()) return kQuadCancelled;
  stats.features_ms = QuadRemesh_now_ms() - t;

  // The remesher works at a coarser spacing, and each subdivision level halves it again: s = 0.5
  // with 2 levels gives S = 2.0. Later steps, subdivision included, are given S and not s.
  const double S = s * static_cast<double>(1u << opt.subdivision_levels);
  const uint32_t* tris = reinterpret_cast<const uint32_t*>(wm.corner_points.data);  // renewed by a pre-decimation
  Geometry* out = &result->mesh;
  // The environment variable alone picks the path: when it is set the field-aligned remesher runs,
  // otherwise the quad builder.
  if (!Os_env_is_set("BRIM_QUAD_LEGACY")) {
    if (uint32_t r = CopyPositions(w, &st->positions, false)) return r;
    QuadRemeshRunInput in{};
    in.positions = st->positions;
    in.vertex_count = w.vertex_count;
    in.triangles = tris;
    in.triangle_count = w.triangle_count;
    in.corner_features = st->features.edge_flags;
    in.vertex_kinds = st->features.vertex_kind;
    in.scale = static_cast<float>(S);
    in.curvature_weight = Os_env_is_set("QB_CURV") ? static_cast<float>(Os_env_atof("QB_CURV")) : 1.0f;
    in.orient_iterations = static_cast<int32_t>(opt.orient_iterations);
    in.position_iterations = static_cast<int32_t>(opt.position_iterations);
    in.face_limit = opt.max_faces;
    in.boundary_is_feature = opt.free_boundary == 0 ? 1 : 0;
    // With detection off the angle is -1, which lies outside the accepted 0 to 180 and so cannot
    // be taken for a real crease angle.
    in.crease_angle = opt.detect_features ? opt.crease_angle : -1.0f;
    if (uint32_t r = QuadBuilder_run(&in, &st->built)) return r;
    // Kinds, normals and tangents in this record run parallel to the vertices and are needed until
    // smoothing ends, so the record outlives AppendQuads.
    const QuadBuilderOutput& b = st->built;
    stats.remesher_triangles = b.carrier_triangles;
    stats.remesher_count_a = b.singular_triangles;
    stats.remesher_count_b = b.residual_triangles;
    stats.remesher_count_c = b.residual_at_extraction;
    stats.remesher_count_d = b.filled;
    stats.remesher_count_e = b.dropped;
    stats.remesher_ms_a = b.stage_ms[0];
    stats.remesher_ms_b = b.stage_ms[1];
    stats.remesher_ms_c = b.stage_ms[2];
    stats.remesher_ms_d = b.stage_ms[3];
    stats.remesher_ms_e = b.stage_ms[4];
    t = QuadRemesh_now_ms();
    if (uint32_t r = AppendQuads(out, b.positions, b.vertex_count, b.quads, b.quad_count, false)) return r;
    BvhBuildOptions bo;
    BvhBuildOptions_init(&bo);
    // Here the surface to project onto is the working mesh. The tree stays in st because
    // smoothing, subdivision and the final measurement all use it.
    Bvh_build_triangles(&st->surface, &wm.positions, &wm.corner_points, &bo);
    // QB_RELAX replaces the whole count. Without it there are ten rounds per smoothing iteration,
    // up to the cap: 3 gives 30, while 6 or more gives 60.
    const uint32_t relax = Os_env_is_set("QB_RELAX") ? static_cast<uint32_t>(Os_env_atoi("QB_RELAX"))
                                                     : std::min(10 * opt.smooth_iterations, kMaxRelax);
    uint32_t status = QuadRemesh_smooth(out, b.kinds, b.normals, b.tangents, &st->surface, &st->projector, S, relax);
    // Rotation is tried only when smoothing leaves bad quads. The second smoothing reads the same
    // per-vertex arrays, so QuadRemesh_rotate_edges must keep the number and order of the
    // vertices.
    if (status == kQuadOk && QuadRemesh_has_bad_quads(out) != 0) {
      QuadRemesh_rotate_edges(out, b.kinds, &st->surface, S);
      status = QuadRemesh_smooth(out, b.kinds, b.normals, b.tangents, &st->surface, &st->projector, S,
                                 kSecondSmoothIterations);
    }
    // Given back before subdivision, which may grow the mesh a lot. b refers to this record, so
    // nothing below may read it; its counts and times are already in stats.
    QuadBuilderOutput_free(&st->built);
    if (status != kQuadOk) return status;
    stats.faces_before_subdivision = static_cast<uint32_t>(Geometry_face_count(out));
    if (opt.subdivision_levels != 0) {
      const double ts = QuadRemesh_now_ms();
      status = QuadRemesh_subdivide_and_project(out, &st->surface, &st->projector, S, opt.subdivision_levels,
                                                opt.max_faces, opt.memory_budget, &stats);
      stats.subdivide_ms = QuadRemesh_now_ms() - ts;
      if (status != kQuadOk) return status;
    }
    // The earlier test used the expected quad count, so the real count is tested again once the
    // topology is final.
    if (opt.max_faces != 0 && Geometry_face_count(out) > opt.max_faces) return kQuadOverLimit;
    QuadRemesh_measure_result(out, &st->surface, &stats);
    // Measured from the end of the remesher, so it includes subdivide_ms.
    stats.post_ms = QuadRemesh_now_ms() - t;
  } else {
    // Corner flags count only when there is one per corner. A working mesh with such flags is not
    // decimated while detection is on.
    const bool sharp = opt.detect_features && wm.corner_flags.count == wm.corner_points.count &&
                       wm.corner_flags.count > 0;
    // Decimates when there are more than 16 triangles per expected quad, towards half the quad
    // spacing. Area 100 and S = 0.5 expect 400 quads, so the step starts above 6400 triangles and
    // uses 0.25.
    if (!sharp && static_cast<double>(w.triangle_count) > 16.0 * area / (S * S)) {
      if (uint32_t r = QuadRemesh_predecimate(&st->work, &st->features, S / 2.0, &opt)) return r;
      if (Parallel_is_cancelled()) return kQuadCancelled;
      tris = reinterpret_cast<const uint32_t*>(wm.corner_points.data);
    }
    // Has to follow the decimation, since that may change the vertices and their count.
    if (uint32_t r = CopyPositions(w, &st->positions, true)) return r;
    const int32_t* flags =
        opt.detect_features && wm.corner_flags.count == wm.corner_points.count ? wm.corner_flags.data : nullptr;
    if (uint32_t r = QuadRemesh_field_remesh(st->positions, w.vertex_count, tris, flags, w.triangle_count,
                                             static_cast<float>(S), opt.detect_features ? opt.crease_angle : -1.0f,
                                             opt.free_boundary == 0 ? 1 : 0, opt.orient_iterations,
                                             opt.position_iterations, static_cast<int32_t>(opt.smooth_iterations),
                                             opt.max_faces, &st->legacy))
      return r;
    const QuadFieldOutput& l = st->legacy;
    if (uint32_t r = AppendQuads(out, l.positions, l.vertex_count, l.quads, l.quad_count, true)) return r;
    stats.remesher_count_a = l.counts[0];
    stats.remesher_count_b = l.counts[1];
    stats.remesher_count_c = l.counts[2];
    stats.remesher_count_d = l.counts[3];
    stats.remesher_count_e = l.counts[4];
    stats.remesher_ms_a = l.stage_ms[0];
    stats.remesher_ms_b = l.stage_ms[1];
    stats.remesher_ms_c = l.stage_ms[2];
    stats.remesher_ms_d = l.stage_ms[3];
    stats.remesher_ms_e = l.stage_ms[4];
    t = QuadRemesh_now_ms();
    // Each later step can also remove faces, so the test for an empty mesh is repeated after
    // relaxing and after fixing; an empty mesh is a failure, not a result.
    if (Geometry_face_count(out) == 0) return kQuadBadOutput;
    // This path projects onto the input surface, not the working mesh.
    QuadRemeshOptions relax = opt;
    // The mesh is still at the coarse spacing, so the relax step is given S and a single smoothing
    // round; the caller's smoothing count goes to QuadRemesh_fix_quads.
    relax.edge_length = static_cast<float>(S);
    relax.smooth_iterations = 1;
    // On this path st->surface has only been initialised so far; the fixing and subdivision below
    // project onto what this call puts there.
    if (uint32_t r = QuadRemesh_relax_project(input, &relax, nullptr, out, &stats, &st->surface)) return r;
    if (Parallel_is_cancelled()) return kQuadCancelled;
    if (Geometry_face_count(out) == 0) return kQuadBadOutput;
    if (uint32_t r = QuadRemesh_fix_quads(out, &st->surface, &st->projector, l.crease_flags, S, opt.smooth_iterations,
                                          closed, &stats))
      return r;
    if (Parallel_is_cancelled()) return kQuadCancelled;
    if (Geometry_face_count(out) == 0) return kQuadBadOutput;
    if (opt.max_faces != 0 && Geometry_face_count(out) > opt.max_faces) return kQuadOverLimit;
    stats.faces_before_subdivision = static_cast<uint32_t>(Geometry_face_count(out));
    if (opt.subdivision_levels != 0) {
      const double ts = QuadRemesh_now_ms();
      const uint32_t status = QuadRemesh_subdivide_and_project(out, &st->surface, &st->projector, S,
                                                               opt.subdivision_levels, opt.max_faces,
                                                               opt.memory_budget, &stats);
      stats.subdivide_ms = QuadRemesh_now_ms() - ts;
      if (status != kQuadOk) return status;
      if (Parallel_is_cancelled()) return kQuadCancelled;
    }
    stats.post_ms = QuadRemesh_now_ms() - t;
  }

  // Runs after the last change to the faces, so values are sampled for the final points and
  // corners. Only channels the input has are transferred, and a false return is reported as out of
  // memory.
  if (opt.transfer_attributes) {
    const TransferOptions to{kTransferSurface, 0, 0.0f};
    Geometry* src = const_cast<Geometry*>(input);
    if (input->has_uvs && !Transfer_channel_checked(out, src, &to, 1)) return kQuadNoMemory;
    if (input->has_colors && !Transfer_channel_checked(out, src, &to, 0)) return kQuadNoMemory;
    if (input->attributes.count != 0 && !Transfer_attributes_checked(out, src, &to)) return kQuadNoMemory;
  }
  // With detection off the angle is 180, the largest turn two faces can make.
  if (!MeshOps_set_normals(out, 2, opt.detect_features ? opt.crease_angle : 180.0f, 0)) return kQuadNoMemory;
  stats.output_points = static_cast<uint32_t>(Geometry_point_count(out));
  stats.output_faces = static_cast<uint32_t>(Geometry_face_count(out));
  stats.result_hash = QuadRemesh_result_hash(out);
  return kQuadOk;
}

}  // namespace

// Initialises the record without releasing what it held, so a record that is used again must go
// through QuadRemesh_free_result first. Null options mean the defaults; a null input ends as
// kQuadInvalid.
QuadRemeshResult* QuadRemesh_run(QuadRemeshResult* result, const Geometry* input, const QuadRemeshOptions* options) {
  if (!result) return result;
  QuadRemeshOptions o;
  if (options) o = *options;
  else QuadRemesh_default_options(&o);
  const double t0 = QuadRemesh_now_ms();
  Geometry_init(&result->mesh);
  result->status = kQuadInvalid;
  std::memset(&result->stats, 0, sizeof(result->stats));
  // Lives outside the try block so that its peak can be reported after a failure too.
  QuadRemeshBudget budget;
  QuadRemeshBudget_init(&budget, o.memory_budget);
  uint32_t status;
  try {
    // The surface trees, the smoothing's global solve and other steps go
    // on another way (or without) when their memory is refused, which
    // gives another mesh: a refusal anywhere fails the remesh.
    HeapRefusalWatch watch;
    // Declared after the watch and so destroyed before it. Its memory is released when the try
    // block ends, which puts that time inside total_ms.
    RunState state;
    status = Run(result, input, o, &budget, &state);
    // Only a success is turned into a failure here; any other status keeps its own, more precise
    // code.
    if (status == kQuadOk && watch.refused()) status = kQuadNoMemory;
  } catch (const std::bad_alloc&) {
    status = kQuadNoMemory;
  } catch (...) {
    status = kQuadBadOutput;
  }
  // A failed run hands out an empty, initialised mesh, never a partial one. The stats gathered up
  // to the failure are kept.
  if (status != kQuadOk) {
    Geometry_free(&result->mesh);
    Geometry_init(&result->mesh);
  }
  result->stats.peak_bytes = budget.peak;
  result->status = status;
  result->stats.total_ms = QuadRemesh_now_ms() - t0;
  return result;
}

}  // namespace brim
