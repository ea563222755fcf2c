// Incremental quickhull over a strided sample, and the helpers that measure
// and move hulls.
#include <algorithm>
#if defined(__AVX2__)
#include <immintrin.h>
#endif
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "fitting/hull/hull.h"
#include "spatial/bvh_query/bvh_query.h"

namespace brim {
namespace {

// A point counts as outside a face only beyond this signed distance, so
// points on a face or equal to a vertex never become vertices.
constexpr float kOutsideEpsilon = 1e-6f;
constexpr uint64_t kSamplesPerLimit = 64;

struct HullFace {
  uint32_t i[3];
  Vec3 normal;
  float offset;
  std::vector<uint32_t> outside;
  bool alive;
};

inline float Distance(const HullFace& f, Vec3 p) {
  return f.normal.x * p.x + f.normal.y * p.y + f.normal.z * p.z + f.offset;
}

// The vector helpers in line, with their operations in the same order, as
// every new face pays for them.
inline Vec3 Sub(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline Vec3 Scale(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }

inline void Plane(Vec3 a, Vec3 b, Vec3 c, Vec3* normal, float* offset) {
  Vec3 nrm = Cross(Sub(b, a), Sub(c, a));
  const float len = std::sqrt(Dot(nrm, nrm));
  if (len > 1e-20f) nrm = Scale(nrm, 1.0f / len);
  *normal = nrm;
  *offset = -Dot(nrm, a);
}

// Orients a face away from the interior point.
void Face_plane(const Vec3* pts, HullFace* f, Vec3 interior) {
  Plane(pts[f->i[0]], pts[f->i[1]], pts[f->i[2]], &f->normal, &f->offset);
  if (Dot(f->normal, interior) + f->offset > 0) {
    const uint32_t t = f->i[1];
    f->i[1] = f->i[2];
    f->i[2] = t;
    f->normal = Scale(f->normal, -1.0f);
    f->offset = -f->offset;
  }
}

// Index of the face among [first, faces.size()) with the largest signed
// distance above the threshold (earliest on ties), or -1.
int64_t Best_face(const std::vector<HullFace>& faces, size_t first, Vec3 p) {
  int64_t best = -1;
  float best_d = kOutsideEpsilon;
  for (size_t f = first; f < faces.size(); ++f) {
    if (!faces[f].alive) continue;
    const float d = Distance(faces[f], p);
    if (d > best_d) {
      best_d = d;
      best = static_cast<int64_t>(f);
    }
  }
  return best;
}

// The planes of the alive faces in list order, one array per component so
// the visibility scan over all of them runs in vector lanes. A removed face
// leaves a hole whose plane no point is ever beyond (zero normal, offset
// -inf); the holes are squeezed out, in order, once they are a quarter.
// The arrays hold a multiple of kLanes slots, the tail holes too.
class PlaneSlots {
 public:
  static constexpr size_t kLanes = 16;

  void add(uint32_t face, Vec3 n, float d) {
    if (used_ == face_.size()) grow();
    if (slot_of_.size() <= face) slot_of_.resize(face + 1, kNone);
    slot_of_[face] = static_cast<uint32_t>(used_);
    face_[used_] = face;
    nx_[used_] = n.x, ny_[used_] = n.y, nz_[used_] = n.z, d_[used_] = d;
    ++used_;
  }

  // The faces with p beyond their plane by more than the outside margin, in
  // list order.
  void visible(Vec3 p, std::vector<size_t>* out) const {
    out->clear();
    const float* nx = nx_.data();
    const float* ny = ny_.data();
    const float* nz = nz_.data();
    const float* d = d_.data();
#if defined(__AVX2__)
    // The same products and sums in the same order as the scalar form.
    const __m256 px = _mm256_set1_ps(p.x), py = _mm256_set1_ps(p.y), pz = _mm256_set1_ps(p.z);
    const __m256 eps = _mm256_set1_ps(kOutsideEpsilon);
    auto beyond = [&](size_t k) {
      __m256 t = _mm256_mul_ps(_mm256_loadu_ps(nx + k), px);
      t = _mm256_add_ps(t, _mm256_mul_ps(_mm256_loadu_ps(ny + k), py));
      t = _mm256_add_ps(t, _mm256_mul_ps(_mm256_loadu_ps(nz + k), pz));
      t = _mm256_add_ps(t, _mm256_loadu_ps(d + k));
      return static_cast<uint32_t>(_mm256_movemask_ps(_mm256_cmp_ps(t, eps, _CMP_GT_OQ)));
    };
    for (size_t k = 0; k < used_; k += kLanes) {
      uint32_t hits = beyond(k) | beyond(k + 8) << 8;
      while (hits) {
        out->push_back(face_[k + static_cast<size_t>(__builtin_ctz(hits))]);
        hits &= hits - 1;
      }
    }
#else
    for (size_t k = 0; k < used_; k += kLanes) {
      float dist[kLanes];
      for (size_t j = 0; j < kLanes; ++j) dist[j] = nx[k + j] * p.x + ny[k + j] * p.y + nz[k + j] * p.z + d[k + j];
      uint32_t hits = 0;
      for (size_t j = 0; j < kLanes; ++j) hits |= static_cast<uint32_t>(dist[j] > kOutsideEpsilon) << j;
      while (hits) {
        out->push_back(face_[k + static_cast<size_t>(__builtin_ctz(hits))]);
        hits &= hits - 1;
      }
    }
#endif
  }

  void remove(const std::vector<size_t>& faces) {
    for (size_t f : faces) {
      const uint32_t s = slot_of_[f];
      Clear(s);
      slot_of_[f] = kNone;
    }
    holes_ += faces.size();
    if (holes_ * 4 > used_ && used_ > 4 * kLanes) squeeze();
  }

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  void Clear(size_t s) {
    face_[s] = kNone;
    nx_[s] = ny_[s] = nz_[s] = 0.0f;
    d_[s] = -std::numeric_limits<float>::infinity();
  }
  void grow() {
    const size_t n = face_.size() + kLanes;
    face_.resize(n), nx_.resize(n), ny_.resize(n), nz_.resize(n), d_.resize(n);
    for (size_t s = used_; s < n; ++s) Clear(s);
  }
  void squeeze() {
    size_t w = 0;
    for (size_t s = 0; s < used_; ++s) {
      if (face_[s] == kNone) continue;
      face_[w] = face_[s], nx_[w] = nx_[s], ny_[w] = ny_[s], nz_[w] = nz_[s], d_[w] = d_[s];
      slot_of_[face_[w]] = static_cast<uint32_t>(w);
      ++w;
    }
    for (size_t s = w; s < face_.size(); ++s) Clear(s);
    used_ = w;
    holes_ = 0;
  }

  std::vector<uint32_t> face_, slot_of_;
  std::vector<float> nx_, ny_, nz_, d_;
  size_t used_ = 0, holes_ = 0;
};

// Leaves `set` as a newly made set reserved for `keys` keys would be: the
// same capacity, every slot empty. Reuses the slots when the capacity
// matches.
int Fresh_set(EdgeKeySet* set, uint64_t keys) {
  const uint64_t want = keys * 10 / 7 + 8;
  uint64_t cap = 64;
  while (cap < want) cap *= 2;
  if (set->slots && set->capacity == cap) {
    std::fill(set->slots, set->slots + cap, kEdgeKeyEmpty);
    set->live = set->deleted = 0;
    return 1;
  }
  EdgeKeySet_free(set);
  return EdgeKeySet_reserve(set, keys);
}

// The visible faces that hang together with `start` through shared edges,
// in list order. Rounding can put the eye a hair beyond a face far off on
// the other side of the hull (one of a ring of faces on one lattice plane);
// taken in, that face opens a second horizon loop and the new faces overlap
// the old ones with opposite windings, so the hull is no longer closed.
void Keep_connected(const std::vector<HullFace>& faces, size_t start, std::vector<size_t>* visible,
                    std::vector<std::pair<uint64_t, size_t>>* edges, std::vector<size_t>* marks,
                    std::vector<uint8_t>* in) {
  const size_t v_count = visible->size();
  if (v_count < 2) return;
  edges->clear();
  size_t root = v_count;
  for (size_t v = 0; v < v_count; ++v) {
    if ((*visible)[v] == start) root = v;
    const uint32_t* c = faces[(*visible)[v]].i;
    for (int e = 0; e < 3; ++e) edges->push_back({uint64_t{c[e]} | (uint64_t{c[(e + 1) % 3]} << 32), v});
  }
  if (root == v_count) return;
  // Few visible faces as a rule: a plain scan beats sorting their edges.
  const bool sorted = v_count > 24;
  if (sorted) std::sort(edges->begin(), edges->end());
  in->assign(v_count, 0);
  marks->assign(1, root);
  (*in)[root] = 1;
  for (size_t q = 0; q < marks->size(); ++q) {
    const uint32_t* c = faces[(*visible)[(*marks)[q]]].i;
    for (int e = 0; e < 3; ++e) {
      const uint64_t twin = uint64_t{c[(e + 1) % 3]} | (uint64_t{c[e]} << 32);
      size_t hit = v_count;
      if (sorted) {
        const auto it = std::lower_bound(edges->begin(), edges->end(), std::make_pair(twin, size_t{0}));
        if (it != edges->end() && it->first == twin) hit = it->second;
      } else {
        for (const auto& k : *edges)
          if (k.first == twin) {
            hit = k.second;
            break;
          }
      }
      if (hit == v_count || (*in)[hit]) continue;
      (*in)[hit] = 1;
      marks->push_back(hit);
    }
  }
  if (marks->size() == v_count) return;
  size_t w = 0;
  for (size_t v = 0; v < v_count; ++v)
    if ((*in)[v]) (*visible)[w++] = (*visible)[v];
  visible->resize(w);
}

// i * n / m without overflow for any 64-bit n (i < m <= n).
inline uint64_t Sample_index(uint64_t i, uint64_t n, uint64_t m) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(i) * n) / m);
}

int Build(const VectorArray* points, uint32_t limit, VectorArray* out_points, IntArray* out_triangles) {
  const uint64_t n = VectorArray_length(points);
  if (n < 4) return 0;
  // 64-bit: 64 * limit wraps 32 bits from a limit of 2^26 on.
  const uint64_t m = std::min<uint64_t>(n, kSamplesPerLimit * uint64_t{limit});
  if (m < 4) return 0;
  // Spread over the whole input: i * floor(n / m) takes only the first m
  // points when n < 2m, which drops most of the second hull of a merged
  // pair. i * n / m is the same when m divides n.
  std::vector<Vec3> pts(m);
  for (uint64_t i = 0; i < m; ++i) pts[i] = VectorArray_get(points, Sample_index(i, n, m));

  uint64_t start[4];
  if (!Vhacd_initial_simplex(pts.data(), m, start)) return 0;
  Vec3 interior = Vec3_scale(
      Vec3_add(Vec3_add(pts[start[0]], pts[start[1]]), Vec3_add(pts[start[2]], pts[start[3]])), 0.25f);
  std::vector<HullFace> faces;
  // Room for about eight faces per sample point up front: doubling from a
  // small list moves the faces of a large hull several times over (memory
  // not reached is never touched).
  faces.reserve(std::max<size_t>(32, std::min<size_t>(8 * m, size_t{1} << 20)));
  const uint32_t p1 = static_cast<uint32_t>(start[0]), p2 = static_cast<uint32_t>(start[1]);
  const uint32_t p3 = static_cast<uint32_t>(start[2]), p4 = static_cast<uint32_t>(start[3]);
  const uint32_t tets[4][3] = {{p1, p2, p3}, {p1, p4, p2}, {p1, p3, p4}, {p2, p4, p3}};
  for (const auto& t : tets) {
    HullFace f{{t[0], t[1], t[2]}, Vec3{0, 0, 0}, 0.0f, {}, true};
    Face_plane(pts.data(), &f, interior);
    faces.push_back(std::move(f));
  }
  for (uint64_t i = 0; i < m; ++i) {
    if (i == start[0] || i == start[1] || i == start[2] || i == start[3]) continue;
    const int64_t f = Best_face(faces, 0, pts[i]);
    if (f >= 0) faces[static_cast<size_t>(f)].outside.push_back(static_cast<uint32_t>(i));
  }

  EdgeKeySet horizon;
  EdgeKeySet_init(&horizon);
  struct SetGuard {
    EdgeKeySet* s;
    ~SetGuard() { EdgeKeySet_free(s); }
  } guard{&horizon};
  std::vector<size_t> visible;
  std::vector<std::pair<uint64_t, size_t>> edges;
  std::vector<size_t> marks;
  std::vector<uint8_t> in_region;
  PlaneSlots alive;
  for (uint32_t f = 0; f < 4; ++f) alive.add(f, faces[f].normal, faces[f].offset);
  std::vector<uint32_t> orphans;
  // Faces before the cursor have empty outside sets and can never gain
  // points again (orphans only go to new faces), so the scan never goes back.
  size_t cursor = 0;
  for (;;) {
    while (cursor < faces.size() && (!faces[cursor].alive || faces[cursor].outside.empty())) ++cursor;
    if (cursor == faces.size()) break;
    HullFace& face = faces[cursor];
    uint32_t eye = face.outside[0];
    float eye_d = Distance(face, pts[eye]);
    for (uint32_t q : face.outside) {
      const float d = Distance(face, pts[q]);
      if (d > eye_d) {
        eye_d = d;
        eye = q;
      }
    }
    alive.visible(pts[eye], &visible);
    Keep_connected(faces, cursor, &visible, &edges, &marks, &in_region);
    if (visible.empty()) {
      face.outside.clear();
      continue;
    }
    if (!Fresh_set(&horizon, uint64_t{4} * visible.size())) return 0;
    for (size_t v : visible) {
      const uint32_t* c = faces[v].i;
      for (int e = 0; e < 3; ++e) {
        const uint64_t a = c[e], b = c[(e + 1) % 3];
        const uint64_t key = a | (b << 32);
        if (EdgeKeySet_contains(&horizon, key))
          EdgeKeySet_erase(&horizon, key);
        else
          EdgeKeySet_insert(&horizon, b | (a << 32));
      }
    }
    orphans.clear();
    for (size_t v : visible) {
      for (uint32_t q : faces[v].outside)
        if (q != eye) orphans.push_back(q);
      faces[v].alive = false;
      faces[v].outside.clear();
      faces[v].outside.shrink_to_fit();
    }
    alive.remove(visible);
    interior = Vec3_add(Vec3_scale(interior, 0.98f), Vec3_scale(pts[eye], 0.02f));
    const size_t first_new = faces.size();
    for (uint32_t s = 0; s < horizon.capacity; ++s) {
      const uint64_t k = horizon.slots[s];
      if (k == kEdgeKeyEmpty || k == kEdgeKeyDeleted) continue;
      HullFace f{{static_cast<uint32_t>(k & 0xFFFFFFFFu), static_cast<uint32_t>(k >> 32), eye},
                 Vec3{0, 0, 0}, 0.0f, {}, true};
      Face_plane(pts.data(), &f, interior);
      alive.add(static_cast<uint32_t>(faces.size()), f.normal, f.offset);
      faces.push_back(std::move(f));
    }
    for (uint32_t q : orphans) {
      const int64_t f = Best_face(faces, first_new, pts[q]);
      if (f >= 0) faces[static_cast<size_t>(f)].outside.push_back(q);
    }
  }

  std::vector<int32_t> number(m, -1);
  uint64_t tri_count = 0;
  for (const HullFace& f : faces) {
    if (!f.alive) continue;
    ++tri_count;
    for (uint32_t c : f.i) number[c] = 0;
  }
  if (tri_count < 4) return 0;
  int32_t next = 0;
  for (uint64_t i = 0; i < m; ++i)
    if (number[i] == 0) number[i] = next++;
  if (!VectorArray_resize(out_points, static_cast<uint64_t>(next))) return 0;
  if (!PodArray_resize(AsPod(out_triangles), 3 * tri_count)) return 0;
  for (uint64_t i = 0; i < m; ++i)
    if (number[i] >= 0) VectorArray_set(out_points, static_cast<uint64_t>(number[i]), pts[i]);
  uint64_t w = 0;
  for (const HullFace& f : faces) {
    if (!f.alive) continue;
    for (uint32_t c : f.i) out_triangles->data[w++] = number[c];
  }
  return 1;
}

}  // namespace

void Vhacd_plane_from_points(Vec3 a, Vec3 b, Vec3 c, Vec3* normal, float* offset) { Plane(a, b, c, normal, offset); }

int Vhacd_initial_simplex(const Vec3* p, uint64_t count, uint64_t out[4]) {
  if (count < 4) return 0;
  uint64_t lo = 0, hi = 0;
  for (uint64_t i = 1; i < count; ++i) {
    if (p[i].x < p[lo].x) lo = i;
    if (p[i].x > p[hi].x) hi = i;
  }
  if (lo == hi) return 0;
  const Vec3 a = p[lo], ab = Vec3_sub(p[hi], a);
  const float ab2 = Vec3_dot(ab, ab);
  uint64_t third = count;
  float best = -1.0f;
  for (uint64_t i = 0; i < count; ++i) {
    if (i == lo || i == hi) continue;
    const Vec3 ap = Vec3_sub(p[i], a);
    const float t = ab2 > 1e-20f ? Vec3_dot(ap, ab) / ab2 : 0.0f;
    const Vec3 r = Vec3_sub(ap, Vec3_scale(ab, t));
    const float d2 = Vec3_dot(r, r);
    if (d2 > best) {
      best = d2;
      third = i;
    }
  }
  if (third == count || !(best > 1e-16f)) return 0;
  Vec3 nrm = Vec3_cross(ab, Vec3_sub(p[third], a));
  const float len = std::sqrt(Vec3_dot(nrm, nrm));
  if (len > 1e-20f) nrm = Vec3_scale(nrm, 1.0f / len);
  uint64_t fourth = count;
  best = -1.0f;
  for (uint64_t i = 0; i < count; ++i) {
    if (i == lo || i == hi || i == third) continue;
    const float d = std::fabs(Vec3_dot(nrm, Vec3_sub(p[i], a)));
    if (d > best) {
      best = d;
      fourth = i;
    }
  }
  if (fourth == count || !(best > 1e-8f)) return 0;
  out[0] = lo;
  out[1] = hi;
  out[2] = third;
  out[3] = fourth;
  return 1;
}

int Vhacd_convex_hull(const VectorArray* points, uint32_t limit, VectorArray* out_points, IntArray* out_triangles) {
  int ok = 0;
  try {
    ok = points ? Build(points, limit, out_points, out_triangles) : 0;
  } catch (const std::bad_alloc&) {
    ok = 0;
  }
  if (!ok) {
    VectorArray_free(out_points);
    PodArray_free(AsPod(out_triangles));
  }
  return ok;
}

double Vhacd_hull_volume(const VectorArray* points, const IntArray* triangles) {
  const uint64_t n = VectorArray_length(points);
  const uint64_t t = triangles->count / 3;
  if (n == 0 || t == 0) return 0.0;
  const Vec3 c = Vhacd_points_centroid(points);
  double sum = 0.0;
  for (uint64_t k = 0; k < t; ++k) {
    const uint32_t ia = static_cast<uint32_t>(triangles->data[3 * k]);
    const uint32_t ib = static_cast<uint32_t>(triangles->data[3 * k + 1]);
    const uint32_t ic = static_cast<uint32_t>(triangles->data[3 * k + 2]);
    if (ia >= n || ib >= n || ic >= n) continue;
    const Vec3 a = Vec3_sub(VectorArray_get(points, ia), c);
    const Vec3 b = Vec3_sub(VectorArray_get(points, ib), c);
    const Vec3 d = Vec3_sub(VectorArray_get(points, ic), c);
    sum += static_cast<double>(Vec3_dot(a, Vec3_cross(b, d)));
  }
  return sum / 6.0;
}

Vec3 Vhacd_points_centroid(const VectorArray* points) {
  const uint64_t n = VectorArray_length(points);
  if (n == 0) return Vec3{0, 0, 0};
  float sx = 0, sy = 0, sz = 0;
  for (uint64_t i = 0; i < n; ++i) {
    sx += points->x.data[i];
    sy += points->y.data[i];
    sz += points->z.data[i];
  }
  const float inv = 1.0f / static_cast<float>(n);
  return Vec3{sx * inv, sy * inv, sz * inv};
}

void Vhacd_points_bounds(const VectorArray* points, float min[3], float max[3]) {
  const uint64_t n = VectorArray_length(points);
  for (int a = 0; a < 3; ++a) min[a] = max[a] = 0.0f;
  if (n == 0) return;
  Vec3 lo = VectorArray_get(points, 0), hi = lo;
  for (uint64_t i = 1; i < n; ++i) {
    const Vec3 p = VectorArray_get(points, i);
    lo = Vec3_min(lo, p);
    hi = Vec3_max(hi, p);
  }
  min[0] = lo.x, min[1] = lo.y, min[2] = lo.z;
  max[0] = hi.x, max[1] = hi.y, max[2] = hi.z;
}

void Vhacd_shrink_to_mesh(VectorArray* points, const Bvh* tree, float max_distance) {
  if (!tree) return;
  const uint64_t n = VectorArray_length(points);
  for (uint64_t i = 0; i < n; ++i) {
    const Vec3 p = VectorArray_get(points, i);
    const float q[3] = {p.x, p.y, p.z};
    const ClosestHit hit = Bvh_closest_point(tree, q, max_distance);
    if (hit.found) VectorArray_set(points, i, Vec3{hit.point[0], hit.point[1], hit.point[2]});
  }
}

void VhacdHull_init(VhacdHull* h) {
  *h = VhacdHull{};
  VectorArray_init(&h->positions);
  PodArray_init(AsPod(&h->triangles));
  h->alive = 1;
}

void VhacdHull_free(VhacdHull* h) {
  VectorArray_free(&h->positions);
  PodArray_free(AsPod(&h->triangles));
  VhacdHull_init(h);
}

void VhacdHull_measure(VhacdHull* h) {
  const Vec3 c = Vhacd_points_centroid(&h->positions);
  h->centroid[0] = c.x, h->centroid[1] = c.y, h->centroid[2] = c.z;
  Vhacd_points_bounds(&h->positions, h->bounds_min, h->bounds_max);
  h->volume = Vhacd_hull_volume(&h->positions, &h->triangles);
}

}  // namespace brim
