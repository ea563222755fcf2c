/*
 * Decides whether an open mesh has holes worth closing before a cut and, if so, produces a filled
 * copy with its rims flagged. Cut_prefill runs a row of gates, cheapest first: an edge parity hash
 * that drops closed meshes, a census of the boundary, then a topology build and the choice of rim
 * edges. The chosen edges go to the hole filler. The input mesh is only read, and the output is
 * written in one move after the last check. Selected edges are indices into the topology built
 * from the input, which must therefore live until the rims are marked.
 */
#include "cut/prefill/cut_prefill.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cut/edge_key_map/edge_key_map.h"
#include "cut/helpers/cut_helpers.h"
#include "geometry/selections/op_selections.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/fill_holes/fill_holes.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "runtime/parallel/parallel.h"
#include "runtime/union_find/union_find.h"

namespace brim {

namespace {

// Faces per parity block. XOR does not depend on order or grouping, so this changes how the work
// is split and not the result.
constexpr uint64_t kClosedBlock = 16384;
// Upper bound on boundary components of fillable size: with 65 of them Cut_prefill gives up before
// it builds a topology.
constexpr uint64_t kMaxCensusLoops = 64;

uint32_t Find(uint32_t* parent, uint32_t x) { return UnionFind_root(parent, x); }

void Join(uint32_t* parent, uint32_t a, uint32_t b) { UnionFind_join(parent, a, b); }

// XOR of the hashed undirected edges of faces [lo, hi): 0 over a mesh whose
// every edge is used an even number of times.
uint64_t EdgeParity(const Geometry* g, uint64_t lo, uint64_t hi) {
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  uint64_t h = 0;
  for (uint64_t f = lo; f < hi; ++f) {
    const int32_t s = off[f], e = off[f + 1];
    for (int32_t c = s; c < e; ++c) {
      const uint32_t a = static_cast<uint32_t>(cp[c]), b = static_cast<uint32_t>(cp[c + 1 < e ? c + 1 : s]);
      if (a == b) continue;
      // Edges 3-8 and 8-3 share a key, so the faces on either side cancel each other; a third use
      // brings the hash back.
      h ^= SplitMix64_mix(EdgeKey_of(a, b) + kHashK2);
    }
  }
  return h;
}

// Context shared by the workers. Each block writes its own out[b], so the body needs no lock, and
// out must hold one entry per block.
struct PrefillBlocks {
  const Geometry* g;
  uint64_t faces;
  uint64_t* out;
};

}  // namespace

void Cut_prefill_edge_hash_body(void* context, uint32_t, uint64_t first, uint64_t end) {
  auto* c = static_cast<PrefillBlocks*>(context);
  for (uint64_t b = first; b < end; ++b) {
    // 40000 faces make 3 blocks, and block 2 covers faces 32768 to 39999: the min keeps the last
    // block inside the mesh.
    const uint64_t lo = b * kClosedBlock, hi = std::min(c->faces, lo + kClosedBlock);
    c->out[b] = EdgeParity(c->g, lo, hi);
  }
}

// Files each edge under its lower point, sorts each point's list of higher points and takes an
// entry that occurs once as a boundary edge. Union-find over those edges gives the components. The
// four outputs are written only on success.
int Cut_boundary_census(const Geometry* g, uint64_t loop_limit, uint64_t* boundary_edges, uint64_t* boundary_points,
                        uint64_t* irregular_points, uint64_t* loops) {
  const uint64_t np = Geometry_point_count(g);
  const uint64_t faces = Geometry_face_count(g);
  const uint64_t corners = Geometry_corner_count(g);
  HeapScope scope;
  uint32_t* start = scope.calloc_array<uint32_t>(np + 1);
  uint32_t* list = scope.alloc_array<uint32_t>(corners ? corners : 1);
  uint8_t* degree = scope.calloc_array<uint8_t>(np ? np : 1);
  uint32_t* parent = scope.alloc_array<uint32_t>(np ? np : 1);
  uint32_t* size = scope.calloc_array<uint32_t>(np ? np : 1);
  if (!start || !list || !degree || !parent || !size) return 0;
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  auto each_edge = [&](auto&& fn) {
    for (uint64_t f = 0; f < faces; ++f) {
      const int32_t s = off[f], e = off[f + 1];
      for (int32_t c = s; c < e; ++c) {
        const uint32_t a = static_cast<uint32_t>(cp[c]), b = static_cast<uint32_t>(cp[c + 1 < e ? c + 1 : s]);
        // A negative index becomes a large unsigned one, so the same test drops it.
        if (a == b || a >= np || b >= np) continue;
        fn(std::min(a, b), std::max(a, b));
      }
    }
  };
  // Counts go one slot up, so the running sum makes start[p] the first entry of p and start[p + 1]
  // its end. Edges 0-1, 0-2 and 1-2 over three points give 0, 2, 3, 3.
  each_edge([&](uint32_t lo, uint32_t) { ++start[lo + 1]; });
  for (uint64_t p = 0; p < np; ++p) start[p + 1] += start[p];
  uint32_t* fill = scope.alloc_array<uint32_t>(np ? np : 1);
  if (!fill) return 0;
  // A separate cursor per point, because start must keep the list bounds for the scan below.
  for (uint64_t p = 0; p < np; ++p) fill[p] = start[p];
  each_edge([&](uint32_t lo, uint32_t hi) { list[fill[lo]++] = hi; });
  for (uint64_t p = 0; p < np; ++p) parent[p] = static_cast<uint32_t>(p);
  uint64_t edges = 0;
  for (uint64_t p = 0; p < np; ++p) {
    uint32_t* s = list + start[p];
    uint32_t* e = list + start[p + 1];
    std::sort(s, e);
    for (uint32_t* q = s; q < e;) {
      uint32_t* r = q + 1;
      while (r < e && *r == *q) ++r;
      // In a list 5, 5, 8 the run of two 5s is an edge used by two faces and the lone 8 is a
      // boundary edge.
      if (r - q == 1) {
        ++edges;
        // Stops at 255, since a wrap to 0 would make the point look as if it had no boundary edge.
        if (degree[p] < 255) ++degree[p];
        if (degree[*q] < 255) ++degree[*q];
        Join(parent, static_cast<uint32_t>(p), *q);
      }
      q = r;
    }
  }
  uint64_t points = 0, irregular = 0;
  for (uint64_t p = 0; p < np; ++p) {
    if (!degree[p]) continue;
    ++points;
    if (degree[p] != 2) ++irregular;
    ++size[Find(parent, static_cast<uint32_t>(p))];
  }
  uint64_t components = 0;
  for (uint64_t p = 0; p < np; ++p) {
    // A component above loop_limit is not counted here, though its edges and points still are in
    // the other totals.
    if (degree[p] && Find(parent, static_cast<uint32_t>(p)) == p && size[p] >= 3 && size[p] <= loop_limit) ++components;
  }
  *boundary_edges = edges;
  *boundary_points = points;
  *irregular_points = irregular;
  *loops = components;
  return 1;
}

// Groups points into shells by shared faces and marks the flat ones, joins the remaining boundary
// edges into components, then pushes the edges of components without an irregular point. out is
// initialised before the first return, so the caller can free it after a failure too.
int Cut_prefill_select_edges(const Geometry* g, const EdgeTopology* t, IntArray* out) {
  PodArray_init(reinterpret_cast<PodArray*>(out));
  const uint64_t np = Geometry_point_count(g);
  const uint64_t faces = Geometry_face_count(g);
  HeapScope scope;
  uint32_t* shell = scope.alloc_array<uint32_t>(np ? np : 1);
  double* sum = scope.calloc_array<double>(3 * (np ? np : 1));
  double* len = scope.calloc_array<double>(np ? np : 1);
  uint8_t* flat = scope.calloc_array<uint8_t>(np ? np : 1);
  uint32_t* parent = scope.alloc_array<uint32_t>(np ? np : 1);
  uint8_t* degree = scope.calloc_array<uint8_t>(np ? np : 1);
  uint8_t* bad = scope.calloc_array<uint8_t>(np ? np : 1);
  if (!shell || !sum || !len || !flat || !parent || !degree || !bad) return 0;
  for (uint64_t p = 0; p < np; ++p) shell[p] = parent[p] = static_cast<uint32_t>(p);
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  const VectorArray& P = g->positions;
  // All joins must come before the sums below: those are stored at a shell's root, and a later
  // join could move the root.
  for (uint64_t f = 0; f < faces; ++f) {
    for (int32_t c = off[f] + 1; c < off[f + 1]; ++c) {
      const uint32_t a = static_cast<uint32_t>(cp[off[f]]), b = static_cast<uint32_t>(cp[c]);
      if (a < np && b < np) Join(shell, a, b);
    }
  }
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t s = off[f], e = off[f + 1];
    if (e - s < 3) continue;
    double nx = 0, ny = 0, nz = 0;
    bool valid = true;
    for (int32_t c = s; c < e; ++c) {
      const uint32_t a = static_cast<uint32_t>(cp[c]), b = static_cast<uint32_t>(cp[c + 1 < e ? c + 1 : s]);
      if (a >= np || b >= np) {
        valid = false;
        break;
      }
      const Vec3 pa = VectorArray_get(&P, a), pb = VectorArray_get(&P, b);
      // Cross products of successive points add up to a normal of twice the face's area. The
      // products are taken in double because far from the origin they are large and nearly cancel.
      nx += static_cast<double>(pa.y) * pb.z - static_cast<double>(pa.z) * pb.y;
      ny += static_cast<double>(pa.z) * pb.x - static_cast<double>(pa.x) * pb.z;
      nz += static_cast<double>(pa.x) * pb.y - static_cast<double>(pa.y) * pb.x;
    }
    if (!valid) continue;
    const uint32_t r = Find(shell, static_cast<uint32_t>(cp[s]));
    sum[3 * r] += nx;
    sum[3 * r + 1] += ny;
    sum[3 * r + 2] += nz;
    len[r] += std::sqrt(nx * nx + ny * ny + nz * nz);
  }
  for (uint64_t p = 0; p < np; ++p) {
    if (Find(shell, static_cast<uint32_t>(p)) != p || !(len[p] > 0)) continue;
    const double l = std::sqrt(sum[3 * p] * sum[3 * p] + sum[3 * p + 1] * sum[3 * p + 1] + sum[3 * p + 2] * sum[3 * p + 2]);
    // Compares the summed normals with the sum of their lengths. A flat, evenly wound sheet gives
    // a ratio of 1. A unit box without its lid gives 2 against 10, or 0.2, because opposite walls
    // cancel, so it is not a sheet.
    flat[p] = l > 0.5 * len[p];
  }
  const double tol = 0.001 * Cut_extent(g);
  // The ratio alone would also pass a shallow bowl, so each point is measured against the plane
  // through the root point. One point further off than a thousandth of the extent takes the whole
  // shell out of the sheets.
  for (uint64_t p = 0; p < np; ++p) {
    const uint32_t r = Find(shell, static_cast<uint32_t>(p));
    if (!flat[r]) continue;
    // Never zero here, as flat[r] is set only where this length exceeds half of a positive len.
    const double l = std::sqrt(sum[3 * r] * sum[3 * r] + sum[3 * r + 1] * sum[3 * r + 1] + sum[3 * r + 2] * sum[3 * r + 2]);
    const Vec3 q = VectorArray_get(&P, p), o = VectorArray_get(&P, r);
    const double d = ((q.x - o.x) * sum[3 * r] + (q.y - o.y) * sum[3 * r + 1] + (q.z - o.z) * sum[3 * r + 2]) / l;
    if (std::fabs(d) > tol) flat[r] = 2;  // not flat after all
  }
  auto in_sheet = [&](uint32_t p) { return flat[Find(shell, p)] == 1; };
  const uint32_t* edges = reinterpret_cast<const uint32_t*>(t->edges.data);
  const uint32_t* ef = reinterpret_cast<const uint32_t*>(t->edge_face_offsets.data);
  auto candidate = [&](uint32_t e) {
    // One end is enough for the sheet test, as both ends lie on the same face and so in the same
    // shell.
    return ef[e + 1] - ef[e] == 1 && edges[2 * e] < np && edges[2 * e + 1] < np && !in_sheet(edges[2 * e]);
  };
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    if (!candidate(e)) continue;
    const uint32_t a = edges[2 * e], b = edges[2 * e + 1];
    Join(parent, a, b);
    if (degree[a] < 255) ++degree[a];
    if (degree[b] < 255) ++degree[b];
  }
  for (uint64_t p = 0; p < np; ++p) {
    // One such point rejects its whole component. Two holes that touch at a point give it degree
    // 4, so neither is selected.
    if (degree[p] && degree[p] != 2) bad[Find(parent, static_cast<uint32_t>(p))] = 1;
  }
  // A second walk is needed because a component's verdict is known only once all its edges are
  // counted.
  for (uint32_t e = 0; e < t->edge_count; ++e) {
    if (!candidate(e) || bad[Find(parent, edges[2 * e])]) continue;
    if (!IntArray_push(out, static_cast<int32_t>(e))) {
      PodArray_free(reinterpret_cast<PodArray*>(out));
      return 0;
    }
  }
  return 1;
}

// Matches edges by point index, so `filled` must number the rim points as the mesh behind the
// topology does.
int Cut_mark_filled_rims(Geometry* filled, const EdgeTopology* t, const IntArray* selected) {
  const uint64_t corners = Geometry_corner_count(filled);
  if (filled->corner_flags.count != corners && !IntArray_resize_fill(&filled->corner_flags, corners, 0)) return 0;
  EdgeKeyMap rims;
  EdgeKeyMap_init(&rims);
  const uint32_t* edges = reinterpret_cast<const uint32_t*>(t->edges.data);
  for (uint64_t i = 0; i < selected->count; ++i) {
    const uint32_t e = static_cast<uint32_t>(selected->data[i]);
    if (!EdgeKeyMap_insert(&rims, EdgeKey_of(edges[2 * e], edges[2 * e + 1]), 1)) {
      EdgeKeyMap_free(&rims);
      return 0;
    }
  }
  const uint64_t faces = Geometry_face_count(filled);
  const int32_t* off = filled->face_offsets.data;
  const int32_t* cp = filled->corner_points.data;
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t s = off[f], e = off[f + 1];
    for (int32_t c = s; c < e; ++c) {
      const uint32_t a = static_cast<uint32_t>(cp[c]), b = static_cast<uint32_t>(cp[c + 1 < e ? c + 1 : s]);
      int32_t v;
      // The key ignores direction, so the edge is flagged both in the old face and in a patch face
      // that runs it the other way.
      if (a != b && EdgeKeyMap_find(&rims, EdgeKey_of(a, b), &v)) filled->corner_flags.data[c] = 1;
    }
  }
  EdgeKeyMap_free(&rims);
  filled->corner_flag_summary = 0;
  return 1;
}

int Cut_prefill(const Geometry* g, int32_t fill_mode, Geometry* out) {
  if (!g || !out || Geometry_face_count(g) == 0) return 0;
  const bool profile = Os_env_is_set("BRIM_CUT_PREFILL_PROFILE") != 0;
  const double t0 = profile ? Cut_clock_ms() : 0.0;
  const uint64_t faces = Geometry_face_count(g);
  const uint64_t blocks = (faces + kClosedBlock - 1) / kClosedBlock;
  // Without memory for the parities this check is skipped and the census decides alone.
  if (uint64_t* parity = static_cast<uint64_t*>(Heap_alloc_array(blocks, sizeof(uint64_t)))) {
    PrefillBlocks ctx{g, faces, parity};
    if (blocks >= 2) {
      Parallel_for(0, blocks, 1, &Cut_prefill_edge_hash_body, &ctx);
    } else {
      Cut_prefill_edge_hash_body(&ctx, 0, 0, blocks);
    }
    uint64_t total = 0;
    for (uint64_t b = 0; b < blocks; ++b) total ^= parity[b];
    Heap_free(parity);
    // A nonzero total may also come from an edge with three faces, so the census still has to look
    // for edges used once.
    if (total == 0) {
      if (profile) std::fprintf(stderr, "cut prefill: closed check %.3f ms\n", Cut_clock_ms() - t0);
      return 0;
    }
  }
  FillHolesOptions fo;
  FillHolesOptions_init(&fo);
  const uint64_t limit = fo.max_loop_points;
  uint64_t be = 0, bp = 0, irr = 0, loops = 0;
  const int census = Cut_boundary_census(g, limit, &be, &bp, &irr, &loops);
  // At most a quarter of the boundary points may be irregular: of 40 points, 10 pass because 40 >
  // 40 is false, and 11 do not.
  if (!census || be == 0 || loops < 1 || loops > kMaxCensusLoops || 4 * irr > bp) {
    if (profile) {
      std::fprintf(stderr, "cut prefill: skipped %.3f ms boundary_edges=%zu irregular=%zu/%zu loops<=max=%zu\n",
                   Cut_clock_ms() - t0, static_cast<size_t>(be), static_cast<size_t>(irr), static_cast<size_t>(bp),
                   static_cast<size_t>(loops));
    }
    return 0;
  }
  const double t_open = profile ? Cut_clock_ms() : 0.0;
  EdgeTopology topo;
  EdgeTopology_init(&topo);
  if (!EdgeTopology_build(g, &topo)) {
    EdgeTopology_free(&topo);
    return 0;
  }
  const double t_adj = profile ? Cut_clock_ms() : 0.0;
  IntArray selected;
  if (!Cut_prefill_select_edges(g, &topo, &selected) || selected.count == 0) {
    PodArray_free(reinterpret_cast<PodArray*>(&selected));
    EdgeTopology_free(&topo);
    return 0;
  }
  const double t_sel = profile ? Cut_clock_ms() : 0.0;
  // A negative fill_mode picks style 1; other values are passed on as they are.
  fo.patch_style = fill_mode < 0 ? 1 : fill_mode;
  OpSelectionList* caller = OpSelections_current(nullptr);
  OpSelections_reset_current();
  FillHolesResult r;
  FillHoles_run_from_edges(&r, g, &selected, &fo);
  // No return may come between the reset and this line, or the caller's list would not be made
  // current again.
  OpSelections_set_current(caller);
  const double t_fill = profile ? Cut_clock_ms() : 0.0;
  int done = 0;
  // The order matters: rims are marked only on a result that has gained faces, and out is touched
  // only once the marking has succeeded.
  if (r.holes_filled >= 1 && Geometry_face_count(&r.geometry) > faces && Cut_mark_filled_rims(&r.geometry, &topo, &selected)) {
    Geometry_move(out, &r.geometry);
    done = 1;
  }
  if (profile) {
    std::fprintf(stderr,
                 "cut prefill: open %.3f adjacency %.3f select %.3f fill %.3f ms edges=%zu holes=%u filled=%u "
                 "census_loops=%zu irregular=%zu/%zu\n",
                 t_open - t0, t_adj - t_open, t_sel - t_adj, t_fill - t_sel, static_cast<size_t>(selected.count),
                 r.loops_found, r.holes_filled, static_cast<size_t>(loops), static_cast<size_t>(irr),
                 static_cast<size_t>(bp));
  }
  FillHoles_result_free(&r);
  PodArray_free(reinterpret_cast<PodArray*>(&selected));
  EdgeTopology_free(&topo);
  return done;
}

}  // namespace brim
