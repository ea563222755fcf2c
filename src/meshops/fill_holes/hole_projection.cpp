// Projecting one boundary loop onto its best-fit plane: near-duplicate
// points dropped, plane from the points' covariance, orientation from the
// loop's winding, and the checks that keep a hopeless loop open.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "meshops/fill_holes/fill_holes.h"
#include "meshops/hole_cdt/hole_cdt.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Whether two rim edges of the projection cross properly. The edges are
// swept in order of their smallest u, so only pairs whose u-ranges overlap
// are compared; that gives the answer of comparing every pair.
bool Rim_self_crosses(const double* u, const double* v, uint64_t n) {
  // Sorts the edges by smallest u and compares each with those starting before it ends, stopping
  // at the first crossing.
  HeapScope scope;
  uint32_t* order = scope.alloc_array<uint32_t>(n);
  double* lo = scope.alloc_array<double>(n);
  if (!order || !lo) return true;  // no memory: treat as unusable
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t j = i + 1 < n ? i + 1 : 0;
    order[i] = static_cast<uint32_t>(i);
    lo[i] = std::min(u[i], u[j]);
  }
  // The index breaks ties, giving the sort one definite order.
  std::sort(order, order + n, [lo](uint32_t a, uint32_t b) { return lo[a] != lo[b] ? lo[a] < lo[b] : a < b; });
  for (uint64_t x = 0; x < n; ++x) {
    const uint64_t i = order[x], i1 = i + 1 < n ? i + 1 : 0;
    const double hi = std::max(u[i], u[i1]);
    const double vlo = std::min(v[i], v[i1]), vhi = std::max(v[i], v[i1]);
    const double a[2] = {u[i], v[i]}, b[2] = {u[i1], v[i1]};
    // Starts are sorted, so once one lies beyond hi the rest do too.
    for (uint64_t y = x + 1; y < n && lo[order[y]] <= hi; ++y) {
      const uint64_t j = order[y], j1 = j + 1 < n ? j + 1 : 0;
      if (j == i1 || j1 == i) continue;  // neighbours share a point
      // Edges whose v-ranges are apart can't cross, which spares the exact test.
      if (std::max(v[j], v[j1]) < vlo || std::min(v[j], v[j1]) > vhi) continue;
      const double c[2] = {u[j], v[j]}, d[2] = {u[j1], v[j1]};
      if (HoleCdt_segments_cross(a, b, c, d)) return true;
    }
  }
  return false;
}

double Length3(const double a[3]) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

}  // namespace

// Longest side of the bounding box, used to make the merge tolerance relative to the mesh. An
// empty mesh, or one with no extent, gives 1.0 so that the tolerance stays above zero.
double FillHoles_mesh_scale(const Geometry* geometry) {
  const uint64_t n = Geometry_point_count(geometry);
  if (n == 0 || !geometry->positions.x.data) return 1.0;
  const VectorArray& p = geometry->positions;
  float lo[3] = {p.x.data[0], p.y.data[0], p.z.data[0]}, hi[3] = {lo[0], lo[1], lo[2]};
  for (uint64_t i = 1; i < n; ++i) {
    const float c[3] = {p.x.data[i], p.y.data[i], p.z.data[i]};
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], c[k]), hi[k] = std::max(hi[k], c[k]);
  }
  const double side = std::max({static_cast<double>(hi[0]) - lo[0], static_cast<double>(hi[1]) - lo[1],
                                static_cast<double>(hi[2]) - lo[2]});
  return side > 0.0 ? side : 1.0;
}

// Diagonalises a symmetric matrix by Jacobi rotations, working on a copy. Eigenvector k is column
// k of vectors, paired with values[k]; the values are not sorted.
void Sym3_eigen_jacobi(const double m[3][3], double values[3], double vectors[3][3]) {
  double a[3][3];
  std::memcpy(a, m, sizeof(a));
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) vectors[r][c] = r == c ? 1.0 : 0.0;
  // The cap bounds the work, because the threshold below is absolute and a matrix with large
  // entries may not get under it.
  for (int rotation = 0; rotation < 32; ++rotation) {
    const double a01 = std::fabs(a[0][1]), a02 = std::fabs(a[0][2]), a12 = std::fabs(a[1][2]);
    if (a01 < 1e-15 && a02 < 1e-15 && a12 < 1e-15) break;
    int p, q;
    // Each rotation removes the largest off-diagonal entry.
    if (a12 > a01 && a12 > a02)
      p = 1, q = 2;
    else if (a02 > a01)
      p = 0, q = 2;
    else
      p = 0, q = 1;
    // This angle makes a[p][q] zero. With both diagonal entries 2 and a[p][q] = 1, theta is pi / 4
    // and the diagonal becomes 1 and 3.
    const double theta = 0.5 * std::atan2(2.0 * a[p][q], a[q][q] - a[p][p]);
    const double c = std::cos(theta), s = std::sin(theta);
    const double app = a[p][p], aqq = a[q][q], apq = a[p][q];
    a[p][p] = c * c * app - 2.0 * c * s * apq + s * s * aqq;
    a[q][q] = s * s * app + 2.0 * c * s * apq + c * c * aqq;
    a[p][q] = a[q][p] = 0.0;
    // The three indices add up to 3, so this is the remaining one: p = 0, q = 2 gives 1.
    const int r = 3 - p - q;
    const double arp = a[r][p], arq = a[r][q];
    a[r][p] = a[p][r] = c * arp - s * arq;
    a[r][q] = a[q][r] = s * arp + c * arq;
    // The same rotation is applied to the columns of vectors, which keeps them matched to the
    // diagonal.
    for (int k = 0; k < 3; ++k) {
      const double vp = vectors[k][p], vq = vectors[k][q];
      vectors[k][p] = c * vp - s * vq;
      vectors[k][q] = c * vq + s * vp;
    }
  }
  for (int k = 0; k < 3; ++k) values[k] = a[k][k];
}

void HoleProjection_free(HoleProjection* projection) {
  if (!projection) return;
  Heap_free(projection->points);
  Heap_free(projection->u);
  Heap_free(projection->v);
  // Zeroing leaves no stale pointers or count behind in the struct.
  std::memset(static_cast<void*>(projection), 0, sizeof(*projection));
}

// Turns a loop of point indices into a counter-clockwise 2D rim with its plane. On success out
// owns the points, u and v arrays until HoleProjection_free; on failure it stays zeroed.
int HoleProjection_project(const Geometry* geometry, const uint32_t* points, uint64_t count,
                           const FillHolesOptions* options, double scale, HoleProjection* out) {
  if (!out) return 0;
  std::memset(static_cast<void*>(out), 0, sizeof(*out));
  if (!geometry || !points || count < 3 || !options || count > options->max_loop_points) return 0;
  if (!(options->merge_distance > 0.0) && !(scale > 0.0)) scale = FillHoles_mesh_scale(geometry);
  // Without a merge distance the tolerance follows the mesh: a scale of 100 gives 1e-8.
  const double tol = options->merge_distance > 0.0 ? options->merge_distance : 1e-10 * scale;
  const double tol2 = tol * tol;
  const uint64_t np = Geometry_point_count(geometry);
  const VectorArray& pos = geometry->positions;

  HeapScope scope;
  int32_t* kept = scope.alloc_array<int32_t>(count);
  double* px = scope.alloc_array<double>(count);
  double* py = scope.alloc_array<double>(count);
  double* pz = scope.alloc_array<double>(count);
  double* u = scope.alloc_array<double>(count);
  double* v = scope.alloc_array<double>(count);
  if (!kept || !px || !py || !pz || !u || !v) return 0;

  // Collapse runs of near-coincident points.
  uint64_t n = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (points[i] >= np) return 0;
    const double x = pos.x.data[points[i]], y = pos.y.data[points[i]], z = pos.z.data[points[i]];
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return 0;
    if (n > 0) {
      const double dx = x - px[n - 1], dy = y - py[n - 1], dz = z - pz[n - 1];
      // The comparison is with the last kept point, so a run of tiny steps can't collapse without
      // limit. With a tolerance of 1 and points at 0, 0.6 and 1.2, the middle one goes and 1.2
      // stays.
      if (dx * dx + dy * dy + dz * dz <= tol2) continue;
    }
    kept[n] = static_cast<int32_t>(points[i]);
    px[n] = x, py[n] = y, pz[n] = z;
    ++n;
  }
  if (n > 1) {
    const double dx = px[n - 1] - px[0], dy = py[n - 1] - py[0], dz = pz[n - 1] - pz[0];
    // The loop is closed, so its last point may also coincide with the first.
    if (dx * dx + dy * dy + dz * dz <= tol2) --n;
  }
  if (n < 3) return 0;

  // Best-fit plane: the covariance's direction of least spread.
  double c[3] = {0, 0, 0};
  for (uint64_t i = 0; i < n; ++i) c[0] += px[i], c[1] += py[i], c[2] += pz[i];
  for (double& k : c) k /= static_cast<double>(n);
  double cov[3][3] = {};
  for (uint64_t i = 0; i < n; ++i) {
    const double d[3] = {px[i] - c[0], py[i] - c[1], pz[i] - c[2]};
    // The sums aren't divided by n; that scales the eigenvalues but leaves their order and
    // directions alone.
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) cov[r][k] += d[r] * d[k];
  }
  double values[3], vectors[3][3];
  Sym3_eigen_jacobi(cov, values, vectors);
  int least = 0;
  for (int k = 1; k < 3; ++k)
    if (values[k] < values[least]) least = k;
  double nrm[3] = {vectors[0][least], vectors[1][least], vectors[2][least]};
  const double nlen = Length3(nrm);
  if (!(nlen > 1e-30)) return 0;
  for (double& k : nrm) k /= nlen;

  // Face the normal along the loop's winding (Newell, in float).
  float newell[3] = {0, 0, 0};
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t j = i + 1 < n ? i + 1 : 0;
    const float xi = static_cast<float>(px[i]), yi = static_cast<float>(py[i]), zi = static_cast<float>(pz[i]);
    const float xj = static_cast<float>(px[j]), yj = static_cast<float>(py[j]), zj = static_cast<float>(pz[j]);
    // An eigenvector's sign is arbitrary, so the winding has to supply it. These sums give a
    // vector along the loop's area normal, and a negative dot product below flips nrm.
    newell[0] += (yi - yj) * (zi + zj);
    newell[1] += (zi - zj) * (xi + xj);
    newell[2] += (xi - xj) * (yi + yj);
  }
  if (newell[0] * nrm[0] + newell[1] * nrm[1] + newell[2] * nrm[2] < 0.0)
    for (double& k : nrm) k = -k;

  // In-plane axes, right-handed with the normal.
  double a[3];
  // Crosses the normal with the x axis, or with the y axis when the normal is nearly along x. The
  // result's length is then at least about 0.43, well away from zero.
  if (std::fabs(nrm[0]) < 0.9)
    a[0] = 0.0, a[1] = -nrm[2], a[2] = nrm[1];
  else
    a[0] = -nrm[2], a[1] = 0.0, a[2] = nrm[0];
  const double alen = Length3(a);
  if (!(alen > 1e-30)) return 0;
  for (double& k : a) k /= alen;
  // b is normal x a, so a, b and the normal form a right-handed frame and a loop that winds around
  // the normal runs counter-clockwise in (u, v).
  double b[3] = {nrm[1] * a[2] - nrm[2] * a[1], nrm[2] * a[0] - nrm[0] * a[2], nrm[0] * a[1] - nrm[1] * a[0]};
  const double blen = Length3(b);
  if (!(blen > 1e-30)) return 0;
  for (double& k : b) k /= blen;

  for (uint64_t i = 0; i < n; ++i) {
    const double d[3] = {px[i] - c[0], py[i] - c[1], pz[i] - c[2]};
    u[i] = d[0] * a[0] + d[1] * a[1] + d[2] * a[2];
    v[i] = d[0] * b[0] + d[1] * b[1] + d[2] * b[2];
  }
  double area = 0.0;
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t j = i + 1 < n ? i + 1 : 0;
    // Shoelace sum, twice the signed area and positive for a counter-clockwise loop; the unit
    // square adds up to 2 and is halved below.
    area += u[i] * v[j] - u[j] * v[i];
  }
  area *= 0.5;
  if (!std::isfinite(area) || std::fabs(area) < options->min_area) return 0;
  if (area < 0.0) {
    // Entry i of the three arrays describes the same rim point, so they have to be reversed
    // together.
    std::reverse(kept, kept + n);
    std::reverse(u, u + n);
    std::reverse(v, v + n);
    area = -area;
    for (double& k : nrm) k = -k;
  }
  // Nothing has been handed to out yet, so giving up here still leaves it zeroed.
  if (Rim_self_crosses(u, v, n)) return 0;

  // keep takes these buffers out of the scope, which would otherwise release them on return. They
  // were allocated for count entries, of which the first n are filled.
  out->points = scope.keep(kept);
  out->u = scope.keep(u);
  out->v = scope.keep(v);
  out->count = n;
  out->area = area;
  for (int k = 0; k < 3; ++k) {
    out->normal[k] = static_cast<float>(nrm[k]);
    out->centroid[k] = static_cast<float>(c[k]);
    out->u_axis[k] = static_cast<float>(a[k]);
    out->v_axis[k] = static_cast<float>(b[k]);
  }
  out->valid = 1;
  return 1;
}

}  // namespace brim
