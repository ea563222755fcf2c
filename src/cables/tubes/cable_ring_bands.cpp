// Bands whose cross-section is given as rings of points: the surface
// offset both ways by the point radius and closed at both ends by walls.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "cables/tubes/cable_tube_vec.h"
#include "cables/tubes/cable_tubes.h"
#include "curves/attributes/curve_attributes.h"
#include "runtime/attributes/attributes.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

using cable_tube::cross;
using cable_tube::dot;
using cable_tube::unit_or;
using cable_tube::V3;

constexpr int64_t kFlagHidden = 2, kFlagBand = 32, kFlagSingle = 64;
constexpr float kBandRadiusFallback = 0.001f;
constexpr uint32_t kPieceRingPoints = 1024;  // ring points per piece of a band
constexpr char kSlotAttribute[] = "material_slot";

struct Band {
  // g is the points per ring, m the number of rings; first_point and first_face are where the
  // band's own output block begins in the mesh.
  uint32_t curve, g, m, single, first_point, first_face;
};

// A ring of g points is written with g + 1, the last repeating the first so that u can reach 1.
// For g = 4 and m = 3 one layer has 15 points and 8 faces; two layers with walls have 30 + 20 = 50
// points and 16 + 8 = 24 faces.
uint64_t band_points(const Band& b) { return b.single ? uint64_t(b.m) * (b.g + 1) : 2ull * b.m * (b.g + 1) + 4ull * (b.g + 1); }
uint64_t band_faces(const Band& b) { return b.single ? uint64_t(b.m - 1) * b.g : 2ull * (b.m - 1) * b.g + 2ull * b.g; }

// A piece of a band: rings i0 .. i1 - 1.
struct BandPiece {
  uint32_t band, i0, i1;
};

// One band with its scratch.
struct BandView {
  const Band* b;
  uint32_t first;  // first curve point
  V3* centre;      // m
  V3* normal;      // m x g
  float* term;     // m x g, orientation terms of rings 0 .. m - 2
  float* along;    // m
};

struct BandOut {
  Geometry* mesh;
  int64_t* face_slot;
  const int64_t* slots;
  uint64_t C0, F0;
  float scale;
  bool colour;
};

// j wraps around the ring: j = g is point 0, and j + g - 1 is the point before j without a
// negative index. Rings do not wrap, so i must stay below m.
V3 band_point(const Curves* c, const BandView& v, uint32_t i, uint32_t j) {
  const uint32_t k = v.first + v.b->g * i + (j % v.b->g);
  return V3{c->positions.x.data[k], c->positions.y.data[k], c->positions.z.data[k]};
}

V3 band_centre(const Curves* c, const BandView& v, uint32_t i) {
  V3 s{0, 0, 0};
  for (uint32_t j = 0; j < v.b->g; ++j) s = s + band_point(c, v, i, j);
  return s * (1.0f / float(v.b->g));
}

// Reads just the curve points, also of neighbouring rings, and writes entries of rings i0 to i1 -
// 1, so pieces of one band can run side by side.
void band_shape(const Curves* c, const BandView& v, uint32_t i0, uint32_t i1) {
  const uint32_t g = v.b->g, m = v.b->m;
  for (uint32_t i = i0; i < i1; ++i) {
    const V3 centre = band_centre(c, v, i);
    v.centre[i] = centre;
    for (uint32_t j = 0; j < g; ++j) {
      const V3 p = band_point(c, v, i, j), out = p - centre;
      // Three steps settle the normal: outward from the ring's centre, or y if the point lies on
      // it; the cross product of the two surface directions where that is long enough; then a flip
      // to the side away from the centre.
      V3 nu = unit_or(out, V3{0, 1, 0});
      const V3 a = band_point(c, v, i, j + 1) - band_point(c, v, i, j + g - 1);
      const V3 bb = band_point(c, v, i + 1 < m ? i + 1 : i, j) - band_point(c, v, i > 0 ? i - 1 : i, j);
      const V3 x = cross(bb, a);
      if (dot(x, x) > 1e-20f) nu = unit_or(x, nu);
      if (dot(nu, out) < 0) nu = nu * -1.0f;
      v.normal[size_t(i) * g + j] = nu;
    }
    if (i + 1 < m)
      for (uint32_t j = 0; j < g; ++j) {
        const V3 p = band_point(c, v, i, j);
        // Positive if stepping round the ring and then along the band turns counterclockwise seen
        // from outside: normal x, ring step y and band step z give x dot (y cross z) = 1. The
        // normals are already flipped outward, so the sign shows the points' own winding.
        v.term[size_t(i) * g + j] =
            dot(v.normal[size_t(i) * g + j], cross(band_point(c, v, i, j + 1) - p, band_point(c, v, i + 1, j) - p));
      }
  }
}

// The orientation sum, the first ring's perimeter and the distances along
// the centres, each summed in ring order as one pass over the band would.
void band_sums(const Curves* c, const BandView& v, double* sigma, float* perimeter) {
  const uint32_t g = v.b->g, m = v.b->m;
  float E = 0;
  // j + 1 wraps, so the closing edge is counted. The floor put on the result keeps later divisions
  // by the perimeter away from zero.
  for (uint32_t j = 0; j < g; ++j) {
    V3 d = band_point(c, v, 0, j + 1) - band_point(c, v, 0, j);
    E += std::sqrt(dot(d, d));
  }
  *perimeter = std::max(E, 1e-5f);
  double s = 0;
  for (uint64_t k = 0; k < uint64_t(m - 1) * g; ++k) s += v.term[k];
  *sigma = s;
  v.along[0] = 0.0f;
  for (uint32_t i = 1; i < m; ++i) {
    V3 d = v.centre[i] - v.centre[i - 1];
    v.along[i] = v.along[i - 1] + std::sqrt(dot(d, d));
  }
}

// Points and quads of rings i0 .. i1 - 1 (both layers, the gaps that start
// at those rings) and, in the piece holding the last ring, the end walls.
void band_output(const Curves* c, const BandView& v, double sigma, float E, uint32_t i0, uint32_t i1,
                 const BandOut& o) {
  const Band& b = *v.b;
  const uint32_t g = b.g, m = b.m;
  Geometry* mesh = o.mesh;
  auto radius_at = [&](uint32_t i, uint32_t j) {
    const uint64_t k = v.first + uint64_t(g) * i + (j % g);
    return (k < c->radius.count ? c->radius.data[k] : kBandRadiusFallback) * o.scale;
  };
  auto colour_at = [&](uint32_t i, uint32_t j) {
    const uint64_t k = v.first + uint64_t(g) * i + (j % g);
    return V3{c->colors.x.data[k], c->colors.y.data[k], c->colors.z.data[k]};
  };
  uint32_t p = 0;
  auto put = [&](V3 pos, V3 n, float u, float vv, V3 col) {
    mesh->positions.x.data[p] = pos.x, mesh->positions.y.data[p] = pos.y, mesh->positions.z.data[p] = pos.z;
    mesh->normals.x.data[p] = n.x, mesh->normals.y.data[p] = n.y, mesh->normals.z.data[p] = n.z;
    mesh->uvs.x.data[p] = u, mesh->uvs.y.data[p] = vv, mesh->uvs.z.data[p] = 0;
    if (o.colour) mesh->colors.x.data[p] = col.x, mesh->colors.y.data[p] = col.y, mesh->colors.z.data[p] = col.z;
    ++p;
  };
  const int layers = b.single ? 1 : 2;
  const uint32_t layer_points = m * (g + 1);
  for (int layer = 0; layer < layers; ++layer) {
    const float sign = layer == 0 ? 1.0f : -1.0f;
    // Both layers start at a place that follows from i0 and the band's sizes: with g = 4, m = 3
    // and first_point 100, ring 2 of the outer layer starts at 110 and of the inner at 125.
    p = b.first_point + uint32_t(layer) * layer_points + i0 * (g + 1);
    for (uint32_t i = i0; i < i1; ++i)
      for (uint32_t l = 0; l <= g; ++l) {
        const V3 nu = v.normal[size_t(i) * g + (l % g)];
        const float offset = b.single ? 0.0f : radius_at(i, l);
        // The inner layer moves inward and turns its normal. v is length divided by the first
        // ring's perimeter, the length that u covers from 0 to 1, so the texture keeps its
        // proportions on that ring.
        put(band_point(c, v, i, l) + nu * (sign * offset), nu * sign, float(l) / float(g), v.along[i] / E,
            o.colour ? colour_at(i, l) : V3{1, 1, 1});
      }
  }
  const int64_t slot = o.slots ? o.slots[b.curve] : 0;
  // Faces go gap by gap, outer and inner in turn: g = 4 with two layers makes 8 per gap, so ring 2
  // starts 16 faces in. All faces added after F0 are quads, hence four corners each.
  uint64_t face = b.first_face + uint64_t(i0) * g * uint32_t(layers);
  uint64_t corner = o.C0 + 4 * (face - o.F0);
  auto quad = [&](uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
    mesh->corner_points.data[corner] = int32_t(a0);
    mesh->corner_points.data[corner + 1] = int32_t(a1);
    mesh->corner_points.data[corner + 2] = int32_t(a2);
    mesh->corner_points.data[corner + 3] = int32_t(a3);
    corner += 4;
    // Each quad writes its end offset, which is the start of the next face. The entry before the
    // first new face must exist already; a later piece has its start written by the piece before
    // it.
    mesh->face_offsets.data[face + 1] = int32_t(corner);
    o.face_slot[face] = slot;
    ++face;
  };
  for (uint32_t u = i0; u < i1 && u + 1 < m; ++u)
    for (uint32_t k = 0; k < g; ++k) {
      const uint32_t w = b.first_point + u * (g + 1) + k, w2 = w + g + 1;
      // With a non-negative sum the order ring step, then band step faces outward; a negative one
      // means the points run the other way round and the quad is turned. The inner layer takes the
      // opposite order in both cases.
      if (sigma < 0)
        quad(w, w2, w2 + 1, w + 1);
      else
        quad(w, w + 1, w2 + 1, w2);
      if (!b.single) {
        const uint32_t vv = w + layer_points, v2 = vv + g + 1;
        if (sigma < 0)
          quad(vv, vv + 1, v2 + 1, v2);
        else
          quad(vv, v2, v2 + 1, vv + 1);
      }
    }
  // Only the piece with the last ring gets past this. Its face and corner counters have then just
  // passed the last gap, which is where the wall faces belong.
  if (b.single || i1 != m) return;
  p = b.first_point + 2 * layer_points;
  for (int wall = 0; wall < 2; ++wall) {
    const bool start = wall == 0;
    const uint32_t H = start ? 0 : m - 1;
    const V3 D = start ? unit_or(v.centre[0] - v.centre[1], V3{0, 1, 0})
                       : unit_or(v.centre[m - 1] - v.centre[m - 2], V3{0, 1, 0});
    const uint32_t base = p;
    for (uint32_t l = 0; l <= g; ++l) {
      const V3 nu = v.normal[size_t(H) * g + (l % g)];
      const float cr = radius_at(H, l);
      const V3 col = o.colour ? colour_at(H, l) : V3{1, 1, 1};
      // Outer and inner point of a column are neighbours, so column l starts at base + 2 * l. They
      // repeat layer positions because the wall needs its own normal.
      put(band_point(c, v, H, l) + nu * cr, D, float(l) / float(g), 0, col);
      put(band_point(c, v, H, l) - nu * cr, D, float(l) / float(g), 2 * cr / E, col);
    }
    for (uint32_t l = 0; l < g; ++l) {
      const uint32_t j = base + 2 * l;
      // The two walls face opposite ways and a negative sum turns both, so the order depends on
      // whether the two tests differ.
      if ((sigma < 0) != start)
        quad(j, j + 1, j + 3, j + 2);
      else
        quad(j, j + 2, j + 3, j + 1);
    }
  }
}
}  // namespace

// Appends to what mesh already holds. Returns 1 without change if there is no band to build, 0 on
// failure; the mesh can then be partly grown, and CableWrap_build_tube_mesh empties it.
int CableWrap_mesh_ring_bands(const Curves* c, const CableTubeOptions* opt, Geometry* mesh, CableTubeStats* stats) {
  if (!c || !mesh) return 1;
  CableTubeOptions defaults;
  CableWrap_tube_options_init(&defaults);
  if (!opt) opt = &defaults;
  const uint64_t curves = Curves_curve_count(c), points = c->positions.count;
  const AttributeEntry* ring = Curves_find_attribute(c, "cable_ring", kCurvesDomainCurve);
  const AttributeEntry* fl = Curves_find_attribute(c, "cable_flags", kCurvesDomainCurve);
  const AttributeEntry* sl = Curves_find_attribute(c, "cable_slot", kCurvesDomainCurve);
  // An attribute of another type, or with fewer values than curves, counts as absent. Ring sizes
  // and flags are required, slots may be missing.
  auto ints = [&](const AttributeEntry* e) {
    return (e && e->type == kAttributeInt64 && e->count >= curves && e->data) ? static_cast<const int64_t*>(e->data)
                                                                               : nullptr;
  };
  const int64_t* rings = ints(ring);
  const int64_t* flags = ints(fl);
  const int64_t* slots = ints(sl);
  if (!rings || !flags || curves == 0) return 1;
  try {
    std::vector<Band> bands;
    for (uint64_t i = 0; i < curves; ++i) {
      if (rings[i] <= 2 || !(flags[i] & kFlagBand) || (flags[i] & kFlagHidden)) continue;
      const int64_t count = c->offsets.data[i + 1] - c->offsets.data[i];
      if (rings[i] > count) continue;
      // Whole rings only: 10 points in rings of 4 give m = 2 and the last 2 points are not used. A
      // single ring is skipped, having no gap to fill and no direction for a wall.
      const uint32_t g = uint32_t(rings[i]), m = uint32_t(count / rings[i]);
      if (m <= 1) continue;
      bands.push_back(Band{uint32_t(i), g, m, (flags[i] & kFlagSingle) ? 1u : 0u, 0, 0});
    }
    if (bands.empty()) return 1;
    const uint64_t F0 = mesh->face_offsets.count > 0 ? mesh->face_offsets.count - 1 : 0;
    bool colour = opt->write_colours && c->colors.count == points;
    if (F0 > 0) {
      const uint64_t P0 = mesh->positions.count;
      // A mesh with faces but without per-point normals or UVs cannot take
      // bands; the caller empties it.
      if (!mesh->has_normals || !mesh->has_uvs || mesh->normals.count != P0 || mesh->uvs.count != P0) return 0;
      colour = colour && mesh->has_colors && mesh->colors.count == P0;
    } else {
      Geometry_free(mesh);
      Geometry_init(mesh);
      mesh->has_normals = mesh->has_uvs = 1;
      mesh->has_colors = colour ? 1 : 0;
    }
    const uint64_t P0 = mesh->positions.count, C0 = mesh->corner_points.count;
    uint64_t P = P0, F = F0;
    for (Band& b : bands) {
      b.first_point = uint32_t(std::min<uint64_t>(P, UINT32_MAX));
      b.first_face = uint32_t(std::min<uint64_t>(F, UINT32_MAX));
      P += band_points(b);
      F += band_faces(b);
    }
    // Point and corner numbers are stored as int32_t, so the totals are checked before any array
    // grows.
    if (P > kGeometryIndexMax || C0 + 4 * (F - F0) > kGeometryIndexMax) return 0;
    // Growing the arrays copies the tubes already in them: one array per
    // task, side by side.
    struct Grow {
      FloatArray* f;
      IntArray* i;
      uint64_t n;
      float v;
    };
    std::vector<Grow> grow;
    for (VectorArray* a : {&mesh->positions, &mesh->normals, &mesh->uvs})
      for (FloatArray* f : {&a->x, &a->y, &a->z}) grow.push_back(Grow{f, nullptr, P, 0.0f});
    if (colour)
      for (FloatArray* f : {&mesh->colors.x, &mesh->colors.y, &mesh->colors.z}) grow.push_back(Grow{f, nullptr, P, 1.0f});
    grow.push_back(Grow{nullptr, &mesh->corner_points, C0 + 4 * (F - F0), 0.0f});
    grow.push_back(Grow{nullptr, &mesh->face_offsets, F + 1, 0.0f});
    // Ints, not bools, because std::vector<bool> packs its bits and tasks writing neighbours would
    // race.
    std::vector<int> grown(grow.size(), 0);
    Parallel_tasks(grow.size(), [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t k = lo; k < hi; ++k)
        grown[k] = grow[k].f ? FloatArray_resize_fill(grow[k].f, grow[k].n, grow[k].v)
                             : IntArray_resize_zero(grow[k].i, grow[k].n);
    });
    for (int ok : grown)
      if (!ok) return 0;
    mesh->positions.count = mesh->normals.count = mesh->uvs.count = P;
    if (colour) mesh->colors.count = P;
    std::vector<int64_t> old;
    // The old slots are copied out before the attribute is removed, since its data goes with it.
    // Values of another type or length are not carried over.
    if (AttributeEntry* e = Geometry_find_attribute(mesh, kSlotAttribute, kGeometryDomainFace))
      if (e->type == kAttributeInt64 && e->count == F0)
        old.assign(static_cast<int64_t*>(e->data), static_cast<int64_t*>(e->data) + F0);
    AttributeTable_remove(&mesh->attributes, kSlotAttribute, kGeometryDomainFace);
    AttributeEntry* slot_entry =
        AttributeTable_add(&mesh->attributes, kSlotAttribute, kAttributeInt64, kGeometryDomainFace, F, 1);
    if (!slot_entry) return 0;
    int64_t* face_slot = static_cast<int64_t*>(slot_entry->data);
    if (!old.empty()) memcpy(face_slot, old.data(), old.size() * sizeof(int64_t));
    // An empty mesh has no offset entry yet for the first quad to follow.
    if (F0 == 0) mesh->face_offsets.data[0] = int32_t(C0);
    const float scale = opt->radius_scale > 0 ? opt->radius_scale : 1.0f;
    // Scratch of every band side by side: ring centres, point normals, the
    // terms of the orientation sum and the distance along the centres.
    std::vector<uint64_t> first_ring(bands.size() + 1, 0), first_normal(bands.size() + 1, 0);
    std::vector<BandPiece> pieces;
    for (size_t bi = 0; bi < bands.size(); ++bi) {
      const Band& b = bands[bi];
      // Running sums: bands of 3 and 5 rings start at 0 and 3, and the last entry, 8, sizes the
      // arrays.
      first_ring[bi + 1] = first_ring[bi] + b.m;
      first_normal[bi + 1] = first_normal[bi] + uint64_t(b.m) * b.g;
      // g = 7 gives 128 rings a piece; a ring of 1024 points or more would give 0, and the maximum
      // makes that 1.
      const uint32_t step = std::max(1u, kPieceRingPoints / (b.g + 1));
      for (uint32_t i0 = 0; i0 < b.m; i0 += step) pieces.push_back(BandPiece{uint32_t(bi), i0, std::min(b.m, i0 + step)});
    }
    std::vector<V3> centres(first_ring.back()), normals(first_normal.back());
    std::vector<float> terms(first_normal.back()), along(first_ring.back());
    std::vector<double> sigmas(bands.size());
    std::vector<float> perimeters(bands.size());
    auto view = [&](size_t bi) {
      const Band& b = bands[bi];
      return BandView{&b, uint32_t(c->offsets.data[b.curve]), &centres[first_ring[bi]], &normals[first_normal[bi]],
                      &terms[first_normal[bi]], &along[first_ring[bi]]};
    };
    // Centres, normals and orientation terms ring by ring; then per band the
    // sums, in ring order, that its output needs; then the output ring by
    // ring. Every piece writes only its own rings' entries and mesh ranges.
    Parallel_for(0, pieces.size(), 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t q = lo; q < hi; ++q) band_shape(c, view(pieces[q].band), pieces[q].i0, pieces[q].i1);
    });
    Parallel_for(0, bands.size(), 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t bi = lo; bi < hi; ++bi) band_sums(c, view(bi), &sigmas[bi], &perimeters[bi]);
    });
    const BandOut out{mesh, face_slot, slots, C0, F0, scale, colour};
    Parallel_for(0, pieces.size(), 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t q = lo; q < hi; ++q) {
        const uint32_t bi = pieces[q].band;
        band_output(c, view(bi), sigmas[bi], perimeters[bi], pieces[q].i0, pieces[q].i1, out);
      }
    });
    Geometry_invalidate(mesh);
    if (stats) {
      stats->points = uint32_t(mesh->positions.count);
      stats->faces = uint32_t(mesh->face_offsets.count - 1);
    }
    return 1;
  } catch (...) {  // out of memory
    return 0;
  }
}

int CableWrap_build_tube_mesh(const Curves* curves, const CableTubeOptions* options, Geometry* mesh,
                              CableTubeStats* stats) {
  CableTubeOptions defaults;
  CableWrap_tube_options_init(&defaults);
  const CableTubeOptions* opt = options ? options : &defaults;
  // The tubes come first, because CableWrap_mesh_tubes empties the mesh and would wipe the bands.
  if (!CableWrap_mesh_tubes(curves, opt, mesh, stats)) return 0;
  if (!curves) return 1;
  if (!CableWrap_mesh_ring_bands(curves, opt, mesh, stats)) {
    Geometry_free(mesh);
    Geometry_init(mesh);
    return 0;
  }
  return 1;
}

}  // namespace brim
