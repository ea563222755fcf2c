// The simplification driver: options, triangulation, the working arrays,
// the stages in order, the profile lines.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "geometry/triangulate/triangulate.h"
#include "remesh/decimate/decimate_candidates.h"
#include "remesh/decimate/decimate_driver.h"
#include "remesh/decimate/decimate_engine.h"
#include "remesh/decimate/decimate_flips.h"
#include "remesh/decimate/decimate_internal.h"
#include "remesh/decimate/decimate_load.h"
#include "remesh/decimate/decimate_output.h"
#include "remesh/decimate/decimate_planar.h"
#include "remesh/decimate/decimate_shapes.h"
#include "remesh/decimate/decimate_thin_parts.h"
#include "remesh/decimate/decimate_topology.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

// A thread's record lives behind the per-thread object slot: the library's
// thread-local block sits in the static TLS area (the heap's slot needs
// that), whose room for a library opened at run time is small.
DecimateProfile& Thread_profile() { return *OsThreadObject<DecimateProfile>::get(); }

// -1 until the first call reads the environment.
std::atomic<int32_t> g_profile_switch{-1};
// Shared by all threads of the process; a run reads it once, after triangulation.
std::atomic<uint64_t> g_triangle_limit{kDecimateMaxTriangles};

constexpr float kDefaultRatio = 0.5f;
constexpr float kDefaultTolerance = 1.0f;
constexpr float kDefaultFeatureAngle = 45.0f;
constexpr float kDefaultNeedleQuality = 0.18f;
constexpr double kNormalChangeLimit = 0.1;
// Below this many points the working record cannot number them in 32 bits.
constexpr uint64_t kMaxPoints = 0xFFFFFFFFull;

// Non-finite values take the fallback instead of the nearest bound, so an infinite ratio becomes
// 0.5, not 1.
float Clamp_or(float v, float lo, float hi, float fallback) {
  if (!std::isfinite(v)) return fallback;
  return v < lo ? lo : (v > hi ? hi : v);
}

// The flag belongs to the caller and may be absent. Run_stages polls it after the candidate stage
// and after the collapse stage, and a cancelled run ends like a failed one.
bool Cancelled(const DecimateState* s) { return s->cancel && *s->cancel; }

void Print_profile(const DecimateProfile& p, double ratio, uint64_t faces) {
  double total = 0;
  for (double ms : p.stage_ms) total += ms;
  std::fprintf(stderr,
               "[decimate_profile] %s ratio=%.3f faces=%zu tri=%.2f load=%.2f stitch=%.2f topology=%.2f "
               "candidates=%.2f collapse=%.2f (rebuild %.2f, batches %zu, windows %zu, flush par %zu serial %zu, "
               "rebuild local %zu full %zu) cleanup=%.2f flips=%.2f output+free=%.2f total=%.2f ms\n",
               "direct", ratio, static_cast<size_t>(faces), p.stage_ms[0], p.stage_ms[1], p.stage_ms[2],
               p.stage_ms[3], p.stage_ms[4], p.stage_ms[5], p.rebuild_ms, static_cast<size_t>(p.batches),
               static_cast<size_t>(p.windows), static_cast<size_t>(p.flush_parallel),
               static_cast<size_t>(p.flush_serial), static_cast<size_t>(p.rebuild_local),
               static_cast<size_t>(p.rebuild_full), p.stage_ms[6], p.stage_ms[7], p.stage_ms[8], total);
  std::fprintf(stderr, "[decimate_profile]   calling thread: %.1f Mcycles\n",
               Clock_thread_mcycles() - p.cycles_start);
  std::fprintf(stderr,
               "[decimate_profile]   collapse: pre_scan=%.2f spec_init=%.2f scan_total=%.2f walked=%zu "
               "condition_fans=%d collision=%d thin=%zu\n",
               p.pre_scan_ms, p.spec_init_ms, p.scan_total_ms, static_cast<size_t>(p.walked), p.condition_fans,
               p.collision, static_cast<size_t>(p.thin));
  if (p.collision == 1)
    std::fprintf(stderr,
                 "[decimate_profile]   collision (calling thread): queries=%zu in %.2f ms, rejects=%zu; verdicts "
                 "stale in searched space=%zu, re-decided=%zu\n",
                 static_cast<size_t>(p.collision_queries), p.collision_ms, static_cast<size_t>(p.collision_rejects),
                 static_cast<size_t>(p.verdicts_stale), static_cast<size_t>(p.verdicts_redecided));
  std::fprintf(stderr,
               "[decimate_profile]   scan: window_validate=%.2f flush_apply=%.2f serial_validate=%.2f (%zu) "
               "serial_apply=%.2f (%zu) planned=%zu stale=%zu flushed_items=%zu (parallel %zu in %.2f ms, serial "
               "in %.2f ms)\n",
               p.window_validate_ms, p.flush_apply_ms, p.serial_validate_ms,
               static_cast<size_t>(p.serial_validate_count), p.serial_apply_ms,
               static_cast<size_t>(p.serial_apply_count), static_cast<size_t>(p.planned),
               static_cast<size_t>(p.stale), static_cast<size_t>(p.flushed_items),
               static_cast<size_t>(p.flushed_parallel), p.flush_parallel_ms, p.flush_serial_ms);
  const double* t = p.topology_ms;
  // The detail lines below appear only if their own timer ran, so a run that stopped early prints
  // fewer of them.
  if (t[kDecimateTopoDedupe] > 0)
    std::fprintf(stderr,
                 "[decimate_profile]   topology: alloc=%.2f dedupe=%.2f edges+normals=%.2f primitives=%.2f "
                 "round=%.2f planar=%.2f classify=%.2f locks+candidates=%.2f shape=%.2f point_normals=%.2f ms\n",
                 t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9]);
  if (p.flips_ms[0] > 0)
    std::fprintf(stderr, "[decimate_profile]   flips (all calls): edge_lists=%.2f screen=%.2f walk=%.2f ms\n",
                 p.flips_ms[0], p.flips_ms[1], p.flips_ms[2]);
  if (p.primitives_ms[4] > 0)
    std::fprintf(stderr, "[decimate_profile]   primitives: setup=%.2f union=%.2f roots=%.2f lists=%.2f fit=%.2f ms\n",
                 p.primitives_ms[0], p.primitives_ms[1], p.primitives_ms[2], p.primitives_ms[3], p.primitives_ms[4]);
}

// Steps 3 to 14 of a run; 1 when result holds the simplified mesh (or the
// round-shape replacement), 0 on any failure. Leaves the release to the
// caller.
int Run_stages(DecimateState* s, Geometry* result, const Geometry* input, const DecimateOptions* clamped,
               IntArray* slots, bool* allocated) {
  DecimateProfile& p = Thread_profile();
  *slots = MeshOps_triangle_corner_indices(input, 2, nullptr);
  // Three corner slots make one triangle; an empty or uneven list cannot be loaded.
  if (slots->count < 3 || slots->count % 3 != 0) return 0;
  const uint64_t t = slots->count / 3;
  // Above the limit corner ids would wrap in 32 bits and tables keyed by
  // them would mix unrelated corners.
  if (t > g_triangle_limit.load(std::memory_order_relaxed)) return 0;
  const uint64_t n = Geometry_point_count(input);
  const uint64_t uv_count = input->has_uvs ? VectorArray_length(&input->uvs) : 0;
  // UVs qualify with one entry per point or one per corner. Any other length is ignored, and no
  // wedge array is made.
  const bool with_wedges = uv_count && (uv_count == n || uv_count == Geometry_corner_count(input));
  *allocated = true;
  // allocated is already set here, so a failure halfway through still has its finished arrays
  // released by Decimate_run.
  if (!Decimate_allocate_working_arrays(s, n, t, with_wedges)) return 0;
  Decimate_profile_mark(kDecimateStageTri);

  uint64_t needles = 0;
  if (!Decimate_load_mesh(s, input, slots, clamped, &needles)) return 0;
  Decimate_profile_mark(kDecimateStageLoad);

  if (s->live_count == 0) return 0;
  // Fixed once from the loaded mesh. It selects the candidate path below, and later changes to the
  // live count do not revise it.
  s->condition_fans = static_cast<uint32_t>(Decimate_wants_condition_fans(s->ratio, needles, s->live_count));
  p.condition_fans = static_cast<int32_t>(s->condition_fans);

  if (!Decimate_stitch_seams(s) || !Decimate_drop_unreferenced_vertices(s)) return 0;
  Decimate_profile_mark(kDecimateStageStitch);

  if (!Decimate_build_topology(s)) return 0;
  Decimate_profile_mark(kDecimateStageTopology);

  // Needs the topology stage's results, and ends the run early on success. A 0 covers every reason
  // for not replacing, including a failed allocation, so the ordinary stages simply carry on.
  if (Decimate_replace_round_shape(s, result)) return 1;

  if (!s->condition_fans) {
    if (!Decimate_score_candidates(s)) return 0;
  } else {
    // With many needles the mesh is improved by flips before any candidate is built, so candidates
    // come from the flipped edges. The rejection table and dirty list are therefore made earlier
    // on this path.
    if (!Decimate_create_rejection_table(s)) return 0;
    s->dirty_vertices = static_cast<uint32_t*>(Heap_alloc_array(s->vertex_count, sizeof(uint32_t)));
    if (!s->dirty_vertices) return 0;
    if (!Decimate_detect_thin_parts(s) || !Decimate_flip_edges(s, 4)) return 0;
    // Comes after the flips, which can change triangles the thin-part pass has already seen, and
    // before candidates are built.
    if (s->thin_bvh) ThinBvh_refit(s, 0);
    if (!Decimate_build_candidates(s)) return 0;
  }
  if (Cancelled(s)) return 0;
  Decimate_profile_mark(kDecimateStageCandidates);

  // At a ratio of 1 the collapse, region rebuild and flips are all skipped; stitching and the
  // removal of degenerate triangles still happen.
  const bool reduce = s->ratio < 1.0f;
  if (reduce) {
    // The condition-fan path has already made both of these, hence the null tests; making them
    // again would leak the first ones.
    if (!s->rejected_pairs && !Decimate_create_rejection_table(s)) return 0;
    // The dirty list decides between local and full rebuilds, which pick
    // different collapses, so the stage cannot run without it.
    if (!s->dirty_vertices) {
      s->dirty_vertices = static_cast<uint32_t*>(Heap_alloc_array(s->vertex_count, sizeof(uint32_t)));
      if (!s->dirty_vertices) return 0;
    }
  }
  // Half the live count, taken before collapsing starts to lower it.
  const uint64_t refit_threshold = s->live_count / 2;
  const uint64_t target = Decimate_target_count(s->live_count, s->ratio);
  if (s->live_count > target && !Decimate_collapse_stage(s, target, refit_threshold)) return 0;
  if (Cancelled(s)) return 0;
  Decimate_profile_mark(kDecimateStageCollapse);

  {
    const uint64_t chunks = Decimate_chunk_count(s->triangle_count);
    // One counter per chunk lets workers count without atomics: each writes its own slot and its
    // own triangles. The live count is then reduced serially.
    uint64_t* killed = static_cast<uint64_t*>(Heap_calloc_array(chunks, sizeof(uint64_t)));
    if (!killed) return 0;
    Decimate_parallel_chunks(s->triangle_count, [&](uint64_t c, uint64_t lo, uint64_t hi) {
      uint64_t k = 0;
      for (uint64_t i = lo; i < hi; ++i) {
        DecimateTriangle& tr = s->triangles[i];
        if (!tr.alive) continue;
        const uint32_t* v = tr.v;
        // Drops triangles with a repeated vertex or almost no area. The negated comparison also
        // drops those whose quality is NaN.
        if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2] ||
            !(Triangle_shape_quality(s->vertices[v[0]].position, s->vertices[v[1]].position,
                                     s->vertices[v[2]].position) > 1e-12)) {
          tr.alive = 0;
          ++k;
        }
      }
      killed[c] = k;
    });
    for (uint64_t c = 0; c < chunks; ++c) s->live_count -= killed[c];
    Heap_free(killed);
  }
  // Set before the region rebuild and the last flips, so both run with it on.
  s->final_pass = 1;
  if (reduce && !Decimate_rebuild_planar_regions(s)) return 0;
  Decimate_profile_mark(kDecimateStageCleanup);

  // Small meshes get the larger argument: 16384 live triangles pass 6, 16385 pass 2.
  if (reduce && !Decimate_flip_edges(s, s->live_count <= 16384 ? 6 : 2)) return 0;
  Decimate_profile_mark(kDecimateStageFlips);
  // The cleanup may have removed the last triangle, and an empty mesh counts as failure.
  if (s->live_count == 0) return 0;
  return Decimate_write_output(s, result);
}

}  // namespace

// Expects a zeroed state with point_uvs and point_colors already decided. On 0 the arrays made so
// far stay in the state, and the rest remain null, for the caller to release.
int Decimate_allocate_working_arrays(DecimateState* s, uint64_t n, uint64_t t, int with_wedges) {
  s->vertex_count = n;
  s->triangle_count = t;
  s->vertices = static_cast<DecimateVertex*>(Heap_calloc_array(n, sizeof(DecimateVertex)));
  if (!s->vertices) return 0;
  if (s->point_uvs || s->point_colors) {
    // Six floats per vertex, allocated when either UVs or colours are per point.
    s->point_attributes = static_cast<float*>(Heap_calloc_array(n * 6, sizeof(float)));
    if (!s->point_attributes) return 0;
  }
  s->triangles = static_cast<DecimateTriangle*>(Heap_calloc_array(t, sizeof(DecimateTriangle)));
  s->reference_normals = static_cast<float*>(Heap_calloc_array(t * 3, sizeof(float)));
  if (!s->triangles || !s->reference_normals) return 0;
  if (with_wedges) {
    // Neither this array nor corner_next is cleared, so their entries must be written before they
    // are read. The calloc arrays start at zero.
    s->wedges = static_cast<DecimateWedge*>(Heap_alloc_array(t * 3, sizeof(DecimateWedge)));
    if (!s->wedges) return 0;
  }
  s->corner_next = static_cast<uint32_t*>(Heap_alloc_array(t * 3, sizeof(uint32_t)));
  s->vertex_stamps = static_cast<int32_t*>(Heap_calloc_array(n, sizeof(int32_t)));
  s->pass_marks = static_cast<uint8_t*>(Heap_calloc_array(n, sizeof(uint8_t)));
  return s->corner_next && s->vertex_stamps && s->pass_marks;
}

DecimateProfile* Decimate_profile() { return &Thread_profile(); }

// The environment is read on the first call and the answer kept for the life of the process.
// Threads racing through that first call each read it and store their own result, so no lock is
// used.
int Decimate_profile_switch() {
  int32_t v = g_profile_switch.load(std::memory_order_acquire);
  if (v < 0) {
    v = Os_env_is_set("BRIM_DECIMATE_PROFILE") ? 1 : 0;
    g_profile_switch.store(v, std::memory_order_release);
  }
  return v;
}

// Charges the time since the previous mark to this stage and moves the mark: a last mark at 100 ms
// and a call at 130 ms add 30. Each stage must therefore be marked as it ends, in order.
void Decimate_profile_mark(int stage) {
  DecimateProfile& p = Thread_profile();
  if (!p.enabled || stage < 0 || stage >= kDecimateStageCount) return;
  const double now = Clock_wall_ms();
  p.stage_ms[stage] += now - p.last_mark_ms;
  p.last_mark_ms = now;
}

// Moves the same mark as Decimate_profile_mark, so the stage mark that follows adds only the time
// left since the last column and nothing is counted twice.
void Decimate_topology_mark(int column) {
  DecimateProfile& p = Thread_profile();
  if (!p.enabled || column < 0 || column >= kDecimateTopoCount) return;
  const double now = Clock_wall_ms();
  // The stage column keeps its sub-timings too, so the total stays whole.
  p.topology_ms[column] += now - p.last_mark_ms;
  p.stage_ms[kDecimateStageTopology] += now - p.last_mark_ms;
  p.last_mark_ms = now;
}

// Hands back its argument, null included.
DecimateOptions* DecimateOptions_init(DecimateOptions* o) {
  if (!o) return o;
  *o = DecimateOptions{kDefaultRatio, kDefaultTolerance, kDefaultFeatureAngle, kDefaultNeedleQuality, 1, 1, 1, nullptr};
  return o;
}

// Null options mean the defaults. Only the four float fields are clamped; the preserve and
// transfer switches and the cancel pointer pass through unchanged.
DecimateOptions Decimate_clamp_options(const DecimateOptions* options) {
  DecimateOptions o;
  DecimateOptions_init(&o);
  if (options) o = *options;
  o.ratio = Clamp_or(o.ratio, 0.0f, 1.0f, kDefaultRatio);
  o.tolerance = Clamp_or(o.tolerance, 0.0f, 1.0f, kDefaultTolerance);
  o.feature_angle = Clamp_or(o.feature_angle, 1.0f, 179.0f, kDefaultFeatureAngle);
  // The upper bound of 0.2 sits just above the default of 0.18, so callers can mostly only loosen
  // this limit.
  o.needle_quality = Clamp_or(o.needle_quality, 1e-6f, 0.2f, kDefaultNeedleQuality);
  return o;
}

// Expects clamped options, since nothing is range-checked here.
void Decimate_apply_options(DecimateState* s, const DecimateOptions* o) {
  s->ratio = o->ratio;
  s->tolerance = o->tolerance;
  s->feature_angle = o->feature_angle;
  s->needle_quality = o->needle_quality;
  s->preserve_boundary = o->preserve_boundary;
  s->preserve_features = o->preserve_features;
  s->transfer_attributes = o->transfer_attributes;
  s->cancel = o->cancel;
  const double ratio = o->ratio, tolerance = o->tolerance;
  if (ratio > 0) {
    // The smaller of the tolerance and a cap that grows as the ratio falls: ratio 0.5 gives 0.005,
    // ratio 0.01 gives 0.02, and the two rules meet at 0.04. Ratio 0 would divide by zero, so it
    // takes the whole tolerance.
    const double floor = 0.0002 / ratio > 0.005 ? 0.0002 / ratio : 0.005;
    s->primitive_tolerance = tolerance < floor ? tolerance : floor;
  } else {
    s->primitive_tolerance = tolerance;
  }
  s->cos_angle = std::cos(static_cast<double>(o->feature_angle) * M_PI / 180.0);
  s->normal_change_limit = kNormalChangeLimit;
}

uint64_t Decimate_target_count(uint64_t live, float ratio) {
  // Rounds up, and the float ratio is widened first: 1000 triangles at 0.5 give 500, but at 0.1f,
  // which is slightly above 0.1, they give 101. The result is at least 1, even for ratio 0.
  const uint64_t target = static_cast<uint64_t>(std::ceil(static_cast<double>(live) * static_cast<double>(ratio)));
  return target ? target : 1;
}

// Integer division sets the bar: 1000 live triangles need at least 201 needles, and below 5 live
// triangles a single needle is enough.
int Decimate_wants_condition_fans(float ratio, uint64_t needles, uint64_t live) {
  return ratio < 1.0f && needles > live / 5;
}

// Returns the previous limit so that a caller can restore it; 0 brings back the default.
uint64_t Decimate_set_triangle_limit(uint64_t limit) {
  return g_triangle_limit.exchange(limit ? limit : kDecimateMaxTriangles);
}

// Always returns result. A rejected input, a failure and a cancelled run all leave it as an empty
// geometry, so callers detect them by its lack of faces.
Geometry* Decimate_run(Geometry* result, const Geometry* input, const DecimateOptions* options) {
  DecimateOptions given;
  if (options) given = *options;
  else DecimateOptions_init(&given);

  DecimateProfile& p = Thread_profile();
  // The thread's record is cleared at every start, so Decimate_profile describes the calling
  // thread's latest run.
  std::memset(static_cast<void*>(&p), 0, sizeof(p));
  p.enabled = Decimate_profile_switch();
  if (p.enabled) {
    p.last_mark_ms = Clock_wall_ms();
    p.cycles_start = Clock_thread_mcycles();
  }
  // Whatever result held is overwritten without being freed, so it must not own a mesh on entry.
  Geometry_init(result);
  DecimateState s;
  // Null pointers mark arrays not yet made; Run_stages tests some of them, and the release after a
  // partial run depends on it too.
  std::memset(static_cast<void*>(&s), 0, sizeof(s));
  s.serial_eval.serial_form = 1;

  double printed_ratio = given.ratio;
  IntArray slots;
  PodArray_init(AsPod(&slots));
  bool allocated = false;
  const uint64_t n = Geometry_point_count(input);
  if (input && n > 0 && n <= kMaxPoints) {
    const DecimateOptions clamped = Decimate_clamp_options(&given);
    printed_ratio = clamped.ratio;
    s.input = input;
    Decimate_apply_options(&s, &clamped);
    // Per-point attributes need exactly one entry per point; UVs stored per corner are carried by
    // the wedges instead.
    s.point_uvs = input->has_uvs && VectorArray_length(&input->uvs) == n;
    s.point_colors = input->has_colors && VectorArray_length(&input->colors) == n;
    if (!Run_stages(&s, result, input, &clamped, &slots, &allocated)) {
      // Clears any partly written output before handing back an empty mesh.
      Geometry_free(result);
      Geometry_init(result);
    }
  }
  PodArray_free(AsPod(&slots));
  if (allocated) Decimate_release_state(&s);
  if (p.enabled) {
    // Marked after the release, so the last column covers both writing the output and freeing the
    // working arrays.
    Decimate_profile_mark(kDecimateStageOutput);
    Print_profile(p, printed_ratio, Geometry_face_count(result));
  }
  return result;
}

// The returned geometry owns its arrays, and the caller frees them with Geometry_free.
Geometry Decimate_simplify(const Geometry* input, const DecimateOptions* options) {
  Geometry result;
  Decimate_run(&result, input, options);
  return result;
}

}  // namespace brim
