// The stages of the charting pipeline, each closed by its profile mark.
#include "uv/pipeline/uv_pipeline.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "geometry/record/geometry.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"
#include "runtime/parallel/parallel.h"
#include "uv/analysis/uv_analysis.h"
#include "uv/cascade/uv_cascade.h"
#include "uv/merge/uv_merge.h"
#include "uv/split/uv_split.h"

namespace brim {

namespace {

constexpr double kTiny = 2.2250738585072014e-308;
constexpr double kPi = 3.141592653589793;
constexpr uint32_t kTableSerialFaces = 4096;
constexpr uint64_t kTableGrain = 1024;
constexpr uint32_t kSolveSerialFaces = 2048;
constexpr uint32_t kWholePartMaxFaces = 100000;
constexpr uint32_t kLimbFaces = 4000;
constexpr double kLimbFraction = 0.004;
constexpr uint32_t kLastRound = 32;
constexpr double kScrapShare = 0.005;
constexpr double kDissolveShare = 0.2;
constexpr double kFacingDot = -0.5;

uint32_t Find(uint32_t* p, uint32_t x) {
  while (p[x] != x) p[x] = p[p[x]], x = p[x];
  return x;
}
// Runs once per face pair of the part union: kept inline.
[[gnu::always_inline]] inline void Join(uint32_t* p, uint32_t a, uint32_t b) {
  a = Find(p, a), b = Find(p, b);
  if (a < b) p[b] = a;
  if (b < a) p[a] = b;
}

void Corner_tables_range(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  UvMesh_corner_geometry_range(static_cast<UvMesh*>(ctx), lo, hi);
}

// Faces of the list grouped by chart: offsets over every chart, the list
// order kept within a chart.
bool Group(const uint32_t* chart_of, const uint32_t* faces, uint32_t count, uint32_t charts, uint32_t** offsets,
           uint32_t** grouped) {
  Heap_free(*offsets), Heap_free(*grouped);
  *offsets = static_cast<uint32_t*>(Heap_calloc_array(uint64_t(charts) + 2, sizeof(uint32_t)));
  *grouped = static_cast<uint32_t*>(Heap_alloc_array(uint64_t(count) + 1, sizeof(uint32_t)));
  if (!*offsets || !*grouped) return false;
  uint32_t* off = *offsets;
  for (uint32_t i = 0; i < count; ++i) ++off[chart_of[faces[i]] + 1];
  for (uint32_t k = 0; k < charts; ++k) off[k + 1] += off[k];
  for (uint32_t i = 0; i < count; ++i) (*grouped)[off[chart_of[faces[i]]]++] = faces[i];
  for (uint32_t k = charts; k > 0; --k) off[k] = off[k - 1];
  off[0] = 0;
  return true;
}

void Run_solves(UvSolveRange* r, uint32_t n, uint32_t mesh_faces) {
  if (n < 2 || mesh_faces < kSolveSerialFaces) {
    UvUnwrap_solve_chart_range(r, 0, 0, n);
  } else {
    Parallel_for_each(0, n, UvUnwrap_solve_chart_range, r);
  }
}

// What the stages hand on: the working view of the mesh and the segmenter
// over it, the parts bounded by the existing seams, and the per-face and
// per-corner scratch. The scope frees its blocks last; the corner tables
// built here and the blocks regrown from round to round (chart lists,
// status, candidates) go first.
struct Charting {
  HeapScope scope;
  UvChartingOptions o;
  UvMesh view;
  const Geometry* g;
  uint32_t nf, nc;
  const int32_t* off;
  UvSegmenter seg;
  bool own_tables = false;
  double cos_threshold = 0;
  // Per part.
  uint32_t parts = 0;
  uint32_t* part_off = nullptr;  // into part_faces
  uint32_t* part_faces = nullptr;
  double* part_area = nullptr;
  double* part_mean = nullptr;  // mean edge length
  double* part_open = nullptr;  // open border length
  uint8_t* part_feature = nullptr;
  uint32_t* part_chart = nullptr;
  uint8_t* part_status = nullptr;
  uint32_t* eligible = nullptr;  // the parts solved whole
  uint32_t ne = 0;
  // The seam flags before the whole-part solves and, when some part
  // failed, right after them (with the failed parts' cuts still in).
  uint8_t* seam_before = nullptr;
  uint8_t* seam_after = nullptr;
  // Per face.
  uint32_t* part = nullptr;
  double* normals = nullptr;
  double* cost = nullptr;
  double* score = nullptr;
  uint32_t* hops = nullptr;
  uint32_t* link = nullptr;
  uint32_t* seed = nullptr;
  uint32_t* face_union = nullptr;
  uint32_t* scraps = nullptr;  // the faces no whole-part chart took
  uint32_t ns = 0;
  uint32_t* work = nullptr;  // the faces of the charts still to solve
  uint32_t nw = 0;
  // Per corner.
  uint8_t* cls = nullptr;
  uint32_t* uf = nullptr;
  uint32_t* map = nullptr;
  // Charts below this one are whole parts, solved or laid out exactly;
  // the patch charts follow.
  uint32_t whole_charts = 0;
  uint32_t* offsets = nullptr;
  uint32_t* grouped = nullptr;
  uint8_t* status = nullptr;  // per chart
  uint64_t status_cap = 0;
  uint32_t* candidates = nullptr;
  uint64_t cand_cap = 0;

  Charting(UvMesh* mesh, const UvChartingOptions& options)
      : o(options), view(*mesh), g(mesh->geometry), nf(view.face_count), nc(view.corner_count),
        off(g->face_offsets.data) {
    std::memset(&seg, 0, sizeof(seg));
  }
  Charting(const Charting&) = delete;
  Charting& operator=(const Charting&) = delete;
  ~Charting() {
    Heap_free(candidates), Heap_free(status), Heap_free(offsets), Heap_free(grouped);
    if (own_tables) Heap_free(view.corner_angle), Heap_free(view.edge_length), Heap_free(view.edge_face);
    UvSegmenter_free(&seg);
  }
};

// The feature threshold and the chart size limit from the options; the
// corner tables when the caller's view comes without them.
bool Charting_settings(Charting* C) {
  double angle = C->o.feature_angle;
  if (!std::isfinite(angle)) angle = 66;
  angle = std::clamp(angle, 0.0, 180.0);
  C->cos_threshold = std::cos(angle * kPi / 180);
  UvMesh& view = C->view;
  view.max_chart_faces = static_cast<uint32_t>(C->o.max_chart_faces);
  view.auto_split = 1;
  if (view.corner_angle && view.edge_length && view.edge_face) return true;
  const uint32_t nf = C->nf, nc = C->nc;
  view.corner_angle = static_cast<double*>(Heap_alloc_array(nc, sizeof(double)));
  view.edge_length = static_cast<double*>(Heap_alloc_array(nc, sizeof(double)));
  view.edge_face = static_cast<uint32_t*>(Heap_alloc_array(nc, sizeof(uint32_t)));
  C->own_tables = true;
  if (!view.corner_angle || !view.edge_length || !view.edge_face) return false;
  if (nf < kTableSerialFaces) {
    UvMesh_corner_geometry_range(&view, 0, nf);
  } else {
    Parallel_for(0, nf, kTableGrain, Corner_tables_range, &view);
  }
  return true;
}

// Seams where the faces' segment ids differ or either corner is hard.
void Charting_seam_flags(Charting* C) {
  UvMesh& view = C->view;
  const Geometry* g = C->g;
  const uint32_t nf = C->nf, nc = C->nc;
  const AttributeEntry* sid = Geometry_find_attribute(g, "segment_id", kGeometryDomainFace);
  const int64_t* segment_id = (sid && sid->type == kAttributeInt64 && sid->count == nf && sid->data)
                                  ? static_cast<const int64_t*>(sid->data)
                                  : nullptr;
  const int32_t* hard = g->corner_flags.count == nc && nc > 0 ? g->corner_flags.data : nullptr;
  for (uint32_t c = 0; c < nc; ++c) {
    const uint32_t t = view.twin[c];
    if (t == kUvNone) continue;
    bool cut = false;
    if (segment_id) {
      const int64_t a = segment_id[view.corner_face[c]], b = segment_id[view.corner_face[t]];
      cut = a >= 0 && b >= 0 && a != b;
    }
    if (hard && (hard[c] != 0 || hard[t] != 0)) cut = true;
    if (cut) view.seam[c] = 1;
  }
}

// The parts the seams bound, their face lists, areas and mean edge
// lengths; every corner starts out as seam or smooth.
bool Charting_parts(Charting* C) {
  UvMesh& view = C->view;
  HeapScope& scope = C->scope;
  const uint32_t nf = C->nf, nc = C->nc;
  const uint32_t parts = C->parts = UvMesh_components(&view);
  uint32_t* part = C->part = scope.alloc_array<uint32_t>(nf);
  uint32_t* part_off = C->part_off = scope.alloc_array<uint32_t>(uint64_t(parts) + 1);
  uint32_t* part_faces = C->part_faces = scope.alloc_array<uint32_t>(nf);
  double* part_area = C->part_area = scope.calloc_array<double>(parts);
  double* part_edge = scope.calloc_array<double>(parts);
  double* part_mean = C->part_mean = scope.alloc_array<double>(parts);
  uint64_t* part_edges = scope.calloc_array<uint64_t>(parts);
  C->part_open = scope.calloc_array<double>(parts);
  C->part_feature = scope.calloc_array<uint8_t>(parts);
  C->part_chart = scope.alloc_array<uint32_t>(parts);
  C->part_status = scope.calloc_array<uint8_t>(parts);
  uint8_t* cls = C->cls = scope.alloc_array<uint8_t>(nc);
  if (!part || !part_off || !part_faces || !part_area || !part_edge || !part_mean || !part_edges || !C->part_open ||
      !C->part_feature || !C->part_chart || !C->part_status || !cls)
    return false;
  std::memcpy(part, view.face_chart, sizeof(uint32_t) * nf);
  UvMesh_component_lists(part, nf, parts, part_off, part_faces);
  for (uint32_t f = 0; f < nf; ++f) part_area[part[f]] += view.face_area[f];
  for (uint32_t c = 0; c < nc; ++c) {
    const uint32_t t = view.twin[c];
    cls[c] = (t == kUvNone || view.seam[c] || view.seam[t]) ? kUvEdgeSeam : kUvEdgeSmooth;
    if (t != kUvNone && t < c) continue;
    const uint32_t p = part[view.corner_face[c]];
    part_edge[p] += view.edge_length[c];
    ++part_edges[p];
  }
  for (uint32_t p = 0; p < parts; ++p) part_mean[p] = part_edge[p] / double(std::max<uint64_t>(1, part_edges[p]));
  return true;
}

// The segmenter's own copy of the face normals, its per-face scratch, and
// the corner union-find and index map every solve shares.
bool Charting_shape_normals(Charting* C) {
  HeapScope& scope = C->scope;
  const uint32_t nf = C->nf, nc = C->nc;
  C->normals = scope.alloc_array<double>(3 * uint64_t(nf));
  C->cost = scope.alloc_array<double>(nf);
  C->score = scope.alloc_array<double>(nf);
  C->hops = scope.alloc_array<uint32_t>(nf);
  C->link = scope.alloc_array<uint32_t>(nf);
  C->seed = scope.calloc_array<uint32_t>(nf);
  C->face_union = scope.alloc_array<uint32_t>(nf);
  C->scraps = scope.alloc_array<uint32_t>(nf);
  C->uf = scope.alloc_array<uint32_t>(nc);
  C->map = scope.alloc_array<uint32_t>(nc);
  if (!C->normals || !C->cost || !C->score || !C->hops || !C->link || !C->seed || !C->face_union || !C->scraps ||
      !C->uf || !C->map)
    return false;
  std::memcpy(C->normals, C->view.face_normal, sizeof(double) * 3 * nf);
  for (uint32_t c = 0; c < nc; ++c) C->uf[c] = c, C->map[c] = kUvNone;
  C->seg.mesh = &C->view;
  C->seg.normals = C->normals;
  return true;
}

// The coarse normals over the edge classes, then the segmenter's growth
// settings.
bool Charting_coarse_normals(Charting* C) {
  UvSegmenter& seg = C->seg;
  seg.edge_class = C->cls;
  if (!UvSegmenter_coarse_normals(&seg)) return false;
  C->view.cell_ids = seg.cells;
  C->view.cell_count = seg.cell_count;
  seg.part = C->part;
  seg.cost = C->cost, seg.score = C->score, seg.hops = C->hops, seg.link = C->link, seg.seed = C->seed;
  seg.face_limit = C->view.max_chart_faces;
  seg.angle_limit = 0.16, seg.angle_limit_on = 1;
  seg.distance_weight = 1.5, seg.angle_weight = 1.0, seg.reference_weight = 0;
  seg.crossable_class = 0;
  return true;
}

// Part p becomes one chart, seeded at its first face.
bool Charting_add_part_chart(Charting* C, uint32_t p) {
  const int64_t k = UvSegmenter_add_segment(&C->seg, C->part_faces[C->part_off[p]], std::fmax(C->part_area[p], kTiny));
  if (k < 0) return false;
  C->part_chart[p] = static_cast<uint32_t>(k);
  return true;
}

// A part within the size limit that has an exact layout is a chart now.
bool Charting_analytic(Charting* C) {
  for (uint32_t p = 0; p < C->parts; ++p) C->part_chart[p] = kUvNone;
  if (!C->o.analytic) return true;
  for (uint32_t p = 0; p < C->parts; ++p) {
    const uint32_t n = C->part_off[p + 1] - C->part_off[p];
    if (C->view.max_chart_faces != 0 && n > C->view.max_chart_faces) continue;
    if (UvChart_try_analytic(&C->view, C->part_faces + C->part_off[p], n) && !Charting_add_part_chart(C, p))
      return false;
  }
  return true;
}

// The parts worth a whole solve: no feature edge, closed or with a border
// long against their size, no chart yet, and within the face limits.
bool Charting_part_scan(Charting* C) {
  const UvMesh& view = C->view;
  for (uint32_t c = 0; c < C->nc; ++c) {
    const uint32_t p = C->part[view.corner_face[c]];
    if (C->cls[c] == kUvEdgeFeature) C->part_feature[p] = 1;
    if (view.twin[c] == kUvNone) C->part_open[p] += view.edge_length[c];
  }
  C->eligible = C->scope.alloc_array<uint32_t>(uint64_t(C->parts) + 1);
  if (!C->eligible) return false;
  uint32_t ne = 0;
  for (uint32_t p = 0; p < C->parts; ++p) {
    const uint32_t n = C->part_off[p + 1] - C->part_off[p];
    const double open = C->part_open[p];
    const bool ok = !C->part_feature[p] && (open == 0 || open >= 2 * std::sqrt(C->part_area[p])) &&
                    C->part_chart[p] == kUvNone && n >= 2 && n <= kWholePartMaxFaces &&
                    (view.max_chart_faces == 0 || view.max_chart_faces >= n);
    C->part_status[p] = ok ? 1 : 0;
    if (ok) C->eligible[ne++] = p;
  }
  C->ne = ne;
  return true;
}

// Each eligible part solved as one chart. One that fails gets back only
// the seams it came with and leaves its faces to the patches.
bool Charting_whole_part_solves(Charting* C) {
  UvSolveRange r{&C->view, C->part_off, C->part_faces, C->eligible, C->uf, C->map, C->part_status, 0};
  if (C->ne > 0 && !C->o.analytic) {
    C->seam_before = C->scope.alloc_array<uint8_t>(C->nc);
    if (C->seam_before) std::memcpy(C->seam_before, C->view.seam, C->nc);
  }
  Run_solves(&r, C->ne, C->nf);
  bool any_failed = false;
  for (uint32_t i = 0; i < C->ne; ++i) any_failed |= C->part_status[C->eligible[i]] == 2;
  if (any_failed && C->seam_before) {
    C->seam_after = C->scope.alloc_array<uint8_t>(C->nc);
    if (C->seam_after) std::memcpy(C->seam_after, C->view.seam, C->nc);
  }
  for (uint32_t i = 0; i < C->ne; ++i) {
    const uint32_t p = C->eligible[i];
    if (C->part_status[p] == 2) {
      for (uint32_t k = C->part_off[p]; k < C->part_off[p + 1]; ++k) {
        const uint32_t f = C->part_faces[k];
        for (int32_t c = C->off[f]; c < C->off[f + 1]; ++c) C->view.seam[c] = C->cls[c] == kUvEdgeSeam;
      }
    } else if (!Charting_add_part_chart(C, p)) {
      return false;
    }
  }
  return true;
}

// Every face takes its part's chart; those left without one are the
// scraps.
void Charting_scraps(Charting* C) {
  uint32_t ns = 0;
  for (uint32_t f = 0; f < C->nf; ++f) {
    C->view.face_chart[f] = C->part_chart[C->part[f]];
    if (C->view.face_chart[f] == kUvNone) C->scraps[ns++] = f;
  }
  C->ns = ns;
  C->whole_charts = C->seg.segment_count;
}

// The scraps joined into patches across smooth edges.
void Charting_patches(Charting* C) {
  const UvMesh& view = C->view;
  for (uint32_t f = 0; f < C->nf; ++f) C->face_union[f] = f;
  for (uint32_t i = 0; i < C->ns; ++i) {
    const uint32_t f = C->scraps[i];
    for (int32_t cc = C->off[f]; cc < C->off[f + 1]; ++cc) {
      const uint32_t c = static_cast<uint32_t>(cc), t = view.twin[c];
      if (t == kUvNone || C->cls[c] != kUvEdgeSmooth) continue;
      const uint32_t h = view.corner_face[t];
      if (view.face_chart[h] == kUvNone) Join(C->face_union, f, h);
    }
  }
}

// One chart per patch, numbered in the order the scraps first reach it.
bool Charting_patch_charts(Charting* C) {
  uint32_t* root_chart = C->link;  // per face scratch until the splits use it
  const uint32_t* scraps = C->scraps;
  for (uint32_t i = 0; i < C->ns; ++i) root_chart[scraps[i]] = kUvNone;
  for (uint32_t i = 0; i < C->ns; ++i) {
    const uint32_t r = Find(C->face_union, scraps[i]);
    if (root_chart[r] != kUvNone) continue;
    const int64_t k = UvSegmenter_add_segment(&C->seg, r, kTiny);
    if (k < 0) return false;
    root_chart[r] = static_cast<uint32_t>(k);
  }
  for (uint32_t i = 0; i < C->ns; ++i) C->view.face_chart[scraps[i]] = root_chart[Find(C->face_union, scraps[i])];
  return true;
}

// Big patch charts cut where limbs branch off; a chart the cut leaves
// whole keeps its faces and its number.
bool Charting_limbs(Charting* C) {
  UvSegmenter& seg = C->seg;
  const uint32_t before = seg.segment_count;
  if (!Group(C->view.face_chart, C->scraps, C->ns, before, &C->offsets, &C->grouped)) return false;
  const uint32_t* offsets = C->offsets;
  const uint32_t* grouped = C->grouped;
  for (uint32_t k = C->whole_charts; k < before; ++k) {
    const uint32_t n = offsets[k + 1] - offsets[k];
    if (n < kLimbFaces) continue;
    const uint32_t count_before = seg.segment_count;
    if (UvSplit_limbs(&seg, grouped + offsets[k], n, kLimbFraction) == 0) {
      for (uint32_t i = offsets[k]; i < offsets[k + 1]; ++i) C->view.face_chart[grouped[i]] = k;
      seg.segment_count = count_before;
    }
  }
  return true;
}

// A seam on every chart border.
void Charting_chart_seams(Charting* C) {
  UvMesh& view = C->view;
  for (uint32_t c = 0; c < C->nc; ++c) {
    const uint32_t t = view.twin[c];
    if (t != kUvNone && view.face_chart[view.corner_face[t]] != view.face_chart[view.corner_face[c]]) view.seam[c] = 1;
  }
}

// The chart status, 3 for the whole-part charts and 1 for the patch charts
// still to solve, and the work list, the scraps.
bool Charting_round_setup(Charting* C) {
  C->status_cap = std::max<uint64_t>(16, C->seg.segment_count);
  C->status = static_cast<uint8_t*>(Heap_alloc_array(C->status_cap, 1));
  if (!C->status) return false;
  for (uint32_t k = 0; k < C->seg.segment_count; ++k) C->status[k] = k < C->whole_charts ? 3 : 1;
  C->work = C->scope.alloc_array<uint32_t>(uint64_t(C->nf) + 1);
  if (!C->work) return false;
  std::memcpy(C->work, C->scraps, sizeof(uint32_t) * C->ns);
  C->nw = C->ns;
  return true;
}

// The work list grouped by chart, and the charts to solve this round,
// largest first and in chart order among equals.
bool Charting_round_candidates(Charting* C, uint32_t charts, uint32_t* count) {
  if (!Group(C->view.face_chart, C->work, C->nw, charts, &C->offsets, &C->grouped)) return false;
  if (!Heap_reserve_doubling(&C->candidates, &C->cand_cap, uint64_t(charts) + 1, 64)) return false;
  const uint32_t* offsets = C->offsets;
  uint32_t* candidates = C->candidates;
  uint32_t nk = 0;
  for (uint32_t k = 0; k < charts; ++k) {
    if (C->status[k] != 1 || offsets[k + 1] == offsets[k]) continue;
    const uint32_t size = offsets[k + 1] - offsets[k];
    uint32_t j = nk++;
    while (j > 0 && offsets[candidates[j - 1] + 1] - offsets[candidates[j - 1]] < size) {
      candidates[j] = candidates[j - 1];
      --j;
    }
    candidates[j] = k;
  }
  *count = nk;
  return true;
}

// A first-round chart that is a failed whole part again, with the same
// faces in the same order over the same seam flags, would rerun the very
// unfold that failed: with the analytic layouts off nothing else it reads
// has changed (weld starts each corner afresh, the index map is clear, the
// cold solve reads no UVs). It takes that failure's cuts and status back
// instead and leaves the candidate list.
void Charting_repeat_failures(Charting* C, uint32_t* count) {
  if (!C->seam_after) return;
  const uint32_t* offsets = C->offsets;
  const uint32_t* grouped = C->grouped;
  uint8_t* seam = C->view.seam;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < *count; ++i) {
    const uint32_t k = C->candidates[i];
    const uint32_t* faces = grouped + offsets[k];
    const uint32_t n = offsets[k + 1] - offsets[k];
    const uint32_t p = C->part[faces[0]];
    bool same = C->part_status[p] == 2 && C->part_off[p + 1] - C->part_off[p] == n &&
                std::memcmp(faces, C->part_faces + C->part_off[p], sizeof(uint32_t) * n) == 0;
    for (uint32_t j = 0; j < n && same; ++j) {
      const int32_t lo = C->off[faces[j]], hi = C->off[faces[j] + 1];
      same = std::memcmp(seam + lo, C->seam_before + lo, size_t(hi - lo)) == 0;
    }
    if (!same) {
      C->candidates[kept++] = k;
      continue;
    }
    for (uint32_t j = 0; j < n; ++j) {
      const int32_t lo = C->off[faces[j]], hi = C->off[faces[j] + 1];
      std::memcpy(seam + lo, C->seam_after + lo, size_t(hi - lo));
    }
    C->status[k] = 2;
  }
  *count = kept;
}

// The work list cut down to the faces of the charts that failed.
void Charting_keep_failed_work(Charting* C) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < C->nw; ++i)
    if (C->status[C->view.face_chart[C->work[i]]] == 2) C->work[n++] = C->work[i];
  C->nw = n;
}

// The failed charts split; the new charts are to solve.
bool Charting_round_splits(Charting* C, uint32_t charts, uint32_t failed, uint32_t round) {
  UvSegmenter& seg = C->seg;
  if (!UvSplit_failed_charts(&seg, C->offsets, C->grouped, C->status, charts, failed, round, C->uf, C->map))
    return false;
  if (seg.segment_count > C->status_cap) {
    const uint64_t want = std::max<uint64_t>({16, 2 * C->status_cap, seg.segment_count});
    uint8_t* grown = static_cast<uint8_t*>(Heap_realloc(C->status, want));
    if (!grown) return false;
    C->status = grown, C->status_cap = want;
  }
  for (uint32_t k = charts; k < seg.segment_count; ++k) C->status[k] = 1;
  return true;
}

// Solves and splits alternate until no chart fails, or fail the unwrap
// after the last round.
bool Charting_rounds(Charting* C) {
  if (!Charting_round_setup(C)) return false;
  UvProfile* profile = UvProfile_current();
  for (uint32_t round = 0;; ++round) {
    const uint32_t charts = C->seg.segment_count;
    uint32_t nk = 0;
    if (!Charting_round_candidates(C, charts, &nk)) return false;
    const uint32_t listed = nk;
    if (round == 0) Charting_repeat_failures(C, &nk);
    UvProfile_mark(13, "round_prep");
    UvSolveRange r{&C->view, C->offsets, C->grouped, C->candidates, C->uf, C->map, C->status, C->o.analytic ? 1 : 0};
    Run_solves(&r, nk, C->nf);
    ++profile->rounds;
    profile->solves += listed;
    UvProfile_mark(14, "round_solves");
    uint32_t failed = 0;
    for (uint32_t k = 0; k < charts; ++k) failed += C->status[k] == 2;
    if (failed == 0) break;
    Charting_keep_failed_work(C);
    if (round == kLastRound) return false;
    if (!Charting_round_splits(C, charts, failed, round)) return false;
    UvProfile_mark(15, "round_splits");
  }
  UvProfile_mark(15, "round_splits");
  return true;
}

// Every face grouped by chart, then neighbouring charts merged within the
// limit; *merged is the merge's answer.
bool Charting_merge(Charting* C, int* merged) {
  uint32_t* all = C->scope.alloc_array<uint32_t>(uint64_t(C->nf) + 1);
  if (!all) return false;
  for (uint32_t f = 0; f < C->nf; ++f) all[f] = f;
  if (!Group(C->view.face_chart, all, C->nf, C->seg.segment_count, &C->offsets, &C->grouped)) return false;
  *merged = UvCharts_merge_parts(&C->seg, C->offsets, C->grouped, C->status, C->uf, C->map,
                                 UvCharts_merge_limit(C->view.max_chart_faces, C->nf));
  return true;
}

}  // namespace

int UvUnwrap_absorb_scraps(const UvMesh* m, UvSegmenter* s, uint32_t* uf, uint8_t* cls, const uint32_t* faces,
                           uint32_t count, const uint32_t* part, const double* part_area, const uint32_t* face_chart) {
  (void)s;
  const int32_t* off = m->geometry->face_offsets.data;
  const uint32_t nf = m->face_count;
  HeapScope scope;
  double* group_area = scope.calloc_array<double>(nf);
  double* small = scope.calloc_array<double>(nf);  // per part
  if (!group_area || !small) return 0;
  struct Link {
    uint32_t group, neighbour;
    double length;
  };
  Link* links = nullptr;
  uint64_t nl = 0, cap = 0;
  const auto facing = [m](uint32_t a, uint32_t b) {
    return Array3d_dot(m->face_normal + 3 * uint64_t(a), m->face_normal + 3 * uint64_t(b)) > kFacingDot;
  };
  int ok = 1;
  for (uint32_t pass = 0; pass < 8 && ok; ++pass) {
    for (uint32_t i = 0; i < count; ++i) group_area[Find(uf, faces[i])] = 0;
    for (uint32_t i = 0; i < count; ++i) group_area[Find(uf, faces[i])] += m->face_area[faces[i]];
    const auto is_small = [&](uint32_t f) { return group_area[Find(uf, f)] < kScrapShare * part_area[part[f]]; };
    if (pass == 0) {
      for (uint32_t i = 0; i < count; ++i) small[part[faces[i]]] = 0;
      for (uint32_t i = 0; i < count; ++i)
        if (is_small(faces[i])) small[part[faces[i]]] += m->face_area[faces[i]];
      for (uint32_t i = 0; i < count; ++i) {
        const uint32_t f = faces[i];
        if (!(small[part[f]] > kDissolveShare * part_area[part[f]])) continue;
        for (int32_t cc = off[f]; cc < off[f + 1]; ++cc) {
          const uint32_t c = static_cast<uint32_t>(cc), t = m->twin[c];
          if (t == kUvNone || cls[c] != kUvEdgeFeature) continue;
          const uint32_t g = m->corner_face[t];
          if (face_chart[g] != kUvNone || part[g] != part[f] || !facing(f, g)) continue;
          cls[c] = kUvEdgeSmooth, cls[t] = kUvEdgeSmooth;
          Join(uf, f, g);
        }
      }
      continue;
    }
    nl = 0;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t f = faces[i];
      if (!is_small(f)) continue;
      for (int32_t cc = off[f]; cc < off[f + 1]; ++cc) {
        const uint32_t c = static_cast<uint32_t>(cc), t = m->twin[c];
        if (t == kUvNone || cls[c] != kUvEdgeFeature) continue;
        const uint32_t g = m->corner_face[t];
        if (face_chart[g] != kUvNone || !facing(f, g)) continue;
        const uint32_t a = Find(uf, f), b = Find(uf, g);
        if (a == b) continue;
        if (!Heap_reserve_doubling(&links, &cap, nl + 1, 64)) {
          ok = 0;
          break;
        }
        links[nl++] = Link{a, b, UvMesh_edge_length(m, c)};
      }
    }
    if (!ok) break;
    std::stable_sort(links, links + nl, [](const Link& x, const Link& y) {
      return x.group != y.group ? x.group < y.group : x.neighbour < y.neighbour;
    });
    uint32_t joined = 0;
    for (uint64_t i = 0; i < nl;) {
      const uint32_t grp = links[i].group;
      uint32_t best = kUvNone;
      double best_len = -1;
      while (i < nl && links[i].group == grp) {
        const uint32_t nb = links[i].neighbour;
        double len = 0;
        while (i < nl && links[i].group == grp && links[i].neighbour == nb) len += links[i++].length;
        if (len > best_len) best_len = len, best = nb;
      }
      if (best != kUvNone && Find(uf, grp) != Find(uf, best)) {
        Join(uf, grp, best);
        ++joined;
      }
    }
    if (joined == 0) break;
  }
  Heap_free(links);
  return ok;
}

namespace {

int Charting_run(UvMesh* mesh, const UvChartingOptions* options) {
  const UvChartingOptions defaults{66.0f, 0, 1};
  Charting C(mesh, options ? *options : defaults);
  if (!Charting_settings(&C)) return 0;
  Charting_seam_flags(&C);
  UvProfile_mark(1, "seam_flags");
  if (!Charting_parts(&C)) return 0;
  UvProfile_mark(2, "components");
  if (!UvSeams_feature_edges(&C.view, C.cls, C.cos_threshold, C.part, C.part_area, C.part_mean)) return 0;
  UvProfile_mark(3, "feature_edges");
  if (!Charting_shape_normals(&C)) return 0;
  UvProfile_mark(4, "shape_normals");
  if (!Charting_coarse_normals(&C)) return 0;
  UvProfile_mark(5, "coarse_normals");
  if (!Charting_analytic(&C) || !Charting_part_scan(&C)) return 0;
  UvProfile_mark(6, "analytic+part_scan");
  if (!Charting_whole_part_solves(&C)) return 0;
  UvProfile_mark(7, "whole_part_solves");
  Charting_scraps(&C);
  Charting_patches(&C);
  UvProfile_mark(8, "part_union");
  if (!UvUnwrap_absorb_scraps(&C.view, &C.seg, C.face_union, C.cls, C.scraps, C.ns, C.part, C.part_area,
                              C.view.face_chart))
    return 0;
  UvProfile_mark(9, "absorb_scraps");
  if (!Charting_patch_charts(&C)) return 0;
  UvProfile_mark(10, "part_charts");
  if (!UvSegmenter_refit(&C.seg, C.scraps, C.ns, C.whole_charts)) return 0;
  UvProfile_mark(11, "refit");
  if (!Charting_limbs(&C)) return 0;
  UvProfile_mark(12, "limb_split");
  Charting_chart_seams(&C);
  if (!Charting_rounds(&C)) return 0;
  int merged = 0;
  if (!Charting_merge(&C, &merged)) return 0;
  UvProfile_mark(16, "merge_charts");
  return merged;
}

}  // namespace

int UvUnwrap_pipeline(UvMesh* mesh, const UvChartingOptions* options) {
  // Charts whose steps fail are split, recentred or solved another way, so
  // a step that only ran out of memory would leave other charts; the watch
  // fails the whole charting instead.
  HeapRefusalWatch watch;
  return Charting_run(mesh, options) && !watch.refused();
}

}  // namespace brim
