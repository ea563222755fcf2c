// Knuckles: where three or more chain ends meet at one point id, the end
// rings are ordered around the junction, their profile numbering lined up
// with a reference ring, and each ring joined to the next by quads.
#include <algorithm>
#include <cmath>

#include "curves/tubes/tube_mesh_internal.h"
#include "runtime/math/math.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

// Profiles up to this size are aligned without heap storage.
constexpr uint32_t kAlignInline = 64;
// Compared with the junction count times the square of the profile size, because aligning one end
// costs about that much. With 8 profile points, 1023 junctions give 65472 and stay on the calling
// thread, while 1024 give 65536 and go to the pool.
constexpr uint64_t kParallelWork = 65535;
constexpr uint64_t kJobGrain = 16;

// One chain end at a junction. ring_vertex is the mesh point of profile point 0 on its end ring,
// and ring is its index in c.rings. profile_offset and reversed are read together by Map; angle
// stays 0 until the ends are ordered.
struct KnuckleEnd {
  uint32_t node;
  uint32_t ring_vertex;
  uint32_t ring;
  uint32_t profile_offset;
  uint8_t reversed;
  float angle;
  float radius;
  Vec3 direction;
  Vec3 position;
};

// A run of sorted entries that share a node. first_quad is the running sum of the quads of earlier
// jobs, so no two jobs write the same faces or corners.
struct KnuckleJob {
  uint64_t first_entry;
  uint64_t entry_count;
  uint64_t first_quad;
};


// Appends at most one entry and does no bounds check, so the array needs room for two entries per
// chain.
void KnuckleEnd_collect(KnuckleEnd* entries, uint64_t* count, const TubeMeshContext& c, const TubeChain& ch,
                        bool end) {
  if (ch.ring_count < 2) return;
  const uint32_t node = end ? ch.end_node : ch.start_node;
  if (node == kTubeNoNode) return;
  // i1 is the ring next to the end ring, so the direction points from the junction into the chain.
  // For the far end of 5 rings, i0 is 4 and i1 is 3.
  const uint64_t i0 = end ? ch.ring_count - 1 : 0, i1 = end ? ch.ring_count - 2 : 1;
  const uint32_t point = c.chain_points[ch.ring_start + i0];
  const Vec3 at = TubeMesh_point(c.curves, point);
  const Vec3 d = Vec3_sub(TubeMesh_point(c.curves, c.chain_points[ch.ring_start + i1]), at);
  KnuckleEnd& e = entries[(*count)++];
  e.node = node;
  e.ring_vertex = static_cast<uint32_t>(ch.first_vertex + i0 * c.profile.n);
  e.ring = static_cast<uint32_t>(ch.first_ring + i0);
  e.profile_offset = 0;
  e.reversed = 0;
  e.angle = 0;
  e.radius = TubeMesh_point_radius(c, point);
  // Coincident points give no direction to normalise, so a fixed axis stands in and the angles
  // stay finite.
  e.direction = Vec3_length_sq(d) < 1e-16f ? Vec3{0, 1, 0} : Vec3_normalize(d);
  e.position = at;
}

// Serves two sorts. While all angles are still 0 it only groups entries by node; inside one
// junction the nodes are equal and the angle decides.
bool KnuckleEnd_compare(const KnuckleEnd& a, const KnuckleEnd& b) {
  if (a.node != b.node) return a.node < b.node;
  return a.angle < b.angle;
}

// Angles of the ends around the plane their directions span most.
void Knuckle_order_ends(KnuckleEnd* e, uint64_t k) {
  const Vec3 d0 = e[0].direction;
  Vec3 p{0, 0, 0};
  float best = 0;
  // The directions are unit length, so the squared cross product is the squared sine of the angle
  // to the first end. The largest one gives the steadiest plane normal.
  for (uint64_t i = 1; i < k; ++i) {
    const Vec3 q = Vec3_cross(d0, e[i].direction);
    const float l = Vec3_length_sq(q);
    if (l > best) {
      best = l;
      p = q;
    }
  }
  // Reached when all ends lie on one line. Any perpendicular will do: Y is tried first, and X
  // covers a first direction that runs along Y itself.
  if (Vec3_length_sq(p) < 1e-12f) p = Vec3_cross(d0, Vec3{0, 1, 0});
  if (Vec3_length_sq(p) < 1e-12f) p = Vec3_cross(d0, Vec3{1, 0, 0});
  // Returning here leaves all angles equal, and the stable sort then keeps the collection order.
  if (Vec3_length_sq(p) < 1e-16f) return;
  p = Vec3_normalize(p);
  const Vec3 r = std::fabs(p.y) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
  const Vec3 rp = Vec3_cross(r, p);
  if (Vec3_length_sq(rp) < 1e-16f) return;
  const Vec3 e1 = Vec3_normalize(rp);
  const Vec3 e2 = Vec3_cross(p, e1);
  for (uint64_t i = 0; i < k; ++i) e[i].angle = std::atan2(Vec3_dot(e[i].direction, e2), Vec3_dot(e[i].direction, e1));
}

// Turns a shared profile index into this ring's own. With n = 8 and offset 3, index 1 gives 4
// forward and (8 + 3 - 1) % 8 = 2 reversed. Adding n first keeps the unsigned subtraction from
// wrapping, and i = n comes back to index 0.
uint32_t Map(const KnuckleEnd& e, uint32_t i, uint32_t n) {
  const uint32_t s = i % n;
  return e.reversed ? (n + e.profile_offset - s) % n : (e.profile_offset + s) % n;
}

// Ring point k of an end, scaled into the junction's unit frame.
Vec3 Q(const TubeMeshContext& c, const KnuckleEnd& e, uint32_t k, Vec3 centre, float R) {
  const TubeRing& r = c.rings[e.ring];
  const float x = c.profile.px[k], y = c.profile.py[k];
  Vec3 q = Vec3_add(Vec3_scale(TubeMesh_load(r.Ar), x), Vec3_scale(TubeMesh_load(r.Br), y));
  Vec3 off = Vec3_sub(e.position, centre);
  // R is the largest radius at the junction and is 0 when all ends have radius 0; the scaling is
  // skipped then to avoid dividing by it.
  if (R > 0) {
    q = Vec3_scale(q, e.radius / R);
    off = Vec3_scale(off, 1.0f / R);
  }
  return Vec3_add(q, off);
}

// Tries each start offset in both directions and keeps the numbering with the least summed squared
// distance to the reference ring. That is 2 * n * n distances, 128 for 8 points, so the points of
// both rings are computed once up front.
void Knuckle_align_end(const TubeMeshContext& c, const KnuckleEnd& ref, KnuckleEnd* e, Vec3 centre, float R) {
  const uint32_t n = c.profile.n;
  Vec3 inline_q[2 * kAlignInline];
  HeapScope scope;
  Vec3* q0 = inline_q;
  if (n > kAlignInline) {
    q0 = scope.alloc_array<Vec3>(2ull * n);
    // The end keeps offset 0 and forward order, which is still a valid numbering, so the quads can
    // be built without the alignment.
    if (!q0) return;
  }
  Vec3* q = q0 + n;
  for (uint32_t j = 0; j < n; ++j) {
    q0[j] = Q(c, ref, j, centre, R);
    q[j] = Q(c, *e, j, centre, R);
  }
  double best = 1e30;
  uint32_t best_offset = 0;
  uint8_t best_reversed = 0;
  KnuckleEnd trial = *e;
  for (uint8_t rev = 0; rev < 2; ++rev) {
    for (uint32_t off = 0; off < n; ++off) {
      trial.reversed = rev;
      trial.profile_offset = off;
      double cost = 0;
      for (uint32_t j = 0; j < n; ++j) cost += Vec3_length_sq(Vec3_sub(q0[j], q[Map(trial, j, n)]));
      // Strictly less, so ties go to the forward order and the smallest offset, and a NaN cost is
      // never chosen.
      if (cost < best) {
        best = cost;
        best_offset = off;
        best_reversed = rev;
      }
    }
  }
  e->profile_offset = best_offset;
  e->reversed = best_reversed;
}

void Knuckle_build_junction(const TubeMeshContext& c, KnuckleEnd* e, uint64_t k, uint64_t first_quad, uint64_t F0,
                            uint64_t C0) {
  const TubeProfile& p = c.profile;
  const uint32_t n = p.n, m = p.m;
  // Taken before the sort, which may bring another end to the front.
  const Vec3 centre = e[0].position;
  Knuckle_order_ends(e, k);
  std::stable_sort(e, e + k, KnuckleEnd_compare);
  float R = 0;
  for (uint64_t i = 0; i < k; ++i) R = std::fmax(R, e[i].radius);
  // Needs the sorted order and the final R: the first end after sorting is the reference and keeps
  // its own numbering.
  for (uint64_t i = 1; i < k; ++i) Knuckle_align_end(c, e[0], &e[i], centre, R);

  for (uint64_t h = 0; h < k; ++h) {
    const KnuckleEnd& x = e[h];
    // The modulo closes the circle: three ends are joined as 0-1, 1-2 and 2-0, which makes k * m
    // quads.
    const KnuckleEnd& y = e[(h + 1) % k];
    for (uint32_t i = 0; i < m; ++i) {
      const uint32_t a = Map(x, i, n), b = Map(x, i + 1, n), t = Map(y, i, n), o = Map(y, i + 1, n);
      const Vec3 qa = Q(c, x, a, centre, R), qb = Q(c, x, b, centre, R), qt = Q(c, y, t, centre, R);
      const Vec3 qo = Q(c, y, o, centre, R);
      // The whole quad's area vector (its diagonals' cross product), not one
      // corner's triangle: end rings overlap at the junction, and where two
      // of them share a point the triangle (a, b, t) has no area and cannot
      // tell which way the quad faces.
      const Vec3 normal = Vec3_cross(Vec3_sub(qo, qa), Vec3_sub(qt, qb));
      // Four times the quad's middle, measured from the centre. Only the sign of the dot product
      // below is used, so the factor is left in.
      const Vec3 mid = Vec3_add(Vec3_add(qa, qb), Vec3_add(qo, qt));
      uint64_t pts[4] = {x.ring_vertex + uint64_t{a}, x.ring_vertex + uint64_t{b}, y.ring_vertex + uint64_t{o},
                         y.ring_vertex + uint64_t{t}};
      // A negative value means the quad faces the centre; exchanging the second and fourth point
      // reverses its winding.
      if (Vec3_dot(normal, mid) < 0) {
        pts[1] = y.ring_vertex + uint64_t{t};
        pts[3] = x.ring_vertex + uint64_t{b};
      }
      const float uv[4][2] = {{p.u[i], 0}, {p.u[i + 1], 0}, {p.u[i + 1], 1}, {p.u[i], 1}};
      const uint64_t q = first_quad + h * m + i;
      const uint64_t corner = C0 + 4 * q;
      c.face_offsets[F0 + q] = static_cast<int32_t>(corner);
      for (int j = 0; j < 4; ++j) {
        c.corners[corner + j] = static_cast<int32_t>(pts[j]);
        c.u[corner + j] = uv[j][0];
        c.v[corner + j] = uv[j][1];
        c.w[corner + j] = 0.0f;
        c.flags[corner + j] = 0;
      }
    }
  }
}

}  // namespace

// Returns the quads really written, 0 when memory runs out. Which ends count, and the minimum of
// three, must stay in step with TubeMesh_layout, which sized the arrays written here.
uint64_t TubeMesh_build_knuckles(const TubeMeshContext& c, const TubeDegrees* degrees, uint64_t F0, uint64_t C0) {
  if (!degrees || !degrees->degree || c.chain_count == 0 || c.profile.n < 2 || c.profile.m == 0) return 0;
  HeapScope scope;
  KnuckleEnd* entries = scope.alloc_array<KnuckleEnd>(2 * c.chain_count);
  if (!entries) return 0;
  uint64_t count = 0;
  for (uint64_t k = 0; k < c.chain_count; ++k) {
    const TubeChain& ch = c.chains[k];
    if (ch.closed) continue;
    if (ch.start_knuckle) KnuckleEnd_collect(entries, &count, c, ch, false);
    if (ch.end_knuckle) KnuckleEnd_collect(entries, &count, c, ch, true);
  }
  if (count <= 2) return 0;
  // Stable, so ends of one junction stay in collection order and every run
  // picks the same centre and reference ring.
  std::stable_sort(entries, entries + count, KnuckleEnd_compare);
  KnuckleJob* jobs = scope.alloc_array<KnuckleJob>(count);
  if (!jobs) return 0;
  uint64_t job_count = 0, quads = 0;
  for (uint64_t i = 0; i < count;) {
    uint64_t j = i + 1;
    while (j < count && entries[j].node == entries[i].node) ++j;
    // With m = 8, runs of 2, 3 and 4 ends give two jobs starting at quads 0 and 24, and 56 quads
    // in total.
    if (j - i >= 3) {
      jobs[job_count++] = KnuckleJob{i, j - i, quads};
      quads += uint64_t{c.profile.m} * (j - i);
    }
    i = j;
  }
  const uint64_t n = c.profile.n;
  // Each job sorts and changes only its own run of entries, so jobs can run in any order with the
  // same result.
  auto run = [&](uint32_t, uint64_t lo, uint64_t hi) {
    for (uint64_t k = lo; k < hi; ++k)
      Knuckle_build_junction(c, entries + jobs[k].first_entry, jobs[k].entry_count, jobs[k].first_quad, F0, C0);
  };
  if (job_count > 1 && job_count * n * n > kParallelWork) Parallel_for(0, job_count, kJobGrain, run);
  else run(0, 0, job_count);
  return quads;
}

}  // namespace brim
