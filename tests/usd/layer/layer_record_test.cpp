/*
 * Tests the layer record: its index from path to spec, the child lists built with it, field
 * lookup, the pool of arenas and closing. Most tests fill the record's vectors by hand, call
 * BrimUsdLayer_build_spec_index and then query, since lookups by path, child runs and the pseudo
 * root come from that build. Specs are named by their position in recs, and kNone stands for no
 * spec. The arena and close tests look at what the record owns and at its state once closed.
 */
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/fileio/fileio.h"
#include "usd/layer/layer.h"
#include "usd/tables/tables_fixture.h"
#include "support/temp_path.h"

namespace brim {
namespace {

using Tables = UsdTestTables;

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Pairs init with close for a test's scope. Tests that close the record themselves get a second
// close from the destructor, so closing twice has to work.
struct Layer {
  BrimUsdLayer layer;
  Layer() { BrimUsdLayer_init(&layer); }
  ~Layer() { BrimUsdLayer_close(&layer); }
  // The new spec's index is the size of recs before the push. Its field run and child run start
  // out empty.
  void add_spec(uint32_t path, uint8_t type) { layer.recs.push_back(BrimUsdSpec{path, type, 0, 0, 0, 0}); }
};

TEST(UsdLayer, NoSpecsGiveASixteenSlotIndexThatFindsNothing) {
  Layer l;
  BrimUsdLayer_build_spec_index(&l.layer);
  EXPECT_EQ(l.layer.spec_mask, 15u);
  EXPECT_EQ(l.layer.pseudo_root, kNone);
  for (uint32_t path : {0u, 1u, 77u, kNone}) EXPECT_EQ(BrimUsdLayer_spec_of_path(&l.layer, path), kNone);
  // A failed path lookup can be handed straight to the field lookup, which answers null for kNone.
  EXPECT_EQ(BrimUsdLayer_find_field(&l.layer, kNone, 1), nullptr);
}

// Random path records with many repeated paths against a scan for the last path record of
// each path; the table stays at most half full.
TEST(UsdLayer, SpecIndexFindsTheLastSpecOfEachPath) {
  // The fixed seed makes the draws the same on every run.
  std::mt19937 rng(80);
  // 7 and 8 lie on either side of a growth step: 2 * 7 + 2 = 16 slots still fit the smallest
  // table, 2 * 8 + 2 = 18 do not.
  for (uint32_t n : {1u, 7u, 8u, 100u, 5000u}) {
    Layer l;
    std::uniform_int_distribution<uint32_t> pick(0, n / 2 + 3);
    // Equal draws give equal paths. For n = 5000 there are only 2504 possible draws, so repeats
    // are certain, while the multiplier and modulus scatter the paths below 100003, the range
    // probed later.
    for (uint32_t j = 0; j < n; ++j) l.add_spec(pick(rng) * 2654435761u % 100003u, kBrimUsdSpecPrim);
    l.layer.recs[n / 2].type = kBrimUsdSpecPseudoRoot;
    BrimUsdLayer_build_spec_index(&l.layer);
    EXPECT_GE(uint64_t(l.layer.spec_mask) + 1, 2ull * n + 2);
    EXPECT_EQ(l.layer.pseudo_root, n / 2);
    // Larger layers probe every seventh path, because the reference scan costs n steps per probe.
    for (uint32_t probe = 0; probe < 100003u; probe += (n < 100 ? 1 : 7)) {
      uint32_t want = kNone;
      // Runs to the end without a break, so a later duplicate replaces an earlier one.
      for (uint32_t j = 0; j < n; ++j) {
        if (l.layer.recs[j].path == probe) want = j;
      }
      ASSERT_EQ(BrimUsdLayer_spec_of_path(&l.layer, probe), want) << "n " << n << " path " << probe;
    }
  }
}

TEST(UsdLayer, PropertiesVariantSetsAndRelationshipsAreChildrenOfTheirPrimsSpec) {
  // Declared before the layer and so destroyed after it; the layer keeps a raw pointer to these
  // tables.
  Tables tables;
  Layer l;
  // Set before the build, which needs the path table to find a path's parent.
  l.layer.tables = tables.t.get();
  const uint32_t a = tables.parse("/A"), ax = tables.parse("/A.x"), ar = tables.parse("/A.rel");
  const uint32_t ac = tables.parse("/A/C"), bz = tables.parse("/B.z"), root = 0;
  const uint32_t v = BrimUsdTokens_intern(&tables.t->tokens, "v", 1);
  const uint32_t aset = BrimUsdPaths_append(&tables.t->paths, a, kBrimUsdPathVariantSelection, v, 0);
  ASSERT_NE(aset, kNone);
  l.add_spec(root, kBrimUsdSpecPseudoRoot);   // 0
  l.add_spec(ax, kBrimUsdSpecAttribute);      // 1, before its parent's path record
  l.add_spec(a, kBrimUsdSpecPrim);            // 2
  l.add_spec(ac, kBrimUsdSpecPrim);           // 3: prims are not children here
  l.add_spec(bz, kBrimUsdSpecAttribute);      // 4: /B has no path record
  l.add_spec(aset, kBrimUsdSpecVariantSet);   // 5
  l.add_spec(ar, kBrimUsdSpecRelationship);   // 6
  BrimUsdLayer_build_spec_index(&l.layer);
  const BrimUsdSpec& prim = l.layer.recs[2];
  // An assertion, because the count bounds the range copied from children below.
  ASSERT_EQ(prim.child_count, 3u);
  std::vector<uint32_t> kids(l.layer.children.begin() + prim.first_child,
                             l.layer.children.begin() + prim.first_child + prim.child_count);
  // Children come in record order, and spec 1 is included although it precedes its parent, spec 2.
  EXPECT_EQ(kids, (std::vector<uint32_t>{1, 5, 6}));
  EXPECT_EQ(l.layer.children.size(), 3u) << "/B.z is nobody's child";
  EXPECT_EQ(l.layer.recs[0].child_count, 0u);
  EXPECT_EQ(l.layer.pseudo_root, 0u);
}

TEST(UsdLayer, FindFieldTakesTheFirstFieldWithTheId) {
  Layer l;
  auto field = [](uint32_t id, uint64_t bits) {
    BrimUsdField f{};
    f.id = id;
    f.value.kind = kBrimUsdValueInline;
    f.value.payload.bits = bits;
    return f;
  };
  l.layer.fields = {field(1, 10), field(2, 20), field(1, 11), field(3, 30)};
  l.layer.field_indexes = {3, 2, 1, 0};
  // The first spec owns three entries of field_indexes from position 1, which are 2, 1, 0. Id 1
  // occurs at both ends of that run, with bits 11 and then 10. The second spec owns no entries.
  l.layer.recs = {BrimUsdSpec{5, kBrimUsdSpecPrim, 1, 3, 0, 0}, BrimUsdSpec{6, kBrimUsdSpecPrim, 0, 0, 0, 0}};
  BrimUsdLayer_build_spec_index(&l.layer);
  const BrimUsdFieldValue* f = BrimUsdLayer_find_field(&l.layer, 0, 1);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->payload.bits, 11u);  // run 2, 1, 0: field 2 first
  EXPECT_EQ(BrimUsdLayer_find_field(&l.layer, 0, 3), nullptr) << "field 3 lies outside the run";
  EXPECT_EQ(BrimUsdLayer_find_field(&l.layer, 1, 1), nullptr);
  EXPECT_EQ(BrimUsdLayer_find_field(&l.layer, kNone, 1), nullptr);
}

TEST(UsdLayer, PoolArenasAreLentOutOneTaskAtATime) {
  Layer l;
  BrimUsdArena* a = BrimUsdLayer_borrow_arena(&l.layer);
  BrimUsdArena* b = BrimUsdLayer_borrow_arena(&l.layer);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // Both arenas get memory, of very different sizes, so that close has blocks to free in each.
  ASSERT_NE(BrimUsdArena_alloc(a, 100, 8), nullptr);
  ASSERT_NE(BrimUsdArena_alloc(b, 1 << 20, 16), nullptr);
  BrimUsdLayer_return_arena(&l.layer, a);
  // A returned arena is lent again before a new one is made, which is why three borrows leave two
  // arenas in pool_all.
  EXPECT_EQ(BrimUsdLayer_borrow_arena(&l.layer), a);
  BrimUsdLayer_return_arena(&l.layer, a);
  BrimUsdLayer_return_arena(&l.layer, b);
  EXPECT_EQ(l.layer.pool_all.size(), 2u);
  ASSERT_NE(BrimUsdArena_alloc(&l.layer.arena, 10, 1), nullptr);
  // Close frees both pool arenas and the main one (the leak checker sees it).
  BrimUsdLayer_close(&l.layer);
  EXPECT_TRUE(l.layer.pool_all.empty());
  EXPECT_EQ(l.layer.arena.head, nullptr);
}

TEST(UsdLayer, CloseReleasesTheFileMappingAndEmptiesTheRecord) {
  const std::string path = ::brim::test::Temp_path("usd_layer_close.bin");
  const char bytes[] = "PXR-USDC and then some";
  ASSERT_EQ(BrimFileIO_write_file(path.c_str(), bytes, sizeof bytes), 1);
  Layer l;
  l.layer.identifier = path;
  ASSERT_EQ(BrimFileIO_map_readonly(path.c_str(), &l.layer.mapping), 1);
  EXPECT_EQ(l.layer.mapping.size, sizeof bytes);
  // Points into the mapping, so close has to clear it together with the mapping or it would
  // dangle.
  l.layer.crate_bytes = reinterpret_cast<const uint8_t*>(l.layer.mapping.data);
  l.layer.crate_size = l.layer.mapping.size;
  l.add_spec(0, kBrimUsdSpecPseudoRoot);
  BrimUsdLayer_build_spec_index(&l.layer);
  BrimUsdLayer_close(&l.layer);
  EXPECT_EQ(l.layer.mapping.data, nullptr);
  EXPECT_EQ(l.layer.crate_bytes, nullptr);
  EXPECT_TRUE(l.layer.recs.empty());
  EXPECT_TRUE(l.layer.identifier.empty());
  EXPECT_EQ(l.layer.pseudo_root, kNone);
  // Lookups remain valid on a closed record: path 0 had a spec before and now finds none.
  EXPECT_EQ(BrimUsdLayer_spec_of_path(&l.layer, 0), kNone);
  // Done after the close, since Windows refuses to delete a file that is still mapped.
  std::remove(path.c_str());
}

}  // namespace
}  // namespace brim
