// Faces the import weld collapsed onto a line are deleted, and their
// in-between corners go into the neighbours across their edges, so that
// each neighbour keeps every vertex along the shared edge.
#include <algorithm>
#include <cmath>

#include "meshops/bevel/carve2/carve2.h"
#include "meshops/bevel/carve2/carve2_cleanup.h"
#include "meshops/bevel/carve2/carve2_geometry.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

constexpr uint32_t kPasses = 8;
constexpr uint32_t kMaxCorners = 64;
constexpr double kFlatArea = 1e-7;
constexpr double kOnLine = 1e-6;
constexpr double kInside = 1e-12;

struct TableGuard {
  Carve2EdgeTable t{};
  ~TableGuard() { Carve2EdgeTable_free(&t); }
};

// One degenerate face's edges, neighbours and corner parameters.
struct Plan {
  uint32_t n;
  double D2;  // squared distance of the farthest corner pair
  uint32_t vertex[kMaxCorners];
  double t[kMaxCorners];
  uint32_t neighbour[kMaxCorners];  // across the edge from corner k - 1 to corner k
};

// Steps 1 to 3: whether face f lies on a line; fills the plan's corners.
bool PlanLine(const Carve2Mesh* m, uint32_t f, Plan* plan) {
  const uint32_t begin = m->face_offsets[f], n = Carve2Mesh_face_size(m, f);
  if (n > kMaxCorners || n < 1) return false;
  const double* P = m->positions;
  auto pos = [&](uint32_t k) { return P + 3ull * m->corner_vertices[begin + k]; };
  double D2 = 0;
  uint32_t bi = 0, ai = 0;
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = i + 1; j < n; ++j) {
      const double *p = pos(i), *q = pos(j);
      const double d2 = (q[0] - p[0]) * (q[0] - p[0]) + (q[1] - p[1]) * (q[1] - p[1]) + (q[2] - p[2]) * (q[2] - p[2]);
      if (d2 > D2) {
        D2 = d2;
        bi = i;
        ai = j;
      }
    }
  const double D = std::sqrt(D2);
  if (!(D > 0)) return false;
  const Carve2Vec nrm = Carve2Mesh_face_normal(m, f);
  if (std::sqrt(nrm.x * nrm.x + nrm.y * nrm.y + nrm.z * nrm.z) > kFlatArea * D * D) return false;
  const double *B = pos(bi), *A = pos(ai);
  const double u[3] = {(A[0] - B[0]) / D, (A[1] - B[1]) / D, (A[2] - B[2]) / D};
  plan->n = n;
  plan->D2 = D2;
  for (uint32_t k = 0; k < n; ++k) {
    const double* p = pos(k);
    const double w[3] = {p[0] - B[0], p[1] - B[1], p[2] - B[2]};
    const double tk = w[0] * u[0] + w[1] * u[1] + w[2] * u[2];
    const double r[3] = {w[0] - tk * u[0], w[1] - tk * u[1], w[2] - tk * u[2]};
    if (std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]) > kOnLine * D) return false;
    plan->t[k] = tk;
    plan->vertex[k] = m->corner_vertices[begin + k];
  }
  return true;
}

// Step 4: every edge manifold with a distinct, kept, untouched neighbour.
bool PlanNeighbours(const Carve2Mesh* m, const Carve2EdgeTable* t, const uint8_t* done, uint32_t f, Plan* plan) {
  const uint32_t n = plan->n;
  for (uint32_t k = 1; k <= n; ++k) {
    const uint32_t from = plan->vertex[k - 1], to = plan->vertex[k % n];
    const uint32_t e = Carve2KeyMap_find(&t->map, Carve2_edge_key(from, to));
    if (e == kCarve2None || t->edge_face_counts[e] != 2) return false;
    const uint32_t g = Carve2EdgeTable_face_with(t, m, e, to, from);
    if (g == kCarve2None || g == f || m->face_states[g] != kCarve2Kept || done[g]) return false;
    for (uint32_t j = 1; j < k; ++j)
      if (plan->neighbour[j - 1] == g) return false;
    plan->neighbour[k - 1] = g;
  }
  return true;
}

}  // namespace

uint32_t Carve2_remove_zero_area_faces(Carve2State* s) {
  Carve2Mesh* m = &s->mesh;
  uint32_t total = 0;
  uint32_t* list = nullptr;
  int32_t* sources = nullptr;
  uint64_t list_capacity = 0, source_capacity = 0;
  struct Guard {
    uint32_t** a;
    int32_t** b;
    ~Guard() {
      Heap_free(*a);
      Heap_free(*b);
    }
  } guard{&list, &sources};
  for (uint32_t pass = 0; pass < kPasses; ++pass) {
    // Most meshes have no face on a line: then no table is needed.
    bool any = false;
    {
      Plan probe;
      for (uint32_t f = 0; f < m->face_count && !any; ++f)
        any = m->face_states[f] == kCarve2Kept && PlanLine(m, f, &probe);
    }
    if (!any) return total;
    TableGuard table;
    Carve2EdgeTable* t = &table.t;
    if (!Carve2EdgeTable_build(t, m)) return total;
    HeapScope scope;
    auto* done = scope.calloc_array<uint8_t>(m->face_count ? m->face_count : 1);
    if (!done) return total;
    uint32_t removed = 0;
    const uint32_t faces = m->face_count;
    Plan plan;
    for (uint32_t f = 0; f < faces; ++f) {
      if (m->face_states[f] != kCarve2Kept || done[f]) continue;
      if (!PlanLine(m, f, &plan) || !PlanNeighbours(m, t, done, f, &plan)) continue;
      const double inside = kInside * plan.D2;
      // Room for every rebuilt neighbour and for the split keys first, so
      // that running out of memory leaves the face and its neighbours as
      // they were.
      uint64_t corners = 0;
      for (uint32_t k = 0; k < plan.n; ++k) corners += Carve2Mesh_face_size(m, plan.neighbour[k]) + plan.n;
      uint32_t longest = 0;
      for (uint32_t k = 0; k < plan.n; ++k) longest = std::max(longest, Carve2Mesh_face_size(m, plan.neighbour[k]));
      if (!Carve2Mesh_reserve(m, plan.n, corners) ||
          !Heap_reserve_doubling(&list, &list_capacity, longest + plan.n, 64) ||
          !Heap_reserve_doubling(&sources, &source_capacity, longest + plan.n, 64) ||
          !Carve2KeyMap_reserve(&s->split_map, static_cast<uint64_t>(plan.n) * plan.n))
        return total + removed;
      for (uint32_t k = 1; k <= plan.n; ++k) {
        const uint32_t O = plan.vertex[k - 1], U = plan.vertex[k % plan.n];
        const double tO = plan.t[k - 1], tU = plan.t[k % plan.n];
        const uint32_t g = plan.neighbour[k - 1];
        // Corners of f strictly between U and O, nearest U first.
        uint32_t inner[kMaxCorners];
        uint32_t inner_count = 0;
        for (uint32_t z = 0; z < plan.n; ++z)
          if ((tO - plan.t[z]) * (plan.t[z] - tU) > inside) inner[inner_count++] = z;
        std::stable_sort(inner, inner + inner_count, [&](uint32_t x, uint32_t y) {
          return std::fabs(plan.t[x] - tU) < std::fabs(plan.t[y] - tU);
        });
        const uint32_t gb = m->face_offsets[g], ge = m->face_offsets[g + 1];
        uint32_t n = 0;
        for (uint32_t c = gb; c < ge; ++c) {
          list[n] = m->corner_vertices[c];
          sources[n++] = m->corner_sources[c];
          if (m->corner_vertices[c] != U || m->corner_vertices[c + 1 < ge ? c + 1 : gb] != O) continue;
          uint32_t w = U;
          for (uint32_t i = 0; i < inner_count; ++i) {
            const uint32_t v = plan.vertex[inner[i]];
            bool present = false;
            for (uint32_t j = 0; j < n; ++j) present = present || list[j] == v;
            if (present) continue;
            list[n] = v;
            sources[n++] = m->corner_sources[c];
            const uint64_t key = Carve2_edge_key(w, O);
            if (Carve2KeyMap_find(&s->split_map, key) == kCarve2None) Carve2KeyMap_insert(&s->split_map, key, v);
            w = v;
          }
        }
        Carve2Mesh_add_face(m, list, n, 0, sources, kCarve2None, kCarve2Kept);
        m->face_states[g] = kCarve2Deleted;
        done[g] = 1;
      }
      m->face_states[f] = kCarve2Deleted;
      done[f] = 1;
      ++removed;
    }
    total += removed;
    if (!removed) return total;
  }
  return total;
}

}  // namespace brim
