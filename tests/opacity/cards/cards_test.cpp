// Card signatures and the card stage: duplicates in UV space, creases and
// polygon borders, the keys, the index map, cancellation, and equal results
// for any worker count.
#include <atomic>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

#include "card_fixture.h"
#include "opacity/index_map/index_map.h"
#include "opacity/pipeline/pipeline.h"
#include "runtime/parallel/parallel.h"

namespace brim {
namespace {

using test::CardMesh;
using test::GridSpec;

// Entry i of the returned vector is the card whose cut card i shares, or i itself. An empty
// argument stands for zero on every card, so a test passes only the input it varies.
std::vector<uint32_t> Representatives(const Source& s, std::vector<uint32_t> region = {},
                                      std::vector<double> du = {}, std::vector<double> dv = {},
                                      std::vector<uint32_t>* list = nullptr) {
  if (region.empty()) region.assign(s.card_count, 0);
  if (du.empty()) du.assign(s.card_count, 0.0);
  if (dv.empty()) dv.assign(s.card_count, 0.0);
  std::vector<uint32_t> rep, l;
  OpacityCut_card_representatives(&s, region, du, dv, &rep, &l);
  if (list) *list = l;
  return rep;
}

// The sorted triangle keys of cards 0 and 1 agree: the cards differ, if
// at all, by creases and polygon borders only.
bool SameTriangleKeys(const Source& s) {
  // Sorting makes the comparison independent of the order in which each card lists its triangles,
  // while repeated keys still count.
  std::vector<uint64_t> k[2];
  for (uint32_t c = 0; c < 2; ++c) {
    for (uint32_t i = s.card_start[c]; i < s.card_start[c + 1]; ++i) k[c].push_back(Source_triangle_key(&s, s.card_triangles[i]));
    std::sort(k[c].begin(), k[c].end());
  }
  return k[0] == k[1];
}

TEST(OpacityCardsSignature, SameUvLayoutSharesACutWhateverThe3dPlace) {
  struct Case {
    const char* name;
    GridSpec second;
    bool duplicate;
  };
  const GridSpec base{3, 2, 4, 4, 8};
  GridSpec lifted = base, moved = base, bent = base, quads = base, other = base;
  lifted.z = 5;
  // The grid's columns lie at u = 4, 12, 20 and 28, so a fold at 12 runs along face borders and
  // bends no face.
  bent.fold = 0.5, bent.fold_at = 12;  // folded between faces: their border is in the key anyway
  quads.quads = true;                       // same triangles, polygon borders only between cells
  other.u0 = 5;
  moved.z = -3;
  const Case cases[] = {
      {"lifted", lifted, true},       {"sunk", moved, true},
      {"folded along a face border", bent, true},
      {"quad faces", quads, false},   {"moved in UV by a pixel", other, false},
  };
  // Inside one quad face only a crease over 12 degrees adds its diagonal.
  GridSpec flat{1, 1, 4, 4, 8}, twisted = flat, kinked = flat;
  flat.quads = twisted.quads = kinked.quads = true;
  // Two opposite corners rise by 1.5 over a half diagonal of about 5.66, tilting each half by 14.8
  // degrees, 29.7 between them. A lift of 0.25 gives about 5.1, below the 12-degree limit.
  twisted.twist = 1.5;  // the halves of the quad meet at about 30 degrees
  kinked.twist = 0.25;  // about 5 degrees
  const Case creases[] = {{"quad creased over 12 degrees", twisted, false},
                          {"quad creased under 12 degrees", kinked, true}};
  for (const Case& k : creases) {
    CardMesh mesh({flat, k.second});
    ASSERT_EQ(mesh.source.card_count, 2u) << k.name;
    // Shows that the diagonal's crease, not the triangles, decides the outcome below.
    ASSERT_TRUE(SameTriangleKeys(mesh.source)) << k.name;
    EXPECT_EQ(Representatives(mesh.source)[1], k.duplicate ? 0u : 1u) << k.name;
  }
  for (const Case& k : cases) {
    CardMesh mesh({base, k.second});
    ASSERT_EQ(mesh.source.card_count, 2u) << k.name;
    std::vector<uint32_t> list;
    const auto rep = Representatives(mesh.source, {}, {}, {}, &list);
    EXPECT_EQ(rep[0], 0u) << k.name;
    EXPECT_EQ(rep[1], k.duplicate ? 0u : 1u) << k.name;
    // The list names each card that needs its own cut once, so a duplicate is missing from it.
    EXPECT_EQ(list, (k.duplicate ? std::vector<uint32_t>{0} : std::vector<uint32_t>{0, 1})) << k.name;
  }
  // The quad case differs by its polygon borders alone.
  CardMesh mesh({base, quads});
  EXPECT_TRUE(SameTriangleKeys(mesh.source));
}

// Three identical cards, with one input changed at a time. Card 2 still finds card 0 when only
// card 1 differs, and a shift by a whole 32-pixel tile, in either direction, is enough to separate
// cards.
TEST(OpacityCardsSignature, RegionAndTileOffsetArePartOfTheSignature) {
  CardMesh mesh({GridSpec{2, 2, 4, 4, 8}, GridSpec{2, 2, 4, 4, 8}, GridSpec{2, 2, 4, 4, 8}});
  ASSERT_EQ(mesh.source.card_count, 3u);
  EXPECT_EQ(Representatives(mesh.source), (std::vector<uint32_t>{0, 0, 0}));
  EXPECT_EQ(Representatives(mesh.source, {0, 1, 0}), (std::vector<uint32_t>{0, 1, 0}));
  EXPECT_EQ(Representatives(mesh.source, {}, {0, 32, 0}), (std::vector<uint32_t>{0, 1, 0}));
  EXPECT_EQ(Representatives(mesh.source, {}, {}, {0, 0, -32}), (std::vector<uint32_t>{0, 0, 2}));
}

TEST(OpacityCardsSignature, CornerKeysQuantiseAt256thsOfAPixel) {
  Source s;
  // In 256ths, 10 is 2560; adding 1/1024 gives 2560.25, which rounds back to 2560, while adding
  // 1/256 gives 2561. The last two vertices cover negative and large coordinates.
  s.vertex_x = {10.0, 10.0 + 1.0 / 1024, 10.0 + 1.0 / 256, -3.25, 1e6};
  s.vertex_y = {7.0, 7.0 - 1.0 / 1024, 7.0, 2.5, -1e6};
  auto want = [](double x, double y) {
    // Going through uint32_t wraps a negative value into 32 bits, -832 to 4294966464, so b cannot
    // spill into the half that holds a.
    const uint64_t a = uint32_t(int64_t(std::llround(x * 256))), b = uint32_t(int64_t(std::llround(y * 256)));
    // The reference fold, written out.
    uint64_t h = (a << 32) ^ b;
    // Each step can be undone, as the multipliers are odd, so different packed pairs never share a
    // corner key.
    h ^= h >> 33, h *= 0xff51afd7ed558ccdULL, h ^= h >> 33, h *= 0xc4ceb9fe1a85ec53ULL, h ^= h >> 33;
    return h;
  };
  for (uint32_t v = 0; v < 5; ++v) EXPECT_EQ(Source_corner_key(&s, v), want(s.vertex_x[v], s.vertex_y[v])) << v;
  EXPECT_EQ(Source_corner_key(&s, 0), Source_corner_key(&s, 1));
  EXPECT_NE(Source_corner_key(&s, 0), Source_corner_key(&s, 2));
  // A triangle's key ignores the order of its corners.
  s.corner_vertex = {0, 2, 3, 3, 0, 2, 2, 3, 4};
  // Triangle 1 lists the corners of triangle 0 in rotated order; triangle 2 has vertex 4 in place
  // of vertex 0.
  EXPECT_EQ(Source_triangle_key(&s, 0), Source_triangle_key(&s, 1));
  EXPECT_NE(Source_triangle_key(&s, 0), Source_triangle_key(&s, 2));
}

TEST(OpacityCardsIndexMap, SizesAndLinearProbing) {
  OpacityCutIndexMap m;
  // In these cases the capacity is the smallest power of two, at least 16, that exceeds twice n: 7
  // fits in 16, but 8 needs 32. The table stays under half full, so a probe for an absent key
  // meets a free slot.
  const std::pair<uint64_t, uint64_t> sizes[] = {{0, 16}, {7, 16}, {8, 32}, {15, 32}, {16, 64}, {1000, 2048}};
  for (auto [n, cap] : sizes) {
    OpacityCutIndexMap_reset(&m, n);
    EXPECT_EQ(m.mask + 1, cap) << n;
  }
  // Two keys on one home slot: the second lands in the next slot.
  OpacityCutIndexMap_reset(&m, 4);
  const uint64_t home = OpacityCut_mix64(1) & m.mask;
  // Takes the first key from 2 upwards that collides with key 1, so the test does not depend on
  // particular hash values.
  uint64_t other = 2;
  while ((OpacityCut_mix64(other) & m.mask) != home) ++other;
  EXPECT_EQ(OpacityCutIndexMap_insert(&m, 1, 10), 10u);
  EXPECT_EQ(OpacityCutIndexMap_insert(&m, other, 11), 11u);
  EXPECT_EQ(OpacityCutIndexMap_insert(&m, other, 12), 11u) << "present: the stored value";
  EXPECT_EQ(m.keys[home], 1u);
  // The mask carries the step past the last slot back to slot 0, in case home is the last one.
  EXPECT_EQ(m.keys[(home + 1) & m.mask], other);
  EXPECT_EQ(OpacityCutIndexMap_find(&m, other), 11u);
  // An absent key gives UINT32_MAX, so that value cannot serve as a stored index.
  EXPECT_EQ(OpacityCutIndexMap_find(&m, 3), UINT32_MAX);
}

// A foliage-like mesh of `cards` separate quads spread over a texture of
// soft discs; every fifth card repeats an earlier card's UV place.
struct Foliage {
  Geometry g{};
  Image image{};
  explicit Foliage(int cards, uint32_t size = 256) {
    Geometry_init(&g);
    // Rounded up so that every card gets a place: 2000 cards need 45 per row, which makes a cell
    // about 5.69 pixels wide at size 256.
    const int per_row = int(std::ceil(std::sqrt(double(cards))));
    const double cell = double(size) / per_row;
    for (int k = 0; k < cards; ++k) {
      // Card 4 takes the place of card 0, card 9 that of card 5, and so on; the place a repeat
      // would have had stays without a card.
      const int place = k % 5 == 4 ? k - 4 : k;
      GridSpec s{2, 2, (place % per_row) * cell + 0.1 * cell, (place / per_row) * cell + 0.1 * cell, 0.4 * cell};
      s.size = size;
      // A height of its own keeps a repeat apart from its original in space while the UVs
      // coincide.
      s.z = float(k);
      test::AddGrid(&g, s);
    }
    image.width = image.height = size;
    // Widened before multiplying, so a large size does not overflow 32 bits.
    const uint64_t n = uint64_t(size) * size;
    EXPECT_TRUE(VectorArray_zeros(&image.rgb, n));
    EXPECT_TRUE(PodArray_resize(AsPod(&image.alpha), n));
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) {
        const double fx = std::fmod(x, cell) - cell / 2, fy = std::fmod(y, cell) - cell / 2;
        // Alpha falls from 1 to 0 over the last pixel before a radius of 0.3 cells. The card
        // reaches 0.4 cells either side of the same centre, so the disc's edge runs inside it.
        image.alpha.data[size_t(y) * size + x] = float(std::clamp(0.3 * cell - std::hypot(fx, fy), 0.0, 1.0));
      }
  }
  ~Foliage() {
    Geometry_free(&g);
    VectorArray_free(&image.rgb);
    PodArray_free(AsPod(&image.alpha));
  }
};

std::vector<OpacityCutCardResult> CardStage(const Foliage& f, OpacityCutOptions o, int32_t* status) {
  OpacityCutResult r;
  OpacityCutResult_init(&r);
  OpacityCutStretch st;
  std::vector<OpacityCutCardResult> cards;
  *status = OpacityCut_first_stretch(&f.g, &f.image, &o, &r, &st);
  // A negative status means the run may go on. If the first stretch ends it, cards stays empty and
  // the caller sees that stretch's code.
  if (*status < 0) *status = OpacityCut_card_stretch(&st, &o, &r, &cards);
  OpacityCutResult_free(&r);
  return cards;
}

OpacityCutOptions Options() {
  OpacityCutOptions o;
  OpacityCutOptions_init(&o);
  o.tolerance = 0.5f;
  return o;
}

// Compares bytes, so even 0.0 and -0.0 count as different. The empty test keeps a possibly null
// data() away from memcmp.
template <class T>
bool SameBytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

TEST(OpacityCardsStage, CardResultsAreTheSameForAnyWorkerCount) {
  Foliage f(2000);
  int32_t status = 0;
  // The old setting is put back before the first ASSERT, because a failing ASSERT returns at once
  // and would leave later tests running serially.
  const int32_t old = Parallel_set_serial(1);
  const auto serial = CardStage(f, Options(), &status);
  Parallel_set_serial(old);
  ASSERT_EQ(status, -1);
  const auto pooled = CardStage(f, Options(), &status);
  ASSERT_EQ(status, -1);
  ASSERT_EQ(serial.size(), 2000u);
  ASSERT_EQ(pooled.size(), serial.size());
  uint64_t cut = 0, classified = 0;
  for (size_t i = 0; i < serial.size(); ++i) {
    const OpacityCutCardResult &a = serial[i], &b = pooled[i];
    EXPECT_TRUE(SameBytes(a.card_triangles, b.card_triangles) && SameBytes(a.triangle_class, b.triangle_class) &&
                SameBytes(a.cut_flag, b.cut_flag) && SameBytes(a.edge_class, b.edge_class) &&
                SameBytes(a.free_point_u, b.free_point_u) && SameBytes(a.free_point_v, b.free_point_v) &&
                SameBytes(a.free_point_source, b.free_point_source) &&
                SameBytes(a.edge_point_edges, b.edge_point_edges) &&
                SameBytes(a.edge_point_parameters, b.edge_point_parameters) && a.cut_count == b.cut_count &&
                a.anomaly_count == b.anomaly_count)
        << "card " << i;
    cut += a.cut_count;
    // Counts only classes 0 and 1.
    for (uint8_t c : a.triangle_class) classified += c <= 1;
  }
  // The lower bounds keep the comparison from passing on cards where nothing was cut or
  // classified.
  EXPECT_GT(cut, 1000u) << "the discs cross the cards";
  EXPECT_GT(classified, 1000u);
  // Duplicates (cut in full for now) match their representative.
  for (size_t i = 4; i < serial.size(); i += 5) {
    EXPECT_TRUE(SameBytes(serial[i].cut_flag, serial[i - 4].cut_flag)) << i;
    EXPECT_TRUE(SameBytes(serial[i].edge_point_parameters, serial[i - 4].edge_point_parameters)) << i;
  }
}

// A nonzero return asks the run to stop, here at the first call whatever the progress value.
int Cancel_now(uint64_t) { return 1; }

TEST(OpacityCardsStage, ProgressCallbackCancelsTheCardStretch) {
  Foliage f(20);
  OpacityCutResult r;
  OpacityCutResult_init(&r);
  OpacityCutStretch st;
  OpacityCutOptions o = Options();
  ASSERT_EQ(OpacityCut_first_stretch(&f.g, &f.image, &o, &r, &st), -1);
  std::vector<OpacityCutCardResult> cards;
  // Set only after the first stretch has finished, so the cancellation has to be noticed by the
  // card stretch.
  o.progress = Cancel_now;
  EXPECT_EQ(OpacityCut_card_stretch(&st, &o, &r, &cards), 3);
  EXPECT_EQ(r.status, 3);
  // The stop must also reach the stretch's shared cancel flag, a plain uint32_t read atomically
  // here.
  EXPECT_EQ(std::atomic_ref<uint32_t>(st.cancel).load(), 1u);
  OpacityCutResult_free(&r);
  // Without a callback the pipeline runs to the end.
  EXPECT_EQ(OpacityCut_pipeline(&f.g, &f.image, nullptr, &r), 0);
  OpacityCutResult_free(&r);
}

}  // namespace
}  // namespace brim
