// One attribute carried from a source curve set onto a result: copied
// wholesale, taken from the closest location on the source's segments, or
// from the nearest source element.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "curves/builders/curve_builders.h"
#include "spatial/bvh_query/bvh_query.h"
#include "spatial/kdtree/kdtree.h"

namespace brim {

namespace {

constexpr uint32_t kTransferLeafSize = 16;

uint64_t DomainCount(const Curves* c, uint32_t domain) {
  return domain == kCurvesDomainPoint ? Curves_point_count(c) : Curves_curve_count(c);
}

// Query or source positions of a domain: the points, or one centroid per
// curve.
int DomainPositions(const Curves* c, uint32_t domain, VectorArray* out) {
  if (domain == kCurvesDomainPoint) return VectorArray_copy(&c->positions, out);
  return Curves_curve_centroids(out, c);
}

// Owns the four segment arrays until the tree takes them; the destructor covers the paths where it
// does not.
struct Segments {
  IntArray starts{}, ends{}, curves{};
  FloatArray radii{};
  ~Segments() {
    PodArray_free(AsPod(&starts));
    PodArray_free(AsPod(&ends));
    PodArray_free(AsPod(&curves));
    PodArray_free(AsPod(&radii));
  }
};

}  // namespace

int Curves_curve_centroids(VectorArray* out, const Curves* c) {
  if (!out || !c) return 0;
  const uint64_t k = Curves_curve_count(c);
  if (!VectorArray_resize(out, k)) return 0;
  for (uint64_t i = 0; i < k; ++i) {
    uint64_t f = 0, e = 0;
    // Summed in double so that long curves far from the origin lose little precision.
    double s[3] = {0, 0, 0};
    if (Curves_point_range(c, i, &f, &e)) {
      for (uint64_t p = f; p < e; ++p) {
        s[0] += c->positions.x.data[p];
        s[1] += c->positions.y.data[p];
        s[2] += c->positions.z.data[p];
      }
    }
    // A curve without points leaves f and e at 0, and the factor 0 then yields the origin.
    const double inv = e > f ? 1.0 / static_cast<double>(e - f) : 0.0;
    VectorArray_set(
        out, i, Vec3{static_cast<float>(s[0] * inv), static_cast<float>(s[1] * inv), static_cast<float>(s[2] * inv)});
  }
  return 1;
}

void Curves_build_segment_bvh(const Curves* c, Bvh* bvh, const BvhBuildOptions* options) {
  if (!bvh) return;
  Segments s;
  const uint64_t points = Curves_point_count(c);
  const uint64_t k = Curves_curve_count(c);
  auto radius = [&](uint64_t p) { return p < c->radius.count ? c->radius.data[p] : 1.0f; };
  auto push = [&](uint64_t a, uint64_t b, uint64_t j) {
    return IntArray_push(&s.starts, static_cast<int32_t>(a)) && IntArray_push(&s.ends, static_cast<int32_t>(b)) &&
           IntArray_push(&s.curves, static_cast<int32_t>(j)) &&
           FloatArray_push(&s.radii, 0.5f * std::max(radius(a), radius(b)));
  };
  bool ok = true;
  // Each curve gives one segment per pair of neighbours, and a closed one adds last to first:
  // closed points 4 to 6 give 4-5, 5-6 and 6-4. A failed push ends the loops and clears the tree
  // instead of building a partial one.
  for (uint64_t j = 0; ok && j < k && points; ++j) {
    const uint64_t f = static_cast<uint32_t>(c->offsets.data[j]);
    const uint64_t e = static_cast<uint32_t>(c->offsets.data[j + 1]);
    // Curves with fewer than two points, or with offsets past the point array, contribute no
    // segment.
    if (!(f + 1 < e && e <= points)) continue;
    for (uint64_t p = f; ok && p + 1 < e; ++p) ok = push(p, p + 1, j);
    // A closed curve of two points gets no closing segment, as it would only repeat the first one
    // backwards.
    if (ok && Curves_is_closed(c, j) && e - f > 2) ok = push(e - 1, f, j);
  }
  if (!ok || s.starts.count == 0) {
    Bvh_clear(bvh);
    return;
  }
  // The tree takes the four arrays over.
  Bvh_build_segments(bvh, c, &s.starts, &s.ends, &s.radii, &s.curves, options);
  // The members are emptied after the handover; otherwise the destructor would free arrays that
  // the tree now owns.
  s.starts = s.ends = s.curves = IntArray{};
  s.radii = FloatArray{};
}

int Curves_segment_attribute_value(const AttributeEntry* e, const Bvh* bvh, uint32_t s, Vec3 p, AttributeValue* out) {
  if (!e || !bvh || !out || s >= bvh->segment_start.count || s >= bvh->segment_end.count) return 0;
  if (e->domain == kCurvesDomainCurve) {
    if (s >= bvh->segment_curve.count) return 0;
    return Attribute_get_value(e, static_cast<uint32_t>(bvh->segment_curve.data[s]), out);
  }
  if (e->domain != kCurvesDomainPoint || !bvh->curves) return 0;
  const VectorArray* pos = &bvh->curves->positions;
  const uint32_t ia = static_cast<uint32_t>(bvh->segment_start.data[s]);
  const uint32_t ib = static_cast<uint32_t>(bvh->segment_end.data[s]);
  const Vec3 a = VectorArray_get(pos, ia);
  const Vec3 ab = Vec3_sub(VectorArray_get(pos, ib), a);
  const float l2 = Vec3_dot(ab, ab);
  // Projects p onto the segment and clamps to its ends; a segment without length takes its start.
  // With a at x = 0, b at x = 4 and p at x = 3, t is 0.75, and float values 10 and 20 blend to
  // 17.5.
  const float t = l2 <= 1e-20f ? 0.0f : std::fmin(std::fmax(Vec3_dot(Vec3_sub(p, a), ab) / l2, 0.0f), 1.0f);
  AttributeValue va, vb;
  if (!Attribute_get_value(e, ia, &va) || !Attribute_get_value(e, ib, &vb)) return 0;
  const float u = 1.0f - t;
  *out = va;
  switch (e->type) {
    case kAttributeBool:
    case kAttributeInt64:
      // Flags and 64-bit integers are not blended. At the exact middle the end point wins.
      if (t >= u) *out = vb;
      break;
    case kAttributeFloat: {
      const float fa = static_cast<float>(va.payload.d), fb = static_cast<float>(vb.payload.d);
      out->payload.d = static_cast<double>(fa * u + fb * t);
      break;
    }
    default:
      for (int k = 0; k < 4; ++k) out->payload.f[k] = va.payload.f[k] * u + vb.payload.f[k] * t;
      break;
  }
  return 1;
}

int Curves_transfer_attribute_entry(Curves* dst, const Curves* src, const AttributeEntry* e,
                                    const CurveTransferOptions* options) {
  if (!dst || !src || !e || (e->domain != kCurvesDomainCurve && e->domain != kCurvesDomainPoint)) return 0;
  if (dst == src) {
    // The destination attribute is the source entry itself: zeroing or
    // growing it would destroy what is being read. Read from a copy.
    Curves copy;
    Curves_init(&copy);
    // The entry is looked up again in the copy, because e still points into the set about to be
    // written. The nested call sees two different sets, so the recursion goes one level deep.
    const AttributeEntry* ce =
        Curves_copy(src, &copy) ? AttributeTable_find_hash(&copy.attributes, e->name_hash, e->domain) : nullptr;
    const int ok = ce && Curves_transfer_attribute_entry(dst, &copy, ce, options);
    Curves_free(&copy);
    return ok;
  }
  const int32_t mode = options ? options->mode : 0;
  const float max_distance = options ? options->max_distance : 0.0f;
  const uint32_t domain = e->domain;
  const uint64_t n = DomainCount(dst, domain);
  AttributeEntry* r = AttributeTable_find_hash(&dst->attributes, e->name_hash, domain);
  // An attribute with the same type and component count is kept and at most resized, so its old
  // values can survive under a distance limit.
  if (r && r->type == e->type && r->components == e->components) {
    if (r->count != n && !Attribute_resize(r, n)) return 0;
  } else {
    r = AttributeTable_add_by_hash(&dst->attributes, e->name_hash, e->type, domain, n, e->components);
    if (!r) return 0;
  }
  // With a limit the old values have to stay, since elements without a source in range are skipped
  // below. Without one, zero is what an element that finds no source ends up with.
  if (!(max_distance > 0.0f)) Attribute_zero(r);

  // Equal counts are taken to mean matching elements, so the data is copied by index and
  // max_distance plays no part. Modes 2 and 3 skip this shortcut even when the counts match.
  if ((mode == 0 || mode == 1) && r->count == e->count && DomainCount(src, domain) == n) {
    if (n && e->data) std::memcpy(r->data, e->data, n * Attribute_element_size(e->type, e->components));
    r->version = Attribute_version_next(r->version);
    return 1;
  }
  VectorArray queries;
  VectorArray_init(&queries);
  if (!DomainPositions(dst, domain, &queries) || VectorArray_length(&queries) != n) {
    VectorArray_free(&queries);
    return 0;
  }
  int ok = 1;
  // Closest location needs segments, so mode 0 falls back to the nearest element when the source
  // has no curves. For a curve attribute the query is the centroid of each destination curve, and
  // the segment hit supplies its curve's value.
  if (mode == 2 || (mode == 0 && Curves_curve_count(src) > 0)) {
    BvhBuildOptions build;
    BvhBuildOptions_init(&build);
    build.leaf_size = kTransferLeafSize;
    Bvh tree;
    Bvh_init(&tree);
    Curves_build_segment_bvh(src, &tree, &build);
    ClosestHits hits = Bvh_closest_points(&tree, &queries, max_distance > 0.0f ? max_distance : -1.0f);
    for (uint64_t i = 0; i < hits.count && i < n; ++i) {
      // An element without a hit keeps what it has: zero, or its old value under a limit.
      if (!hits.found.data[i] || hits.primitive.data[i] < 0) continue;
      const Vec3 at = VectorArray_get(&hits.point, i);
      AttributeValue v;
      // A failed write is remembered in ok but does not stop the loop, so the remaining elements
      // are still filled.
      if (Curves_segment_attribute_value(e, &tree, static_cast<uint32_t>(hits.primitive.data[i]), at, &v) &&
          !Attribute_set_value(r, i, v))
        ok = 0;
    }
    ClosestHits_free(&hits);
    Bvh_free(&tree);
  } else {
    VectorArray sources;
    VectorArray_init(&sources);
    // The neighbour index is used directly as an index into e, so there must be exactly one source
    // position per attribute entry.
    if (!DomainPositions(src, domain, &sources) || VectorArray_length(&sources) != e->count) {
      VectorArray_free(&sources);
      VectorArray_free(&queries);
      return 0;
    }
    KdTree tree;
    KdTree_init(&tree);
    KdTree_build(&tree, &sources, kTransferLeafSize);
    KdNeighbors near;
    KdNeighbors_init(&near);
    // Distances are requested only when there is a limit to test, and they are read only in that
    // case.
    const int want = max_distance > 0.0f;
    KdTree_nearest_each(&tree, &queries, nullptr, want, &near);
    for (uint64_t i = 0; i < n && i < near.indices.count; ++i) {
      const int32_t k = near.indices.data[i];
      if (k < 0) continue;
      if (want && !(near.distances.data[i] <= max_distance)) continue;
      AttributeValue v;
      if (Attribute_get_value(e, static_cast<uint64_t>(k), &v) && !Attribute_set_value(r, i, v)) ok = 0;
    }
    KdNeighbors_free(&near);
    KdTree_free(&tree);
    VectorArray_free(&sources);
  }
  VectorArray_free(&queries);
  return ok;
}

}  // namespace brim
