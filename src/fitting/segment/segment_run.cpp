// The segmentation driver: options, the stages in order, segment numbering,
// debug lines and the writes into the mesh.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include "fitting/segment/segment.h"
#include "geometry/topology/edge_topology.h"
#include "meshops/color/color.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {
namespace {

// Runs the whole segmentation and stores its outcome in a result and, on request, in the mesh.
// Options pass through Clamp into Run, which measures a thickness value per face, fits classes to
// it, smooths the class borders and numbers the segments. The result arrays are filled before the
// mesh is written. Mesh writes come last, behind a kept copy of the attribute table, so that the
// stages that can fail mostly do so before the attributes change. A SegmentResult has to be
// initialised before its first run, because Run begins by freeing it.
constexpr uint32_t kDefaultSeed = 0xC0FFEEu;
constexpr uint32_t kColorMix = 0x9E3779B9u;

// Owns the per-face columns. The pointers from view() stay valid only while this object lives and
// its vectors are not resized; the stages in Run write through them.
struct FaceArrays {
  std::vector<float> cx, cy, cz, nx, ny, nz, sdf;
  std::vector<uint8_t> valid;
  explicit FaceArrays(uint32_t F) : cx(F), cy(F), cz(F), nx(F), ny(F), nz(F), sdf(F), valid(F) {}
  SegmentFaces view() {
    return SegmentFaces{cx.data(), cy.data(), cz.data(), nx.data(), ny.data(), nz.data(), sdf.data(), valid.data()};
  }
};

// Components of equal-label faces through every face of every edge.
uint32_t Label_components(const EdgeTopology* t, uint32_t F, const uint32_t* labels, bool ignore_labels,
                          std::vector<uint32_t>* comp) {
  comp->assign(F, UINT32_MAX);
  std::vector<uint32_t> stack;
  uint32_t count = 0;
  for (uint32_t s = 0; s < F; ++s) {
    if ((*comp)[s] != UINT32_MAX) continue;
    (*comp)[s] = count;
    stack.push_back(s);
    while (!stack.empty()) {
      const uint32_t f = stack.back();
      stack.pop_back();
      const uint32_t* edges;
      uint32_t ne;
      if (!EdgeTopology_face_edges(t, f, &edges, &ne)) continue;
      for (uint32_t k = 0; k < ne; ++k) {
        const uint32_t* faces;
        uint32_t nf;
        if (!EdgeTopology_edge_faces(t, edges[k], &faces, &nf)) continue;
        for (uint32_t q = 0; q < nf; ++q) {
          const uint32_t g = faces[q];
          // A face is marked when it is pushed, not when it is popped, so it enters the stack
          // once.
          if (g >= F || (*comp)[g] != UINT32_MAX || (!ignore_labels && labels[g] != labels[f])) continue;
          (*comp)[g] = count;
          stack.push_back(g);
        }
      }
    }
    ++count;
  }
  return count;
}

// Counts equal-label components over the links of the dual graph alone, for comparison with
// Label_components in the debug output. The neighbours of face f lie between offsets[f] and
// offsets[f + 1].
uint32_t Dual_components(const DualGraph* d, uint32_t F, const uint32_t* labels) {
  std::vector<uint32_t> comp(F, UINT32_MAX), stack;
  uint32_t count = 0;
  for (uint32_t s = 0; s < F; ++s) {
    if (comp[s] != UINT32_MAX) continue;
    comp[s] = count;
    stack.push_back(s);
    while (!stack.empty()) {
      const uint32_t f = stack.back();
      stack.pop_back();
      for (uint32_t k = d->offsets[f]; k < d->offsets[f + 1]; ++k) {
        const uint32_t g = d->neighbors[k];
        if (comp[g] != UINT32_MAX || labels[g] != labels[f]) continue;
        comp[g] = count;
        stack.push_back(g);
      }
    }
    ++count;
  }
  return count;
}

// Gives both the entry and the table that holds it a new version. Write_outputs calls it after the
// values are in place, so the new number stands for the new data.
bool Bump_and_check(Geometry* mesh, AttributeEntry* e, uint32_t F) {
  if (!e || !e->data || e->count != F) return false;
  e->version = Attribute_version_next(e->version);
  mesh->attributes.version = Attribute_version_next(mesh->attributes.version);
  return true;
}

// The face attributes, then the point colours; false at the first write
// that fails, with the earlier ones left in place.
bool Write_outputs(Geometry* mesh, const SegmentOptions* o, const uint32_t* ids, const float* sdf, uint32_t F,
                   const VectorArray* colors) {
  if (o->write_segment_id) {
    AttributeEntry* e = Geometry_ensure_attribute(mesh, "segment_id", kAttributeInt64, kGeometryDomainFace);
    if (!e || !e->data || e->count != F) return false;
    auto* d = static_cast<int64_t*>(e->data);
    for (uint32_t f = 0; f < F; ++f) d[f] = ids[f];
    if (!Bump_and_check(mesh, e, F)) return false;
  }
  if (o->write_segment_sdf) {
    AttributeEntry* e = Geometry_ensure_attribute(mesh, "segment_sdf", kAttributeFloat, kGeometryDomainFace);
    if (!e || !e->data || e->count != F) return false;
    auto* d = static_cast<float*>(e->data);
    for (uint32_t f = 0; f < F; ++f) d[f] = sdf[f];
    if (!Bump_and_check(mesh, e, F)) return false;
  }
  return !o->write_colors || MeshOps_set_vertex_colors(mesh, colors) != 0;
}

// Returns 1 on success, including a mesh without faces, which leaves the result empty. After a 0
// the result may already be filled, because mesh writes follow it.
int Run(Geometry* mesh, const SegmentOptions* o, SegmentResult* result) {
  const uint64_t F64 = Geometry_face_count(mesh);
  SegmentResult_free(result);
  if (F64 == 0) return 1;
  // UINT32_MAX marks unvisited faces and missing ids below, so it must never be a face index.
  if (F64 >= UINT32_MAX - 2) return 0;
  const uint32_t F = static_cast<uint32_t>(F64);
  EdgeTopology* topo = Geometry_edge_topology(mesh);
  if (!topo) return 0;
  // The tree has to exist before the cached pointer is fetched on the next line.
  if (!Geometry_ensure_triangle_bvh_corners_locked(mesh)) return 0;
  const Bvh* tree = Geometry_cached_bvh(mesh);
  if (!tree) return 0;
  const int32_t rays = o->ray_count == 0 ? 25 : std::clamp(o->ray_count, 1, 128);
  const uint32_t k_req = static_cast<uint32_t>(o->cluster_count <= 0 ? 1 : std::min(o->cluster_count, 64));
  // A NaN fails the comparison and becomes 0. The default 0.26 turns into 26, the factor on each
  // dual edge weight.
  const float lambda = (o->smoothing_lambda > 0.0f ? o->smoothing_lambda : 0.0f) * 100.0f;

  FaceArrays fa(F);
  SegmentFaces faces = fa.view();
  Segment_face_frames(mesh, F, &faces);
  Segment_shape_diameters(mesh, tree, F, o->cone_angle, rays, &faces);
  DualGraph dual{nullptr, nullptr};
  if (!DualGraph_build(topo, F, &dual)) return 0;
  // Frees the graph on each return from here on; it is declared only once the build has succeeded.
  struct DualGuard {
    DualGraph* d;
    ~DualGuard() { DualGraph_free(d); }
  } dual_guard{&dual};
  // The order matters: gaps are filled before smoothing so that neighbours do not average in
  // missing values, and the fit below sees the normalised result.
  Segment_fill_missing_sdf(topo, faces.sdf, faces.valid, F);
  Segment_smooth(&dual, faces.sdf, F);
  Segment_normalize(faces.sdf, F);

  std::vector<float> prob(uint64_t{k_req} * F);
  uint32_t K = 0;
  // The buffer has room for the requested classes, but the fit reports in K how many it used; from
  // here on K is the bound.
  if (!Segment_gmm(faces.sdf, F, k_req, prob.data(), &K)) return 0;
  SegmentDualEdge* edges = nullptr;
  uint64_t edge_count = 0;
  if (!Segment_dual_edges(mesh, topo, lambda, &edges, &edge_count)) return 0;
  struct EdgeGuard {
    SegmentDualEdge* e;
    ~EdgeGuard() { Heap_free(e); }
  } edge_guard{edges};
  std::vector<uint32_t> labels(F, 0);
  for (uint32_t f = 0; f < F; ++f) {
    uint32_t best = 0;
    // The strict comparison sends ties to the lowest class: 0.4, 0.4, 0.2 picks class 0.
    for (uint32_t c = 1; c < K; ++c)
      if (prob[uint64_t{c} * F + f] > prob[uint64_t{best} * F + f]) best = c;
    labels[f] = best;
  }
  // With one class there is nothing to choose, and with lambda 0 borders cost nothing, so the most
  // probable class for each face is already the cheapest labelling.
  if (K > 1 && lambda > 0.0f && !Segment_alpha_expansion(labels.data(), F, K, prob.data(), edges, edge_count))
    return 0;

  std::vector<uint32_t> ids(F);
  uint32_t segments = 0;
  // Class ids are used directly here, so separate regions can share an id and the count includes
  // classes that no face chose.
  if (o->output_cluster_ids) {
    ids = labels;
    segments = K;
  } else {
    std::vector<uint32_t> comp;
    segments = Label_components(topo, F, labels.data(), false, &comp);
    std::vector<double> mean(segments, 0.0);
    std::vector<uint32_t> size(segments, 0), smallest(segments, UINT32_MAX);
    for (uint32_t f = 0; f < F; ++f) {
      mean[comp[f]] += faces.sdf[f];
      ++size[comp[f]];
      smallest[comp[f]] = std::min(smallest[comp[f]], f);
    }
    // Each component holds at least its seed face, so the divisor is not zero.
    for (uint32_t c = 0; c < segments; ++c) mean[c] /= size[c];
    std::vector<uint32_t> order(segments), rank(segments);
    std::iota(order.begin(), order.end(), 0u);
    // Segments are ordered by rising mean value. Equal means fall back to the lowest face index,
    // which differs between components, so the numbering does not depend on how std::sort treats
    // ties.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
      return mean[a] != mean[b] ? mean[a] < mean[b] : smallest[a] < smallest[b];
    });
    // Inverts the order: means 0.5, 0.1, 0.3 give order 1, 2, 0 and therefore ranks 2, 0, 1.
    for (uint32_t r = 0; r < segments; ++r) rank[order[r]] = r;
    for (uint32_t f = 0; f < F; ++f) ids[f] = rank[comp[f]];
  }

  if (!PodArray_resize(AsPod(&result->segment_id), F) || !PodArray_resize(AsPod(&result->sdf), F)) return 0;
  for (uint32_t f = 0; f < F; ++f) {
    result->segment_id.data[f] = static_cast<int32_t>(ids[f]);
    result->sdf.data[f] = faces.sdf[f];
  }
  result->class_count = K;
  result->segment_count = segments;

  // This block only reads the labels, ids and values and prints to stderr; the outcome is the same
  // with or without it.
  if (Os_env_flag("BRIM_SEGMENT_DEBUG")) {
    uint64_t boundaries = 0;
    for (uint64_t i = 0; i < edge_count; ++i) boundaries += labels[edges[i].a] != labels[edges[i].b];
    const float lo = *std::min_element(faces.sdf, faces.sdf + F), hi = *std::max_element(faces.sdf, faces.sdf + F);
    std::fprintf(stderr,
                 "[segment-debug] faces=%zu clusters=%u segments=%u dual_edges=%zu label_boundaries=%zu "
                 "sdf=[%.6f,%.6f]\n",
                 static_cast<size_t>(F), K, segments, static_cast<size_t>(edge_count), static_cast<size_t>(boundaries),
                 static_cast<double>(lo), static_cast<double>(hi));
    std::vector<uint32_t> occupancy(K, 0);
    for (uint32_t f = 0; f < F; ++f) ++occupancy[labels[f] < K ? labels[f] : 0];
    std::fprintf(stderr, "[segment-debug] hard-cluster occupancy:");
    for (uint32_t c = 0; c < K; ++c) std::fprintf(stderr, " %u", occupancy[c]);
    std::fprintf(stderr, "\n");
    if (segments != 0) {
      std::vector<uint32_t> size(segments, 0);
      for (uint32_t f = 0; f < F; ++f) ++size[ids[f]];
      const uint32_t singles = static_cast<uint32_t>(std::count(size.begin(), size.end(), 1u));
      const uint32_t largest = *std::max_element(size.begin(), size.end());
      // The average degree counts each face pair twice, once per face: a tetrahedron with 6 pairs
      // and 4 faces shows 3.00.
      std::fprintf(stderr,
                   "[segment-debug] segment sizes: count=%u singles=%u largest=%u (%.2f%%) dual_csr_deg_avg=%.2f\n",
                   segments, singles, largest, largest * 100.0 / F, 2.0 * static_cast<double>(edge_count) / F);
    }
    std::vector<uint32_t> comp;
    const uint32_t mesh_cc = Label_components(topo, F, labels.data(), true, &comp);
    std::fprintf(stderr, "[segment-debug] connectivity: mesh_face_cc=%u csr_same_label_cc=%u adj_same_label_cc=%u\n",
                 mesh_cc, Dual_components(&dual, F, labels.data()), segments);
  }

  // The writes below change the mesh one by one; the colours are worked
  // out first and the attribute table is kept, so that a write that fails
  // puts back the mesh as it came.
  VectorArray colors;
  VectorArray_init(&colors);
  struct ColorsGuard {
    VectorArray* v;
    ~ColorsGuard() { VectorArray_free(v); }
  } colors_guard{&colors};
  if (o->write_colors) {
    const uint64_t P = Geometry_point_count(mesh);
    if (!VectorArray_resize(&colors, P)) return 0;
    for (uint64_t p = 0; p < P; ++p) {
      const uint32_t* pf;
      uint32_t n = 0;
      uint32_t id = UINT32_MAX;
      // A point on a border takes the smallest id among its faces, so the choice does not depend
      // on the order in which they are listed. A point with no face stays black.
      if (EdgeTopology_vertex_faces(topo, static_cast<uint32_t>(p), &pf, &n))
        for (uint32_t k = 0; k < n; ++k)
          if (pf[k] < F) id = std::min(id, ids[pf[k]]);
      if (id == UINT32_MAX) {
        VectorArray_set(&colors, p, Vec3{0, 0, 0});
        continue;
      }
      // The colour depends only on the id and the seed, so the same pair always gives the same
      // colour.
      const uint32_t h = Hash_mix32(id ^ o->color_seed ^ kColorMix);
      // Maps a byte to 0.2 through 1.0, for example 128 to about 0.60, so a coloured point is
      // never as dark as a point without faces.
      auto channel = [](uint32_t byte) { return static_cast<float>(byte) * 0.8f / 255.0f + 0.2f; };
      VectorArray_set(&colors, p, Vec3{channel(h & 0xFF), channel((h >> 8) & 0xFF), channel((h >> 16) & 0xFF)});
    }
  }
  AttributeTable kept;
  AttributeTable_init(&kept);
  const bool writes_attributes = o->write_segment_id || o->write_segment_sdf;
  // The copy is made only when attributes will be written. If it fails, the mesh has not been
  // touched yet.
  if (writes_attributes && !AttributeTable_copy(&mesh->attributes, &kept)) {
    AttributeTable_free(&kept);
    return 0;
  }
  if (Write_outputs(mesh, o, ids.data(), faces.sdf, F, &colors)) {
    AttributeTable_free(&kept);
    return 1;
  }
  if (writes_attributes) {
    // The partly written table is released and the copy moves in by plain assignment. The mesh
    // then owns that memory, so `kept` must not be freed here.
    AttributeTable_free(&mesh->attributes);
    mesh->attributes = kept;
  }
  return 0;
}

}  // namespace

// The values follow the field order of SegmentOptions; a change to that order has to be repeated
// here.
SegmentOptions SegmentOptions_defaults() { return SegmentOptions{120.0f, 25, 5, 0.26f, 0, 1, 0, 0, kDefaultSeed}; }

// Defaults with the five fields both exports take from the caller; each
// export then reads or fixes the rest itself.
static SegmentOptions ReadShared(const SegmentOptions* c) {
  SegmentOptions o = SegmentOptions_defaults();
  if (c) {
    o.cone_angle = c->cone_angle;
    o.ray_count = c->ray_count;
    o.cluster_count = c->cluster_count;
    o.smoothing_lambda = c->smoothing_lambda;
    o.output_cluster_ids = c->output_cluster_ids;
  }
  return o;
}

// Takes the caller's choice of id and value writes but turns colours off, so the seed is held at
// its default.
SegmentOptions SegmentOptions_for_ids(const SegmentOptions* c) {
  SegmentOptions o = ReadShared(c);
  if (c) {
    o.write_segment_id = c->write_segment_id;
    o.write_segment_sdf = c->write_segment_sdf;
  }
  o.write_colors = 0;
  o.color_seed = kDefaultSeed;
  return o;
}

// Always writes ids and colours and never the values, whatever the caller asked for; the seed is
// the only extra field taken from the caller.
SegmentOptions SegmentOptions_for_colors(const SegmentOptions* c) {
  SegmentOptions o = ReadShared(c);
  if (c) o.color_seed = c->color_seed;
  o.write_segment_id = 1;
  o.write_segment_sdf = 0;
  o.write_colors = 1;
  return o;
}

// The export-level clamps; the driver clamps the ray and class counts again.
static SegmentOptions Clamp(SegmentOptions o) {
  if (!std::isnan(o.cone_angle)) o.cone_angle = std::clamp(o.cone_angle, 1.0f, 179.0f);
  o.ray_count = std::clamp(o.ray_count, 1, 128);
  o.cluster_count = std::clamp(o.cluster_count, 1, 64);
  if (!(o.smoothing_lambda >= 0.0f)) o.smoothing_lambda = 0.0f;
  return o;
}

// Must run before a result is first handed to Segment_run, which would otherwise free arrays that
// were never set up.
void SegmentResult_init(SegmentResult* r) {
  PodArray_init(AsPod(&r->segment_id));
  PodArray_init(AsPod(&r->sdf));
  r->class_count = r->segment_count = 0;
}

// Run calls this first and then resizes the same arrays, so a result can be reused for several
// runs without another init.
void SegmentResult_free(SegmentResult* r) {
  PodArray_free(AsPod(&r->segment_id));
  PodArray_free(AsPod(&r->sdf));
  r->class_count = r->segment_count = 0;
}

// Null options mean the defaults; a null mesh or result returns 0 before anything is touched.
int Segment_run(Geometry* mesh, const SegmentOptions* options, SegmentResult* result) {
  if (!mesh || !result) return 0;
  const SegmentOptions o = Clamp(options ? *options : SegmentOptions_defaults());
  return Run(mesh, &o, result);
}

// Colours a mesh when the caller does not need the ids, which are dropped with the local result.
// Options that are given are used as they stand, so colours appear only if `write_colors` is set,
// as SegmentOptions_for_colors does.
int Segment_colors(Geometry* mesh, const SegmentOptions* options) {
  const SegmentOptions o = options ? *options : SegmentOptions_for_colors(nullptr);
  SegmentResult r;
  SegmentResult_init(&r);
  const int ok = Segment_run(mesh, &o, &r);
  SegmentResult_free(&r);
  return ok;
}

}  // namespace brim
