// Implicit prims: fixed-resolution polygon meshes built around z, then
// turned to the prim's axis. Faces are counter-clockwise seen from outside.
#include <cmath>

#include "usd/world_geometry/world_geometry.h"

namespace brim {

namespace {

// Radii at or below this count as lying on the axis, so the profile point becomes one shared
// vertex instead of a ring of coincident ones.
constexpr double kAxisEpsilon = 1e-12;

float read_or(const BrimUsdWorldContext* context, int32_t prim, uint32_t name, float fallback) {
  float v = fallback;
  // The result flag picks the value, so the fallback is returned on a failed read whatever
  // happened to v.
  return BrimUsdWorld_read_float(context, prim, name, &v) ? v : fallback;
}

// Looked up by text each time: the build's token list does not carry them.
float read_named_or(const BrimUsdWorldContext* context, int32_t prim, const char* name, float fallback) {
  return read_or(context, prim, BrimUsdStage_find_token(context->stage, name), fallback);
}

// Bit 0 of a corner's index chooses the sign of x, bit 1 of y and bit 2 of z, so corner 5 is (s,
// -s, s). The quads use absolute indices, so the target must hold no points beforehand.
void add_cube(BrimUsdGeometryTarget* t, double size) {
  const double s = size / 2;
  for (int i = 0; i < 8; ++i) BrimUsdWorld_add_point(t, (i & 1) ? s : -s, (i & 2) ? s : -s, (i & 4) ? s : -s);
  // Faces in the order -z, +z, -y, +y, -x, +x.
  static constexpr int32_t kQuads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                           {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& q : kQuads) BrimUsdWorld_add_quad(t, q[0], q[1], q[2], q[3]);
}

// Thirteen latitudes in 15 degree steps from the south pole to the north; c = 6 is the equator
// with r = radius and h = 0.
void add_sphere(BrimUsdGeometryTarget* t, double radius) {
  BrimUsdProfilePoint profile[13];
  for (int c = 0; c <= 12; ++c) {
    const double a = c * t->pi / 12 - t->pi / 2;
    profile[c] = {std::cos(a) * radius, std::sin(a) * radius};
  }
  // The cosine of a rounded quarter turn is tiny but not exactly zero. Multiplied by a large
  // radius it could exceed kAxisEpsilon and turn the pole into a ring, so both ends are set to
  // zero.
  profile[0].r = 0;
  profile[12].r = 0;
  BrimUsdWorld_revolve_profile(t, profile, 13, false, false);
}

// Two quarter arcs of seven points each. The step from profile 6 to profile 7, both at full
// radius, forms the straight wall. Height measures that wall alone: radius 0.5 and height 1 span z
// from -1 to 1.
void add_capsule(BrimUsdGeometryTarget* t, double radius, double height) {
  BrimUsdProfilePoint profile[14];
  for (int c = 0; c <= 6; ++c) {
    const double a = c * (t->pi / 2) / 6 - t->pi / 2;
    profile[c] = {std::cos(a) * radius, std::sin(a) * radius - height / 2};
  }
  for (int c = 0; c <= 6; ++c) {
    const double a = c * (t->pi / 2) / 6;
    profile[7 + c] = {std::cos(a) * radius, std::sin(a) * radius + height / 2};
  }
  profile[0].r = 0;
  profile[13].r = 0;
  BrimUsdWorld_revolve_profile(t, profile, 14, false, false);
}

}  // namespace

// Returns the new point's index, which faces use. The array holds three floats per point, so 24
// floats after the pushes mean index 7.
int32_t BrimUsdWorld_add_point(BrimUsdGeometryTarget* target, double x, double y, double z) {
  target->points->push_back(float(x));
  target->points->push_back(float(y));
  target->points->push_back(float(z));
  return int32_t(target->points->size() / 3 - 1);
}

// The corners must come counter-clockwise as seen from outside; nothing here reorders or
// range-checks them.
void BrimUsdWorld_add_quad(BrimUsdGeometryTarget* target, int32_t a, int32_t b, int32_t c, int32_t d) {
  target->counts->push_back(4);
  target->indices->insert(target->indices->end(), {a, b, c, d});
}

// Sweeps the profile around z, joining each pair of neighbouring rings with one band of n faces.
// The profile must run from low h to high h, or the faces turn inward. Indices start from the
// target's current point count, so it may append to points already there.
void BrimUsdWorld_revolve_profile(BrimUsdGeometryTarget* target, const BrimUsdProfilePoint* profile, uint32_t count,
                                  bool bottom_cap, bool top_cap) {
  if (count == 0) return;
  const uint32_t n = target->segments;
  std::vector<int32_t> base(count);
  std::vector<uint8_t> on_axis(count);
  for (uint32_t k = 0; k < count; ++k) {
    // First vertex of this profile point: the single axis vertex, or segment 0 of its ring.
    base[k] = int32_t(target->points->size() / 3);
    on_axis[k] = profile[k].r <= kAxisEpsilon;
    if (on_axis[k]) {
      BrimUsdWorld_add_point(target, 0, 0, profile[k].h);
      continue;
    }
    for (uint32_t i = 0; i < n; ++i) {
      // The full turn itself is left out, since i = n would repeat the vertex at i = 0.
      const double a = 2 * target->pi * i / n;
      BrimUsdWorld_add_point(target, std::cos(a) * profile[k].r, std::sin(a) * profile[k].r, profile[k].h);
    }
  }
  auto ring_index = [&](uint32_t k, int32_t i) { return on_axis[k] ? base[k] : base[k] + i; };
  auto& counts = *target->counts;
  auto& idx = *target->indices;
  for (uint32_t k = 1; k < count; ++k) {
    for (uint32_t i = 0; i < n; ++i) {
      // Wraps the last segment back to the first vertex of its own ring; with n = 4, i = 3 pairs
      // with 0. Without the wrap the index would run past the ring.
      const int32_t i1 = int32_t((i + 1) % n);
      // An axis point stands for its whole ring, so two axis points in a
      // row give degenerate triangles whose indices still lie in range.
      const int32_t lo = ring_index(k - 1, int32_t(i)), lo1 = ring_index(k - 1, i1);
      const int32_t up = ring_index(k, int32_t(i)), up1 = ring_index(k, i1);
      if (on_axis[k - 1]) {
        counts.push_back(3);
        // up1 comes before up so that a fan around the lower axis point faces down and outward.
        idx.insert(idx.end(), {base[k - 1], up1, up});
      } else if (on_axis[k]) {
        counts.push_back(3);
        idx.insert(idx.end(), {lo, lo1, base[k]});
      } else {
        BrimUsdWorld_add_quad(target, lo, lo1, up1, up);
      }
    }
  }
  // One n-sided polygon that reuses the ring's vertices. An end on the axis has no ring to close,
  // so the request is ignored there.
  if (bottom_cap && !on_axis[0]) {
    counts.push_back(int32_t(n));
    // Reversed order makes the cap face down: n = 4 gives 3, 2, 1, 0. Testing before the decrement
    // lets the unsigned counter reach 0 and stop without wrapping.
    for (uint32_t i = n; i-- > 0;) idx.push_back(base[0] + int32_t(i));
  }
  if (top_cap && !on_axis[count - 1]) {
    counts.push_back(int32_t(n));
    for (uint32_t i = 0; i < n; ++i) idx.push_back(base[count - 1] + int32_t(i));
  }
}

// Fills the mesh's own arrays with the shape, turns them to the axis, then points the record at
// them. A type that matches no branch leaves the arrays empty and the mesh invalid.
void BrimUsdWorld_tessellate_gprim(const BrimUsdWorldContext* context, BrimUsdMeshWork* mesh, int32_t prim,
                                   uint32_t type) {
  const BrimUsdWorldTokens& tk = context->tokens;
  BrimUsdMeshRecord& head = mesh->head;
  mesh->points.clear();
  mesh->face_vertex_counts.clear();
  mesh->face_vertex_indices.clear();
  BrimUsdGeometryTarget target{&mesh->points, &mesh->face_vertex_counts, &mesh->face_vertex_indices,
                               kBrimUsdRevolveSegments, kBrimUsdRevolvePi};
  bool plane = false;
  // Zero means no token. It is caught first so that an untyped prim cannot match a shape whose own
  // token is zero.
  if (type == 0) {
  } else if (type == tk.Cube) {
    add_cube(&target, read_or(context, prim, tk.size, 2.0f));
  } else if (type == tk.Sphere) {
    add_sphere(&target, read_or(context, prim, tk.radius, 1.0f));
  } else if (type == tk.Cylinder || type == tk.Cylinder_1) {
    const double radius = read_or(context, prim, tk.radius, 1.0f);
    const double height = read_or(context, prim, tk.height, 2.0f);
    double top = radius, bottom = radius;
    // Each end falls back to the common radius separately, so authoring just one of them gives a
    // tapered shape.
    if (type == tk.Cylinder_1) {
      top = read_named_or(context, prim, "radiusTop", float(radius));
      bottom = read_named_or(context, prim, "radiusBottom", float(radius));
    }
    const BrimUsdProfilePoint profile[2] = {{bottom, -height / 2}, {top, height / 2}};
    BrimUsdWorld_revolve_profile(&target, profile, 2, true, true);
  } else if (type == tk.Cone) {
    const double radius = read_or(context, prim, tk.radius, 1.0f);
    const double height = read_or(context, prim, tk.height, 2.0f);
    // The apex has radius 0 and becomes a single vertex, so the sides are triangles and the top
    // cap is skipped.
    const BrimUsdProfilePoint profile[2] = {{radius, -height / 2}, {0, height / 2}};
    BrimUsdWorld_revolve_profile(&target, profile, 2, true, true);
  } else if (type == tk.Capsule || type == tk.Capsule_1) {
    add_capsule(&target, read_or(context, prim, tk.radius, 0.5f), read_or(context, prim, tk.height, 1.0f));
  } else if (type == tk.Plane) {
    const double w = read_or(context, prim, tk.width, 2.0f) / 2;
    const double l = read_or(context, prim, tk.length, 2.0f) / 2;
    BrimUsdWorld_add_point(&target, -w, -l, 0);
    BrimUsdWorld_add_point(&target, w, -l, 0);
    BrimUsdWorld_add_point(&target, w, l, 0);
    BrimUsdWorld_add_point(&target, -w, l, 0);
    BrimUsdWorld_add_quad(&target, 0, 1, 2, 3);
    // A lone quad has no far side to hide its back, so it is double-sided whatever the prim says.
    plane = true;
  }

  // Turn z to the authored axis; both maps are rotations, so faces stay outward.
  const uint32_t axis = BrimUsdWorld_read_token(context, prim, tk.axis);
  // Any other axis value, or none, keeps the shape along z. The point (0, 0, 1) goes to (0, 1, 0)
  // for Y and to (1, 0, 0) for X.
  if (axis != 0 && (axis == tk.X || axis == tk.Y)) {
    const bool y = axis == tk.Y;
    for (size_t p = 0; p + 2 < mesh->points.size(); p += 3) {
      const float x0 = mesh->points[p], y0 = mesh->points[p + 1], z0 = mesh->points[p + 2];
      if (y) {
        mesh->points[p] = y0, mesh->points[p + 1] = z0, mesh->points[p + 2] = x0;
      } else {
        mesh->points[p] = z0, mesh->points[p + 1] = x0, mesh->points[p + 2] = y0;
      }
    }
  }

  const float double_sided = read_or(context, prim, tk.doubleSided, 0.0f);
  head.double_sided = (plane || double_sided > 0.5f) ? 1 : 0;
  head.subdivision_scheme = 0;
  head.implicit = 1;
  // Taken after the last push, because growth could move the storage. The record borrows these
  // arrays, so they must not be resized while it is in use.
  head.points = mesh->points.empty() ? nullptr : mesh->points.data();
  head.point_count = uint32_t(mesh->points.size() / 3);
  head.face_vertex_counts = mesh->face_vertex_counts.empty() ? nullptr : mesh->face_vertex_counts.data();
  head.face_count = uint32_t(mesh->face_vertex_counts.size());
  head.face_vertex_indices = mesh->face_vertex_indices.empty() ? nullptr : mesh->face_vertex_indices.data();
  head.face_vertex_index_count = uint32_t(mesh->face_vertex_indices.size());

  BrimUsdPrimvarView color{};
  if (BrimUsdWorld_read_primvar(context, mesh, prim, tk.primvars_displayColor, kBrimUsdInterpConstant,
                                &mesh->display_color, &color) &&
      color.component_count >= 3)
    head.display_color = color;
  else
    head.display_color = BrimUsdPrimvarView{};
  mesh->valid = head.face_count != 0 ? 1 : 0;
}

}  // namespace brim
