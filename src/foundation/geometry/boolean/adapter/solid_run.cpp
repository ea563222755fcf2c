// The solid kernel's boolean of two Geometry operands: conversion through
// the caches, the kernel's boolean, and the extraction that repairs
// triangles which collapse once their corners are rounded to float.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "foundation/geometry/boolean/adapter/adapter.h"
#include "foundation/geometry/boolean/exact/gbx_support.h"
#include "foundation/geometry/boolean/solid_bool/solid_bool.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
using brim_boolean::Solid;
using brim_boolean::SolidMesh;

// Runs a boolean on two geometries and writes the outcome to a BooleanResult. SolidBool_run
// converts both operands with one property layout; SolidBool_run_converted fixes the tolerance and
// evaluates the kernel boolean; SolidBool_extract_result takes the solid's mesh, repairs it and
// passes it to SolidBool_mesh_to_geometry. Repair moves from a local edge collapse to a re-import
// of the float-rounded mesh and then to simplification with a growing tolerance, going on only
// when the earlier step fails. A return of 1 means success, an empty result included, and -1 means
// status and message are set.
constexpr const char* kTooLarge = "robust boolean result too large";
constexpr const char* kBackendFailed = "robust boolean backend failed";
constexpr const char* kRepairFailed = "robust boolean float-precision repair failed";
constexpr const char* kNotRepresentable = "boolean result cannot be represented with nondegenerate float faces";
constexpr const char* kConversionFailed = "robust boolean output conversion failed";
constexpr const char* kAllocationFailed = "robust boolean allocation failed";
constexpr const char* kBackendException = "robust boolean backend exception";
constexpr int kSimplifyAttempts = 3;
constexpr double kSimplifyGrowth = 4.0;

int32_t fail(BooleanResult* result, int32_t status, const char* message) {
  result->status = status;
  result->message = message;
  return -1;
}

// Gives the double value a coordinate will have once stored as float, so tests on it see the final
// geometry.
double snapped(double v) { return static_cast<double>(static_cast<float>(v)); }

// Twice the area of a triangle of property rows, from the given corners.
double triangle_area(const double* p, const double* q, const double* r) {
  const double e1[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
  const double e2[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
  const double c[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  // The cross product's length is twice the area, hence the halving: corners (0,0,0), (2,0,0),
  // (0,2,0) give length 4 and return 2.
  return std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) / 2;
}

// NaN and infinite areas count as degenerate, and the comparison includes equality, so a zero area
// is caught even with a threshold of 0 or less.
bool degenerate(double area, double c) { return !std::isfinite(area) || area <= std::max(c, 0.0); }

const double* row(const SolidMesh& m, uint64_t v) { return m.vertex_data.data() + v * m.stride; }

// The threshold below which a result face counts as degenerate.
double area_threshold(const BooleanOptions& o) {
  if (o.min_face_area > 0) return o.min_face_area;
  const double t = o.tolerance;
  // The 1e-18 cap takes over for tolerances above 1e-6: 1e-3 would give 1e-12 and is capped, while
  // 1e-7 gives 1e-20.
  return std::min(t * t * 1e-6, 1e-18);
}

bool mesh_is_clean(const SolidMesh& m, double c) { return SolidBool_count_float_degenerate(m, c) == 0; }
}  // namespace

bool SolidBool_profile_enabled() { return gbx::solid_profile_requested(); }

double SolidBool_joint_diagonal(const Geometry* a, const Geometry* b) {
  double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  for (const Geometry* g : {a, b}) {
    if (!g) continue;
    const float* axes[3] = {g->positions.x.data, g->positions.y.data, g->positions.z.data};
    for (uint64_t i = 0; i < Geometry_point_count(g); ++i)
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], static_cast<double>(axes[k][i]));
        hi[k] = std::max(hi[k], static_cast<double>(axes[k][i]));
      }
  }
  double d2 = 0;
  // With no points lo stays above hi and the axis adds nothing, so the diagonal is 0 rather than
  // infinite.
  for (int k = 0; k < 3; ++k)
    if (hi[k] >= lo[k]) d2 += (hi[k] - lo[k]) * (hi[k] - lo[k]);
  return std::sqrt(d2);
}

float SolidBool_common_tolerance(const Geometry* a, const Geometry* b, const BooleanOptions* options) {
  if (options && options->tolerance > 0) return options->tolerance;
  // A joint diagonal of 20 gives 2e-5; two empty inputs give 1e-12, so the tolerance stays above
  // zero and the repair in SolidBool_extract_result stays enabled.
  return static_cast<float>(std::max(SolidBool_joint_diagonal(a, b) * 1e-6, 1e-12));
}

// Measures triangles at float precision without changing the mesh: corners at x of 1 and 1 + 1e-9
// differ as doubles, but both snap to 1.
uint64_t SolidBool_count_float_degenerate(const SolidMesh& mesh, double c) {
  uint64_t n = 0;
  for (uint64_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
    double p[3][3];
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) p[k][j] = snapped(row(mesh, mesh.triangles[t + static_cast<uint64_t>(k)])[j]);
    n += degenerate(triangle_area(p[0], p[1], p[2]), c);
  }
  return n;
}

// Needs positions already snapped to float, and expected counted with the same threshold. Decides
// whether all degenerate triangles can go by merging the coincident ends of isolated edges; the
// mesh is not edited, only out is filled with joins and removal marks. After a false return out
// may be half filled and must not be used.
bool SolidBool_local_collapse(const SolidMesh& mesh, double c, uint64_t expected, FloatCollapse& out) {
  out = FloatCollapse{};
  const uint64_t tris = mesh.triangles.size() / 3;
  const uint64_t verts = mesh.stride ? mesh.vertex_data.size() / mesh.stride : 0;
  out.removed.assign(tris, 0);
  auto same = [&](uint64_t a, uint64_t b) {
    const double *p = row(mesh, a), *q = row(mesh, b);
    return p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
  };
  for (uint64_t t = 0; t < tris; ++t) {
    const uint64_t* v = &mesh.triangles[3 * t];
    if (!degenerate(triangle_area(row(mesh, v[0]), row(mesh, v[1]), row(mesh, v[2])), c)) continue;
    bool joined = false;
    for (int k = 0; k < 3; ++k)
      if (same(v[k], v[(k + 1) % 3])) {
        out.joins.emplace_back(v[k], v[(k + 1) % 3]);
        joined = true;
      }
    // A degenerate triangle with no two coincident corners is a sliver that merging coincident
    // vertices cannot remove, so the whole attempt is refused.
    if (!joined) return false;
    out.removed[t] = 1;
    ++out.removed_count;
  }
  if (out.removed_count != expected || out.removed_count == 0 || out.joins.empty()) return false;
  if (mesh.merge_from.size() != mesh.merge_to.size()) return false;
  PropertyUnionFind sets(verts);
  for (uint64_t i = 0; i < mesh.merge_from.size(); ++i) {
    if (mesh.merge_from[i] >= verts || mesh.merge_to[i] >= verts) return false;
    sets.unite(mesh.merge_from[i], mesh.merge_to[i]);
  }
  // Both triangles on a collapsing edge name it; one pair per edge stays.
  std::vector<std::pair<uint64_t, uint64_t>> unique, kept;
  for (const auto& [a, b] : out.joins) {
    if (a >= verts || b >= verts) return false;
    const uint64_t ra = sets.find(a), rb = sets.find(b);
    // Ends already in one set are the same topological vertex, so there is no edge left to
    // collapse.
    if (ra == rb) return false;
    const std::pair<uint64_t, uint64_t> key{std::min(ra, rb), std::max(ra, rb)};
    if (std::find(unique.begin(), unique.end(), key) != unique.end()) continue;
    unique.push_back(key);
    kept.emplace_back(a, b);
  }
  out.joins = std::move(kept);
  // Each vertex in at most one join; then every join must be a plain edge
  // collapse: two triangles on the edge, two apexes, and the ends' other
  // neighbours shared only at the apexes.
  std::vector<int64_t> join_of(verts, -1);
  for (uint64_t i = 0; i < unique.size(); ++i)
    for (const uint64_t end : {unique[i].first, unique[i].second}) {
      // Joins 1-2 and 2-3 share end 2, so the second one is refused.
      if (join_of[end] >= 0) return false;
      join_of[end] = static_cast<int64_t>(i);
    }
  std::vector<std::vector<uint64_t>> incident(verts);
  for (uint64_t t = 0; t < tris; ++t)
    for (int k = 0; k < 3; ++k) {
      const uint64_t r = sets.find(mesh.triangles[3 * t + static_cast<uint64_t>(k)]);
      if (join_of[r] >= 0) incident[r].push_back(t);
    }
  std::vector<int64_t> claimed(verts, -1);
  for (uint64_t i = 0; i < unique.size(); ++i) {
    const auto [lo, hi] = unique[i];
    std::vector<uint64_t> around = incident[lo];
    around.insert(around.end(), incident[hi].begin(), incident[hi].end());
    std::sort(around.begin(), around.end());
    around.erase(std::unique(around.begin(), around.end()), around.end());
    std::vector<uint64_t> apexes, near_lo, near_hi;
    uint64_t on_edge = 0;
    for (const uint64_t t : around) {
      uint64_t r[3];
      for (int k = 0; k < 3; ++k) {
        r[k] = sets.find(mesh.triangles[3 * t + static_cast<uint64_t>(k)]);
        // Each join claims all vertices of its surrounding triangles. Meeting another join's claim
        // means the two neighbourhoods touch, and one collapse could then spoil the checks made
        // for the other.
        if (claimed[r[k]] >= 0 && claimed[r[k]] != static_cast<int64_t>(i)) return false;
        claimed[r[k]] = static_cast<int64_t>(i);
      }
      const bool has_lo = r[0] == lo || r[1] == lo || r[2] == lo;
      const bool has_hi = r[0] == hi || r[1] == hi || r[2] == hi;
      if (has_lo && has_hi) {
        if (!out.removed[t]) return false;
        ++on_edge;
        for (const uint64_t x : r)
          if (x != lo && x != hi) apexes.push_back(x);
      }
      for (const uint64_t x : r) {
        if (x == lo || x == hi) continue;
        if (has_lo) near_lo.push_back(x);
        if (has_hi) near_hi.push_back(x);
      }
    }
    for (auto* list : {&apexes, &near_lo, &near_hi}) {
      std::sort(list->begin(), list->end());
      list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    std::vector<uint64_t> shared;
    std::set_intersection(near_lo.begin(), near_lo.end(), near_hi.begin(), near_hi.end(), std::back_inserter(shared));
    // The link condition for an edge collapse. With apexes 8 and 9, near_lo 3, 8, 9 and near_hi 6,
    // 8, 9 share just 8, 9 and pass; a further common neighbour 4 would have its two separate
    // edges fall onto one, so it is refused.
    if (on_edge != 2 || apexes.size() != 2 || shared != apexes) return false;
  }
  return true;
}

int32_t SolidBool_extract_result(BooleanResult* result, const std::vector<SolidOperandEntry>& operands,
                                 const Solid& kernel_result, const BooleanOptions& options,
                                 const SolidPropertyLayout& layout, const char* operation) {
  const bool profile = SolidBool_profile_enabled();
  const double t0 = Clock_now_ms();
  if (kernel_result.status() != brim_boolean::kSolidOk)
    return fail(result, 5, kernel_result.status() == brim_boolean::kSolidTooLarge ? kTooLarge : kBackendFailed);
  // An empty solid is a success that leaves the result as the caller supplied it.
  if (kernel_result.is_empty()) return 1;
  Solid solid = kernel_result;
  SolidMesh mesh = solid.get_mesh();
  const double t1 = Clock_now_ms();
  double repair_end = t1;
  const double tolerance = options.tolerance;
  const double c = area_threshold(options);
  uint64_t d = SolidBool_count_float_degenerate(mesh, c);
  FloatCollapse collapse;
  bool collapsed = false;
  if (tolerance > 0 && d > 0) {
    if (profile) std::fprintf(stderr, "GB_SOLID_PROFILE repair-start float-degenerate=%zu\n", static_cast<size_t>(d));
    // Snapped in place because the collapse test compares positions exactly and the re-import must
    // see the final coordinates. Only the first three columns change; the stride test also keeps a
    // zero stride from looping forever.
    for (uint64_t v = 0; v + 2 < mesh.vertex_data.size() && mesh.stride >= 3; v += mesh.stride)
      for (int k = 0; k < 3; ++k) mesh.vertex_data[v + static_cast<uint64_t>(k)] = snapped(mesh.vertex_data[v + static_cast<uint64_t>(k)]);
    bool done = false;
    if (SolidBool_local_collapse(mesh, c, d, collapse)) {
      if (profile)
        std::fprintf(stderr, "GB_SOLID_PROFILE repair-local-collapse triangles=%zu joins=%zu\n",
                     static_cast<size_t>(collapse.removed_count), collapse.joins.size());
      collapsed = true;
      // The mesh still holds the collapsed triangles; the conversion drops them through the
      // collapse passed along, so the count can be cleared here.
      d = 0;
      done = true;
    }
    if (!done) {
      const double start = Clock_now_ms();
      const Solid again(Solid::Impl::make_shared(mesh));
      bool ok = false;
      if (again.status() == brim_boolean::kSolidOk) {
        SolidMesh again_mesh = again.get_mesh();
        // Accepted only when both tests on the re-imported solid find nothing degenerate;
        // otherwise solid and mesh stay as they were.
        if (mesh_is_clean(again_mesh, c) && again.degenerate_count() == 0) {
          solid = again;
          mesh = std::move(again_mesh);
          d = 0;
          ok = true;
        }
      }
      if (profile)
        std::fprintf(stderr, "GB_SOLID_PROFILE repair-direct-reimport success=%d time=%.3f ms\n", ok ? 1 : 0,
                     Clock_now_ms() - start);
      done = ok;
    }
    if (!done) {
      // Only the mesh was snapped above, so the solid itself is snapped before it is simplified.
      solid = solid.transform([](linalg::double3& p) {
        p.x = snapped(p.x);
        p.y = snapped(p.y);
        p.z = snapped(p.z);
      });
      mesh = solid.get_mesh();
      double t = tolerance;
      for (int attempt = 1; attempt <= kSimplifyAttempts; ++attempt, t *= kSimplifyGrowth) {
        const double start = Clock_now_ms();
        // Each attempt simplifies the previous attempt's solid, so their effects add up. From a
        // tolerance of 1e-5 the steps are 1e-5, 4e-5 and 1.6e-4.
        solid = solid.simplify(t);
        if (solid.status() != brim_boolean::kSolidOk) return fail(result, 5, kRepairFailed);
        mesh = solid.get_mesh();
        d = SolidBool_count_float_degenerate(mesh, c);
        const int32_t kernel_degenerate = solid.degenerate_count();
        if (profile)
          std::fprintf(stderr,
                       "GB_SOLID_PROFILE repair-attempt=%d tolerance=%.9g float-degenerate=%zu kernel-degenerate=%zu "
                       "time=%.3f ms\n",
                       attempt, t, static_cast<size_t>(d), static_cast<size_t>(kernel_degenerate),
                       Clock_now_ms() - start);
        if (d == 0 && kernel_degenerate == 0) break;
      }
      if (d > 0 || solid.degenerate_count() > 0) {
        // A last re-import of the simplified mesh; if the kernel rejects it, the simplified solid
        // and its count stand.
        const Solid again(Solid::Impl::make_shared(mesh));
        if (again.status() == brim_boolean::kSolidOk) {
          solid = again;
          mesh = solid.get_mesh();
          d = SolidBool_count_float_degenerate(mesh, c);
        }
      }
    }
    if (profile)
      std::fprintf(stderr, "GB_SOLID_PROFILE repair-check still-small=%d kernel-degenerate=%zu tolerance=%.9g\n",
                   d > 0 ? 1 : 0, static_cast<size_t>(solid.degenerate_count()), tolerance);
    repair_end = Clock_now_ms();
  }
  if (d > 0) return fail(result, 4, kNotRepresentable);
  // The collapse is passed only if it succeeded, because a refused attempt can leave joins behind
  // in it.
  if (!SolidBool_mesh_to_geometry(result, operands, mesh, layout, options.face_provenance != 0,
                                  collapsed ? &collapse : nullptr))
    return fail(result, 5, kConversionFailed);
  if (profile) {
    const double now = Clock_now_ms();
    std::fprintf(stderr, "GB_SOLID_PROFILE %s extract=%.3f repair=%.3f convert=%.3f export-total=%.3f ms\n", operation,
                 t1 - t0, repair_end - t1, now - repair_end, now - t0);
  }
  return 1;
}

int32_t SolidBool_run_converted(BooleanResult* result, const Geometry* a, const Geometry* b, const SolidOperand& oa,
                                const SolidOperand& ob, uint8_t op, const BooleanOptions* options,
                                const SolidPropertyLayout& layout, const char* operation) {
  BooleanOptions copy{};
  if (options) copy = *options;
  copy.tolerance = SolidBool_common_tolerance(a, b, options);
  // Table order sets the operand numbers: a is operand 0 and b is operand 1 in the per-face data.
  const std::vector<SolidOperandEntry> table = {{oa, a}, {ob, b}};
  const double start = Clock_now_ms();
  const Solid solid = oa.solid.boolean(ob.solid, op);
  if (SolidBool_profile_enabled())
    std::fprintf(stderr, "GB_SOLID_PROFILE %s evaluate=%.3f ms\n", operation, Clock_now_ms() - start);
  return SolidBool_extract_result(result, table, solid, copy, layout, operation);
}

// Returns 0 with the result untouched when a geometry is null or conversion declines. An operation
// outside 0 to 2 runs as a union.
int32_t SolidBool_run(BooleanResult* result, const Geometry* a, const Geometry* b, int32_t operation,
                      const BooleanOptions* options) {
  if (!result || !a || !b) return 0;
  static constexpr const char* kNames[3] = {"union", "difference", "intersection"};
  const int32_t op = operation >= 0 && operation <= 2 ? operation : 0;
  try {
    const double start = Clock_now_ms();
    // One layout serves both operands and the output, so the columns filled on conversion are the
    // ones read back from the result mesh.
    const SolidPropertyLayout layout = SolidBool_property_layout(a, b, options);
    SolidOperand oa, ob;
    if (!SolidBool_convert_operands(a, b, layout, options, oa, ob)) return 0;
    if (SolidBool_profile_enabled()) std::fprintf(stderr, "GB_SOLID_PROFILE inputs=%.3f ms\n", Clock_now_ms() - start);
    return SolidBool_run_converted(result, a, b, oa, ob, static_cast<uint8_t>(op), options, layout, kNames[op]);
  } catch (const std::bad_alloc&) {
    // Exceptions from the try block end here and become status 5 with a return of -1; the result
    // may already hold part of the output.
    return fail(result, 5, kAllocationFailed);
  } catch (...) {
    return fail(result, 5, kBackendException);
  }
}

}  // namespace brim
