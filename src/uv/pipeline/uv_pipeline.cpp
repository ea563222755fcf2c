// The stages of the charting pipeline, each closed by its profile mark.
#include "uv/pipeline/uv_pipeline.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "geometry/record/geometry.h"
#include "runtime/heap/heap.h"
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
void Join(uint32_t* p, uint32_t a, uint32_t b) {
  a = Find(p, a), b = Find(p, b);
  if (a < b) p[b] = a;
  if (b < a) p[a] = b;
}

void Corner_tables_range(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  UvMesh_corner_geometry_range(static_cast<UvMesh*>(ctx), lo, hi);
}

double Dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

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
    return Dot(m->face_normal + 3 * uint64_t(a), m->face_normal + 3 * uint64_t(b)) > kFacingDot;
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

int UvUnwrap_pipeline(UvMesh* mesh, const UvChartingOptions* options) {
  const UvChartingOptions defaults{66.0f, 0, 1};
  const UvChartingOptions o = options ? *options : defaults;
  UvMesh view = *mesh;
  const Geometry* g = mesh->geometry;
  const uint32_t nf = view.face_count, nc = view.corner_count;
  const int32_t* off = g->face_offsets.data;
  HeapScope scope;
  UvSegmenter seg;
  std::memset(&seg, 0, sizeof(seg));
  struct Cleanup {
    UvSegmenter* seg;
    UvMesh* view;
    bool own_tables;
    ~Cleanup() {
      if (own_tables) Heap_free(view->corner_angle), Heap_free(view->edge_length), Heap_free(view->edge_face);
      UvSegmenter_free(seg);
    }
  } cleanup{&seg, &view, false};

  // 1. Settings.
  double angle = o.feature_angle;
  if (!std::isfinite(angle)) angle = 66;
  angle = std::clamp(angle, 0.0, 180.0);
  const double cos_threshold = std::cos(angle * kPi / 180);
  view.max_chart_faces = static_cast<uint32_t>(o.max_chart_faces);
  view.auto_split = 1;
  if (!view.corner_angle || !view.edge_length || !view.edge_face) {
    view.corner_angle = static_cast<double*>(Heap_alloc_array(nc, sizeof(double)));
    view.edge_length = static_cast<double*>(Heap_alloc_array(nc, sizeof(double)));
    view.edge_face = static_cast<uint32_t*>(Heap_alloc_array(nc, sizeof(uint32_t)));
    cleanup.own_tables = true;
    if (!view.corner_angle || !view.edge_length || !view.edge_face) return 0;
    if (nf < kTableSerialFaces) {
      UvMesh_corner_geometry_range(&view, 0, nf);
    } else {
      Parallel_for(0, nf, kTableGrain, Corner_tables_range, &view);
    }
  }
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
  UvProfile_mark(1, "seam_flags");

  // 2. Parts.
  const uint32_t parts = UvMesh_components(&view);
  uint32_t* part = scope.alloc_array<uint32_t>(nf);
  uint32_t* part_off = scope.alloc_array<uint32_t>(uint64_t(parts) + 1);
  uint32_t* part_faces = scope.alloc_array<uint32_t>(nf);
  double* part_area = scope.calloc_array<double>(parts);
  double* part_edge = scope.calloc_array<double>(parts);
  double* part_mean = scope.alloc_array<double>(parts);
  uint64_t* part_edges = scope.calloc_array<uint64_t>(parts);
  double* part_open = scope.calloc_array<double>(parts);
  uint8_t* part_feature = scope.calloc_array<uint8_t>(parts);
  uint32_t* part_chart = scope.alloc_array<uint32_t>(parts);
  uint8_t* part_status = scope.calloc_array<uint8_t>(parts);
  uint8_t* cls = scope.alloc_array<uint8_t>(nc);
  if (!part || !part_off || !part_faces || !part_area || !part_edge || !part_mean || !part_edges || !part_open ||
      !part_feature || !part_chart || !part_status || !cls)
    return 0;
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
  UvProfile_mark(2, "components");

  // 3. Feature edges.
  if (!UvSeams_feature_edges(&view, cls, cos_threshold, part, part_area, part_mean)) return 0;
  UvProfile_mark(3, "feature_edges");

  // 4, 5. Normals and coarse normals.
  double* normals = scope.alloc_array<double>(3 * uint64_t(nf));
  double* cost = scope.alloc_array<double>(nf);
  double* score = scope.alloc_array<double>(nf);
  uint32_t* hops = scope.alloc_array<uint32_t>(nf);
  uint32_t* link = scope.alloc_array<uint32_t>(nf);
  uint32_t* seed = scope.calloc_array<uint32_t>(nf);
  uint32_t* face_union = scope.alloc_array<uint32_t>(nf);
  uint32_t* scraps = scope.alloc_array<uint32_t>(nf);
  uint32_t* uf = scope.alloc_array<uint32_t>(nc);
  uint32_t* map = scope.alloc_array<uint32_t>(nc);
  if (!normals || !cost || !score || !hops || !link || !seed || !face_union || !scraps || !uf || !map) return 0;
  std::memcpy(normals, view.face_normal, sizeof(double) * 3 * nf);
  for (uint32_t c = 0; c < nc; ++c) uf[c] = c, map[c] = kUvNone;
  seg.mesh = &view;
  seg.normals = normals;
  UvProfile_mark(4, "shape_normals");
  seg.edge_class = cls;
  if (!UvSegmenter_coarse_normals(&seg)) return 0;
  view.cell_ids = seg.cells;
  view.cell_count = seg.cell_count;
  seg.part = part;
  seg.cost = cost, seg.score = score, seg.hops = hops, seg.link = link, seg.seed = seed;
  seg.face_limit = view.max_chart_faces;
  seg.angle_limit = 0.16, seg.angle_limit_on = 1;
  seg.distance_weight = 1.5, seg.angle_weight = 1.0, seg.reference_weight = 0;
  seg.crossable_class = 0;
  UvProfile_mark(5, "coarse_normals");

  // 6. Analytic layouts and the part scan.
  for (uint32_t p = 0; p < parts; ++p) part_chart[p] = kUvNone;
  const auto add_chart = [&](uint32_t p) {
    const int64_t k = UvSegmenter_add_segment(&seg, part_faces[part_off[p]], std::fmax(part_area[p], kTiny));
    if (k < 0) return false;
    part_chart[p] = static_cast<uint32_t>(k);
    return true;
  };
  if (o.analytic) {
    for (uint32_t p = 0; p < parts; ++p) {
      const uint32_t n = part_off[p + 1] - part_off[p];
      if (view.max_chart_faces != 0 && n > view.max_chart_faces) continue;
      if (UvChart_try_analytic(&view, part_faces + part_off[p], n) && !add_chart(p)) return 0;
    }
  }
  for (uint32_t c = 0; c < nc; ++c) {
    const uint32_t p = part[view.corner_face[c]];
    if (cls[c] == kUvEdgeFeature) part_feature[p] = 1;
    if (view.twin[c] == kUvNone) part_open[p] += view.edge_length[c];
  }
  uint32_t* eligible = scope.alloc_array<uint32_t>(uint64_t(parts) + 1);
  if (!eligible) return 0;
  uint32_t ne = 0;
  for (uint32_t p = 0; p < parts; ++p) {
    const uint32_t n = part_off[p + 1] - part_off[p];
    const bool ok = !part_feature[p] && (part_open[p] == 0 || part_open[p] >= 2 * std::sqrt(part_area[p])) &&
                    part_chart[p] == kUvNone && n >= 2 && n <= kWholePartMaxFaces &&
                    (view.max_chart_faces == 0 || view.max_chart_faces >= n);
    part_status[p] = ok ? 1 : 0;
    if (ok) eligible[ne++] = p;
  }
  UvProfile_mark(6, "analytic+part_scan");

  // 7. Whole-part solves.
  {
    UvSolveRange r{&view, part_off, part_faces, eligible, uf, map, part_status, 0};
    Run_solves(&r, ne, nf);
  }
  for (uint32_t i = 0; i < ne; ++i) {
    const uint32_t p = eligible[i];
    if (part_status[p] == 2) {
      for (uint32_t k = part_off[p]; k < part_off[p + 1]; ++k)
        for (int32_t c = off[part_faces[k]]; c < off[part_faces[k] + 1]; ++c) view.seam[c] = cls[c] == kUvEdgeSeam;
    } else if (!add_chart(p)) {
      return 0;
    }
  }
  UvProfile_mark(7, "whole_part_solves");

  // 8. Charts of the faces; the scraps.
  uint32_t ns = 0;
  for (uint32_t f = 0; f < nf; ++f) {
    view.face_chart[f] = part_chart[part[f]];
    if (view.face_chart[f] == kUvNone) scraps[ns++] = f;
  }
  const uint32_t F = seg.segment_count;

  // 9. Patches across smooth edges.
  for (uint32_t f = 0; f < nf; ++f) face_union[f] = f;
  for (uint32_t i = 0; i < ns; ++i) {
    const uint32_t f = scraps[i];
    for (int32_t cc = off[f]; cc < off[f + 1]; ++cc) {
      const uint32_t c = static_cast<uint32_t>(cc), t = view.twin[c];
      if (t == kUvNone || cls[c] != kUvEdgeSmooth) continue;
      const uint32_t h = view.corner_face[t];
      if (view.face_chart[h] == kUvNone) Join(face_union, f, h);
    }
  }
  UvProfile_mark(8, "part_union");

  // 10. Scraps.
  if (!UvUnwrap_absorb_scraps(&view, &seg, face_union, cls, scraps, ns, part, part_area, view.face_chart)) return 0;
  UvProfile_mark(9, "absorb_scraps");

  // 11. Patch charts.
  uint32_t* root_chart = link;  // per face scratch until the splits use it
  for (uint32_t i = 0; i < ns; ++i) root_chart[scraps[i]] = kUvNone;
  for (uint32_t i = 0; i < ns; ++i) {
    const uint32_t r = Find(face_union, scraps[i]);
    if (root_chart[r] != kUvNone) continue;
    const int64_t k = UvSegmenter_add_segment(&seg, r, kTiny);
    if (k < 0) return 0;
    root_chart[r] = static_cast<uint32_t>(k);
  }
  for (uint32_t i = 0; i < ns; ++i) view.face_chart[scraps[i]] = root_chart[Find(face_union, scraps[i])];
  UvProfile_mark(10, "part_charts");

  // 12. Refit.
  if (!UvSegmenter_refit(&seg, scraps, ns, F)) return 0;
  UvProfile_mark(11, "refit");

  // 13. Limbs.
  uint32_t* offsets = nullptr;
  uint32_t* grouped = nullptr;
  struct Lists {
    uint32_t** a;
    uint32_t** b;
    ~Lists() { Heap_free(*a), Heap_free(*b); }
  } lists{&offsets, &grouped};
  {
    const uint32_t before = seg.segment_count;
    if (!Group(view.face_chart, scraps, ns, before, &offsets, &grouped)) return 0;
    for (uint32_t k = F; k < before; ++k) {
      const uint32_t n = offsets[k + 1] - offsets[k];
      if (n < kLimbFaces) continue;
      const uint32_t count_before = seg.segment_count;
      if (UvSplit_limbs(&seg, grouped + offsets[k], n, kLimbFraction) == 0) {
        for (uint32_t i = offsets[k]; i < offsets[k + 1]; ++i) view.face_chart[grouped[i]] = k;
        seg.segment_count = count_before;
      }
    }
  }
  UvProfile_mark(12, "limb_split");

  // 14. Chart seams.
  for (uint32_t c = 0; c < nc; ++c) {
    const uint32_t t = view.twin[c];
    if (t != kUvNone && view.face_chart[view.corner_face[t]] != view.face_chart[view.corner_face[c]]) view.seam[c] = 1;
  }

  // 15. Rounds of solves and splits.
  uint64_t status_cap = std::max<uint64_t>(16, seg.segment_count);
  uint8_t* status = static_cast<uint8_t*>(Heap_alloc_array(status_cap, 1));
  struct Status {
    uint8_t** p;
    ~Status() { Heap_free(*p); }
  } status_scope{&status};
  if (!status) return 0;
  for (uint32_t k = 0; k < seg.segment_count; ++k) status[k] = k < F ? 3 : 1;
  uint32_t* work = scope.alloc_array<uint32_t>(uint64_t(nf) + 1);
  uint32_t* candidates = nullptr;
  uint64_t cand_cap = 0;
  struct Cand {
    uint32_t** p;
    ~Cand() { Heap_free(*p); }
  } cand_scope{&candidates};
  if (!work) return 0;
  std::memcpy(work, scraps, sizeof(uint32_t) * ns);
  uint32_t nw = ns;
  UvProfile* profile = UvProfile_current();
  for (uint32_t round = 0;; ++round) {
    const uint32_t charts = seg.segment_count;
    if (!Group(view.face_chart, work, nw, charts, &offsets, &grouped)) return 0;
    if (!Heap_reserve_doubling(&candidates, &cand_cap, uint64_t(charts) + 1, 64)) return 0;
    uint32_t nk = 0;
    for (uint32_t k = 0; k < charts; ++k) {
      if (status[k] != 1 || offsets[k + 1] == offsets[k]) continue;
      const uint32_t size = offsets[k + 1] - offsets[k];
      uint32_t j = nk++;
      while (j > 0 && offsets[candidates[j - 1] + 1] - offsets[candidates[j - 1]] < size) {
        candidates[j] = candidates[j - 1];
        --j;
      }
      candidates[j] = k;
    }
    UvProfile_mark(13, "round_prep");
    UvSolveRange r{&view, offsets, grouped, candidates, uf, map, status, o.analytic ? 1 : 0};
    Run_solves(&r, nk, nf);
    ++profile->rounds;
    profile->solves += nk;
    UvProfile_mark(14, "round_solves");
    uint32_t failed = 0;
    for (uint32_t k = 0; k < charts; ++k) failed += status[k] == 2;
    if (failed == 0) break;
    uint32_t n = 0;
    for (uint32_t i = 0; i < nw; ++i)
      if (status[view.face_chart[work[i]]] == 2) work[n++] = work[i];
    nw = n;
    if (round == kLastRound) return 0;
    if (!UvSplit_failed_charts(&seg, offsets, grouped, status, charts, failed, round, uf, map)) return 0;
    if (seg.segment_count > status_cap) {
      const uint64_t want = std::max<uint64_t>({16, 2 * status_cap, seg.segment_count});
      uint8_t* grown = static_cast<uint8_t*>(Heap_realloc(status, want));
      if (!grown) return 0;
      status = grown, status_cap = want;
    }
    for (uint32_t k = charts; k < seg.segment_count; ++k) status[k] = 1;
    UvProfile_mark(15, "round_splits");
  }
  UvProfile_mark(15, "round_splits");

  // 16. Merge.
  uint32_t* all = scope.alloc_array<uint32_t>(uint64_t(nf) + 1);
  if (!all) return 0;
  for (uint32_t f = 0; f < nf; ++f) all[f] = f;
  if (!Group(view.face_chart, all, nf, seg.segment_count, &offsets, &grouped)) return 0;
  const int merged = UvCharts_merge_parts(&seg, offsets, grouped, status, uf, map,
                                          UvCharts_merge_limit(view.max_chart_faces, nf));
  UvProfile_mark(16, "merge_charts");
  return merged;
}

}  // namespace brim
