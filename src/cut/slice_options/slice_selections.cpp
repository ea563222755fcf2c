// The "hole_faces" and "boundary_loops" selections of a slice.
#include "cut/slice_options/slice_options.h"
#include "geometry/selections/op_selections.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Point indices are below 2^31, so no edge key has every bit set.
constexpr uint64_t kEdgeKeyEmptySlot = ~uint64_t{0};

// The tolerance is a distance only if the plane normal has unit length. Both limits count as on
// the plane, and a NaN coordinate gives false.
bool OnPlane(const CutPlane& p, Vec3 q, float tolerance) {
  const float s = p.n[0] * q.x + p.n[1] * q.y + p.n[2] * q.z - p.d;
  return -tolerance <= s && s <= tolerance;
}

// Both points must be on the same plane; an edge running from one cutting plane to another does
// not count.
bool OnOnePlane(const CutPlane* planes, uint64_t count, Vec3 a, Vec3 b, float tolerance) {
  for (uint64_t k = 0; k < count; ++k) {
    if (OnPlane(planes[k], a, tolerance) && OnPlane(planes[k], b, tolerance)) return true;
  }
  return false;
}

}  // namespace

// Counts edges with an open-addressing hash table keyed by point pair, then looks through the
// edges used once. This avoids building the full edge topology when just the count and a yes or no
// are needed.
int Slice_open_cut_edges(const Geometry* g, const CutPlane* planes, uint64_t plane_count, float tolerance,
                         uint32_t* edge_count, int* flag) {
  *edge_count = 0;
  *flag = 0;
  const uint64_t corners = Geometry_corner_count(g);
  const uint64_t faces = Geometry_face_count(g);
  // A power of two, so that size - 1 works as the slot mask. There are at most as many distinct
  // edges as corners, so the table is at most two thirds full and probing reaches an empty slot.
  // For 100 corners the size is 256.
  uint64_t size = 16;
  while (static_cast<double>(size) < 1.5 * static_cast<double>(corners)) size <<= 1;
  uint64_t* keys = static_cast<uint64_t*>(Heap_alloc_array(size, sizeof(uint64_t)));
  uint8_t* uses = static_cast<uint8_t*>(Heap_calloc_array(size, 1));
  if (!keys || !uses) {
    Heap_free(keys);
    Heap_free(uses);
    return 0;
  }
  for (uint64_t i = 0; i < size; ++i) keys[i] = kEdgeKeyEmptySlot;
  const uint64_t mask = size - 1;
  uint32_t distinct = 0;
  for (uint64_t f = 0; f < faces; ++f) {
    const int32_t s = g->face_offsets.data[f], e = g->face_offsets.data[f + 1];
    for (int32_t c = s; c < e; ++c) {
      const uint32_t a = static_cast<uint32_t>(g->corner_points.data[c]);
      const uint32_t b = static_cast<uint32_t>(g->corner_points.data[c + 1 < e ? c + 1 : s]);
      // The smaller index goes in the upper half, so edges 3 to 7 and 7 to 3 share one key.
      const uint64_t key = a < b ? (uint64_t{a} << 32 | b) : (uint64_t{b} << 32 | a);
      uint64_t h = (key ^ (key >> 30)) * 0xbf58476d1ce4e5b9ull;
      uint64_t slot = (h ^ (h >> 27)) & mask;
      while (keys[slot] != kEdgeKeyEmptySlot && keys[slot] != key) slot = (slot + 1) & mask;
      if (keys[slot] == key) {
        // The count stops at 2, which is enough to mean shared and keeps the byte from wrapping on
        // edges with many faces.
        uses[slot] = 2;
      } else {
        keys[slot] = key;
        uses[slot] = 1;
        ++distinct;
      }
    }
  }
  *edge_count = distinct;
  const uint64_t points = Geometry_point_count(g);
  for (uint64_t slot = 0; slot < size; ++slot) {
    // Skips empty slots, which hold 0, as well as shared edges.
    if (uses[slot] != 1) continue;
    const uint64_t a = keys[slot] >> 32, b = keys[slot] & 0xFFFFFFFFull;
    if (a >= points || b >= points) continue;
    if (OnOnePlane(planes, plane_count, VectorArray_get(&g->positions, a), VectorArray_get(&g->positions, b),
                   tolerance)) {
      *flag = 1;
      break;
    }
  }
  Heap_free(keys);
  Heap_free(uses);
  return 1;
}

// Gathers both selections in local arrays first and touches the thread's list only when that has
// worked.
void Slice_write_selections(Geometry* result, const CutPlane* planes, uint64_t plane_count, float tolerance,
                            int32_t, const IntArray* cap_faces) {
  OpSelectionList* list = OpSelections_current(nullptr);
  if (!list || !result) return;
  IntArray holes{};
  IntArray loops{};
  const uint64_t faces = Geometry_face_count(result);
  const uint64_t points = Geometry_point_count(result);
  bool ok = true;
  if (cap_faces) {
    // A list given by the caller is trusted over the plane test, even when it is empty: the
    // selection is then empty too.
    if (cap_faces->count > 0) ok = PodArray_copy(AsPod(cap_faces), AsPod(&holes)) != 0;
  } else {
    for (uint64_t f = 0; f < faces && ok; ++f) {
      const int32_t s = result->face_offsets.data[f], e = result->face_offsets.data[f + 1];
      if (e <= s) continue;
      for (uint64_t k = 0; k < plane_count; ++k) {
        bool all = true;
        for (int32_t c = s; c < e && all; ++c) {
          const uint32_t p = static_cast<uint32_t>(result->corner_points.data[c]);
          all = p < points && OnPlane(planes[k], VectorArray_get(&result->positions, p), tolerance);
        }
        if (all) {
          ok = IntArray_push(&holes, static_cast<int32_t>(f)) != 0;
          // One matching plane is enough; going on could add the same face twice.
          break;
        }
      }
    }
  }
  uint32_t edge_count = 0;
  int flag = 0;
  if (ok) ok = Slice_open_cut_edges(result, planes, plane_count, tolerance, &edge_count, &flag) != 0;
  // The edge topology is needed for the edge numbers in boundary_loops, but it is built only when
  // the quick check found an open edge on a plane.
  if (ok && flag) {
    EdgeTopology t;
    EdgeTopology_init(&t);
    if (EdgeTopology_rebuild(result, &t)) {
      IntArray open = EdgeTopology_boundary_edges(&t);
      for (uint64_t i = 0; i < open.count && ok; ++i) {
        const uint32_t e = static_cast<uint32_t>(open.data[i]);
        const uint32_t a = static_cast<uint32_t>(t.edges.data[2 * e]);
        const uint32_t b = static_cast<uint32_t>(t.edges.data[2 * e + 1]);
        if (a < points && b < points &&
            OnOnePlane(planes, plane_count, VectorArray_get(&result->positions, a),
                       VectorArray_get(&result->positions, b), tolerance)) {
          ok = IntArray_push(&loops, static_cast<int32_t>(e)) != 0;
        }
      }
      PodArray_free(AsPod(&open));
    } else {
      ok = false;
    }
    EdgeTopology_free(&t);
  }
  if (ok) {
    // From here the old selections are gone; if an add fails, the counts below are left unset.
    OpSelections_clear(list);
    if (OpSelections_add(list, "hole_faces", "Hole Faces", kOpSelectionFaces, &holes) &&
        OpSelections_add(list, "boundary_loops", "Boundary Loops", kOpSelectionEdges, &loops)) {
      list->face_count = static_cast<uint32_t>(faces);
      // The number of distinct edges from the hash table, so it is available even when no topology
      // was built.
      list->edge_count = edge_count;
      list->point_count = static_cast<uint32_t>(points);
      list->shell_count = 0;
    }
  }
  PodArray_free(AsPod(&holes));
  PodArray_free(AsPod(&loops));
}

// Used when a slice keeps nothing: both names still exist for the caller, with no elements in
// them.
void Slice_write_empty_selections(Geometry* g) {
  OpSelectionList* list = OpSelections_current(nullptr);
  if (!list || !g) return;
  OpSelections_clear(list);
  IntArray a{}, b{};
  if (OpSelections_add(list, "hole_faces", "Hole Faces", kOpSelectionFaces, &a) &&
      OpSelections_add(list, "boundary_loops", "Boundary Loops", kOpSelectionEdges, &b)) {
    OpSelections_set_counts(list, g);
  }
  PodArray_free(AsPod(&a));
  PodArray_free(AsPod(&b));
}

}  // namespace brim
