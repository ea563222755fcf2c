// Named attributes onto a scheduled slice result by barycentric weights in
// the source triangle each face came from.
#include <cmath>
#include <cstring>

#include "cut/slice/slice.h"
#include "runtime/attributes/attributes.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Carries named attributes from a source triangle mesh to its sliced result. The labels from the
// scheduled slice give each result face its source triangle plus one; caps have labels of 0 or
// below and receive nothing from a triangle. Slice_transfer_attributes finds the triangle for each
// point, face or corner, gets weights from Triangle_barycentric and mixes the three source values
// in Blend3. Slice_can_cut_fast is the matching test beforehand, since edge attributes have no
// mapping here.
constexpr double kSmallestNormal = 2.2250738585072014e-308;
constexpr double kOnEdge = 1e-6;
constexpr uint32_t kSeamType = kAttributeInt64;

// Relies on the float types having consecutive type numbers.
bool IsFloatType(uint32_t type) { return type >= kAttributeFloat && type <= kAttributeFloat4; }

AttributeEntry* AddLike(Geometry* out, const AttributeEntry* src, uint64_t count) {
  return src->name ? AttributeTable_add(&out->attributes, src->name, src->type, src->domain, count, src->components)
                   : AttributeTable_add_by_hash(&out->attributes, src->name_hash, src->type, src->domain, count,
                                                src->components);
}

// Element j of dst from the three source elements under weights w.
void Blend3(AttributeEntry* dst, const AttributeEntry* src, uint64_t j, const uint64_t idx[3], const double w[3],
            uint64_t size) {
  uint8_t* out = static_cast<uint8_t*>(dst->data) + j * size;
  const uint8_t* s[3];
  for (int k = 0; k < 3; ++k) s[k] = static_cast<const uint8_t*>(src->data) + idx[k] * size;
  if (IsFloatType(src->type)) {
    for (uint64_t c = 0; c < size / sizeof(float); ++c) {
      float a, b, d;
      std::memcpy(&a, s[0] + c * 4, 4);
      std::memcpy(&b, s[1] + c * 4, 4);
      std::memcpy(&d, s[2] + c * 4, 4);
      // Written as offsets from the first value, so three equal values come back exactly. Values
      // 2, 4 and 6 with weights 0.5, 0.25 and 0.25 give 2 + 0.5 + 1 = 3.5.
      const float v = static_cast<float>(double(a) + (double(b) - a) * w[1] + (double(d) - a) * w[2]);
      std::memcpy(out + c * 4, &v, 4);
    }
    return;
  }
  // Other types, such as integers and flags, cannot be averaged, so the element with the largest
  // weight is copied whole. On a tie the lower corner wins.
  int best = 0;
  for (int k = 1; k < 3; ++k) {
    if (w[k] > w[best]) best = k;
  }
  std::memcpy(out, s[best], size);
}

}  // namespace

// Weights of p in triangle t, computed from cross products projected on the triangle's normal, so
// a point slightly off the plane is in effect projected onto it. The results lie in 0 to 1 and add
// up to 1.
void Triangle_barycentric(const Geometry* g, uint64_t t, Vec3 p, double out[3]) {
  const Vec3 a = VectorArray_get(&g->positions, g->corner_points.data[3 * t]);
  const Vec3 b = VectorArray_get(&g->positions, g->corner_points.data[3 * t + 1]);
  const Vec3 c = VectorArray_get(&g->positions, g->corner_points.data[3 * t + 2]);
  const double e1[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
  const double e2[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
  const double q[3] = {double(p.x) - a.x, double(p.y) - a.y, double(p.z) - a.z};
  auto cross = [](const double* u, const double* v, double* r) {
    r[0] = u[1] * v[2] - u[2] * v[1];
    r[1] = u[2] * v[0] - u[0] * v[2];
    r[2] = u[0] * v[1] - u[1] * v[0];
  };
  double n[3], qe2[3], e1q[3];
  cross(e1, e2, n);
  const double nn = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
  // A triangle without usable area would divide by zero; the first corner then takes full weight.
  if (!(nn > kSmallestNormal)) {
    out[0] = 1, out[1] = 0, out[2] = 0;
    return;
  }
  cross(q, e2, qe2);
  cross(e1, q, e1q);
  double beta = (qe2[0] * n[0] + qe2[1] * n[1] + qe2[2] * n[2]) / nn;
  double gamma = (e1q[0] * n[0] + e1q[1] * n[1] + e1q[2] * n[2]) / nn;
  double alpha = 1 - beta - gamma;
  auto clamp = [](double v) { return v < 0 ? 0.0 : (v > 1 ? 1.0 : v); };
  // Points just outside are pulled back to the triangle. Weights 0.7, 0.5 and -0.2 clamp to a sum
  // of 1.2 and become about 0.583, 0.417 and 0. Since the unclamped weights add up to 1, the
  // clamped sum cannot drop to zero.
  alpha = clamp(alpha), beta = clamp(beta), gamma = clamp(gamma);
  const double sum = alpha + beta + gamma;
  out[0] = alpha / sum, out[1] = beta / sum, out[2] = gamma / sum;
}

int Slice_can_cut_fast(const Geometry* g) {
  for (uint64_t i = 0; i < g->attributes.count; ++i) {
    if (g->attributes.entries[i].name_hash != 0 && g->attributes.entries[i].domain == kGeometryDomainEdge) return 0;
  }
  // Source face + 1 has to fit the int32_t labels.
  return Geometry_face_count(g) < kGeometryIndexMax ? 1 : 0;
}

// src must be triangles, and labels must be the tracked ones matching the faces of r. A return of
// 0 can leave some attributes already added to r, so the result is then incomplete.
int Slice_transfer_attributes(Geometry* r, const Geometry* src, const IntArray* labels) {
  const uint64_t points = Geometry_point_count(r), faces = Geometry_face_count(r), corners = Geometry_corner_count(r);
  const uint64_t src_triangles = Geometry_face_count(src);
  HeapScope scope;
  int32_t* source_of = scope.alloc_array<int32_t>(points + 1);
  if (!source_of) return 0;
  for (uint64_t i = 0; i < points; ++i) source_of[i] = -1;
  for (uint64_t f = 0; f < faces && f < labels->count; ++f) {
    if (labels->data[f] <= 0) continue;
    for (int32_t c = r->face_offsets.data[f]; c < r->face_offsets.data[f + 1]; ++c) {
      int32_t& s = source_of[r->corner_points.data[c]];
      // The first labelled face that uses a point decides its source triangle. A point used by
      // caps alone keeps -1 and is skipped later.
      if (s < 0) s = labels->data[f] - 1;
    }
  }
  const uint64_t seam_hash = Attribute_name_hash("uv_seam");
  for (uint64_t a = 0; a < src->attributes.count; ++a) {
    const AttributeEntry* e = &src->attributes.entries[a];
    const uint64_t size = Attribute_element_size(e->type, e->components);
    if (e->name_hash == 0 || size == 0 || !e->data) continue;
    const bool seam = e->name_hash == seam_hash && e->type == kSeamType && e->domain == kGeometryDomainCorner;
    uint64_t count;
    if (e->domain == kGeometryDomainPoint) {
      count = points;
    } else if (e->domain == kGeometryDomainFace) {
      count = faces;
    } else if (e->domain == kGeometryDomainCorner || e->domain == kGeometryDomainCornerAlt) {
      count = corners;
    } else if (e->domain == 8) {
      count = e->count;
    } else {
      continue;
    }
    AttributeEntry* d = AddLike(r, e, count);
    if (!d) return 0;
    // This domain keeps its own element count and is copied as it stands, without looking at the
    // labels.
    if (e->domain == 8) {
      std::memcpy(d->data, e->data, e->count * size);
      continue;
    }
    uint64_t face = 0;
    for (uint64_t i = 0; i < count; ++i) {
      int64_t t = -1;
      Vec3 p{0, 0, 0};
      if (e->domain == kGeometryDomainPoint) {
        t = source_of[i];
        p = VectorArray_get(&r->positions, i);
      } else if (e->domain == kGeometryDomainFace) {
        t = i < labels->count ? int64_t(labels->data[i]) - 1 : -1;
        if (t >= 0 && static_cast<uint64_t>(t) < e->count) {
          std::memcpy(static_cast<uint8_t*>(d->data) + i * size, static_cast<const uint8_t*>(e->data) + t * size, size);
        }
        continue;
      } else {
        while (face + 1 < faces && static_cast<uint64_t>(r->face_offsets.data[face + 1]) <= i) ++face;
        t = face < labels->count ? int64_t(labels->data[face]) - 1 : -1;
        p = VectorArray_get(&r->positions, r->corner_points.data[i]);
      }
      if (t < 0 || static_cast<uint64_t>(t) >= src_triangles) continue;
      double w[3];
      Triangle_barycentric(src, static_cast<uint64_t>(t), p, w);
      uint64_t idx[3];
      for (int k = 0; k < 3; ++k) {
        // Point attributes are read at the triangle's point indices, corner attributes at its
        // corner numbers.
        idx[k] = e->domain == kGeometryDomainPoint ? static_cast<uint32_t>(src->corner_points.data[3 * t + k])
                                                    : static_cast<uint64_t>(3 * t + k);
      }
      // A seam value belongs to the edge from this corner to the next one in the face, so blending
      // by corner would put seams on edges made by the cut. The value is copied only when the
      // result edge lies along a source edge.
      if (seam) {
        const int32_t s = r->face_offsets.data[face], en = r->face_offsets.data[face + 1];
        const uint64_t next = i + 1 < static_cast<uint64_t>(en) ? i + 1 : static_cast<uint64_t>(s);
        double w2[3];
        Triangle_barycentric(src, static_cast<uint64_t>(t), VectorArray_get(&r->positions, r->corner_points.data[next]), w2);
        for (int k = 0; k < 3; ++k) {
          // Source edge k runs from corner k to k + 1, and the corner opposite is k + 2: for k = 1
          // that is corner 0. If both ends have almost no weight there, the result edge lies on
          // edge k.
          const int opposite = (k + 2) % 3;
          if (w[opposite] < kOnEdge && w2[opposite] < kOnEdge) {
            if (idx[k] < e->count) {
              std::memcpy(static_cast<uint8_t*>(d->data) + i * size,
                          static_cast<const uint8_t*>(e->data) + idx[k] * size, size);
            }
            break;
          }
        }
        continue;
      }
      if (idx[0] >= e->count || idx[1] >= e->count || idx[2] >= e->count) continue;
      Blend3(d, e, i, idx, w, size);
    }
  }
  return 1;
}

}  // namespace brim
