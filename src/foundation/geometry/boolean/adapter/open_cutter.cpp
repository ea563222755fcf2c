// A minus an open, oriented cutter surface: the cutter is swept backwards
// along its vertex normals far enough to pass through both bodies, closed
// by walls along its boundary loops, and subtracted as a solid.
#include <cmath>
#include <cstdio>
#include <new>
#include <unordered_map>

#include "foundation/geometry/boolean/adapter/adapter.h"
#include "foundation/geometry/boolean/open_merge/open_merge.h"
#include "foundation/geometry/boolean/solid_bool/solid_bool.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
using brim_boolean::Solid;
using brim_boolean::SolidMesh;

constexpr const char* kAllocationFailed = "open-surface boolean allocation failed";
constexpr const char* kBackendException = "open-surface boolean backend exception";

// An undirected edge between two merged vertices. The ends are kept as property vertices, not
// roots, so a wall built on the edge reuses the columns of the triangle that first used it.
struct CutterEdge {
  uint64_t a = 0, b = 0;  // corners, in the direction of the first triangle that used the edge
  uint64_t face = 0;
  uint64_t triangle = 0;
  uint32_t uses = 0;
  int32_t orientation = 0;
};

struct EdgeKeyHash {
  size_t operator()(const std::pair<uint64_t, uint64_t>& k) const {
    return static_cast<size_t>(SplitMix64_mix(k.first * kHashK2 ^ k.second));
  }
};

// Reports -1 with a status, as opposed to the plain 0 by which the open-cutter difference declines
// and leaves the result untouched.
int32_t fail(BooleanResult* result, const char* message) {
  result->status = 5;
  result->message = message;
  return -1;
}
}  // namespace

bool SolidBool_open_cutter_solid(const Geometry* a, const Geometry* b, int32_t mesh_id,
                                 const SolidPropertyLayout& layout, SolidOperand& out) {
  SolidMesh mesh;
  if (!SolidBool_to_solid_mesh(b, mesh_id, layout, mesh)) return false;
  (void)brim_boolean::SolidMesh_merge_open_vertices(mesh);
  const uint64_t stride = mesh.stride;
  const uint64_t verts = stride ? mesh.vertex_data.size() / stride : 0, tris = mesh.triangles.size() / 3;
  if (verts == 0 || tris == 0 || mesh.merge_from.size() != mesh.merge_to.size()) return false;
  // Vertices that differ only in their columns, such as those along a uv seam, share a root here.
  // Edges, normals and pieces are all worked out on roots, so a seam is not taken for a boundary.
  PropertyUnionFind sets(verts);
  for (uint64_t i = 0; i < mesh.merge_from.size(); ++i) {
    if (mesh.merge_from[i] >= verts || mesh.merge_to[i] >= verts) return false;
    sets.unite(mesh.merge_from[i], mesh.merge_to[i]);
  }
  const double* rows = mesh.vertex_data.data();
  std::vector<double> nx(verts, 0.0), ny(verts, 0.0), nz(verts, 0.0);
  std::unordered_map<std::pair<uint64_t, uint64_t>, uint64_t, EdgeKeyHash> index;
  index.reserve(2 * tris);
  std::vector<CutterEdge> edges;
  PropertyUnionFind pieces(tris);
  for (uint64_t t = 0; t < tris; ++t) {
    const uint64_t* c = &mesh.triangles[3 * t];
    if (c[0] >= verts || c[1] >= verts || c[2] >= verts) return false;
    const uint64_t r[3] = {sets.find(c[0]), sets.find(c[1]), sets.find(c[2])};
    // Two corners with one root would give an edge without length and spoil the edge counts.
    if (r[0] == r[1] || r[1] == r[2] || r[2] == r[0]) return false;
    const double* p0 = rows + c[0] * stride;
    const double* p1 = rows + c[1] * stride;
    const double* p2 = rows + c[2] * stride;
    const double e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
    const double e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
    const double n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
    const double n2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
    // Written as a negated comparison so that NaN is refused along with zero area.
    if (!(n2 > 0) || !std::isfinite(n2)) return false;
    // The cross product is added without normalising, so each triangle weighs in by its area: one
    // three times as large pulls the vertex normal three times as hard.
    for (const uint64_t root : r) {
      nx[root] += n[0];
      ny[root] += n[1];
      nz[root] += n[2];
    }
    for (int l = 0; l < 3; ++l) {
      const uint64_t ra = r[l], rb = r[(l + 1) % 3];
      const std::pair<uint64_t, uint64_t> key{std::min(ra, rb), std::max(ra, rb)};
      // Counts +1 for running from the lower root to the higher and -1 for the reverse. Neighbours
      // that agree use their edge as 4 to 7 and 7 to 4, which sums to 0; a flipped neighbour gives
      // 2 or -2 and is refused below.
      const int32_t orientation = ra < rb ? 1 : -1;
      auto [it, fresh] = index.try_emplace(key, edges.size());
      if (fresh) {
        CutterEdge e;
        e.a = c[l];
        e.b = c[(l + 1) % 3];
        e.face = mesh.face_ids.empty() ? 0 : mesh.face_ids[t];
        e.triangle = t;
        e.uses = 1;
        e.orientation = orientation;
        edges.push_back(e);
        continue;
      }
      CutterEdge& e = edges[it->second];
      if (++e.uses > 2) return false;
      e.orientation += orientation;
      // Pieces are joined across shared edges only; triangles that touch at a single vertex stay
      // in separate pieces.
      pieces.unite(e.triangle, t);
    }
  }
  std::vector<uint64_t> boundary;
  for (uint64_t i = 0; i < edges.size(); ++i) {
    if (edges[i].uses == 1) boundary.push_back(i);
    else if (edges[i].orientation != 0) return false;
  }
  if (boundary.empty()) return false;
  std::vector<uint8_t> open_piece(tris, 0);
  // Each piece must have a boundary of its own. A closed shell lying beside an open sheet would
  // otherwise pass, because the sheet alone makes the boundary list non-empty.
  for (const uint64_t i : boundary) open_piece[pieces.find(edges[i].triangle)] = 1;
  for (uint64_t t = 0; t < tris; ++t)
    if (!open_piece[pieces.find(t)]) return false;

  const double d = SolidBool_joint_diagonal(a, b);
  if (!(d > 0) || !std::isfinite(d)) return false;
  // Guards the doubled vertex array; stride is not zero here, since verts would then be 0 and
  // already refused.
  if (verts > UINT64_MAX / stride / 2) return false;
  const double sweep = 2 * d;
  // Unit normals of the roots; a sheet that curves more tightly than the
  // sweep would fold its swept copy through itself, which the difference
  // would then report as a clean result, so such a cutter is refused.
  std::vector<double> unit(3 * verts, 0.0);
  for (uint64_t v = 0; v < verts; ++v) {
    const uint64_t r = sets.find(v);
    const double len = std::sqrt(nx[r] * nx[r] + ny[r] * ny[r] + nz[r] * nz[r]);
    // Normals that cancel out at a vertex leave no direction to sweep along.
    if (!(len > 0) || !std::isfinite(len)) return false;
    unit[3 * v] = nx[r] / len;
    unit[3 * v + 1] = ny[r] / len;
    unit[3 * v + 2] = nz[r] / len;
  }
  for (const CutterEdge& e : edges) {
    const double* pi = rows + e.a * stride;
    const double* pj = rows + e.b * stride;
    double swept = 0;
    // The swept edge must still point along the original one. With a sweep of 20 and an edge of
    // length 1 on x, end normals whose x parts differ by 0.04 leave 1 - 0.8 = 0.2 and pass; a
    // difference of 0.06 gives -0.2 and the cutter is refused.
    for (int k = 0; k < 3; ++k) {
      const double ek = pj[k] - pi[k];
      swept += (ek - sweep * (unit[3 * e.b + k] - unit[3 * e.a + k])) * ek;
    }
    if (!(swept > 0)) return false;
  }

  // Growing the array may move it, so the rows pointer must not be used from here on.
  mesh.vertex_data.reserve(2 * verts * stride);
  mesh.triangles.reserve(2 * mesh.triangles.size() + 6 * boundary.size());
  mesh.face_ids.reserve(2 * (tris + boundary.size()));
  // The copy of vertex v lands at index verts + v. All its columns are duplicated and only the
  // position moves, backwards along the unit normal.
  for (uint64_t v = 0; v < verts; ++v) {
    const uint64_t at = mesh.vertex_data.size();
    for (uint64_t k = 0; k < stride; ++k) mesh.vertex_data.push_back(mesh.vertex_data[v * stride + k]);
    for (int k = 0; k < 3; ++k) mesh.vertex_data[at + static_cast<uint64_t>(k)] -= sweep * unit[3 * v + static_cast<uint64_t>(k)];
  }
  // Taken before the loop, which appends to the same lists; the copied sheet needs the same merges
  // to hold together at its seams.
  const uint64_t merges = mesh.merge_from.size();
  for (uint64_t i = 0; i < merges; ++i) {
    mesh.merge_from.push_back(verts + mesh.merge_from[i]);
    mesh.merge_to.push_back(verts + mesh.merge_to[i]);
  }
  const bool has_faces = !mesh.face_ids.empty();
  for (uint64_t t = 0; t < tris; ++t) {
    const uint64_t c0 = mesh.triangles[3 * t], c1 = mesh.triangles[3 * t + 1], c2 = mesh.triangles[3 * t + 2];
    // The copy is wound the other way, so the original sheet and its copy face outwards on
    // opposite sides of the solid.
    mesh.triangles.insert(mesh.triangles.end(), {verts + c2, verts + c1, verts + c0});
    if (has_faces) mesh.face_ids.push_back(mesh.face_ids[t]);
  }
  for (const uint64_t i : boundary) {
    const CutterEdge& e = edges[i];
    // Two triangles close the strip under a boundary edge. With verts = 100 and an edge 3 to 8
    // they are (3, 103, 108) and (3, 108, 8): the wall runs 8 to 3 against the sheet and 103 to
    // 108 against the copy, so each edge is used once in each direction.
    mesh.triangles.insert(mesh.triangles.end(), {e.a, verts + e.a, verts + e.b, e.a, verts + e.b, e.b});
    if (has_faces) mesh.face_ids.insert(mesh.face_ids.end(), {e.face, e.face});
  }
  // The single run has to be stretched over the added triangles.
  mesh.run_offsets = {0, mesh.triangles.size()};
  Solid solid;
  if (!SolidBool_make_solid(mesh, solid)) return false;
  out.solid = solid;
  out.mesh_id = mesh_id;
  // The copy and the walls reuse the cutter's face ids, so its own face count still covers them.
  out.face_count = Geometry_face_count(b);
  return true;
}

int32_t SolidBool_difference_open_cutter(BooleanResult* result, const Geometry* a, const Geometry* b,
                                         const BooleanOptions* options) {
  if (!result || !a || !b) return 0;
  try {
    const bool profile = SolidBool_profile_enabled();
    const double start = Clock_now_ms();
    const SolidPropertyLayout layout = SolidBool_property_layout(a, b, options);
    const bool repair = options ? options->repair_open_inputs != 0 : true;
    void** slot = options && options->cache_a ? &options->cache_a->solid_conversion : nullptr;
    SolidOperand oa, ob;
    if (!SolidBool_cached_operand(a, layout, slot, repair, oa)) return 0;
    // The cutter's solid is built anew on each call: its depth depends on the joint diagonal with
    // a, so b's content alone could not serve as a key.
    if (!SolidBool_open_cutter_solid(a, b, Solid::reserve_ids(1), layout, ob)) return 0;
    if (profile) std::fprintf(stderr, "GB_SOLID_PROFILE open-cutter-inputs=%.3f ms\n", Clock_now_ms() - start);
    return SolidBool_run_converted(result, a, b, oa, ob, 1, options, layout, "difference");
  } catch (const std::bad_alloc&) {
    return fail(result, kAllocationFailed);
  } catch (...) {
    return fail(result, kBackendException);
  }
}

}  // namespace brim
