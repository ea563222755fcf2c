// Moving existing instances into contact with a mesh or with each other:
// projection onto the closest surface point, resting the object's box on
// the surface, and packing instances along an axis so that their boxes
// touch. Also the posed-box helpers the stacking and the surface
// selections share, and the one-call triangle tree over a mesh.
//
// The three operations change positions (projection and resting also
// normals and, when asked, rotations) in place and leave the count, the
// enable mask and the object table as they are. Disabled instances are
// moved like the others. Each returns 1, or 0 with nothing changed.
#pragma once

#include <cstdint>

#include "instancing/records/instancing_records.h"
#include "runtime/math/math.h"

namespace brim {

struct Geometry;
struct Bvh;

// Builds a new triangle tree over the mesh's faces (triangulation method 2,
// default build options) for a single call, ignoring any tree the mesh
// caches. Release it with Bvh_free. 0 only for a null argument;
// a mesh without triangles gives an empty tree.
int Instancing_build_surface_bvh(const Geometry* geometry, Bvh* bvh);

// The object box of instance i: the table entry at its source index, or
// the unit cube when there is no table or the index (as u32) is not below
// table_count.
Bounds Instancing_object_box(const Instancing* inst, uint64_t i, const Bounds* table, uint64_t table_count);
// The object box turned by the Euler degrees and scaled, about the origin;
// six zeros when the result is not a valid box.
Bounds Instancing_posed_box(const Bounds& local, Vec3 rotation_degrees, Vec3 scale);
// The smallest and largest value of a . x over the box.
float Bounds_support_low(const Bounds& b, Vec3 a);
float Bounds_support_high(const Bounds& b, Vec3 a);

// Every instance goes to its closest surface point p with face normal n:
// position p - offset n (a positive offset lies behind the surface),
// normal n, and with align the rotation taking +Y to n with +Z toward up.
// Instances without a hit stay. A mesh without triangles changes nothing
// but still advances the revisions.
int Instancing_project_onto_geometry(Instancing* inst, const Geometry* geometry, float offset, int32_t align, Vec3 up);

// The listed instances (all when list is null; repeats once per listing,
// every entry below the count) stand on their closest surface point: the
// lowest point of the posed box along the rest axis sits offset above it.
// The rest axis is up (normalised, zero meaning +Y), or with align the
// face normal, which also becomes the instance's +Y.
int Instancing_rest_on_geometry(Instancing* inst, const Geometry* geometry, Vec3 up, float offset, int32_t align,
                                const IntArray* list);

// The listed instances (all when list is null; repeats once per listing),
// taken in order of their position along axis (zero meaning +X; ties by
// index), are laid one after another: each box's low side along the axis
// at the previous one's high side plus gap. The first stays where it is.
// Fewer than two instances: 1, nothing changed, no revision moved.
int Instancing_contact_snap(Instancing* inst, Vec3 axis, float gap, const IntArray* list);

}  // namespace brim
