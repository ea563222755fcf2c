// The working mesh's topology and per-vertex data: loading, corner tables
// with opposite pairing, one vertex per fan, the vertex star, normals,
// target valences and partitions.
#include <algorithm>
#include <cmath>

#include "remesh/isotropic/remesh_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Grain sizes are the items per chunk given to Parallel_for. kCornerGrain also decides when the
// corner lists are filled on one thread: below 4 * 65536 = 262144 corners, which is up to 87381
// faces.
constexpr uint64_t kCornerGrain = 65536;
constexpr uint64_t kPairGrain = 16384;
constexpr uint64_t kSortGrain = 8192;
constexpr uint64_t kFanGrain = 4096;
constexpr uint32_t kInsertionSortMax = 16;
// One 60-degree sector of the angle around a vertex.
constexpr float kSectorAngle = 1.0471976f;

inline Vec3 Sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

template <class T>
void Free_array(T*& p) {
  Heap_free(p);
  p = nullptr;
}

// Remesh_release calls this twice, once for the mesh's own arrays and once for the spare set, so
// an array added to RemeshStorage has to be freed here too.
void Free_storage(RemeshStorage& s) {
  Free_array(s.positions);
  Free_array(s.normals);
  Free_array(s.sizing);
  Free_array(s.vertex_halfedge);
  Free_array(s.chain_hint);
  Free_array(s.source_face);
  Free_array(s.partition);
  Free_array(s.valence);
  Free_array(s.target_valence);
  Free_array(s.vertex_flags);
  Free_array(s.vertex_stamp);
  Free_array(s.partition_shifted);
  Free_array(s.corner_vertex);
  Free_array(s.opposite);
  Free_array(s.halfedge_chain);
}

// The half-edge before `h` around its start vertex, going the other way
// from Remesh_vertex_star's walk: next(opposite[h]), or -1 at the boundary.
inline uint32_t Turn_back(const RemeshMesh& m, uint32_t h) {
  // A half-edge has the index of the corner it leaves from. Its opposite runs back into that
  // vertex, so the half-edge after the opposite, in the neighbouring face, leaves the same vertex
  // again.
  const int32_t o = m.opposite[h];
  return o < 0 ? kRemeshNone : Remesh_next(static_cast<uint32_t>(o));
}

// From corner e of a fan, the half-edge where the fan's star walk starts:
// the outgoing boundary half-edge of an open fan (open set), else the last
// one before the backward walk would come round to e.
uint32_t Fan_start(const RemeshMesh& m, uint32_t e, bool* open) {
  uint32_t h = e;
  // The step limit ends the walk when the pairing never leads back to e. The fan is then reported
  // as closed, with h wherever the walk stopped.
  for (uint32_t steps = 0; steps < kRemeshWalkLimit; ++steps) {
    const uint32_t back = Turn_back(m, h);
    if (back == kRemeshNone) {
      *open = true;
      return h;
    }
    // In a closed fan e0, e1, e2 (in Turn_on order) entered at e0, the walk goes back to e2, then
    // e1, and stops there because the next step would be e0 again. The result is e1.
    if (back == e) break;
    h = back;
  }
  *open = false;
  return h;
}

// The half-edge after g around its start vertex, -1 at the boundary.
inline uint32_t Turn_on(const RemeshMesh& m, uint32_t g) {
  // The half-edge before g in its face ends at g's start vertex, so its opposite starts there, one
  // face further round.
  const int32_t o = m.opposite[Remesh_prev(g)];
  return o < 0 ? kRemeshNone : static_cast<uint32_t>(o);
}

}  // namespace

// Overwrites every field without freeing anything, so a mesh that already owns arrays has to go
// through Remesh_release instead.
void Remesh_mesh_init(RemeshMesh& mesh) {
  std::memset(static_cast<void*>(&mesh), 0, sizeof mesh);
  mesh.pass_counter = 2;
}

void Remesh_release(RemeshMesh& m) {
  // The pass buffers are reachable only through pointers stored in m.stats, so they must be freed
  // before Remesh_mesh_init zeroes those words at the end.
  Remesh_free_pass_buffers(m);
  Free_storage(m);
  Free_storage(m.spare);
  Remesh_free_chains(m.chains);
  RemeshSource& s = m.source;
  Free_array(s.positions);
  Free_array(s.corner_vertex);
  Free_array(s.opposite);
  Free_array(s.vertex_halfedge);
  Free_array(s.face_normals);
  Free_array(m.relocated_positions);
  Free_array(m.fold_flags);
  Free_array(m.feature_edges);
  Free_array(m.halfedge_mark);
  Free_array(m.vertex_mark);
  Free_array(m.lfs_points);
  Free_array(m.lfs_sizes);
  Free_array(m.lfs_cells);
  Free_array(m.lfs_occupancy);
  Remesh_mesh_init(m);
}

void RemeshStar_init(RemeshStar& star) { std::memset(static_cast<void*>(&star), 0, sizeof star); }

void RemeshStar_free(RemeshStar& star) {
  Heap_free(star.neighbours);
  Heap_free(star.halfedges);
  Heap_free(star.faces);
  RemeshStar_init(star);
}

// Makes room for one more entry in each of the three arrays, which share a single capacity.
// Callers reserve before every append; a false return leaves the entries gathered so far in place.
bool RemeshStar_reserve(RemeshStar& star) {
  if (star.count < star.capacity && star.face_count < star.capacity) return true;
  // Capacity goes 0, 64, 128 and so on. The doubling is done in 64 bits, so a capacity of 2^31
  // gives 2^32 and is refused instead of wrapping to 0.
  const uint64_t grown = star.capacity ? 2ull * star.capacity : 64ull;
  if (grown > 0xFFFFFFFFull) return false;
  void* n = Heap_realloc(star.neighbours, grown * sizeof(int32_t));
  if (!n) return false;
  // Each pointer is stored as soon as its own realloc succeeds, because the old block is gone by
  // then. Capacity is raised only after all three have grown, so after a partial failure it still
  // holds for every array.
  star.neighbours = static_cast<int32_t*>(n);
  void* h = Heap_realloc(star.halfedges, grown * sizeof(uint32_t));
  if (!h) return false;
  star.halfedges = static_cast<uint32_t*>(h);
  void* f = Heap_realloc(star.faces, grown * sizeof(uint32_t));
  if (!f) return false;
  star.faces = static_cast<uint32_t*>(f);
  star.capacity = static_cast<uint32_t>(grown);
  return true;
}

void Remesh_free_corner_tables(RemeshCornerTables& t) {
  Free_array(t.corner_offsets);
  Free_array(t.corner_cursor);
  Free_array(t.corner_list);
  Free_array(t.corner_next);
  Free_array(t.corner_fan);
  Free_array(t.fan_count);
  Free_array(t.fan_offset);
  t.vertex_slots = 0;
  t.corner_slots = 0;
}

// Touches only indices lo to hi - 1, so separate ranges can be loaded at the same time.
void Remesh_load_vertices(RemeshMesh& m, const VectorArray& points, uint64_t lo, uint64_t hi) {
  for (uint64_t v = lo; v < hi; ++v) {
    m.positions[v] = Vec3{points.x.data[v], points.y.data[v], points.z.data[v]};
    // This unit normal stays in place for a vertex whose faces give no usable direction, since
    // Remesh_update_vertex_normals leaves the old value alone in that case.
    m.normals[v] = Vec3{0.0f, 0.0f, 1.0f};
    m.vertex_flags[v] = 0;
    m.chain_hint[v] = -1;
    m.source_face[v] = -1;
    m.partition[v] = 0;
    m.vertex_halfedge[v] = kRemeshNone;
  }
}

// Lists the corners of each vertex with a counting sort, then pairs half-edges by looking through
// the lists of both end vertices. Corners set to kRemeshNone are left out. Returns kRemeshNone
// when memory runs out; arrays already allocated then stay in t for Remesh_free_corner_tables.
uint32_t Remesh_build_corner_tables(RemeshMesh& m, RemeshCornerTables& t) {
  const uint64_t nv = m.vertex_count;
  const uint64_t nc = 3ull * m.face_count;
  Free_array(t.corner_offsets);
  Free_array(t.corner_cursor);
  Free_array(t.corner_list);
  Free_array(t.corner_next);
  t.corner_offsets = static_cast<uint32_t*>(Heap_alloc_array(nv + 1, sizeof(uint32_t)));
  // Zeroed because it first serves as the corner count of each vertex; after the prefix sum it is
  // reset and becomes the fill position within each list.
  t.corner_cursor = static_cast<int32_t*>(Heap_calloc_array(nv + 1, sizeof(int32_t)));
  t.corner_list = static_cast<uint32_t*>(Heap_alloc_array(nc ? nc : 1, sizeof(uint32_t)));
  t.corner_next = static_cast<uint32_t*>(Heap_alloc_array(nc ? nc : 1, sizeof(uint32_t)));
  if (!t.corner_offsets || !t.corner_cursor || !t.corner_list || !t.corner_next) return kRemeshNone;
  t.vertex_slots = static_cast<uint32_t>(nv);
  t.corner_slots = static_cast<uint32_t>(nc);
  uint32_t* cv = m.corner_vertex;
  int32_t* cursor = t.corner_cursor;
  uint32_t* off = t.corner_offsets;
  uint32_t* list = t.corner_list;
  // On one thread the fill goes in corner order, so every list comes out
  // sorted already; the pool fills in any order and sorts afterwards.
  const bool one_thread = Parallel_is_serial() || Parallel_thread_count() == 1 || nc < 4 * kCornerGrain;
  if (one_thread) {
    for (uint64_t c = 0; c < nc; ++c)
      if (cv[c] != kRemeshNone) ++cursor[cv[c]];
  } else {
    Parallel_for(0, nc, kCornerGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t c = lo; c < hi; ++c)
        if (cv[c] != kRemeshNone) __atomic_fetch_add(&cursor[cv[c]], 1, __ATOMIC_RELAXED);
    });
  }
  off[0] = 0;
  // Running sum of the counts: 2, 0 and 3 corners give offsets 0, 2, 2, 5, so vertex v owns
  // list[off[v]] up to list[off[v + 1] - 1], and an unused vertex has an empty range.
  for (uint64_t v = 0; v < nv; ++v) {
    off[v + 1] = off[v] + static_cast<uint32_t>(cursor[v]);
    cursor[v] = 0;
  }
  uint32_t* to = t.corner_next;
  if (one_thread) {
    for (uint64_t c = 0; c < nc; ++c) {
      const uint32_t v = cv[c];
      if (v == kRemeshNone) continue;
      const uint32_t k = off[v] + static_cast<uint32_t>(cursor[v]++);
      list[k] = static_cast<uint32_t>(c);
      to[k] = cv[Remesh_next(static_cast<uint32_t>(c))];
    }
  } else {
    Parallel_for(0, nc, kCornerGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t c = lo; c < hi; ++c) {
        const uint32_t v = cv[c];
        if (v == kRemeshNone) continue;
        // The atomic add only has to hand each corner its own slot. Relaxed order is enough
        // because the entries are not read until the loop has finished, and the sort below removes
        // the effect of timing.
        const int32_t k = __atomic_fetch_add(&cursor[v], 1, __ATOMIC_RELAXED);
        list[off[v] + static_cast<uint32_t>(k)] = static_cast<uint32_t>(c);
      }
    });
  }
  // Sorted lists make everything below independent of the fill's timing.
  // Beside each listed corner goes the vertex its half-edge leads to.
  if (!one_thread) {
    Parallel_for(0, nv, kSortGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t v = lo; v < hi; ++v) {
        uint32_t* first = list + off[v];
        const uint32_t n = off[v + 1] - off[v];
        if (n <= kInsertionSortMax) {
          for (uint32_t i = 1; i < n; ++i) {
            const uint32_t x = first[i];
            uint32_t j = i;
            for (; j > 0 && first[j - 1] > x; --j) first[j] = first[j - 1];
            first[j] = x;
          }
        } else {
          std::sort(first, first + n);
        }
        // Filled after the sort so that to[k] belongs to the corner now at list[k]; the one-thread
        // fill can write both together because its order is already final.
        for (uint32_t k = off[v]; k < off[v + 1]; ++k) to[k] = cv[Remesh_next(list[k])];
      }
    });
  }
  // Every pair is settled from its half-edge that runs from the lower to
  // the higher vertex, which writes both sides; the rest stay -1.
  uint32_t same_direction = 0;
  int32_t* opp = m.opposite;
  // The clearing has to be a complete loop of its own. The pairing loop writes opp[d] for
  // half-edges in other chunks, and clearing chunk by chunk would wipe out pairs already set.
  Parallel_for(0, nc, kCornerGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t h = lo; h < hi; ++h) opp[h] = -1;
  });
  Parallel_for(0, nc, kPairGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    uint32_t same = 0;
    for (uint64_t hh = lo; hh < hi; ++hh) {
      const uint32_t h = static_cast<uint32_t>(hh);
      const uint32_t a = cv[h];
      if (a == kRemeshNone) continue;
      const uint32_t b = cv[Remesh_next(h)];
      // This also drops edges that start and end at the same vertex, which never get an opposite.
      if (a >= b) continue;
      uint32_t i = 0;
      // i counts the half-edges from a to b, h among them, and j below counts those from b to a.
      for (uint32_t k = off[a]; k < off[a + 1]; ++k) i += to[k] == b;
      uint32_t j = 0;
      uint32_t d = kRemeshNone;
      for (uint32_t k = off[b]; k < off[b + 1]; ++k) {
        if (to[k] == a) {
          ++j;
          d = list[k];
        }
      }
      // Only an edge with exactly one half-edge each way is paired. With three faces on an edge,
      // say i = 2 and j = 1, all of them keep -1 and count as boundary. Since h is the only
      // half-edge from a to b here, no other worker writes these two slots.
      if (i == 1 && j == 1) {
        opp[h] = static_cast<int32_t>(d);
        opp[d] = static_cast<int32_t>(h);
      }
      if (i == 2 && j == 0) ++same;
    }
    if (same) __atomic_fetch_add(&same_direction, same, __ATOMIC_RELAXED);
  });
  return same_direction;
}

// Gives every group of faces that is linked around a vertex through paired edges a vertex of its
// own, so that one star walk reaches all faces of a vertex. Needs the lists and opposites from
// Remesh_build_corner_tables. The first pass counts fans, a serial sum numbers the new vertices,
// and the second pass creates them.
bool Remesh_split_fans(RemeshMesh& m, RemeshCornerTables& t) {
  const uint32_t nv = m.vertex_count;
  const uint64_t nc = 3ull * m.face_count;
  Free_array(t.corner_fan);
  Free_array(t.fan_count);
  Free_array(t.fan_offset);
  t.corner_fan = static_cast<int32_t*>(Heap_alloc_array(nc ? nc : 1, sizeof(int32_t)));
  t.fan_count = static_cast<uint32_t*>(Heap_alloc_array(nv ? nv : 1, sizeof(uint32_t)));
  t.fan_offset = static_cast<uint32_t*>(Heap_alloc_array(nv ? nv : 1, sizeof(uint32_t)));
  if (!t.corner_fan || !t.fan_count || !t.fan_offset) return false;
  const uint32_t* off = t.corner_offsets;
  const uint32_t* list = t.corner_list;
  int32_t* fan = t.corner_fan;
  Parallel_for(0, nv, kFanGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t a = lo; a < hi; ++a) {
      for (uint32_t k = off[a]; k < off[a + 1]; ++k) fan[list[k]] = -1;
      int32_t n = 0;
      m.vertex_halfedge[a] = kRemeshNone;
      m.valence[a] = 0;
      for (uint32_t k = off[a]; k < off[a + 1]; ++k) {
        const uint32_t e = list[k];
        if (fan[e] != -1) continue;
        bool open = false;
        const uint32_t s = Fan_start(m, e, &open);
        uint32_t g = s;
        uint32_t faces = 0;
        for (uint32_t steps = 0; steps < kRemeshWalkLimit; ++steps) {
          fan[g] = n;
          ++faces;
          g = Turn_on(m, g);
          if (g == kRemeshNone || g == s) break;
        }
        // A walk cut short on broken pairing still gives e a fan.
        fan[e] = fan[e] == -1 ? n : fan[e];
        // The first fan stays with the vertex itself.
        if (n == 0) {
          m.vertex_halfedge[a] = s;
          // An open fan has one more neighbour than faces: 3 faces touch 4 neighbours when open,
          // but 3 when closed.
          const uint32_t valence = faces + (open ? 1u : 0u);
          m.valence[a] = static_cast<uint16_t>(valence < 65535 ? valence : 65535);
        }
        ++n;
      }
      t.fan_count[a] = static_cast<uint32_t>(n);
    }
  });
  // Summed serially so that new vertex numbers do not depend on the workers. Fan counts 1, 3, 2
  // give offsets 0, 0, 2 and extra = 3: the second vertex gets nv and nv + 1, the third gets nv +
  // 2.
  uint64_t extra = 0;
  for (uint32_t a = 0; a < nv; ++a) {
    t.fan_offset[a] = static_cast<uint32_t>(extra);
    if (t.fan_count[a] > 1) extra += t.fan_count[a] - 1;
  }
  if (extra && !Remesh_reserve_vertices(m, static_cast<uint64_t>(nv) + extra)) return false;
  Parallel_for(0, nv, kFanGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t aa = lo; aa < hi; ++aa) {
      const uint32_t a = static_cast<uint32_t>(aa);
      if (t.fan_count[a] < 2) continue;
      // Fans are numbered in the order of their first corner in the list;
      // the first one was settled above.
      int32_t next_fan = 0;
      for (uint32_t k = off[a]; k < off[a + 1]; ++k) {
        const uint32_t e = list[k];
        if (fan[e] != next_fan) continue;
        const int32_t i = next_fan++;
        if (i == 0) continue;
        bool open = false;
        const uint32_t s = Fan_start(m, e, &open);
        // Counts the moves after the start, so the fan has steps + 1 faces.
        uint32_t steps = 0;
        for (uint32_t g = Turn_on(m, s); g != kRemeshNone && g != s && steps < kRemeshWalkLimit; g = Turn_on(m, g))
          ++steps;
        const uint32_t v = i == 0 ? a : nv + t.fan_offset[a] + static_cast<uint32_t>(i) - 1;
        if (v != a) {
          m.positions[v] = m.positions[a];
          m.normals[v] = m.normals[a];
          m.vertex_flags[v] = 0;
          m.partition[v] = 0;
          m.partition_shifted[v] = 0;
          m.chain_hint[v] = -1;
          m.source_face[v] = -1;
          m.vertex_stamp[v] = 0;
          // Fan i has its first listed corner at k, so the scan can begin there. Renaming corners
          // while other workers walk their fans is harmless to those walks, because they follow
          // opposite and never read corner_vertex.
          for (uint32_t q = k; q < off[a + 1]; ++q)
            if (fan[list[q]] == i) m.corner_vertex[list[q]] = v;
        }
        m.vertex_halfedge[v] = s;
        const uint32_t valence = steps + 1 + (open ? 1u : 0u);
        m.valence[v] = static_cast<uint16_t>(valence < 65535 ? valence : 65535);
      }
    }
  });
  // The lists in t still cover only the old vertex count and group corners by their former vertex,
  // so they do not describe the copies.
  m.vertex_count = static_cast<uint32_t>(nv + extra);
  return true;
}

// Returns the number of neighbours, 0 for a vertex without a half-edge, and -1 when memory runs
// out or the walk does not end within the limit. The walk goes one way only, so on an open fan
// vertex_halfedge must be the boundary half-edge that Fan_start picks; starting further in would
// miss the faces behind it.
int Remesh_vertex_star(const RemeshMesh& m, uint32_t v, RemeshStar& star) {
  star.count = 0;
  star.face_count = 0;
  star.open = 0;
  const uint32_t start = m.vertex_halfedge[v];
  if (start == kRemeshNone) return 0;
  uint32_t h = start;
  for (uint32_t steps = 0; steps < kRemeshWalkLimit; ++steps) {
    if (!RemeshStar_reserve(star)) return -1;
    // The entry is the face's corner at v, not a face number.
    star.faces[star.face_count++] = h;
    star.neighbours[star.count] = static_cast<int32_t>(m.corner_vertex[Remesh_next(h)]);
    star.halfedges[star.count++] = h;
    const uint32_t p = Remesh_prev(h);
    const int32_t o = m.opposite[p];
    if (o < 0) {
      // The last face of an open fan adds a second neighbour, after the first append may have used
      // up the reserved slot. Its half-edge p runs into v, while the others stored in the star
      // leave v.
      if (!RemeshStar_reserve(star)) return -1;
      star.neighbours[star.count] = static_cast<int32_t>(m.corner_vertex[p]);
      star.halfedges[star.count++] = p;
      star.open = 1;
      return static_cast<int>(star.count);
    }
    h = static_cast<uint32_t>(o);
    if (h == start) return static_cast<int>(star.count);
  }
  return -1;
}

void Remesh_source_face_normals(RemeshMesh& m, uint64_t lo, uint64_t hi) {
  const RemeshSource& s = m.source;
  for (uint64_t f = lo; f < hi; ++f) {
    const Vec3 p0 = s.positions[s.corner_vertex[3 * f]];
    const Vec3 p1 = s.positions[s.corner_vertex[3 * f + 1]];
    const Vec3 p2 = s.positions[s.corner_vertex[3 * f + 2]];
    const Vec3 n = Cross(Sub(p1, p0), Sub(p2, p0));
    const float len = std::sqrt(Dot(n, n));
    // A face without area, or one whose length overflows or is not a number, gets a zero normal
    // instead of a division that would spread bad values.
    s.face_normals[f] = len > 0.0f && std::isfinite(len) ? Vec3{n.x / len, n.y / len, n.z / len} : Vec3{0, 0, 0};
  }
}

void Remesh_update_vertex_normals(RemeshMesh& m, uint64_t lo, uint64_t hi) {
  for (uint64_t v = lo; v < hi; ++v) {
    if (m.vertex_flags[v] & kRemeshVertexDead) continue;
    const uint32_t start = m.vertex_halfedge[v];
    if (start == kRemeshNone) continue;
    const Vec3 p = m.positions[v];
    Vec3 n{0, 0, 0};
    uint32_t h = start;
    for (uint32_t steps = 0; steps < kRemeshWalkLimit; ++steps) {
      // The cross product is as long as twice the triangle's area, so the plain sum weights faces
      // by size: a right triangle with legs of 2 counts four times as much as one with legs of 1.
      const Vec3 c = Cross(Sub(m.positions[m.corner_vertex[Remesh_next(h)]], p),
                           Sub(m.positions[m.corner_vertex[Remesh_prev(h)]], p));
      n = Vec3{n.x + c.x, n.y + c.y, n.z + c.z};
      h = Turn_on(m, h);
      if (h == kRemeshNone || h == start) break;
    }
    const float len2 = Dot(n, n);
    if (len2 > 0.0f && std::isfinite(len2)) {
      const float len = std::sqrt(len2);
      m.normals[v] = Vec3{n.x / len, n.y / len, n.z / len};
    }
  }
}

void Remesh_update_target_valence(RemeshMesh& m, uint64_t lo, uint64_t hi) {
  for (uint64_t v = lo; v < hi; ++v) {
    const uint8_t flags = m.vertex_flags[v];
    if (flags & kRemeshVertexDead) continue;
    if (!(flags & (kRemeshVertexCorner | kRemeshVertexBoundary))) {
      m.target_valence[v] = 6;
      continue;
    }
    const uint32_t start = m.vertex_halfedge[v];
    if (start == kRemeshNone) continue;
    const Vec3 p = m.positions[v];
    float sum = 0.0f;
    uint32_t h = start;
    for (uint32_t steps = 0; steps < kRemeshWalkLimit; ++steps) {
      const Vec3 u = Sub(m.positions[m.corner_vertex[Remesh_next(h)]], p);
      const Vec3 w = Sub(m.positions[m.corner_vertex[Remesh_prev(h)]], p);
      const float lengths = std::sqrt(Dot(u, u)) * std::sqrt(Dot(w, w));
      // Rounding can push the cosine slightly past 1, where acos gives NaN, hence the clamp. A
      // face with a zero-length side at v adds no angle.
      if (lengths != 0.0f) sum += std::acos(std::clamp(Dot(u, w) / lengths, -1.0f, 1.0f));
      h = Turn_on(m, h);
      if (h == kRemeshNone || h == start) break;
    }
    const int sectors = static_cast<int>(std::floor(sum / kSectorAngle + 0.5f));
    // A straight boundary has an angle of 180 degrees, so 3 sectors and a target of 1 + 3 = 4, the
    // extra one being the open fan's last neighbour. A corner vertex off the boundary with three
    // 60-degree faces gets 3.
    const int target = flags & kRemeshVertexBoundary ? std::clamp(1 + sectors, 2, 12) : std::clamp(sectors, 3, 12);
    m.target_valence[v] = static_cast<uint8_t>(target);
  }
}

void Remesh_assign_partitions(RemeshMesh& m, uint64_t lo, uint64_t hi) {
  for (uint64_t v = lo; v < hi; ++v) {
    if (m.vertex_flags[v] & kRemeshVertexDead) continue;
    // The two grids are half a cell apart, so an edge that crosses a cell border in one may lie
    // inside a cell of the other. Both depend on the positions at the time of the call.
    m.partition[v] = Remesh_partition_of_point(m, m.positions[v], 0.0f);
    m.partition_shifted[v] = Remesh_partition_of_point(m, m.positions[v], 0.5f);
  }
}

}  // namespace brim
