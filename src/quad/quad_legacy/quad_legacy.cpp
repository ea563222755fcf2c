// The field-aligned remesher's driver and entry.
#include "quad/quad_legacy/quad_legacy.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <set>
#include <stdexcept>

#include "quad/quad_legacy_extract/quad_legacy_extract.h"
#include "quad/quad_legacy_schedule/quad_legacy_schedule.h"

namespace brim {

namespace {

// Process-wide settings shared by every run. Stage reads the hook afresh at each call, so an
// exchange made during a run takes effect at the next stage. The width is read once per run, after
// the prepare stage, and 0 means that it is computed from the vertex count.
std::atomic<QuadFieldStageHook> g_stage_hook{nullptr};
std::atomic<uint32_t> g_width{0};

using Clock = std::chrono::steady_clock;
// The duration cast truncates, so 1.999 ms is reported as 1 and a stage shorter than a millisecond
// as 0.
double WholeMs(Clock::time_point from) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

// The hook is loaded once into a local, so the null test and the call see the same pointer even if
// another thread exchanges it in between.
void Stage(const char* name) {
  if (QuadFieldStageHook hook = g_stage_hook.load()) hook(name);
}

// Integer division and the clamp give 7999 vertices 0, raised to 1, 40000 vertices 5, and 100000
// vertices 12, cut to 8. A width set through the hook skips the clamp.
uint32_t OptimisationWidth(uint32_t vertex_count) {
  if (uint32_t w = g_width.load()) return w;
  return std::clamp<uint32_t>(vertex_count / 8000, 1, 8);
}

// Relies on the caller having zeroed the output and on the caller to turn exceptions into
// statuses. The arrays are allocated only once the final mesh exists, so a stage that throws
// earlier leaves their pointers null, while the counts and times of the stages already finished
// stay written.
uint32_t RunStages(const float* positions, uint32_t n, const uint32_t* triangles, const int32_t* crease_flags,
                   uint32_t m, float edge_length, float crease_angle, int32_t boundary_alignment,
                   uint32_t orient_iterations, uint32_t position_iterations, int32_t smooth_iterations,
                   uint32_t face_limit, QuadFieldOutput* out) {
  const Clock::time_point start = Clock::now();
  Stage("prepare");
  // Each matrix column holds one vertex as three consecutive floats, so the packed input can be
  // copied in one block. Widening to size_t keeps the byte count from wrapping at 32 bits.
  QuadFieldMatrixf V(3, n);
  std::memcpy(V.data(), positions, sizeof(float) * 3 * size_t{n});
  QuadFieldMatrixu F(3, m);
  std::memcpy(F.data(), triangles, sizeof(uint32_t) * 3 * size_t{m});
  std::set<uint64_t> crease_edges;
  // Flags are per triangle corner: flag c stands for the edge from corner c % 3 to the next corner
  // of triangle c / 3. Flag 5 is therefore triangle 1, from its corner 2 back to its corner 0. A
  // null array means no flagged edges.
  if (crease_flags) {
    for (uint64_t c = 0; c < 3 * uint64_t{m}; ++c) {
      if (crease_flags[c] == 0) continue;
      const uint32_t t = static_cast<uint32_t>(c / 3), k = static_cast<uint32_t>(c % 3);
      crease_edges.insert(QuadField_edge_key(F(k, t), F((k + 1) % 3, t)));
    }
  }
  // The face extraction finally halves the edges of each traced quad, so the fields work at twice
  // the requested length: 0.5 gives a scale of 1.0, and the split brings the edges back to about
  // 0.5.
  const float rho = 2.0f * edge_length;
  const QuadFieldMeshStats stats = QuadField_mesh_stats(F, V);
  QuadFieldVectoru first_edge, opposite;
  QuadFieldVectorb is_boundary, is_non_manifold;
  QuadField_build_dedge(F, V, first_edge, opposite, is_boundary, is_non_manifold);
  if (stats.maximum_edge_length > edge_length) {
    QuadField_subdivide(F, V, first_edge, opposite, is_boundary, is_non_manifold, edge_length,
                        QuadField_split_edge_callback{crease_edges});
    // The subdivision changes the faces, and the normals, areas and adjacency below all read these
    // edge tables, so they are rebuilt from the new mesh.
    QuadField_build_dedge(F, V, first_edge, opposite, is_boundary, is_non_manifold);
  }

  QuadFieldHierarchy h = QuadFieldHierarchy_init();
  QuadFieldHierarchy_set_adjacency(h, QuadField_build_adjacency(F, first_edge, opposite, is_non_manifold));
  QuadFieldMatrixf N;
  std::set<uint32_t> crease_vertices;
  // A negative angle turns off detection by angle and leaves crease_vertices empty for now; an
  // angle of 0 still takes the crease path.
  if (crease_angle >= 0.0f) {
    QuadField_crease_normals(F, V, first_edge, opposite, is_boundary, is_non_manifold, crease_angle, N,
                             crease_vertices);
  } else {
    QuadField_smooth_normals(F, V, first_edge, opposite, is_non_manifold, N);
  }
  QuadFieldVectorf A;
  QuadField_dual_areas(F, V, first_edge, opposite, is_non_manifold, A);
  QuadFieldHierarchy_set_faces(h, F);
  QuadFieldHierarchy_set_positions(h, V);
  QuadFieldHierarchy_set_normals(h, N);
  QuadFieldHierarchy_set_areas(h, A);
  QuadFieldHierarchy_set_opposites(h, opposite);
  h.scale = rho;
  // Each key packs two vertex indices, the first in the high 32 bits and the second in the low
  // ones, which the narrowing cast keeps. This runs after the subdivision, which was handed the
  // same edge set.
  for (uint64_t key : crease_edges) {
    crease_vertices.insert(static_cast<uint32_t>(key >> 32));
    crease_vertices.insert(static_cast<uint32_t>(key));
  }
  QuadField_smooth_field_normals(h, crease_vertices);
  QuadFieldHierarchy_build(h);
  QuadFieldHierarchy_reset_solution(h);
  QuadFieldHierarchy_clear_constraints(h);
  // Crease vertices found by angle alone do not trigger constraints; it takes a flagged edge or
  // boundary alignment. The constraints are set after the clear, which would otherwise wipe them,
  // and before they are propagated.
  if (boundary_alignment != 0 || !crease_edges.empty()) {
    QuadField_set_alignment_constraints(h, crease_vertices, crease_edges, boundary_alignment != 0);
  }
  QuadFieldHierarchy_propagate_constraints(h, 4, 4);
  out->counts[0] = static_cast<uint32_t>(h.F.cols());
  out->stage_ms[0] = WholeMs(start);

  // Based on the input vertex count, not the subdivided one, and shared by both optimisations.
  const uint32_t W = OptimisationWidth(n);
  Stage("orientation");
  Clock::time_point t = Clock::now();
  {
    // The scope ends with the block, so the singularity search that follows runs at the caller's
    // width again.
    quad_parallel::WidthScope wide(W);
    QuadFieldHierarchy_optimize(h, QuadFieldKind::kOrientation, orient_iterations);
  }
  out->stage_ms[1] = WholeMs(t);
  std::map<uint32_t, uint32_t> singular;
  QuadField_find_singularities(h, singular, &QuadField_orientation_index_4);
  out->counts[1] = static_cast<uint32_t>(singular.size());
  Stage("position");
  t = Clock::now();
  {
    quad_parallel::WidthScope wide(W);
    QuadFieldHierarchy_optimize(h, QuadFieldKind::kPosition, position_iterations);
  }
  out->stage_ms[2] = WholeMs(t);

  Stage("extraction");
  t = Clock::now();
  QuadGraphLists graph;
  QuadFieldMatrixf O, ON;
  std::set<uint32_t> fixed;
  QuadField_extract_graph(h, 4, 4, crease_vertices, graph, O, ON, fixed);
  // The graph, points and normals now hold what the face extraction needs, so the hierarchy's
  // memory is given back before that step allocates.
  QuadFieldHierarchy_free(h);
  QuadFieldMatrixu Q;
  QuadField_extract_faces(graph, O, ON, Q, fixed, static_cast<uint32_t>(std::max<int32_t>(smooth_iterations, 0)));
  const uint32_t k = static_cast<uint32_t>(O.cols()), q = static_cast<uint32_t>(Q.cols());
  // Both checks come before the allocations, so these statuses return without arrays. The limit
  // applies to the final quads, after each traced quad has become four, and 0 means no limit.
  if (q == 0) return kQuadBadOutput;
  if (face_limit != 0 && q > face_limit) return kQuadOverLimit;
  // malloc(0) may return null, which the check below would take for lack of memory, hence at least
  // one element. q is already known to be non-zero.
  out->positions = static_cast<float*>(std::malloc(sizeof(float) * 3 * std::max<size_t>(k, 1)));
  out->quads = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * 4 * size_t{q}));
  out->crease_flags = static_cast<uint8_t*>(std::calloc(std::max<size_t>(k, 1), 1));
  if (!out->positions || !out->quads || !out->crease_flags) {
    QuadFieldOutput_free(out);
    return kQuadNoMemory;
  }
  for (uint32_t v : fixed) {
    if (v < k) out->crease_flags[v] = 1;
  }
  std::memcpy(out->positions, O.data(), sizeof(float) * 3 * size_t{k});
  std::memcpy(out->quads, Q.data(), sizeof(uint32_t) * 4 * size_t{q});
  out->vertex_count = k;
  out->quad_count = q;
  out->stage_ms[3] = WholeMs(t);
  return kQuadOk;
}

}  // namespace

QuadFieldStageHook QuadField_set_stage_hook(QuadFieldStageHook hook) { return g_stage_hook.exchange(hook); }

uint32_t QuadField_set_optimisation_width(uint32_t width) { return g_width.exchange(width); }

uint32_t QuadField_run(const float* positions, uint32_t vertex_count, const uint32_t* triangles,
                       const int32_t* crease_flags, uint32_t triangle_count, float edge_length, float crease_angle,
                       int32_t boundary_alignment, uint32_t orient_iterations, uint32_t position_iterations,
                       int32_t smooth_iterations, uint32_t face_limit, QuadFieldOutput* output) {
  // Done before the try block, so that a handler which frees the output finds null pointers rather
  // than the caller's uninitialised ones. The output pointer itself must be valid.
  std::memset(output, 0, sizeof(*output));
  try {
    return RunStages(positions, vertex_count, triangles, crease_flags, triangle_count, edge_length, crease_angle,
                     boundary_alignment, orient_iterations, position_iterations, smooth_iterations, face_limit,
                     output);
  } catch (const std::bad_alloc&) {
    QuadFieldOutput_free(output);
    return kQuadNoMemory;
  } catch (const quad_parallel::operation_cancelled&) {
    QuadFieldOutput_free(output);
    return kQuadCancelled;
  } catch (const std::exception& e) {
    // The allocation handler has to stand before this one, because bad_alloc is itself a
    // std::exception. Anything not derived from std::exception passes through to the caller, where
    // QuadField_remesh turns it into kQuadBadOutput.
    std::fprintf(stderr, "quad field extraction: %s\n", e.what());
    QuadFieldOutput_free(output);
    return kQuadBadOutput;
  }
}

uint32_t QuadField_remesh(const float* positions, uint32_t vertex_count, const uint32_t* triangles,
                          const int32_t* crease_flags, uint32_t triangle_count, float edge_length, float crease_angle,
                          int32_t boundary_alignment, uint32_t orient_iterations, uint32_t position_iterations,
                          int32_t smooth_iterations, uint32_t face_limit, QuadFieldOutput* output) {
  try {
    // Declared inside the try block, so unwinding restores the caller's width before a handler
    // runs. RunStages widens it again only around the two optimisations.
    quad_parallel::WidthScope serial(1);
    return QuadField_run(positions, vertex_count, triangles, crease_flags, triangle_count, edge_length, crease_angle,
                         boundary_alignment, orient_iterations, position_iterations, smooth_iterations, face_limit,
                         output);
  } catch (const std::bad_alloc&) {
    QuadFieldOutput_free(output);
    return kQuadNoMemory;
  } catch (const quad_parallel::operation_cancelled&) {
    QuadFieldOutput_free(output);
    return kQuadCancelled;
  } catch (...) {
    QuadFieldOutput_free(output);
    return kQuadBadOutput;
  }
}

}  // namespace brim
