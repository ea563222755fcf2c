// Bands whose cross-section is given as rings of points: the surface
// offset both ways by the point radius and closed at both ends by walls.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "cables/tubes/cable_tubes.h"
#include "curves/attributes/curve_attributes.h"
#include "runtime/attributes/attributes.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {

constexpr int64_t kFlagHidden = 2, kFlagBand = 32, kFlagSingle = 64;
constexpr float kBandRadiusFallback = 0.001f;
constexpr float kTiny = 1e-10f;
constexpr uint64_t kBandGrain = 4;
constexpr char kSlotAttribute[] = "material_slot";

struct V3 {
  float x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 unit_or(V3 a, V3 f) {
  float l = std::sqrt(dot(a, a));
  return l >= kTiny ? a * (1.0f / l) : f;
}

struct Band {
  uint32_t curve, g, m, single, first_point, first_face;
};

uint64_t band_points(const Band& b) { return b.single ? uint64_t(b.m) * (b.g + 1) : 2ull * b.m * (b.g + 1) + 4ull * (b.g + 1); }
uint64_t band_faces(const Band& b) { return b.single ? uint64_t(b.m - 1) * b.g : 2ull * (b.m - 1) * b.g + 2ull * b.g; }

}  // namespace

int CableWrap_mesh_ring_bands(const Curves* c, const CableTubeOptions* opt, Geometry* mesh, CableTubeStats* stats) {
  if (!c || !mesh) return 1;
  CableTubeOptions defaults;
  CableWrap_tube_options_init(&defaults);
  if (!opt) opt = &defaults;
  const uint64_t curves = Curves_curve_count(c), points = c->positions.count;
  const AttributeEntry* ring = Curves_find_attribute(c, "cable_ring", kCurvesDomainCurve);
  const AttributeEntry* fl = Curves_find_attribute(c, "cable_flags", kCurvesDomainCurve);
  const AttributeEntry* sl = Curves_find_attribute(c, "cable_slot", kCurvesDomainCurve);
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
    if (P > kGeometryIndexMax || C0 + 4 * (F - F0) > kGeometryIndexMax) return 0;
    bool ok = VectorArray_resize_fill(&mesh->positions, P, Vec3{0, 0, 0}) &&
              VectorArray_resize_fill(&mesh->normals, P, Vec3{0, 0, 0}) &&
              VectorArray_resize_fill(&mesh->uvs, P, Vec3{0, 0, 0}) &&
              IntArray_resize_zero(&mesh->corner_points, C0 + 4 * (F - F0)) &&
              IntArray_resize_zero(&mesh->face_offsets, F + 1);
    if (ok && colour) ok = VectorArray_resize_fill(&mesh->colors, P, Vec3{1, 1, 1});
    if (!ok) return 0;
    std::vector<int64_t> old;
    if (AttributeEntry* e = Geometry_find_attribute(mesh, kSlotAttribute, kGeometryDomainFace))
      if (e->type == kAttributeInt64 && e->count == F0)
        old.assign(static_cast<int64_t*>(e->data), static_cast<int64_t*>(e->data) + F0);
    AttributeTable_remove(&mesh->attributes, kSlotAttribute, kGeometryDomainFace);
    AttributeEntry* slot_entry =
        AttributeTable_add(&mesh->attributes, kSlotAttribute, kAttributeInt64, kGeometryDomainFace, F, 1);
    if (!slot_entry) return 0;
    int64_t* face_slot = static_cast<int64_t*>(slot_entry->data);
    if (!old.empty()) memcpy(face_slot, old.data(), old.size() * sizeof(int64_t));
    if (F0 == 0) mesh->face_offsets.data[0] = int32_t(C0);
    std::atomic<int> failed{0};
    const float scale = opt->radius_scale > 0 ? opt->radius_scale : 1.0f;
    Parallel_for(0, bands.size(), kBandGrain, [&](uint32_t, uint64_t lo, uint64_t hi) {
      for (uint64_t bi = lo; bi < hi; ++bi) {
        const Band& b = bands[bi];
        try {
          const uint32_t g = b.g, m = b.m, first = uint32_t(c->offsets.data[b.curve]);
          auto P_at = [&](uint32_t i, uint32_t j) {
            const uint32_t k = first + g * i + (j % g);
            return V3{c->positions.x.data[k], c->positions.y.data[k], c->positions.z.data[k]};
          };
          auto radius_at = [&](uint32_t i, uint32_t j) {
            const uint64_t k = first + uint64_t(g) * i + (j % g);
            return (k < c->radius.count ? c->radius.data[k] : kBandRadiusFallback) * scale;
          };
          auto colour_at = [&](uint32_t i, uint32_t j) {
            const uint64_t k = first + uint64_t(g) * i + (j % g);
            return V3{c->colors.x.data[k], c->colors.y.data[k], c->colors.z.data[k]};
          };
          std::vector<V3> centre(m), normal(size_t(m) * g);
          for (uint32_t i = 0; i < m; ++i) {
            V3 s{0, 0, 0};
            for (uint32_t j = 0; j < g; ++j) s = s + P_at(i, j);
            centre[i] = s * (1.0f / float(g));
          }
          for (uint32_t i = 0; i < m; ++i)
            for (uint32_t j = 0; j < g; ++j) {
              const V3 p = P_at(i, j), out = p - centre[i];
              V3 nu = unit_or(out, V3{0, 1, 0});
              const V3 a = P_at(i, j + 1) - P_at(i, j + g - 1);
              const V3 bb = P_at(i + 1 < m ? i + 1 : i, j) - P_at(i > 0 ? i - 1 : i, j);
              const V3 x = cross(bb, a);
              if (dot(x, x) > 1e-20f) nu = unit_or(x, nu);
              if (dot(nu, out) < 0) nu = nu * -1.0f;
              normal[size_t(i) * g + j] = nu;
            }
          float E = 0;
          for (uint32_t j = 0; j < g; ++j) {
            V3 d = P_at(0, j + 1) - P_at(0, j);
            E += std::sqrt(dot(d, d));
          }
          E = std::max(E, 1e-5f);
          double sigma = 0;
          for (uint32_t i = 0; i + 1 < m; ++i)
            for (uint32_t j = 0; j < g; ++j)
              sigma += dot(normal[size_t(i) * g + j],
                           cross(P_at(i, j + 1) - P_at(i, j), P_at(i + 1, j) - P_at(i, j)));
          std::vector<float> along(m, 0.0f);
          for (uint32_t i = 1; i < m; ++i) {
            V3 d = centre[i] - centre[i - 1];
            along[i] = along[i - 1] + std::sqrt(dot(d, d));
          }
          uint32_t p = b.first_point;
          auto put = [&](V3 pos, V3 n, float u, float v, V3 col) {
            mesh->positions.x.data[p] = pos.x, mesh->positions.y.data[p] = pos.y, mesh->positions.z.data[p] = pos.z;
            mesh->normals.x.data[p] = n.x, mesh->normals.y.data[p] = n.y, mesh->normals.z.data[p] = n.z;
            mesh->uvs.x.data[p] = u, mesh->uvs.y.data[p] = v, mesh->uvs.z.data[p] = 0;
            if (colour) mesh->colors.x.data[p] = col.x, mesh->colors.y.data[p] = col.y, mesh->colors.z.data[p] = col.z;
            ++p;
          };
          const int layers = b.single ? 1 : 2;
          for (int layer = 0; layer < layers; ++layer) {
            const float sign = layer == 0 ? 1.0f : -1.0f;
            for (uint32_t i = 0; i < m; ++i)
              for (uint32_t l = 0; l <= g; ++l) {
                const V3 nu = normal[size_t(i) * g + (l % g)];
                const float offset = b.single ? 0.0f : radius_at(i, l);
                put(P_at(i, l) + nu * (sign * offset), nu * sign, float(l) / float(g), along[i] / E,
                    colour ? colour_at(i, l) : V3{1, 1, 1});
              }
          }
          uint64_t face = b.first_face;
          uint64_t corner = C0 + 4 * (uint64_t(b.first_face) - F0);
          auto quad = [&](uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
            mesh->corner_points.data[corner] = int32_t(a0);
            mesh->corner_points.data[corner + 1] = int32_t(a1);
            mesh->corner_points.data[corner + 2] = int32_t(a2);
            mesh->corner_points.data[corner + 3] = int32_t(a3);
            corner += 4;
            mesh->face_offsets.data[face + 1] = int32_t(corner);
            face_slot[face] = slots ? slots[b.curve] : 0;
            ++face;
          };
          const uint32_t layer_points = m * (g + 1);
          for (uint32_t u = 0; u + 1 < m; ++u)
            for (uint32_t k = 0; k < g; ++k) {
              const uint32_t w = b.first_point + u * (g + 1) + k, w2 = w + g + 1;
              if (sigma < 0)
                quad(w, w2, w2 + 1, w + 1);
              else
                quad(w, w + 1, w2 + 1, w2);
              if (!b.single) {
                const uint32_t v = w + layer_points, v2 = v + g + 1;
                if (sigma < 0)
                  quad(v, v + 1, v2 + 1, v2);
                else
                  quad(v, v2, v2 + 1, v + 1);
              }
            }
          if (!b.single) {
            for (int wall = 0; wall < 2; ++wall) {
              const bool start = wall == 0;
              const uint32_t H = start ? 0 : m - 1;
              const V3 D = start ? unit_or(centre[0] - centre[1], V3{0, 1, 0})
                                 : unit_or(centre[m - 1] - centre[m - 2], V3{0, 1, 0});
              const uint32_t base = p;
              for (uint32_t l = 0; l <= g; ++l) {
                const V3 nu = normal[size_t(H) * g + (l % g)];
                const float cr = radius_at(H, l);
                const V3 col = colour ? colour_at(H, l) : V3{1, 1, 1};
                put(P_at(H, l) + nu * cr, D, float(l) / float(g), 0, col);
                put(P_at(H, l) - nu * cr, D, float(l) / float(g), 2 * cr / E, col);
              }
              for (uint32_t l = 0; l < g; ++l) {
                const uint32_t j = base + 2 * l;
                if ((sigma < 0) != start)
                  quad(j, j + 1, j + 3, j + 2);
                else
                  quad(j, j + 2, j + 3, j + 1);
              }
            }
          }
        } catch (...) {
          failed.store(1, std::memory_order_relaxed);
        }
      }
    });
    Geometry_invalidate(mesh);
    if (stats) {
      stats->points = uint32_t(mesh->positions.count);
      stats->faces = uint32_t(mesh->face_offsets.count - 1);
    }
    return failed.load() ? 0 : 1;
  } catch (...) {
    return 0;
  }
}

int CableWrap_build_tube_mesh(const Curves* curves, const CableTubeOptions* options, Geometry* mesh,
                              CableTubeStats* stats) {
  CableTubeOptions defaults;
  CableWrap_tube_options_init(&defaults);
  const CableTubeOptions* opt = options ? options : &defaults;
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
