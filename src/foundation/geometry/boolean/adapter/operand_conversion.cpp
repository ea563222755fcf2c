// Operands into solids: the shared property columns, one indexed mesh per
// operand with its merges, the solid with its two fallbacks for meshes that
// do not close, and hole filling as the last repair.
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "foundation/geometry/boolean/adapter/adapter.h"
#include "foundation/geometry/boolean/open_merge/open_merge.h"
#include "foundation/geometry/boolean/solid_bool/solid_bool.h"
#include "meshops/fill_holes/fill_holes.h"
#include "spatial/triangles/mesh_triangles.h"

namespace brim {

namespace {
constexpr uint64_t kLayoutSeed = 0x67626f6f6c617474ull;
constexpr uint64_t kMostPointsOrTriangles = 0x5555555555555555ull;

// Both corner codes share one element count, yet slots compare the domain exactly, so the same
// name under the two codes gets two slots.
bool is_corner_domain(uint32_t d) { return d == kGeometryDomainCorner || d == kGeometryDomainCornerAlt; }

// The element count an attribute of this domain must have on g; 0 with
// `known` false for a domain the adapter does not carry.
uint64_t domain_count(const Geometry* g, uint32_t domain, bool& known) {
  known = true;
  if (domain == kGeometryDomainPoint) return Geometry_point_count(g);
  if (domain == kGeometryDomainFace) return Geometry_face_count(g);
  if (is_corner_domain(domain)) return Geometry_corner_count(g);
  known = false;
  return 0;
}

bool fits(const Geometry* g, const VectorArray& channel) {
  return channel.count == Geometry_point_count(g) || channel.count == Geometry_corner_count(g);
}

bool finite3(float x, float y, float z) { return std::isfinite(x) && std::isfinite(y) && std::isfinite(z); }

// A channel's value at a corner: per corner or per point as its length
// says, `missing` when it has neither length, zero when not finite.
void channel_value(const Geometry* g, const VectorArray& channel, bool present, uint64_t corner, uint64_t point,
                   double missing, double* out) {
  uint64_t i = UINT64_MAX;
  // The corner length is tested first, so a channel whose length matches both counts is read per
  // corner.
  if (present && channel.count == Geometry_corner_count(g)) i = corner;
  else if (present && channel.count == Geometry_point_count(g)) i = point;
  if (i == UINT64_MAX) {
    out[0] = out[1] = out[2] = missing;
    return;
  }
  const float x = channel.x.data[i], y = channel.y.data[i], z = channel.z.data[i];
  // One bad component clears the whole triple, which keeps NaN and infinity out of the property
  // columns.
  if (!finite3(x, y, z)) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  out[0] = x;
  out[1] = y;
  out[2] = z;
}

// The columns are zeroed first, so an operand without the attribute, or an index past its end,
// yields zeros instead of stale values from the previous row.
void attribute_values(const AttributeEntry* e, uint64_t index, uint32_t width, double* out) {
  for (uint32_t k = 0; k < width; ++k) out[k] = 0;
  if (!e || index >= e->count) return;
  const char* base = static_cast<const char*>(e->data) + index * Attribute_element_size(e->type, e->components);
  switch (e->type) {
    case kAttributeBool: out[0] = *reinterpret_cast<const uint8_t*>(base) ? 1.0 : 0.0; break;
    case kAttributeInt64: {
      int64_t v;
      std::memcpy(&v, base, sizeof v);
      // Whole numbers travel as double, which is exact up to a magnitude of 2^53.
      out[0] = static_cast<double>(v);
      break;
    }
    default:
      for (uint32_t k = 0; k < width; ++k) {
        float f;
        std::memcpy(&f, base + 4 * k, sizeof f);
        // Here a non-finite component is replaced alone; its neighbours keep their values.
        out[k] = std::isfinite(f) ? f : 0.0;
      }
  }
}
}  // namespace

PropertyUnionFind::PropertyUnionFind(uint64_t n) : parent(n), rank(n, 0) {
  for (uint64_t i = 0; i < n; ++i) parent[i] = i;
}

// Two passes: the first finds the root, the second points each vertex on the path straight at it.
// With 5 under 3 under 1, find(5) leaves both 5 and 3 directly under 1. As it writes to parent,
// even a lookup must not run concurrently with another.
uint64_t PropertyUnionFind::find(uint64_t x) {
  uint64_t root = x;
  while (parent[root] != root) root = parent[root];
  while (parent[x] != root) {
    const uint64_t up = parent[x];
    parent[x] = root;
    x = up;
  }
  return root;
}

// Hanging the lower rank under the higher keeps the trees shallow: a rank grows only when two
// equal ones meet, so it stays within log2 of the element count and fits a byte.
void PropertyUnionFind::unite(uint64_t a, uint64_t b) {
  const uint64_t ra = find(a), rb = find(b);
  if (ra == rb) return;
  if (rank[ra] < rank[rb]) {
    parent[ra] = rb;
    return;
  }
  parent[rb] = ra;
  if (rank[ra] == rank[rb]) ++rank[ra];
}

// The layout is the union of what the two operands offer. A channel present on one of them is
// enough to reserve its columns, and the conversion fills in defaults for the other, so both
// solids share the same stride.
SolidPropertyLayout SolidBool_property_layout(const Geometry* a, const Geometry* b, const BooleanOptions* options) {
  SolidPropertyLayout layout;
  if (!options || !options->transfer_attributes) return layout;
  const Geometry* operands[2] = {a, b};
  for (const Geometry* g : operands) {
    if (!g) continue;
    if (!options->recompute_normals && g->has_normals && fits(g, g->normals)) layout.flags |= kSolidLayoutNormals;
    if (g->has_uvs && fits(g, g->uvs)) layout.flags |= kSolidLayoutUvs;
    if (g->has_colors && fits(g, g->colors)) layout.flags |= kSolidLayoutColors;
  }
  // Columns are handed out in a fixed order after the position. With normals and uvs but no
  // colours, normals start at 3, uvs at 6 and the first attribute at 9.
  uint32_t column = 3;
  if (layout.flags & kSolidLayoutNormals) layout.normal_offset = static_cast<int32_t>(column), column += 3;
  if (layout.flags & kSolidLayoutUvs) layout.uv_offset = static_cast<int32_t>(column), column += 3;
  if (layout.flags & kSolidLayoutColors) layout.color_offset = static_cast<int32_t>(column), column += 3;
  for (const Geometry* g : operands) {
    if (!g) continue;
    for (uint64_t i = 0; i < g->attributes.count; ++i) {
      const AttributeEntry& e = g->attributes.entries[i];
      const uint32_t width = static_cast<uint32_t>(SolidBool_attribute_width(static_cast<int32_t>(e.type)));
      bool known = false;
      const uint64_t count = domain_count(g, e.domain, known);
      // An entry whose count does not match its domain is left out here, so the copying code can
      // index it by point or corner.
      if (e.name_hash == 0 || width == 0 || !known || e.count != count || (e.count != 0 && !e.data)) continue;
      SolidAttributeSlot* same = nullptr;
      for (SolidAttributeSlot& s : layout.attributes)
        if (s.name_hash == e.name_hash && s.domain == e.domain) same = &s;
      if (same) {
        // The first entry with a given name and domain fixes the slot's type and components. A
        // later one that disagrees is dropped, and one that agrees can only supply a name the slot
        // lacks.
        if (same->type != e.type || same->components != e.components || same->name) continue;
        same->name = e.name;
        same->name_length = e.name_length;
        continue;
      }
      SolidAttributeSlot slot;
      slot.name_hash = e.name_hash;
      slot.type = e.type;
      slot.domain = e.domain;
      slot.components = e.components;
      slot.width = width;
      slot.name = e.name;
      slot.name_length = e.name_length;
      // Face attributes get a slot without columns and leave the flags alone, so a layout with
      // nothing else keeps stride 3 and the cheaper shared-vertex mesh.
      if (e.domain != kGeometryDomainFace) {
        slot.offset = column;
        column += width;
        layout.flags |= kSolidLayoutAttributes;
      }
      layout.attributes.push_back(slot);
    }
  }
  layout.stride = column;
  uint64_t h = SolidBool_hash_combine(kLayoutSeed, layout.flags);
  h = SolidBool_hash_combine(h, layout.stride);
  for (const SolidAttributeSlot& s : layout.attributes) {
    // Face slots stay out of the hash because they do not change the converted mesh; layouts that
    // differ only there can share a cached conversion.
    if (s.domain == kGeometryDomainFace) continue;
    for (const uint64_t v : {s.name_hash, uint64_t{s.type}, uint64_t{s.domain}, uint64_t{s.components},
                             uint64_t{s.offset}, uint64_t{s.width}})
      h = SolidBool_hash_combine(h, v);
  }
  layout.hash = h;
  return layout;
}

const AttributeEntry* SolidBool_find_attribute(const Geometry* g, const SolidAttributeSlot& slot) {
  if (!g) return nullptr;
  bool known = false;
  const uint64_t count = domain_count(g, slot.domain, known);
  if (!known) return nullptr;
  const AttributeEntry* e = AttributeTable_find_hash(&g->attributes, slot.name_hash, slot.domain);
  // A mismatch counts as absent, so an operand whose attribute lost out in the layout contributes
  // zeros in those columns.
  if (!e || e->type != slot.type || e->domain != slot.domain || e->components != slot.components) return nullptr;
  if (e->name_hash == 0 || SolidBool_attribute_width(static_cast<int32_t>(e->type)) == 0) return nullptr;
  if (e->count != count || (e->count != 0 && !e->data)) return nullptr;
  return e;
}

bool SolidBool_to_solid_mesh(const Geometry* g, int32_t mesh_id, const SolidPropertyLayout& layout,
                             brim_boolean::SolidMesh& out) {
  // The mesh is assembled in a local and moved here only at the end, so each early return leaves
  // the output empty.
  out = brim_boolean::SolidMesh{};
  if (!g || g->face_offsets.count == 0) return false;
  const uint64_t faces = Geometry_face_count(g), corners = Geometry_corner_count(g), points = Geometry_point_count(g);
  const int32_t* off = g->face_offsets.data;
  // Together with the test below that each face has at least 3 corners, this makes the offsets
  // ascend from 0 to the corner count, so every face range lies inside the corner array.
  if (off[0] != 0 || static_cast<uint64_t>(off[faces]) != corners) return false;
  uint64_t tris = 0;
  for (uint64_t f = 0; f < faces; ++f) {
    if (off[f + 1] - off[f] < 3) return false;
    tris += static_cast<uint64_t>(off[f + 1] - off[f] - 2);  // at most 2^31 corners, no overflow
  }
  for (uint64_t c = 0; c < corners; ++c)
    if (g->corner_points.data[c] < 0 || static_cast<uint64_t>(g->corner_points.data[c]) >= points) return false;
  for (uint64_t i = 0; i < points; ++i)
    if (!finite3(g->positions.x.data[i], g->positions.y.data[i], g->positions.z.data[i])) return false;
  // The limit is a third of UINT64_MAX, so neither 3 * points nor 3 * tris can wrap in the sizes
  // below.
  if (points > kMostPointsOrTriangles || tris > kMostPointsOrTriangles) return false;
  if (layout.stride != 0 && tris > UINT64_MAX / (3 * uint64_t{layout.stride})) return false;

  // Triangle t's three corner slots and its face.
  MeshTriangles split;
  // Initialised even when no split is needed, because the free near the end runs on both paths.
  MeshTriangles_init(&split);
  // Each face gives at least one triangle, so equal counts mean that all faces are triangles.
  // Their corners can then be read straight from the offsets.
  const bool all_triangles = tris == faces;
  if (!all_triangles) {
    if (!MeshTriangles_build(g, 2, &split) || split.corners.count != 3 * tris || split.faces.count != tris) {
      MeshTriangles_free(&split);
      return false;
    }
  }
  // Yields a corner index, not a point; callers look the point up themselves because per-corner
  // channels need the corner.
  auto slot = [&](uint64_t t, int k) -> uint64_t {
    return all_triangles ? static_cast<uint64_t>(off[t]) + static_cast<uint64_t>(k)
                         : static_cast<uint64_t>(split.corners.data[3 * t + static_cast<uint64_t>(k)]);
  };
  auto face = [&](uint64_t t) -> uint64_t { return all_triangles ? t : static_cast<uint64_t>(split.faces.data[t]); };

  brim_boolean::SolidMesh m;
  m.stride = layout.stride;
  m.triangles.reserve(3 * tris);
  m.face_ids.reserve(tris);
  // With no columns beyond the position, triangles index the points directly. Neighbours already
  // share vertices, so no merge pairs are needed.
  if (layout.flags == 0) {
    m.vertex_data.resize(3 * points);
    for (uint64_t i = 0; i < points; ++i) {
      m.vertex_data[3 * i] = g->positions.x.data[i];
      m.vertex_data[3 * i + 1] = g->positions.y.data[i];
      m.vertex_data[3 * i + 2] = g->positions.z.data[i];
    }
    for (uint64_t t = 0; t < tris; ++t)
      for (int k = 0; k < 3; ++k) m.triangles.push_back(static_cast<uint64_t>(g->corner_points.data[slot(t, k)]));
  } else {
    std::vector<const AttributeEntry*> found(layout.attributes.size());
    for (uint64_t s = 0; s < found.size(); ++s) found[s] = SolidBool_find_attribute(g, layout.attributes[s]);
    m.vertex_data.reserve(3 * tris * layout.stride);
    // Each corner becomes a vertex and all but the first at a point are merged into that first. A
    // triangulated cube has 36 corner vertices over 8 points, hence 36 - 8 = 28 pairs.
    m.merge_from.reserve(3 * tris - std::min(points, 3 * tris));
    m.merge_to.reserve(m.merge_from.capacity());
    std::vector<uint64_t> first(points, UINT64_MAX);
    std::vector<double> row(layout.stride);
    for (uint64_t t = 0; t < tris; ++t)
      for (int k = 0; k < 3; ++k) {
        const uint64_t c = slot(t, k), p = static_cast<uint64_t>(g->corner_points.data[c]);
        row[0] = g->positions.x.data[p];
        row[1] = g->positions.y.data[p];
        row[2] = g->positions.z.data[p];
        if (layout.flags & kSolidLayoutNormals)
          channel_value(g, g->normals, g->has_normals != 0, c, p, 0.0, &row[static_cast<uint64_t>(layout.normal_offset)]);
        if (layout.flags & kSolidLayoutUvs)
          channel_value(g, g->uvs, g->has_uvs != 0, c, p, 0.0, &row[static_cast<uint64_t>(layout.uv_offset)]);
        // Missing colours become 1 in each column, whereas missing normals and uvs become 0.
        if (layout.flags & kSolidLayoutColors)
          channel_value(g, g->colors, g->has_colors != 0, c, p, 1.0, &row[static_cast<uint64_t>(layout.color_offset)]);
        for (uint64_t s = 0; s < found.size(); ++s) {
          const SolidAttributeSlot& a = layout.attributes[s];
          if (a.domain == kGeometryDomainFace) continue;
          attribute_values(found[s], a.domain == kGeometryDomainPoint ? p : c, a.width, &row[a.offset]);
        }
        const uint64_t v = m.vertex_data.size() / layout.stride;
        m.vertex_data.insert(m.vertex_data.end(), row.begin(), row.end());
        m.triangles.push_back(v);
        // All later vertices of a point merge into its first one, so the surface stays connected
        // although each corner has its own columns.
        if (first[p] == UINT64_MAX) {
          first[p] = v;
        } else {
          m.merge_from.push_back(v);
          m.merge_to.push_back(first[p]);
        }
      }
  }
  // Keeps the original face for each triangle, so the triangles of a split polygon all lead back
  // to it.
  for (uint64_t t = 0; t < tris; ++t) m.face_ids.push_back(face(t));
  MeshTriangles_free(&split);
  // Run offsets count triangle indices, not triangles, so the end is 3 * tris.
  m.run_offsets = {0, 3 * tris};
  m.run_source_ids = {static_cast<uint32_t>(mesh_id)};
  out = std::move(m);
  return true;
}

// A fin hangs on the surface by one overused edge. A stray triangle on a box edge raises that edge
// to three uses while its two other edges have one each; dropping it brings the edge back to two.
bool SolidMesh_remove_fins(brim_boolean::SolidMesh& mesh) {
  const uint64_t tris = mesh.triangles.size() / 3;
  const uint64_t verts = mesh.stride ? mesh.vertex_data.size() / mesh.stride : 0;
  if (tris == 0 || verts == 0 || mesh.merge_from.size() != mesh.merge_to.size()) return false;
  PropertyUnionFind sets(verts);
  for (uint64_t i = 0; i < mesh.merge_from.size(); ++i) {
    if (mesh.merge_from[i] >= verts || mesh.merge_to[i] >= verts) return false;
    sets.unite(mesh.merge_from[i], mesh.merge_to[i]);
  }
  // Checked before any lookup, since find would read outside its table for a bad index.
  for (const uint64_t v : mesh.triangles)
    if (v >= verts) return false;
  struct PairHash {
    size_t operator()(const std::pair<uint64_t, uint64_t>& k) const {
      return static_cast<size_t>(SplitMix64_mix(k.first * kHashK2 ^ k.second));
    }
  };
  std::unordered_map<std::pair<uint64_t, uint64_t>, uint32_t, PairHash> uses;
  uses.reserve(2 * tris);
  // Edges are keyed by merged roots in ascending order, so direction and duplicated corner
  // vertices make no difference to the count.
  auto key = [&](uint64_t a, uint64_t b) {
    const uint64_t ra = sets.find(a), rb = sets.find(b);
    return std::make_pair(std::min(ra, rb), std::max(ra, rb));
  };
  for (uint64_t t = 0; t < tris; ++t)
    for (int k = 0; k < 3; ++k) ++uses[key(mesh.triangles[3 * t + k], mesh.triangles[3 * t + (k + 1) % 3])];
  std::vector<uint8_t> fin(tris, 0);
  bool any = false;
  for (uint64_t t = 0; t < tris; ++t) {
    int once = 0, crowded = 0;
    for (int k = 0; k < 3; ++k) {
      const uint32_t n = uses[key(mesh.triangles[3 * t + k], mesh.triangles[3 * t + (k + 1) % 3])];
      once += n == 1;
      crowded += n > 2;
    }
    // All fins are marked from the same counts before anything is removed, so the outcome does not
    // depend on triangle order.
    if (once >= 2 && crowded >= 1) fin[t] = 1, any = true;
  }
  if (!any) return false;
  std::vector<uint64_t> kept;
  std::vector<uint64_t> kept_faces;
  kept.reserve(mesh.triangles.size());
  for (uint64_t t = 0; t < tris; ++t) {
    if (fin[t]) continue;
    kept.insert(kept.end(), mesh.triangles.begin() + static_cast<ptrdiff_t>(3 * t),
                mesh.triangles.begin() + static_cast<ptrdiff_t>(3 * t + 3));
    // Face ids run parallel to the triangles and must be filtered in step with them.
    if (!mesh.face_ids.empty()) kept_faces.push_back(mesh.face_ids[t]);
  }
  mesh.triangles = std::move(kept);
  if (!mesh.face_ids.empty()) mesh.face_ids = std::move(kept_faces);
  mesh.run_offsets = {0, mesh.triangles.size()};
  return true;
}

// Tries the mesh as it stands, then with open vertices merged, then with fins dropped. Only the
// not-closed status leads to another attempt; other failures are final. The merges stay in the
// mesh, so fins are counted on the merged surface.
bool SolidBool_make_solid(brim_boolean::SolidMesh& mesh, brim_boolean::Solid& out) {
  using brim_boolean::Solid;
  out = Solid(Solid::Impl::make_shared(mesh));
  if (out.status() == brim_boolean::kSolidNotClosed) {
    (void)brim_boolean::SolidMesh_merge_open_vertices(mesh);
    out = Solid(Solid::Impl::make_shared(mesh));
  }
  // The operands of && matter: fins are removed only from a mesh that is still open, and the solid
  // is rebuilt only if a triangle was dropped.
  if (out.status() == brim_boolean::kSolidNotClosed && SolidMesh_remove_fins(mesh))
    out = Solid(Solid::Impl::make_shared(mesh));
  return out.status() == brim_boolean::kSolidOk;
}

bool SolidBool_operand_to_solid(const Geometry* g, int32_t mesh_id, const SolidPropertyLayout& layout, bool repair,
                                SolidOperand& out) {
  brim_boolean::SolidMesh mesh;
  if (!SolidBool_to_solid_mesh(g, mesh_id, layout, mesh)) return false;
  brim_boolean::Solid solid;
  bool ok = SolidBool_make_solid(mesh, solid);
  // Hole filling starts again from g, not from the mesh, which the attempts above may have
  // altered, and the filled geometry then goes through the same conversion and fallbacks.
  if (!ok && repair) {
    FillHolesOptions options;
    FillHolesOptions_init(&options);
    FillHolesResult filled;
    FillHoles_run(&filled, g, &options);
    // Every loop found must have been filled, since one left over would keep the surface open.
    // With no loops at all the failure had another cause, and a second conversion would be wasted.
    if (filled.status == 0 && filled.loops_found != 0 && filled.holes_filled == filled.loops_found) {
      brim_boolean::SolidMesh repaired;
      brim_boolean::Solid rebuilt;
      if (SolidBool_to_solid_mesh(&filled.geometry, mesh_id, layout, repaired) &&
          SolidBool_make_solid(repaired, rebuilt)) {
        solid = rebuilt;
        ok = true;
      }
    }
    // Freed whether or not the filling helped; the new mesh was built from the filled geometry
    // before this point.
    FillHoles_result_free(&filled);
  }
  if (!ok || solid.status() != brim_boolean::kSolidOk) return false;
  out.solid = solid;
  out.mesh_id = mesh_id;
  // Counts the faces of g even when the solid came from the filled copy.
  out.face_count = Geometry_face_count(g);
  return true;
}

}  // namespace brim
