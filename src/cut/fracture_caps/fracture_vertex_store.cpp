// The worker's stamped vertex map and the constructors of the vertex kinds.
#include <algorithm>
#include <cstring>

#include "cut/fracture_caps/fracture_caps.h"
#include "cut/power_cell/power_cell.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {
constexpr uint64_t kInitialSlots = 2048;
constexpr uint64_t kGrowFromEmpty = 64;
constexpr uint32_t kEmptyValue = 0xFFFFFFFFu;
constexpr uint64_t kSiteBits = 0xFFFFFull;
constexpr double kPierceLow = -0.05;
constexpr double kPierceHigh = 1.05;

// The kind sits in the high bits of key0, so vertices of different kinds stay apart in the one map
// while their payload fits below the shift.
inline uint64_t kind_key(uint64_t kind) { return kind << kFractureKindShift; }

// The mask replaces a modulo and works only when slots is a power of two; 2048 slots give the mask
// 2047. Both starting sizes are powers of two and growth doubles them.
inline uint64_t slot_of(uint64_t key0, uint64_t key1, uint64_t slots) {
  return Hash_fmix64(key0 * kHashK2 ^ key1) & (slots - 1);
}

// Grows a stamp array (new entries zeroed) and a companion array.
template <class T>
int grow_pair(uint32_t** stamps, T** other, uint64_t* capacity, uint64_t need, bool zero_other) {
  // A null stamp array is allocated even when need is 0. Old contents are dropped rather than
  // copied, so the caller has to restart its stamp counter after growth.
  if (need <= *capacity && *stamps) return 1;
  uint32_t* s = static_cast<uint32_t*>(Heap_calloc_array(need ? need : 1, sizeof(uint32_t)));
  T* o = other ? static_cast<T*>(zero_other ? Heap_calloc_array(need ? need : 1, sizeof(T))
                                            : Heap_alloc_array(need ? need : 1, sizeof(T)))
               : nullptr;
  // Both new arrays must exist before an old one is released, so a failure leaves the caller's
  // arrays and capacity as they were.
  if (!s || (other && !o)) {
    Heap_free(s);
    Heap_free(o);
    return 0;
  }
  Heap_free(*stamps);
  *stamps = s;
  if (other) {
    Heap_free(*other);
    *other = o;
  }
  *capacity = need;
  return 1;
}

// Compares in order, so the same sites listed differently count as different. The edge and
// triangle constructors sort their sites before they look up.
bool same_sites(const FractureVertex& v, const uint32_t* sites, uint32_t count) {
  if (v.site_count != count) return false;
  for (uint32_t i = 0; i < count; ++i)
    if (v.sites[i] != sites[i]) return false;
  return true;
}

// Power distance of x to site s: squared distance minus the site's weight. At distance 2 from a
// site of weight 1 it is 4 - 1 = 3. Two sites share a boundary where their values are equal.
double point_power(const PowerDiagram* d, const double* x, uint32_t s) {
  const double* p = d->sites + 3 * uint64_t{s};
  const double dx = x[0] - p[0], dy = x[1] - p[1], dz = x[2] - p[2];
  return dx * dx + dy * dy + dz * dz - d->weights[s];
}

}  // namespace

// Replaces the table with an empty one of the given size, a power of two; entries are not carried
// over. Keys and values stay uninitialised because a slot is read only when its stamp matches, and
// zeroed stamps never match the starting stamp 1. On failure the old table is untouched.
int FractureVertexMap_reserve(FractureVertexMap* m, uint64_t slots) {
  uint64_t* keys = static_cast<uint64_t*>(Heap_alloc_array(2 * slots, sizeof(uint64_t)));
  uint32_t* values = static_cast<uint32_t*>(Heap_alloc_array(slots, sizeof(uint32_t)));
  uint32_t* stamps = static_cast<uint32_t*>(Heap_calloc_array(slots, sizeof(uint32_t)));
  if (!keys || !values || !stamps) {
    Heap_free(keys);
    Heap_free(values);
    Heap_free(stamps);
    return 0;
  }
  Heap_free(m->keys);
  Heap_free(m->values);
  Heap_free(m->stamps);
  m->keys = keys;
  m->values = values;
  m->stamps = stamps;
  m->slots = slots;
  m->live = 0;
  m->stamp = 1;
  return 1;
}

// Linear probing over slots stamped with the current generation. The returned pointer leads into
// the values array, so it holds only until a later insertion grows the table. A new entry contains
// kEmptyValue, and the caller must store the vertex id through the pointer. Null means growth
// failed.
uint32_t* FractureVertexMap_find_or_insert(FractureWorker* w, uint64_t key0, uint64_t key1, const uint32_t* sites,
                                           uint32_t site_count, int32_t* is_new) {
  FractureVertexMap* m = &w->map;
  // Keeps the table at most half full, so each probe meets a free slot and ends. With 64 slots the
  // 32nd entry still fits, as 2 * 31 + 2 = 64; the next call needs 66 and doubles the table to
  // 128.
  if (m->slots < 2 * m->live + 2) {
    FractureVertexMap grown;
    std::memset(&grown, 0, sizeof grown);
    if (!FractureVertexMap_reserve(&grown, m->slots ? 2 * m->slots : kGrowFromEmpty)) return nullptr;
    for (uint64_t i = 0; i < m->slots; ++i) {
      // Entries of earlier generations are left behind. The survivors are already distinct, so
      // they are placed in the first free slot without comparing keys.
      if (m->stamps[i] != m->stamp) continue;
      uint64_t s = slot_of(m->keys[2 * i], m->keys[2 * i + 1], grown.slots);
      while (grown.stamps[s] == grown.stamp) s = (s + 1) & (grown.slots - 1);
      grown.stamps[s] = grown.stamp;
      grown.keys[2 * s] = m->keys[2 * i];
      grown.keys[2 * s + 1] = m->keys[2 * i + 1];
      grown.values[s] = m->values[i];
      ++grown.live;
    }
    Heap_free(m->keys);
    Heap_free(m->values);
    Heap_free(m->stamps);
    *m = grown;
  }
  uint64_t s = slot_of(key0, key1, m->slots);
  while (m->stamps[s] == m->stamp) {
    if (m->keys[2 * s] == key0 && m->keys[2 * s + 1] == key1) {
      // Sites 5 and 1048581 agree in their low 20 bits, so their keys can be equal. An entry
      // without a vertex yet has no site list to compare and matches on its key alone. On a
      // mismatch the probe moves on, so one key can occupy several slots.
      const uint32_t v = m->values[s];
      // Keys keep 20 bits of a site id: equal keys from different sites
      // are told apart by the vertex's own site list.
      if (!sites || v == kEmptyValue || v >= w->vertex_count || same_sites(w->vertices[v], sites, site_count)) {
        *is_new = 0;
        return &m->values[s];
      }
    }
    s = (s + 1) & (m->slots - 1);
  }
  m->stamps[s] = m->stamp;
  m->keys[2 * s] = key0;
  m->keys[2 * s + 1] = key1;
  m->values[s] = kEmptyValue;
  ++m->live;
  *is_new = 1;
  return &m->values[s];
}

// Appends a zeroed vertex and returns its index, or -1 when memory runs out or the index would
// leave the int32_t range. The array may move while growing, so pointers and references to
// vertices must be taken again after this call.
int32_t FractureWorker_new_vertex(FractureWorker* w) {
  if (w->vertex_count >= 0x7FFFFFFFu) return -1;
  if (!Heap_reserve_doubling(&w->vertices, &w->vertex_capacity, w->vertex_count + 1)) return -1;
  FractureVertex& v = w->vertices[w->vertex_count];
  std::memset(&v, 0, sizeof v);
  v.output_index = -1;
  return static_cast<int32_t>(w->vertex_count++);
}

// Prepares the worker for another shell and must run before the vertex constructors. Old marks are
// invalidated by advancing stamps instead of clearing arrays, and counts return to 0 while the
// buffers are kept for reuse.
int FractureWorker_begin_shell(FractureWorker* w, const FractureShell* shell) {
  if (shell->point_count > w->point_capacity) {
    Heap_free(w->point_vertex);
    Heap_free(w->point_stamps);
    Heap_free(w->inside_stamps);
    Heap_free(w->inside_flags);
    const uint64_t n = shell->point_count;
    w->point_vertex = static_cast<uint32_t*>(Heap_alloc_array(n, sizeof(uint32_t)));
    w->point_stamps = static_cast<uint32_t*>(Heap_calloc_array(n, sizeof(uint32_t)));
    w->inside_stamps = static_cast<uint32_t*>(Heap_calloc_array(n, sizeof(uint32_t)));
    w->inside_flags = static_cast<uint8_t*>(Heap_alloc_array(n, 1));
    // The new stamp arrays hold zeros, so the counters restart with them; the bump of point_stamp
    // below makes it 1 and leaves no point marked.
    w->point_stamp = w->inside_stamp = 0;
    if (!w->point_vertex || !w->point_stamps || !w->inside_stamps || !w->inside_flags) {
      // Capacity 0 sends the next shell that has points through this branch again, where whatever
      // was allocated this time is released first.
      w->point_capacity = 0;
      return 0;
    }
    w->point_capacity = n;
  }
  if (shell->triangle_count > w->triangle_capacity || !w->triangle_stamps) {
    if (!grow_pair<uint8_t>(&w->triangle_stamps, nullptr, &w->triangle_capacity, shell->triangle_count, false)) {
      w->triangle_capacity = 0;
      return 0;
    }
    w->triangle_stamp = 0;
  }
  if (shell->site_count > w->member_capacity || !w->member_stamps) {
    if (!grow_pair<uint8_t>(&w->member_stamps, nullptr, &w->member_capacity, shell->site_count, false)) {
      w->member_capacity = 0;
      return 0;
    }
    w->member_stamp = 0;
  }
  FractureStamp_bump(w->point_stamps, w->point_capacity, &w->point_stamp);
  FractureStamp_bump(w->triangle_stamps, w->triangle_capacity, &w->triangle_stamp);
  FractureStamp_bump(w->member_stamps, w->member_capacity, &w->member_stamp);
  w->vertex_count = 0;
  w->candidate_count = 0;
  w->segment_count = 0;
  w->pierce_count = 0;
  w->triangle_count = 0;
  w->facet_count = 0;
  // A rebuilt map already starts empty at stamp 1, so only a map that is kept needs the bump and
  // the live count reset. A map that grew for an earlier shell keeps its size.
  if (w->map.slots < kInitialSlots) return FractureVertexMap_reserve(&w->map, kInitialSlots);
  FractureStamp_bump(w->map.stamps, w->map.slots, &w->map.stamp);
  w->map.live = 0;
  return 1;
}

// Shell points bypass the hash map: point_vertex is indexed directly by p and is valid only while
// its stamp is current. The first request creates the vertex, and later ones for the same shell
// return the same id. Such a vertex lists no sites.
int32_t FractureWorker_source_vertex(FractureWorker* w, const FractureShell* shell, uint32_t p) {
  if (w->point_stamps[p] == w->point_stamp) return static_cast<int32_t>(w->point_vertex[p]);
  const int32_t id = FractureWorker_new_vertex(w);
  if (id < 0) return -1;
  FractureVertex& v = w->vertices[id];
  v.key0 = kind_key(kFractureVertexShellPoint);
  v.key1 = p;
  v.x = shell->warped[3 * uint64_t{p}];
  v.y = shell->warped[3 * uint64_t{p} + 1];
  v.z = shell->warped[3 * uint64_t{p} + 2];
  v.kind = kFractureVertexShellPoint;
  v.source = p;
  w->point_stamps[p] = w->point_stamp;
  w->point_vertex[p] = static_cast<uint32_t>(id);
  return id;
}

// Finds or creates the point where shell edge e crosses the boundary between sites a and b. The
// sites are ordered first, so (a, b) and (b, a) give the same vertex and neighbouring pieces share
// it. Returns -1 on failure.
int32_t FractureWorker_edge_vertex(FractureWorker* w, const FractureShell* shell, uint32_t e, uint32_t a,
                                   uint32_t b) {
  const uint32_t s1 = std::min(a, b), s2 = std::max(a, b);
  const uint64_t key0 = kind_key(kFractureVertexShellEdge) + e;
  const uint64_t key1 = (uint64_t{s1} << 32) | s2;
  const uint32_t sites[2] = {s1, s2};
  int32_t fresh;
  uint32_t* slot = FractureVertexMap_find_or_insert(w, key0, key1, sites, 2, &fresh);
  if (!slot) return -1;
  // An entry still empty belongs to a call that claimed the key and then could not create its
  // vertex; repeating the request in this shell fails as well.
  if (!fresh) return *slot == kEmptyValue ? -1 : static_cast<int32_t>(*slot);
  const PowerDiagram* d = &shell->diagram;
  const double* p = shell->warped + 3 * uint64_t{shell->edge_ends[2 * uint64_t{e}]};
  const double* q = shell->warped + 3 * uint64_t{shell->edge_ends[2 * uint64_t{e} + 1]};
  // The squared terms in x cancel when two powers are subtracted, so the difference is linear
  // along the edge and one interpolation finds its zero. With gp = 1 and gq = -3, t = 1 / 4.
  const double gp = point_power(d, p, s1) - point_power(d, p, s2);
  const double gq = point_power(d, q, s1) - point_power(d, q, s2);
  // Equal differences give no unique crossing, so the midpoint is taken and the division by zero
  // avoided. The clamp below keeps the point on the edge when both differences have the same sign.
  double t = gp - gq == 0 ? 0.5 : gp / (gp - gq);
  t = std::clamp(t, 0.0, 1.0);
  const int32_t id = FractureWorker_new_vertex(w);
  if (id < 0) return -1;
  *slot = static_cast<uint32_t>(id);  // vertex growth leaves the map alone
  FractureVertex& v = w->vertices[id];
  v.key0 = key0;
  v.key1 = key1;
  v.x = p[0] + (q[0] - p[0]) * t;
  v.y = p[1] + (q[1] - p[1]) * t;
  v.z = p[2] + (q[2] - p[2]) * t;
  v.sites[0] = s1;
  v.sites[1] = s2;
  v.site_count = 2;
  v.kind = kFractureVertexShellEdge;
  v.source = e;
  v.t = static_cast<float>(t);
  const double x[3] = {v.x, v.y, v.z};
  // At the crossing both sites have the same power, so one stored value stands for either;
  // Fracture_vertex_power hands it out for both.
  v.power = point_power(d, x, s1);
  return id;
}

// Finds or creates the point of triangle t where sites c, p and q have equal power. va and vb are
// the ends of the segment being cut, and fa and fb are the values there that the fallback
// interpolates to zero.
int32_t FractureWorker_triangle_vertex(FractureWorker* w, const FractureShell* shell, uint32_t t, uint32_t c,
                                       uint32_t p, uint32_t q, uint32_t va, uint32_t vb, double fa, double fb) {
  uint32_t s[3] = {c, p, q};
  std::sort(s, s + 3);
  // Only the smallest site is cut to 20 bits, to leave room for the triangle index above it; the
  // other two fit whole in key1. The full list passed along settles any clash.
  const uint64_t key0 = kind_key(kFractureVertexTriangle) + (uint64_t{t} << 20) + (s[0] & kSiteBits);
  const uint64_t key1 = (uint64_t{s[1]} << 32) | s[2];
  int32_t fresh;
  uint32_t* slot = FractureVertexMap_find_or_insert(w, key0, key1, s, 3, &fresh);
  if (!slot) return -1;
  if (!fresh) return *slot == kEmptyValue ? -1 : static_cast<int32_t>(*slot);
  const PowerDiagram* d = &shell->diagram;
  const double* plane = shell->planes + 4 * uint64_t{t};
  double n1[3], n2[3], o1, o2, x[3];
  const double* p0 = d->sites + 3 * uint64_t{s[0]};
  const double* p1 = d->sites + 3 * uint64_t{s[1]};
  const double* p2 = d->sites + 3 * uint64_t{s[2]};
  for (int k = 0; k < 3; ++k) {
    // Equal power at two sites means (p1 - p0) . x is half the difference of |p|^2 - weight, which
    // is a plane. The triangle's plane and two such planes meet in the wanted point.
    n1[k] = p1[k] - p0[k];
    n2[k] = p2[k] - p0[k];
  }
  o1 = 0.5 * (d->lifted[s[1]] - d->lifted[s[0]]);
  o2 = 0.5 * (d->lifted[s[2]] - d->lifted[s[0]]);
  // Copies, not references: the new vertex created further down may move the array.
  const FractureVertex A = w->vertices[va];
  const FractureVertex B = w->vertices[vb];
  const double e[3] = {B.x - A.x, B.y - A.y, B.z - A.z};
  bool ok = Planes3_intersect(plane, plane[3], n1, o1, n2, o2, x) != 0;
  const double len2 = e[0] * e[0] + e[1] * e[1] + e[2] * e[2];
  if (ok && len2 != 0) {
    // r is the position of the solution along A to B, 0 at A and 1 at B. A little overshoot is
    // accepted as rounding; a solution farther out comes from nearly parallel planes or a poor cut
    // and is replaced. A segment of zero length has no direction to measure along and skips the
    // test.
    const double r = ((x[0] - A.x) * e[0] + (x[1] - A.y) * e[1] + (x[2] - A.z) * e[2]) / len2;
    ok = r > kPierceLow && r < kPierceHigh;
  }
  if (!ok) {
    // Fallback on the segment itself: fa = 2 and fb = -2 give u = 0.5, the middle. Equal values
    // also give the middle, and the clamp keeps the point between the ends.
    double u = fa - fb == 0 ? 0.5 : fa / (fa - fb);
    u = std::clamp(u, 0.0, 1.0);
    x[0] = A.x + e[0] * u;
    x[1] = A.y + e[1] * u;
    x[2] = A.z + e[2] * u;
  }
  const int32_t id = FractureWorker_new_vertex(w);
  if (id < 0) return -1;
  *slot = static_cast<uint32_t>(id);
  FractureVertex& v = w->vertices[id];
  v.key0 = key0;
  v.key1 = key1;
  v.x = x[0], v.y = x[1], v.z = x[2];
  v.sites[0] = s[0], v.sites[1] = s[1], v.sites[2] = s[2];
  v.site_count = 3;
  v.kind = kFractureVertexTriangle;
  v.source = t;
  Fracture_triangle_barycentric(shell, t, x, &v.bary[0], &v.bary[1]);
  v.power = point_power(d, x, s[0]);
  return id;
}

// Finds or creates the vertex for a corner of a power cell, identified by its four ids. They are
// used in the order given, so a corner reached from several cells is shared only if its ids arrive
// in the same order.
int32_t FractureWorker_corner_vertex(FractureWorker* w, const PowerDiagram* d, const PowerCellVertex* c) {
  const uint32_t* g = c->ids;
  // Three ids take 20 bits each, at bits 40, 20 and 0, and the fourth goes whole into key1.
  const uint64_t key0 = kind_key(kFractureVertexCellCorner) + ((g[0] & kSiteBits) << 40) + ((g[1] & kSiteBits) << 20) +
                        (g[2] & kSiteBits);
  const uint64_t key1 = g[3];
  int32_t fresh;
  uint32_t* slot = FractureVertexMap_find_or_insert(w, key0, key1, g, 4, &fresh);
  if (!slot) return -1;
  if (!fresh) return *slot == kEmptyValue ? -1 : static_cast<int32_t>(*slot);
  const int32_t id = FractureWorker_new_vertex(w);
  if (id < 0) return -1;
  *slot = static_cast<uint32_t>(id);
  FractureVertex& v = w->vertices[id];
  v.key0 = key0;
  v.key1 = key1;
  v.x = c->x, v.y = c->y, v.z = c->z;
  for (int k = 0; k < 4; ++k) v.sites[k] = g[k];
  v.site_count = 4;
  v.kind = kFractureVertexCellCorner;
  const double x[3] = {c->x, c->y, c->z};
  v.power = 0;
  // Ids from site_count upwards are not sites and have no power. The first real site supplies the
  // value, which the other sites meeting at the corner share; with none the power stays 0.
  for (int k = 0; k < 4; ++k)
    if (g[k] < d->site_count) {
      v.power = point_power(d, x, g[k]);
      break;
    }
  return id;
}

// A listed site gets the stored value rather than a fresh one, so the sites meeting at a vertex
// compare as exactly equal there instead of differing by rounding.
double Fracture_vertex_power(const PowerDiagram* d, const FractureVertex* v, uint32_t site) {
  for (uint32_t k = 0; k < v->site_count; ++k)
    if (v->sites[k] == site) return v->power;
  const double x[3] = {v->x, v->y, v->z};
  return point_power(d, x, site);
}

// Solves x - P0 = u * e1 + v * e2 through dot products with both edges. u weighs P1, v weighs P2,
// and P0 has the remaining 1 - u - v. A point slightly off the plane gets the coordinates of its
// projection.
void Fracture_triangle_barycentric(const FractureShell* shell, uint32_t t, const double x[3], float* u, float* v) {
  const double* P0 = shell->warped + 3 * uint64_t{shell->corners[3 * uint64_t{t}]};
  const double* P1 = shell->warped + 3 * uint64_t{shell->corners[3 * uint64_t{t} + 1]};
  const double* P2 = shell->warped + 3 * uint64_t{shell->corners[3 * uint64_t{t} + 2]};
  double e1[3], e2[3], r[3];
  for (int k = 0; k < 3; ++k) {
    e1[k] = P1[k] - P0[k];
    e2[k] = P2[k] - P0[k];
    r[k] = x[k] - P0[k];
  }
  const double a = e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2];
  const double b = e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2];
  const double h = e2[0] * e1[0] + e2[1] * e1[1] + e2[2] * e1[2];
  const double det = a * b - h * h;
  // A triangle without area has no unique solution, so the centroid's weights are used.
  if (det == 0) {
    *u = *v = static_cast<float>(1.0 / 3.0);
    return;
  }
  const double r1 = r[0] * e1[0] + r[1] * e1[1] + r[2] * e1[2];
  const double r2 = r[0] * e2[0] + r[1] * e2[1] + r[2] * e2[2];
  *u = static_cast<float>((r1 * a - r2 * h) / det);
  *v = static_cast<float>((r2 * b - r1 * h) / det);
}

}  // namespace brim
