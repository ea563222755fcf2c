// The quad builder's stage driver and its entry with the status mapping.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "quad/quad_builder/quad_builder.h"
#include "quad/quad_cancel/quad_cancel.h"
#include "quad/quad_carrier/quad_carrier.h"
#include "quad/quad_fields/quad_fields.h"
#include "quad/quad_lattice/quad_lattice.h"
#include "quad/quad_repair/quad_repair.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

constexpr uint32_t kStatusOk = 0, kStatusInvalid = 1, kStatusBad = 8, kStatusLimit = 9, kStatusMemory = 10,
                   kStatusCancelled = 12;
// Each grain is passed twice to QuadField_launch and sets how a stage's index range is cut up; it
// is a matter of scheduling, while the loop bodies themselves take whatever lo to hi range they
// get.
constexpr uint64_t kAnalysisGrain = 2048;
constexpr uint64_t kProlongGrain = 4096;
constexpr uint64_t kTranslationGrain = 4096;
// Coarsening goes on while the last level has more vertices than this, so a carrier with 3000 or
// fewer is solved on level 0 alone.
constexpr uint32_t kCoarsestVertices = 3000;
constexpr uint32_t kComponentMinimum = 8;
constexpr double kLimitAim = 0.95;   // a rescale under a face limit aims at 95 % of it
constexpr double kLimitNear = 0.97;  // lattice quads above 97 % of the limit ask for that rescale
// A lattice's density follows its spacing only roughly (the cancellation
// keeps a varying share of its area), so a rescale can overshoot again;
// near a face limit a few more passes each aim a little lower.
constexpr uint32_t kLimitPasses = 4;
// With the 0.95 aim, the rescales after passes 0, 1 and 2 aim at 0.95, 0.9215 and 0.893 of the
// limit. Pass 3 ends the loop when still near the limit, so its own factor is never used.
constexpr double kLimitStep = 0.03;
// Runs of the split and extraction after the first whose quads passed the
// limit; each grows the spacing by that overshoot against the aim.
constexpr uint32_t kLimitRetries = 4;

bool Debug() { return Os_env_is_set("QB_DEBUG") != 0; }

// A twin of -1 marks an open halfedge. This scans the whole carrier on each call, so the count is
// current but not free.
uint32_t OpenCount(const QuadCarrier& c) {
  return static_cast<uint32_t>(std::count(c.twins.begin(), c.twins.end(), -1));
}

// Edge census of the carrier for the debug lines.
struct Census {
  uint32_t nonmanifold = 0, same_direction = 0, degenerate = 0;
};
// Sorts all halfedges by edge key so that those sharing an edge become one run. A run of one is an
// open edge, two is an ordinary interior edge, and three or more is nonmanifold.
Census TakeCensus(const QuadCarrier& c) {
  Census out;
  const uint32_t nc = static_cast<uint32_t>(c.corners.size());
  std::vector<std::pair<uint64_t, uint32_t>> keys(nc);
  for (uint32_t k = 0; k < nc; ++k) keys[k] = {QuadCarrier_edge_key(c.corners[k], c.corners[QuadCarrier_next_corner(k)]), k};
  std::sort(keys.begin(), keys.end());
  for (size_t i = 0; i < keys.size();) {
    size_t j = i;
    while (j < keys.size() && keys[j].first == keys[i].first) ++j;
    if (j - i >= 3) ++out.nonmanifold;
    // Two neighbours with matching winding run their shared edge in opposite directions, so their
    // start vertices differ. Triangles (0,1,2) and (0,1,3) both run 0 to 1 and are counted;
    // (0,1,2) and (1,0,3) are not.
    if (j - i == 2 && c.corners[keys[i].second] == c.corners[keys[i + 1].second]) ++out.same_direction;
    i = j;
  }
  for (size_t t = 0; t + 2 < c.corners.size(); t += 3) {
    const uint32_t* v = &c.corners[t];
    if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2]) ++out.degenerate;
  }
  return out;
}

// Per-vertex arrays of the quad result during repair.
struct QuadResult {
  // Four vertex ids per quad. Positions, normals and tangents hold three floats for each vertex,
  // so a vertex count is always a size divided by 3.
  std::vector<uint32_t> quads;
  std::vector<float> positions, normals, tangents;
  std::vector<uint8_t> kinds, boundary;
};

// Turns the complex field into one 3D direction per vertex. The field stores four times the angle,
// so that directions a quarter turn apart share one value; dividing the angle by four picks the
// one within 45 degrees of the tangent. For example re = 0, im = 1 is 90 degrees and gives 22.5. A
// zero field value gives the tangent itself.
void Orientations(QuadFieldLevel* L) {
  const uint32_t n = L->vertex_count;
  L->orientations.resize(3ull * n);
  for (uint32_t v = 0; v < n; ++v) {
    const float phi = std::atan2(L->field_im[v], L->field_re[v]) / 4.0f;
    const float c = std::cos(phi), s = std::sin(phi);
    const float* t = &L->tangents[3ull * v];
    const float* nn = &L->normals[3ull * v];
    // The cross product of normal and tangent completes the vertex frame, so phi turns from the
    // tangent towards it. The result has unit length only if tangent and normal are unit and
    // perpendicular.
    const float b[3] = {nn[1] * t[2] - nn[2] * t[1], nn[2] * t[0] - nn[0] * t[2], nn[0] * t[1] - nn[1] * t[0]};
    for (int k = 0; k < 3; ++k) L->orientations[3ull * v + k] = c * t[k] + s * b[k];
  }
}

// The repair record r points into the arrays of q, so the steps edit the result in place. Loops
// are built anew before each filling that follows a drop or a merge, because those change the
// boundary and older loops would describe edges that are gone.
void Repair(QuadResult* q, QuadRepair* r) {
  QuadRepair_drop_invalid(r);
  QuadRepair_build_loops(r);
  QuadRepair_fill_holes(r);
  QuadRepair_fix_odd_holes(r);
  // Filling can create quads that the next check drops, which opens holes again. The rounds stop
  // as soon as one neither fills nor drops anything, and after three at the latest. Since dropped
  // is a running total, only its change counts.
  for (int i = 0; i < 3; ++i) {
    const uint32_t dropped = r->dropped;
    QuadRepair_build_loops(r);
    const uint32_t filled = QuadRepair_fill_holes(r);
    QuadRepair_drop_invalid(r);
    if (filled == 0 && r->dropped == dropped) break;
  }
  QuadRepair_drop_small_components(r, kComponentMinimum);
  // Merging doublets changes the quads around them, so each round checks, rebuilds and fills
  // again. This may run out of rounds before it settles, which is why one more validity check
  // closes the repair.
  for (int i = 0; i < 3; ++i) {
    const uint32_t dropped = r->dropped;
    const uint32_t merged = QuadBuilder_remove_doublets(r);
    QuadRepair_drop_invalid(r);
    QuadRepair_build_loops(r);
    const uint32_t filled = QuadRepair_fill_holes(r);
    if (merged == 0 && filled == 0 && r->dropped == dropped) break;
  }
  QuadRepair_drop_invalid(r);
  (void)q;
}

// Compacts the result to the vertices quads use and fills the record.
uint32_t Assemble(const QuadRemeshRunInput* input, QuadResult* q, QuadBuilderOutput* out) {
  const size_t nv = q->positions.size() / 3;
  // The repair record is given no tangent array, so vertices appended by the repair have no
  // tangent yet. Padding with zeros keeps the copy below within bounds.
  q->tangents.resize(3 * nv, 0.0f);
  // New ids are handed out in order of first use, and 0xFFFFFFFF marks a vertex not met yet. Quads
  // 7 2 9 4 and 2 7 5 8 become 0 1 2 3 and 1 0 4 5, with order = 7 2 9 4 5 8. Vertices no quad
  // names drop out.
  std::vector<uint32_t> id(nv, 0xFFFFFFFFu), order;
  for (uint32_t& c : q->quads) {
    if (id[c] == 0xFFFFFFFFu) {
      id[c] = static_cast<uint32_t>(order.size());
      order.push_back(c);
    }
    c = id[c];
  }
  const uint32_t n = static_cast<uint32_t>(order.size());
  const uint32_t quads = static_cast<uint32_t>(q->quads.size() / 4);
  if (quads == 0) return kStatusBad;
  // Both count checks come before the allocations, so a rejected result leaves no buffers behind.
  // A face limit of 0 means no limit.
  if (input->face_limit != 0 && quads > input->face_limit) return kStatusLimit;
  out->vertex_count = n;
  out->quad_count = quads;
  out->positions = static_cast<float*>(std::malloc(12ull * n));
  out->normals = static_cast<float*>(std::malloc(12ull * n));
  out->quads = static_cast<uint32_t*>(std::malloc(16ull * quads));
  out->kinds = static_cast<uint8_t*>(std::malloc(n));
  out->tangents = static_cast<float*>(std::malloc(12ull * n));
  // Some of the buffers may exist when another failed. They stay in the record, and
  // QuadBuilder_execute frees them on any nonzero status; a direct caller of the pipeline has to
  // do that itself.
  if (!out->positions || !out->normals || !out->quads || !out->kinds || !out->tangents) return kStatusMemory;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t v = order[i];
    std::memcpy(out->positions + 3ull * i, &q->positions[3ull * v], 12);
    std::memcpy(out->normals + 3ull * i, &q->normals[3ull * v], 12);
    std::memcpy(out->tangents + 3ull * i, &q->tangents[3ull * v], 12);
    out->kinds[i] = q->kinds[v];
  }
  std::memcpy(out->quads, q->quads.data(), 16ull * quads);
  return kStatusOk;
}

}  // namespace

void QuadCarrier_write_obj(const QuadCarrier* carrier, const char* path) {
  FILE* f = Os_stdio_open(path, "w");
  if (!f) return;
  const size_t n = carrier->positions.size() / 3;
  // Nine significant digits are enough to read a float back unchanged, so the dump keeps the exact
  // positions.
  for (size_t v = 0; v < n; ++v)
    std::fprintf(f, "v %.9g %.9g %.9g\n", carrier->positions[3 * v], carrier->positions[3 * v + 1],
                 carrier->positions[3 * v + 2]);
  // OBJ counts vertices from 1, hence the added one.
  for (size_t t = 0; t + 2 < carrier->corners.size(); t += 3)
    std::fprintf(f, "f %u %u %u\n", carrier->corners[t] + 1, carrier->corners[t + 1] + 1, carrier->corners[t + 2] + 1);
  std::fclose(f);
}

uint64_t QuadBuilder_build_carrier(const QuadRemeshRunInput* input, QuadCarrier* out, double* area_out) {
  const float h = input->scale;
  QuadCarrier& carrier = *out;
  carrier.positions.assign(input->positions, input->positions + 3ull * input->vertex_count);
  carrier.corners.assign(input->triangles, input->triangles + 3ull * input->triangle_count);
  // Missing feature or kind arrays become zeros, so later stages can index the flags without
  // testing for absent input.
  if (input->corner_features) carrier.corner_flags.assign(input->corner_features, input->corner_features + carrier.corners.size());
  else carrier.corner_flags.assign(carrier.corners.size(), 0);
  if (input->vertex_kinds) carrier.vertex_flags.assign(input->vertex_kinds, input->vertex_kinds + input->vertex_count);
  else carrier.vertex_flags.assign(input->vertex_count, 0);
  QuadCarrier_build_twins(carrier.corners, input->vertex_count, &carrier.twins);

  if (OpenCount(carrier) > 0) {
    const double ts = Clock_now_ms();
    const uint32_t open_before = OpenCount(carrier);
    // A negative crease angle stands for 180 degrees, whose cosine is -1. An angle of 60 gives
    // 0.5; a larger angle means a smaller cosine passed to the stitching.
    const float a = input->crease_angle >= 0.0f ? input->crease_angle : 180.0f;
    const uint32_t stitched = QuadBuilder_stitch(&carrier, std::cos(3.14159265358979323846f * a / 180.0f));
    if (Debug()) {
      std::fprintf(stderr, "  stitch: %u open halfedges, %u welds+splits %.1f ms\n", open_before, stitched,
                   Clock_now_ms() - ts);
      const Census e = TakeCensus(carrier);
      std::fprintf(stderr, "  after stitch: open=%u nonmanifold_edges=%u same_direction_pairs=%u\n", OpenCount(carrier),
                   e.nonmanifold, e.same_direction);
    }
  }
  // Sums triangle areas in double, as half the length of the edge cross product. It runs before
  // refinement, and both the target triangle count and the quad density goal rest on it.
  double area = 0.0;
  for (size_t t = 0; t < carrier.corners.size(); t += 3) {
    const float* p0 = &carrier.positions[3ull * carrier.corners[t]];
    const float* p1 = &carrier.positions[3ull * carrier.corners[t + 1]];
    const float* p2 = &carrier.positions[3ull * carrier.corners[t + 2]];
    const double u[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const double w[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const double c[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    area += 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  }
  const float carrier_factor = Os_env_is_set("QB_CARRIER") ? static_cast<float>(Os_env_atof("QB_CARRIER")) : 0.5f;
  const float hc = carrier_factor * h;
  // The factor 0.4330127 is a quarter of the square root of 3, so this counts equilateral
  // triangles with edge hc that cover the area, with a floor of 64. Area 1 and h = 0.1 give hc =
  // 0.05, about 0.00108 per triangle and a target of 923.
  const uint64_t target = static_cast<uint64_t>(std::max(area / (static_cast<double>(hc) * 0.4330127 * hc), 64.0));
  {
    const double tr = Clock_now_ms();
    // Uses the same 1.3 T bound as the decimation in the pipeline. With T = 923 the bound is about
    // 1199.9: a carrier of 1000 triangles is refined here, one of 5000 is left for decimation.
    if (1.3 * static_cast<double>(target) >= QuadCarrier_triangle_count(&carrier)) QuadBuilder_refine(&carrier, 0.7f * h);
    if (Debug()) {
      std::fprintf(stderr, "  refine1 %.1f ms -> %u tris open=%u\n", Clock_now_ms() - tr,
                   QuadCarrier_triangle_count(&carrier), OpenCount(carrier));
    }
  }
  if (area_out) *area_out = area;
  return target;
}

uint32_t QuadBuilder_pipeline(const QuadRemeshRunInput* input, QuadBuilderOutput* out) {
  const double t0 = Clock_now_ms();
  const float h = input->scale;

  QuadCarrier carrier;
  double area = 0.0;
  const uint64_t target = QuadBuilder_build_carrier(input, &carrier, &area);
  // The count is taken after the refinement above, so a carrier that was refined past the bound is
  // decimated as well.
  if (static_cast<double>(QuadCarrier_triangle_count(&carrier)) > 1.3 * static_cast<double>(target)) {
    const double td = Clock_now_ms();
    if (Os_env_is_set("QB_DUMP")) QuadCarrier_write_obj(&carrier, "tmp/quad/pre_decimate.obj");
    QuadBuilder_decimate(&carrier, target);
    if (Os_env_is_set("QB_DUMP")) QuadCarrier_write_obj(&carrier, "tmp/quad/post_decimate.obj");
    if (Debug()) {
      const Census e = TakeCensus(carrier);
      std::fprintf(stderr, "  decimate %.1f ms -> %u tris open=%u nonmanifold=%u same_dir=%u degenerate=%u\n",
                   Clock_now_ms() - td, QuadCarrier_triangle_count(&carrier), OpenCount(carrier), e.nonmanifold,
                   e.same_direction, e.degenerate);
    }
    const double tr = Clock_now_ms();
    QuadBuilder_refine(&carrier, h);
    if (Debug()) std::fprintf(stderr, "  refine2 %.1f ms -> %u tris\n", Clock_now_ms() - tr, QuadCarrier_triangle_count(&carrier));
  }
  const double t_analysis = Clock_now_ms();
  // Open halfedges are flagged only once stitching, refinement and decimation are over, because
  // those decide which edges are open. It also has to precede the pruning, which works on the
  // flags.
  if (input->boundary_is_feature) {
    for (size_t c = 0; c < carrier.twins.size(); ++c) {
      if (carrier.twins[c] < 0) carrier.corner_flags[c] = 1;
    }
  }
  const uint32_t pruned = QuadBuilder_prune_features(&carrier, h);
  if (Debug()) std::fprintf(stderr, "  pruned %u small feature edges\n", pruned);
  // No output buffer is allocated before Assemble, so this and the later cancel returns leave only
  // plain numbers in the record.
  if (Parallel_is_cancelled()) return kStatusCancelled;
  // Recorded before the stretched edges are split, so the vertices added there are not in these
  // counts.
  out->carrier_vertices = static_cast<uint32_t>(carrier.positions.size() / 3);
  out->carrier_triangles = QuadCarrier_triangle_count(&carrier);
  if (Debug()) {
    uint32_t flagged = 0;
    for (uint8_t f : carrier.corner_flags) flagged += f;
    std::fprintf(stderr, "  carrier: %u open halfedges, %u feature halfedges\n", OpenCount(carrier), flagged);
  }

  std::vector<QuadFieldLevel> levels(1);
  // maps[l] gives, for each vertex of level l, its parent in level l + 1. Level 0 is the finest,
  // and there is always one map fewer than there are levels.
  std::vector<std::vector<uint32_t>> maps;
  QuadFieldLevel_build(&levels[0], &carrier);
  QuadFeatureAnalysis analysis;
  QuadLattice_analyse_features(&carrier, &levels[0], h, &analysis);
  if (Debug()) {
    std::fprintf(stderr, "  thin strips: %zu crossing edges, %zu released\n", analysis.crossing_pairs.size() / 2,
                 static_cast<size_t>(analysis.released_pairs));
  }
  {
    QuadFieldLevel& L0 = levels[0];
    const uint32_t n = L0.vertex_count;
    L0.target_directions.assign(3ull * n, 0.0f);
    L0.target_weights.assign(n, 0.0f);
    L0.constraint_kinds.assign(n, 0);
    L0.constraint_points.assign(3ull * n, 0.0f);
    L0.constraint_directions.assign(3ull * n, 0.0f);
    const float crease_weight = 1000.0f, curvature_weight = std::max(input->curvature_weight, 0.0f);
    // The context holds addresses of locals in this block, so the launch has to finish all its
    // ranges before it returns. The targets are set before coarsening, which starts from level 0.
    QuadOrientationTargetsContext ctx{analysis.kinds.data(),      analysis.tangents.data(),
                                      analysis.row_offsets.data(), analysis.row_entries.data(),
                                      &crease_weight,              &curvature_weight,
                                      carrier.positions.data(),    &h,
                                      &L0};
    QuadField_launch(n, kAnalysisGrain, kAnalysisGrain,
                     [&ctx](uint32_t, uint64_t lo, uint64_t hi) { QuadField_orientation_targets_range(&ctx, lo, hi); });
  }
  if (Debug()) std::fprintf(stderr, "  analysis %.1f ms\n", Clock_now_ms() - t_analysis);
  out->stage_ms[0] = Clock_now_ms() - t0;

  const double t_fields = Clock_now_ms();
  double t = Clock_now_ms();
  while (levels.back().vertex_count > kCoarsestVertices) {
    // The coarse level is built outside the vector and moved in afterwards, because push_back may
    // relocate the level being read. If coarsening returns false, the unfinished level is dropped
    // and the last good one is the coarsest.
    QuadFieldLevel coarse;
    std::vector<uint32_t> map;
    if (!QuadFieldLevel_coarsen(&levels.back(), &coarse, &map)) break;
    maps.push_back(std::move(map));
    levels.push_back(std::move(coarse));
  }
  if (Debug()) std::fprintf(stderr, "  coarsen %.1f ms\n", Clock_now_ms() - t);
  t = Clock_now_ms();
  for (QuadFieldLevel& L : levels) QuadFieldLevel_color(&L);
  if (Debug()) std::fprintf(stderr, "  color %.1f ms\n", Clock_now_ms() - t);
  if (Parallel_is_cancelled()) return kStatusCancelled;
  t = Clock_now_ms();
  QuadField_coarse_solve(&levels.back());
  if (Debug()) std::fprintf(stderr, "  coarse_solve %.1f ms\n", Clock_now_ms() - t);
  t = Clock_now_ms();
  // Zero selects the default of 6 and a negative value means no iterations. The levels between
  // finest and coarsest still get at least 4: a request of 2 gives 2 on level 0 and 4 on those.
  const uint32_t k_orient = input->orient_iterations != 0 ? static_cast<uint32_t>(std::max(input->orient_iterations, 0)) : 6u;
  QuadField_orient_smooth(&levels.back(), 2);
  // Walks from the second coarsest level down to 0; with three levels l takes 1, then 0, and with
  // one level the body never runs. Each level starts from its parent's values, so the coarser one
  // has to be smoothed first.
  for (size_t l = levels.size() - 1; l-- > 0;) {
    QuadFieldLevel& fine = levels[l];
    fine.field_re.resize(fine.vertex_count);
    fine.field_im.resize(fine.vertex_count);
    QuadProlongContext pc{maps[l].data(), &levels[l + 1], &fine};
    QuadField_launch(fine.vertex_count, kProlongGrain, kProlongGrain,
                     [&pc](uint32_t, uint64_t lo, uint64_t hi) { QuadField_prolong_orientation_range(&pc, lo, hi); });
    QuadField_orient_smooth(&fine, l > 0 ? std::max(k_orient, 4u) : k_orient);
  }
  if (Debug()) std::fprintf(stderr, "  orient_smooth %.1f ms\n", Clock_now_ms() - t);
  // Orientation smoothing ends here and the lattice passes redo only positions, so one conversion
  // serves them all.
  for (QuadFieldLevel& L : levels) Orientations(&L);
  out->stage_ms[1] = Clock_now_ms() - t_fields;
  if (Parallel_is_cancelled()) return kStatusCancelled;

  const uint32_t p_iter = input->position_iterations != 0 ? static_cast<uint32_t>(std::max(input->position_iterations, 0)) : 4u;
  float N = 0.94f * h;
  // Twice the number of quads of side h that cover the area, to match the doubled lattice area it
  // is compared with. Area 1 and h = 0.1 give 200, that is 100 quads.
  const double d_target = 2.0 * area / (static_cast<double>(h) * h);
  // The lattice's own quad count (half its doubled area) comes out a few
  // percent above or below the target; under a face limit close to the
  // target, the rescale aims below the limit instead, so that a call asked
  // for N faces with a limit of N does not fail on its own overshoot.
  const double limit_area = 2.0 * static_cast<double>(input->face_limit);
  // With a target of 200 and a limit of 100 quads, limit_area is 200 and the goal becomes 190. A
  // limit far above the target leaves the goal at the target.
  const double d_goal = input->face_limit != 0 ? std::min(d_target, kLimitAim * limit_area) : d_target;
  QuadLattice lattice;
  double position_ms = 0.0, lattice_ms = 0.0, extract_ms = 0.0;
  // One lattice from the current spacing N: the position passes, the edge
  // translations and the cancellation. Its lattice area comes back in *d1.
  const auto lattice_pass = [&](int64_t* d1_out) -> uint32_t {
    double ts = Clock_now_ms();
    {
      QuadFieldLevel& C = levels.back();
      // Each pass restarts from the vertex positions, with constrained vertices at their
      // constraint points, so nothing carries over from a pass with another spacing. The size test
      // lets a level without constraint data through.
      C.position_field = C.positions;
      for (uint32_t v = 0; v < C.vertex_count; ++v) {
        if (C.constraint_kinds.size() == C.vertex_count && C.constraint_kinds[v] != 0)
          std::copy(&C.constraint_points[3ull * v], &C.constraint_points[3ull * v] + 3, &C.position_field[3ull * v]);
      }
      QuadField_position_smooth(&C, N, std::max(p_iter, 8u));
    }
    for (size_t l = levels.size() - 1; l-- > 0;) {
      QuadFieldLevel& L = levels[l];
      const QuadFieldLevel& P = levels[l + 1];
      L.position_field.resize(3ull * L.vertex_count);
      for (uint32_t v = 0; v < L.vertex_count; ++v) {
        const float* q = &P.position_field[3ull * maps[l][v]];
        const float* x = &L.positions[3ull * v];
        const float* nn = &L.normals[3ull * v];
        // Removes the part of the parent's point that lies along the normal, which puts it in the
        // plane through the vertex. With x at the origin, normal (0,0,1) and q = (0.3,0.1,0.2), d
        // is 0.2 and the start is (0.3,0.1,0). This needs a unit normal.
        const float d = (q[0] - x[0]) * nn[0] + (q[1] - x[1]) * nn[1] + (q[2] - x[2]) * nn[2];
        for (int k = 0; k < 3; ++k) L.position_field[3ull * v + k] = q[k] - d * nn[k];
      }
      QuadField_position_smooth(&L, N, p_iter);
    }
    position_ms += Clock_now_ms() - ts;
    if (Parallel_is_cancelled()) return kStatusCancelled;

    ts = Clock_now_ms();
    double tt = Clock_now_ms();
    QuadLattice_build(&carrier, &levels[0], &lattice);
    if (Debug()) std::fprintf(stderr, "  build_graph %.1f ms\n", Clock_now_ms() - tt);
    tt = Clock_now_ms();
    const uint32_t edges = QuadLattice_edge_count(&lattice);
    lattice.edge_translations.assign(edges, 0);
    const float inv_n = 1.0f / N;
    QuadEdgeTranslationContext ec{&lattice, &levels[0], &N, &inv_n};
    QuadField_launch(edges, kTranslationGrain, kTranslationGrain,
                     [&ec](uint32_t, uint64_t lo, uint64_t hi) { QuadField_edge_translation_range(&ec, lo, hi); });
    if (Debug()) std::fprintf(stderr, "  compute_diffs %.1f ms\n", Clock_now_ms() - tt);
    const uint32_t triangles = QuadCarrier_triangle_count(&carrier);
    // Reset here because the pass can run several times; the record keeps the numbers of the last
    // one.
    out->singular_triangles = 0;
    for (uint8_t s : lattice.singular_flags) out->singular_triangles += s;
    // Comes before the singular edges are zeroed, so the zeros have the last word on an edge that
    // both steps touch.
    if (!analysis.crossing_pairs.empty()) QuadLattice_crossing_steps(&analysis, &levels[0], &lattice);
    lattice.edge_zero_marks.assign(edges, 0);
    // All three edges of a singular triangle are forced to zero translation and marked, which
    // collapses it to a point in the lattice. The neighbours share those edges, so their sums can
    // change; residuals are therefore counted only afterwards.
    for (uint32_t f = 0; f < triangles; ++f) {
      if (!lattice.singular_flags[f]) continue;
      for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t e = lattice.corner_edges[3 * f + k];
        lattice.edge_zero_marks[e] = 1;
        lattice.edge_translations[e] = 0;
      }
    }
    out->residual_triangles = 0;
    for (uint32_t f = 0; f < triangles; ++f) {
      if (!lattice.singular_flags[f] && QuadLattice_triangle_residual(&lattice, f) != 0) ++out->residual_triangles;
    }
    // d0 serves only the debug figure of how much area the cancellation kept; the spacing is
    // steered by d1.
    const int64_t d0 = QuadLattice_area2(&lattice, triangles);
    // The cancellation's count is of no use here: residuals it cannot move
    // reach the extraction.
    if (!Os_env_is_set("QB_NOCANCEL")) QuadCancel_run(&lattice, &carrier, false);
    const int64_t d1 = QuadLattice_area2(&lattice, triangles);
    lattice_ms += Clock_now_ms() - ts;
    const double density = d_target > 0.0 ? static_cast<double>(d1) / d_target : 1.0;
    const double kept = d0 > 0 ? static_cast<double>(d1) / static_cast<double>(d0) : 1.0;
    if (Debug()) {
      std::fprintf(stderr, "  lattice area kept %.3f, density vs target %.3f (spacing %.5g)\n", kept, density,
                   static_cast<double>(N));
    }
    *d1_out = d1;
    return kStatusOk;
  };
  for (uint32_t pass = 0;;) {
    int64_t d1 = 0;
    if (uint32_t r = lattice_pass(&d1)) return r;
    // A density not above 0 (or NaN) would rescale the spacing to 0 or
    // NaN: the first pass stays.
    const bool near_limit = input->face_limit != 0 && static_cast<double>(d1) > kLimitNear * limit_area;
    const double goal = near_limit ? d_goal * (1.0 - kLimitStep * pass) : d_goal;
    const double goal_density = goal > 0.0 ? static_cast<double>(d1) / goal : 1.0;
    const bool last = near_limit ? pass + 1 >= kLimitPasses : pass == 1;
    // Away from the limit, a pass within 10 % of the goal is accepted and pass 1 is final. Near
    // the limit that tolerance does not apply: d1 = 196 against a goal of 190 is only 3 % over,
    // yet still asks for a rescale.
    if (last || Os_env_is_set("QB_NORESCALE") || (!near_limit && std::fabs(goal_density - 1.0) <= 0.1) ||
        !(goal_density > 0.0))
      break;
    // The quad count falls with the square of the spacing, hence the root: a density of 1.21 makes
    // the spacing 1.1 times larger.
    N = static_cast<float>(static_cast<double>(N) * std::sqrt(goal_density));
    if (Parallel_is_cancelled()) return kStatusCancelled;
    ++pass;
  }

  // The split, the extraction and the repair decide the final count, which
  // can still land above a face limit that the lattice area kept under:
  // then the spacing grows by the overshoot and the lattice, split and
  // extraction run again on the carrier and level 0 as they were before
  // the split, a bounded number of times.
  const bool may_retry = input->face_limit != 0 && !Os_env_is_set("QB_NORESCALE");
  QuadCarrier unsplit;
  // The copy is made only when a retry is possible, so a run without a face limit does not hold a
  // second carrier.
  if (may_retry) unsplit = carrier;
  const uint32_t level0_vertices = levels[0].vertex_count;
  QuadResult result;
  QuadRepair r;
  for (uint32_t retry = 0;; ++retry) {
    double ts = Clock_now_ms();
    // The split gets these by pointer and may change them, so each try works on copies and the
    // analysis stays intact for the next.
    std::vector<uint8_t> kinds = analysis.kinds;
    std::vector<float> tangents = analysis.tangents;
    const uint32_t added = QuadBuilder_split_stretched(&carrier, &levels[0], &kinds, &lattice, N, &tangents);
    if (Debug()) std::fprintf(stderr, "  split_stretched: %u vertices %.1f ms\n", added, Clock_now_ms() - ts);
    lattice_ms += Clock_now_ms() - ts;

    const double t_extract = Clock_now_ms();
    QuadExtraction x;
    QuadLattice_extract(&carrier, &lattice, &levels[0], kinds, tangents, &x);
    if (Debug()) {
      std::fprintf(stderr,
                   "  extract: residual=%u flipped=%u big=%u zero=%u skew=%u halves=%zu single=%u multi=%u badpair=%u\n",
                   x.residual, x.flipped, x.big, x.zero, x.skew, x.halves, x.single, x.multi, x.badpair);
    }
    out->residual_at_extraction = x.residual;
    // Emptied before the swaps so that nothing from an earlier try survives. The repair record is
    // also fresh, so filled and dropped describe the last try alone, while the timings add up over
    // all tries.
    result = QuadResult{};
    result.quads.swap(x.quads);
    result.positions.swap(x.positions);
    result.normals.swap(x.normals);
    result.tangents.swap(x.tangents);
    result.kinds.swap(x.kinds);
    result.boundary.swap(x.boundary);
    r = QuadRepair{};
    r.quads = &result.quads;
    r.positions = &result.positions;
    r.normals = &result.normals;
    r.kinds = &result.kinds;
    r.boundary = &result.boundary;
    Repair(&result, &r);
    extract_ms += Clock_now_ms() - t_extract;
    const uint64_t quads = result.quads.size() / 4;
    // After four retries the result is kept even if it is over the limit; Assemble then turns it
    // into status 9.
    if (!may_retry || quads <= input->face_limit || retry >= kLimitRetries) break;
    // With a limit of 1000 and 1100 quads, over is 1100 / 950, about 1.158, and the spacing grows
    // by about 7.6 %. Since quads exceed the limit here, over is above 1 and the spacing always
    // grows.
    const double over = static_cast<double>(quads) / (kLimitAim * static_cast<double>(input->face_limit));
    N = static_cast<float>(static_cast<double>(N) * std::sqrt(over));
    if (Parallel_is_cancelled()) return kStatusCancelled;
    carrier = unsplit;
    QuadFieldLevel& L0 = levels[0];
    // Cutting the arrays back undoes the split only because it appends its vertices at the end. An
    // array of level 0 that the split starts to grow has to be added here, or it would no longer
    // match the vertex count in the next pass.
    L0.vertex_count = level0_vertices;
    L0.positions.resize(3ull * level0_vertices);
    L0.normals.resize(3ull * level0_vertices);
    L0.tangents.resize(3ull * level0_vertices);
    L0.areas.resize(level0_vertices);
    L0.orientations.resize(3ull * level0_vertices);
    L0.position_field.resize(3ull * level0_vertices);
    // The area is ignored on a retry, as the extracted quad count now steers the spacing.
    int64_t d1 = 0;
    if (uint32_t s = lattice_pass(&d1)) return s;
  }
  out->stage_ms[2] = position_ms;
  out->stage_ms[3] = lattice_ms;
  out->filled = r.filled;
  out->dropped = r.dropped;
  if (Debug()) {
    std::fprintf(stderr, "  strips=%u\n", r.strips);
    std::fprintf(stderr, "  repair: dropped=%u filled=%u\n", r.dropped, r.filled);
  }
  const double t_assemble = Clock_now_ms();
  const uint32_t status = Assemble(input, &result, out);
  out->stage_ms[4] = extract_ms + (Clock_now_ms() - t_assemble);
  return status;
}

uint32_t QuadBuilder_execute(const QuadRemeshRunInput* input, QuadBuilderOutput* output) {
  if (!input || !output) return kStatusInvalid;
  // Zeroing comes before any other failure return, so the buffer pointers are null until Assemble
  // sets them and the free below can tell which exist.
  std::memset(output, 0, sizeof(*output));
  // The negated comparison also rejects a NaN scale, which a test for scale <= 0 would let
  // through.
  if (!input->positions || !input->triangles || input->vertex_count == 0 || input->triangle_count == 0 ||
      !(input->scale > 0.0f))
    return kStatusInvalid;
  uint32_t status = kStatusBad;
  try {
    status = QuadBuilder_pipeline(input, output);
  } catch (const std::bad_alloc&) {
    status = kStatusMemory;
  } catch (...) {
    status = kStatusBad;
  }
  // Covers buffers left by a failed allocation in Assemble as well as exceptions, so a caller gets
  // buffers only with status 0.
  if (status != kStatusOk) QuadBuilderOutput_free(output);
  return status;
}

}  // namespace brim
