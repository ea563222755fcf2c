// Exact homogeneous coordinates of explicit, line-plane, three-plane and
// derived points.
#include "foundation/geometry/boolean/exact/gbx_points.h"
#include "foundation/geometry/boolean/exact/gbx_support.h"

namespace gbx {

namespace {

// Converts each double on its own, so the differences, products and sums built from the results
// are integer arithmetic with no rounding between steps.
void scaled(const double p[3], BigInt48 out[3]) {
  for (int k = 0; k < 3; ++k) bigint_from_double(p[k], out[k]);
}

void difference(const BigInt48 a[3], const BigInt48 b[3], BigInt48 out[3]) {
  for (int k = 0; k < 3; ++k) out[k] = bigint_sub(a[k], b[k]);
}

// Called only inside GBX_LIMB_CHECK, hence maybe_unused. X, Y and Z share one bound, W has its
// own.
[[maybe_unused]] bool within(const ExactPoint& p, int bits_xyz, int bits_w) {
  return bigint_bit_length(p.v[0]) <= bits_xyz && bigint_bit_length(p.v[1]) <= bits_xyz &&
         bigint_bit_length(p.v[2]) <= bits_xyz && bigint_bit_length(p.v[3]) <= bits_w;
}

}  // namespace

// With W = 1 an explicit point has the same homogeneous form as the constructed ones, so X / W is
// the coordinate itself.
void explicit_exact(const double p[3], ExactPoint& out) {
  for (int k = 0; k < 3; ++k) bigint_from_double(p[k], out.v[k]);
  bigint_set_small(out.v[3], 1);
}

// A point x lies on the plane when normal · x equals offset. For a = (0,0,2), b = (1,0,2), c =
// (0,1,2) the normal is (0,0,1) and the offset 2. Swapping b and c negates both; collinear points
// give a zero normal and offset 0.
void plane_exact(const double a[3], const double b[3], const double c[3], BigInt48 normal[3], BigInt48& offset) {
  BigInt48 A[3], B[3], C[3], e1[3], e2[3];
  scaled(a, A);
  scaled(b, B);
  scaled(c, C);
  difference(B, A, e1);
  difference(C, A, e2);
  bigint_cross(e1, e2, normal);
  offset = bigint_dot(normal, A);
  GBX_LIMB_CHECK(bigint_bit_length(normal[0]) <= kBitsNormal && bigint_bit_length(normal[1]) <= kBitsNormal &&
                 bigint_bit_length(normal[2]) <= kBitsNormal);
  GBX_LIMB_CHECK(bigint_bit_length(offset) <= kBitsPlaneOffset);
}

// Solves p + (s / W) d on the plane, with W = n · d and s = n · (a - p), and multiplies through by
// W to avoid a division. For p = (0,0,0), q = (0,0,4) and the plane z = 1 spanned by unit edges, W
// = 4, s = 1 and Z = 4, so z = 1. W is 0 for a line parallel to the plane and can be negative, so
// the sign of X alone does not give the sign of x.
void lpi_exact(const double p[3], const double q[3], const double a[3], const double b[3], const double c[3],
               ExactPoint& out) {
  BigInt48 P[3], Q[3], A[3], B[3], C[3];
  scaled(p, P);
  scaled(q, Q);
  scaled(a, A);
  scaled(b, B);
  scaled(c, C);
  BigInt48 d[3], e1[3], e2[3], f[3], n[3];
  difference(Q, P, d);
  difference(B, A, e1);
  difference(C, A, e2);
  difference(A, P, f);
  bigint_cross(e1, e2, n);
  out.v[3] = bigint_dot(n, d);
  const BigInt48 s = bigint_dot(n, f);
  BigInt48 pw, ds;
  for (int k = 0; k < 3; ++k) {
    bigint_mul(pw, P[k], out.v[3]);
    bigint_mul(ds, d[k], s);
    out.v[k] = bigint_add(pw, ds);
  }
  GBX_LIMB_CHECK(within(out, kBitsLpiX, kBitsLpiW));
}

// t holds three triangles of three points, one per plane. Reversing a triangle negates its normal
// and offset together, so all four determinants change sign and the quotients stay the same. W is
// 0 when the planes do not meet in a single point.
void tpi_exact(const double* const t[9], ExactPoint& out) {
  BigInt48 n[3][3], d[3];
  for (int i = 0; i < 3; ++i) plane_exact(t[3 * i], t[3 * i + 1], t[3 * i + 2], n[i], d[i]);
  const BigInt48* m[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[3 * i + j] = &n[i][j];
  out.v[3] = bigint_det3<48>(m);
  for (int j = 0; j < 3; ++j) {
    // Cramer: column j replaced by the offsets.
    const BigInt48* mj[9];
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) mj[3 * i + k] = k == j ? &d[i] : &n[i][k];
    out.v[j] = bigint_det3<48>(mj);
  }
  GBX_LIMB_CHECK(within(out, kBitsTpiX, kBitsTpiW));
}

// Nothing is cached: each call evaluates again from the record. Line-plane and three-plane refs
// index coordinate entries, while the first three refs of a derived point are point ids.
void PointStore::exact_coordinates(const PointRecord& p, ExactPoint& out) const {
  ExactCounters& counters = exact_counters();
  counters.homogeneous.fetch_add(1, std::memory_order_relaxed);
  // The mask keeps the index within 0 to 7 whatever the tag holds.
  counters.per_stage[*stage_tag_slot() & 7].fetch_add(1, std::memory_order_relaxed);
  switch (p.kind) {
    case kExplicit: {
      const double xyz[3] = {p.x, p.y, p.z};
      explicit_exact(xyz, out);
      return;
    }
    case kLpi:
      lpi_exact(entry(p.refs[0]), entry(p.refs[1]), entry(p.refs[2]), entry(p.refs[3]), entry(p.refs[4]), out);
      return;
    case kTpi: {
      const double* t[9];
      for (int i = 0; i < 9; ++i) t[i] = entry(p.refs[i]);
      tpi_exact(t, out);
      return;
    }
    default: {
      ExactPoint e[3];
      // Recursion counts too: a derived point over three explicit ones adds 4 to the counters.
      // References must not form a cycle.
      for (int i = 0; i < 3; ++i) exact_coordinates(points[p.refs[i]], e[i]);
      BigInt48 weight[3], wqr, wpr, wpq, others[3], term, sum;
      // The point is the weighted mean of the three, over the common denominator. Weights 1, 1, 2
      // on explicit x = 0, 4, 8 give X = 20 and W = 4, so x = 5.
      for (int i = 0; i < 3; ++i) bigint_set_small(weight[i], p.refs[3 + i]);
      bigint_mul(wqr, e[1].v[3], e[2].v[3]);
      bigint_mul(wpr, e[0].v[3], e[2].v[3]);
      bigint_mul(wpq, e[0].v[3], e[1].v[3]);
      // others[i] = a_i times the W of the two other points.
      bigint_mul(others[0], weight[0], wqr);
      bigint_mul(others[1], weight[1], wpr);
      bigint_mul(others[2], weight[2], wpq);
      for (int k = 0; k < 3; ++k) {
        bigint_mul(sum, e[0].v[k], others[0]);
        bigint_mul(term, e[1].v[k], others[1]);
        sum = bigint_add(sum, term);
        bigint_mul(term, e[2].v[k], others[2]);
        out.v[k] = bigint_add(sum, term);
      }
      BigInt48 total;
      // Widened before adding, so large weights do not wrap in 32 bits.
      bigint_set_small(total, uint64_t{p.refs[3]} + p.refs[4] + p.refs[5]);
      bigint_mul(term, total, wpq);
      bigint_mul(out.v[3], term, e[2].v[3]);
      GBX_LIMB_CHECK(within(out, kBitsDerivedX, kBitsDerivedW));
      return;
    }
  }
}

// Adds coordinates only, no point record. The insertion may reallocate, so pointers into
// explicit_coords must not be held across it.
uint32_t PointStore_add_entry(PointStore& store, double x, double y, double z) {
  const uint32_t index = static_cast<uint32_t>(store.explicit_coords.size() / 3);
  store.explicit_coords.insert(store.explicit_coords.end(), {x, y, z});
  return index;
}

// Returns the point id, which can differ from the entry index: after two explicit points and one
// implicit, the next explicit point takes entry 2 but id 3, and explicit_count stays 2.
uint32_t PointStore_add_explicit(PointStore& store, double x, double y, double z) {
  const uint32_t entry = PointStore_add_entry(store, x, y, z);
  PointRecord r{};
  r.x = x;
  r.y = y;
  r.z = z;
  r.refs[0] = entry;
  r.kind = kExplicit;
  // Before the first implicit point, record i is on entry i; later explicit
  // records are auxiliary points on entries of their own.
  if (store.explicit_count == store.points.size() && entry == store.points.size()) ++store.explicit_count;
  // Comes after the test above, which needs the size before this record is added.
  store.points.push_back(r);
  return static_cast<uint32_t>(store.points.size() - 1);
}

// The record is stored as given, without evaluating it or checking its refs.
uint32_t PointStore_add_implicit(PointStore& store, const PointRecord& record) {
  store.points.push_back(record);
  return static_cast<uint32_t>(store.points.size() - 1);
}

namespace {
// One set for the whole process, shared by all threads.
ExactCounters g_counters;
}

ExactCounters& exact_counters() { return g_counters; }

// Each counter is cleared separately, so evaluations running meanwhile can leave the totals out of
// step.
void exact_counters_reset() {
  g_counters.homogeneous.store(0, std::memory_order_relaxed);
  for (auto& c : g_counters.per_stage) c.store(0, std::memory_order_relaxed);
  g_counters.exact2.store(0, std::memory_order_relaxed);
  g_counters.exact3.store(0, std::memory_order_relaxed);
}

}  // namespace gbx
