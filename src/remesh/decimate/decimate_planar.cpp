// Planar steps: a small flat region that forms a disc is rebuilt as a fan
// around one interior vertex moved to a good spot, and interior vertices
// of flat regions slide towards the centre of their ring when that helps
// the worst triangle. Both act only where every point lies in one plane
// and texture coordinates are linear over it, so shape and uvs are kept.
#include "remesh/decimate/decimate_planar.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "remesh/decimate/decimate_apply.h"
#include "remesh/decimate/decimate_evaluate.h"
#include "remesh/decimate/decimate_internal.h"
#include "runtime/hash/hash.h"
#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"

namespace brim {

namespace {

// A disc with b border edges and i interior vertices has b + 2i - 2 triangles, while its fan has
// b. The fan is therefore smaller only from two interior vertices on, and with the shortest border
// that is 3 + 4 - 2 = 5 triangles.
constexpr uint32_t kRegionMin = 5;
constexpr uint32_t kRegionMax = 512;
// Must stay a power of two because the probe masks with kEdgeSlots - 1. A region of 512 triangles
// has at most 3 * 512 = 1536 distinct edges, so free slots remain and the linear probe ends.
constexpr uint32_t kEdgeSlots = 4096;
constexpr double kMapTolerance = 1e-6;
constexpr double kPlaneTolerance = 1e-16;
constexpr double kAreaTolerance = 1e-6;
constexpr uint32_t kSearchSteps = 4;
constexpr uint32_t kRelaxFanMax = 64;
constexpr double kRelaxGain = 1.01;
constexpr uint8_t kIneligible = kDecimateLocked | kDecimateThin | kDecimatePrimitiveBorder;

// Both steps ask this before moving a vertex, and the rebuild also asks it of the interior
// vertices it drops. One ineligible flag or one nonzero count is enough to pin a vertex.
bool Eligible(const DecimateVertex& v) {
  return !(v.flags & kIneligible) && v.boundary_count == 0 && v.marked_count == 0 && v.seam == 0;
}

// A moved vertex gets new uvs and nothing else, so input with colours or a named attribute other
// than the material slot is refused, as is input with uvs but no wedges to write them to.
bool Applies(const DecimateState* s) {
  if (!s->region_ids || !s->input || s->input->has_colors) return false;
  const AttributeTable& t = s->input->attributes;
  if (t.count > 1 || (t.count == 1 && !AttributeTable_find(&t, "material_slot", 3))) return false;
  if (s->input->has_uvs && !s->wedges) return false;
  return true;
}

// Triangles without a source face share the value -1, so they compare equal among themselves.
int Material(const DecimateState* s, uint32_t t) {
  const uint32_t f = s->triangles[t].source_face;
  return f == kDecimateNone ? -1 : Geometry_face_material_slot(s->input, f);
}

// Whether every live triangle at v carries region r.
bool Only_region(const DecimateState* s, uint32_t v, uint32_t r) {
  // Corner lists can hold stale entries, so a corner counts only if its triangle is alive and
  // still has v there. With no such corner the answer is true.
  for (uint32_t c = s->vertices[v].corner_head; c != kDecimateNone; c = s->corner_next[c]) {
    const DecimateTriangle& t = s->triangles[c / 3];
    if (t.alive && t.v[c % 3] == v && t.region != r) return false;
  }
  return true;
}

// The plane and the linear uv map of a reference triangle.
struct PlaneMap {
  double a[3], n[3], nn;
  double ab[3], ac[3];
  float w[3][3];  // uvw at a, b, c
  bool uv;
};

// Leaves the normal unnormalised: its length is twice the triangle's area and nn is that length
// squared. The uvs in w are filled only when wedges exist, so callers test uv before using Map_at.
bool Plane_of(DecimateState* s, uint32_t t, PlaneMap* m) {
  const DecimateTriangle& tr = s->triangles[t];
  const double* a = s->vertices[tr.v[0]].position;
  // A copy, not a pointer: both steps overwrite a vertex position, possibly this one, before they
  // call Set_uv with the same map.
  std::memcpy(m->a, a, sizeof(m->a));
  Array3d_sub(s->vertices[tr.v[1]].position, a, m->ab);
  Array3d_sub(s->vertices[tr.v[2]].position, a, m->ac);
  Array3d_cross(m->ab, m->ac, m->n);
  m->nn = Array3d_dot(m->n, m->n);
  // Map_at and Project divide by nn. The negated test refuses NaN along with zero and vanishing
  // areas.
  if (!(m->nn > DBL_MIN)) return false;
  m->uv = s->wedges != nullptr;
  if (m->uv)
    for (int k = 0; k < 3; ++k) {
      const DecimateWedge& w = s->wedges[Wedge_find(s, &s->serial_eval, tr.corner[k])];
      m->w[k][0] = w.u;
      m->w[k][1] = w.v;
      m->w[k][2] = w.w;
    }
  return true;
}

// Computes barycentric weights beta and gamma of p and blends the three uvs. With ab = (2,0,0), ac
// = (0,2,0) and p - a = (1,0.5,0), n is (0,0,4) and nn 16, so beta = 2 * 4 / 16 = 0.5 and gamma =
// 1 * 4 / 16 = 0.25. Nothing is clamped: points outside the triangle extrapolate linearly.
void Map_at(const PlaneMap& m, const double* p, double* out) {
  double ap[3], x[3];
  Array3d_sub(p, m.a, ap);
  Array3d_cross(ap, m.ac, x);
  const double beta = Array3d_dot(x, m.n) / m.nn;
  Array3d_cross(m.ab, ap, x);
  const double gamma = Array3d_dot(x, m.n) / m.nn;
  for (int k = 0; k < 3; ++k) out[k] = m.w[0][k] + beta * (double{m.w[1][k]} - m.w[0][k]) + gamma * (double{m.w[2][k]} - m.w[0][k]);
}

bool In_plane(const DecimateState* s, const PlaneMap& m, const double* p) {
  double ap[3];
  Array3d_sub(p, m.a, ap);
  const double d = Array3d_dot(ap, m.n);
  // d is the distance times the length of n, so multiplying the limit by nn avoids a division and
  // a root. With diagonal_sq = 100 the distance may be at most 1e-7.
  return d * d <= m.nn * s->diagonal_sq * kPlaneTolerance;
}

bool Corner_agrees(DecimateState* s, const PlaneMap& m, uint32_t corner, const double* p) {
  if (!m.uv) return true;
  const DecimateWedge& w = s->wedges[Wedge_find(s, &s->serial_eval, corner)];
  double want[3];
  Map_at(m, p, want);
  // The tolerance is absolute, in uv units, and each component is tested separately. One corner
  // off the linear map makes the caller skip its region or vertex.
  return std::fabs(w.u - want[0]) <= kMapTolerance && std::fabs(w.v - want[1]) <= kMapTolerance &&
         std::fabs(w.w - want[2]) <= kMapTolerance;
}

void Project(const PlaneMap& m, double* p) {
  double ap[3];
  Array3d_sub(p, m.a, ap);
  const double d = Array3d_dot(ap, m.n) / m.nn;
  for (int k = 0; k < 3; ++k) p[k] = static_cast<float>(p[k] - d * m.n[k]);
}

void Set_uv(DecimateState* s, const PlaneMap& m, uint32_t corner, uint32_t vertex, const double* p) {
  if (!m.uv) return;
  double uv[3];
  Map_at(m, p, uv);
  // The write reaches every corner that resolves to this wedge. Relaxing therefore first checks
  // that the whole fan shares one wedge, and the rebuild gives all fan triangles the same centre
  // corner.
  DecimateWedge& w = s->wedges[Wedge_find(s, &s->serial_eval, corner)];
  w.u = static_cast<float>(uv[0]);
  w.v = static_cast<float>(uv[1]);
  w.w = static_cast<float>(uv[2]);
  if (s->point_uvs && s->point_attributes)
    for (int k = 0; k < 3; ++k) s->point_attributes[6 * uint64_t{vertex} + k] = static_cast<float>(uv[k]);
}

// Records the first triangle that uses an edge and the corner where the edge starts in it. For an
// edge with one use this gives the directed border edge, which the loop walk and the fan winding
// depend on.
struct EdgeEntry {
  uint64_t key;
  uint32_t triangle, corner, uses;
};

// Smaller index in the high half, so both directions share a key: (7, 3) and (3, 7) both give 3 <<
// 32 | 7.
uint64_t Undirected(uint32_t a, uint32_t b) { return a < b ? uint64_t{a} << 32 | b : uint64_t{b} << 32 | a; }

}  // namespace

// Worst shape quality of the fan from centre to the n loop edges. Only the sign against normal
// matters, so normal may have any length.
double Decimate_fan_min_quality(const DecimateState* s, const EdgeEntry* edges, const uint32_t* loop, uint32_t n,
                                const double* centre, const double* normal) {
  double q = DBL_MAX;
  for (uint32_t i = 0; i < n; ++i) {
    const EdgeEntry& e = edges[loop[i]];
    const DecimateTriangle& t = s->triangles[e.triangle];
    const double* a = s->vertices[t.v[e.corner]].position;
    const double* b = s->vertices[t.v[(e.corner + 1) % 3]].position;
    double ca[3], cb[3], x[3];
    Array3d_sub(a, centre, ca);
    Array3d_sub(b, centre, cb);
    Array3d_cross(ca, cb, x);
    // A flipped or flat triangle gives 0 for the whole fan, so a centre that does not see every
    // loop edge from the inside loses to one that does.
    if (Array3d_dot(x, normal) <= 0.0) return 0.0;
    q = std::fmin(q, Triangle_shape_quality(centre, a, b));
  }
  return q;
}

// Buckets live triangles by region, then tests each region in steps a to h without touching the
// mesh; a failed test just skips the region. Only step i writes, so a skipped region keeps its
// triangles. Corner lists are rebuilt once at the end.
int Decimate_rebuild_planar_regions(DecimateState* s) {
  if (!Applies(s)) return 1;
  HeapScope scratch;
  const uint64_t nt = s->triangle_count ? s->triangle_count : 1;
  uint32_t* next = scratch.alloc_array<uint32_t>(nt);
  uint32_t* head = scratch.alloc_array<uint32_t>(nt + 1);
  // The per-region edge table and fan are small but too large for a stack.
  EdgeEntry* entries = scratch.alloc_array<EdgeEntry>(kEdgeSlots);
  DecimateTriangle* fan = scratch.alloc_array<DecimateTriangle>(kRegionMax);
  if (!next || !head || !entries || !fan) return 0;
  uint32_t regions = 0;
  // Finds the largest usable region id. Ids above triangle_count are ignored because head has only
  // nt + 1 entries.
  for (uint64_t t = 0; t < s->triangle_count; ++t)
    if (s->triangles[t].alive && s->triangles[t].region > regions && s->triangles[t].region <= s->triangle_count)
      regions = s->triangles[t].region;
  std::memset(head, 0xFF, (uint64_t{regions} + 1) * sizeof(uint32_t));
  for (uint64_t t = 0; t < s->triangle_count; ++t) {
    const DecimateTriangle& tr = s->triangles[t];
    if (!tr.alive || tr.region == 0 || tr.region > regions) continue;
    // Prepending makes each list run in decreasing triangle index, so list[0] is the region's
    // highest live triangle.
    next[t] = head[tr.region];
    head[tr.region] = static_cast<uint32_t>(t);
  }
  uint32_t table[kEdgeSlots];
  uint32_t list[kRegionMax];
  uint32_t boundary[kRegionMax], loop[kRegionMax];
  bool rebuilt = false;
  for (uint32_t r = 1; r <= regions; ++r) {
    uint32_t count = 0;
    bool too_many = false;
    for (uint32_t t = head[r]; t != kDecimateNone; t = next[t]) {
      // Exactly 512 triangles are still accepted; the 513th rejects the region.
      if (count == kRegionMax) {
        too_many = true;
        break;
      }
      list[count++] = t;
    }
    if (too_many || count < kRegionMin) continue;
    // a. edges, materials, area
    std::memset(table, 0xFF, sizeof(table));
    uint32_t used = 0;
    bool ok = true;
    double area = 0.0;
    const int material = Material(s, list[0]);
    for (uint32_t i = 0; i < count && ok; ++i) {
      const DecimateTriangle& tr = s->triangles[list[i]];
      if (Material(s, list[i]) != material) ok = false;
      area += std::sqrt(double{tr.area_vector[0]} * tr.area_vector[0] + double{tr.area_vector[1]} * tr.area_vector[1] +
                        double{tr.area_vector[2]} * tr.area_vector[2]);
      for (uint32_t k = 0; k < 3 && ok; ++k) {
        const uint64_t key = Undirected(tr.v[k], tr.v[(k + 1) % 3]);
        uint32_t slot = static_cast<uint32_t>(SplitMix64_mix(key) & (kEdgeSlots - 1));
        while (table[slot] != kDecimateNone && entries[table[slot]].key != key) slot = (slot + 1) & (kEdgeSlots - 1);
        if (table[slot] == kDecimateNone) {
          entries[used] = EdgeEntry{key, list[i], k, 1};
          table[slot] = used++;
          continue;
        }
        EdgeEntry& e = entries[table[slot]];
        // A third use means the surface is not a manifold there, so the region cannot be a plain
        // disc.
        if (++e.uses >= 3) ok = false;
        // An edge seen twice lies inside the region and would vanish with the rebuild, so a flag
        // on either side blocks it when features are kept. A flagged border edge passes, since the
        // fan copies its flag.
        if (s->preserve_features && (tr.edge_flags[k] || s->triangles[e.triangle].edge_flags[e.corner])) ok = false;
      }
    }
    if (!ok) continue;
    // b. the centre vertex
    uint32_t centre = kDecimateNone, centre_corner = 0, centre_source = 0;
    for (uint32_t i = 0; i < count && centre == kDecimateNone; ++i) {
      const DecimateTriangle& tr = s->triangles[list[i]];
      for (uint32_t k = 0; k < 3 && centre == kDecimateNone; ++k) {
        const uint32_t v = tr.v[k];
        // The centre must belong to region r alone: its first region entry is r and its second is
        // empty. The first match in list order is taken, and its corner later supplies the wedge
        // for the new centre.
        if (!Eligible(s->vertices[v]) || s->region_ids[3 * uint64_t{v}] != r || s->region_ids[3 * uint64_t{v} + 1] != 0)
          continue;
        if (!Only_region(s, v, r)) continue;
        centre = v;
        centre_corner = tr.corner[k];
        centre_source = tr.source_corner[k];
      }
    }
    if (centre == kDecimateNone) continue;
    // c. boundary edges in table order
    uint32_t nb = 0;
    for (uint32_t slot = 0; slot < kEdgeSlots; ++slot)
      if (table[slot] != kDecimateNone && entries[table[slot]].uses == 1) boundary[nb++] = table[slot];
    // The fan needs one triangle per border edge, so a region with nb equal to count would gain
    // nothing.
    if (!(nb > 2 && nb < count)) continue;
    // d. interior vertices
    if (s->stamp_generation == -2) {
      // Stamps advance by 2, and from -2 the next value would be 0, which is what cleared stamps
      // hold. Clearing the array and restarting at 2 keeps old marks from matching.
      std::memset(s->vertex_stamps, 0, s->vertex_count * sizeof(int32_t));
      s->stamp_generation = 2;
    } else {
      s->stamp_generation = static_cast<int32_t>(static_cast<uint32_t>(s->stamp_generation) + 2u);
    }
    const int32_t stamp = s->stamp_generation;
    auto start_of = [&](uint32_t e) { return s->triangles[entries[e].triangle].v[entries[e].corner]; };
    auto end_of = [&](uint32_t e) { return s->triangles[entries[e].triangle].v[(entries[e].corner + 1) % 3]; };
    // Marks the border vertices; region vertices without the current stamp are interior.
    for (uint32_t i = 0; i < nb; ++i) s->vertex_stamps[start_of(boundary[i])] = s->vertex_stamps[end_of(boundary[i])] = stamp;
    for (uint32_t i = 0; i < count && ok; ++i)
      for (uint32_t k = 0; k < 3 && ok; ++k) {
        const uint32_t v = s->triangles[list[i]].v[k];
        if (s->vertex_stamps[v] == stamp) continue;
        // Every interior vertex but the centre loses its triangles, so each must be free to go and
        // used by no other region.
        ok = Eligible(s->vertices[v]) && Only_region(s, v, r);
      }
    // The centre was chosen before the border was known, so it is checked here to be interior.
    if (!ok || s->vertex_stamps[centre] == stamp) continue;
    // e. one boundary loop
    loop[0] = boundary[0];
    uint32_t n = 1;
    // Chains border edges end to start until the walk returns to its first vertex. The directions
    // agree only if the triangles are wound consistently.
    while (ok) {
      const uint32_t at = end_of(loop[n - 1]);
      if (at == start_of(loop[0])) break;
      uint32_t found = kDecimateNone, seen = 0;
      for (uint32_t i = 0; i < nb; ++i)
        if (start_of(boundary[i]) == at) found = boundary[i], ++seen;
      // No successor means a broken chain, and two mean the border touches itself at a vertex.
      if (seen != 1 || n == nb) ok = false;
      else loop[n++] = found;
    }
    // A walk that closes early has left edges over, which belong to a second loop such as a hole.
    if (!ok || n != nb) continue;
    // f. plane, map, centre point
    PlaneMap m;
    if (!Plane_of(s, list[0], &m)) continue;
    for (uint32_t i = 0; i < count && ok; ++i) {
      const DecimateTriangle& tr = s->triangles[list[i]];
      for (uint32_t k = 0; k < 3 && ok; ++k) {
        const double* p = s->vertices[tr.v[k]].position;
        ok = In_plane(s, m, p) && Corner_agrees(s, m, tr.corner[k], p);
      }
    }
    if (!ok) continue;
    double c[3] = {0, 0, 0};
    // Averages loop start points only, so each border vertex counts once and interior vertices do
    // not pull on the centre.
    for (uint32_t i = 0; i < nb; ++i)
      for (int k = 0; k < 3; ++k) c[k] += s->vertices[start_of(loop[i])].position[k];
    for (int k = 0; k < 3; ++k) c[k] /= nb;
    Project(m, c);
    // g. pattern search in the plane
    double q = Decimate_fan_min_quality(s, entries, loop, nb, c, m.n);
    // A centre that already reaches the needle limit is kept. Otherwise eight neighbours are tried
    // around the current point in each of four rounds.
    if (q < s->needle_quality) {
      double d1[3], d2[3];
      const double l1 = std::sqrt(Array3d_dot(m.ab, m.ab));
      for (int k = 0; k < 3; ++k) d1[k] = m.ab[k] / l1;
      Array3d_cross(m.n, d1, d2);
      const double l2 = std::sqrt(Array3d_dot(d2, d2));
      for (int k = 0; k < 3; ++k) d2[k] /= l2;
      // The first step is a quarter of the distance to the farthest loop vertex. It halves each
      // round whether or not a better point was found: for a distance of 1 the steps are 0.25,
      // 0.125, 0.0625 and 0.03125.
      double step = 0.0;
      for (uint32_t i = 0; i < nb; ++i) {
        double d[3];
        Array3d_sub(s->vertices[start_of(loop[i])].position, c, d);
        step = std::fmax(step, 0.25 * std::sqrt(Array3d_dot(d, d)));
      }
      for (uint32_t it = 0; it < kSearchSteps; ++it, step *= 0.5) {
        // All eight candidates are offset from this fixed copy, because c changes as soon as one
        // of them wins.
        const double from[3] = {c[0], c[1], c[2]};
        for (int i = -1; i <= 1; ++i)
          for (int j = -1; j <= 1; ++j) {
            if (i == 0 && j == 0) continue;
            double p[3];
            for (int k = 0; k < 3; ++k) p[k] = static_cast<float>(from[k] + step * (i * d1[k] + j * d2[k]));
            const double pq = Decimate_fan_min_quality(s, entries, loop, nb, p, m.n);
            if (pq > q) {
              q = pq;
              std::memcpy(c, p, sizeof(c));
            }
          }
      }
    }
    // h. the fan, checked at the final centre point
    double fan_area = 0.0;
    for (uint32_t i = 0; i < nb && ok; ++i) {
      const double* a = s->vertices[start_of(loop[i])].position;
      const double* b = s->vertices[end_of(loop[i])].position;
      double ca[3], cb[3], x[3];
      Array3d_sub(a, c, ca);
      Array3d_sub(b, c, cb);
      Array3d_cross(ca, cb, x);
      // Positive orientation for every loop edge means the whole border is visible from c.
      ok = Array3d_dot(x, m.n) > 0.0 && Triangle_shape_quality(c, a, b) >= s->needle_quality;
      fan_area += std::sqrt(Array3d_dot(x, x));
    }
    // The fan must cover the same area as the old triangles, to one part in a million. The negated
    // form also rejects NaN.
    if (!ok || !(std::fabs(fan_area - area) <= kAreaTolerance * area)) continue;
    // i. commit
    std::memcpy(s->vertices[centre].position, c, sizeof(c));
    Set_uv(s, m, centre_corner, centre, c);
    for (uint32_t i = 0; i < nb; ++i) {
      const EdgeEntry& e = entries[loop[i]];
      const DecimateTriangle& from = s->triangles[e.triangle];
      const uint32_t k0 = e.corner, k1 = (e.corner + 1) % 3;
      // Starting from a copy of the border triangle keeps its region, source face and other
      // fields. The fan is collected aside because the slots it will fill may hold border
      // triangles not yet read.
      DecimateTriangle t = from;
      t.v[0] = centre;
      t.v[1] = from.v[k0];
      t.v[2] = from.v[k1];
      t.corner[0] = centre_corner;
      t.corner[1] = from.corner[k0];
      t.corner[2] = from.corner[k1];
      t.source_corner[0] = centre_source;
      t.source_corner[1] = from.source_corner[k0];
      t.source_corner[2] = from.source_corner[k1];
      t.edge_flags[0] = 0;
      // Only the edge opposite the centre comes from the old mesh; the two spokes are new and
      // carry no flags.
      t.edge_flags[1] = from.edge_flags[k0];
      t.edge_flags[2] = 0;
      // Floors are stored as squared quality, matching the squared comparison in the relax step.
      t.quality_floor = static_cast<float>(s->needle_quality * s->needle_quality);
      fan[i] = t;
    }
    for (uint32_t i = 0; i < nb; ++i) {
      s->triangles[list[i]] = fan[i];
      Decimate_update_triangle(s, list[i]);
    }
    // The first nb slots now hold the fan and the rest are retired. A region of 8 triangles with 6
    // border edges loses 2.
    for (uint32_t i = nb; i < count; ++i) s->triangles[list[i]].alive = 0;
    s->live_count -= count - nb;
    rebuilt = true;
  }
  if (rebuilt) {
    // Fan triangles sit in slots whose corners used to belong to other vertices, so the old lists
    // no longer describe the mesh and are rebuilt from the live triangles.
    for (uint64_t v = 0; v < s->vertex_count; ++v) s->vertices[v].corner_head = kDecimateNone;
    for (uint64_t t = 0; t < s->triangle_count; ++t) {
      const DecimateTriangle& tr = s->triangles[t];
      if (!tr.alive) continue;
      for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t c = static_cast<uint32_t>(3 * t + k);
        s->corner_next[c] = s->vertices[tr.v[k]].corner_head;
        s->vertices[tr.v[k]].corner_head = c;
      }
    }
  }
  return 1;
}

// Visits vertices in index order and moves them in place, so later vertices see the new positions
// of earlier ones. Each move must raise the worst quality of the vertex's own fan. Returns the
// number moved, and 0 also when the step does not apply.
uint64_t Decimate_relax_flat_vertices(DecimateState* s) {
  if (!Applies(s)) return 0;
  uint64_t moved = 0;
  uint32_t fan[kRelaxFanMax];
  for (uint64_t vi = 0; vi < s->vertex_count; ++vi) {
    const uint32_t v = static_cast<uint32_t>(vi);
    DecimateVertex& vx = s->vertices[v];
    if (!(vx.flags & kDecimateValid) || !Eligible(vx)) continue;
    const uint32_t r = s->region_ids[3 * vi];
    if (r == 0 || s->region_ids[3 * vi + 1] != 0) continue;
    uint32_t n = 0;
    bool ok = true;
    uint32_t root = kDecimateNone;
    int material = 0;
    double ring[3] = {0, 0, 0};
    double m0 = DBL_MAX;
    for (uint32_t c = vx.corner_head; c != kDecimateNone && ok; c = s->corner_next[c]) {
      const DecimateTriangle& t = s->triangles[c / 3];
      if (!t.alive || t.v[c % 3] != v) continue;
      if (n == kRelaxFanMax) {
        ok = false;
        break;
      }
      const uint32_t k = c % 3;
      const int mat = Material(s, c / 3);
      const uint32_t w = s->wedges ? Wedge_find(s, &s->serial_eval, t.corner[k]) : 0;
      if (n == 0) {
        material = mat;
        root = w;
      }
      // One region, one material and one wedge around the whole vertex; otherwise a single new uv
      // could not serve all its corners.
      if (t.region != r || mat != material || w != root) ok = false;
      fan[n++] = c;
      // Adds the other two corners of each triangle. In a closed fan each ring vertex is added
      // twice, so six triangles give 12 terms, which matches the later division by 2n.
      for (uint32_t j = 1; j < 3; ++j)
        for (int a = 0; a < 3; ++a) ring[a] += s->vertices[t.v[(k + j) % 3]].position[a];
      m0 = std::fmin(m0, Triangle_shape_quality(s->vertices[t.v[0]].position, s->vertices[t.v[1]].position,
                                                s->vertices[t.v[2]].position));
    }
    if (!ok || n < 3) continue;
    PlaneMap m;
    if (!Plane_of(s, fan[0] / 3, &m)) continue;
    for (uint32_t i = 0; i < n && ok; ++i) {
      const DecimateTriangle& t = s->triangles[fan[i] / 3];
      for (uint32_t k = 0; k < 3 && ok; ++k) {
        const double* p = s->vertices[t.v[k]].position;
        ok = In_plane(s, m, p) && Corner_agrees(s, m, t.corner[k], p);
      }
    }
    if (!ok) continue;
    double target[3];
    for (int a = 0; a < 3; ++a) target[a] = ring[a] / (2.0 * n);
    Project(m, target);
    const double here[3] = {vx.position[0], vx.position[1], vx.position[2]};
    double best = m0, best_p[3] = {here[0], here[1], here[2]};
    // Tries the full move first, then half and a quarter, since the ring's centre may flip or thin
    // a triangle where a shorter move does not.
    for (double h : {1.0, 0.5, 0.25}) {
      double p[3];
      for (int a = 0; a < 3; ++a) p[a] = static_cast<float>(here[a] + h * (target[a] - here[a]));
      double value = DBL_MAX;
      bool valid = true;
      for (uint32_t i = 0; i < n && valid; ++i) {
        const DecimateTriangle& t = s->triangles[fan[i] / 3];
        const uint32_t k = fan[i] % 3;
        const double* q[3];
        for (uint32_t j = 0; j < 3; ++j) q[j] = j == k ? p : s->vertices[t.v[j]].position;
        double e1[3], e2[3], x[3];
        Array3d_sub(q[1], q[0], e1);
        Array3d_sub(q[2], q[0], e2);
        Array3d_cross(e1, e2, x);
        const double quality = Triangle_shape_quality(q[0], q[1], q[2]);
        // quality_floor holds a squared value, so the quality is squared before the comparison.
        valid = Array3d_dot(x, m.n) > 0.0 && quality * quality >= t.quality_floor;
        value = std::fmin(value, quality);
      }
      // A gain of at least one percent over the best so far is needed: from 0.50 a candidate must
      // exceed 0.505. This stops tiny moves that change almost nothing.
      if (valid && value > kRelaxGain * best) {
        best = value;
        std::memcpy(best_p, p, sizeof(p));
      }
    }
    // best equals m0 when no candidate was accepted. The collision check runs last, on the chosen
    // point only, and a failure leaves the vertex where it was.
    if (!(best > m0) || !Decimate_check_collision(s, nullptr, v, v, v, best_p)) continue;
    std::memcpy(vx.position, best_p, sizeof(best_p));
    Set_uv(s, m, s->triangles[fan[0] / 3].corner[fan[0] % 3], v, best_p);
    for (uint32_t i = 0; i < n; ++i) {
      const uint32_t t = fan[i] / 3;
      Decimate_update_triangle(s, t);
      // Signals the change to readers of the versions. A vertex shared by several fan triangles is
      // counted once for each, so v advances by n; only a difference has meaning, not its size.
      if (s->vertex_versions)
        for (int j = 0; j < 3; ++j) ++s->vertex_versions[s->triangles[t].v[j]];
    }
    ++moved;
  }
  return moved;
}

}  // namespace brim
