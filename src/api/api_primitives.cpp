// Geometry handles: primitive shapes and meshes from caller arrays. The
// frame hands each body an initialised mesh, and bodies start their own, so
// the frame's is released first.
#include <algorithm>
#include <cmath>

#include "api/api_geometry_frame.h"
#include "meshops/primitives/primitives.h"

using brim::Api_geometry_result;
using brim::Api_int;
using brim::Api_vec3;

// Builds new meshes from shape parameters or caller arrays and returns each under its own handle.
// Every function passes the frame a lambda that releases the frame's mesh and lets a Primitives
// builder fill it again; this one uses Api_geometry_result, the others Api_geometry_whole. Arrays
// that a shape can't do without are tested for null before the frame is entered. Here those are
// points, face_offsets and corner_points, while normals, uvs, colors and hard_flags are passed on
// untested.
Geometry* Vevuvez_Geometry_from_arrays(const VectorArray* points, const IntArray* face_offsets,
                                       const IntArray* corner_points, const VectorArray* normals,
                                       const VectorArray* uvs, const VectorArray* colors, const IntArray* hard_flags) {
  if (!points || !face_offsets || !corner_points) return nullptr;
  return Api_geometry_result([&](brim::Geometry* m) {
    brim::Geometry_free(m);
    brim::Primitives_from_arrays(m, Api_vec3(points), Api_int(face_offsets), Api_int(corner_points), Api_vec3(normals),
                                 Api_vec3(uvs), Api_vec3(colors), Api_int(hard_flags));
  });
}

// The corners are passed on as given; min isn't compared with max at this level.
Geometry* Vevuvez_Geometry_create_bounds(float min_x, float min_y, float min_z, float max_x, float max_y, float max_z) {
  return brim::Api_geometry_whole([&](brim::Geometry* m) {
    brim::Geometry_free(m);
    brim::Primitives_create_bounds(m, brim::Vec3{min_x, min_y, min_z}, brim::Vec3{max_x, max_y, max_z});
  });
}

// Radius, height and the counts go to the builder unclamped, unlike the segment counts of the cube
// and the plane.
Geometry* Vevuvez_Geometry_create_capsule(float radius, float height, int32_t segments, int32_t rings,
                                          int32_t cap_rings) {
  return brim::Api_geometry_whole([&](brim::Geometry* m) {
    brim::Geometry_free(m);
    brim::Primitives_create_capsule(m, 1, 1.0f, radius, height, segments, rings, cap_rings);
  });
}

Geometry* Vevuvez_Geometry_create_cone(float radius, float height, int32_t segments, int32_t rings) {
  return brim::Api_geometry_whole([&](brim::Geometry* m) {
    brim::Geometry_free(m);
    brim::Primitives_create_cone(m, 1, 1.0f, radius, height, segments, rings);
  });
}

Geometry* Vevuvez_Geometry_create_cube(float size_x, float size_y, float size_z, int32_t segments_x, int32_t segments_y,
                                       int32_t segments_z) {
  return brim::Api_geometry_whole([&](brim::Geometry* m) {
    brim::Geometry_free(m);
    // Each axis is raised to at least 1 on its own: 0, -3 and 4 become 1, 1 and 4. There is no
    // upper limit here.
    brim::Primitives_create_cube(m, 1, 1.0f, size_x, size_y, size_z, std::max(1, segments_x), std::max(1, segments_y),
                                 std::max(1, segments_z));
  });
}

Geometry* Vevuvez_Geometry_create_cylinder(float radius, float height, int32_t segments, int32_t height_segments,
                                           int32_t caps, int32_t cap_rings, float inner_radius) {
  return brim::Api_geometry_whole([&](brim::Geometry* m) {
    brim::Geometry_free(m);
    brim::Primitives_create_cylinder(m, 1, 1.0f, radius, height, segments, height_segments, caps, cap_rings,
                                     inner_radius);
  });
}

Geometry* Vevuvez_Geometry_create_disk(float radius, int32_t segments) {
  return brim::Api_geometry_whole([&](brim::Geometry* m) {
    brim::Geometry_free(m);
    brim::Primitives_create_disk(m, 1, 1.0f, radius, segments);
  });
}

// Takes a radius and no segment counts, as the octahedron and the tetrahedron do.
Geometry* Vevuvez_Geometry_create_icosahedron(float radius) {
  return brim::Api_geometry_whole([&](brim::Geometry* m) {
    brim::Geometry_free(m);
    brim::Primitives_create_icosahedron(m, radius);
  });
}

Geometry* Vevuvez_Geometry_create_octahedron(float radius) {
  return brim::Api_geometry_whole([&](brim::Geometry* m) {
    brim::Geometry_free(m);
    brim::Primitives_create_octahedron(m, radius);
  });
}

Geometry* Vevuvez_Geometry_create_tetrahedron(float radius) {
  return brim::Api_geometry_whole([&](brim::Geometry* m) {
    brim::Geometry_free(m);
    brim::Primitives_create_tetrahedron(m, radius);
  });
}

Geometry* Vevuvez_Geometry_create_plane(float size_x, float size_z, int32_t segments_x, int32_t segments_z) {
  return brim::Api_geometry_whole([&](brim::Geometry* m) {
    brim::Geometry_free(m);
    // The same lower limit of 1 as for the cube, here for the two axes of the plane.
    brim::Primitives_create_plane(m, 1, 1.0f, size_x, size_z, std::max(1, segments_x), std::max(1, segments_z));
  });
}

Geometry* Vevuvez_Geometry_create_polygon(const VectorArray* points) {
  if (!points) return nullptr;
  return brim::Api_geometry_whole([&](brim::Geometry* m) {
    brim::Geometry_free(m);
    // The points keep their size with the factor 1.0f; Vevuvez_Geometry_create_regular_polygon
    // passes its radius in the same place.
    brim::Primitives_create_polygon(m, 1.0f, Api_vec3(points));
  });
}

// Places n points on a circle of radius 1 in the plane y = 0 and leaves the scaling by radius to
// the polygon builder.
Geometry* Vevuvez_Geometry_create_regular_polygon(float radius, int32_t count) {
  // Fewer than 3 corners enclose no area, so 2 becomes 3; at the other end 5000 becomes 4096. The
  // angle step and the array size both use n, not count.
  const int32_t n = brim::Api_clamp(count, 3, 4096);
  brim::VectorArray unit;
  brim::VectorArray_init(&unit);
  // The array gets its full length up front because the loop sets elements by index and doesn't
  // append.
  if (!brim::VectorArray_resize_fill(&unit, static_cast<uint64_t>(n), brim::Vec3{0, 0, 0})) return nullptr;
  for (int32_t i = 0; i < n; ++i) {
    // 6.2831855f is a full turn in radians. i stops at n - 1, so the first point isn't repeated at
    // the end.
    const float a = static_cast<float>(i) * 6.2831855f / static_cast<float>(n);
    // With n = 4 the points are (1, 0, 0), (0, 0, -1), (-1, 0, 0) and (0, 0, 1), apart from
    // rounding. The minus sign makes them run counter-clockwise seen from +Y in right-handed axes;
    // without it the face would turn over.
    brim::VectorArray_set(&unit, static_cast<uint64_t>(i), brim::Vec3{std::cos(a), 0, -std::sin(a)});
  }
  Geometry* h = brim::Api_geometry_whole([&](brim::Geometry* m) {
    brim::Geometry_free(m);
    brim::Primitives_create_polygon(m, radius, &unit);
  });
  // The lambda only borrowed unit, so it is freed here once the frame has returned, whether or not
  // a handle came back.
  brim::VectorArray_free(&unit);
  return h;
}

// Needs the same three arrays as Vevuvez_Geometry_from_arrays, but takes a size in place of
// normals, uvs, colours and hard flags.
Geometry* Vevuvez_Geometry_create_polyhedron(const VectorArray* points, const IntArray* face_offsets,
                                             const IntArray* corner_points, float size) {
  if (!points || !face_offsets || !corner_points) return nullptr;
  return brim::Api_geometry_whole([&](brim::Geometry* m) {
    brim::Geometry_free(m);
    brim::Primitives_create_polyhedron(m, Api_vec3(points), Api_int(face_offsets), Api_int(corner_points), size);
  });
}

// rings comes before segments here, while the capsule and the cone take segments first. Both are
// int32_t, so a swapped call compiles without a word.
Geometry* Vevuvez_Geometry_create_sphere(float radius, int32_t rings, int32_t segments) {
  return brim::Api_geometry_whole([&](brim::Geometry* m) {
    brim::Geometry_free(m);
    brim::Primitives_create_sphere(m, 1, 1.0f, radius, rings, segments);
  });
}

Geometry* Vevuvez_Geometry_create_sphere_quad(float radius, int32_t subdivisions) {
  return brim::Api_geometry_whole([&](brim::Geometry* m) {
    brim::Geometry_free(m);
    brim::Primitives_create_sphere_quad(m, 1, 1.0f, radius, subdivisions);
  });
}

// Radii and segment counts both go major first, then minor, and reach the builder in that order
// without a test of one against the other.
Geometry* Vevuvez_Geometry_create_torus(float major_radius, float minor_radius, int32_t major_segments,
                                        int32_t minor_segments) {
  return brim::Api_geometry_whole([&](brim::Geometry* m) {
    brim::Geometry_free(m);
    brim::Primitives_create_torus(m, 1, 1.0f, major_radius, minor_radius, major_segments, minor_segments);
  });
}
