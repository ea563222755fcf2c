// Building the working mesh: checks, face frames, pairing, triangles and
// the border flags, each per-element pass on the pool above a fixed size.
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "geometry/triangulate/triangulate.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"
#include "runtime/parallel/parallel.h"
#include "uv/mesh/uv_mesh.h"

namespace brim {

namespace {

// Turns a Geometry into the UvMesh that the UV operations share, a per-corner view in which every
// corner stands for the edge to its next corner. UvMesh_build first proves the counts, offsets,
// point indices and positions, so the later passes index without checking. Face_frames then fills
// the corner links and face frames, UvMesh_pair_corners needs those links to find twins, and
// Build_triangles may replace the face areas. The border pass runs last because it reads the twins
// and the final areas. Any failure after allocation goes through UvMesh_free.
constexpr uint64_t kCheckSerialBelow = 32768;
constexpr uint64_t kCheckGrain = 8192;
constexpr uint64_t kFrameSerialBelow = 8192;
constexpr uint64_t kFrameGrain = 2048;
constexpr uint64_t kBorderSerialBelow = 16384;
constexpr uint64_t kBorderGrain = 4096;

template <class T>
T* Alloc(uint64_t n) {
  return static_cast<T*>(Heap_alloc_array(n, sizeof(T)));
}

// Widens the stored floats, so edge differences, cross products and sums are all taken in double.
// The point index is not checked here; UvMesh_build has already done that.
void Position(const Geometry* g, uint32_t point, double p[3]) {
  p[0] = g->positions.x.data[point];
  p[1] = g->positions.y.data[point];
  p[2] = g->positions.z.data[point];
}

// Half the length of the double cross product of the triangle's two edges.
double Triangle_area(const Geometry* g, uint32_t a, uint32_t b, uint32_t c) {
  double p0[3], p1[3], p2[3], e1[3], e2[3], x[3];
  Position(g, a, p0);
  Position(g, b, p1);
  Position(g, c, p2);
  for (int k = 0; k < 3; ++k) e1[k] = p1[k] - p0[k], e2[k] = p2[k] - p0[k];
  Array3d_cross(e1, e2, x);
  return 0.5 * std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
}

// Handles faces lo to hi - 1 and writes only the slots of those faces and their corners, so ranges
// on different workers never touch the same element.
void Face_frames(UvMesh* m, uint64_t lo, uint64_t hi) {
  const Geometry* g = m->geometry;
  const int32_t* off = g->face_offsets.data;
  const int32_t* cp = g->corner_points.data;
  for (uint64_t f = lo; f < hi; ++f) {
    const uint32_t first = static_cast<uint32_t>(off[f]);
    const uint32_t end = static_cast<uint32_t>(off[f + 1]);
    double p0[3], cen[3] = {0, 0, 0}, cross[3] = {0, 0, 0};
    Position(g, static_cast<uint32_t>(cp[first]), p0);
    for (uint32_t c = first; c < end; ++c) {
      // The last corner wraps to the first: a face with corners 4 to 7 links 4 to 5, 5 to 6, 6 to
      // 7 and 7 back to 4.
      const uint32_t n = c + 1 < end ? c + 1 : first;
      double p[3], q[3], a[3], b[3], x[3];
      Position(g, static_cast<uint32_t>(cp[c]), p);
      Position(g, static_cast<uint32_t>(cp[n]), q);
      // Edges are taken from the face's first point, so the terms that touch it are zero and the
      // rest form a fan. For a unit square the four cross lengths are 0, 1, 1, 0; the sum 2 halves
      // to area 1.
      for (int k = 0; k < 3; ++k) cen[k] += p[k], a[k] = p[k] - p0[k], b[k] = q[k] - p0[k];
      Array3d_cross(a, b, x);
      for (int k = 0; k < 3; ++k) cross[k] += x[k];
      m->next_corner[c] = n;
      m->corner_face[c] = static_cast<uint32_t>(f);
    }
    const double count = static_cast<double>(end - first);
    const double len = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
    const double area = 0.5 * len;
    double* nrm = m->face_normal + 3 * f;
    // A face with practically no area has no direction to normalise; it gets +Z instead of a
    // division by zero.
    if (area > DBL_MIN) {
      for (int k = 0; k < 3; ++k) nrm[k] = cross[k] / len;
    } else {
      nrm[0] = 0, nrm[1] = 0, nrm[2] = 1;
    }
    for (int k = 0; k < 3; ++k) m->face_centroid[3 * f + k] = cen[k] / count;
    m->face_area[f] = area;
  }
}

// Triangles of a mesh with larger faces, through the engine's per-face
// triangulation; the face areas become the sums of their triangles'.
int Build_triangles(UvMesh* m) {
  const Geometry* g = m->geometry;
  const uint32_t faces = m->face_count;
  uint32_t* start = m->face_triangle_start;
  // Every face has at least three corners by now, so a total of exactly three per face means that
  // all are triangles. Corner order then serves as the triangle list, and the areas from
  // Face_frames stay.
  if (uint64_t{m->corner_count} == 3ull * faces) {
    uint32_t* t = Alloc<uint32_t>(m->corner_count);
    if (!t) return 0;
    for (uint32_t c = 0; c < m->corner_count; ++c) t[c] = c;
    for (uint32_t f = 0; f <= faces; ++f) start[f] = 3 * f;
    m->triangles = PodArray{t, m->corner_count, m->corner_count};
    return 1;
  }
  IntArray list = MeshOps_triangle_corner_indices(g, 2, nullptr);
  // Takes over the returned buffer at once, so each exit below either frees it or hands it to the
  // mesh.
  PodArray owned{list.data, list.count, list.capacity};
  if (list.count == 0 || list.count > 0xFFFFFFFFull || list.count % 3 != 0) {
    PodArray_free(&owned);
    return 0;
  }
  const uint32_t* t = static_cast<const uint32_t*>(owned.data);
  std::memset(start, 0, sizeof(uint32_t) * (uint64_t{faces} + 1));
  // A bent face's summed cross product can be shorter than its triangles together, so the earlier
  // area is dropped and rebuilt triangle by triangle.
  for (uint32_t f = 0; f < faces; ++f) m->face_area[f] = 0;
  const int32_t* cp = g->corner_points.data;
  uint32_t last_face = 0;
  for (uint64_t i = 0; i < list.count; i += 3) {
    const uint32_t a = t[i], b = t[i + 1], c = t[i + 2];
    if (a >= m->corner_count || b >= m->corner_count || c >= m->corner_count) {
      PodArray_free(&owned);
      return 0;
    }
    const uint32_t f = m->corner_face[a];
    // A triangle must stay within one face, and faces must come in ascending order; otherwise one
    // start and end per face could not describe its triangles.
    if (m->corner_face[b] != f || m->corner_face[c] != f || f < last_face) {
      PodArray_free(&owned);
      return 0;
    }
    last_face = f;
    // Until the loop below, start holds the number of list entries per face, three for each
    // triangle.
    start[f] += 3;
    m->face_area[f] += Triangle_area(g, static_cast<uint32_t>(cp[a]), static_cast<uint32_t>(cp[b]),
                                     static_cast<uint32_t>(cp[c]));
  }
  uint32_t run = 0;
  // Turns counts into offsets: a quad followed by a triangle has counts 6 and 3, which become
  // starts 0 and 6 with 9 at the end. A face without triangles gets an empty range.
  for (uint32_t f = 0; f < faces; ++f) {
    const uint32_t n = start[f];
    start[f] = run;
    run += n;
  }
  start[faces] = run;
  m->triangles = owned;
  return 1;
}

}  // namespace

// Releases the arrays but not the Geometry, which the mesh only borrows. Clearing the record
// afterwards leaves no stale pointers behind.
void UvMesh_free(UvMesh* m) {
  if (!m) return;
  void* owned[] = {m->next_corner, m->corner_face,   m->twin,        m->position_corner, m->face_chart,
                   m->face_link,   m->face_triangle_start, m->face_normal, m->face_centroid, m->face_area,
                   m->seam,        m->u,             m->v,           m->corner_angle,    m->edge_length,
                   m->edge_face};
  for (void* p : owned) Heap_free(p);
  PodArray_free(&m->triangles);
  std::memset(m, 0, sizeof(*m));
}

// Returns 1 with a complete mesh, or 0 with nothing left to free. The mesh keeps the pointer to g,
// so g must outlive it, and the store functions write through it.
int UvMesh_build(UvMesh* m, Geometry* g) {
  if (!m) return 0;
  std::memset(m, 0, sizeof(*m));
  m->anisotropy_limit = 8.0;
  m->area_spread_limit = 0.35;
  m->log_anisotropy_limit = DBL_MAX;
  m->relax_iterations = 24;
  if (!g) return 0;
  const uint64_t corners = g->corner_points.count;
  const uint64_t faces = Geometry_face_count(g);
  // With at most 0xFFFFFFFF corners the highest index is 0xFFFFFFFE, so no real corner collides
  // with kUvNone.
  if (corners == 0 || faces == 0 || corners > 0xFFFFFFFFull || faces > 0xFFFFFFFFull) return 0;
  const int32_t* off = g->face_offsets.data;
  if (off[0] != 0 || static_cast<uint64_t>(static_cast<uint32_t>(off[faces])) != corners || off[faces] < 0) return 0;

  const uint64_t points = g->positions.x.count;
  const int32_t* cp = g->corner_points.data;
  const float* px = g->positions.x.data;
  const float* py = g->positions.y.data;
  const float* pz = g->positions.z.data;
  std::atomic<int> bad{0};
  Parallel_for_from(kCheckSerialBelow, 0, corners, kCheckGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      const int32_t p = cp[c];
      // The range tests come first because the position reads depend on them. Only points that
      // some corner uses are tested for being finite.
      if (p < 0 || static_cast<uint64_t>(p) >= points || !std::isfinite(px[p]) || !std::isfinite(py[p]) ||
          !std::isfinite(pz[p])) {
        bad.store(1, std::memory_order_relaxed);
        return;
      }
    }
  });
  if (bad.load()) return 0;
  for (uint64_t f = 0; f < faces; ++f) {
    // Offsets start at 0 and may not fall, so each accepted one is non-negative and the
    // subtraction cannot overflow. With the end fixed at the corner count, every face range lies
    // inside the corner array.
    if (off[f + 1] < off[f] || off[f + 1] - off[f] < 3) return 0;
  }

  m->geometry = g;
  m->corner_count = static_cast<uint32_t>(corners);
  m->face_count = static_cast<uint32_t>(faces);
  m->next_corner = Alloc<uint32_t>(corners);
  m->corner_face = Alloc<uint32_t>(corners);
  m->twin = Alloc<uint32_t>(corners);
  m->face_chart = Alloc<uint32_t>(faces);
  m->face_link = Alloc<uint32_t>(faces);
  m->face_triangle_start = Alloc<uint32_t>(faces + 1);
  m->face_normal = Alloc<double>(3 * faces);
  m->face_centroid = static_cast<double*>(Heap_calloc_array(3 * faces, sizeof(double)));
  m->face_area = Alloc<double>(faces);
  m->seam = Alloc<uint8_t>(corners);
  m->u = static_cast<double*>(Heap_calloc_array(corners, sizeof(double)));
  m->v = static_cast<double*>(Heap_calloc_array(corners, sizeof(double)));
  if (!m->next_corner || !m->corner_face || !m->twin || !m->face_chart || !m->face_link ||
      !m->face_triangle_start || !m->face_normal || !m->face_centroid || !m->face_area || !m->seam || !m->u ||
      !m->v) {
    UvMesh_free(m);
    return 0;
  }
  // Pairing writes twins only for corners it matches and reads them back when a third corner
  // shares an edge, so all must start unpaired.
  for (uint64_t c = 0; c < corners; ++c) m->twin[c] = kUvNone;
  std::memset(m->face_chart, 0, sizeof(uint32_t) * faces);

  Parallel_for_from(kFrameSerialBelow, 0, faces, kFrameGrain,
                    [&](uint32_t, uint64_t lo, uint64_t hi) { Face_frames(m, lo, hi); });
  if (!UvMesh_pair_corners(m) || !Build_triangles(m)) {
    UvMesh_free(m);
    return 0;
  }
  Parallel_for_from(kBorderSerialBelow, 0, corners, kBorderGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t c = lo; c < hi; ++c) {
      const uint32_t t = m->twin[c];
      // An edge beside a zero-area face becomes a border. The test is the same from either side,
      // so both corners drop their link, though each iteration writes only its own.
      if (t != kUvNone && (m->face_area[m->corner_face[c]] == 0.0 || m->face_area[m->corner_face[t]] == 0.0)) {
        m->twin[c] = kUvNone;
      }
      m->seam[c] = m->twin[c] == kUvNone ? 1 : 0;
    }
  });
  double total = 0;
  // Summed in face order on one thread, so the rounding does not depend on how work was split.
  for (uint64_t f = 0; f < faces; ++f) total += m->face_area[f];
  m->total_area = total;
  return 1;
}

}  // namespace brim
