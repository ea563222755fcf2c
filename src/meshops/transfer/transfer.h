// Transfer: carrying per-element data from a source mesh onto a target mesh
// whose topology may differ (normals, the colour and UV channels, named
// attributes).
//
// Meshes of the same layout copy straight across by index. Between
// different meshes each target element takes the source's value at its
// position: interpolated at the closest point of the source's triangles
// (the surface lookup), or read from the nearest source element (the
// nearest lookup). Operations that rebuild a mesh from an old one call
// Transfer_attributes afterwards so that named attributes survive.
//
// The source is only read, apart from its derived caches (triangles, their
// tree, the point k-d tree), which may be built under its cache lock.
// Neither mesh may change during a transfer. None of these reports why it
// did nothing.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"

namespace brim {

// How a transfer looks values up.
struct TransferOptions {
  int32_t mode;          // 0 auto, 1 by index, 2 surface lookup, 3 (or any other) nearest element
  int32_t match_bounds;  // non-zero: fit the target's bounds onto the source's before looking up
  float max_distance;    // lookups farther than this (in target units) are skipped; <= 0: no limit
};
inline constexpr int32_t kTransferAuto = 0;
inline constexpr int32_t kTransferByIndex = 1;
inline constexpr int32_t kTransferSurface = 2;
inline constexpr int32_t kTransferNearest = 3;

// What a null options pointer stands for: auto mode, bounds matched, no
// distance limit. Note that a zeroed record differs (bounds not matched);
// engine callers always pass a record of their own.
TransferOptions TransferOptions_defaults();

// One normal per target point: by index when the point counts agree (auto),
// else from the source's normals (stored per point, or computed) at the
// surface or nearest lookup, normalised. With a positive max_distance,
// target points without a hit keep their normals (zero when the target had
// none per point). No change without points on either side.
void Transfer_normals(Geometry* target, Geometry* source, const TransferOptions* options);
// The same, saying whether it ran to the end: 0 when memory ran out on the
// way, with the target's normals as they were; 1 otherwise, a transfer
// with nothing to do included.
[[nodiscard]] int Transfer_normals_checked(Geometry* target, Geometry* source, const TransferOptions* options);

// The colour (kind 0) or UV (kind 1) channel. UVs land per corner whenever
// the target has corners; colours follow the source's layout, or the
// target's own when it has colours of a valid length. Looked-up UVs get a
// third component of 0. Nothing changes when the source has no such channel,
// or one sized for neither its points nor its corners.
void Transfer_channel(Geometry* target, Geometry* source, const TransferOptions* options, int32_t kind);
// The same, saying whether it ran to the end: 0 when memory ran out on the
// way (a source with triangles whose surface cannot be opened included),
// with the target's channel as it was; 1 otherwise.
[[nodiscard]] int Transfer_channel_checked(Geometry* target, Geometry* source, const TransferOptions* options,
                                           int32_t kind);
void Transfer_colors(Geometry* target, Geometry* source, const TransferOptions* options);
void Transfer_uvs(Geometry* target, Geometry* source, const TransferOptions* options);

// Copies the source's named attributes to the target, in table order,
// creating (or replacing by type) the target's entry of the same name and
// domain. Point, edge, face and corner domains only. 1 when every attribute
// was transferred; 0 for a null mesh or when any one failed, the others
// still transferred. Surface hits are computed once per domain per call.
[[nodiscard]] int Transfer_attributes(Geometry* target, Geometry* source, const TransferOptions* options);
// The same for an operation that must not go on with a partial table: 0
// when storage ran out on the way (the target's table may then be partly
// written; transfer into a table of your own), 1 otherwise, attributes that
// cannot be transferred by their kind included. A source with triangles
// whose surface cannot be opened counts as storage running out.
[[nodiscard]] int Transfer_attributes_checked(Geometry* target, Geometry* source, const TransferOptions* options);

// 1 when both meshes have equal point counts, face offsets and corner
// point lists.
int Geometry_same_topology(const Geometry* a, const Geometry* b);

}  // namespace brim
