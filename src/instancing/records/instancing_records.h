// Instance-set records: the per-point record shared by point sets and
// instance sets, the instance set with its object table, their lifecycle,
// revisions, validation and content hashes.
//
// Every record's storage comes from the engine heap and belongs to the
// record; Points_free / Instancing_free give it back and leave a zeroed
// record. The object table refers to caller geometries without owning them.
// Nothing is locked: a record may be read by several threads at once but
// changed by one caller only. Functions returning int give 1 on success and
// 0 on failure; a null record gives 0 (void functions do nothing).
#pragma once

#include <cstdint>

#include "runtime/arrays/arrays.h"
#include "runtime/attributes/attributes.h"
#include "spatial/kdtree/kdtree.h"

namespace brim {

struct Geometry;

// Growable list of u64 values (placement ids); null data means absent.
struct U64Array {
  uint64_t* data;
  uint64_t count;
  uint64_t capacity;
};

// The per-point data of a point set, and the first part of an instance set.
struct PointsRecord {
  VectorArray positions;
  VectorArray rotations;  // Euler degrees (x, y, z), R = Ry * Rx * Rz
  VectorArray scales;
  VectorArray normals;
  BitArray enabled;        // bit i set: point i is enabled
  U64Array placement_ids;  // stable ids; absent until something makes them
  AttributeTable attributes;  // domain kPointsDomain entries hold one element per point
  KdTree spatial_index;       // never filled here; dropped on every change of positions or count
  uint64_t spatial_index_revision;
  uint32_t spatial_index_valid;
  uint64_t count;
  uint64_t positions_revision;    // positions and count
  uint64_t mask_revision;         // enable mask and count
  uint64_t orientation_revision;  // rotations, scales and normals
};

// One prototype: the caller's opaque id and the geometry it stands for.
struct InstanceObject {
  void* id;
  void* id_copy;  // equal to id when the entry is made
  float weight;   // 1 by default; the weighted draw's share
  Geometry* geometry;
};

// The caller's pair used to fill object tables.
struct ObjectPair {
  void* id;
  Geometry* geometry;
};
static_assert(sizeof(ObjectPair) == 16);

struct Instancing {
  PointsRecord points;
  IntArray source_index;  // per instance: entry of `objects`, or -1
  InstanceObject* objects;
  uint64_t object_count;
  uint64_t object_capacity;
  uint64_t objects_revision;  // object table, source indices and instance-level edits
};

// The attribute domain of per-point values.
inline constexpr uint32_t kPointsDomain = 1;
// Most instances an instance set may hold.
inline constexpr uint64_t kInstancingMaxCount = 500000000;
// What the object lookup returns when it fails.
inline constexpr uint32_t kInstancingNoObject = 0xFFFFFFFFu;
// Hash constants beside the engine's own K1 / K2 (runtime/hash): the start
// multiplier of the record hashes and the object-count spread.
inline constexpr uint64_t kRecordHashStart = 0xba081331fae974c6ull;
inline constexpr uint64_t kRecordObjectSpread = 1315423911ull;

// A revision after a change: +1, except that UINT64_MAX wraps to 1.
inline uint64_t Revision_next(uint64_t r) { return r == UINT64_MAX ? 1 : r + 1; }

// ------------------------------------------------------------- U64Array
inline uint64_t U64Array_get(const U64Array* a, uint64_t i) { return a->data[i]; }
inline void U64Array_set(U64Array* a, uint64_t i, uint64_t v) { a->data[i] = v; }
// Capacity for n ids (doubling from 16); the count stays.
int U64Array_reserve(U64Array* a, uint64_t n);
// Count n; n = 0 keeps the buffer. Added values are undefined.
int U64Array_resize(U64Array* a, uint64_t n);
// Grows when the capacity is below n, then sets the count to n.
int U64Array_grow_to(U64Array* a, uint64_t n);
void U64Array_free(U64Array* a);
// Hash_bytes of the ids in use folded with their count.
uint64_t U64Array_hash(const U64Array* a);

// --------------------------------------------------------- PointsRecord
// A fresh record: empty arrays, no ids, empty table, revisions 1.
void Points_init(PointsRecord* rec);
void Points_free(PointsRecord* rec);
void Points_clear(PointsRecord* rec);
// Deep copy built aside and swapped in; dst is untouched on failure. The
// copy keeps src's revisions and has no spatial index.
int Points_copy(const PointsRecord* src, PointsRecord* dst);
// Sets the count: new points take the defaults (position 0, rotation 0,
// scale 1, normal (0, 1, 0), enabled, id = index when ids exist), point
// attributes are zero-extended. The current count with every array in
// shape is a no-op. May fail half-way (the record then fails validation).
int Points_resize(PointsRecord* rec, uint64_t n);
// Removes the disabled points, keeping the order of ids and attributes;
// all enabled moves nothing. The result carries fresh revisions. All or
// nothing.
int Points_compact(PointsRecord* rec);
// The record rebuilt so that new point k is old point from[k] (indices
// below the count, unchecked; repeats allowed): every per-point array, the
// ids and the owned point attributes follow. Fresh revisions; rec is
// untouched on failure.
int Points_gather(PointsRecord* rec, const uint64_t* from, uint64_t n);
// Brings every point attribute to the count; 0 at the first that cannot.
int Points_sync_attributes(PointsRecord* rec);
// A zero-filled point attribute of count elements (replacing one of the
// same name); only kPointsDomain is accepted. Advances the orientation
// revision. Null on refusal or allocation failure.
AttributeEntry* Points_add_attribute(PointsRecord* rec, const char* name, uint32_t type, uint32_t domain);
// The named attribute of the record's table in that domain; null for a
// null record or an absent name.
AttributeEntry* Points_find_attribute(const PointsRecord* rec, const char* name, uint32_t domain);
// Removes the named attribute; 1 (and the orientation revision advanced)
// when there was one.
int Points_remove_attribute(PointsRecord* rec, const char* name, uint32_t domain);
// Makes identity ids when they are absent or too small.
int Points_ensure_placement_ids(PointsRecord* rec);
// The id of point i; 0 when absent or out of range.
uint64_t Points_placement_id_at(const PointsRecord* rec, uint64_t i);
void Points_drop_index(PointsRecord* rec);
void Points_touch_positions(PointsRecord* rec);
// Replace one array by a copy of values, resizing the record first when
// the length differs; positions bump the positions revision, the others
// the orientation revision.
int Points_set_positions(PointsRecord* rec, const VectorArray* values);
int Points_set_rotations(PointsRecord* rec, const VectorArray* values);
int Points_set_scales(PointsRecord* rec, const VectorArray* values);
int Points_set_normals(PointsRecord* rec, const VectorArray* values);
// Every enable bit to value (non-zero = on); bumps the mask revision.
void Instancing_enable_all(PointsRecord* rec, int value);
uint64_t Points_active_count(const PointsRecord* rec);
// The record invariants (array lengths, ids, attributes, spatial index).
int Points_is_valid(const PointsRecord* rec);
// Points_is_valid and every position, rotation, scale and normal finite.
int Points_validate(const PointsRecord* rec);
// Content hash of everything per point; 0x243f6a8885a308d3 for null.
uint64_t Points_hash(const PointsRecord* rec);

// ----------------------------------------------------------- Instancing
void Instancing_init(Instancing* inst);
void Instancing_free(Instancing* inst);
// A working set an operation builds aside: freed when the scope ends unless
// `kept` was set after its contents were handed on.
struct InstancingWork {
  Instancing set;
  bool kept = false;
  InstancingWork() { Instancing_init(&set); }
  ~InstancingWork() {
    if (!kept) Instancing_free(&set);
  }
  InstancingWork(const InstancingWork&) = delete;
  InstancingWork& operator=(const InstancingWork&) = delete;
};
void Instancing_clear(Instancing* inst);
// Deep copy (object table included) built aside; dst untouched on failure.
int Instancing_copy(const Instancing* src, Instancing* dst);
// Sets the count (at most kInstancingMaxCount); new instances have no object.
int Instancing_resize(Instancing* inst, uint64_t n);
// Removes the disabled instances with their source indices.
int Instancing_compact(Instancing* inst);
// For callers that edited positions / orientations in place.
void Instancing_touch(Instancing* inst);
void Instancing_touch_orientation(Instancing* inst);
int Instancing_is_valid(const Instancing* inst);
int Instancing_validate(const Instancing* inst);
// Identity hash: per-point content, source indices, object ids and
// geometry pointers (so it differs between runs). Weights do not enter.
uint64_t Instancing_hash(const Instancing* inst);
// Content signature: per-point content, object ids and weights, source
// indices. Geometry pointers do not enter.
uint64_t Instancing_content_signature(const Instancing* inst);

// ---------------------------------------------------------- object table
// Exactly n entries (n = 0 frees the table); fails above 2^59 - 1.
int Instancing_reserve_objects(Instancing* inst, uint64_t n);
// The entry matching id (or, for a null id, a null-id entry with this
// geometry), else a new one with weight (1 when not above 0). Capacity goes
// 8, 16, 32, ... kInstancingNoObject on failure.
uint32_t Instancing_find_or_add_object(Instancing* inst, void* id, Geometry* geometry, float weight);
// The table becomes the n pairs as they are (weight 1); no deduplication,
// source indices and revisions untouched.
int Instancing_set_object_table(Instancing* inst, const ObjectPair* pairs, uint64_t n);
// Empties the table and detaches every instance.
int Instancing_clear_objects(Instancing* inst);
// The id of instance i's object; null when it has none.
void* Instancing_object_at(const Instancing* inst, uint64_t i);

}  // namespace brim
