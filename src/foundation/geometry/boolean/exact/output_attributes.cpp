// The attribute stage of emission: uvs, colours, normals and named
// attributes of the operands onto the result, read through the corner and
// face origins that emission recorded. A whole-face corner reads its source
// corner; a piece corner interpolates its covering triangle's corners.
//
// Not the rebuild record's carry: values come from several operand meshes
// at once, with per-operand defaults and the first operand deciding an
// attribute's type, which one old-to-new map cannot express.
#include <cmath>
#include <cstring>

#include "foundation/geometry/boolean/exact/gbx_records.h"
#include "foundation/geometry/boolean/solid_bool/solid_bool.h"
#include "geometry/normals/normals.h"

namespace gbx {

namespace {

// Just below 2^63, about 9.223e18, so a double strictly inside the limits can be rounded and cast
// to int64_t without overflow.
constexpr double kInt64Saturate = 9.2e18;
constexpr float kDefaultUv[3] = {0.0f, 0.0f, 0.0f};
constexpr float kDefaultColor[3] = {1.0f, 1.0f, 1.0f};
constexpr float kDefaultNormal[3] = {0.0f, 0.0f, 0.0f};

uint64_t corner_count(const brim::Geometry* g) { return g->corner_points.count; }

// The channel fits g per point or per corner and is switched on.
bool channel_usable(const brim::Geometry* g, const brim::VectorArray& c, uint32_t has) {
  return has && c.count != 0 && (c.count == brim::Geometry_point_count(g) || c.count == corner_count(g));
}

// The channel's value for source corner `corner` of g.
void channel_at(const brim::Geometry* g, const brim::VectorArray& c, uint32_t corner, float out[3]) {
  // The corner count is tested first, so a channel whose length equals both the point and the
  // corner count is read per corner. Otherwise the corner is mapped to its point.
  const uint64_t i = c.count == corner_count(g) ? corner : static_cast<uint32_t>(g->corner_points.data[corner]);
  out[0] = c.x.data[i];
  out[1] = c.y.data[i];
  out[2] = c.z.data[i];
}

uint64_t domain_count(const brim::Geometry* g, uint32_t domain) {
  switch (domain) {
    case brim::kGeometryDomainPoint: return brim::Geometry_point_count(g);
    case brim::kGeometryDomainFace: return brim::Geometry_face_count(g);
    case brim::kGeometryDomainCorner:
    case brim::kGeometryDomainCornerAlt: return corner_count(g);
    default: return 0;
  }
}

bool carried_domain(uint32_t d) {
  return d == brim::kGeometryDomainPoint || d == brim::kGeometryDomainFace || d == brim::kGeometryDomainCorner ||
         d == brim::kGeometryDomainCornerAlt;
}

// An entry that fits its operand: a known type, a carried domain, one value
// per element, data when there are elements.
bool entry_fits(const brim::AttributeEntry& e, const brim::Geometry* g) {
  // A width of 0 marks a type that cannot be carried. The count must match the domain exactly,
  // which lets later code index the data by element without further checks.
  return e.name_hash != 0 && brim::SolidBool_attribute_width(static_cast<int32_t>(e.type)) != 0 &&
         carried_domain(e.domain) && e.count == domain_count(g, e.domain) && (e.count == 0 || e.data);
}

// Value k of element i as a double; not finite reads as 0.
double read_value(const brim::AttributeEntry& e, uint64_t i, int k) {
  double v = 0.0;
  switch (e.type) {
    case brim::kAttributeBool: v = static_cast<const uint8_t*>(e.data)[i] ? 1.0 : 0.0; break;
    // Integers beyond 2^53 in magnitude lose their low bits in a double, so point and corner
    // values of that size are carried rounded.
    case brim::kAttributeInt64: v = static_cast<double>(static_cast<const int64_t*>(e.data)[i]); break;
    case brim::kAttributeFloat: v = static_cast<const float*>(e.data)[i]; break;
    default: {
      const int w = brim::SolidBool_attribute_width(static_cast<int32_t>(e.type));
      // The remaining types hold w packed floats per element: with w = 3, component 1 of element 2
      // is float 7. The scalar cases above ignore k.
      v = static_cast<const float*>(e.data)[i * static_cast<uint64_t>(w) + static_cast<uint64_t>(k)];
    }
  }
  return std::isfinite(v) ? v : 0.0;
}

// The interpolation rule of one channel at an origin.
template <class Read>
void interpolate(const CornerOrigin& o, const float fallback[3], Read read, float out[3]) {
  // A first corner of kNoCorner means that the result corner has no source, so the operand is not
  // consulted at all.
  if (o.corners[0] == kNoCorner) {
    std::memcpy(out, fallback, 3 * sizeof(float));
    return;
  }
  float a[3];
  read(o.operand, o.corners[0], a);
  // A weight of exactly 1 copies the value bit for bit and leaves the other two corners unread.
  if (o.weights[0] == 1.0f) {
    std::memcpy(out, a, sizeof a);
    return;
  }
  float b[3], c[3];
  read(o.operand, o.corners[1], b);
  read(o.operand, o.corners[2], c);
  // The weights are used as they stand, without being normalised: 0.5, 0.25, 0.25 on 0, 4, 8 gives
  // 3.
  for (int k = 0; k < 3; ++k) out[k] = (o.weights[0] * a[k] + o.weights[1] * b[k]) + o.weights[2] * c[k];
}

}  // namespace

// Stores one interpolated element in the entry's own type. n must be the width of that type, and
// values must hold n numbers; the scalar types read only the first.
void write_attribute_element(brim::AttributeEntry* entry, uint64_t index, int n, const double* values) {
  switch (entry->type) {
    case brim::kAttributeBool: static_cast<uint8_t*>(entry->data)[index] = values[0] >= 0.5 ? 1 : 0; return;
    case brim::kAttributeInt64: {
      // std::round takes halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3. A NaN would
      // fail both limit tests and reach the cast, so it must not be passed in; read_value already
      // turns stored ones into 0.
      const double v = values[0];
      int64_t r;
      if (v <= -kInt64Saturate)
        r = INT64_MIN;
      else if (v >= kInt64Saturate)
        r = INT64_MAX;
      else
        r = static_cast<int64_t>(std::round(v));
      static_cast<int64_t*>(entry->data)[index] = r;
      return;
    }
    case brim::kAttributeFloat: static_cast<float*>(entry->data)[index] = static_cast<float>(values[0]); return;
    default:
      for (int k = 0; k < n; ++k)
        static_cast<float*>(entry->data)[index * static_cast<uint64_t>(n) + static_cast<uint64_t>(k)] =
            static_cast<float>(values[k]);
  }
}

namespace {

// A usable channel's entry at a source corner, else the default.
void channel_or_default(const OperandRecord& op, const brim::VectorArray& channel, uint8_t usable, uint32_t corner,
                        const float fallback[3], float out[3]) {
  // The usable flag vouches for the channel's length, so it has to be set before a read;
  // carry_attributes does that for its operands at the start.
  if (!usable || corner == kNoCorner)
    std::memcpy(out, fallback, 3 * sizeof(float));
  else
    channel_at(op.geometry, channel, corner, out);
}

}  // namespace

void Adapter::operand_uv(uint32_t operand, uint32_t corner, float out[3]) const {
  const OperandRecord& op = operands[operand];
  channel_or_default(op, op.geometry->uvs, op.uvs_usable, corner, kDefaultUv, out);
}

void Adapter::operand_color(uint32_t operand, uint32_t corner, float out[3]) const {
  const OperandRecord& op = operands[operand];
  channel_or_default(op, op.geometry->colors, op.colors_usable, corner, kDefaultColor, out);
}

// The operand's own normals come first, then the ones carry_attributes computed for it, then zero.
// Computed normals are indexed by corner directly, as their count was checked against the corner
// count.
void Adapter::operand_normal(uint32_t operand, uint32_t corner, float out[3]) const {
  const OperandRecord& op = operands[operand];
  if (corner != kNoCorner && op.normals_usable) {
    channel_at(op.geometry, op.geometry->normals, corner, out);
  } else if (corner != kNoCorner && op.normals_computed) {
    out[0] = op.corner_normals.x.data[corner];
    out[1] = op.corner_normals.y.data[corner];
    out[2] = op.corner_normals.z.data[corner];
  } else {
    std::memcpy(out, kDefaultNormal, sizeof kDefaultNormal);
  }
}

// Needs one origin per result corner, one face origin per result face and, for each result point,
// the index of a corner whose origin stands for it. Returns false when storage or an entry cannot
// be had; each has_ flag is set only after its channel is filled, so a failed channel is not
// announced.
bool Adapter::carry_attributes(brim::BooleanResult* result, const HeapVector<CornerOrigin>& origins,
                               const HeapVector<FaceOrigin>& faces, const HeapVector<uint32_t>& first_corner) {
  if (!options.transfer_attributes) return true;
  brim::Geometry& out = result->geometry;
  const uint64_t K = origins.size();
  bool any_uv = false, any_color = false, any_normal = false;
  for (OperandRecord& op : operands) {
    const brim::Geometry* g = op.geometry;
    op.normals_usable = channel_usable(g, g->normals, g->has_normals);
    op.uvs_usable = channel_usable(g, g->uvs, g->has_uvs);
    op.colors_usable = channel_usable(g, g->colors, g->has_colors);
    // One operand with the channel is enough to give it to the result. Corners from the others
    // take the default: a coloured operand joined with an uncoloured one leaves the latter's
    // corners white.
    any_uv |= op.uvs_usable != 0;
    any_color |= op.colors_usable != 0;
    any_normal |= op.normals_usable != 0;
  }
  auto fill_channel = [&](brim::VectorArray& channel, const float* fallback, auto read) {
    if (!brim::VectorArray_resize(&channel, K)) return false;
    for (uint64_t i = 0; i < K; ++i) {
      float v[3];
      interpolate(origins[i], fallback, read, v);
      channel.x.data[i] = v[0];
      channel.y.data[i] = v[1];
      channel.z.data[i] = v[2];
    }
    return true;
  };
  if (any_uv) {
    if (!fill_channel(out.uvs, kDefaultUv, [&](uint32_t q, uint32_t c, float* v) { operand_uv(q, c, v); }))
      return false;
    out.has_uvs = 1;
  }
  if (any_color) {
    if (!fill_channel(out.colors, kDefaultColor, [&](uint32_t q, uint32_t c, float* v) { operand_color(q, c, v); }))
      return false;
    out.has_colors = 1;
  }
  if (any_normal && !options.recompute_normals) {
    // Operands without usable normals get computed ones, so that their corners do not end up zero
    // beside the carried normals. Those computed earlier are kept.
    for (OperandRecord& op : operands) {
      if (op.normals_usable || op.normals_computed) continue;
      // The array is overwritten by the next assignment, so its old storage has to be released
      // first.
      brim::VectorArray_free(&op.corner_normals);
      op.corner_normals = brim::MeshOps_corner_normals_default(op.geometry);
      // A result of the wrong length is not trusted; operand_normal then falls back to zero.
      op.normals_computed = op.corner_normals.count == corner_count(op.geometry) && op.corner_normals.count != 0;
    }
    if (!fill_channel(out.normals, kDefaultNormal,
                      [&](uint32_t q, uint32_t c, float* v) { operand_normal(q, c, v); }))
      return false;
    const uint64_t F = faces.size();
    for (uint64_t a = 0; a < F; ++a) {
      const uint32_t b = static_cast<uint32_t>(out.face_offsets.data[a]);
      const uint32_t e = static_cast<uint32_t>(out.face_offsets.data[a + 1]);
      // The first corner decides for the whole face whether it was generated. Faces with fewer
      // than three corners have no plane to take a normal from.
      if (e - b < 3 || origins[b].corners[0] != kNoCorner) continue;
      // A piece of a generated triangle: its own plane's normal.
      auto pos = [&](uint32_t corner, int k) {
        const uint32_t p = static_cast<uint32_t>(out.corner_points.data[corner]);
        return k == 0 ? out.positions.x.data[p] : (k == 1 ? out.positions.y.data[p] : out.positions.z.data[p]);
      };
      const float u[3] = {pos(b + 1, 0) - pos(b, 0), pos(b + 1, 1) - pos(b, 1), pos(b + 1, 2) - pos(b, 2)};
      const float v[3] = {pos(b + 2, 0) - pos(b, 0), pos(b + 2, 1) - pos(b, 1), pos(b + 2, 2) - pos(b, 2)};
      // Cross product of the first two edge vectors from corner b. Its length is left as it is,
      // because the loop over all corners normalises it.
      const float n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      for (uint32_t i = b; i < e; ++i) {
        // The loop below flips reversed corners once more, so the two signs cancel and the face
        // keeps the normal of its own winding. Dropping either flip alone would turn these normals
        // round.
        const float sgn = origins[i].reversed ? -1.0f : 1.0f;
        out.normals.x.data[i] = sgn * n[0];
        out.normals.y.data[i] = sgn * n[1];
        out.normals.z.data[i] = sgn * n[2];
      }
    }
    // Interpolated normals are generally shorter than 1 and still point as in their operand. One
    // factor fixes both: (0, 0, 2) on a reversed corner becomes (0, 0, -1).
    for (uint64_t i = 0; i < K; ++i) {
      const float x = out.normals.x.data[i], y = out.normals.y.data[i], z = out.normals.z.data[i];
      const float s = x * x + y * y + z * z;
      // A zero or NaN squared length fails this test and is stored as a zero normal, which avoids
      // dividing by it.
      if (s > 0.0f) {
        const float f = (origins[i].reversed ? -1.0f : 1.0f) / std::sqrt(s);
        out.normals.x.data[i] = x * f;
        out.normals.y.data[i] = y * f;
        out.normals.z.data[i] = z * f;
      } else {
        out.normals.x.data[i] = out.normals.y.data[i] = out.normals.z.data[i] = 0.0f;
      }
    }
    out.has_normals = 1;
  }

  // Named attributes: the first operand that has one decides its type.
  HeapVector<AttributeSpec> wanted;
  // Attributes are told apart by name hash and domain together, so the same name on points and on
  // faces gives two result attributes. Operand order matters: the first match also fixes the
  // component count.
  for (const OperandRecord& op : operands) {
    const brim::AttributeTable& table = op.geometry->attributes;
    for (uint64_t k = 0; k < table.count; ++k) {
      const brim::AttributeEntry& e = table.entries[k];
      if (!entry_fits(e, op.geometry)) continue;
      AttributeSpec* seen = nullptr;
      for (AttributeSpec& s : wanted)
        if (s.name_hash == e.name_hash && s.domain == static_cast<int32_t>(e.domain)) seen = &s;
      if (seen) {
        // An entry may carry only a hash; the first later operand that knows the name supplies it,
        // while the type stays as decided.
        if (!seen->name && e.name) {
          seen->name = e.name;
          seen->name_length = e.name_length;
        }
        continue;
      }
      wanted.push_back({e.name_hash, static_cast<int32_t>(e.type), static_cast<int32_t>(e.domain),
                       static_cast<int32_t>(e.components), brim::SolidBool_attribute_width(static_cast<int32_t>(e.type)),
                       e.name, e.name_length});
    }
  }
  if (wanted.empty()) return true;
  const uint64_t P = brim::Geometry_point_count(&out), F = faces.size();
  for (const AttributeSpec& s : wanted) {
    // What is neither point nor face is one of the two corner domains, both with K elements.
    const uint64_t n = s.domain == brim::kGeometryDomainPoint ? P : (s.domain == brim::kGeometryDomainFace ? F : K);
    brim::AttributeEntry* e = brim::AttributeTable_add_by_hash(&out.attributes, s.name_hash, static_cast<uint32_t>(s.type),
                                                              static_cast<uint32_t>(s.domain), n,
                                                              static_cast<uint32_t>(s.components));
    if (!e) return false;
    if (s.name && !brim::Attribute_set_name(e, s.name, s.name_length)) return false;
  }
  HeapVector<const brim::AttributeEntry*> source(operands.size());
  for (const AttributeSpec& s : wanted) {
    // Looked up again by hash, so that no entry pointer from the loop above has to survive the
    // adding of further entries.
    brim::AttributeEntry* dst = brim::AttributeTable_find_hash(&out.attributes, s.name_hash, static_cast<uint32_t>(s.domain));
    if (!dst) return false;
    for (size_t j = 0; j < operands.size(); ++j) {
      // source[j] is operand j's entry for this attribute, or null when it has none that fits.
      // Type and component count must match too: if the first operand holds a float and the second
      // an int64 under the same hash, the second contributes nothing and its elements become 0.
      source[j] = nullptr;
      const brim::Geometry* g = operands[j].geometry;
      const brim::AttributeTable& table = g->attributes;
      for (uint64_t k = 0; k < table.count && !source[j]; ++k) {
        const brim::AttributeEntry& e = table.entries[k];
        if (e.name_hash == s.name_hash && static_cast<int32_t>(e.domain) == s.domain && entry_fits(e, g) &&
            static_cast<int32_t>(e.type) == s.type && static_cast<int32_t>(e.components) == s.components)
          source[j] = &e;
      }
    }
    if (s.domain == brim::kGeometryDomainFace) {
      const uint64_t size = brim::Attribute_element_size(static_cast<uint32_t>(s.type), static_cast<uint32_t>(s.components));
      // Faces without a usable source are skipped below, so zeros have to be in place beforehand.
      if (dst->count) std::memset(dst->data, 0, dst->count * size);
      for (uint64_t a = 0; a < F; ++a) {
        const FaceOrigin& fo = faces[a];
        const brim::AttributeEntry* src = fo.operand >= 0 ? source[static_cast<uint32_t>(fo.operand)] : nullptr;
        if (!src || fo.source < 0 || static_cast<uint64_t>(fo.source) >= src->count) continue;
        // Face values are copied as bytes, not interpolated, so large integers keep all their
        // bits. Source and destination elements have the same size because type and component
        // count were matched.
        std::memcpy(static_cast<uint8_t*>(dst->data) + a * size,
                    static_cast<const uint8_t*>(src->data) + static_cast<uint64_t>(fo.source) * size, size);
      }
      continue;
    }
    const bool points = s.domain == brim::kGeometryDomainPoint;
    const uint64_t n = points ? P : K;
    // Room for the widest element; s.width must not exceed 4.
    double values[4];
    for (uint64_t i = 0; i < n; ++i) {
      // A point takes its value from one corner alone, even where faces of several operands meet
      // in it; first_corner decides which.
      const CornerOrigin& o = origins[points ? first_corner[i] : i];
      // Read before the corners are looked at, so the operand index must be valid even for a
      // corner without a source.
      const brim::AttributeEntry* src = source[o.operand];
      for (int k = 0; k < s.width; ++k) {
        double sum = 0.0;
        for (int c = 0; c < 3 && src; ++c) {
          // Skipped corners do not raise the weights of the others, so a corner with no source at
          // all sums to 0 rather than to a channel default.
          if (o.weights[c] == 0.0f || o.corners[c] == kNoCorner) continue;
          const brim::Geometry* g = operands[o.operand].geometry;
          const uint64_t element = points ? static_cast<uint32_t>(g->corner_points.data[o.corners[c]]) : o.corners[c];
          if (element >= src->count) continue;
          // For a bool, weights 0.5, 0.25, 0.25 on true, false, false sum to 0.5, which
          // write_attribute_element stores as 1.
          sum += static_cast<double>(o.weights[c]) * read_value(*src, element, k);
        }
        values[k] = sum;
      }
      write_attribute_element(dst, i, s.width, values);
    }
  }
  return true;
}

}  // namespace gbx
