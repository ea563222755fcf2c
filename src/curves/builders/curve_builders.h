// Building a result curve set from pieces of a source set: pushing source
// points with their channels, recording where each result point came from
// (the provenance log) and giving the result point ids from it, welding
// points that share an id after an in-place edit, and carrying one
// attribute across from a source set (directly, from the closest location
// on the source curves, or from the nearest source element). Plus the
// small helpers of the curvature, roll and rectangle operations.
#pragma once

#include <cstdint>

#include "geometry/curves/curves.h"
#include "spatial/bvh/bvh.h"

namespace brim {

inline constexpr uint32_t kProvenanceNone = 0xffffffffu;  // no source point, no group

// Where one result point comes from. kind 0: new; 1 (or 3): a copy of
// source point a; 2: between a and b at fraction t. Points of one group
// share one id.
struct PointProvenance {
  uint32_t kind;
  uint32_t a;
  uint32_t b;
  uint32_t group;
  float t;
};

// One record per result point, in order. An inactive log (normally: the
// source keeps no ids) stores nothing. Records live on the engine heap;
// ProvenanceLog_free releases them.
struct ProvenanceLog {
  const Curves* source;
  PointProvenance* records;
  uint64_t count;
  uint64_t capacity;
  uint32_t group_count;
  uint32_t active;
};

// Point sums per id for one in-place edit; released by PointIdWeld_free.
struct PointIdWeld {
  Curves* curves;
  VectorArray sums;
  uint32_t* counts;
  uint32_t active;
};

// mode 0: copy when the counts match, else closest location; 1: copy or
// nearest element; 2: closest location; 3: nearest element. A positive
// max_distance keeps old values where no source lies within it.
struct CurveTransferOptions {
  int32_t mode;
  float max_distance;
};

// ------------------------------------------------------------ points
// Push point i of src (or position p with its channels) onto dst's
// positions and four channels; channels src lacks give their defaults.
// Offsets, flags, ids and attributes are the caller's. 0 without memory.
int Curves_push_point_copy(Curves* dst, const Curves* src, uint64_t i);
int Curves_push_point_at(Curves* dst, const Curves* src, uint64_t i, Vec3 p);
// Point i's channel values, the channel default where src's array stops
// short of i.
float Curves_radius_at(const Curves* src, uint64_t i);
float Curves_roll_at(const Curves* src, uint64_t i);
Vec3 Curves_normal_at(const Curves* src, uint64_t i);
Vec3 Curves_color_at(const Curves* src, uint64_t i);
// Writes position p and point i's four channels at slot k of dst, whose
// arrays the caller has sized.
void Curves_write_point_at(Curves* dst, uint64_t k, const Curves* src, uint64_t i, Vec3 p);
// The set an operation that rebuilds out should read: source, or a copy in
// *scratch (initialised and later freed by the caller) when source is out,
// so that clearing out does not clear what is read. Null when that copy
// fails.
const Curves* Curves_source_apart(const Curves* source, Curves* out, Curves* scratch);

// ------------------------------------------------------------ provenance
// A log for results built from `source`, active when the source keeps ids.
void ProvenanceLog_init(ProvenanceLog* log, const Curves* source);
void ProvenanceLog_free(ProvenanceLog* log);
// 1 when stored or when the log is null or inactive; 0 when growth fails
// (the record is dropped and the log no longer matches the result).
int ProvenanceLog_push(ProvenanceLog* log, PointProvenance record);
// Gives out's points ids from the log: source ids where a point is (or
// ends) on a source point or inside a segment whose ends share an id, one
// fresh id per group or ungrouped new point; then compacted. 1 when there
// is nothing to do; 0 (out left without ids) when the log does not match.
int Curves_ids_from_provenance(const ProvenanceLog* log, Curves* out);

// ------------------------------------------------------------ welding
// Starts an edit of c: when c keeps ids, points sharing an id are first
// moved together. Releases c's cache.
void PointIdWeld_begin(PointIdWeld* w, Curves* c);
// Moves every point to the mean of the points sharing its id. 1 when
// inactive; 0 (nothing moved) when an id is out of range.
int PointIdWeld_apply(PointIdWeld* w);
void PointIdWeld_free(PointIdWeld* w);

// ------------------------------------------------------------ transfer
// Writes src's entry e into dst's attribute of the same hash and domain
// (created when missing or of another layout). 0 when it fails; dst's
// attribute is then sized (and zeroed unless max_distance > 0).
int Curves_transfer_attribute_entry(Curves* dst, const Curves* src, const AttributeEntry* e,
                                    const CurveTransferOptions* options);
// Mean of each curve's points (origin for a curve without points); these
// stand for curve values.
int Curves_curve_centroids(VectorArray* out, const Curves* c);
// A segment tree over every line segment of c, each padded by half the
// larger radius of its ends; cleared when c has none.
void Curves_build_segment_bvh(const Curves* c, Bvh* bvh, const BvhBuildOptions* options);
// Attribute e (of the tree's curve set) at location p on segment s of the
// tree: the curve's value, or the ends' values blended by where p lies
// (bool and int64 take the nearer end).
int Curves_segment_attribute_value(const AttributeEntry* e, const Bvh* bvh, uint32_t s, Vec3 p, AttributeValue* out);

// ------------------------------------------------------------ helpers
// Turn at point i between its neighbours, 0 straight on to 1 full reversal.
float Curves_turn_angle(const Curves* c, uint64_t i_prev, uint64_t i, uint64_t i_next);
// Bias remap of v in [0, 1]: v^(ln 0.5 / ln b), identity at b = 0.5.
float Bias_curve(float v, float b);
// Appends count + 1 points of an arc in the z = centre.z plane, skipping a
// first point that repeats the array's last one.
int Arc_append_points(VectorArray* points, Vec3 centre, float radius, float start, float end, int32_t count);

}  // namespace brim
