// The rebuild record: an operation that makes a new mesh out of an old one
// fills the new points, faces and corners here, says where each new element
// comes from, and one commit carries every channel and named attribute
// through those maps before it swaps the result into the mesh.
//
// A domain's map is a source index per new element (any index at or past
// the old count, -1 included, means "no source" and gives zero), or, for
// the weighted and mean rules, a short run of sources (with weights) per
// element. Points, faces and corners each have a map; edges are renumbered
// by the new topology, so they take a rule of their own or sources named
// through the corners on them.
//
// Ownership: the record owns every array in it until the commit moves them
// into the mesh; whatever is left is freed when the record goes out of
// scope, so an operation returns on the first failure without cleaning up.
// It is not copyable and only one thread fills it at a time.
//
// Subdivision's maps are not lists at all: under the stencil rule a map
// points at a RebuildStencil, the old mesh's faces and edges plus where the
// pass puts each new element, and the new values follow from those by the
// face, edge, vertex and corner rules with implicit weights. The same
// stencil gives the pass its positions.
//
// Operations that put whole meshes side by side (copies) use block maps:
// runs "new elements [dest, dest + count) <- source mesh k, elements
// [first, first + count)" per domain, over several source meshes, carried
// with plain block copies.
#pragma once

#include <cstdint>

#include "geometry/record/geometry.h"
#include "runtime/arrays/arrays.h"

namespace brim {

// Below this many elements a carry loop runs on the calling thread.
inline constexpr uint64_t kRebuildSerialBelow = 16384;

// How the values of one domain reach the new mesh.
enum class RebuildRule : uint32_t {
  kGather,    // new[i] = old[source[i]]; no source gives zero
  kWeighted,  // float values: the weighted sum over the element's run, in
              // run order; other types take the run's first source
  kMean,      // float values: the plain sum over the run, in run order,
              // over the run's length (no weights); others the first source
  kCopy,      // the leading min(old, new) elements stay, the rest are zero
  kZero,      // zero, one per new element
  kEmpty,     // no values at all (count 0)
  kKeep,      // left as they are
  kKeepIfSameCount,  // left as they are when the count does not change, else zero
  kStencil,   // by the subdivision rules of the map's stencil, for its target
  kBlocks,    // block copies from the record's source meshes, run by run
};

// One run of a block map.
struct RebuildBlock {
  uint64_t dest;    // first new element
  uint64_t first;   // first element of the source
  uint64_t count;
  uint64_t source;  // index into the record's sources
};

// One side of the old mesh as a stencil reads it (an unordered point pair).
struct RebuildStencilEdge {
  uint32_t point_lo;
  uint32_t point_hi;
  int32_t face0;       // face where the side was first met
  int32_t face1;       // second distinct face on it, -1 while none
  int32_t face_count;  // distinct faces on it (1: boundary)
};

// Which elements a stencil map makes.
enum class RebuildStencilTarget : uint32_t {
  kPoints,   // old points, then edge points, then face points
  kFaces,    // each new face takes its old face's value
  kCorners,  // the quad rule: (i, mean of i and next, face mean, mean of previous and i)
             // for floats, (i, i, the face's first corner, previous) otherwise
  kSides,    // values on the side leaving a corner: (i, 0, 0, previous)
};

// The old mesh of one subdivision pass and where its new elements go; it
// borrows every array. Whole-mesh passes leave the four placement arrays
// null: edge point p + edge, face point p + e + face, and the quads of old
// face f start at new corner 4 x its first corner. A selected pass gives
// per edge its new point or -1 (not split), per face its face point or -1
// (kept whole, its sides' new points inserted after their corners), per
// face its first new face, and the new face offsets.
struct RebuildStencil {
  uint64_t points, faces, corners, edges;
  const uint32_t* offsets;        // faces + 1
  const uint32_t* corner_points;  // corners
  const RebuildStencilEdge* edge_list;  // edges
  const uint32_t* corner_edges;   // corners: the side from each corner to the next
  const uint32_t* corner_face;    // corners; only the smooth rules read it
  // 1: the smooth rules for points (they also need the lists below and a
  // whole-mesh pass); 0: old points kept, midpoints and centroids.
  uint32_t smooth;
  // Smooth rules only, ascending lists: corners per point, edges per point,
  // and, for a mesh where face0 and face1 do not tell every face of an
  // edge, corners per edge (null otherwise).
  const uint32_t* point_corner_offsets;
  const uint32_t* point_corners;
  const uint32_t* point_edge_offsets;
  const uint32_t* point_edges;
  const uint32_t* edge_corner_offsets;
  const uint32_t* edge_corners;
  const int32_t* edge_point;
  const int32_t* face_point;
  const uint32_t* first_face;
  const uint32_t* new_offsets;
};

// What happens to a per-point or per-corner vector channel, or to the
// corner flags.
enum class RebuildChannelRule : uint32_t {
  kCarry,     // through the point map when the channel is per point, through
              // the corner map when it is per corner; dropped otherwise
  kSupplied,  // the operation filled `values` for the layout it names
  kDrop,      // freed and switched off
  kKeep,      // left as they are
};

// A channel's layout on a mesh: off, one per point, one per corner, or a
// length that fits neither. Per point wins when both counts agree.
enum class RebuildLayout : uint32_t { kOff, kPerPoint, kPerCorner, kUnfit };

struct RebuildMap {
  RebuildRule rule;
  uint32_t lent;            // 1: `source` belongs to the caller (Rebuild_lend_source)
  IntArray source;          // kGather: one per new element
  IntArray weight_offsets;  // kWeighted, kMean: new count + 1, runs into the two below
  IntArray weight_sources;
  FloatArray weights;       // kWeighted only
  // kWeighted only, 1: bool and integer values take the run's first source
  // of largest weight instead of its first source.
  uint32_t largest_weight;
  // Optional with runs: one length per new element, run k then being that
  // many entries from weight_offsets[k], so that runs may share entries.
  IntArray run_lengths;
  // kStencil: the stencil (borrowed) and what this map makes from it.
  const RebuildStencil* stencil;
  RebuildStencilTarget target;
  // kBlocks: the runs (engine heap, Rebuild_reserve_blocks), applied in
  // order; elements no run covers get zero.
  RebuildBlock* blocks;
  uint64_t block_count;
};

struct RebuildChannel {
  RebuildChannelRule rule;
  RebuildLayout layout;  // kSupplied: kPerPoint or kPerCorner; set by the carry otherwise
  VectorArray values;
};

// A face, point or edge list published as a result selection by the commit.
struct RebuildList {
  const char* key;  // null: not published
  const char* label;
  int32_t kind;  // kOpSelection*
  IntArray items;
};

inline constexpr int kRebuildMaxLists = 4;

struct Rebuild {
  uint64_t old_points, old_faces, old_corners;
  uint64_t new_points, new_faces, new_corners;
  VectorArray positions;  // new_points
  IntArray face_offsets;  // new_faces + 1
  IntArray corner_points;  // new_corners
  RebuildMap point, face, corner;
  // kZero or kKeepIfSameCount (at the new edge count), kEmpty, kKeep, or
  // kGather through edge_sides.
  RebuildRule edge_rule;
  // Edges under kGather: per new corner, the old edge its side lies on (as
  // the old mesh's edge topology numbers them), or -1. A new edge takes the
  // value of the old edge its corners name, else zero.
  IntArray edge_sides;
  // Domains the mesh does not number: kKeep, kEmpty, or kCopy (the values
  // copied with a new version).
  RebuildRule other_rule;
  // 1: a point, face or corner entry whose length is not its domain's old
  // count comes back zero instead of being read up to its own length.
  uint32_t strict_lengths;
  // 1: the commit leaves the attribute table as it is, for an operation
  // that carries it by a rule of its own afterwards.
  uint32_t keep_table;
  // 1: the commit installs `table` in place of the mesh's, for an operation
  // that carried the attributes by a rule of its own beforehand.
  uint32_t table_supplied;
  AttributeTable table;
  // 1: a point, face or corner entry whose length is not its domain's old
  // count, or that has no data or borrows it, keeps its values, count and
  // version (as a copy of its own).
  uint32_t keep_unfit;
  RebuildChannel normals, uvs, colors;
  RebuildChannelRule flags_rule;
  IntArray flags;  // kSupplied: one per new corner
  // Values that mark a corner's side (the edge leaving it) rather than the
  // corner itself: the carried corner flags and the corner-domain entry whose
  // name hash is side_name_hash (0: none). With sides_apart set they follow
  // `side` instead of the corner map.
  uint32_t sides_apart;
  uint64_t side_name_hash;
  RebuildMap side;
  RebuildList lists[kRebuildMaxLists];
  // Block maps read these meshes (borrowed) instead of the mesh the commit
  // installs into. With sources set, the commit carries:
  //  - channels under kCarry in the `layout` the operation set on them (per
  //    point through the point runs, per corner through the corner runs;
  //    kOff drops the channel), from each run's source;
  //  - flags under kCarry from each source's corner flags (a source whose
  //    flags are not one per corner gives zero);
  //  - the named attributes as appending the sources one after another
  //    would: every point, edge, face and corner entry of any source, in
  //    the order the sources first appear in the point runs and each
  //    source's table order, keyed by name hash and domain and typed by the
  //    source that has it first. Over each run an entry takes its source's
  //    values: the first run of a source that has the entry copies what it
  //    holds (up to the run); later runs copy only from an entry of the
  //    same type and components that covers the run; everything else is
  //    zero. Entries of other domains are left out. Edges follow `edge`
  //    (kBlocks) when edge_rule is kBlocks.
  const Geometry* const* sources;
  uint64_t source_count;
  RebuildMap edge;

  // Every map gathers, channels and flags are carried, edges restart at
  // zero and other domains are kept.
  Rebuild();
  ~Rebuild();
  Rebuild(const Rebuild&) = delete;
  Rebuild& operator=(const Rebuild&) = delete;
};

// The layout of a channel of g (has: the mesh's switch for it).
RebuildLayout Rebuild_layout(const Geometry* g, const VectorArray* channel, uint32_t has);

// Takes the old counts from g and sizes the new arrays: positions, offsets,
// corners, and a source array for each map whose rule is kGather (set the
// rules first; `side` only with sides_apart, edge_sides with an edge rule
// of kGather). Array contents are left to the operation. 0 when memory runs
// out or g is null.
[[nodiscard]] int Rebuild_begin(Rebuild* b, const Geometry* g, uint64_t points, uint64_t faces, uint64_t corners);

// Points the map's gather at n indices the caller owns and keeps alive
// until the record goes (they are read as they are, never freed or
// written). Use it instead of sizing the map in Rebuild_begin: set the rule
// to kGather and lend after the begin.
void Rebuild_lend_source(RebuildMap* map, const int32_t* source, uint64_t n);

// Sizes the runs of a map for `entries` sources in all (with as many
// weights unless the rule is kMean); the operation fills weight_offsets
// (new count + 1), sources and weights. 0 on memory.
[[nodiscard]] int Rebuild_reserve_weights(RebuildMap* map, uint64_t new_count, uint64_t entries);

// Sizes a map's runs (rule kBlocks, `runs` runs, contents left to the
// caller). 0 on memory.
[[nodiscard]] int Rebuild_reserve_blocks(RebuildMap* map, uint64_t runs);

// Puts the point, face and corner maps under the stencil rule, and the
// corner flags with the corner entry named by side_hash (0: none) on the
// side map, likewise. The stencil stays the caller's.
void Rebuild_use_stencil(Rebuild* b, const RebuildStencil* s, uint64_t side_hash);

// Point values (three float columns) by the stencil's point rules: out
// holds points + split edges + subdivided faces. The face points are
// written first, since the smooth rules read them.
void Rebuild_stencil_points(const RebuildStencil& s, const float* const in[3], float* const out[3]);

// Carries the channels whose rule is kCarry into the record now (each
// becomes kSupplied with its layout, or kDrop when it does not fit), so an
// operation can adjust values before the commit. Flags are not touched. 0 on
// memory, the mesh unchanged.
[[nodiscard]] int Rebuild_carry_channels(Rebuild* b, const Geometry* g);

// Carries what is still to carry, swaps the new arrays, channels, flags and
// attribute table into g and invalidates its caches. Entries keep their
// order, names and types; a rebuilt entry's version and the table's version
// move on (a table without entries is left alone). 0 with g unchanged when memory runs out or an array's length does
// not match its count. The maps stay in the record for steps that follow.
[[nodiscard]] int Rebuild_commit(Rebuild* b, Geometry* g);

// Publishes the lists that have a key, in order, as the thread's current
// selections (replacing them; each list is moved in), then their counts on
// g. Separate from the commit because an operation may still decide after
// it that nothing is published. Stops at the first add that fails.
void Rebuild_publish(Rebuild* b, Geometry* g);

// One int per element through a map (no float rules): `out` (replaced on
// success, may not be in) gets n values. 0 on memory or a map that does not
// fit n.
[[nodiscard]] int Rebuild_carry_ints(const RebuildMap* map, const IntArray* in, uint64_t n, IntArray* out);

// One vector channel through a map: `out` (replaced on success, may be in)
// gets n vectors. 0 on memory or a map that does not fit n.
[[nodiscard]] int Rebuild_carry_vectors(const RebuildMap* map, const VectorArray* in, uint64_t n, VectorArray* out);

// The attribute step of the commit on its own: every entry of `old`
// rebuilt through the record's maps for its new counts into `out`, which is
// replaced on success (its old entries freed; out may be old). `new_edges`
// is the new mesh's edge count, used when an edge entry takes kZero; under
// an edge rule of kGather the edges follow edge_sides over the record's new
// faces instead. 0 with `out` unchanged on memory.
[[nodiscard]] int Rebuild_carry_attributes(const Rebuild* b, const AttributeTable* old, uint64_t new_edges,
                                           AttributeTable* out);

}  // namespace brim
