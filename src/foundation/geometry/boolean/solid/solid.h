// The solid kernel's mesh model: a closed, consistently oriented triangle
// surface held as halfedges, with per-corner property rows, the provenance
// of every triangle, cached normals and a box tree over the triangles.
//
// Halfedge 3t+i belongs to triangle t, leaves its corner i and ends at
// corner (i+1) mod 3; next(h) is h+1, or h-2 for the last corner, and the
// end vertex of h is the start vertex of next(h). A removed triangle keeps
// its three slots with -1 in start_vertex and opposite until compaction; an
// unused vertex has NaN coordinates. Permutations are new-to-old maps.
//
// A Solid::Impl under construction or edit belongs to one thread. Once
// shared it is only read; an edit works on a private copy (the copy
// constructor shares nothing). The member functions are grouped below by
// the module folder that implements them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "foundation/geometry/boolean/arrays/arrays.h"
#include "foundation/geometry/boolean/box_tree/box_tree.h"
#include "foundation/geometry/boolean/solid_checks/solid_checks.h"

namespace brim_boolean {

// The codes of Solid::Impl::status. A solid with a non-zero code is empty.
enum SolidStatus : int32_t {
  kSolidOk = 0,
  kSolidNonFinite = 1,
  kSolidNotClosed = 2,
  kSolidIndexOutOfRange = 3,
  kSolidStrideTooSmall = 5,
  kSolidMergeLengthMismatch = 6,
  kSolidMergeIndexOutOfRange = 7,
  kSolidTransformLengthMismatch = 8,
  kSolidRunOffsetsLengthMismatch = 9,
  kSolidFaceIdsLengthMismatch = 10,
  kSolidNonFiniteRunData = 11,
  kSolidTooLarge = 12,
  kSolidInconsistentCrossings = 13,  // a boolean's crossing data do not add up
  kSolidCancelled = 14,
};

// The indexed mesh exchanged with the adapter. A vertex is a property
// vertex: corners that share a position but not their property values use
// two vertices joined by a merge pair. Indices are used as 32-bit values.
struct SolidMesh {
  uint64_t stride = 3;                 // x, y, z, then stride - 3 property channels
  std::vector<double> vertex_data;     // stride values per vertex
  std::vector<uint64_t> triangles;     // three vertex indices per triangle
  std::vector<uint64_t> merge_from;    // vertices identified with ...
  std::vector<uint64_t> merge_to;      // ... these, pair by pair
  std::vector<uint64_t> run_offsets;   // run starts into triangles, plus the end
  std::vector<uint32_t> run_source_ids;
  std::vector<double> run_transforms;  // 12 per run (see RunInfo), or empty
  std::vector<uint8_t> run_flags;      // bit 0 reversed, bit 1 has_normals
  std::vector<uint64_t> face_ids;      // one per triangle, or empty
  std::vector<double> tangents;        // four per halfedge, or empty
  double tolerance = 0.0;
};

// Mesh ids are unsigned 32-bit values; 0 is never handed out and
// 0xFFFFFFFF never either (it is the id map's empty key).
using MeshId = uint32_t;
constexpr MeshId kMeshIdLimit = 0xFFFFFFFFu;

struct RunInfo {
  int32_t source_id = -1;
  // 3x4 affine map column by column: images of x, y, z, then translation.
  double transform[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  bool reversed = false;     // exported normals are negated
  bool has_normals = false;  // the first three property channels are normals
};

// Where a triangle came from. Two triangles have the same source when
// mesh_id, face_id and patch_id agree; source_id is never compared.
struct TriSource {
  MeshId mesh_id = 0;
  int32_t source_id = -1;
  int32_t face_id = -1;
  // The input triangle index, until the triangle records replace it by the
  // index of the patch's seed triangle.
  int32_t patch_id = -1;
};

inline bool same_source(const TriSource& a, const TriSource& b) {
  return a.mesh_id == b.mesh_id && a.face_id == b.face_id && a.patch_id == b.patch_id;
}

struct SolidProvenance {
  int32_t source_id = -1;  // >= 0 only for a solid that is itself a source mesh
  std::map<MeshId, RunInfo> runs;
  Vec<TriSource> tri_sources;  // one per triangle
};

// Three per-halfedge arrays of equal length, each with its own owner count.
struct Halfedges {
  SharedVec<int> start_vertex;  // -1 for a removed triangle
  SharedVec<int> opposite;      // the partner running the other way; -1 when removed
  SharedVec<int> prop_vertex;   // row of props for this corner

  uint64_t size() const { return start_vertex.size(); }
  // Makes all three arrays writable by this owner alone.
  void make_unique() {
    start_vertex.make_unique();
    opposite.make_unique();
    prop_vertex.make_unique();
  }
};

inline int next_halfedge(int h) { return h % 3 == 2 ? h - 2 : h + 1; }
// Makes a and b partners of each other.
inline void link_opposites(int* opposite, int a, int b) {
  opposite[a] = b;
  opposite[b] = a;
}

// Optional progress and cancellation of a construction or a boolean.
struct ExecutionContext {
  struct Impl {
    std::atomic<int32_t> progress{0};
    std::atomic<uint8_t> cancel{0};
  };
};

// The process-wide mesh-id counter; starts at 1 and only grows.
extern std::atomic<MeshId> next_mesh_id;

// Thrown by Solid::Impl::reserve_ids when the id space is used up.
class mesh_ids_exhausted : public std::exception {
 public:
  const char* what() const noexcept override;
};

// A shared handle to an immutable Solid::Impl: copies share it, and an
// operation that makes a different solid returns a new handle. An
// operation on a solid with a non-zero status returns that solid, so an
// error travels through a chain unchanged. Only std::bad_alloc and
// operation_cancelled are thrown. Implemented in solid_handle/.
class Solid {
 public:
  struct Impl;

  // The empty solid (status 0, no triangles).
  Solid();
  // Built from the record without an execution context.
  explicit Solid(const SolidMesh& mesh);
  explicit Solid(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  // 0 union, 1 this minus other, 2 intersection. The first operand's
  // non-zero status wins, then the second's.
  Solid boolean(const Solid& other, uint8_t op) const;
  SolidMesh get_mesh() const;
  int32_t status() const;
  // Fewer than 3 halfedges.
  bool is_empty() const;
  int32_t degenerate_count() const;
  // The first of n fresh mesh ids; -1, reserving nothing, for n < 0.
  static int32_t reserve_ids(int32_t n);
  // Patches rebuilt with tolerance when it exceeds the solid's own, then
  // topology simplification and compaction; the solid's tolerance stays.
  Solid simplify(double tolerance) const;
  // f applied to every position in index order; a non-finite result gives
  // the empty solid with kSolidNonFinite.
  Solid transform(std::function<void(linalg::double3&)> f) const;

  const Impl& impl() const { return *impl_; }
  const std::shared_ptr<Impl>& shared() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

struct Solid::Impl {
  AxisBox bounds;
  double epsilon = -1.0;    // precision of the coordinates; -1 until set
  double tolerance = -1.0;  // degenerate below this; never below epsilon once set
  int32_t prop_count = 0;   // property channels per property vertex
  int32_t status = kSolidOk;
  Vec<linalg::double3> positions;
  Halfedges halfedges;
  Vec<double> props;  // prop_count values per property vertex
  Vec<linalg::double3> vertex_normals;
  Vec<linalg::double3> face_normals;
  Vec<std::array<double, 4>> tangents;  // one per halfedge, or empty
  SolidProvenance provenance;
  BoxTree tree;

  // ---- solid/: lifecycle
  Impl() = default;
  // ---- construction/
  // A valid solid from the record, or the empty solid with the status of
  // the first defect found (status 0 and empty for a record without
  // vertices or triangles). With a context, a set cancel byte ends the
  // build with kSolidCancelled; a completed build adds 7 to progress.
  // Throws only std::bad_alloc, mesh_ids_exhausted and operation_cancelled.
  explicit Impl(const SolidMesh& mesh, ExecutionContext::Impl* ctx = nullptr);
  // The shared block a Solid handle holds, built from the record without a
  // context.
  static std::shared_ptr<Impl> make_shared(const SolidMesh& mesh);
  // A deep copy that shares no storage with other.
  Impl(const Impl& other);
  // Takes every array; other is left empty, without owner counts.
  Impl(Impl&& other) noexcept;
  Impl& operator=(const Impl&) = delete;
  Impl& operator=(Impl&&) = delete;

  uint64_t triangle_count() const { return halfedges.size() / 3; }
  uint64_t vertex_count() const { return positions.size(); }

  // ---- solid/: maintenance
  // epsilon = max(1e-12 * largest |bounds coordinate|, given), -1 when not
  // finite; tolerance is raised to epsilon, never lowered.
  void set_epsilon(double given);
  // The empty solid with this status; props, prop_count, epsilon and
  // tolerance keep their values. Shared halfedge storage stays with its
  // other owners.
  void make_empty(int32_t code);
  // NaN into every vertex no live halfedge starts at.
  void mark_unused_vertices();
  // The first of n consecutive fresh mesh ids (the counter as it was for
  // n = 0). Throws mesh_ids_exhausted, leaving the counter alone, when the
  // range would reach kMeshIdLimit or wrap.
  static MeshId reserve_ids(uint32_t n);
  // Re-keys the runs with fresh ids in ascending old-key order and rewrites
  // every triangle's mesh_id; an id that is no run key becomes 0.
  void reassign_mesh_ids();

  // ---- halfedges/: pairing
  // Fills halfedges from n corner triples of property vertices and, when
  // position_triples is not empty, of position vertices (else the property
  // triples are the positions). Every index must be below the vertex count
  // and the three position vertices of a triangle must differ. Triangle
  // pairs on one vertex triple with opposite orientation are removed. An
  // input that is not closed and oriented leaves a pairing that
  // check_halfedges rejects (an odd triangle count included).
  void build_halfedges(VecView<const int> prop_triples, VecView<const int> position_triples);

  // ---- solid_checks/: bounds, finiteness, consistency
  // bounds from the vertices not marked removed; a non-finite result
  // empties the solid with status ok.
  void update_bounds();
  // Every coordinate of every position finite (removed vertices included).
  bool positions_finite() const;
  // True when each live halfedge's partner goes from its end back to its
  // start (and names it in turn); removed triangles are -1 throughout.
  bool check_halfedges() const;
  // Removed triangles plus triangles degenerate within tolerance / 2 in the
  // plane of their face normal; 1 without halfedges or matching normals.
  uint64_t check_face_data() const;

  // ---- property_merge/
  // Joins property vertices whose rows are equal (channel by channel, -0
  // equal to +0, NaN never) across an edge inside one run, and points every
  // corner at the highest-index member of its class. Rows are not moved.
  void compact_properties();
  // Labels 0..K-1 in order of first occurrence for p property vertices
  // joined by the pairs ((-1, -1) skipped); returns K.
  static int32_t label_property_classes(Vec<int>& labels, const Vec<std::array<int, 2>>& pairs, uint64_t p);

  // ---- patches/: face normals, coplanar patches, vertex normals
  // Unit face normals ((0, 0, 1) for a degenerate triangle), patch ids and
  // vertex normals. A patch grows from its largest triangle (ties to the
  // lower index) over neighbours whose far corner lies closer than tolerance
  // to the seed's plane, and every member takes the seed's normal. The
  // flood looks at distance only: a neighbour folded back onto the seed's
  // plane joins too.
  void build_triangle_records();
  // Angle-weighted sums of the face normals around each vertex's fan;
  // (0, 0, 0) for a vertex without a usable corner.
  void compute_vertex_normals();

  // ---- topology_cleanup/: the clean-up sequence
  // Vertices at index first_new_vertex and above count as new; 0 makes all
  // new. Every edit runs on this thread in ascending halfedge order, so the
  // result does not depend on the worker count. Removed triangles and
  // unused vertices stay in place until compaction.
  // Pinched vertices split, then duplicate edges separated.
  void finish_edit();
  // finish_edit, short-edge collapse, degenerate swaps, vertex normals.
  // Needs current face_normals and tri_sources.
  void clean_topology(int32_t first_new_vertex);
  // As clean_topology, with redundant new vertices collapsed (pass after
  // pass until one collapses none) before the swaps.
  void simplify_topology(int32_t first_new_vertex);
  void collapse_short_edges(int32_t first_new_vertex);
  // Returns the number of collapses made.
  uint64_t collapse_redundant_vertices(int32_t first_new_vertex);
  void swap_degenerate_edges(int32_t first_new_vertex);
  // Every halfedge the predicate accepts, ascending; the predicate sees the
  // mesh before any edit of the pass.
  template <class Pred>
  Vec<uint64_t> collect_candidates(Pred&& pred) const;
  // A live edge shorter than limit (from a new start into an old end) or
  // epsilon (into a new end), strictly; never between two old vertices.
  bool is_short_edge(uint64_t h, double limit, int32_t first_new_vertex) const;
  // A live halfedge from a new vertex whose fan carries at most two sources.
  bool is_redundant_vertex(uint64_t h, int32_t first_new_vertex) const;

  // ---- edge_collapse/: collapse and local primitives
  // Closes triangle (t0, t1, t2): its outer neighbours face each other.
  void collapse_triangle(int t0, int t1, int t2);
  // Hands the halfedges leaving a vertex, from next(from) up to to, to v.
  void reassign_fan(int v, int from, int to);
  // Removes h's triangle and its partner's when both share all three
  // corners; corners left without triangles become NaN.
  void remove_fold(int h);
  // a and b end at one vertex and leave vertices being merged: the edges
  // are split apart with two new vertices and the fold that remains goes.
  void separate_edges(int a, int b);
  // Merges the start of h into its end. limit < 0 means epsilon. An edge
  // not shorter than the limit collapses only when the removed vertex lies
  // on its seams and no neighbour flips. False, with no change, otherwise.
  bool collapse_edge(int h, Vec<int>& scratch, double limit, int32_t first_new_vertex);

  // ---- edge_swap/: swaps of degenerate triangles
  // h's triangle is a sliver with h as its strict longest edge and the
  // partner is sound or a sliver on the same longest edge; needs a new
  // vertex among the four corners.
  bool is_swappable(uint64_t h, int32_t first_new_vertex) const;
  // One swap step; queues follow-ups on stack, may collapse a short new
  // diagonal (bumping tag).
  void swap_edge(int h, int32_t& tag, Vec<int>& visit, Vec<int>& stack, Vec<int>& scratch);
  // Replaces the diagonal of triangles F (of h) and G (of its partner) by
  // the one between their apexes; a, b, c are F's corners in G's plane.
  void flip_diagonal(int h, double2 a, double2 b, double2 c);

  // ---- pinched_edges/: pinched vertices and duplicate edges
  // Every fan but the one holding a vertex's smallest outgoing halfedge
  // gets a new vertex (a copy of the position), in ascending order of the
  // fans' smallest halfedge.
  void split_pinched_vertices();
  // Rounds of find_duplicate_edges and dedupe_edge until a round reports
  // nothing.
  void dedupe_edges();
  // Appends, for each fan met in [lo, hi) and not yet marked in bits, every
  // halfedge whose end vertex an earlier-numbered halfedge of the fan
  // reaches already.
  void find_duplicate_edges(uint64_t lo, uint64_t hi, Vec<uint64_t>& bits, Vec<uint64_t>& out) const;
  // Separates the edge of h from the other edge between its two vertices.
  void dedupe_edge(int h);

  // ---- solid_handle/
  // f on every position in index order, then bounds; with finite results
  // epsilon, compaction and triangle records are redone, else the solid
  // empties with kSolidNonFinite.
  void transform_vertices(const std::function<void(linalg::double3&)>& f);

  // ---- mesh_export/
  // The solid as an indexed mesh; every field of out is overwritten. One
  // output vertex per distinct (position, property row) pair used by a
  // corner, extra ones per position merged into the first; one run per
  // mesh id. normal_index >= 0 renormalises the three property channels
  // from there in the output frame (not for a source solid).
  static void to_mesh(SolidMesh& out, const Impl& impl, int32_t normal_index);
  // 0 when every run has normals (and there is a run), else -1.
  int32_t export_normal_index() const;
  // to_mesh with export_normal_index(); what the Solid handle hands out.
  SolidMesh get_mesh() const;

  // ---- compaction/
  // Drops removed vertices and triangles, puts both into Morton order
  // (stable), rebuilds tree, sets bounds to its root box and drops property
  // rows nobody uses. Stops between stages when ctx asks to cancel.
  void compact(const ExecutionContext::Impl* ctx = nullptr);
  // Rotates every live triangle so its smallest vertex comes first, then
  // repairs opposite.
  void per_triangle_pass(const ExecutionContext::Impl* ctx = nullptr);
  // Stages of compact.
  void sort_vertices(const ExecutionContext::Impl* ctx);
  void renumber_vertices(const Vec<int>& perm, uint64_t old_count, const ExecutionContext::Impl* ctx);
  void triangle_boxes_and_keys(Vec<AxisBox>& boxes, Vec<uint32_t>& keys, const ExecutionContext::Impl* ctx);
  void reorder_triangles(const Vec<int>& perm, const ExecutionContext::Impl* ctx);
  void drop_unused_properties(const ExecutionContext::Impl* ctx);
};

// Mesh ids to fresh mesh ids by open addressing (SplitMix64 slots, linear
// probing); the key is stored sign-extended from 32 bits, so an empty slot
// (all ones) can never hold a real id. Inserts may run concurrently.
class IdHashMap {
 public:
  // Room for `entries` keys in a table at least twice as large.
  explicit IdHashMap(uint64_t entries);
  // Stores value under key unless the key is present or the table is half
  // full; returns whether it stored.
  bool insert(MeshId key, MeshId value);
  // The value of key, 0 when absent.
  MeshId find(MeshId key) const;
  uint64_t slot_count() const { return keys_.size(); }

 private:
  uint64_t slot_of(MeshId key) const;
  Vec<uint64_t> keys_;
  Vec<uint32_t> values_;
  std::atomic<uint64_t> count_{0};
  int32_t step_ = 1;
};

}  // namespace brim_boolean
