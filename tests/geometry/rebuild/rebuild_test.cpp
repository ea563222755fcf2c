// The rebuild record: every channel and every attribute type through every
// domain's map (identity, reversed, no source, out of range, weighted), the
// whole-domain rules, the commit's refusals that leave the mesh as it was,
// the published selections, equal results at any worker count, the
// subdivision stencil, and block runs over several source meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "geometry/edit/geometry_edit.h"
#include "geometry/rebuild/rebuild.h"
#include "geometry/selections/op_selections.h"
#include "geometry/topology/edge_topology.h"
#include "runtime/parallel/parallel.h"
#include "support/mesh_fixtures.h"

namespace brim::test {
namespace {

constexpr int kDomains[] = {kGeometryDomainPoint, kGeometryDomainFace, kGeometryDomainCorner};
constexpr uint32_t kTypes[] = {kAttributeBool,   kAttributeInt64,  kAttributeFloat,
                               kAttributeFloat2, kAttributeFloat3, kAttributeFloat4};

uint32_t Width(uint32_t type) {
  return type == kAttributeFloat ? 1 : type == kAttributeFloat2 ? 2 : type == kAttributeFloat3 ? 3 : type == kAttributeFloat4 ? 4 : 0;
}

std::string Name(uint32_t type) { return "a" + std::to_string(type); }

// Distinct, non-zero values per domain, type and element.
void Fill(AttributeEntry* e, int domain) {
  for (uint64_t i = 0; i < e->count; ++i) {
    uint8_t* p = static_cast<uint8_t*>(e->data) + i * Attribute_element_size(e->type, e->components);
    if (e->type == kAttributeBool) {
      *p = static_cast<uint8_t>((i + domain) % 2 == 0 ? 1 : 0);
    } else if (e->type == kAttributeInt64) {
      const int64_t v = 1000 * domain + 3 * static_cast<int64_t>(i) + 1;
      std::memcpy(p, &v, 8);
    } else {
      for (uint32_t c = 0; c < Width(e->type); ++c) {
        const float v = 100.0f * domain + static_cast<float>(i) + 0.25f * static_cast<float>(c) + 1.0f;
        std::memcpy(p + 4 * c, &v, 4);
      }
    }
  }
}

// The cube with per-point UVs and normals, per-corner colours and flags, and
// one attribute of each type on points, faces, corners and edges, plus one
// on a domain the mesh does not number.
void Dressed_cube(Geometry* g) {
  Mesh_unit_cube(g);
  const uint64_t P = Geometry_point_count(g), K = Geometry_corner_count(g);
  ASSERT_TRUE(VectorArray_resize(&g->uvs, P) && VectorArray_resize(&g->normals, P) && VectorArray_resize(&g->colors, K));
  for (uint64_t p = 0; p < P; ++p) {
    VectorArray_set(&g->uvs, p, Vec3{1.0f + p, 2.0f + p, 0.0f});
    VectorArray_set(&g->normals, p, Vec3{0.5f, -1.0f - p, 3.0f});
  }
  for (uint64_t k = 0; k < K; ++k) VectorArray_set(&g->colors, k, Vec3{0.1f * k + 1, 2.0f, -0.5f * k - 1});
  g->has_uvs = g->has_normals = g->has_colors = 1;
  ASSERT_TRUE(IntArray_zeros(&g->corner_flags, K));
  for (uint64_t k = 0; k < K; ++k) g->corner_flags.data[k] = static_cast<int32_t>(k * 5 + 1);
  for (int d : {kGeometryDomainPoint, kGeometryDomainFace, kGeometryDomainCorner, kGeometryDomainEdge})
    for (uint32_t t : kTypes) {
      AttributeEntry* e = Geometry_ensure_attribute(g, Name(t).c_str(), static_cast<int>(t), d);
      ASSERT_NE(e, nullptr);
      Fill(e, d);
    }
  AttributeEntry* other = AttributeTable_add(&g->attributes, "other", kAttributeInt64, 7, 3, 1);
  ASSERT_NE(other, nullptr);
  Fill(other, 7);
}

enum class MapKind { kIdentity, kReversed, kNoSource, kOutOfRange, kWeighted, kMean };
constexpr MapKind kKinds[] = {MapKind::kIdentity,   MapKind::kReversed, MapKind::kNoSource,
                              MapKind::kOutOfRange, MapKind::kWeighted, MapKind::kMean};
const char* Kind_name(MapKind k) {
  switch (k) {
    case MapKind::kIdentity: return "identity";
    case MapKind::kReversed: return "reversed";
    case MapKind::kNoSource: return "no source";
    case MapKind::kOutOfRange: return "out of range";
    case MapKind::kMean: return "mean";
    default: return "weighted";
  }
}

// A map as plain lists, so the expected values do not come from the record.
struct PlainMap {
  MapKind kind;
  std::vector<int32_t> source;
  std::vector<std::vector<std::pair<int32_t, float>>> runs;
};

PlainMap Make_map(MapKind kind, uint64_t n) {
  PlainMap m{kind, {}, {}};
  for (uint64_t k = 0; k < n; ++k) {
    const int32_t i = static_cast<int32_t>(k);
    switch (kind) {
      case MapKind::kIdentity: m.source.push_back(i); break;
      case MapKind::kReversed: m.source.push_back(static_cast<int32_t>(n - 1 - k)); break;
      case MapKind::kNoSource: m.source.push_back(k % 3 == 1 ? -1 : i); break;
      case MapKind::kOutOfRange:
        m.source.push_back(k % 2 ? (k % 4 == 1 ? static_cast<int32_t>(n) : 0x7fffffff) : i);
        break;
      case MapKind::kWeighted:
      case MapKind::kMean: {
        std::vector<std::pair<int32_t, float>> run;
        // Runs of one to three sources, the third out of range; every fifth
        // element has none.
        if (k % 5 != 4) {
          run.push_back({static_cast<int32_t>(n - 1 - k), 0.5f});
          if (k % 3 >= 1) run.push_back({static_cast<int32_t>((k + 1) % n), 0.25f});
          if (k % 3 == 2) run.push_back({static_cast<int32_t>(n + 2), 2.0f});
        }
        m.runs.push_back(run);
        break;
      }
    }
  }
  return m;
}

bool Has_runs(MapKind k) { return k == MapKind::kWeighted || k == MapKind::kMean; }

void Install(const PlainMap& pm, RebuildMap* m) {
  if (!Has_runs(pm.kind)) {
    m->rule = RebuildRule::kGather;
    ASSERT_TRUE(PodArray_from_buffer(AsPod(&m->source), pm.source.data(), pm.source.size()));
    return;
  }
  m->rule = pm.kind == MapKind::kMean ? RebuildRule::kMean : RebuildRule::kWeighted;
  uint64_t total = 0;
  for (const auto& r : pm.runs) total += r.size();
  ASSERT_TRUE(Rebuild_reserve_weights(m, pm.runs.size(), total));
  // The mean rule reads no weights.
  ASSERT_EQ(m->weights.count, pm.kind == MapKind::kMean ? 0u : total);
  uint64_t w = 0;
  for (uint64_t k = 0; k < pm.runs.size(); ++k) {
    m->weight_offsets.data[k] = static_cast<int32_t>(w);
    for (const auto& [s, wt] : pm.runs[k]) {
      m->weight_sources.data[w] = s;
      if (pm.kind == MapKind::kWeighted) m->weights.data[w] = wt;
      ++w;
    }
  }
  m->weight_offsets.data[pm.runs.size()] = static_cast<int32_t>(w);
}

// Expected element k (size bytes; width floats for float types) from old.
std::vector<uint8_t> Expect(const PlainMap& m, const uint8_t* old, uint64_t old_n, uint64_t size, uint32_t width,
                            uint64_t k) {
  std::vector<uint8_t> out(size, 0);
  if (!Has_runs(m.kind)) {
    const uint32_t s = static_cast<uint32_t>(m.source[k]);
    if (s < old_n) std::memcpy(out.data(), old + s * size, size);
    return out;
  }
  const auto& run = m.runs[k];
  if (width == 0) {
    if (!run.empty() && static_cast<uint32_t>(run[0].first) < old_n)
      std::memcpy(out.data(), old + run[0].first * size, size);
    return out;
  }
  for (uint32_t c = 0; c < width; ++c) {
    double acc = 0;
    for (const auto& [s, wt] : run) {
      if (static_cast<uint32_t>(s) >= old_n) continue;
      float v;
      std::memcpy(&v, old + (static_cast<uint64_t>(s) * width + c) * 4, 4);
      acc += (m.kind == MapKind::kMean ? 1.0 : static_cast<double>(wt)) * v;
    }
    // A mean counts every entry of its run, sources out of range included.
    if (m.kind == MapKind::kMean && !run.empty()) acc /= static_cast<double>(run.size());
    const float f = static_cast<float>(acc);
    std::memcpy(out.data() + 4 * c, &f, 4);
  }
  return out;
}

// Element-wise comparison; float types to a few ulps, since the commit sums
// in float.
void Expect_elements(const char* what, const std::vector<uint8_t>& got, const std::vector<uint8_t>& want,
                     uint32_t width) {
  ASSERT_EQ(got.size(), want.size()) << what;
  if (width == 0) {
    EXPECT_EQ(got, want) << what;
    return;
  }
  for (uint64_t i = 0; i < got.size() / 4; ++i) {
    float a, b;
    std::memcpy(&a, got.data() + 4 * i, 4);
    std::memcpy(&b, want.data() + 4 * i, 4);
    EXPECT_NEAR(a, b, 1e-5f * (1.0f + std::fabs(b))) << what << " float " << i;
  }
}

std::vector<uint8_t> Floats(const VectorArray& v, uint64_t k) {
  const float f[3] = {v.x.data[k], v.y.data[k], v.z.data[k]};
  std::vector<uint8_t> out(12);
  std::memcpy(out.data(), f, 12);
  return out;
}

std::vector<uint8_t> Packed(const VectorArray& v) {
  std::vector<uint8_t> out;
  for (uint64_t k = 0; k < VectorArray_length(&v); ++k) {
    const auto e = Floats(v, k);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

// The new mesh is the cube again; only the maps move the values around.
void Begin_same_shape(Rebuild* b, const Geometry* g) {
  ASSERT_TRUE(Rebuild_begin(b, g, Geometry_point_count(g), Geometry_face_count(g), Geometry_corner_count(g)));
  ASSERT_TRUE(VectorArray_copy(&g->positions, &b->positions));
  ASSERT_TRUE(PodArray_copy(AsPod(&g->face_offsets), AsPod(&b->face_offsets)));
  ASSERT_TRUE(PodArray_copy(AsPod(&g->corner_points), AsPod(&b->corner_points)));
}

TEST(Rebuild, EveryChannelAndTypeFollowsEachDomainMap) {
  for (int domain : kDomains) {
    for (MapKind kind : kKinds) {
      SCOPED_TRACE(std::string("domain ") + std::to_string(domain) + ", " + Kind_name(kind));
      Mesh old_mesh, m;
      Dressed_cube(old_mesh.get());
      Dressed_cube(m.get());
      const uint64_t old_n = Geometry_element_count(m.get(), domain);
      Rebuild b;
      Begin_same_shape(&b, m.get());
      RebuildMap* map = domain == kGeometryDomainPoint ? &b.point : domain == kGeometryDomainFace ? &b.face : &b.corner;
      // The other two domains keep their identity gather.
      for (RebuildMap* other : {&b.point, &b.face, &b.corner}) {
        if (other == map) continue;
        for (uint64_t i = 0; i < other->source.count; ++i) other->source.data[i] = static_cast<int32_t>(i);
      }
      PodArray_free(AsPod(&map->source));
      const PlainMap pm = Make_map(kind, old_n);
      Install(pm, map);
      ASSERT_TRUE(Rebuild_commit(&b, m.get()));

      // Attributes of every type on the mapped domain.
      for (uint32_t t : kTypes) {
        const AttributeEntry* before = Geometry_find_attribute(old_mesh.get(), Name(t).c_str(), domain);
        const AttributeEntry* after = Geometry_find_attribute(m.get(), Name(t).c_str(), domain);
        ASSERT_NE(after, nullptr);
        ASSERT_EQ(after->count, old_n);
        EXPECT_NE(after->version, before->version);
        const uint64_t size = Attribute_element_size(t, after->components);
        for (uint64_t k = 0; k < old_n; ++k) {
          const uint8_t* got = static_cast<const uint8_t*>(after->data) + k * size;
          Expect_elements(Name(t).c_str(), std::vector<uint8_t>(got, got + size),
                          Expect(pm, static_cast<const uint8_t*>(before->data), old_n, size, Width(t), k), Width(t));
        }
      }
      // Channels: UVs and normals per point, colours and flags per corner.
      auto check_channel = [&](const char* what, const VectorArray& before, const VectorArray& after, uint32_t has) {
        ASSERT_EQ(has, 1u) << what;
        ASSERT_EQ(VectorArray_length(&after), old_n) << what;
        const auto old_bytes = Packed(before);
        for (uint64_t k = 0; k < old_n; ++k)
          Expect_elements(what, Floats(after, k), Expect(pm, old_bytes.data(), old_n, 12, 3, k), 3);
      };
      if (domain == kGeometryDomainPoint) {
        check_channel("uvs", old_mesh->uvs, m->uvs, m->has_uvs);
        check_channel("normals", old_mesh->normals, m->normals, m->has_normals);
      }
      if (domain == kGeometryDomainCorner) {
        check_channel("colours", old_mesh->colors, m->colors, m->has_colors);
        ASSERT_EQ(m->corner_flags.count, old_n);
        const uint8_t* old_flags = reinterpret_cast<const uint8_t*>(old_mesh->corner_flags.data);
        for (uint64_t k = 0; k < old_n; ++k) {
          const uint8_t* got = reinterpret_cast<const uint8_t*>(m->corner_flags.data + k);
          Expect_elements("flags", std::vector<uint8_t>(got, got + 4), Expect(pm, old_flags, old_n, 4, 0, k), 0);
        }
      }
      // Edges restart at zero, one per edge of the new mesh; the unnumbered
      // domain keeps its values.
      const AttributeEntry* edge = Geometry_find_attribute(m.get(), Name(kAttributeInt64).c_str(), kGeometryDomainEdge);
      ASSERT_EQ(edge->count, 12u);
      for (uint64_t i = 0; i < 12; ++i) EXPECT_EQ(static_cast<const int64_t*>(edge->data)[i], 0);
      const AttributeEntry* other = AttributeTable_find(&m->attributes, "other", 7);
      ASSERT_NE(other, nullptr);
      ASSERT_EQ(other->count, 3u);
      EXPECT_EQ(static_cast<const int64_t*>(other->data)[2], 7000 + 7);
    }
  }
}

TEST(Rebuild, WholeDomainRules) {
  // Copy keeps the leading values when points are added or dropped; zero,
  // empty and keep do what they say; the edge rule and the rule for the
  // unnumbered domain apply on their own.
  struct Case {
    RebuildRule point_rule;
    uint64_t new_points;
    RebuildRule edge_rule, other_rule;
  };
  const Case cases[] = {
      {RebuildRule::kCopy, 11, RebuildRule::kKeep, RebuildRule::kEmpty},
      {RebuildRule::kCopy, 8, RebuildRule::kEmpty, RebuildRule::kKeep},
      {RebuildRule::kZero, 9, RebuildRule::kZero, RebuildRule::kKeep},
      {RebuildRule::kEmpty, 8, RebuildRule::kKeep, RebuildRule::kKeep},
      {RebuildRule::kKeepIfSameCount, 8, RebuildRule::kKeepIfSameCount, RebuildRule::kKeep},
      {RebuildRule::kKeepIfSameCount, 10, RebuildRule::kKeep, RebuildRule::kKeep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.new_points);
    Mesh m;
    Dressed_cube(m.get());
    const AttributeEntry* old_pt = Geometry_find_attribute(m.get(), "a2", kGeometryDomainPoint);
    std::vector<int64_t> old_points(static_cast<const int64_t*>(old_pt->data), static_cast<const int64_t*>(old_pt->data) + 8);
    const AttributeEntry* old_edge = Geometry_find_attribute(m.get(), "a2", kGeometryDomainEdge);
    const int64_t edge5 = static_cast<const int64_t*>(old_edge->data)[5];
    const uint64_t edge_version = old_edge->version;
    Rebuild b;
    b.point.rule = c.point_rule;
    b.edge_rule = c.edge_rule;
    b.other_rule = c.other_rule;
    b.normals.rule = b.uvs.rule = RebuildChannelRule::kDrop;
    ASSERT_TRUE(Rebuild_begin(&b, m.get(), c.new_points, 6, 24));
    EXPECT_EQ(b.point.source.count, 0u);
    for (uint64_t p = 0; p < c.new_points; ++p)
      VectorArray_set(&b.positions, p, p < 8 ? VectorArray_get(&m->positions, p) : Vec3{5, 5, 5});
    std::memcpy(b.face_offsets.data, m->face_offsets.data, 7 * 4);
    std::memcpy(b.corner_points.data, m->corner_points.data, 24 * 4);
    for (uint64_t i = 0; i < 6; ++i) b.face.source.data[i] = static_cast<int32_t>(i);
    for (uint64_t i = 0; i < 24; ++i) b.corner.source.data[i] = static_cast<int32_t>(i);
    ASSERT_TRUE(Rebuild_commit(&b, m.get()));
    EXPECT_EQ(m->has_uvs, 0u);
    EXPECT_EQ(VectorArray_length(&m->uvs), 0u);
    const AttributeEntry* pt = Geometry_find_attribute(m.get(), "a2", kGeometryDomainPoint);
    ASSERT_NE(pt, nullptr);
    const uint64_t want_n = c.point_rule == RebuildRule::kEmpty ? 0 : c.new_points;
    ASSERT_EQ(pt->count, want_n);
    for (uint64_t p = 0; p < want_n; ++p) {
      const bool kept = (c.point_rule == RebuildRule::kCopy && p < 8) ||
                        (c.point_rule == RebuildRule::kKeepIfSameCount && c.new_points == 8);
      const int64_t want = kept ? old_points[p] : 0;
      EXPECT_EQ(static_cast<const int64_t*>(pt->data)[p], want) << p;
    }
    const AttributeEntry* edge = Geometry_find_attribute(m.get(), "a2", kGeometryDomainEdge);
    ASSERT_NE(edge, nullptr);
    if (c.edge_rule == RebuildRule::kKeep || c.edge_rule == RebuildRule::kKeepIfSameCount) {
      ASSERT_EQ(edge->count, 12u);
      EXPECT_EQ(static_cast<const int64_t*>(edge->data)[5], edge5);
      EXPECT_EQ(edge->version, edge_version);
    } else if (c.edge_rule == RebuildRule::kEmpty) {
      EXPECT_EQ(edge->count, 0u);
    } else {
      ASSERT_EQ(edge->count, 12u);
      EXPECT_EQ(static_cast<const int64_t*>(edge->data)[5], 0);
    }
    const AttributeEntry* other = AttributeTable_find(&m->attributes, "other", 7);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->count, c.other_rule == RebuildRule::kEmpty ? 0u : 3u);
  }
}

TEST(Rebuild, EntriesThatDoNotFitTheirDomainByLengthRule) {
  // A face entry of 4 values on 6 faces, gathered in reverse: read up to its
  // own length, zero throughout when lengths are strict, or left as it is
  // (count and version too) when unfit entries are kept.
  enum Mode { kLoose, kStrict, kKeepUnfit };
  for (Mode mode : {kLoose, kStrict, kKeepUnfit}) {
    SCOPED_TRACE(mode);
    Mesh m;
    Mesh_unit_cube(m.get());
    AttributeEntry* e = AttributeTable_add(&m->attributes, "short", kAttributeInt64, kGeometryDomainFace, 4, 1);
    ASSERT_NE(e, nullptr);
    for (int64_t i = 0; i < 4; ++i) static_cast<int64_t*>(e->data)[i] = 10 + i;
    const uint64_t version = e->version;
    Rebuild b;
    b.strict_lengths = mode == kStrict;
    b.keep_unfit = mode == kKeepUnfit;
    Begin_same_shape(&b, m.get());
    for (RebuildMap* map : {&b.point, &b.corner})
      for (uint64_t i = 0; i < map->source.count; ++i) map->source.data[i] = static_cast<int32_t>(i);
    for (int32_t f = 0; f < 6; ++f) b.face.source.data[f] = 5 - f;
    ASSERT_TRUE(Rebuild_commit(&b, m.get()));
    const AttributeEntry* out = AttributeTable_find(&m->attributes, "short", kGeometryDomainFace);
    const int64_t* v = static_cast<const int64_t*>(out->data);
    if (mode == kKeepUnfit) {
      ASSERT_EQ(out->count, 4u);
      EXPECT_EQ(std::vector<int64_t>(v, v + 4), (std::vector<int64_t>{10, 11, 12, 13}));
      EXPECT_EQ(out->version, version);
      continue;
    }
    ASSERT_EQ(out->count, 6u);
    const std::vector<int64_t> want = mode == kStrict ? std::vector<int64_t>{0, 0, 0, 0, 0, 0}
                                                      : std::vector<int64_t>{0, 0, 13, 12, 11, 10};
    EXPECT_EQ(std::vector<int64_t>(v, v + 6), want);
  }
}

TEST(Rebuild, ChannelsThatFitNoLayoutAreDroppedAndSuppliedOnesInstalled) {
  Mesh m;
  Dressed_cube(m.get());
  ASSERT_TRUE(VectorArray_resize(&m->colors, 5));  // neither 8 points nor 24 corners
  Rebuild b;
  b.normals.rule = RebuildChannelRule::kSupplied;
  b.normals.layout = RebuildLayout::kPerCorner;
  b.flags_rule = RebuildChannelRule::kSupplied;
  Begin_same_shape(&b, m.get());
  for (RebuildMap* map : {&b.point, &b.face, &b.corner})
    for (uint64_t i = 0; i < map->source.count; ++i) map->source.data[i] = static_cast<int32_t>(i);
  ASSERT_TRUE(VectorArray_resize_fill(&b.normals.values, 24, Vec3{0, 0, 1}));
  ASSERT_TRUE(IntArray_zeros(&b.flags, 24));
  b.flags.data[3] = 9;
  ASSERT_TRUE(Rebuild_commit(&b, m.get()));
  EXPECT_EQ(m->has_colors, 0u);
  EXPECT_EQ(VectorArray_length(&m->colors), 0u);
  ASSERT_EQ(VectorArray_length(&m->normals), 24u);
  EXPECT_EQ(VectorArray_get(&m->normals, 7).z, 1.0f);
  EXPECT_EQ(m->corner_flags.data[3], 9);
  EXPECT_EQ(m->corner_flags.data[4], 0);
}

TEST(Rebuild, RefusedCommitLeavesTheMeshAsItWas) {
  // Wrong lengths anywhere: the mesh, its channels, flags and table stay.
  enum Fault { kShortPositions, kShortMap, kShortWeights, kSuppliedLength, kShortFlags };
  for (Fault fault : {kShortPositions, kShortMap, kShortWeights, kSuppliedLength, kShortFlags}) {
    SCOPED_TRACE(fault);
    Mesh m;
    Dressed_cube(m.get());
    const uint64_t table_version = m->attributes.version;
    const uint64_t table_hash = AttributeTable_hash(&m->attributes);
    const uint64_t key = Geometry_topology_key(m.get());
    const uint64_t positions = Geometry_position_hash(m.get());
    Rebuild b;
    if (fault == kSuppliedLength) {
      b.uvs.rule = RebuildChannelRule::kSupplied;
      b.uvs.layout = RebuildLayout::kPerPoint;
    }
    if (fault == kShortFlags) b.flags_rule = RebuildChannelRule::kSupplied;
    Begin_same_shape(&b, m.get());
    for (RebuildMap* map : {&b.point, &b.face, &b.corner})
      for (uint64_t i = 0; i < map->source.count; ++i) map->source.data[i] = static_cast<int32_t>(i);
    // Something visibly different, in case anything leaks into the mesh.
    for (uint64_t p = 0; p < 8; ++p) VectorArray_set(&b.positions, p, Vec3{9, 9, 9});
    switch (fault) {
      case kShortPositions: ASSERT_TRUE(VectorArray_resize(&b.positions, 7)); break;
      case kShortMap: PodArray_truncate(AsPod(&b.corner.source), 20); break;
      case kShortWeights:
        b.face.rule = RebuildRule::kWeighted;
        ASSERT_TRUE(Rebuild_reserve_weights(&b.face, 5, 5));
        break;
      case kSuppliedLength: ASSERT_TRUE(VectorArray_resize(&b.uvs.values, 3)); break;
      case kShortFlags: ASSERT_TRUE(IntArray_zeros(&b.flags, 23)); break;
    }
    EXPECT_FALSE(Rebuild_commit(&b, m.get()));
    EXPECT_EQ(Geometry_position_hash(m.get()), positions);
    EXPECT_EQ(Geometry_topology_key(m.get()), key);
    EXPECT_EQ(m->attributes.version, table_version);
    EXPECT_EQ(AttributeTable_hash(&m->attributes), table_hash);
    EXPECT_EQ(m->has_uvs, 1u);
    EXPECT_EQ(VectorArray_length(&m->uvs), 8u);
    EXPECT_EQ(m->corner_flags.count, 24u);
    EXPECT_EQ(m->corner_flags.data[2], 11);
  }
}

TEST(Rebuild, SideValuesFollowTheSideMapWhenKeptApart) {
  // Corner map: identity; side map: reversed. The flags and the corner entry
  // named as the side entry follow the side map, other corner entries the
  // corner map; without sides_apart everything follows the corner map.
  for (uint32_t apart : {0u, 1u}) {
    SCOPED_TRACE(apart);
    Mesh m;
    Dressed_cube(m.get());
    const std::vector<int32_t> old_flags(m->corner_flags.data, m->corner_flags.data + 24);
    const AttributeEntry* seam0 = Geometry_find_attribute(m.get(), "a2", kGeometryDomainCorner);
    const std::vector<int64_t> old_seam(static_cast<const int64_t*>(seam0->data), static_cast<const int64_t*>(seam0->data) + 24);
    const AttributeEntry* other0 = Geometry_find_attribute(m.get(), "a3", kGeometryDomainCorner);
    const std::vector<float> old_other(static_cast<const float*>(other0->data), static_cast<const float*>(other0->data) + 24);
    Rebuild b;
    b.sides_apart = apart;
    b.side_name_hash = Attribute_name_hash("a2");
    Begin_same_shape(&b, m.get());
    EXPECT_EQ(b.side.source.count, apart ? 24u : 0u);
    for (RebuildMap* map : {&b.point, &b.face, &b.corner})
      for (uint64_t i = 0; i < map->source.count; ++i) map->source.data[i] = static_cast<int32_t>(i);
    for (uint64_t i = 0; i < b.side.source.count; ++i) b.side.source.data[i] = static_cast<int32_t>(23 - i);
    ASSERT_TRUE(Rebuild_commit(&b, m.get()));
    const AttributeEntry* seam = Geometry_find_attribute(m.get(), "a2", kGeometryDomainCorner);
    const AttributeEntry* other = Geometry_find_attribute(m.get(), "a3", kGeometryDomainCorner);
    ASSERT_EQ(m->corner_flags.count, 24u);
    for (uint64_t k = 0; k < 24; ++k) {
      const uint64_t from = apart ? 23 - k : k;
      EXPECT_EQ(m->corner_flags.data[k], old_flags[from]) << k;
      EXPECT_EQ(static_cast<const int64_t*>(seam->data)[k], old_seam[from]) << k;
      EXPECT_EQ(static_cast<const float*>(other->data)[k], old_other[k]) << k;
    }
  }
}

TEST(Rebuild, EdgesGatherThroughTheSidesOfTheirCorners) {
  // The cube rebuilt as itself, each corner naming the old edge its side
  // lies on. Every edge of a closed mesh has two corners, so an edge loses
  // its value only when both of its faces give no sides: here face 0 and a
  // neighbour found from their points, which share one edge.
  Mesh m;
  Dressed_cube(m.get());
  const EdgeTopology* t = Geometry_edge_topology(m.get());
  ASSERT_NE(t, nullptr);
  const std::vector<int32_t> old_ce(t->corner_edges.data, t->corner_edges.data + 24);
  const AttributeEntry* e0 = Geometry_find_attribute(m.get(), "a2", kGeometryDomainEdge);
  ASSERT_EQ(e0->count, 12u);
  const std::vector<int64_t> old_values(static_cast<const int64_t*>(e0->data), static_cast<const int64_t*>(e0->data) + 12);
  auto face_points = [&](int f) {
    std::vector<int32_t> pts;
    for (int32_t c = m->face_offsets.data[f]; c < m->face_offsets.data[f + 1]; ++c) pts.push_back(m->corner_points.data[c]);
    return pts;
  };
  const std::vector<int32_t> f0 = face_points(0);
  int32_t shared = -1, other_face = -1;  // old edge id of a side of face 0 that other_face shares
  for (int32_t j = 1; j < 6 && shared < 0; ++j) {
    const std::vector<int32_t> fj = face_points(j);
    for (uint64_t k = 0; k < f0.size(); ++k) {
      const int32_t a = f0[k], q = f0[(k + 1) % f0.size()];
      if (std::count(fj.begin(), fj.end(), a) && std::count(fj.begin(), fj.end(), q)) {
        shared = old_ce[m->face_offsets.data[0] + k];
        other_face = j;
      }
    }
  }
  ASSERT_GE(shared, 0);
  Rebuild b;
  b.edge_rule = RebuildRule::kGather;
  Begin_same_shape(&b, m.get());
  ASSERT_EQ(b.edge_sides.count, 24u);
  for (RebuildMap* map : {&b.point, &b.face, &b.corner})
    for (uint64_t i = 0; i < map->source.count; ++i) map->source.data[i] = static_cast<int32_t>(i);
  auto in_face = [&](uint64_t c, int32_t f) {
    return c >= static_cast<uint64_t>(m->face_offsets.data[f]) && c < static_cast<uint64_t>(m->face_offsets.data[f + 1]);
  };
  for (uint64_t c = 0; c < 24; ++c) b.edge_sides.data[c] = in_face(c, 0) || in_face(c, other_face) ? -1 : old_ce[c];
  ASSERT_TRUE(Rebuild_commit(&b, m.get()));
  const AttributeEntry* e1 = Geometry_find_attribute(m.get(), "a2", kGeometryDomainEdge);
  ASSERT_EQ(e1->count, 12u);
  // Same shape, so the new topology numbers edges as the old one did.
  for (int32_t e = 0; e < 12; ++e)
    EXPECT_EQ(static_cast<const int64_t*>(e1->data)[e], e == shared ? 0 : old_values[e]) << e;
}

TEST(Rebuild, KeptOrSuppliedTablesAreNotCarried) {
  // keep_table leaves the old entries exactly; a supplied table replaces
  // them, and a refused commit leaves the mesh's own.
  for (int mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    Mesh m;
    Dressed_cube(m.get());
    const uint64_t hash = AttributeTable_hash(&m->attributes);
    Rebuild b;
    b.keep_table = mode == 0;
    Begin_same_shape(&b, m.get());
    for (RebuildMap* map : {&b.point, &b.face, &b.corner})
      for (uint64_t i = 0; i < map->source.count; ++i) map->source.data[i] = static_cast<int32_t>(map->source.count - 1 - i);
    if (mode != 0) {
      b.table_supplied = 1;
      AttributeEntry* e = AttributeTable_add(&b.table, "given", kAttributeInt64, kGeometryDomainFace, 6, 1);
      ASSERT_NE(e, nullptr);
      static_cast<int64_t*>(e->data)[5] = 42;
    }
    if (mode == 2) {
      ASSERT_TRUE(VectorArray_resize(&b.positions, 3));  // refused
    }
    ASSERT_EQ(Rebuild_commit(&b, m.get()), mode == 2 ? 0 : 1);
    if (mode == 1) {
      ASSERT_EQ(m->attributes.count, 1u);
      const AttributeEntry* e = AttributeTable_find(&m->attributes, "given", kGeometryDomainFace);
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(static_cast<const int64_t*>(e->data)[5], 42);
    } else {
      EXPECT_EQ(AttributeTable_hash(&m->attributes), hash);
    }
  }
}

TEST(Rebuild, MeanRunsShareEntriesThroughTheirLengths) {
  // Face runs as windows into one list of sources: face k averages the two
  // entries from its offset, the last one has an empty window.
  Mesh m;
  Mesh_unit_cube(m.get());
  AttributeEntry* e = Geometry_ensure_attribute(m.get(), "w", kAttributeFloat, kGeometryDomainFace);
  ASSERT_NE(e, nullptr);
  const float v[6] = {1.0f, 2.0f, 4.0f, 8.0f, 16.0f, 32.0f};
  std::memcpy(e->data, v, sizeof(v));
  Rebuild b;
  b.face.rule = RebuildRule::kMean;
  Begin_same_shape(&b, m.get());
  for (RebuildMap* map : {&b.point, &b.corner})
    for (uint64_t i = 0; i < map->source.count; ++i) map->source.data[i] = static_cast<int32_t>(i);
  const int32_t sources[6] = {5, 4, 3, 2, 1, 0};
  ASSERT_TRUE(Rebuild_reserve_weights(&b.face, 6, 6));
  ASSERT_TRUE(IntArray_zeros(&b.face.run_lengths, 6));
  for (int k = 0; k < 6; ++k) {
    b.face.weight_sources.data[k] = sources[k];
    b.face.weight_offsets.data[k] = k < 5 ? k : 4;
    b.face.run_lengths.data[k] = k < 5 ? 2 : 0;
  }
  b.face.weight_offsets.data[6] = 6;
  ASSERT_TRUE(Rebuild_commit(&b, m.get()));
  const AttributeEntry* out = Geometry_find_attribute(m.get(), "w", kGeometryDomainFace);
  ASSERT_EQ(out->count, 6u);
  for (int k = 0; k < 6; ++k) {
    const float want = k < 5 ? (v[sources[k]] + v[sources[k + 1]]) / 2 : 0.0f;
    EXPECT_EQ(static_cast<const float*>(out->data)[k], want) << k;
  }
}

TEST(Rebuild, PublishesTheListsThatHaveAKey) {
  OpSelectionList list{};
  OpSelections_set_current(&list);
  Mesh m;
  Dressed_cube(m.get());
  Rebuild b;
  Begin_same_shape(&b, m.get());
  for (RebuildMap* map : {&b.point, &b.face, &b.corner})
    for (uint64_t i = 0; i < map->source.count; ++i) map->source.data[i] = static_cast<int32_t>(i);
  b.lists[0] = RebuildList{"front_faces", "Front Faces", kOpSelectionFaces, {}};
  b.lists[2] = RebuildList{"tips", "Tips", kOpSelectionPoints, {}};
  ASSERT_TRUE(IntArray_push(&b.lists[0].items, 4) && IntArray_push(&b.lists[0].items, 1));
  ASSERT_TRUE(IntArray_push(&b.lists[2].items, 7));
  ASSERT_TRUE(Rebuild_commit(&b, m.get()));
  EXPECT_EQ(list.count, 0u);
  Rebuild_publish(&b, m.get());
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(list.face_count, 6u);
  EXPECT_STREQ(list.items[0].key, "front_faces");
  EXPECT_STREQ(list.items[0].label, "Front Faces");
  ASSERT_EQ(list.items[0].indices.count, 2u);
  EXPECT_EQ(list.items[0].indices.data[0], 4);
  EXPECT_STREQ(list.items[1].key, "tips");
  EXPECT_EQ(list.items[1].domain, kOpSelectionPoints);
  OpSelections_reset_current();
  OpSelections_free(&list);
}

// A grid large enough for the parallel carry, with weighted points and
// scrambled faces and corners: serial and pooled commits agree bit for bit.
TEST(Rebuild, ParallelCarryMatchesSerialWorkerCount) {
  auto run = [](int32_t serial) {
    const int32_t was = Parallel_set_serial(serial);
    Mesh m;
    Mesh_grid(m.get(), 150, 120, false);
    const uint64_t P = Geometry_point_count(m.get()), F = Geometry_face_count(m.get()), K = Geometry_corner_count(m.get());
    EXPECT_TRUE(VectorArray_resize(&m->uvs, P) && VectorArray_resize(&m->colors, K));
    for (uint64_t p = 0; p < P; ++p) VectorArray_set(&m->uvs, p, Vec3{0.37f * p, 1.0f / (p + 1), 0});
    for (uint64_t k = 0; k < K; ++k) VectorArray_set(&m->colors, k, Vec3{0.01f * k, 0.5f, 1.0f / (k + 3)});
    m->has_uvs = m->has_colors = 1;
    for (int d : {kGeometryDomainPoint, kGeometryDomainFace, kGeometryDomainCorner})
      for (uint32_t t : {kAttributeFloat3, kAttributeInt64}) Fill(Geometry_ensure_attribute(m.get(), Name(t).c_str(), static_cast<int>(t), d), d);
    Rebuild b;
    b.point.rule = RebuildRule::kWeighted;
    Begin_same_shape(&b, m.get());
    EXPECT_TRUE(Rebuild_reserve_weights(&b.point, P, 3 * P));
    for (uint64_t p = 0; p < P; ++p) {
      b.point.weight_offsets.data[p] = static_cast<int32_t>(3 * p);
      for (uint64_t j = 0; j < 3; ++j) {
        b.point.weight_sources.data[3 * p + j] = static_cast<int32_t>((p * 7 + j * 131) % P);
        b.point.weights.data[3 * p + j] = 0.1f + 0.3f * static_cast<float>(j);
      }
    }
    b.point.weight_offsets.data[P] = static_cast<int32_t>(3 * P);
    for (uint64_t f = 0; f < F; ++f) b.face.source.data[f] = static_cast<int32_t>((f * 37) % (F + 5));
    for (uint64_t k = 0; k < K; ++k) b.corner.source.data[k] = k % 11 == 3 ? -1 : static_cast<int32_t>(K - 1 - k);
    EXPECT_TRUE(Rebuild_commit(&b, m.get()));
    Parallel_set_serial(was);
    std::vector<uint8_t> out = Packed(m->uvs), colours = Packed(m->colors);
    out.insert(out.end(), colours.begin(), colours.end());
    for (uint64_t i = 0; i < m->attributes.count; ++i) {
      const AttributeEntry& e = m->attributes.entries[i];
      const uint8_t* d = static_cast<const uint8_t*>(e.data);
      out.insert(out.end(), d, d + e.count * Attribute_element_size(e.type, e.components));
    }
    return out;
  };
  const std::vector<uint8_t> serial = run(1), pooled = run(0);
  ASSERT_FALSE(serial.empty());
  EXPECT_TRUE(serial == pooled);
}

// ---- the stencil rule

// A quad (0 1 2 3) and a triangle (1 4 2) on the side 1-2, with its sides
// numbered as they are first met and the placement of a pass over it:
// every face subdivided, or only the quad (the triangle kept, with the
// shared side's new point inserted after its corner at 2).
struct StencilCase {
  bool selected;
  std::vector<uint32_t> offsets{0, 4, 7}, corner_points{0, 1, 2, 3, 1, 4, 2}, corner_edges{0, 1, 2, 3, 4, 5, 1};
  std::vector<RebuildStencilEdge> edges{{0, 1, 0, -1, 1}, {1, 2, 0, 1, 2}, {2, 3, 0, -1, 1},
                                        {0, 3, 0, -1, 1}, {1, 4, 1, -1, 1}, {2, 4, 1, -1, 1}};
  std::vector<int32_t> edge_point, face_point;
  std::vector<uint32_t> first_face, new_offsets;
  // Per new corner: its old face, old corner, and what it is (0 the old
  // corner, 1 the leaving side's point, 2 the face point, 3 the entering
  // side's point, 4 a point inserted in a kept face).
  std::vector<uint32_t> corner_face, corner_from, corner_role;
  // Per new face, its old face; per new point beyond the old ones, the
  // edge (below 6) or 6 + face it stands for.
  std::vector<uint32_t> face_from, point_from;
  RebuildStencil st{};

  explicit StencilCase(bool sel) : selected(sel) {
    const uint32_t P = 5, E = 6;
    if (!selected) {
      for (uint32_t e = 0; e < E; ++e) point_from.push_back(e);
      for (uint32_t f = 0; f < 2; ++f) point_from.push_back(6 + f);
    } else {
      edge_point = {5, 6, 7, 8, -1, -1};
      face_point = {9, -1};
      first_face = {0, 4};
      new_offsets = {0, 4, 8, 12, 16, 20};
      point_from = {0, 1, 2, 3, 6};
    }
    for (uint32_t f = 0; f < 2; ++f) {
      const uint32_t s = offsets[f], t = offsets[f + 1];
      if (!selected || f == 0) {
        for (uint32_t i = s; i < t; ++i) {
          face_from.push_back(f);
          for (uint32_t r = 0; r < 4; ++r) corner_face.push_back(f), corner_from.push_back(i), corner_role.push_back(r);
        }
      } else {
        face_from.push_back(f);
        for (uint32_t i = s; i < t; ++i) {
          corner_face.push_back(f), corner_from.push_back(i), corner_role.push_back(0);
          if (edge_point[corner_edges[i]] >= 0)
            corner_face.push_back(f), corner_from.push_back(i), corner_role.push_back(4);
        }
      }
    }
    st.points = P;
    st.faces = 2;
    st.corners = 7;
    st.edges = E;
    st.offsets = offsets.data();
    st.corner_points = corner_points.data();
    st.edge_list = edges.data();
    st.corner_edges = corner_edges.data();
    if (selected) {
      st.edge_point = edge_point.data();
      st.face_point = face_point.data();
      st.first_face = first_face.data();
      st.new_offsets = new_offsets.data();
    }
  }
  uint64_t new_points() const { return 5 + point_from.size(); }
  uint64_t new_faces() const { return face_from.size(); }
  uint64_t new_corners() const { return corner_face.size(); }
  uint32_t next(uint32_t i) const {
    const uint32_t f = i < 4 ? 0 : 1;
    return i + 1 == offsets[f + 1] ? offsets[f] : i + 1;
  }
  uint32_t prev(uint32_t i) const {
    const uint32_t f = i < 4 ? 0 : 1;
    return i == offsets[f] ? offsets[f + 1] - 1 : i - 1;
  }
};

// Component c of element i of a float entry with `width` floats each.
float At(const uint8_t* d, uint32_t width, uint64_t i, uint32_t c) {
  float v;
  std::memcpy(&v, d + (i * width + c) * 4, 4);
  return v;
}

// Expected element k of the new domain by the linear rules, worked out
// from the case's plain lists in double.
std::vector<uint8_t> Expect_stencil(const StencilCase& sc, RebuildStencilTarget target, const uint8_t* old, uint64_t size,
                                    uint32_t width, uint64_t k) {
  std::vector<uint8_t> out(size, 0);
  auto copy = [&](uint64_t from) { std::memcpy(out.data(), old + from * size, size); };
  // Float element as the mean of old elements.
  auto mean = [&](const std::vector<uint64_t>& from) {
    for (uint32_t c = 0; c < width; ++c) {
      double acc = 0;
      for (uint64_t i : from) acc += At(old, width, i, c);
      const float f = static_cast<float>(acc / static_cast<double>(from.size()));
      std::memcpy(out.data() + 4 * c, &f, 4);
    }
  };
  switch (target) {
    case RebuildStencilTarget::kPoints: {
      if (k < 5) {
        copy(k);
        break;
      }
      const uint32_t what = sc.point_from[k - 5];
      if (what < 6) {
        const RebuildStencilEdge& e = sc.edges[what];
        if (width) mean({e.point_lo, e.point_hi}); else copy(e.point_lo);
      } else {
        const uint32_t f = what - 6;
        std::vector<uint64_t> pts;
        for (uint32_t i = sc.offsets[f]; i < sc.offsets[f + 1]; ++i) pts.push_back(sc.corner_points[i]);
        if (width) mean(pts); else copy(pts[0]);
      }
      break;
    }
    case RebuildStencilTarget::kFaces: copy(sc.face_from[k]); break;
    case RebuildStencilTarget::kCorners:
    case RebuildStencilTarget::kSides: {
      const uint32_t f = sc.corner_face[k], i = sc.corner_from[k], role = sc.corner_role[k];
      const bool sides = target == RebuildStencilTarget::kSides;
      if (role == 0) {
        copy(i);
      } else if (role == 4) {
        if (width && !sides) mean({i, sc.next(i)}); else copy(i);
      } else if (role == 3) {
        if (width && !sides) mean({sc.prev(i), i}); else copy(sc.prev(i));
      } else if (sides) {
        // stays zero
      } else if (role == 1) {
        if (width) mean({i, sc.next(i)}); else copy(i);
      } else {
        std::vector<uint64_t> all;
        for (uint32_t j = sc.offsets[f]; j < sc.offsets[f + 1]; ++j) all.push_back(j);
        if (width) mean(all); else copy(sc.offsets[f]);
      }
      break;
    }
  }
  return out;
}

// The two faces as a mesh, with per-point UVs and normals, per-corner
// colours and flags, an attribute of each type on points, faces and
// corners, a corner entry named "uv_seam" and one entry short of its
// domain.
void Dressed_pair(Geometry* g) {
  Geometry_free(g);
  Geometry_init(g);
  const float xy[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {2, 0.5f}};
  ASSERT_TRUE(VectorArray_resize(&g->positions, 5));
  for (uint64_t p = 0; p < 5; ++p) VectorArray_set(&g->positions, p, Vec3{xy[p][0], xy[p][1], 0.1f * p});
  const int32_t off[3] = {0, 4, 7}, cp[7] = {0, 1, 2, 3, 1, 4, 2};
  ASSERT_TRUE(PodArray_from_buffer(AsPod(&g->face_offsets), off, 3));
  ASSERT_TRUE(PodArray_from_buffer(AsPod(&g->corner_points), cp, 7));
  ASSERT_TRUE(VectorArray_resize(&g->uvs, 5) && VectorArray_resize(&g->normals, 5) && VectorArray_resize(&g->colors, 7));
  for (uint64_t p = 0; p < 5; ++p) {
    VectorArray_set(&g->uvs, p, Vec3{1.5f + p, 2.0f * p, -1.0f});
    VectorArray_set(&g->normals, p, Vec3{0.25f * p, 1.0f, 3.0f - p});
  }
  for (uint64_t k = 0; k < 7; ++k) VectorArray_set(&g->colors, k, Vec3{0.125f * k, 1.0f + k, 7.0f - k});
  g->has_uvs = g->has_normals = g->has_colors = 1;
  ASSERT_TRUE(IntArray_zeros(&g->corner_flags, 7));
  for (uint64_t k = 0; k < 7; ++k) g->corner_flags.data[k] = static_cast<int32_t>(3 * k + 2);
  for (int d : kDomains)
    for (uint32_t t : kTypes) {
      AttributeEntry* e = Geometry_ensure_attribute(g, Name(t).c_str(), static_cast<int>(t), d);
      ASSERT_NE(e, nullptr);
      Fill(e, d);
    }
  AttributeEntry* seam = Geometry_ensure_attribute(g, "uv_seam", static_cast<int>(kAttributeInt64), kGeometryDomainCorner);
  ASSERT_NE(seam, nullptr);
  Fill(seam, 11);
  AttributeEntry* shorter = AttributeTable_add(&g->attributes, "short", kAttributeFloat, kGeometryDomainPoint, 3, 1);
  ASSERT_NE(shorter, nullptr);
  Fill(shorter, 5);
}

// Stencil x domain x type, for both placements: every value comes out by
// the linear rules, the "uv_seam" entry and the flags by the side rule, an
// entry short of its domain as zero, and an unnumbered edge count at zero.
TEST(Rebuild, StencilCarriesEveryDomainAndTypeByItsRules) {
  for (bool selected : {false, true}) {
    SCOPED_TRACE(selected ? "selected placement" : "whole-mesh placement");
    StencilCase sc(selected);
    Mesh old_mesh, m;
    Dressed_pair(old_mesh.get());
    Dressed_pair(m.get());
    Rebuild b;
    Rebuild_use_stencil(&b, &sc.st, Attribute_name_hash("uv_seam"));
    b.strict_lengths = 1;
    ASSERT_TRUE(Rebuild_begin(&b, m.get(), sc.new_points(), sc.new_faces(), sc.new_corners()));
    // Stencil maps need no source lists.
    EXPECT_EQ(b.point.source.count, 0u);
    EXPECT_EQ(b.corner.source.count, 0u);
    for (uint64_t p = 0; p < sc.new_points(); ++p) VectorArray_set(&b.positions, p, Vec3{0, 0, 0});
    // Every new face has four corners (the kept triangle gains one); the
    // corner points only need the right length here.
    for (uint64_t f = 0; f < sc.new_faces(); ++f) b.face_offsets.data[f] = static_cast<int32_t>(4 * f);
    b.face_offsets.data[sc.new_faces()] = static_cast<int32_t>(sc.new_corners());
    for (uint64_t k = 0; k < sc.new_corners(); ++k) b.corner_points.data[k] = static_cast<int32_t>(k % sc.new_points());
    ASSERT_TRUE(Rebuild_commit(&b, m.get()));

    const std::pair<int, RebuildStencilTarget> targets[] = {{kGeometryDomainPoint, RebuildStencilTarget::kPoints},
                                                        {kGeometryDomainFace, RebuildStencilTarget::kFaces},
                                                        {kGeometryDomainCorner, RebuildStencilTarget::kCorners}};
    for (const auto& [domain, target] : targets) {
      const uint64_t n = Geometry_element_count(m.get(), domain);
      for (uint32_t t : kTypes) {
        SCOPED_TRACE("domain " + std::to_string(domain) + ", type " + std::to_string(t));
        const AttributeEntry* before = Geometry_find_attribute(old_mesh.get(), Name(t).c_str(), domain);
        const AttributeEntry* after = Geometry_find_attribute(m.get(), Name(t).c_str(), domain);
        ASSERT_NE(after, nullptr);
        ASSERT_EQ(after->count, n);
        EXPECT_EQ(after->version, Attribute_version_next(before->version));
        const uint64_t size = Attribute_element_size(t, after->components);
        for (uint64_t k = 0; k < n; ++k) {
          const uint8_t* got = static_cast<const uint8_t*>(after->data) + k * size;
          Expect_elements(Name(t).c_str(), std::vector<uint8_t>(got, got + size),
                          Expect_stencil(sc, target, static_cast<const uint8_t*>(before->data), size, Width(t), k),
                          Width(t));
        }
      }
    }
    auto check_channel = [&](const char* what, const VectorArray& before, const VectorArray& after,
                             RebuildStencilTarget target, uint64_t n) {
      ASSERT_EQ(VectorArray_length(&after), n) << what;
      const auto old_bytes = Packed(before);
      for (uint64_t k = 0; k < n; ++k)
        Expect_elements(what, Floats(after, k), Expect_stencil(sc, target, old_bytes.data(), 12, 3, k), 3);
    };
    check_channel("uvs", old_mesh->uvs, m->uvs, RebuildStencilTarget::kPoints, sc.new_points());
    check_channel("normals", old_mesh->normals, m->normals, RebuildStencilTarget::kPoints, sc.new_points());
    check_channel("colours", old_mesh->colors, m->colors, RebuildStencilTarget::kCorners, sc.new_corners());
    ASSERT_EQ(m->corner_flags.count, sc.new_corners());
    const AttributeEntry* seam_before = Geometry_find_attribute(old_mesh.get(), "uv_seam", kGeometryDomainCorner);
    const AttributeEntry* seam = Geometry_find_attribute(m.get(), "uv_seam", kGeometryDomainCorner);
    ASSERT_NE(seam, nullptr);
    for (uint64_t k = 0; k < sc.new_corners(); ++k) {
      const uint8_t* flag = reinterpret_cast<const uint8_t*>(m->corner_flags.data + k);
      Expect_elements("flags", std::vector<uint8_t>(flag, flag + 4),
                      Expect_stencil(sc, RebuildStencilTarget::kSides,
                                     reinterpret_cast<const uint8_t*>(old_mesh->corner_flags.data), 4, 0, k),
                      0);
      const uint8_t* got = static_cast<const uint8_t*>(seam->data) + 8 * k;
      Expect_elements("uv_seam", std::vector<uint8_t>(got, got + 8),
                      Expect_stencil(sc, RebuildStencilTarget::kSides, static_cast<const uint8_t*>(seam_before->data), 8,
                                     0, k),
                      0);
    }
    const AttributeEntry* shorter = AttributeTable_find(&m->attributes, "short", kGeometryDomainPoint);
    ASSERT_NE(shorter, nullptr);
    ASSERT_EQ(shorter->count, sc.new_points());
    for (uint64_t p = 0; p < sc.new_points(); ++p) EXPECT_EQ(static_cast<const float*>(shorter->data)[p], 0.0f);
  }
}

// A stencil map without its stencil does not fit: the commit refuses and
// the mesh keeps everything.
TEST(Rebuild, StencilMapWithoutItsStencilIsRefused) {
  StencilCase sc(false);
  Mesh m, copy;
  Dressed_pair(m.get());
  Dressed_pair(copy.get());
  Rebuild b;
  Rebuild_use_stencil(&b, &sc.st, 0);
  b.corner.stencil = nullptr;
  ASSERT_TRUE(Rebuild_begin(&b, m.get(), sc.new_points(), sc.new_faces(), sc.new_corners()));
  EXPECT_FALSE(Rebuild_commit(&b, m.get()));
  EXPECT_TRUE(Packed(m->colors) == Packed(copy->colors));
  EXPECT_TRUE(Packed(m->positions) == Packed(copy->positions));
  EXPECT_EQ(m->corner_flags.count, 7u);
  EXPECT_EQ(m->attributes.count, copy->attributes.count);
}

// ---- block maps

// Runs per domain as plain lists; `edges` only where edge entries follow.
struct BlockCase {
  const char* what;
  std::vector<RebuildBlock> points, faces, corners, edges;
  uint64_t new_points, new_faces, new_corners;
  bool fits;
};

void Set_runs(RebuildMap* m, const std::vector<RebuildBlock>& runs) {
  ASSERT_TRUE(Rebuild_reserve_blocks(m, runs.size()));
  for (size_t j = 0; j < runs.size(); ++j) m->blocks[j] = runs[j];
}

// Element k of a new domain from the runs, by brute force: the last run
// that covers it names the source element; none gives zero.
template <class Read>
std::vector<uint8_t> Expect_block(const std::vector<RebuildBlock>& runs, uint64_t size, uint64_t k, Read&& read) {
  std::vector<uint8_t> out(size, 0);
  for (const RebuildBlock& r : runs)
    if (k >= r.dest && k < r.dest + r.count) out = read(r.source, r.first + (k - r.dest));
  return out;
}

// Sources: the dressed cube (with edge entries) and the dressed pair (with
// an entry short of its domain), plus one name typed differently in each.
struct BlockSources {
  Mesh cube, pair;
  const Geometry* list[2];
  BlockSources() {
    Dressed_cube(cube.get());
    Dressed_pair(pair.get());
    AttributeEntry* a = Geometry_ensure_attribute(cube.get(), "mixed", int(kAttributeFloat), kGeometryDomainPoint);
    AttributeEntry* b = Geometry_ensure_attribute(pair.get(), "mixed", int(kAttributeInt64), kGeometryDomainPoint);
    if (a) Fill(a, 21);
    if (b) Fill(b, 22);
    list[0] = cube.get();
    list[1] = pair.get();
  }
};

// The record laid out by runs; the topology arrays only need their
// lengths here.
void Begin_blocks(Rebuild* b, Geometry* into, const BlockSources& src, const BlockCase& c) {
  b->sources = src.list;
  b->source_count = 2;
  Set_runs(&b->point, c.points);
  Set_runs(&b->face, c.faces);
  Set_runs(&b->corner, c.corners);
  if (!c.edges.empty()) {
    Set_runs(&b->edge, c.edges);
    b->edge_rule = RebuildRule::kBlocks;
  }
  b->uvs.layout = RebuildLayout::kPerPoint;
  b->normals.layout = RebuildLayout::kPerPoint;
  b->colors.layout = RebuildLayout::kPerCorner;
  ASSERT_TRUE(Rebuild_begin(b, into, c.new_points, c.new_faces, c.new_corners));
  EXPECT_EQ(b->point.source.count, 0u);
  for (uint64_t p = 0; p < c.new_points; ++p) VectorArray_set(&b->positions, p, Vec3{float(p), 0, 0});
  for (uint64_t f = 0; f <= c.new_faces; ++f)
    b->face_offsets.data[f] = static_cast<int32_t>(f == c.new_faces ? c.new_corners : 0);
  for (uint64_t k = 0; k < c.new_corners; ++k) b->corner_points.data[k] = 0;
}

// Block runs x domain: identity, several sources with a partial run, empty
// runs and gaps; channels, flags and every entry follow the runs, and
// entries only some sources have are zero elsewhere.
TEST(Rebuild, BlockRunsCarryEveryChannelAndEntry) {
  const uint64_t CP = 8, CF = 6, CK = 24, PP = 5, PF = 2, PK = 7;
  const BlockCase cases[] = {
      {"identity", {{0, 0, CP, 0}}, {{0, 0, CF, 0}}, {{0, 0, CK, 0}}, {{0, 0, 12, 0}}, CP, CF, CK, true},
      {"several sources, one partial",
       {{0, 0, PP, 1}, {PP, 2, 4, 0}, {PP + 4, 0, PP, 1}},
       {{0, 0, PF, 1}, {PF, 1, 3, 0}},
       {{0, 0, PK, 1}, {PK, 4, 8, 0}, {PK + 8, 0, PK, 1}},
       {},
       2 * PP + 4, PF + 3, 2 * PK + 8, true},
      {"empty runs and gaps",
       {{0, 0, 0, 1}, {2, 0, PP, 1}, {PP + 2, 3, 0, 0}},
       {{1, 0, PF, 1}},
       {{3, 0, PK, 1}, {0, 0, 0, 0}},
       {},
       PP + 4, PF + 2, PK + 5, true},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.what);
    BlockSources src;
    Mesh m;
    Rebuild b;
    Begin_blocks(&b, m.get(), src, c);
    ASSERT_TRUE(Rebuild_commit(&b, m.get()));
    auto vec_reader = [&](VectorArray Geometry::*ch) {
      return [&src, ch](uint64_t s, uint64_t i) { return Floats(src.list[s]->*ch, i); };
    };
    ASSERT_EQ(m->has_uvs, 1u);
    ASSERT_EQ(m->has_colors, 1u);
    ASSERT_EQ(m->has_normals, 1u);
    for (uint64_t k = 0; k < c.new_points; ++k) {
      EXPECT_EQ(Floats(m->uvs, k), Expect_block(c.points, 12, k, vec_reader(&Geometry::uvs))) << "uv " << k;
      EXPECT_EQ(Floats(m->normals, k), Expect_block(c.points, 12, k, vec_reader(&Geometry::normals))) << k;
    }
    ASSERT_EQ(m->corner_flags.count, c.new_corners);
    for (uint64_t k = 0; k < c.new_corners; ++k) {
      EXPECT_EQ(Floats(m->colors, k), Expect_block(c.corners, 12, k, vec_reader(&Geometry::colors))) << k;
      const auto flag = Expect_block(c.corners, 4, k, [&](uint64_t s, uint64_t i) {
        const int32_t* d = src.list[s]->corner_flags.data + i;
        return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(d), reinterpret_cast<const uint8_t*>(d + 1));
      });
      int32_t want;
      std::memcpy(&want, flag.data(), 4);
      EXPECT_EQ(m->corner_flags.data[k], want) << k;
    }
    // Every entry of a mesh domain that any source named in a run has.
    for (const auto& [domain, runs, n] :
         {std::tuple{kGeometryDomainPoint, c.points, c.new_points}, std::tuple{kGeometryDomainFace, c.faces, c.new_faces},
          std::tuple{kGeometryDomainCorner, c.corners, c.new_corners}}) {
      for (uint32_t t : kTypes) {
        const AttributeEntry* got = Geometry_find_attribute(m.get(), Name(t).c_str(), domain);
        ASSERT_NE(got, nullptr) << Name(t) << " domain " << domain;
        ASSERT_EQ(got->count, n);
        const uint64_t size = Attribute_element_size(t, got->components);
        for (uint64_t k = 0; k < n; ++k) {
          const uint8_t* g = static_cast<const uint8_t*>(got->data) + k * size;
          EXPECT_EQ(std::vector<uint8_t>(g, g + size), Expect_block(runs, size, k, [&](uint64_t s, uint64_t i) {
                      const AttributeEntry* e = Geometry_find_attribute(src.list[s], Name(t).c_str(), domain);
                      const uint8_t* d = static_cast<const uint8_t*>(e->data) + i * size;
                      return std::vector<uint8_t>(d, d + size);
                    }))
              << Name(t) << " domain " << domain << " element " << k;
        }
      }
    }
    // The unnumbered domain is left out.
    EXPECT_EQ(AttributeTable_find(&m->attributes, "other", 7), nullptr);
    if (!c.edges.empty()) {
      const AttributeEntry* e = Geometry_find_attribute(m.get(), Name(kAttributeInt64).c_str(), kGeometryDomainEdge);
      ASSERT_NE(e, nullptr);
      ASSERT_EQ(e->count, 12u);
      const AttributeEntry* s = Geometry_find_attribute(src.cube.get(), Name(kAttributeInt64).c_str(), kGeometryDomainEdge);
      EXPECT_EQ(std::memcmp(e->data, s->data, 12 * 8), 0);
    }
  }
}

// Whole sources in order merge their entries exactly as appending them one
// after another does: names unioned in order of first appearance, typed by
// the first source, gaps and shorter or differently typed entries zero,
// the same names and versions.
TEST(Rebuild, BlockRunsMergeEntriesAsAppendingDoes) {
  BlockSources src;
  const int order[] = {1, 0, 1, 1, 0};
  BlockCase c{"append", {}, {}, {}, {}, 0, 0, 0, true};
  Mesh want;
  uint64_t ep = 0;
  for (int s : order) {
    const Geometry* g = src.list[s];
    const uint64_t P = Geometry_point_count(g), F = Geometry_face_count(g), K = Geometry_corner_count(g);
    const uint64_t E = Geometry_element_count(g, kGeometryDomainEdge);
    Geometry_append_attributes(want.get(), g, c.new_points, ep, c.new_faces, c.new_corners);
    c.points.push_back({c.new_points, 0, P, uint64_t(s)});
    c.faces.push_back({c.new_faces, 0, F, uint64_t(s)});
    c.corners.push_back({c.new_corners, 0, K, uint64_t(s)});
    c.edges.push_back({ep, 0, E, uint64_t(s)});
    c.new_points += P, c.new_faces += F, c.new_corners += K, ep += E;
  }
  Mesh m;
  Rebuild b;
  Begin_blocks(&b, m.get(), src, c);
  ASSERT_TRUE(Rebuild_commit(&b, m.get()));
  const AttributeTable& w = want->attributes;
  const AttributeTable& g = m->attributes;
  ASSERT_EQ(g.count, w.count);
  EXPECT_EQ(g.version, w.version);
  for (uint64_t i = 0; i < w.count; ++i) {
    const AttributeEntry& a = g.entries[i];
    const AttributeEntry& e = w.entries[i];
    SCOPED_TRACE(std::string(e.name ? e.name : "?") + " domain " + std::to_string(e.domain));
    EXPECT_EQ(a.name_hash, e.name_hash);
    EXPECT_EQ(a.type, e.type);
    EXPECT_EQ(a.domain, e.domain);
    EXPECT_EQ(a.components, e.components);
    EXPECT_EQ(a.version, e.version);
    EXPECT_EQ(std::string(a.name ? a.name : ""), std::string(e.name ? e.name : ""));
    ASSERT_EQ(a.count, e.count);
    EXPECT_EQ(std::memcmp(a.data, e.data, a.count * Attribute_element_size(a.type, a.components)), 0);
  }
  // The short entry and the differently typed one were really exercised.
  const AttributeEntry* mixed = Geometry_find_attribute(m.get(), "mixed", kGeometryDomainPoint);
  ASSERT_NE(mixed, nullptr);
  EXPECT_EQ(mixed->type, kAttributeInt64);
  ASSERT_NE(AttributeTable_find(&m->attributes, "short", kGeometryDomainPoint), nullptr);
}

// A run past its new domain, past its source's elements or naming a source
// that is not there: the commit refuses and the mesh keeps what it had.
TEST(Rebuild, BlockRunOutOfRangeIsRefusedWithoutChange) {
  const BlockCase cases[] = {
      {"past the new points", {{4, 0, 5, 1}}, {{0, 0, 2, 1}}, {{0, 0, 7, 1}}, {}, 8, 2, 7, false},
      {"past the source's corners", {{0, 0, 5, 1}}, {{0, 0, 2, 1}}, {{0, 3, 7, 1}}, {}, 5, 2, 10, false},
      {"no such source", {{0, 0, 5, 1}}, {{0, 0, 2, 2}}, {{0, 0, 7, 1}}, {}, 5, 2, 7, false},
      {"count wraps", {{1, 0, ~uint64_t{0}, 1}}, {{0, 0, 2, 1}}, {{0, 0, 7, 1}}, {}, 5, 2, 7, false},
  };
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(c.what);
    BlockSources src;
    Mesh m, before;
    Dressed_pair(m.get());
    Dressed_pair(before.get());
    Rebuild b;
    Begin_blocks(&b, m.get(), src, c);
    EXPECT_FALSE(Rebuild_commit(&b, m.get()));
    EXPECT_TRUE(Packed(m->positions) == Packed(before->positions));
    EXPECT_TRUE(Packed(m->uvs) == Packed(before->uvs));
    EXPECT_EQ(m->corner_flags.count, 7u);
    ASSERT_EQ(m->attributes.count, before->attributes.count);
    for (uint64_t i = 0; i < m->attributes.count; ++i) {
      EXPECT_EQ(m->attributes.entries[i].version, before->attributes.entries[i].version);
      EXPECT_EQ(m->attributes.entries[i].count, before->attributes.entries[i].count);
    }
  }
}

}  // namespace
}  // namespace brim::test
