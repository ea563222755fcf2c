// The crate tables of small layers: which values inline and which become
// blobs (with the bytes they hold), what is shared and what never is, and
// the path tree's indexes and jumps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "usd/crate_codec/crate_codec.h"
#include "usd/crate_values/crate_values.h"
#include "usd/writer/writer_crate.h"
#include "usd/writer/writer_layer.h"

namespace brim_usdw {
namespace {

using brim::kBrimUsdRepArray;
using brim::kBrimUsdRepCompressed;
using brim::kBrimUsdRepInlined;

// The type number sits in bits 48 to 55. The mask drops the flag bits above it, so an inlined and
// a blob rep of the same type compare equal here.
uint32_t TypeOf(uint64_t rep) { return uint32_t(rep >> 48) & 0xff; }
// The low 48 bits hold either the inline value or, in these tables, the index of a blob.
uint64_t PayloadOf(uint64_t rep) { return rep & 0xffffffffffffULL; }

// Copies through memcpy because packed blobs place values at unaligned offsets, such as 13 and 25
// in the reference test. The offset isn't checked, so the callers assert the blob's size first.
template <class T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof(T));
  return v;
}

// Keeps the layer beside the tables made from it. After build() the tables hold a pointer to this
// object's own layer, so a copied or moved Built would still refer to the layer of the object it
// came from.
struct Built {
  Layer layer;
  CrateTables tables;
  void build(bool compress = true) {
    // The layer pointer and the compression option are inputs of tables.build(), so both must be
    // set before it runs.
    tables.layer = &layer;
    tables.compress_ints = compress;
    tables.build();
  }
  // The rep of field `name` in path record number `spec`.
  uint64_t field(size_t spec, const char* name, int32_t* blob = nullptr) const {
    // spec_fieldsets gives the position where a record's list starts in the flat fieldsets array,
    // and a negative entry ends that list. Records with equal lists can therefore hold the same
    // start. Each entry is a field number that indexes field_tokens, field_reps and field_blobs
    // alike.
    for (size_t k = tables.spec_fieldsets[spec]; tables.fieldsets[k] >= 0; ++k) {
      const uint32_t f = uint32_t(tables.fieldsets[k]);
      if (tables.tokens[tables.field_tokens[f]] == name) {
        // Written only when the field is found. A caller that seeds its variable with something
        // other than -1 can tell an untouched variable from a field without a blob, which gives
        // -1.
        if (blob) *blob = tables.field_blobs[f];
        return tables.field_reps[f];
      }
    }
    // ADD_FAILURE marks the test as failed but doesn't stop it, so a value must still be returned
    // and the caller goes on with a rep of 0.
    ADD_FAILURE() << "no field " << name << " in spec " << spec;
    return 0;
  }
  // The path-record index of prim record i's attribute number a (records follow the walk).
  size_t attribute_spec(const std::string& name) const {
    // Searches by bare attribute name and returns the first match, whichever prim owns it. A test
    // that repeats a name on several prims has to use record numbers instead.
    for (size_t s = 0; s < tables.spec_paths.size(); ++s) {
      const CratePathEntry& e = tables.path_entries[tables.spec_paths[s]];
      if (e.property && tables.tokens[e.token] == name) return s;
    }
    ADD_FAILURE() << "no attribute " << name;
    return 0;
  }
};

// One attribute's default value: inline or a blob of the expected bytes.
struct ValueCase {
  const char* name;
  Value value;
  bool inlined;
  uint32_t type;
  uint64_t payload;            // inline payload
  std::vector<uint8_t> bytes;  // blob bytes when not inline
};

// The list must fit in Value::numbers, as the loop doesn't check it. The longest one used here is
// a matrix of 16 numbers, given row by row.
Value Tuple(uint8_t type, std::initializer_list<double> numbers) {
  Value v;
  v.kind = ValueKind::Tuple;
  v.tuple_type = type;
  v.tuple_count = uint8_t(numbers.size());
  size_t k = 0;
  for (double x : numbers) v.numbers[k++] = x;
  return v;
}

// The number is stored as a double whatever the kind, so conversion is left to the writer: an Int
// of -3.7 reaches it with its fraction.
Value Number(ValueKind kind, double x) {
  Value v;
  v.kind = kind;
  v.numbers[0] = x;
  return v;
}

// Packs the items in host byte order without padding. T is named at each call because it sets the
// width: three items give 24 bytes as double but 6 as uint16_t.
template <class T>
std::vector<uint8_t> Bytes(std::initializer_list<T> items) {
  std::vector<uint8_t> out(items.size() * sizeof(T));
  size_t k = 0;
  for (T x : items) std::memcpy(out.data() + sizeof(T) * k++, &x, sizeof(T));
  return out;
}

// Widens the float's 32 bits with zeros so they compare directly with a 48-bit payload; 0.5f gives
// 0x3f000000.
uint64_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

TEST(UsdwCrateTables, ValuesInlineOrBecomeBlobs) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A double inlines as float bits when the float is exact, so 0.5 does and 0.01 doesn't. Int -3.7
  // truncates to -3, which is 0xfffffffd. Matrices inline when they are diagonal with int8
  // entries, lowest byte first: 2, -3, 4, 1 become 02 fd 04 01, read as 0x0104fd02. Vectors pack
  // likewise, so -0.0, -128, 127 give 0x7f8000 and lose the zero's sign, while 128 is just out of
  // range. The identity quaternion goes to a blob although its numbers are small integers.
  const std::vector<ValueCase> cases = {
      {"double_exact", Number(ValueKind::Double, 0.5), true, 9, Bits(0.5f), {}},
      {"double_0_01", Number(ValueKind::Double, 0.01), false, 9, 0, Bytes<double>({0.01})},
      {"double_nan", Number(ValueKind::Double, nan), false, 9, 0, Bytes<double>({nan})},
      {"int_negative", Number(ValueKind::Int, -3.7), true, 3, 0xfffffffdULL, {}},
      {"bool_nan", Number(ValueKind::Bool, nan), true, 1, 1, {}},
      {"half_one", Number(ValueKind::Half, 1.0), true, 7, 0x3c00, {}},
      {"identity", Tuple(15, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), true, 15, 0x01010101, {}},
      {"scale_neg", Tuple(15, {2, 0, 0, 0, 0, -3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1}), true, 15, 0x0104fd02, {}},
      {"translate", Tuple(15, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1}), false, 15, 0,
       Bytes<double>({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 0, 0, 1})},
      {"vec3f_green", Tuple(24, {0, 1, 0}), true, 24, 0x000100, {}},
      {"vec3f_minus_zero", Tuple(24, {-0.0, -128, 127}), true, 24, 0x7f8000, {}},
      {"vec3f_half", Tuple(24, {0.5, 1, 0}), false, 24, 0, Bytes<float>({0.5f, 1.f, 0.f})},
      {"vec3f_128", Tuple(24, {128, 0, 0}), false, 24, 0, Bytes<float>({128.f, 0.f, 0.f})},
      {"vec3d", Tuple(23, {0.25, 0, 0}), false, 23, 0, Bytes<double>({0.25, 0, 0})},
      {"vec3h", Tuple(25, {0.5, 0, 0}), false, 25, 0, Bytes<uint16_t>({0x3800, 0, 0})},
      {"quatf_identity", Tuple(17, {0, 0, 0, 1}), false, 17, 0, Bytes<float>({0.f, 0.f, 0.f, 1.f})},
  };
  Built b;
  const int32_t prim = b.layer.add_prim_spec(0, "P", "Xform", 0);
  // Every attribute is declared as float whatever it holds, so the type numbers expected below
  // must come from the Value and not from the declared name.
  for (const ValueCase& c : cases) b.layer.prims[size_t(prim)].add_property(c.name, "float").value = c.value;
  b.build();
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t blob = -2;
    const uint64_t rep = b.field(b.attribute_spec(c.name), "default", &blob);
    EXPECT_EQ(TypeOf(rep), c.type);
    EXPECT_EQ((rep & kBrimUsdRepInlined) != 0, c.inlined);
    // No array or compressed flag may be set, nor bits 56 to 60. TypeOf masks those bits away, so
    // a stray one would pass the type check above.
    EXPECT_EQ(rep & (kBrimUsdRepArray | kBrimUsdRepCompressed | (0x1fULL << 56)), 0u);
    if (c.inlined) {
      EXPECT_EQ(PayloadOf(rep), c.payload);
      EXPECT_EQ(blob, -1);
    } else {
      // A fatal check, because the index is used on the blob table in the next lines.
      ASSERT_GE(blob, 0);
      // At this stage the payload of a blob rep is the blob's index in the table, not a position
      // in a file.
      EXPECT_EQ(PayloadOf(rep), uint64_t(blob));
      // Comparing bytes rather than doubles lets the NaN case match, since NaN is unequal to
      // itself.
      EXPECT_EQ(b.tables.blobs[size_t(blob)].bytes, c.bytes);
      EXPECT_EQ(b.tables.blobs[size_t(blob)].file_size, c.bytes.size());
    }
  }
}

TEST(UsdwCrateTables, MetersPerUnitBlobOnlyWhenNotAFloat) {
  for (double mpu : {0.01, 1.0}) {
    Built b;
    b.layer.meters_per_unit = mpu;
    b.build();
    int32_t blob = -2;
    const uint64_t rep = b.field(0, "metersPerUnit", &blob);
    if (mpu == 1.0) {
      EXPECT_EQ(rep, brim::BrimUsdCrate_inline_rep(9, Bits(1.0f)));
      EXPECT_EQ(blob, -1);
      // The table must be empty as a whole, so none of the layer's other default fields may need a
      // blob either.
      EXPECT_TRUE(b.tables.blobs.empty());
    } else {
      ASSERT_EQ(blob, 0);
      // The blob is number 0, so the payload is zero and the whole rep is just the type number,
      // without flags.
      EXPECT_EQ(rep, uint64_t(9) << 48);
      EXPECT_EQ(b.tables.blobs[0].bytes, Bytes<double>({0.01}));
    }
  }
}

TEST(UsdwCrateTables, IntArraysCompressFromSixteenWithTheOption) {
  struct Case {
    size_t count;
    bool option;
    bool compressed;
  };
  // The counts 15 and 16 sit on both sides of the threshold, and the third case shows that the
  // option alone can turn compression off.
  const Case cases[] = {{15, true, false}, {16, true, true}, {16, false, false}, {1000, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + (c.option ? " on" : " off"));
    Built b;
    const int32_t prim = b.layer.add_prim_spec(0, "M", "Mesh", 0);
    const int32_t a = b.layer.add_int_array(std::vector<int32_t>(c.count, 7));
    b.layer.prims[size_t(prim)].add_array_property("faceVertexIndices", "int[]", a, false);
    // Float arrays never compress.
    const int32_t f = b.layer.add_float_array(std::vector<float>(3 * c.count, 1.f), 3, 24);
    b.layer.prims[size_t(prim)].add_array_property("points", "point3f[]", f, false);
    b.build(c.option);
    int32_t blob = -1;
    const uint64_t rep = b.field(b.attribute_spec("faceVertexIndices"), "default", &blob);
    EXPECT_EQ((rep & kBrimUsdRepCompressed) != 0, c.compressed);
    EXPECT_NE(rep & kBrimUsdRepArray, 0u);
    EXPECT_EQ(TypeOf(rep), 3u);
    ASSERT_GE(blob, 0);
    // The size is that of the plain form, an 8-byte count and 4 bytes per value, even when the
    // compressed flag is set: 1000 values give 4008.
    EXPECT_EQ(b.tables.blobs[size_t(blob)].file_size, 4 * c.count + 8);
    // The blob names the layer's pool array by its index.
    EXPECT_EQ(b.tables.blobs[size_t(blob)].pool_array, a);
    const uint64_t points = b.field(b.attribute_spec("points"), "default", &blob);
    EXPECT_EQ(points & kBrimUsdRepCompressed, 0u);
    // Each point is three 4-byte floats, so 16 points give 12 * 16 + 8 = 200.
    EXPECT_EQ(b.tables.blobs[size_t(blob)].file_size, 12 * c.count + 8);
  }
}

TEST(UsdwCrateTables, EmptyListsAndArraysAreArrayRepsWithoutBlobs) {
  Built b;
  const int32_t prim = b.layer.add_prim_spec(0, "P", "Xform", 0);
  b.layer.prims[size_t(prim)].add_token_list_property("xformOpOrder", {}, true);
  const int32_t a = b.layer.add_int_array({});
  b.layer.prims[size_t(prim)].add_array_property("ints", "int[]", a, false);
  b.build();
  // Seeded with 0, a valid index, so that the -1 expected below must have come from the lookup.
  int32_t blob = 0;
  // The whole rep is compared, so an empty list has payload 0 and neither the inlined nor the
  // compressed flag, although compression is on.
  EXPECT_EQ(b.field(b.attribute_spec("xformOpOrder"), "default", &blob), kBrimUsdRepArray | uint64_t(11) << 48);
  EXPECT_EQ(blob, -1);
  EXPECT_EQ(b.field(b.attribute_spec("ints"), "default", &blob), kBrimUsdRepArray | uint64_t(3) << 48);
  EXPECT_EQ(blob, -1);
}

TEST(UsdwCrateTables, EqualPoolArraysStaySeparateAndEqualFieldsAreShared) {
  Built b;
  const int32_t p1 = b.layer.add_prim_spec(0, "A", "Mesh", 0);
  const int32_t p2 = b.layer.add_prim_spec(0, "B", "Mesh", 0);
  const int32_t a1 = b.layer.add_int_array({1, 2, 3});
  // The contents equal those of a1 but the pool index differs, and sharing goes by the index.
  const int32_t a2 = b.layer.add_int_array({1, 2, 3});
  b.layer.prims[size_t(p1)].add_array_property("ids", "int[]", a1, false);
  b.layer.prims[size_t(p1)].add_float_property("width", 0.5f, "float");
  b.layer.prims[size_t(p2)].add_array_property("ids", "int[]", a2, false);
  b.layer.prims[size_t(p2)].add_float_property("width", 0.5f, "float");
  // The same pool array twice under one name: one blob, one field.
  const int32_t p3 = b.layer.add_prim_spec(0, "C", "Mesh", 0);
  b.layer.prims[size_t(p3)].add_array_property("ids", "int[]", a1, false);
  b.layer.prims[size_t(p3)].add_float_property("width", 0.5f, "float");
  b.build();
  const auto& t = b.tables;
  // specs: pseudo-root, A, A.ids, A.width, B, B.ids, B.width, C, C.ids, C.width
  ASSERT_EQ(t.spec_paths.size(), 10u);
  int32_t blob_a = -1, blob_b = -1, blob_c = -1;
  // Records are addressed by number because all three prims use the same attribute names, and
  // attribute_spec would find the first one each time.
  b.field(2, "default", &blob_a);
  b.field(5, "default", &blob_b);
  b.field(8, "default", &blob_c);
  EXPECT_NE(blob_a, blob_b);
  EXPECT_EQ(blob_a, blob_c);
  EXPECT_NE(t.spec_fieldsets[2], t.spec_fieldsets[5]);
  // A and C use the same pool array, so their reps match and so do their whole field lists.
  EXPECT_EQ(t.spec_fieldsets[2], t.spec_fieldsets[8]);
  // The three widths share one field list.
  EXPECT_EQ(t.spec_fieldsets[3], t.spec_fieldsets[6]);
  EXPECT_EQ(t.spec_fieldsets[3], t.spec_fieldsets[9]);
  // Prims A, B and C have equal fields apart from nothing: one set.
  EXPECT_EQ(t.spec_fieldsets[1], t.spec_fieldsets[4]);
  // Every field is distinct as (name, rep).
  std::set<std::pair<uint32_t, uint64_t>> keys;
  // A repeated pair would collapse in the set and leave it smaller than the field table.
  for (size_t f = 0; f < t.field_reps.size(); ++f) keys.insert({t.field_tokens[f], t.field_reps[f]});
  EXPECT_EQ(keys.size(), t.field_reps.size());
}

TEST(UsdwCrateTables, TimesArraysSharedTimeSamplesBlobsNot) {
  Built b;
  const int32_t prim = b.layer.add_prim_spec(0, "P", "Xform", 0);
  for (const char* name : {"a", "b"}) {
    Property& p = b.layer.prims[size_t(prim)].add_property(name, "double");
    // 0.1 has no exact float, so each sample needs a double blob instead of an inline value.
    for (double time : {1.0, 2.0}) p.time_samples.push_back({time, Number(ValueKind::Double, 0.1)});
  }
  b.build();
  int32_t sa = -1, sb = -1;
  const uint64_t ra = b.field(b.attribute_spec("a"), "timeSamples", &sa);
  b.field(b.attribute_spec("b"), "timeSamples", &sb);
  EXPECT_EQ(TypeOf(ra), 46u);
  EXPECT_EQ(ra & (kBrimUsdRepInlined | kBrimUsdRepArray), 0u);
  ASSERT_GE(sa, 0);
  ASSERT_GE(sb, 0);
  EXPECT_NE(sa, sb);
  const CrateBlob& A = b.tables.blobs[size_t(sa)];
  const CrateBlob& B = b.tables.blobs[size_t(sb)];
  EXPECT_EQ(A.bytes, B.bytes);  // equal contents, still two blobs
  // The 48 bytes are an 8-byte offset, the rep of the times, a second 8-byte offset, the sample
  // count and two 8-byte value reps.
  ASSERT_EQ(A.bytes.size(), 48u);
  // Both offsets are 8 because each counts from its own position and so steps just over itself to
  // what follows.
  EXPECT_EQ(At<int64_t>(A.bytes, 0), 8);
  EXPECT_EQ(At<int64_t>(A.bytes, 16), 8);
  EXPECT_EQ(At<uint64_t>(A.bytes, 24), 2u);
  const uint64_t times_rep = At<uint64_t>(A.bytes, 8);
  EXPECT_EQ(TypeOf(times_rep), 48u);
  const uint32_t times = uint32_t(PayloadOf(times_rep));
  // An 8-byte count of 2, then the doubles 1.0 and 2.0 in little-endian order.
  EXPECT_EQ(b.tables.blobs[times].bytes, (std::vector<uint8_t>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xf0, 0x3f,
                                                                0, 0, 0, 0, 0, 0, 0, 0x40}));
  // Both samples hold 0.1: one double blob; fix-ups at 8, 32 and 40.
  const uint64_t s0 = At<uint64_t>(A.bytes, 32);
  EXPECT_EQ(s0, At<uint64_t>(A.bytes, 40));
  EXPECT_EQ(b.tables.blobs[PayloadOf(s0)].bytes, Bytes<double>({0.1}));
  ASSERT_EQ(A.fixups.size(), 3u);
  // A fix-up pairs the byte position of a rep inside this blob with the index of the blob that rep
  // refers to.
  EXPECT_EQ(A.fixups[0], std::make_pair(8u, times));
  EXPECT_EQ(A.fixups[1].first, 32u);
  EXPECT_EQ(A.fixups[2].first, 40u);
}

TEST(UsdwCrateTables, RepeatedNamesShareATokenButNotAPath) {
  Built b;
  const int32_t a = b.layer.add_prim_spec(0, "A", "Xform", 0);
  const int32_t c = b.layer.add_prim_spec(0, "C", "Xform", 0);
  const int32_t ga = b.layer.add_prim_spec(a, "Geo", "Mesh", 0);
  const int32_t gc = b.layer.add_prim_spec(c, "Geo", "Mesh", 0);
  b.build();
  const auto& t = b.tables;
  size_t geo_tokens = 0;
  for (const std::string& tok : t.tokens) geo_tokens += tok == "Geo";
  EXPECT_EQ(geo_tokens, 1u);
  // Prim indexes serve as record numbers here because no prim has attributes. An attribute takes a
  // record of its own and would shift them.
  EXPECT_NE(t.spec_paths[size_t(ga)], t.spec_paths[size_t(gc)]);
  EXPECT_EQ(t.path_entries[t.spec_paths[size_t(ga)]].token, t.path_entries[t.spec_paths[size_t(gc)]].token);
}

TEST(UsdwCrateTables, ReferenceWithoutPrimPathUsesTheDetachedPath) {
  Built b;
  const int32_t p = b.layer.add_prim_spec(0, "P", "Xform", 0);
  // The second string, the prim path, is empty, so the reference names a file alone.
  b.layer.prims[size_t(p)].references.push_back({"./proto.usdc", ""});
  b.build();
  const CrateEncodedPaths enc = b.tables.encode_paths();
  // Root, /P and the detached empty path; only the first two are encoded.
  EXPECT_EQ(b.tables.path_entries.size(), 3u);
  EXPECT_EQ(enc.paths.size(), 2u);
  int32_t blob = -1;
  b.field(1, "references", &blob);
  const std::vector<uint8_t>& bytes = b.tables.blobs[size_t(blob)].bytes;
  ASSERT_EQ(bytes.size(), 1u + 8 + 32);
  EXPECT_EQ(bytes[0], 0x20);
  // Offset 13 lies past the header byte, the 8-byte count and the item's first 4 bytes.
  EXPECT_EQ(At<uint32_t>(bytes, 13), uint32_t(b.tables.empty_path));
  // The parent -2 keeps this entry out of the tree, which is why the encoded paths are one fewer
  // than the entries.
  EXPECT_EQ(b.tables.path_entries[size_t(b.tables.empty_path)].parent, -2);
  EXPECT_EQ(At<double>(bytes, 25), 1.0);
}

// /A (with attribute x and children B, C), /A/B (attribute y), /A/C, /D.
TEST(UsdwCrateTables, PathTreePutsPropertiesFirstAndJumpsOverSubtrees) {
  Built b;
  const int32_t a = b.layer.add_prim_spec(0, "A", "Xform", 0);
  const int32_t bb = b.layer.add_prim_spec(a, "B", "Xform", 0);
  b.layer.add_prim_spec(a, "C", "Xform", 0);
  b.layer.add_prim_spec(0, "D", "Xform", 0);
  b.layer.prims[size_t(a)].add_float_property("x", 1.f, "float");
  b.layer.prims[size_t(bb)].add_float_property("y", 1.f, "float");
  b.build();
  const auto& t = b.tables;
  const CrateEncodedPaths enc = b.tables.encode_paths();
  // Names in written order: "", A, A.x, B, B.y, C, D.
  std::vector<std::string> names;
  for (size_t k = 0; k < enc.paths.size(); ++k) {
    const int32_t tok = enc.tokens[k];
    // The sign of a token marks a property, so it is removed before the lookup. Since -0 is 0, a
    // property can't be marked on token number 0.
    names.push_back((tok < 0 ? "." : "") + t.tokens[uint32_t(tok < 0 ? -tok : tok)]);
    const CratePathEntry& e = t.path_entries[uint32_t(enc.paths[k])];
    EXPECT_EQ(uint32_t(tok < 0 ? -tok : tok), e.token);
    EXPECT_EQ(tok < 0, e.property != 0);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"", "A", ".x", "B", ".y", "C", "D"}));
  // root: child follows, no sibling; A: sibling D 5 ahead; x: leaf with
  // sibling; B: child follows, sibling C 2 ahead; y: last leaf; C: last; D: last.
  EXPECT_EQ(enc.jumps, (std::vector<int32_t>{-1, 5, 0, 2, -2, -2, -2}));
}

TEST(UsdwCrateTables, PseudoRootFieldsInOrder) {
  Built b;
  b.layer.creator = "brim";
  b.layer.default_prim = "Root";
  b.layer.time_codes_per_second = 24;
  b.layer.end_time_code = 10;
  b.layer.add_prim_spec(0, "Root", "Xform", 0);
  b.build();
  std::vector<std::string> names;
  for (size_t k = b.tables.spec_fieldsets[0]; b.tables.fieldsets[k] >= 0; ++k)
    names.push_back(b.tables.tokens[b.tables.field_tokens[uint32_t(b.tables.fieldsets[k])]]);
  // The list also holds fields the test didn't set, such as startTimeCode and upAxis. The order is
  // fixed and not alphabetical, with metersPerUnit ahead of endTimeCode.
  EXPECT_EQ(names, (std::vector<std::string>{"customLayerData", "defaultPrim", "metersPerUnit", "endTimeCode",
                                             "framesPerSecond", "startTimeCode", "timeCodesPerSecond", "upAxis",
                                             "primChildren"}));
  EXPECT_EQ(b.tables.spec_types[0], kCrateSpecPseudoRoot);
  EXPECT_EQ(b.tables.spec_types[1], kCrateSpecPrim);
  int32_t blob = -1;
  b.field(0, "customLayerData", &blob);
  const std::vector<uint8_t>& d = b.tables.blobs[size_t(blob)].bytes;
  // One entry takes 28 bytes: an 8-byte entry count, a 4-byte key, an 8-byte offset and an 8-byte
  // value rep.
  ASSERT_EQ(d.size(), 28u);
  EXPECT_EQ(At<uint64_t>(d, 0), 1u);
  // The key is an index into strings, whose entry is in turn an index into tokens, so two lookups
  // lead to the text.
  EXPECT_EQ(b.tables.tokens[b.tables.strings[At<uint32_t>(d, 8)]], "creator");
  // The offset counts from its own position at 12, so 8 leads to the rep at 20.
  EXPECT_EQ(At<int64_t>(d, 12), 8);
  const uint64_t text = At<uint64_t>(d, 20);
  EXPECT_EQ(TypeOf(text), 10u);
  // The text value's payload is itself a strings index, resolved by the same two lookups as the
  // key.
  EXPECT_EQ(b.tables.tokens[b.tables.strings[PayloadOf(text)]], "brim");
}

}  // namespace
}  // namespace brim_usdw
