// Named attributes from a source mesh onto a target: copied whole when the
// elements line up, else looked up per target element, interpolated on the
// source's surface or read from the nearest source element. The surface
// hits of a domain are computed once per call and shared by its attributes.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "geometry/topology/edge_topology.h"
#include "meshops/transfer/transfer_internal.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"
#include "spatial/kdtree/kdtree.h"
#include "spatial/triangle_cache/triangle_cache.h"

namespace brim {

namespace {

using transfer::Alignment;
using transfer::Surface;

// Surface hits per attribute domain code (1 points, 3 faces, 4 and 9
// corners), valid for `count` target elements.
struct HitCache {
  int32_t valid[16];
  uint64_t count[16];
  ClosestHits hits[16];
};

// Everything one Transfer_attributes call shares between attributes.
struct Call {
  Geometry* target;
  Geometry* source;
  TransferOptions options;
  Alignment align;
  float limit;
  HitCache cache;
  Surface surface;
  int surface_state;  // 0 not tried, 1 open, -1 unusable
  // strict: a source with triangles whose surface cannot be opened counts
  // as running out of memory instead of falling back to the nearest
  // element. out_of_memory: some step could not get its storage.
  bool strict;
  bool out_of_memory;
};

bool Has_polygon(const Geometry* g) {
  const uint64_t faces = Geometry_face_count(g);
  for (uint64_t f = 0; f < faces; ++f)
    if (g->face_offsets.data[f + 1] - g->face_offsets.data[f] >= 3) return true;
  return false;
}

bool Is_blended(uint32_t type) {
  return type == kAttributeFloat || type == kAttributeFloat2 || type == kAttributeFloat3 || type == kAttributeFloat4;
}

// The face that owns corner c: offsets[f] <= c < offsets[f + 1].
bool Face_of_corner(const Geometry* g, uint32_t c, uint64_t* face) {
  const uint64_t faces = Geometry_face_count(g);
  const int32_t* off = g->face_offsets.data;
  if (faces == 0 || c >= uint32_t(off[faces])) return false;
  uint64_t lo = 0, hi = faces;  // answer in [lo, hi)
  while (hi - lo > 1) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (uint32_t(off[mid]) <= c) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  *face = lo;
  return true;
}

// The source value at triangle t with weights w, written as the raw
// element bytes into out. Integers and bools take the value of the corner
// with the largest weight (ties to the later corner of the middle one).
bool Interpolate_value(const Geometry* source, const AttributeEntry* s, const Surface& surface, uint64_t t,
                       const float w[3], uint8_t* out) {
  const uint64_t size = Attribute_element_size(s->type, s->components);
  const auto* data = static_cast<const uint8_t*>(s->data);
  const bool corners_ok = transfer::Surface_has_corners(surface);
  if (s->domain == kGeometryDomainFace) {
    uint64_t face = 0;
    if (!corners_ok || !Face_of_corner(source, uint32_t(surface.corner_ids->data[3 * t]), &face) || face >= s->count) {
      return false;
    }
    std::memcpy(out, data + face * size, size);
    return true;
  }
  const bool by_corner = s->domain == kGeometryDomainCorner || s->domain == kGeometryDomainCornerAlt;
  if (by_corner && !corners_ok) return false;
  const IntArray* ids = by_corner ? surface.corner_ids : surface.vertex_ids;
  uint64_t at[3];
  for (int k = 0; k < 3; ++k) {
    at[k] = uint32_t(ids->data[3 * t + k]);
    if (at[k] >= s->count) return false;
  }
  if (s->type == kAttributeBool || s->type == kAttributeInt64) {
    const int pick = (w[1] >= w[0] && w[1] >= w[2]) ? 1 : ((w[2] >= w[0] && w[2] >= w[1]) ? 2 : 0);
    std::memcpy(out, data + at[pick] * size, size);
    return true;
  }
  if (!Is_blended(s->type)) return false;
  const uint64_t lanes = size / sizeof(float);
  for (uint64_t c = 0; c < lanes; ++c) {
    float a[3];
    for (int k = 0; k < 3; ++k) std::memcpy(&a[k], data + at[k] * size + c * sizeof(float), sizeof(float));
    const float v = w[0] * a[0] + w[1] * a[1] + w[2] * a[2];
    std::memcpy(out + c * sizeof(float), &v, sizeof(float));
  }
  return true;
}

// Writes value(i, bytes) -> bool into every target element that gets one,
// on the pool; the version moves once per written element, as single
// writes would move it.
template <class Value>
void Write_values(AttributeEntry* t, uint64_t count, Value&& value) {
  const uint64_t size = Attribute_element_size(t->type, t->components);
  auto* data = static_cast<uint8_t*>(t->data);
  uint64_t written = Parallel_reduce(
      0, count, 4096, uint64_t{0},
      [&](uint32_t, uint64_t lo, uint64_t hi, uint64_t& k) {
        uint8_t bytes[16];
        for (uint64_t i = lo; i < hi; ++i) {
          if (!value(i, bytes)) continue;
          std::memcpy(data + i * size, bytes, size);
          ++k;
        }
      },
      [](uint64_t& into, const uint64_t& from) { into += from; });
  for (; written > 0; --written) t->version = Attribute_version_next(t->version);
}

bool Open_surface(Call& call) {
  if (call.surface_state == 0) {
    call.surface_state = transfer::Surface_open(call.source, true, &call.surface) ? 1 : -1;
  }
  return call.surface_state == 1;
}

int Transfer_attribute(Call& call, const AttributeEntry* s) {
  Geometry* target = call.target;
  Geometry* source = call.source;
  const int domain = int(s->domain);
  if (domain != kGeometryDomainPoint && domain != kGeometryDomainEdge && domain != kGeometryDomainFace &&
      domain != kGeometryDomainCorner && domain != kGeometryDomainCornerAlt) {
    return 0;
  }
  const uint64_t count = Geometry_element_count(target, domain);
  AttributeEntry* t = AttributeTable_find_hash(&target->attributes, s->name_hash, s->domain);
  auto no_memory = [&call] {
    call.out_of_memory = true;
    return 0;
  };
  if (t && t->type == s->type && t->components == s->components) {
    if (t->count != count && !Attribute_resize(t, count)) return no_memory();
  } else {
    t = AttributeTable_add_by_hash(&target->attributes, s->name_hash, s->type, s->domain, count, s->components);
    if (!t) return no_memory();
  }
  if (call.options.max_distance <= 0.0f) Attribute_zero(t);

  const uint64_t size = Attribute_element_size(s->type, s->components);
  int32_t mode = call.options.mode;
  const bool source_faces = Geometry_face_count(source) > 0;
  if (mode == kTransferAuto) {
    const bool by_index =
        (domain == kGeometryDomainPoint && Geometry_point_count(target) == Geometry_point_count(source)) ||
        Geometry_same_topology(target, source);
    mode = by_index ? kTransferByIndex : (source_faces ? kTransferSurface : kTransferNearest);
  }
  if (mode == kTransferByIndex) {
    if (t->count != s->count || !t->data || !s->data) return 0;
    std::memcpy(t->data, s->data, s->count * size);
    t->version = Attribute_version_next(t->version);
    return 1;
  }
  if (s->count != Geometry_element_count(source, domain) || (count > 0 && (!t->data || !s->data))) return 0;
  if (size > 16) return 0;

  const bool on_surface = mode == kTransferSurface && source_faces && domain != kGeometryDomainEdge;
  if (on_surface && !Open_surface(call) && call.strict && Has_polygon(source)) return no_memory();
  if (on_surface && call.surface_state == 1) {
    const Surface& surface = call.surface;
    ClosestHits local{};
    const ClosestHits* hits = &local;
    if (surface.cached && call.cache.valid[domain] && call.cache.count[domain] == count) {
      hits = &call.cache.hits[domain];
    } else {
      VectorArray queries = transfer::Domain_positions(target, domain);
      if (VectorArray_length(&queries) != count) {
        VectorArray_free(&queries);
        return no_memory();
      }
      transfer::Align(&queries, call.align);
      local = Bvh_closest_points(surface.bvh, &queries, call.limit);
      VectorArray_free(&queries);
      if (local.count < count) call.out_of_memory = true;
      if (surface.cached) {
        ClosestHits_free(&call.cache.hits[domain]);
        call.cache.hits[domain] = local;
        call.cache.valid[domain] = 1;
        call.cache.count[domain] = count;
        local = ClosestHits{};
        hits = &call.cache.hits[domain];
      }
    }
    const uint64_t id_count = surface.vertex_ids->count;
    Write_values(t, hits->count < count ? hits->count : count, [&](uint64_t i, uint8_t* bytes) {
      if (!transfer::Hit_usable(*hits, i, id_count)) return false;
      const float w[3] = {hits->weight_a.data[i], hits->weight_b.data[i], hits->weight_c.data[i]};
      return Interpolate_value(source, s, surface, uint64_t(hits->primitive.data[i]), w, bytes);
    });
    ClosestHits_free(&local);
    return 1;
  }

  // Nearest source element, by the elements' positions.
  VectorArray source_positions = transfer::Domain_positions(source, domain);
  VectorArray queries = transfer::Domain_positions(target, domain);
  int result = 0;
  if (VectorArray_length(&source_positions) == s->count && VectorArray_length(&queries) == count) {
    transfer::Align(&queries, call.align);
    KdTree tree;
    KdTree_init(&tree);
    KdTree_build(&tree, &source_positions, 16);
    KdNeighbors near;
    KdNeighbors_init(&near);
    const bool limited = std::isfinite(call.limit);
    if (!KdTree_is_empty(&tree)) KdTree_nearest_each(&tree, &queries, nullptr, limited, &near);
    if (near.indices.count < count) call.out_of_memory = true;
    const auto* from = static_cast<const uint8_t*>(s->data);
    Write_values(t, near.indices.count < count ? near.indices.count : count, [&](uint64_t i, uint8_t* bytes) {
      const int32_t p = near.indices.data[i];
      if (p < 0 || uint64_t(p) >= s->count) return false;
      if (limited && !(near.distances.data[i] <= call.limit)) return false;
      std::memcpy(bytes, from + uint64_t(p) * size, size);
      return true;
    });
    KdNeighbors_free(&near);
    KdTree_free(&tree);
    result = 1;
  } else if (s->count == 0 && count == 0) {
    result = 1;
  } else {
    call.out_of_memory = true;
  }
  VectorArray_free(&source_positions);
  VectorArray_free(&queries);
  return result;
}


// `strict` as in Call; the result is the call's: 1 when every attribute
// was transferred, with *out_of_memory telling whether storage ran out.
int Transfer_all(Geometry* target, Geometry* source, const TransferOptions* options, bool strict,
                 bool* out_of_memory) {
  Call call{};
  call.strict = strict;
  call.target = target;
  call.source = source;
  call.options = transfer::Resolve(options);
  call.align = transfer::Alignment_of(target, source, call.options.match_bounds);
  call.limit = transfer::Distance_limit(call.align, call.options);
  int all = 1;
  // Entries are read by index: adding to the target's table never moves the
  // source's (they are different tables).
  for (uint64_t i = 0; i < source->attributes.count; ++i) {
    const AttributeEntry* s = &source->attributes.entries[i];
    if (s->name_hash == 0) continue;  // a slot left by a failed add
    if (!Transfer_attribute(call, s)) all = 0;
  }
  for (ClosestHits& h : call.cache.hits) ClosestHits_free(&h);
  if (call.surface_state != 0) transfer::Surface_close(&call.surface);
  *out_of_memory = call.out_of_memory;
  return all;
}

}  // namespace

int Transfer_attributes(Geometry* target, Geometry* source, const TransferOptions* options) {
  if (!target || !source) return 0;
  if (target == source) return 1;  // every attribute is where it belongs
  bool out_of_memory = false;
  return Transfer_all(target, source, options, false, &out_of_memory);
}

int Transfer_attributes_checked(Geometry* target, Geometry* source, const TransferOptions* options) {
  if (!target || !source || target == source) return 1;
  bool out_of_memory = false;
  (void)Transfer_all(target, source, options, true, &out_of_memory);
  return out_of_memory ? 0 : 1;
}

}  // namespace brim
