// From the element tree to the scene: object templates as defaults, the
// object-object connections as the node hierarchy, each node's transform
// composed from its pivots, offsets and rotations, the axis and unit
// conversion above the roots, and the mesh streams as per-corner indices.
#include <cmath>
#include <deque>
#include <new>
#include <type_traits>
#include <unordered_map>

#include "platform/fbx/fbx_kit_internal.h"

namespace brim::fbxkit {
namespace {

// ------------------------------------------------------------ matrices
// Column-major doubles, column vectors: element (r, c) at 4c + r.
struct M4 {
  // The translation sits in m[12] to m[14]; m[13], for example, is row 1 of column 3. The bottom
  // row stays 0, 0, 0, 1 in the placements built here.
  double m[16];
};

M4 Identity() {
  M4 r{};
  r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0;
  return r;
}

// The order matters: Mul(a, b) applies b to a point first and a second, which is why parents and
// outer steps stand on the left.
M4 Mul(const M4& a, const M4& b) {
  M4 r;
  for (int c = 0; c < 4; ++c) {
    for (int row = 0; row < 4; ++row) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += a.m[4 * k + row] * b.m[4 * c + k];
      r.m[4 * c + row] = s;
    }
  }
  return r;
}

struct D3 {
  double x, y, z;
};

M4 Translate(D3 t) {
  M4 r = Identity();
  r.m[12] = t.x;
  r.m[13] = t.y;
  r.m[14] = t.z;
  return r;
}
M4 Scale(D3 s) {
  M4 r = Identity();
  r.m[0] = s.x;
  r.m[5] = s.y;
  r.m[10] = s.z;
  return r;
}

// Turns within the plane of the two axes that follow `axis` cyclically. For axis 1 these are z and
// x, so 90 degrees takes z to x.
M4 RotAxis(int axis, double degrees) {
  const double a = degrees * (3.14159265358979323846 / 180.0);
  const double c = std::cos(a), s = std::sin(a);
  M4 r = Identity();
  const int i = (axis + 1) % 3, j = (axis + 2) % 3;
  r.m[4 * i + i] = c;
  r.m[4 * j + j] = c;
  r.m[4 * i + j] = s;   // (row j, column i)
  r.m[4 * j + i] = -s;  // (row i, column j)
  return r;
}

// Euler angles in degrees; order code 0 XYZ .. 5 ZYX (the first letter
// turns the point first), 6 spheric XYZ read as XYZ.
M4 Euler(D3 d, int64_t order) {
  // Each row lists the axes in the order they turn the point; code 1, for example, is X, then Z,
  // then Y. A code outside 0 to 5 uses row 0.
  static const int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 0, 1}, {2, 1, 0}};
  const int* o = kOrders[(order >= 0 && order < 6) ? order : 0];
  const double angle[3] = {d.x, d.y, d.z};
  M4 r = Identity();
  // Each new turn is multiplied on the left so that it acts after the earlier ones; order 0 gives
  // Rz * Ry * Rx.
  for (int k = 0; k < 3; ++k) r = Mul(RotAxis(o[k], angle[o[k]]), r);
  return r;
}

// For a pure rotation this is the inverse. It drops the translation, so it does not invert a full
// placement.
M4 Transpose3(const M4& a) {
  M4 r = Identity();
  for (int c = 0; c < 3; ++c) {
    for (int row = 0; row < 3; ++row) r.m[4 * c + row] = a.m[4 * row + c];
  }
  return r;
}

M4 Linear(const M4& a) {
  M4 r = a;
  r.m[12] = r.m[13] = r.m[14] = 0.0;
  return r;
}

// The rotation of a placement: its axis columns made orthonormal in
// order, turned into a proper rotation when the placement mirrors.
M4 RotationOf(const M4& a) {
  D3 c[3];
  for (int k = 0; k < 3; ++k) c[k] = {a.m[4 * k], a.m[4 * k + 1], a.m[4 * k + 2]};
  auto dot = [](D3 p, D3 q) { return p.x * q.x + p.y * q.y + p.z * q.z; };
  auto unit = [&](D3 p, D3 fallback) {
    const double l = std::sqrt(dot(p, p));
    // A column scaled to nothing has no direction, so a fixed axis stands in and the division by
    // zero is avoided.
    return l > 1e-300 ? D3{p.x / l, p.y / l, p.z / l} : fallback;
  };
  D3 x = unit(c[0], {1, 0, 0});
  D3 y = c[1];
  const double xy = dot(x, y);
  y = unit({y.x - xy * x.x, y.y - xy * x.y, y.z - xy * x.z}, {0, 1, 0});
  // Taking z as the cross product instead of from the input is what removes a mirror. For a
  // placement diag(1, 1, -1) it gives (0, 0, 1), and the -1 turns up in the scale that BuildScene
  // splits off.
  D3 z = {x.y * y.z - x.z * y.y, x.z * y.x - x.x * y.z, x.x * y.y - x.y * y.x};
  // A mirroring parent keeps its mirror in the scale part.
  M4 r = Identity();
  const D3 cols[3] = {x, y, z};
  for (int k = 0; k < 3; ++k) {
    r.m[4 * k] = cols[k].x;
    r.m[4 * k + 1] = cols[k].y;
    r.m[4 * k + 2] = cols[k].z;
  }
  return r;
}

// Narrowing to float happens only here, after the whole chain was multiplied in doubles. The
// constant bottom row is dropped.
FbxKitMatrix ToKit(const M4& a) {
  FbxKitMatrix r;
  for (int k = 0; k < 4; ++k) r.cols[k] = {float(a.m[4 * k]), float(a.m[4 * k + 1]), float(a.m[4 * k + 2])};
  return r;
}

// ------------------------------------------------------------ properties

struct Props {
  const Document* doc;
  const Element* own = nullptr;       // the object's Properties70
  const Element* fallback = nullptr;  // its template's

  // The first match wins. Null props are accepted, so an object without properties or a type
  // without a template needs no special case in the callers.
  static const Element* Find(const Document* doc, const Element* props, std::string_view name) {
    if (!props) return nullptr;
    for (uint32_t c : props->children) {
      const Element& p = doc->elements[c];
      if (p.name == "P" && !p.values.empty() && p.values[0].type == 'S' && p.values[0].s == name) return &p;
    }
    return nullptr;
  }
  // The object's own entry hides the template's entirely: if it is found but malformed, vec and
  // number return the caller's default and do not go back to the template.
  const Element* find(std::string_view name) const {
    const Element* p = Find(doc, own, name);
    return p ? p : Find(doc, fallback, name);
  }
  // Values follow the name, type, label and flags.
  D3 vec(std::string_view name, D3 def) const {
    const Element* p = find(name);
    // Four leading values put the three numbers at 4 to 6, hence at least 7 values. One component
    // that is not a number rejects the whole vector.
    if (!p || p->values.size() < 7) return def;
    const Value* v = &p->values[4];
    for (int k = 0; k < 3; ++k) {
      if (v[k].type != 'I' && v[k].type != 'F') return def;
    }
    return {v[0].number(), v[1].number(), v[2].number()};
  }
  double number(std::string_view name, double def) const {
    const Element* p = find(name);
    if (!p || p->values.size() < 5) return def;
    const Value& v = p->values[4];
    return (v.type == 'I' || v.type == 'F') ? v.number() : def;
  }
};

// The result is a view into the document's text, so whoever keeps it past the document must copy
// it, as BuildScene does.
std::string_view ObjectName(const Element& e) {
  if (e.values.size() < 2 || e.values[1].type != 'S') return {};
  std::string_view s = e.values[1].s;
  // Binary: "Name\0\1Class"; ASCII: "Class::Name".
  const size_t nul = s.find(std::string_view("\0\1", 2));
  if (nul != std::string_view::npos) return s.substr(0, nul);
  const size_t colons = s.find("::");
  // "Model::Hips" gives "Hips". Text with neither separator is returned whole.
  if (colons != std::string_view::npos) return s.substr(colons + 2);
  return s;
}

// Returns the template's property list for the first matching object type, or null when any level
// is absent, which Props takes as having no fallback.
const Element* Template(const Document& doc, std::string_view type) {
  const Element* defs = doc.child(doc.elements[0], "Definitions");
  if (!defs) return nullptr;
  for (uint32_t c : defs->children) {
    const Element& t = doc.elements[c];
    if (t.name != "ObjectType" || t.values.empty() || t.values[0].s != type) continue;
    const Element* tmpl = doc.child(t, "PropertyTemplate");
    return tmpl ? doc.child(*tmpl, "Properties70") : nullptr;
  }
  return nullptr;
}

// ------------------------------------------------------------ scene storage

// The scene's own storage behind its public record. Deques, so that a
// list being filled stays where it is while the next one is added.
// Large lists are left unset when made: every element is written once.
template <class T>
struct Buf {
  // An empty list still allocates one element, so data() is not null for it. There is no bounds
  // check, and a const Buf still gives writable elements.
  std::unique_ptr<T[]> p;
  uint64_t n = 0;
  explicit Buf(uint64_t count = 0) : p(new T[count ? count : 1]), n(count) {}
  T* data() const { return p.get(); }
  uint64_t size() const { return n; }
  T& operator[](uint64_t i) const { return p[i]; }
};

// The pointers in the public base record lead into these lists, so the lists must not grow once
// BuildScene has set them. Destroying this object frees everything the scene refers to.
struct SceneStore : FbxKitScene {
  std::vector<FbxKitNode> node_list;
  std::vector<std::string> names;
  std::vector<FbxKitMesh> mesh_list;
  std::deque<Buf<FbxKitVec3>> vec3s;
  std::deque<Buf<FbxKitVec2>> vec2s;
  std::deque<Buf<uint32_t>> u32s;
  std::deque<Buf<FbxKitFace>> faces;
};

// Elements per chunk, 65536. BuildMesh derives a chunk's number as lo / kGrain, so its loops over
// corners must all be run with this same grain.
constexpr uint64_t kGrain = uint64_t{1} << 16;

// Unaligned-safe reads: binary arrays sit in place in the file.
template <class T>
T At(const uint8_t* p, uint64_t i) {
  T v;
  // Copying the bytes avoids reading through a misaligned T pointer, which is undefined behaviour.
  std::memcpy(&v, p + i * sizeof(T), sizeof(T));
  return v;
}

double NumberAt(const Array& a, uint64_t i) {
  switch (a.type) {
    case 'd': return At<double>(a.data, i);
    case 'f': return At<float>(a.data, i);
    case 'i': return At<int32_t>(a.data, i);
    case 'l': return double(At<int64_t>(a.data, i));
    case 'b': return a.data[i];
    default: return 0.0;
  }
}
int64_t IntegerAt(const Array& a, uint64_t i) {
  switch (a.type) {
    case 'i': return At<int32_t>(a.data, i);
    case 'l': return At<int64_t>(a.data, i);
    // NaN and values beyond the range become INT64_MIN. That is negative, so CornerIndices stores
    // no index for it, and in BuildMesh -(v + 1) makes it INT64_MAX, which fails the vertex range
    // check.
    case 'd': { const double d = At<double>(a.data, i); return (d > -9e18 && d < 9e18) ? int64_t(d) : INT64_MIN; }
    case 'f': { const float d = At<float>(a.data, i); return (d > -9e18f && d < 9e18f) ? int64_t(d) : INT64_MIN; }
    case 'b': return a.data[i];
    default: return 0;
  }
}

// Calls f(read) with `read(i)` the array's element i as T, the element
// type chosen once per call rather than per element.
template <class T, class F>
void Typed(const Array& a, F&& f) {
  // Passing a distinct reader type to f compiles its loops once for each branch. The readers hold
  // `a` by reference, so the array must outlive every use f makes of them.
  switch (a.type) {
    case 'i': f([&](uint64_t i) { return T(At<int32_t>(a.data, i)); }); break;
    // An integer T goes through IntegerAt, since casting a NaN or an oversized double straight to
    // an integer is undefined.
    case 'd': f([&](uint64_t i) { return std::is_integral_v<T> ? T(IntegerAt(a, i)) : T(At<double>(a.data, i)); }); break;
    default: f([&](uint64_t i) { return std::is_integral_v<T> ? T(IntegerAt(a, i)) : T(NumberAt(a, i)); }); break;
  }
}

// How a layer's slots relate to the mesh: one per corner, per vertex, per polygon, or a single one
// for all. None covers a missing or unknown name and makes CornerIndices refuse the layer.
enum class Mapping { None, PolygonVertex, Vertex, Polygon, AllSame };

Mapping MappingOf(const Document& doc, const Element& layer) {
  const Element* m = doc.child(layer, "MappingInformationType");
  if (!m || m->values.empty() || m->values[0].type != 'S') return Mapping::None;
  const std::string_view s = m->values[0].s;
  if (s == "ByPolygonVertex") return Mapping::PolygonVertex;
  if (s == "ByVertex" || s == "ByVertice") return Mapping::Vertex;
  if (s == "ByPolygon") return Mapping::Polygon;
  if (s == "AllSame") return Mapping::AllSame;
  return Mapping::None;
}

// Any other reference text, or none, means direct: the slot number is itself the value number.
bool Indexed(const Document& doc, const Element& layer) {
  const Element* r = doc.child(layer, "ReferenceInformationType");
  if (!r || r->values.empty() || r->values[0].type != 'S') return false;
  return r->values[0].s == "IndexToDirect" || r->values[0].s == "Index";
}

// Per-corner value numbers of a layer element, kFbxKitNoIndex where the
// file names no value in range.
bool CornerIndices(const Document& doc, const Element& layer, const char* index_name, uint64_t value_count,
                   const Buf<uint32_t>& corner_vertex, const Buf<uint32_t>& corner_face, Runner* runner,
                   SceneStore* store, const uint32_t** out) {
  const Mapping mapping = MappingOf(doc, layer);
  if (mapping == Mapping::None) return false;
  const Array* index = Indexed(doc, layer) ? doc.array_of(doc.child(layer, index_name)) : nullptr;
  // A layer that claims an index list but has none is refused, as reading it as direct would
  // assign the wrong values.
  if (Indexed(doc, layer) && !index) return false;
  const uint64_t corners = corner_vertex.size();
  Buf<uint32_t>& result = store->u32s.emplace_back(corners);
  // Runs one lookup over all corners, from slot to value number. Chunks write separate ranges of
  // `result`, so they need no locking.
  auto fill = [&](auto&& lookup) {
    runner->chunks(corners, kGrain, [&](uint64_t lo, uint64_t hi) {
      for (uint64_t c = lo; c < hi; ++c) {
        uint64_t slot = 0;
        switch (mapping) {
          case Mapping::PolygonVertex: slot = c; break;
          case Mapping::Vertex: slot = corner_vertex[c]; break;
          case Mapping::Polygon: slot = corner_face[c]; break;
          default: slot = 0; break;
        }
        const int64_t value = lookup(slot);
        // One test handles every bad reference: with 4 values, both 4 and -1 become
        // kFbxKitNoIndex.
        result[c] = (value >= 0 && uint64_t(value) < value_count) ? uint32_t(value) : kFbxKitNoIndex;
      }
    });
  };
  if (!index) {
    fill([](uint64_t slot) { return int64_t(slot); });
  } else {
    Typed<int64_t>(*index, [&](auto read) {
      const uint64_t n = index->count;
      // An index list shorter than the slots yields -1 past its end: with 20 entries for 24
      // corners, corners 20 to 23 get no index.
      fill([&](uint64_t slot) { return slot < n ? read(slot) : int64_t{-1}; });
    });
  }
  *out = result.data();
  return true;
}

// Values of `width` numbers each (3 or 2) into float vectors.
template <class V>
void Values(const Array& a, int width, Runner* runner, Buf<V>* out) {
  float* f = reinterpret_cast<float*>(out->data());
  Typed<double>(a, [&](auto read) {
    runner->chunks(out->size(), kGrain, [&](uint64_t lo, uint64_t hi) {
      // Chunk bounds count vectors while the array counts numbers, hence the factor: vector 2 of
      // width 3 reads numbers 6 to 8. The caller must size `out` to at most count / width.
      for (uint64_t i = width * lo; i < width * hi; ++i) f[i] = float(read(i));
    });
  });
}

// Chunk k's polygon ends: how many, and where the last one is.
struct ChunkEnds {
  uint64_t count = 0;
  // UINT64_MAX means that no polygon ends in this chunk.
  uint64_t last = UINT64_MAX;
  bool bad = false;  // a vertex index out of range
};

// Fills one mesh record from a geometry element, with its lists owned by the store. If vertices or
// polygon indices are missing, the record stays empty but keeps its place, because nodes find
// meshes by geometry number.
void BuildMesh(const Document& doc, const Element& geometry, SceneStore* store, Runner* runner, FbxKitMesh* mesh) {
  *mesh = FbxKitMesh{};
  const Array* vertices = doc.array_of(doc.child(geometry, "Vertices"));
  const Array* polygons = doc.array_of(doc.child(geometry, "PolygonVertexIndex"));
  if (!vertices || !polygons) return;
  // Division drops leftover numbers that do not fill a vertex: 10 numbers make 3 vertices.
  const uint64_t nv = vertices->count / 3;
  const uint64_t nc = polygons->count;
  // These limits let vertex and corner numbers fit 32 bits and keep them below the mark for no
  // index.
  if (nv >= kFbxKitNoIndex) Fail(2, "too many vertices");
  if (nc >= kFbxKitNoIndex) Fail(2, "too many polygon corners");
  Buf<FbxKitVec3>& pos = store->vec3s.emplace_back(nv);
  Values(*vertices, 3, runner, &pos);

  // Polygons end at negative indices: count the ends per chunk, place the
  // faces by the counts before each chunk, then fill chunks at once.
  const uint64_t chunks = (nc + kGrain - 1) / kGrain;
  std::vector<ChunkEnds> ends(chunks);
  Buf<uint32_t>& corner_vertex = store->u32s.emplace_back(nc);
  // Needed only to resolve layers mapped by polygon, so it is local and does not go into the
  // scene.
  Buf<uint32_t> corner_face(nc);
  Buf<FbxKitFace>* faces_out = nullptr;
  std::vector<uint64_t> first_face(chunks + 1, 0);
  std::vector<uint64_t> open_from(chunks, 0);  // first corner of the face open at the chunk's start
  uint64_t last_end = UINT64_MAX;
  bool tail = false;
  uint64_t nf = 0;
  // The two passes read the index list through one typed reader.
  auto polygon_passes = [&](auto read) {
    runner->chunks(nc, kGrain, [&](uint64_t lo, uint64_t hi) {
      ChunkEnds& e = ends[lo / kGrain];
      for (uint64_t c = lo; c < hi; ++c) {
        int64_t v = read(c);
        if (v < 0) {
          ++e.count;
          e.last = c;
          // The polygon's last corner is stored as -(vertex + 1), so -1 means vertex 0 and -4
          // means vertex 3. Adding before negating also keeps INT64_MIN from overflowing.
          v = -(v + 1);
        }
        // Only recorded here, because a chunk's function must not throw; the serial loop below
        // raises the failure.
        if (v < 0 || uint64_t(v) >= nv) e.bad = true;
      }
    });
    for (uint64_t k = 0; k < chunks; ++k) {
      if (ends[k].bad) Fail(2, "polygon vertex index out of range");
      // Running totals give each chunk the number of its first face, so the second pass can write
      // faces from all chunks at once.
      first_face[k + 1] = first_face[k] + ends[k].count;
      // If the last end before chunk 1 is corner 65533, the face open at its start begins at
      // 65534. A chunk without an end leaves last_end alone, so a long face carries across it.
      open_from[k] = last_end == UINT64_MAX ? 0 : last_end + 1;
      if (ends[k].last != UINT64_MAX) last_end = ends[k].last;
    }
    // Corners after the last end make one more face.
    tail = nc > 0 && (last_end == UINT64_MAX || last_end + 1 < nc);
    nf = first_face[chunks] + (tail ? 1 : 0);
    // The face count is known only after the first pass, so the list is allocated between the two.
    faces_out = &store->faces.emplace_back(nf);
    Buf<FbxKitFace>& faces = *faces_out;
    runner->chunks(nc, kGrain, [&](uint64_t lo, uint64_t hi) {
      const uint64_t k = lo / kGrain;
      uint64_t face = first_face[k], begin = open_from[k];
      for (uint64_t c = lo; c < hi; ++c) {
        int64_t v = read(c);
        corner_face[c] = uint32_t(face);
        if (v < 0) {
          v = -(v + 1);
          // A face is written by the chunk that holds its last corner, even if it began in an
          // earlier one. Indices 0, 1, 2, -4, 0, -2 give faces {0, 4} and {4, 2} over vertices 0,
          // 1, 2, 3, 0, 1.
          faces[face] = {uint32_t(begin), uint32_t(c + 1 - begin)};
          ++face;
          begin = c + 1;
        }
        corner_vertex[c] = uint32_t(v);
      }
    });
  };
  // Typed calls the passes exactly once and before returning, so faces_out is set from here on.
  Typed<int64_t>(*polygons, polygon_passes);
  Buf<FbxKitFace>& faces = *faces_out;
  // No negative index closes this face, so neither pass wrote its record, though its corners
  // already carry the number nf - 1.
  if (tail) {
    const uint64_t begin = last_end == UINT64_MAX ? 0 : last_end + 1;
    faces[nf - 1] = {uint32_t(begin), uint32_t(nc - begin)};
  }
  mesh->num_vertices = nv;
  mesh->vertices = pos.data();
  mesh->num_indices = nc;
  mesh->vertex_indices = corner_vertex.data();
  mesh->num_faces = nf;
  mesh->faces = faces.data();
  for (uint64_t f = 0; f < nf; ++f) {
    const uint32_t n = faces[f].num_indices;
    if (n == 0) ++mesh->num_empty_faces;
    else if (n == 1) ++mesh->num_point_faces;
    else if (n == 2) ++mesh->num_line_faces;
  }
  // The first normal and UV layers.
  for (uint32_t c : geometry.children) {
    const Element& layer = doc.elements[c];
    // `exists` is set only when a layer is accepted, so a layer without usable values or mapping
    // leaves the way open for a later one.
    if (layer.name == "LayerElementNormal" && !mesh->vertex_normal.exists) {
      const Array* values = doc.array_of(doc.child(layer, "Normals"));
      if (!values) continue;
      Buf<FbxKitVec3>& out = store->vec3s.emplace_back(values->count / 3);
      Values(*values, 3, runner, &out);
      const uint32_t* idx = nullptr;
      if (!CornerIndices(doc, layer, "NormalsIndex", out.size(), corner_vertex, corner_face, runner, store, &idx))
        continue;
      mesh->vertex_normal = {true, out.data(), out.size(), idx};
    } else if (layer.name == "LayerElementUV" && !mesh->vertex_uv.exists) {
      const Array* values = doc.array_of(doc.child(layer, "UV"));
      if (!values) continue;
      Buf<FbxKitVec2>& out = store->vec2s.emplace_back(values->count / 2);
      Values(*values, 2, runner, &out);
      const uint32_t* idx = nullptr;
      if (!CornerIndices(doc, layer, "UVIndex", out.size(), corner_vertex, corner_face, runner, store, &idx))
        continue;
      mesh->vertex_uv = {true, out.data(), out.size(), idx};
    }
  }
}

// The file's axes and unit turned into the caller's, as one similarity.
M4 Conversion(const Document& doc, const FbxKitLoadOpts& opts) {
  // Without settings every lookup falls to its default: x, y and z as right, up and front, all
  // positive, and a unit of one centimetre.
  const Element* settings = doc.child(doc.elements[0], "GlobalSettings");
  Props g{&doc, settings ? doc.child(*settings, "Properties70") : nullptr, nullptr};
  M4 conv = Identity();
  // All three target axes must be given; otherwise the file's axes are kept and only the unit may
  // change.
  if (opts.target_right && opts.target_up && opts.target_front) {
    auto axis = [](int64_t a, double sign) {
      D3 v{0, 0, 0};
      const double s = sign < 0 ? -1.0 : 1.0;
      if (a == 0) v.x = s;
      else if (a == 2) v.z = s;
      else v.y = s;
      return v;
    };
    // Odd codes point along the positive axis and even ones along the negative: 1 is +x, 2 is -x,
    // 3 is +y, 4 is -y, 5 is +z.
    auto target = [](uint32_t code) {
      D3 v{0, 0, 0};
      const double s = (code % 2 == 0) ? -1.0 : 1.0;
      if (code <= 2) v.x = s;
      else if (code <= 4) v.y = s;
      else v.z = s;
      return v;
    };
    const D3 file[3] = {axis(SafeInt(g.number("CoordAxis", 0)), g.number("CoordAxisSign", 1)),
                        axis(SafeInt(g.number("UpAxis", 1)), g.number("UpAxisSign", 1)),
                        axis(SafeInt(g.number("FrontAxis", 2)), g.number("FrontAxisSign", 1))};
    const D3 want[3] = {target(opts.target_right), target(opts.target_up), target(opts.target_front)};
    // conv = want * file^T, file's columns being orthonormal.
    M4 f = Identity(), w = Identity();
    for (int k = 0; k < 3; ++k) {
      f.m[4 * k] = file[k].x; f.m[4 * k + 1] = file[k].y; f.m[4 * k + 2] = file[k].z;
      w.m[4 * k] = want[k].x; w.m[4 * k + 1] = want[k].y; w.m[4 * k + 2] = want[k].z;
    }
    // Sends each file axis to the wanted one: with UpAxis 2 and target_up 3, (0, 0, 1) becomes (0,
    // 1, 0). If the two axis sets differ in handedness, the result mirrors.
    conv = Mul(w, Transpose3(f));
  }
  if (opts.target_unit_meters > 0.0) {
    const double cm = g.number("UnitScaleFactor", 1.0);
    // The factor is in centimetres per file unit: 2.54 with a target of 1 metre gives a scale of
    // 0.0254.
    const double s = cm * 0.01 / opts.target_unit_meters;
    conv = Mul(Scale({s, s, s}), conv);
  }
  return conv;
}

struct NodeDraft {
  const Element* model;
  int64_t id;
  // 0 means that no parent model was found, which makes the model a root.
  int64_t parent_id = 0;
  std::vector<uint32_t> children;  // model numbers
  int64_t mesh = -1;               // geometry number
  bool placed = false;
};

}  // namespace

// Numbers the models and geometries, links them through the connections, builds all meshes, then
// places the nodes parent first. The unique_ptr frees the partial scene if a step throws;
// ownership passes to the caller at release.
FbxKitScene* BuildScene(const Document& doc, const FbxKitLoadOpts& opts, Runner* runner) {
  auto store = std::make_unique<SceneStore>();
  const Element* objects = doc.child(doc.elements[0], "Objects");
  const Element* connections = doc.child(doc.elements[0], "Connections");
  const Element* model_template = Template(doc, "Model");

  std::vector<NodeDraft> models;
  std::unordered_map<int64_t, uint32_t> model_of, geometry_of;
  std::vector<const Element*> geometries;
  if (objects) {
    for (uint32_t c : objects->children) {
      const Element& e = doc.elements[c];
      if (e.values.empty() || e.values[0].type != 'I') continue;
      const int64_t id = e.values[0].i;
      if (e.name == "Model") {
        // The first object with an id holds; a repeat is ignored so that the numbers already
        // handed out stay valid. Geometries follow the same rule.
        if (model_of.count(id)) continue;
        model_of[id] = uint32_t(models.size());
        NodeDraft d{};
        d.model = &e;
        d.id = id;
        models.push_back(std::move(d));
      } else if (e.name == "Geometry") {
        // A geometry that names a type other than "Mesh" is skipped; one that names no type is
        // taken as a mesh.
        if (e.values.size() >= 3 && e.values[2].type == 'S' && e.values[2].s != "Mesh") continue;
        if (geometry_of.count(id)) continue;
        geometry_of[id] = uint32_t(geometries.size());
        geometries.push_back(&e);
      }
    }
  }
  std::vector<int64_t> root_order;
  if (connections) {
    for (uint32_t c : connections->children) {
      const Element& e = doc.elements[c];
      if (e.name != "C" || e.values.size() < 3 || e.values[0].type != 'S' || e.values[0].s != "OO") continue;
      if (e.values[1].type != 'I' || e.values[2].type != 'I') continue;
      const int64_t child = e.values[1].i, parent = e.values[2].i;
      auto cm = model_of.find(child);
      auto pm = model_of.find(parent);
      if (cm != model_of.end()) {
        NodeDraft& d = models[cm->second];
        if (d.parent_id != 0 || child == parent) continue;  // the first parent holds
        // A parent id that is no model changes nothing, so the child stays a root unless a later
        // connection names a model.
        if (pm != model_of.end()) {
          d.parent_id = parent;
          models[pm->second].children.push_back(cm->second);
        }
        continue;
      }
      auto cg = geometry_of.find(child);
      // A model takes the first geometry connected to it, while one geometry may serve several
      // models, which then share its mesh record.
      if (cg != geometry_of.end() && pm != model_of.end() && models[pm->second].mesh < 0)
        models[pm->second].mesh = cg->second;
    }
  }

  // Meshes, in object order.
  store->mesh_list.resize(geometries.size());
  for (size_t k = 0; k < geometries.size(); ++k) BuildMesh(doc, *geometries[k], store.get(), runner, &store->mesh_list[k]);

  const M4 conv = Conversion(doc, opts);
  // Depth first from the roots; a parent cycle never reaches a root and
  // its members hang under the root level in object order.
  std::vector<M4> file_world(models.size());
  store->node_list.reserve(models.size());
  store->names.reserve(models.size());
  // Maps node numbers back to model numbers. Nodes are numbered as they are placed, which differs
  // from the object order.
  std::vector<uint32_t> model_of_node;
  model_of_node.reserve(models.size());
  struct Item {
    uint32_t model;
    uint64_t parent_node;
  };
  std::vector<Item> stack;
  // Places a model and all its descendants. The explicit stack keeps deep hierarchies off the call
  // stack, and a parent's world matrix is ready before its children are popped.
  auto place = [&](uint32_t root) {
    stack.push_back({root, UINT64_MAX});
    while (!stack.empty()) {
      const Item it = stack.back();
      stack.pop_back();
      NodeDraft& d = models[it.model];
      if (d.placed) continue;
      d.placed = true;
      const Element* p70 = doc.child(*d.model, "Properties70");
      Props props{&doc, p70, model_template};
      const D3 zero{0, 0, 0}, one{1, 1, 1};
      const int64_t order = SafeInt(props.number("RotationOrder", 0));
      const M4 t = Translate(props.vec("Lcl Translation", zero));
      const M4 r = Euler(props.vec("Lcl Rotation", zero), order);
      const D3 sv = props.vec("Lcl Scaling", one);
      const M4 s = Scale(sv);
      const M4 roff = Translate(props.vec("RotationOffset", zero));
      const D3 rp = props.vec("RotationPivot", zero);
      const M4 rpre = Euler(props.vec("PreRotation", zero), 0);
      // The transpose inverts the post-rotation. Pre- and post-rotation use order 0 whatever
      // RotationOrder says; that applies to the local rotation alone.
      const M4 rpost_inv = Transpose3(Euler(props.vec("PostRotation", zero), 0));
      const M4 soff = Translate(props.vec("ScalingOffset", zero));
      const D3 sp = props.vec("ScalingPivot", zero);
      const M4 local_rot = Mul(Mul(rpre, r), rpost_inv);
      // Read from the right as a point sees it: scaling about its pivot, scaling offset, rotation
      // about its pivot, rotation offset, translation. With scaling pivot x = 1 and scale 2, x = 1
      // stays put and x = 3 goes to 5.
      M4 local = Mul(Mul(t, roff), Translate(rp));
      local = Mul(local, local_rot);
      local = Mul(local, Translate({-rp.x, -rp.y, -rp.z}));
      local = Mul(Mul(local, soff), Translate(sp));
      local = Mul(Mul(local, s), Translate({-sp.x, -sp.y, -sp.z}));

      M4 world = local;
      if (it.parent_node != UINT64_MAX) {
        const M4& pw = file_world[it.parent_node];
        const int64_t inherit = SafeInt(props.number("InheritType", 0));
        // The plain product supplies the position for every inherit type; for types other than 0
        // and 2 it is the whole result.
        world = Mul(pw, local);
        if (inherit == 0 || inherit == 2) {
          // The parent's rotation and scale are taken apart, and the
          // child's rotation goes between them.
          const M4 pr = RotationOf(pw);
          // What remains of the parent once its rotation is undone: scale, shear and any mirror.
          M4 ps = Mul(Transpose3(pr), Linear(pw));
          if (inherit == 2) {
            const Element* pp70 = doc.child(*models[model_of_node[it.parent_node]].model, "Properties70");
            const D3 pls = Props{&doc, pp70, model_template}.vec("Lcl Scaling", one);
            // Type 2 cancels the parent's own local scaling. A zero scale gives 0 here instead of
            // an infinity.
            auto inv = [](double v) { return v != 0.0 ? 1.0 / v : 0.0; };
            ps = Mul(ps, Scale({inv(pls.x), inv(pls.y), inv(pls.z)}));
          }
          // With type 0, a parent scaled (2, 1, 1) and a child turned 90 degrees about z, the
          // child's x axis becomes (0, 2, 0); the plain product would give (0, 1, 0).
          M4 rs = Mul(Mul(Mul(pr, local_rot), ps), s);
          rs.m[12] = world.m[12];
          rs.m[13] = world.m[13];
          rs.m[14] = world.m[14];
          world = rs;
        }
      }
      // The node list, names, model_of_node and file_world share this number, so each must gain
      // exactly one entry per placed model.
      const uint64_t index = store->node_list.size();
      model_of_node.push_back(it.model);
      file_world[index] = world;
      FbxKitNode node{};
      store->names.emplace_back(ObjectName(*d.model));
      node.parent = it.parent_node;
      node.visible = props.number("Visibility", 1.0) != 0.0;
      node.mesh = d.mesh >= 0 ? &store->mesh_list[size_t(d.mesh)] : nullptr;
      // The geometric transform moves only the node's own mesh. It is left out of `world`, so
      // children do not inherit it.
      const M4 geo = Mul(Mul(Translate(props.vec("GeometricTranslation", zero)),
                             Euler(props.vec("GeometricRotation", zero), 0)),
                         Scale(props.vec("GeometricScaling", one)));
      // The conversion is applied on the way out and kept out of file_world; otherwise it would
      // pile up once per level.
      node.node_to_world = ToKit(Mul(conv, world));
      node.geometry_to_world = ToKit(Mul(conv, Mul(world, geo)));
      store->node_list.push_back(node);
      // Pushed in reverse so that children are popped, and numbered, in connection order.
      for (size_t k = d.children.size(); k-- > 0;) stack.push_back({d.children[k], index});
    }
  };
  for (uint32_t m = 0; m < models.size(); ++m) {
    if (models[m].parent_id == 0) place(m);
  }
  // Picks up models that no root reaches. If A and B are each other's parent, A is placed as a
  // root and B under it; A's second turn is skipped because it is already placed.
  for (uint32_t m = 0; m < models.size(); ++m) place(m);
  // Taken only after all names are stored, since moving a string can invalidate its c_str().
  for (size_t k = 0; k < store->node_list.size(); ++k) store->node_list[k].name = store->names[k].c_str();

  uint64_t memory = sizeof(SceneStore) + store->node_list.size() * sizeof(FbxKitNode) +
                    store->mesh_list.size() * sizeof(FbxKitMesh);
  for (const auto& n : store->names) memory += n.size() + 1;
  for (const auto& v : store->vec3s) memory += v.size() * sizeof(FbxKitVec3);
  for (const auto& v : store->vec2s) memory += v.size() * sizeof(FbxKitVec2);
  for (const auto& v : store->u32s) memory += v.size() * sizeof(uint32_t);
  for (const auto& v : store->faces) memory += v.size() * sizeof(FbxKitFace);
  store->nodes = store->node_list.data();
  store->node_count = store->node_list.size();
  store->meshes = store->mesh_list.data();
  store->mesh_count = store->mesh_list.size();
  store->version = doc.version;
  store->ascii = doc.ascii;
  store->result_memory = memory;
  return store.release();
}

// The cast back makes the delete run SceneStore's destructor and free its lists, so the scene must
// be one that BuildScene returned.
void FreeScene(FbxKitScene* scene) { delete static_cast<SceneStore*>(scene); }

}  // namespace brim::fbxkit
