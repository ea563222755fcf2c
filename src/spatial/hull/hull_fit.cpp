// Making a capped hull hold its points again. The default mode first pushes
// vertices out where faces are crossed; then the hull is stretched along
// its principal axes, by scales chosen to keep its volume low, and last it
// is scaled up evenly until nothing is left outside.
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "runtime/heap/heap.h"
#include "runtime/math/array3.h"
#include "runtime/os/os.h"
#include "spatial/hull/hull_internal.h"

namespace brim {

namespace {
// The mode HullFit_mode has settled on; 0 means the environment has not been read yet.
std::atomic<int> g_fit_mode{0};

inline double Det3(const double m[3][3]) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// A row of the volume search: the per-axis terms of one triangle-candidate
// constraint.
struct Row {
  // For a face at distance F from the centroid and a point at offset d from it, q[a] is (n . axis
  // a)(d . axis a) / F. The three terms add up to 1 when the point lies on the face's plane and to
  // 1.5 when it stands half as far out again.
  double q[3];
};

// With per-axis stretches e^x, the log volume of the least even growth that
// meets every row: the search minimises this.
double Objective(const Row* rows, uint64_t count, const double x[3]) {
  // Stretching an axis by e^x divides that axis's share of a row by the same factor, hence the
  // negative exponents.
  const double e0 = std::exp(-x[0]), e1 = std::exp(-x[1]), e2 = std::exp(-x[2]);
  double m = -DBL_MAX;
  for (uint64_t i = 0; i < count; ++i) {
    const double v = e0 * rows[i].q[0] + e1 * rows[i].q[1] + e2 * rows[i].q[2];
    m = v > m ? v : m;
  }
  // Without a positive row the logarithm has no value; DBL_MAX makes such a point lose to any
  // finite one.
  if (!(m > 0)) return DBL_MAX;
  // Growing evenly by m multiplies the volume by m cubed: with x all zero and a largest row of 1.2
  // this is 3 ln 1.2 = 0.547, the log of 1.728. Adding one constant to all three x leaves the
  // result unchanged, so the search can hold the third at 0.
  return 3.0 * std::log(m) + x[0] + x[1] + x[2];
}

// A point that may limit the fit. The key is its index, from the support query or the point list,
// and serves to spot repeats.
struct Candidate {
  uint32_t key;
  float p[3];
};

// Scales (s0, s1, 1) that lower the enclosing volume, searched over the
// log-scales of the first two axes. Leaves s unchanged when skipped.
int VolumeSearch(const HullPoint* points, uint64_t count, const SupportIndex* support, const HullPlanes* planes,
                 const double c[3], const double axes[3][3], double s[3]) {
  const uint64_t T = planes->count;
  HeapScope scratch;
  // One worst point per triangle and one per sampled direction is the most that add can store.
  Candidate* cand = scratch.alloc_array<Candidate>(T + 50);
  if (!cand) return 0;
  uint64_t k = 0;
  auto add = [&](uint32_t key, const float* p) {
    for (uint64_t i = 0; i < k; ++i) {
      if (cand[i].key == key) return;
    }
    cand[k++] = Candidate{key, {p[0], p[1], p[2]}};
  };
  // The repeat check is quadratic; bounded by the skip below, so stop early.
  const uint64_t limit = T > 0 ? 2097152 / T + 1 : 0;
  // With 2000 triangles the limit is 1049: collecting stops at 1050 candidates, and the product
  // test below, 2100000 against 2097152, then skips the search.
  for (uint64_t t = 0; t < T && k <= limit; ++t) {
    if (planes->worst[t] != kHullNone) add(planes->worst[t], planes->worst_point + 3 * t);
  }
  // Fifty directions spread over the sphere: z falls from 0.98 to -0.98 in steps of 0.04 while phi
  // turns by the golden angle. A point extreme in one of them may limit the hull after a stretch
  // even though it crosses no face now.
  for (int j = 0; j < 50 && k <= limit; ++j) {
    const double z = 1.0 - 2.0 * (j + 0.5) / 50.0;
    const double rho = std::sqrt(std::fmax(0.0, 1.0 - z * z));
    const double phi = j * kHullGoldenAngle;
    const double dir[3] = {rho * std::cos(phi), rho * std::sin(phi), z};
    if (support) {
      double proj;
      uint32_t index;
      float p[3];
      if (!SupportIndex_query(support, dir, &proj, &index, p)) return 0;
      add(index, p);
    } else {
      uint64_t best = 0;
      double best_v = -DBL_MAX;
      for (uint64_t i = 0; i < count; ++i) {
        const double v = dir[0] * points[i].x + dir[1] * points[i].y + dir[2] * points[i].z;
        if (v > best_v) {
          best_v = v;
          best = i;
        }
      }
      const float p[3] = {points[best].x, points[best].y, points[best].z};
      if (count > 0) add(static_cast<uint32_t>(best), p);
    }
  }
  // Too much work is not a failure: 1 lets AffineFit go on with its least-squares scales, while 0
  // makes it give up.
  if (T * k > 2097152 || k == 0) return 1;
  Row* rows = scratch.alloc_array<Row>(T * 6);
  if (!rows) return 0;
  uint64_t row_count = 0;
  // These are the e^-x factors of the starting scales, so key below is the row's value where the
  // search begins.
  const double w0 = s[2] / s[0], w1 = s[2] / s[1];
  for (uint64_t t = 0; t < T; ++t) {
    const double* n = planes->normal + 3 * t;
    if (n[0] == 0 && n[1] == 0 && n[2] == 0) continue;
    const double F = planes->offset[t] - Array3d_dot(n, c);
    // The rows are relative to the centroid's distance from the face, which must therefore be
    // positive.
    if (!(F > 0)) continue;
    double na[3];
    for (int a = 0; a < 3; ++a) na[a] = Array3d_dot(n, axes[a]) / F;
    Row kept[6];
    double keys[6];
    int kept_count = 0;
    for (uint64_t i = 0; i < k; ++i) {
      const double d[3] = {cand[i].p[0] - c[0], cand[i].p[1] - c[1], cand[i].p[2] - c[2]};
      Row r;
      for (int a = 0; a < 3; ++a) r.q[a] = na[a] * Array3d_dot(d, axes[a]);
      const double key = w0 * r.q[0] + w1 * r.q[1] + r.q[2];
      // The six rows largest at the start stand for the triangle, which bounds the table at T * 6.
      // Dropping the others can only make the search less exact, since AffineFit measures lambda
      // against the points afterwards.
      if (kept_count < 6) {
        kept[kept_count] = r;
        keys[kept_count++] = key;
        continue;
      }
      int smallest = 0;
      for (int m = 1; m < 6; ++m) smallest = keys[m] < keys[smallest] ? m : smallest;
      if (key > keys[smallest]) {
        kept[smallest] = r;
        keys[smallest] = key;
      }
    }
    for (int m = 0; m < kept_count; ++m) rows[row_count++] = kept[m];
  }
  // Only the ratios to the third scale matter, so that one becomes the unit.
  double x[3] = {std::log(s[0] / s[2]), std::log(s[1] / s[2]), 0.0};
  double f = Objective(rows, row_count, x);
  double step = 0.25;
  for (int round = 0; round < 5; ++round) {
    for (int axis = 0; axis < 2; ++axis) {
      // Keeps stepping along one axis until neither sign helps. A move has to gain more than
      // 1e-12, so the walk cannot circle.
      for (;;) {
        bool moved = false;
        for (double sign : {-1.0, 1.0}) {
          double trial[3] = {x[0], x[1], x[2]};
          trial[axis] += sign * step;
          // Trial ratios to the third axis stay between e^-2.5 and e^2.5, roughly 0.082 and 12.2.
          if (std::fabs(trial[axis]) > 2.5) continue;
          const double ft = Objective(rows, row_count, trial);
          if (ft < f - 1e-12) {
            x[axis] = trial[axis];
            f = ft;
            moved = true;
            break;
          }
        }
        if (!moved) break;
      }
    }
    step *= 0.5;
  }
  s[0] = std::exp(x[0]);
  s[1] = std::exp(x[1]);
  s[2] = 1.0;
  return 1;
}

// Returns 1 once no point stands more than eps outside and 0 otherwise; a 0 can come after the
// vertices have moved. The triangles stay valid because a stretch by positive scales keeps a
// convex hull convex and its faces turned outward. Each break lands on the two frees at the end,
// so both records must start zeroed.
int AffineFit(const HullPoint* points, uint64_t count, const SupportIndex* support, double eps, VectorArray* vertices,
              const IntArray* triangles) {
  HullPlanes planes, scaled;
  std::memset(static_cast<void*>(&planes), 0, sizeof(planes));
  std::memset(static_cast<void*>(&scaled), 0, sizeof(scaled));
  int result = 0;
  const uint64_t V = vertices->x.count;
  const uint64_t T = triangles->count / 3;
  do {
    if (!HullPlanes_compute(&planes, vertices, triangles) || !HullPlanes_excess(&planes, points, count, support)) break;
    if (HullPlanes_max_excess(&planes) <= eps) {
      result = 1;
      break;
    }
    // Principal frame of the vertices.
    double c[3] = {0, 0, 0};
    for (uint64_t v = 0; v < V; ++v) {
      c[0] += vertices->x.data[v];
      c[1] += vertices->y.data[v];
      c[2] += vertices->z.data[v];
    }
    for (int a = 0; a < 3; ++a) c[a] /= static_cast<double>(V);
    double cov[9] = {0};
    for (uint64_t v = 0; v < V; ++v) {
      const double d[3] = {vertices->x.data[v] - c[0], vertices->y.data[v] - c[1], vertices->z.data[v] - c[2]};
      for (int r = 0; r < 3; ++r) {
        for (int q = 0; q < 3; ++q) cov[3 * r + q] += d[r] * d[q];
      }
    }
    for (double& e : cov) e /= static_cast<double>(V);
    double values[3], vectors[9], axes[3][3];
    Hull_symmetric_eigen(cov, values, vectors);
    // The eigenvectors lie in the columns of the matrix; axes holds them as rows.
    for (int a = 0; a < 3; ++a) {
      for (int r = 0; r < 3; ++r) axes[a][r] = vectors[3 * r + a];
    }
    // First scales: a least-squares match of each face's required push.
    double S[3][3] = {{0.02, 0, 0}, {0, 0.02, 0}, {0, 0, 0.02}};
    // The 0.02 on the diagonal, matched by 0.02 added to rhs, draws the scales towards 1 and keeps
    // the system solvable when no face looks along an axis. A single face across axis 0 with F = 1
    // and excess 0.5 gives 1.52 / 1.02 = 1.49 there and 0.02 / 0.02 = 1 on the others.
    double rhs[3] = {0, 0, 0};
    for (uint64_t t = 0; t < T; ++t) {
      const double* n = planes.normal + 3 * t;
      if (n[0] == 0 && n[1] == 0 && n[2] == 0) continue;
      const double F = planes.offset[t] - Array3d_dot(n, c);
      if (!(F > 0)) continue;
      double w[3];
      for (int a = 0; a < 3; ++a) {
        const double na = Array3d_dot(n, axes[a]);
        w[a] = na * na;
      }
      const double r = (F + planes.excess[t]) / F;
      for (int i = 0; i < 3; ++i) {
        rhs[i] += r * w[i];
        for (int j = 0; j < 3; ++j) S[i][j] += w[i] * w[j];
      }
    }
    for (double& v : rhs) v += 0.02;
    double s[3] = {1, 1, 1};
    const double det = Det3(S);
    if (std::fabs(det) > 1e-300) {
      // Cramer's rule: column k is replaced by the right-hand side.
      for (int k = 0; k < 3; ++k) {
        double m[3][3];
        std::memcpy(m, S, sizeof(m));
        for (int i = 0; i < 3; ++i) m[i][k] = rhs[i];
        s[k] = Det3(m) / det;
      }
    }
    for (double& v : s) v = v >= 1 ? v : 1;  // NaN as well
    // With an index in use and too many point-triangle pairs the search is left out, and the
    // least-squares scales stand.
    if (!support || static_cast<double>(count) * static_cast<double>(T) <= 6.4e7) {
      if (!VolumeSearch(points, count, support, &planes, c, axes, s)) break;
    }
    // Scaled planes: the face's own plane becomes m . (p - c) = 1.
    if (!HullPlanes_compute(&scaled, vertices, triangles)) break;
    // HullPlanes_compute was called for its buffers, count and cleared excesses; its normals and
    // offsets are replaced here.
    for (uint64_t t = 0; t < T; ++t) {
      double* n = planes.normal + 3 * t;
      double* m = scaled.normal + 3 * t;
      const double F = planes.offset[t] - Array3d_dot(n, c);
      // A face without a plane, or one the centroid is not inside of, keeps m and its offset at
      // zero, so no point can exceed it.
      m[0] = m[1] = m[2] = 0;
      if ((n[0] != 0 || n[1] != 0 || n[2] != 0) && F > 0) {
        for (int a = 0; a < 3; ++a) {
          const double f = Array3d_dot(n, axes[a]) / s[a] / F;
          for (int r = 0; r < 3; ++r) m[r] += f * axes[a][r];
        }
      }
      scaled.offset[t] = Array3d_dot(m, c);
    }
    // The largest m . (p - c); only positive values matter for lambda.
    if (!HullPlanes_excess(&scaled, points, count, support)) break;
    // This is the even growth the stretched hull still needs, and it may be below 1: scales (1.5,
    // 1.2, 1) with lambda 0.8 come out as 1.2, 0.96 and 0.8.
    double lambda = HullPlanes_max_excess(&scaled);
    if (!(lambda > 0)) break;
    // The surplus puts the faces slightly past the farthest point, where rounding to float could
    // otherwise leave it outside.
    lambda *= 1.000001;
    for (uint64_t v = 0; v < V; ++v) {
      const double d[3] = {vertices->x.data[v] - c[0], vertices->y.data[v] - c[1], vertices->z.data[v] - c[2]};
      double p[3] = {c[0], c[1], c[2]};
      for (int a = 0; a < 3; ++a) {
        const double f = s[a] * lambda * Array3d_dot(d, axes[a]);
        for (int r = 0; r < 3; ++r) p[r] += f * axes[a][r];
      }
      vertices->x.data[v] = static_cast<float>(p[0]);
      vertices->y.data[v] = static_cast<float>(p[1]);
      vertices->z.data[v] = static_cast<float>(p[2]);
    }
    // Check, and grow uniformly about the centroid while points stay out.
    for (int growth = 0; growth < 4 && !result; ++growth) {
      if (!HullPlanes_compute(&planes, vertices, triangles) || !HullPlanes_excess(&planes, points, count, support))
        break;
      const double L = HullPlanes_max_excess(&planes);
      if (L <= eps) {
        result = 1;
        break;
      }
      double D = DBL_MAX;
      for (uint64_t t = 0; t < T; ++t) {
        const double d = planes.offset[t] - Array3d_dot(planes.normal + 3 * t, c);
        D = d < D ? d : D;
      }
      if (!(D > 0)) break;
      float A = 0;
      for (uint64_t v = 0; v < V; ++v) {
        A = std::fmax(A, std::fabs(vertices->x.data[v]));
        A = std::fmax(A, std::fabs(vertices->y.data[v]));
        A = std::fmax(A, std::fabs(vertices->z.data[v]));
      }
      // The nearest face moves out by L plus a rounding allowance, and farther faces by more: with
      // D = 2 and L = 0.1 the factor is 1.05. c is still the centroid, as the stretch was made
      // about it.
      const double factor = (static_cast<double>(A) * 0x1p-23 + L) / D + 1.0;
      for (uint64_t v = 0; v < V; ++v) {
        vertices->x.data[v] = static_cast<float>(c[0] + (vertices->x.data[v] - c[0]) * factor);
        vertices->y.data[v] = static_cast<float>(c[1] + (vertices->y.data[v] - c[1]) * factor);
        vertices->z.data[v] = static_cast<float>(c[2] + (vertices->z.data[v] - c[2]) * factor);
      }
    }
  } while (false);
  HullPlanes_free(&planes);
  HullPlanes_free(&scaled);
  return result;
}

// The list's own hull vertices, when it has one; the list is kept otherwise.
void ReduceToHull(HullPoint** list, uint64_t* count) {
  // A convex hull holds a set of points exactly when it holds the vertices of that set's own hull,
  // so the inner points can go. The list is overwritten from the front, and positions in it
  // change.
  VectorArray pts, hv;
  IntArray ht;
  VectorArray_init(&pts);
  VectorArray_init(&hv);
  PodArray_init(AsPod(&ht));
  if (VectorArray_resize(&pts, *count)) {
    for (uint64_t i = 0; i < *count; ++i) {
      pts.x.data[i] = (*list)[i].x;
      pts.y.data[i] = (*list)[i].y;
      pts.z.data[i] = (*list)[i].z;
    }
    if (ConvexHull_build(&pts, 0, HULL_SEED_EXTREMES, nullptr, &hv, &ht)) {
      const uint64_t n = hv.x.count;
      for (uint64_t i = 0; i < n; ++i) (*list)[i] = HullPoint{hv.x.data[i], hv.y.data[i], hv.z.data[i], kHullNone};
      *count = n;
    }
  }
  VectorArray_free(&pts);
  VectorArray_free(&hv);
  PodArray_free(AsPod(&ht));
}
}  // namespace

// Reads the environment until a non-zero mode is stored; later changes to the variable go
// unnoticed. Threads that race here work out the value separately, and relaxed order is enough
// because no other data hangs on it.
int HullFit_mode() {
  int mode = g_fit_mode.load(std::memory_order_relaxed);
  if (mode != 0) return mode;
  // Exact, case-sensitive values; anything else is the default.
  mode = kHullFitDefault;
  if (Os_env_equals("BRIM_HULL_CAPPED_FIT", "affine")) mode = kHullFitAffine;
  if (Os_env_equals("BRIM_HULL_CAPPED_FIT", "inscribed")) mode = kHullFitInscribed;
  g_fit_mode.store(mode, std::memory_order_relaxed);
  return mode;
}

int HullFit_run(const HullFitInput* in, VectorArray* vertices, IntArray* triangles) {
  if (in->point_count == 0 && !in->support) return 1;
  const int mode = HullFit_mode();
  // The hull stays as it was given, and that counts as success.
  if (mode == kHullFitInscribed) return 1;
  const uint64_t V = vertices->x.count;
  // The hull's present vertices join the points, so the fit has to keep them inside too; lambda
  // below 1 could otherwise pull the hull in past them.
  uint64_t count = in->point_count + V;
  HeapScope scratch;
  HullPoint* list = scratch.alloc_array<HullPoint>(count);
  if (!list) return 0;
  if (in->point_count) std::memcpy(list, in->points, in->point_count * sizeof(HullPoint));
  for (uint64_t v = 0; v < V; ++v) {
    list[in->point_count + v] = HullPoint{vertices->x.data[v], vertices->y.data[v], vertices->z.data[v], kHullNone};
  }
  const double T = static_cast<double>(triangles->count / 3);
  const SupportIndex* support = in->support;
  SupportIndex local;
  std::memset(static_cast<void*>(&local), 0, sizeof(local));
  // With 1000 triangles, 50000 points are scanned directly and 100000 get an index. If the index
  // cannot be had, the scan is used after all.
  if (!support && T * static_cast<double>(count) > 6.4e7) {
    float* soa = scratch.alloc_array<float>(3 * count);
    if (soa) {
      for (uint64_t i = 0; i < count; ++i) {
        soa[i] = list[i].x;
        soa[count + i] = list[i].y;
        soa[2 * count + i] = list[i].z;
      }
      if (SupportIndex_build(&local, soa, soa + count, soa + 2 * count, count)) support = &local;
    }
  }
  if (mode == kHullFitDefault) {
    // HullFit_push stops above 8e6 point-triangle pairs. With 3000 triangles, 5000 points would be
    // 15e6 pairs, but 2000 hull vertices make 6e6. Above 3906 triangles even 2048 points are too
    // many, so the reduction is not tried.
    if (count > 2048 && T * 2048 <= 8e6) ReduceToHull(&list, &count);
    HullFit_push(list, count, support, in->eps_outside, vertices, triangles);
  }
  // The push reports nothing; AffineFit measures what it left and returns at once if the points
  // are already held.
  const int result = AffineFit(list, count, support, in->eps_outside, vertices, triangles);
  SupportIndex_free(&local);
  return result;
}

}  // namespace brim
