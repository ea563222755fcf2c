// The rebuild record's life: sizing the new arrays, carrying the channels,
// and the commit that swaps everything into the mesh in one step.
#include <utility>

#include "geometry/rebuild/rebuild_internal.h"
#include "geometry/topology/edge_topology.h"
#include "geometry/selections/op_selections.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

// Runs a Rebuild from construction to commit. Rebuild_begin records the old and new counts and
// sizes the arrays, the operation fills them, and Rebuild_commit carries channels, corner flags
// and attributes before swapping the results into the mesh. Whatever can fail writes to the record
// or to a local table, so the mesh changes only in the last stretch of the commit. A channel
// starts as kCarry and ends as supplied, dropped or kept, and a rule that is already settled is
// not worked out again. Map rules, edge_rule and sides_apart have to be set before Rebuild_begin,
// which sizes arrays by them.
void Map_init(RebuildMap* m) {
  m->rule = RebuildRule::kGather;
  m->lent = 0;
  m->largest_weight = 0;
  PodArray_init(AsPod(&m->source));
  PodArray_init(AsPod(&m->weight_offsets));
  PodArray_init(AsPod(&m->weight_sources));
  PodArray_init(AsPod(&m->weights));
  PodArray_init(AsPod(&m->run_lengths));
  m->stencil = nullptr;
  m->target = RebuildStencilTarget::kPoints;
  m->blocks = nullptr;
  m->block_count = 0;
}

void Map_free(RebuildMap* m) {
  // A lent source belongs to someone else, so it is forgotten, not freed. The flag covers only
  // this array; the others are released either way.
  if (m->lent)
    PodArray_init(AsPod(&m->source));
  else
    PodArray_free(AsPod(&m->source));
  PodArray_free(AsPod(&m->weight_offsets));
  PodArray_free(AsPod(&m->weight_sources));
  PodArray_free(AsPod(&m->weights));
  PodArray_free(AsPod(&m->run_lengths));
  Heap_free(m->blocks);
  m->blocks = nullptr;
  m->block_count = 0;
}

// The layout kOff counts only for block maps, where the operation has to name a layout;
// Carry_channel works it out from the old mesh.
void Channel_init(RebuildChannel* c) {
  c->rule = RebuildChannelRule::kCarry;
  c->layout = RebuildLayout::kOff;
  VectorArray_init(&c->values);
}

// A channel of block maps: the layout the operation set, from every source.
int Carry_block_channel(const Rebuild* b, VectorArray Geometry::*channel, RebuildChannel* c) {
  // A channel the operation has supplied, dropped or carried earlier passes through, so
  // Rebuild_carry_channels can run before the commit and again inside it.
  if (c->rule != RebuildChannelRule::kCarry) return 1;
  if (c->layout != RebuildLayout::kPerPoint && c->layout != RebuildLayout::kPerCorner) {
    c->rule = RebuildChannelRule::kDrop;
    return 1;
  }
  const bool corner = c->layout == RebuildLayout::kPerCorner;
  // The pointer to member says which channel to read from each source, so one function serves
  // normals, uvs and colors.
  if (!Rebuild_blocks_vectors(b, corner ? b->corner : b->point, channel, corner ? b->new_corners : b->new_points,
                              &c->values))
    return 0;
  c->rule = RebuildChannelRule::kSupplied;
  return 1;
}

int Carry_channel(const Rebuild* b, const Geometry* g, const VectorArray* in, uint32_t has, RebuildChannel* c) {
  if (c->rule != RebuildChannelRule::kCarry) return 1;
  c->layout = Rebuild_layout(g, in, has);
  switch (c->layout) {
    case RebuildLayout::kPerPoint:
      if (!Rebuild_carry_vectors(&b->point, in, b->new_points, &c->values)) return 0;
      break;
    case RebuildLayout::kPerCorner:
      if (!Rebuild_carry_vectors(&b->corner, in, b->new_corners, &c->values)) return 0;
      break;
    // The length matches neither points nor corners, so no map can tell which old value belongs
    // where.
    case RebuildLayout::kUnfit: c->rule = RebuildChannelRule::kDrop; return 1;
    // The mesh had no such channel; kKeep makes Install_channel leave it alone.
    case RebuildLayout::kOff: c->rule = RebuildChannelRule::kKeep; return 1;
  }
  c->rule = RebuildChannelRule::kSupplied;
  return 1;
}

// Supplied values may come straight from an operation, so their length is checked against the
// layout they claim. Supplied values with the layout still at kOff are refused.
bool Channel_fits(const Rebuild* b, const RebuildChannel& c) {
  if (c.rule != RebuildChannelRule::kSupplied) return true;
  const uint64_t n = VectorArray_length(&c.values);
  return (c.layout == RebuildLayout::kPerPoint && n == b->new_points) ||
         (c.layout == RebuildLayout::kPerCorner && n == b->new_corners);
}

void Install_channel(RebuildChannel* c, VectorArray* channel, uint32_t* has) {
  if (c->rule == RebuildChannelRule::kSupplied) {
    // The old channel ends up in the record, whose destructor frees it. Under kKeep neither branch
    // runs.
    std::swap(c->values, *channel);
    *has = 1;
  } else if (c->rule == RebuildChannelRule::kDrop) {
    VectorArray_free(channel);
    *has = 0;
  }
}

// True only for the rules under which Rebuild_carry_table uses the new edge count, and only with a
// live edge entry, so that edges are not counted for nothing.
bool Needs_edge_count(const Rebuild* b, const AttributeTable* t) {
  if (b->edge_rule != RebuildRule::kZero && b->edge_rule != RebuildRule::kKeepIfSameCount &&
      b->edge_rule != RebuildRule::kGather)
    return false;
  for (uint64_t i = 0; i < t->count; ++i)
    if (t->entries[i].name_hash != 0 && t->entries[i].domain == kGeometryDomainEdge) return true;
  return false;
}

// A record that borrows the new arrays, for a throwaway topology (nothing
// is installed on it).
Geometry New_view(const Rebuild* b) {
  // The view shares the record's arrays, so it must not be freed and is good only until one of
  // them is resized.
  Geometry view{};
  view.positions = b->positions;
  view.face_offsets = b->face_offsets;
  view.corner_points = b->corner_points;
  return view;
}

}  // namespace

// Each corner with a side source names it for the new edge it lies on, in
// corner order.
int Rebuild_edge_map(const Rebuild* b, RebuildMap* map, uint64_t* edges) {
  // Rebuild_begin sizes edge_sides only when edge_rule is already kGather; setting the rule later
  // ends here for a mesh with corners.
  if (b->edge_sides.count != b->new_corners) return 0;
  const Geometry view = New_view(b);
  EdgeTopology t;
  EdgeTopology_init(&t);
  if (!EdgeTopology_build_with(&view, &t, 0, 0) || t.corner_edges.count < b->new_corners ||
      !PodArray_resize(AsPod(&map->source), t.edge_count)) {
    EdgeTopology_free(&t);
    return 0;
  }
  *edges = t.edge_count;
  // An edge that no corner names keeps -1, which the gather turns into a zero value.
  for (uint64_t e = 0; e < t.edge_count; ++e) map->source.data[e] = -1;
  for (uint64_t c = 0; c < b->new_corners; ++c) {
    const uint32_t e = static_cast<uint32_t>(t.corner_edges.data[c]);
    // The last corner with a source wins. If corners 2 and 7 lie on one edge with sources 5 and 9,
    // the edge gets 9; if corner 7 has -1, it keeps 5.
    if (b->edge_sides.data[c] >= 0 && e < t.edge_count) map->source.data[e] = b->edge_sides.data[c];
  }
  EdgeTopology_free(&t);
  return 1;
}

void Rebuild_publish(Rebuild* b, Geometry* g) {
  if (!b || !g) return;
  bool any = false;
  for (const RebuildList& l : b->lists) any |= l.key != nullptr;
  // With no keyed list to publish, the current selections are left as they are instead of being
  // cleared.
  if (!any) return;
  OpSelectionList* list = OpSelections_current(nullptr);
  if (!list) return;
  OpSelections_clear(list);
  for (RebuildList& l : b->lists)
    if (l.key && !OpSelections_add(list, l.key, l.label, l.kind, &l.items)) return;
  OpSelections_set_counts(list, g);
}

// Each array is initialised here because the destructor frees them all, even if Rebuild_begin was
// never called.
Rebuild::Rebuild() {
  old_points = old_faces = old_corners = 0;
  new_points = new_faces = new_corners = 0;
  VectorArray_init(&positions);
  PodArray_init(AsPod(&face_offsets));
  PodArray_init(AsPod(&corner_points));
  Map_init(&point);
  Map_init(&face);
  Map_init(&corner);
  Map_init(&side);
  Map_init(&edge);
  sources = nullptr;
  source_count = 0;
  sides_apart = 0;
  side_name_hash = 0;
  PodArray_init(AsPod(&edge_sides));
  // By default edge values restart as zeros at the new edge count, while entries of domains
  // without a map are copied unchanged.
  edge_rule = RebuildRule::kZero;
  other_rule = RebuildRule::kKeep;
  strict_lengths = 0;
  keep_table = 0;
  table_supplied = 0;
  AttributeTable_init(&table);
  keep_unfit = 0;
  Channel_init(&normals);
  Channel_init(&uvs);
  Channel_init(&colors);
  flags_rule = RebuildChannelRule::kCarry;
  PodArray_init(AsPod(&flags));
  for (RebuildList& l : lists) {
    l.key = l.label = nullptr;
    l.kind = kOpSelectionFaces;
    PodArray_init(AsPod(&l.items));
  }
}

// After a commit this frees the mesh's former arrays, which the swaps left in the record. The
// sources array is not freed and stays with its owner.
Rebuild::~Rebuild() {
  VectorArray_free(&positions);
  PodArray_free(AsPod(&face_offsets));
  PodArray_free(AsPod(&corner_points));
  Map_free(&point);
  Map_free(&face);
  Map_free(&corner);
  Map_free(&side);
  Map_free(&edge);
  PodArray_free(AsPod(&edge_sides));
  VectorArray_free(&normals.values);
  VectorArray_free(&uvs.values);
  VectorArray_free(&colors.values);
  PodArray_free(AsPod(&flags));
  AttributeTable_free(&table);
  for (RebuildList& l : lists) PodArray_free(AsPod(&l.items));
}

RebuildLayout Rebuild_layout(const Geometry* g, const VectorArray* channel, uint32_t has) {
  if (!has) return RebuildLayout::kOff;
  const uint64_t n = VectorArray_length(channel);
  // Points are tested first, so equal counts read as per point: a single quad has 4 points and 4
  // corners, and 4 values are taken as one per point.
  if (n == Geometry_point_count(g)) return RebuildLayout::kPerPoint;
  if (n == Geometry_corner_count(g)) return RebuildLayout::kPerCorner;
  return RebuildLayout::kUnfit;
}

int Rebuild_begin(Rebuild* b, const Geometry* g, uint64_t points, uint64_t faces, uint64_t corners) {
  if (!b || !g) return 0;
  b->old_points = Geometry_point_count(g);
  b->old_faces = Geometry_face_count(g);
  b->old_corners = Geometry_corner_count(g);
  b->new_points = points;
  b->new_faces = faces;
  b->new_corners = corners;
  // Only gather maps get a source array here. Weighted and mean maps are sized by
  // Rebuild_reserve_weights.
  auto source = [](RebuildMap* m, uint64_t n) {
    return m->rule != RebuildRule::kGather || PodArray_resize(AsPod(&m->source), n);
  };
  // The extra offset closes the last face: three quads need the four offsets 0, 4, 8, 12.
  return VectorArray_resize(&b->positions, points) && PodArray_resize(AsPod(&b->face_offsets), faces + 1) &&
         PodArray_resize(AsPod(&b->corner_points), corners) && source(&b->point, points) &&
         source(&b->face, faces) && source(&b->corner, corners) && (!b->sides_apart || source(&b->side, corners)) &&
         (b->edge_rule != RebuildRule::kGather || PodArray_resize(AsPod(&b->edge_sides), corners));
}

// Call this after Rebuild_begin, which would otherwise resize the lent array. The source must
// outlive the map's last use.
void Rebuild_lend_source(RebuildMap* map, const int32_t* source, uint64_t n) {
  if (!map) return;
  // Frees only an array the map owns, such as the one sized by Rebuild_begin; an earlier loan is
  // simply dropped.
  if (!map->lent) PodArray_free(AsPod(&map->source));
  map->rule = RebuildRule::kGather;
  map->lent = 1;
  map->source = IntArray{const_cast<int32_t*>(source), n, n};
}

int Rebuild_reserve_weights(RebuildMap* map, uint64_t new_count, uint64_t entries) {
  if (!map) return 0;
  // The rule has to be set beforehand. A weighted map reserved as a mean would have no weights,
  // and Run_of would then clip each of its runs to nothing.
  return PodArray_resize(AsPod(&map->weight_offsets), new_count + 1) &&
         PodArray_resize(AsPod(&map->weight_sources), entries) &&
         (map->rule == RebuildRule::kMean || PodArray_resize(AsPod(&map->weights), entries));
}

int Rebuild_carry_channels(Rebuild* b, const Geometry* g) {
  if (!b || !g) return 0;
  if (b->sources)
    return Carry_block_channel(b, &Geometry::normals, &b->normals) && Carry_block_channel(b, &Geometry::uvs, &b->uvs) &&
           Carry_block_channel(b, &Geometry::colors, &b->colors);
  return Carry_channel(b, g, &g->normals, g->has_normals, &b->normals) &&
         Carry_channel(b, g, &g->uvs, g->has_uvs, &b->uvs) && Carry_channel(b, g, &g->colors, g->has_colors, &b->colors);
}

int Rebuild_commit(Rebuild* b, Geometry* g) {
  if (!b || !g) return 0;
  // Checked again here because the operation had the arrays in hand since Rebuild_begin and may
  // have resized them.
  if (VectorArray_length(&b->positions) != b->new_points || b->face_offsets.count != b->new_faces + 1 ||
      b->corner_points.count != b->new_corners)
    return 0;
  // Block runs that leave their new domain or their source are refused
  // before anything is carried.
  if (b->sources &&
      ((b->point.rule == RebuildRule::kBlocks && !Rebuild_blocks_fit(b, b->point, b->new_points, kGeometryDomainPoint)) ||
       (b->face.rule == RebuildRule::kBlocks && !Rebuild_blocks_fit(b, b->face, b->new_faces, kGeometryDomainFace)) ||
       (b->corner.rule == RebuildRule::kBlocks &&
        !Rebuild_blocks_fit(b, b->corner, b->new_corners, kGeometryDomainCorner)) ||
       (b->edge_rule == RebuildRule::kBlocks && !Rebuild_blocks_fit(b, b->edge, ~uint64_t{0}, kGeometryDomainEdge))))
    return 0;
  if (!Rebuild_carry_channels(b, g)) return 0;
  if (!Channel_fits(b, b->normals) || !Channel_fits(b, b->uvs) || !Channel_fits(b, b->colors)) return 0;
  if (b->flags_rule == RebuildChannelRule::kCarry && b->sources) {
    if (!Rebuild_blocks_flags(b, &b->flags)) return 0;
    b->flags_rule = RebuildChannelRule::kSupplied;
  } else if (b->flags_rule == RebuildChannelRule::kCarry) {
    const uint64_t old_flags = g->corner_flags.count;
    // Flags that do not match the old corner count cannot be mapped, so the mesh loses them
    // instead of getting misplaced ones.
    if (old_flags == 0 || old_flags != b->old_corners) {
      b->flags_rule = RebuildChannelRule::kDrop;
    } else {
      // Flags follow the side map when sides are apart, as does the attribute named by
      // side_name_hash.
      const RebuildMap& map = b->sides_apart ? b->side : b->corner;
      if (!Rebuild_map_fits(map, b->new_corners) || !PodArray_resize(AsPod(&b->flags), b->new_corners)) return 0;
      // A float width of 0 makes each flag a whole copy from one corner, never an average.
      Rebuild_carry(map, g->corner_flags.data, old_flags, b->new_corners, sizeof(int32_t), 0, b->flags.data);
      b->flags_rule = RebuildChannelRule::kSupplied;
    }
  }
  if (b->flags_rule == RebuildChannelRule::kSupplied && b->flags.count != b->new_corners) return 0;
  // A table without entries stays as it is.
  const bool blocks = b->sources && !b->keep_table && !b->table_supplied && Rebuild_blocks_have_attributes(b);
  // With keep_table set the mesh's table is not carried, and a supplied table is installed further
  // down, so neither case needs a carry.
  const bool attributes = !b->sources && g->attributes.count != 0 && !b->keep_table && !b->table_supplied;
  AttributeTable table;
  AttributeTable_init(&table);
  uint64_t edges = 0;
  RebuildMap edge_map{};
  edge_map.rule = RebuildRule::kGather;
  if (attributes && Needs_edge_count(b, &g->attributes)) {
    if (b->edge_rule == RebuildRule::kGather) {
      if (!Rebuild_edge_map(b, &edge_map, &edges)) {
        PodArray_free(AsPod(&edge_map.source));
        return 0;
      }
    } else {
      const Geometry view = New_view(b);
      // The other edge rules need only the number of edges, not a source for each.
      edges = Geometry_element_count(&view, kGeometryDomainEdge);
    }
  }
  const int carried = blocks ? Rebuild_blocks_table(b, &table)
                             : !attributes || Rebuild_carry_table(b, &g->attributes, edges, &edge_map, &table);
  // Released before the result is tested, so success and failure both pass through it.
  PodArray_free(AsPod(&edge_map.source));
  if (!carried) {
    AttributeTable_free(&table);
    return 0;
  }

  // Nothing can fail from here on.
  std::swap(b->positions, g->positions);
  std::swap(b->face_offsets, g->face_offsets);
  std::swap(b->corner_points, g->corner_points);
  Install_channel(&b->normals, &g->normals, &g->has_normals);
  Install_channel(&b->uvs, &g->uvs, &g->has_uvs);
  Install_channel(&b->colors, &g->colors, &g->has_colors);
  if (b->flags_rule == RebuildChannelRule::kSupplied) {
    std::swap(b->flags, g->corner_flags);
    Geometry_flag_publish(&g->corner_flag_summary, 0);
  } else if (b->flags_rule == RebuildChannelRule::kDrop) {
    Geometry_clear_corner_flags(g);
  }
  if (attributes || blocks) {
    AttributeTable_free(&g->attributes);
    // Plain assignment moves ownership to the mesh, so the local table must not be freed on this
    // path.
    g->attributes = table;
  } else {
    AttributeTable_free(&table);
  }
  if (b->table_supplied) {
    AttributeTable_free(&g->attributes);
    g->attributes = b->table;
    // Emptied so that the record's destructor does not free the table the mesh now owns.
    AttributeTable_init(&b->table);
    b->table_supplied = 0;
  }
  // Comes after the last array is in place, so the mesh is not invalidated while half swapped.
  Geometry_invalidate(g);
  return 1;
}

}  // namespace brim
