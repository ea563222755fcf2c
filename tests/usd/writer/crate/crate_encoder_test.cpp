// The crate file the encoder writes: its bootstrap, blob alignment and zero
// gaps, the section order and table of contents, serial and parallel bytes,
// and the file read back by the crate reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "runtime/os/os.h"
#include "support/scratch_cleanup.h"
#include "usd/crate/crate.h"
#include "usd/crate_values/crate_values.h"
#include "usd/tables/tables_fixture.h"
#include "usd/writer/writer_crate.h"
#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_output.h"

namespace brim_usdw {
namespace {

// Encodes small layers to crate bytes and checks them in several ways: at fixed offsets, against
// tables rebuilt from the same layer, between serial and parallel writing, through the crate
// reader, and through a Python section reader where that is enabled. Fill makes the layer that
// most tests share, Write turns a layer into bytes, and ReadToc finds the sections from the offset
// stored in the bootstrap. The rebuilt tables match the file only if they use the same layer and
// the same compression setting as the encoder.
struct Toc {
  std::string name;
  uint64_t start, size;
};

// Copies instead of casting, as the offset may not be aligned for T. The caller must keep at +
// sizeof(T) within the buffer; there is no check here.
template <class T>
T At(const std::vector<uint8_t>& b, uint64_t at) {
  T v;
  std::memcpy(&v, b.data() + at, sizeof(T));
  return v;
}

// The buffer gets its full size before anything is written, so size() must already be exact, and
// write() must fill every byte, padding included.
std::vector<uint8_t> Write(const Layer& layer, bool compress, bool serial) {
  std::unique_ptr<CrateEncoder> enc = BrimUsdWriter_make_crate_encoder(layer, compress, serial);
  std::vector<uint8_t> bytes(enc->size(), 0xAB);  // garbage the writer must overwrite
  enc->write(bytes.data(), serial);
  return bytes;
}

std::vector<Toc> ReadToc(const std::vector<uint8_t>& f) {
  // Bytes 16 to 23 of the bootstrap hold the offset of the table of contents.
  const uint64_t t = At<uint64_t>(f, 16);
  // The table is the last thing in the file: an 8-byte count and six entries of 32 bytes make 200.
  EXPECT_EQ(t + 200, f.size());
  EXPECT_EQ(At<uint64_t>(f, t), 6u);
  std::vector<Toc> toc;
  for (int k = 0; k < 6; ++k) {
    const uint64_t e = t + 8 + 32 * uint64_t(k);
    // An entry is a 16-byte name, an 8-byte start and an 8-byte size. The name is read up to its
    // first zero byte, so it must be shorter than its field.
    toc.push_back({std::string(reinterpret_cast<const char*>(f.data() + e)), At<uint64_t>(f, e + 16),
                   At<uint64_t>(f, e + 24)});
  }
  return toc;
}

// A layer with blobs of every kind: a pool int array (compressible), a float
// array, a matrix, time samples, a reference and a relationship.
void Fill(Layer* layer) {
  layer->meters_per_unit = 0.01;
  layer->default_prim = "Root";
  layer->creator = "brim test";
  const int32_t root = layer->add_prim_spec(0, "Root", "Xform", 0);
  const int32_t mesh = layer->add_prim_spec(root, "Mesh", "Mesh", 0);
  std::vector<int32_t> ids(5000);
  // The read-back test repeats this formula to check each element, so the two must change
  // together. For i = 10 it gives 3 + 3 = 6.
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = int32_t(i % 7 + i / 3);
  PrimSpec& m = layer->prims[size_t(mesh)];
  m.add_array_property("faceVertexIndices", "int[]", layer->add_int_array(ids), false);
  layer->prims[size_t(mesh)].add_array_property(
      "points", "point3f[]", layer->add_float_array(std::vector<float>(3 * 301, 0.25f), 3, 24), false);
  const double t[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1};
  // This one call yields two properties, xformOp:transform and xformOpOrder, which the read-back
  // test lists as separate specs.
  layer->prims[size_t(mesh)].set_transform(t);
  Property& v = layer->prims[size_t(mesh)].add_property("visibility", "token");
  Value tok;
  tok.kind = ValueKind::Token;
  tok.text = "inherited";
  v.time_samples = {{1.0, tok}, {2.0, tok}};
  // The target names a prim that the layer does not define; it is stored as a path and gets no
  // spec of its own.
  layer->prims[size_t(mesh)].add_relationship_target("material:binding", "/Root/Looks/M");
  const int32_t inst = layer->add_prim_spec(root, "Inst", "Xform", 0);
  layer->prims[size_t(inst)].references.push_back({"./proto.usdc", "/Proto"});
  layer->prims[size_t(inst)].instanceable = 1;
}

TEST(UsdwCrateFile, LayoutOfBlobsSectionsAndToc) {
  Layer layer;
  Fill(&layer);
  for (bool compress : {true, false}) {
    SCOPED_TRACE(compress);
    const std::vector<uint8_t> f = Write(layer, compress, true);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data()), 8), "PXR-USDC");
    // Bytes 8 to 10 are the version, 0.8.0, and the five after them are zero.
    EXPECT_EQ(f[8], 0);
    EXPECT_EQ(f[9], 8);
    EXPECT_EQ(f[10], 0);
    for (int k = 11; k < 16; ++k) EXPECT_EQ(f[size_t(k)], 0);
    // The bootstrap is 88 bytes long, and everything after the table offset in it is zero.
    for (int k = 24; k < 88; ++k) EXPECT_EQ(f[size_t(k)], 0);
    const std::vector<Toc> toc = ReadToc(f);
    const char* names[] = {"TOKENS", "STRINGS", "FIELDS", "FIELDSETS", "PATHS", "SPECS"};
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(toc[size_t(k)].name, names[k]);
      if (k) {
        // Sections follow one another without padding, so each starts exactly where the one before
        // it ends.
        EXPECT_EQ(toc[size_t(k)].start, toc[size_t(k) - 1].start + toc[size_t(k) - 1].size);
      }
    }
    EXPECT_EQ(toc[5].start + toc[5].size, At<uint64_t>(f, 16));
    const uint64_t s = toc[0].start;
    EXPECT_EQ(s % 8, 0u);
    // Rebuild the tables to learn the blob offsets: every blob on a multiple
    // of 8, every byte between blobs zero.
    CrateTables tables;
    tables.layer = &layer;
    tables.compress_ints = compress;
    tables.build();
    // Marks each byte ahead of the sections that the bootstrap or a blob accounts for; what stays
    // unmarked must be padding.
    std::vector<uint8_t> covered(s, 0);
    for (int k = 0; k < 88; ++k) covered[size_t(k)] = 1;
    uint64_t at = 88;
    bool any_compressed = false;
    for (const CrateBlob& b : tables.blobs) {
      // Rounds up to a multiple of 8: 89 becomes 96, and 96 stays 96.
      at = (at + 7) / 8 * 8;
      uint64_t size = b.file_size;
      if (b.compress) {
        any_compressed = true;
        // The length of a compressed blob is read from the file itself: an element count, the
        // compressed size at offset 8, then that many bytes, hence 16 plus the size.
        size = 16 + At<uint64_t>(f, at + 8);
        EXPECT_EQ(At<uint64_t>(f, at), layer.arrays[size_t(b.pool_array)].count);
      } else if (b.pool_array >= 0) {
        // An uncompressed pool array also begins with its element count.
        EXPECT_EQ(At<uint64_t>(f, at), layer.arrays[size_t(b.pool_array)].count);
      } else {
        // Blobs that carry their own bytes must appear unchanged. With fixups the compared length
        // is zero, which memcmp reports as equal.
        EXPECT_EQ(std::memcmp(f.data() + at, b.bytes.data(), b.fixups.empty() ? b.bytes.size() : 0), 0);
      }
      for (uint64_t k = at; k < at + size; ++k) covered[k] = 1;
      at += size;
    }
    // The end of the last blob, rounded up, is where the first section starts, so no unlisted data
    // lies between them.
    EXPECT_EQ((at + 7) / 8 * 8, s);
    // The 5000 indices from Fill must yield a compressed blob when compression is on, and no blob
    // may be compressed when it is off.
    EXPECT_EQ(any_compressed, compress);
    for (uint64_t k = 0; k < s; ++k) {
      if (!covered[k]) {
        // Stops at the first stray byte instead of reporting each one; the 0xAB fill makes an
        // unwritten gap show up here.
        ASSERT_EQ(f[k], 0) << k;
      }
    }
  }
}

// With no blobs, the first section follows the bootstrap directly, since 88 is already a multiple
// of 8. The second layer shows that a single child prim moves it further back.
TEST(UsdwCrateFile, AllInlineLayerPutsTokensAt88) {
  Layer layer;
  layer.add_prim_spec(0, "World", "Xform", 0);  // primChildren makes a blob
  Layer bare;                                    // only the pseudo-root
  const std::vector<uint8_t> f = Write(bare, true, true);
  EXPECT_EQ(ReadToc(f)[0].start, 88u);
  EXPECT_GT(ReadToc(Write(layer, true, true))[0].start, 88u);
}

TEST(UsdwCrateFile, SerialAndParallelBytesAgreeWorkerCount) {
  Layer layer;
  Fill(&layer);
  // A pool array larger than one copy job.
  const int32_t big = layer.add_prim_spec(1, "Big", "Mesh", 0);
  // 300000 points of three 4-byte floats make 3.6 million bytes.
  layer.prims[size_t(big)].add_array_property(
      "points", "point3f[]", layer.add_float_array(std::vector<float>(3 * 300000, 1.5f), 3, 24), false);
  std::vector<int32_t> ids(3000000);
  // The cast keeps the low 32 bits, so the values scatter over the whole int range, negatives
  // included: i = 1 gives -1640531535.
  for (size_t i = 0; i < ids.size(); ++i) ids[i] = int32_t(i * 2654435761u);
  layer.prims[size_t(big)].add_array_property("faceVertexIndices", "int[]", layer.add_int_array(ids), false);
  // Compares every byte, so the way the work is divided must leave no trace in blob order, padding
  // or compressed data.
  EXPECT_EQ(Write(layer, true, true), Write(layer, true, false));
}

TEST(UsdwCrateFile, ReadsBackThroughTheCrateReader) {
  Layer layer;
  Fill(&layer);
  // The same layer must read back alike in both modes, so all the expected values below are
  // shared.
  for (bool compress : {true, false}) {
    SCOPED_TRACE(compress);
    const std::vector<uint8_t> f = Write(layer, compress, true);
    brim::UsdTestTables tables;
    brim::BrimUsdLayer read;
    brim::BrimUsdLayer_init(&read);
    read.identifier = "w.usdc";
    read.tables = tables.t.get();
    std::string error;
    ASSERT_TRUE(brim::BrimUsdCrate_read_layer(&read, f.data(), f.size(), &error)) << error;
    std::map<std::string, std::pair<int, uint32_t>> specs;  // path -> (type, field count)
    std::map<std::string, uint32_t> rec_of;
    for (uint32_t r = 0; r < read.recs.size(); ++r) {
      specs[tables.str(read.recs[r].path)] = {read.recs[r].type, read.recs[r].field_count};
      // Keeps the record index for each path, because field lookups take a record and not a path.
      rec_of[tables.str(read.recs[r].path)] = r;
    }
    // Values that live in blobs come back through the relocated reps.
    const brim::BrimUsdFieldValue* mpu =
        brim::BrimUsdLayer_find_field(&read, rec_of["/"], tables.tok("metersPerUnit"));
    ASSERT_NE(mpu, nullptr);
    double meters = 0;
    // The double may sit in the payload's own bits or behind its pointer, and both are accepted.
    // With another kind meters stays 0, and the check below fails and prints the kind.
    if (mpu->kind == brim::kBrimUsdValueInline) std::memcpy(&meters, &mpu->payload.bits, 8);
    else if (mpu->kind == brim::kBrimUsdValueArenaScalar) std::memcpy(&meters, mpu->payload.pointer, 8);
    EXPECT_EQ(meters, 0.01) << int(mpu->kind);
    const brim::BrimUsdFieldValue* ids =
        brim::BrimUsdLayer_find_field(&read, rec_of["/Root/Mesh.faceVertexIndices"], tables.tok("default"));
    ASSERT_NE(ids, nullptr);
    brim::BrimUsdArrayView view{};
    ASSERT_TRUE(brim::BrimUsdLayer_array_view(&read, ids, &view));
    ASSERT_EQ(view.count, 5000u);
    for (uint64_t i = 0; i < view.count; ++i) {
      int32_t x;
      // Copied out byte by byte, so the view's data need not be aligned for int32_t.
      std::memcpy(&x, static_cast<const uint8_t*>(view.data) + 4 * i, 4);
      ASSERT_EQ(x, int32_t(i % 7 + i / 3)) << i;
    }
    const brim::BrimUsdFieldValue* pts =
        brim::BrimUsdLayer_find_field(&read, rec_of["/Root/Mesh.points"], tables.tok("default"));
    ASSERT_NE(pts, nullptr);
    ASSERT_TRUE(brim::BrimUsdLayer_array_view(&read, pts, &view));
    ASSERT_EQ(view.count, 301u);
    float p[3];
    // Reads the last of the 301 points, at byte 12 * 300 = 3600, so an array that was cut short or
    // shifted would show.
    std::memcpy(p, static_cast<const uint8_t*>(view.data) + 12 * 300, 12);
    EXPECT_EQ(p[2], 0.25f);
    // Comes after the last use of the fields and views obtained from this layer.
    brim::BrimUsdLayer_close(&read);
    // Each pair is the spec type and its field count. The pseudo-root has type 7, prims 6,
    // attributes 1 and the relationship 8. Comparing whole maps also catches specs that should not
    // be there.
    const std::map<std::string, std::pair<int, uint32_t>> want = {
        {"/", {7, 5}},
        {"/Root", {6, 3}},
        {"/Root/Mesh", {6, 3}},
        {"/Root/Mesh.faceVertexIndices", {1, 4}},
        {"/Root/Mesh.points", {1, 4}},
        {"/Root/Mesh.xformOp:transform", {1, 4}},
        {"/Root/Mesh.xformOpOrder", {1, 4}},
        {"/Root/Mesh.visibility", {1, 4}},
        {"/Root/Mesh.material:binding", {8, 2}},
        {"/Root/Inst", {6, 4}},
    };
    EXPECT_EQ(specs, want);
  }
}

#if defined(BRIM_TEST_PYTHON_ORACLES)
// Every section read by the Python section reader (struct and python3-lz4
// only) gives back the tables the encoder was built from.
TEST(UsdwCrateFile, PythonSectionReaderReadsEverySection) {
  // Static, so the cleanup is registered once for the process even if the test is repeated. The
  // process id in the prefix keeps runs at the same time from sharing files.
  static ::testing::Environment* const cleanup = brim::test::RemoveScratchAtExit(
      ::testing::TempDir(), "usdw_crate_file_" + std::to_string(brim::Os_process_id()) + "_");
  (void)cleanup;
  const std::string base = ::testing::TempDir() + "usdw_crate_file_" + std::to_string(brim::Os_process_id()) + "_";
  Layer layer;
  Fill(&layer);
  layer.prims[2].references.push_back({"./other.usda", ""});  // the detached empty path
  const std::vector<uint8_t> f = Write(layer, true, true);
  const std::string file = base + "w.usdc", out = base + "w.txt";
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before Python opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
  const std::string command = std::string(BRIM_PYTHON) + " " + BRIM_SOURCE_DIR + "/tests/usd/oracle/crate_sections.py " +
                              file + " --all > " + out + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(out);
  std::stringstream got;
  got << in.rdbuf();

  // Built afresh from the same layer with compression on, as in the Write call above, to give the
  // expected contents of each section.
  CrateTables t;
  t.layer = &layer;
  t.compress_ints = 1;
  t.build();
  const CrateEncodedPaths enc = t.encode_paths();
  std::ostringstream want;
  want << "version 0.8.0\n";
  for (const std::string& tok : t.tokens) {
    want << "token ";
    // An empty token is printed as "-", so that its line still shows a value.
    if (tok.empty()) want << "-";
    // Taken as unsigned char, since a negative char would widen to more than two hex digits and be
    // cut short in the buffer.
    for (unsigned char c : tok) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", c);
      want << hex;
    }
    want << "\n";
  }
  const std::string text = got.str();
  // The field lines are copied from the actual output, so the big comparison cannot fail on them;
  // the loop at the end checks them instead. The search finds the right place because tokens are
  // printed in hex and "fieldsets" has no blank after "field".
  const std::string fields_from = text.substr(text.find("field "));
  want << fields_from.substr(0, fields_from.find("strings"));
  want << "strings";
  for (uint32_t s : t.strings) want << " " << s;
  want << "\nfieldsets";
  for (int32_t x : t.fieldsets) want << " " << x;
  want << "\npaths " << t.path_entries.size() << " " << enc.paths.size() << "\n";
  for (size_t k = 0; k < enc.paths.size(); ++k)
    want << "path " << enc.paths[k] << " " << enc.tokens[k] << " " << enc.jumps[k] << "\n";
  for (size_t k = 0; k < t.spec_paths.size(); ++k)
    want << "record " << t.spec_paths[k] << " " << t.spec_fieldsets[k] << " " << t.spec_types[k] << "\n";
  EXPECT_EQ(text, want.str());
  // The path table has one entry more than the encoded tree: the empty path of the reference added
  // above, which has no place in the tree.
  EXPECT_EQ(t.path_entries.size(), enc.paths.size() + 1);
  // The field lines: name indexes as built, inline reps unchanged.
  std::istringstream lines(fields_from);
  std::string word;
  for (size_t k = 0; k < t.field_reps.size(); ++k) {
    uint32_t name;
    uint64_t rep;
    ASSERT_TRUE(lines >> word >> name >> rep);
    EXPECT_EQ(name, t.field_tokens[k]);
    // Inline values must match in all 64 bits. For values in blobs only the top 16 bits are
    // compared, because the lower 48 hold the place in the file, which is settled only when the
    // layout is known.
    if (t.field_blobs[k] < 0) EXPECT_EQ(rep, t.field_reps[k]) << k;
    else EXPECT_EQ(rep >> 48, t.field_reps[k] >> 48) << k;
  }
}
#endif

}  // namespace
}  // namespace brim_usdw
