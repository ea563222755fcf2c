// Block maps: whole meshes laid side by side. Every run is one block copy
// per array; the named attributes are merged the way appending the sources
// one after another merges them, names unioned and gaps zero.
#include <cstring>

#include "geometry/rebuild/rebuild_internal.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/heap/heap.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

bool Is_mesh_domain(uint32_t domain) {
  return domain == kGeometryDomainPoint || domain == kGeometryDomainEdge || domain == kGeometryDomainFace ||
         domain == kGeometryDomainCorner || domain == kGeometryDomainCornerAlt;
}

// Whether the runs tile [0, n) in order, so nothing needs zeroing first.
bool Tiles(const RebuildMap& m, uint64_t n) {
  uint64_t at = 0;
  for (uint64_t j = 0; j < m.block_count; ++j) {
    if (m.blocks[j].dest != at) return false;
    at += m.blocks[j].count;
  }
  return at == n;
}

// Copies each run of `size`-byte elements; `from(k, &count)` gives source
// k's array and its length (a run it does not cover stays zero).
template <class From>
void Copy_runs(const RebuildMap& m, uint64_t n, uint64_t size, uint8_t* out, From&& from) {
  if (!Tiles(m, n)) std::memset(out, 0, n * size);
  for (uint64_t j = 0; j < m.block_count; ++j) {
    const RebuildBlock& r = m.blocks[j];
    uint64_t count = 0;
    const uint8_t* src = static_cast<const uint8_t*>(from(r.source, &count));
    if (!src || r.first + r.count > count) {
      std::memset(out + r.dest * size, 0, r.count * size);
      continue;
    }
    Parallel_memcpy(out + r.dest * size, src + r.first * size, r.count * size);
  }
}

const RebuildMap* Map_of(const Rebuild* b, uint32_t domain, uint64_t* n) {
  switch (domain) {
    case kGeometryDomainPoint: *n = b->new_points; return &b->point;
    case kGeometryDomainFace: *n = b->new_faces; return &b->face;
    case kGeometryDomainCorner:
    case kGeometryDomainCornerAlt: *n = b->new_corners; return &b->corner;
    default: break;
  }
  // Edges: as many as the runs reach.
  *n = 0;
  if (b->edge_rule != RebuildRule::kBlocks) return nullptr;
  for (uint64_t j = 0; j < b->edge.block_count; ++j) {
    const uint64_t end = b->edge.blocks[j].dest + b->edge.blocks[j].count;
    if (end > *n) *n = end;
  }
  return &b->edge;
}

}  // namespace

int Rebuild_reserve_blocks(RebuildMap* map, uint64_t runs) {
  if (!map) return 0;
  RebuildBlock* fresh = runs ? static_cast<RebuildBlock*>(Heap_alloc_array(runs, sizeof(RebuildBlock))) : nullptr;
  if (runs && !fresh) return 0;
  Heap_free(map->blocks);
  map->blocks = fresh;
  map->block_count = runs;
  map->rule = RebuildRule::kBlocks;
  return 1;
}

bool Rebuild_blocks_fit(const Rebuild* b, const RebuildMap& m, uint64_t n, int domain) {
  if (m.block_count && !m.blocks) return false;
  for (uint64_t j = 0; j < m.block_count; ++j) {
    const RebuildBlock& r = m.blocks[j];
    if (r.source >= b->source_count || !b->sources[r.source] || r.count > n || r.dest > n - r.count) return false;
    const Geometry* s = b->sources[r.source];
    // Edges are counted by topology; their entries are checked run by run.
    const uint64_t have = domain == kGeometryDomainPoint  ? Geometry_point_count(s)
                          : domain == kGeometryDomainFace ? Geometry_face_count(s)
                          : domain == kGeometryDomainEdge ? ~uint64_t{0}
                                                          : Geometry_corner_count(s);
    if (r.count > have || r.first > have - r.count) return false;
  }
  return true;
}

int Rebuild_blocks_vectors(const Rebuild* b, const RebuildMap& m, VectorArray Geometry::*channel, uint64_t n,
                           VectorArray* out) {
  VectorArray fresh;
  VectorArray_init(&fresh);
  if (!VectorArray_resize(&fresh, n)) {
    VectorArray_free(&fresh);
    return 0;
  }
  FloatArray VectorArray::*parts[3] = {&VectorArray::x, &VectorArray::y, &VectorArray::z};
  for (FloatArray VectorArray::*c : parts)
    Copy_runs(m, n, sizeof(float), reinterpret_cast<uint8_t*>((fresh.*c).data), [&](uint64_t k, uint64_t* count) {
      const VectorArray& v = b->sources[k]->*channel;
      *count = VectorArray_length(&v);
      return static_cast<const void*>((v.*c).data);
    });
  VectorArray_free(out);
  *out = fresh;
  return 1;
}

int Rebuild_blocks_flags(const Rebuild* b, IntArray* out) {
  if (!PodArray_resize(AsPod(out), b->new_corners)) return 0;
  Copy_runs(b->corner, b->new_corners, sizeof(int32_t), reinterpret_cast<uint8_t*>(out->data),
            [&](uint64_t k, uint64_t* count) {
              const Geometry* s = b->sources[k];
              const bool fits = s->corner_flags.count == Geometry_corner_count(s);
              *count = fits ? s->corner_flags.count : 0;
              return static_cast<const void*>(fits ? s->corner_flags.data : nullptr);
            });
  return 1;
}

bool Rebuild_blocks_have_attributes(const Rebuild* b) {
  for (uint64_t k = 0; k < b->source_count; ++k)
    if (b->sources[k] && b->sources[k]->attributes.count) return true;
  return false;
}

int Rebuild_blocks_table(const Rebuild* b, AttributeTable* out) {
  RebuildFreshTable holder;
  AttributeTable& fresh = holder.t;

  // The entries, in the order appending the sources would add them.
  auto add_from = [&](const Geometry* s) {
    for (uint64_t i = 0; i < s->attributes.count; ++i) {
      const AttributeEntry& e = s->attributes.entries[i];
      if (e.name_hash == 0 || !Is_mesh_domain(e.domain) || AttributeTable_find_hash(&fresh, e.name_hash, e.domain))
        continue;
      // An entry appending could not add either is left out.
      if (Attribute_element_size(e.type, e.components) == 0) continue;
      uint64_t n = 0;
      if (!Map_of(b, e.domain, &n)) n = 0;
      AttributeEntry* a = AttributeTable_add_by_hash(&fresh, e.name_hash, e.type, e.domain, n, e.components);
      if (!a) return false;
      if (e.name && e.name_length > 0 && !Attribute_set_name(a, e.name, e.name_length)) return false;
    }
    return true;
  };
  const RebuildMap* order[3] = {&b->point, &b->face, &b->corner};
  for (const RebuildMap* m : order)
    for (uint64_t j = 0; j < m->block_count; ++j)
      if ((j == 0 || m->blocks[j].source != m->blocks[j - 1].source) && !add_from(b->sources[m->blocks[j].source]))
        return 0;

  for (uint64_t i = 0; i < fresh.count; ++i) {
    AttributeEntry& a = fresh.entries[i];
    uint64_t n = 0;
    const RebuildMap* m = Map_of(b, a.domain, &n);
    if (!m || !a.data) continue;
    const uint64_t size = Attribute_element_size(a.type, a.components);
    uint8_t* dst = static_cast<uint8_t*>(a.data);
    bool created = false;
    for (uint64_t j = 0; j < m->block_count; ++j) {
      const RebuildBlock& r = m->blocks[j];
      const AttributeEntry* s = AttributeTable_find_hash(&b->sources[r.source]->attributes, a.name_hash, a.domain);
      uint64_t copy = 0;
      if (!created) {
        // The run that brings the entry in copies what its source holds.
        if (!s) continue;
        created = true;
        if (s->data && s->count > r.first) copy = s->count - r.first < r.count ? s->count - r.first : r.count;
      } else {
        // Growing over a later run moves the version on, as does a copy.
        if (r.count) a.version = Attribute_version_next(a.version);
        if (s && s->type == a.type && s->components == a.components && s->data && s->count >= r.first + r.count)
          copy = r.count;
      }
      if (copy == 0) continue;
      Parallel_memcpy(dst + r.dest * size, static_cast<const uint8_t*>(s->data) + r.first * size, copy * size);
      a.version = Attribute_version_next(a.version);
    }
  }
  holder.hand_to(out);
  return 1;
}

}  // namespace brim
