// Compressed .blend files: zstd frame tables (in parallel and serially),
// streaming for frames without a content size, skippable frames, limits,
// corruption and claimed sizes that would wrap; gzip members and their
// headers. The compressed fixtures come from python3-zstandard, the zstd
// program and Python's zlib (tests/blend/fixtures/make_fixtures.py).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "blend/container/container.h"
#include "runtime/os/os.h"
#include "blend_builder.h"

using namespace brim_blend;
using blend_test::Bytes;

namespace {

Bytes read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A limit of 0 keeps the default that BlendReadOptions_init has just set, so a test cannot ask for
// a limit of zero bytes through this helper.
BlendReadOptions options_with(uint32_t parallel, uint64_t limit = 0) {
  BlendReadOptions o;
  BlendReadOptions_init(&o);
  o.parallel = parallel;
  if (limit) o.max_inflated_bytes = limit;
  return o;
}

struct Inflated {
  bool ok = false;
  Bytes bytes;
  uint32_t frames = 0;
  std::string error;
};

// Copies the decoder's output into Bytes, so the raw buffer does not outlive the call. The buffer
// is freed after a failure too, which is why out, size and vm start at zero; size and vm must go
// back as the decoder reported them.
Inflated zstd(const Bytes& in, const BlendReadOptions& o) {
  Inflated r;
  uint8_t* out = nullptr;
  uint64_t size = 0;
  uint32_t vm = 0;
  r.ok = BlendInflate_zstd(in.data(), in.size(), o, &out, &size, &vm, &r.frames, &r.error);
  if (r.ok) r.bytes.assign(out, out + size);
  BlendBytes_free(out, size, vm);
  return r;
}

Inflated gzip(const Bytes& in, uint64_t limit = uint64_t{1} << 40) {
  Inflated r;
  BlendBuffer out;
  r.ok = BlendInflate_gzip(in.data(), in.size(), limit, &out, &r.error);
  if (r.ok) r.bytes.assign(out.data, out.data + out.size);
  return r;
}

// A frame header that claims `content` bytes, with one empty raw block.
Bytes claiming_frame(uint64_t content) {
  // 0xE0 is 1110 0000: the top two bits select the 8-byte size field, and the next one marks a
  // single segment, which leaves out the window byte. The size field therefore starts right after
  // these five bytes.
  Bytes b = {0x28, 0xB5, 0x2F, 0xFD, 0xE0};  // single segment, 8-byte content size
  // Lowest byte first: a claim of 2^62 becomes seven zero bytes and then 0x40.
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(content >> (8 * i)));
  b.insert(b.end(), {0x01, 0x00, 0x00});  // last block, raw, 0 bytes
  return b;
}

}  // namespace

// The packings hold the same plain file, so one expected byte string serves them all. The frame
// count shows which path ran, 3 for a frame table and 0 for streaming, and must not change with
// the parallel option.
TEST(BlendZstd, WorkerCountFixturesInflateToThePlainFile) {
  const Bytes plain = read_all(blend_test::fixture("le8.blend"));
  struct Case {
    const char* name;
    uint32_t frames;  // 0: streamed
  };
  const Case cases[] = {{"le8_frames.blend", 3}, {"le8_skippable.blend", 3}, {"le8_stream.blend", 0}};
  for (const Case& c : cases) {
    for (uint32_t parallel : {0u, 1u}) {
      SCOPED_TRACE(std::string(c.name) + (parallel ? " parallel" : " serial"));
      const Inflated r = zstd(read_all(blend_test::fixture(c.name)), options_with(parallel));
      ASSERT_TRUE(r.ok) << r.error;
      EXPECT_EQ(r.bytes, plain);
      EXPECT_EQ(r.frames, c.frames);
    }
  }
}

// Blender's own zstd files hold many frames: the pool and one thread give
// the same bytes.
TEST(BlendZstd, WorkerCountBlenderFramesAgree) {
  const Bytes packed = read_all(blend_test::fixture("scene_zstd.blend"));
  const Inflated serial = zstd(packed, options_with(0));
  const Inflated pooled = zstd(packed, options_with(1));
  ASSERT_TRUE(serial.ok) << serial.error;
  ASSERT_TRUE(pooled.ok) << pooled.error;
  // With a single frame the pool would have nothing to share out, and the comparisons below would
  // prove little.
  EXPECT_GT(serial.frames, 1u);
  EXPECT_EQ(serial.frames, pooled.frames);
  EXPECT_EQ(serial.bytes, pooled.bytes);
  EXPECT_EQ(std::string(serial.bytes.begin(), serial.bytes.begin() + 7), "BLENDER");
}

TEST(BlendZstd, OpenCountsFrames) {
  BlendFile file;
  std::string error;
  const std::string path = blend_test::fixture("le8_frames.blend");
  ASSERT_TRUE(BlendFile_open(&file, path.c_str(), options_with(1), &error)) << error;
  EXPECT_EQ(file.zstd_frames, 3u);
  EXPECT_EQ(file.compression, 2u);
  // The default options allow mapping, but inflated data cannot be the mapped file itself, so the
  // flag stays 0.
  EXPECT_EQ(file.mapped, 0u);
  BlendFile_release(&file);
}

// The same table goes into all three calls. The sizes 3, 1 and 3 show that a call replaces the old
// entries instead of adding to them.
TEST(BlendZstd, FrameTableEdges) {
  const Bytes frames = read_all(blend_test::fixture("le8_frames.blend"));
  std::vector<BlendZstdFrame> table;
  uint64_t total = 0;
  std::string error;
  ASSERT_TRUE(BlendInflate_zstd_frames(frames.data(), frames.size(), UINT64_MAX, &table, &total, &error)) << error;
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(total, read_all(blend_test::fixture("le8.blend")).size());
  // A frame starts where the one before it ends, in the plain bytes as well as in the packed ones.
  // The fixture must have no skippable frame between the first two for the second check to hold.
  EXPECT_EQ(table[1].target_offset, table[0].content_size);
  EXPECT_EQ(table[1].source_offset, table[0].compressed_size);

  // A skippable frame whose size runs past the end ends the table.
  Bytes runaway = frames;
  // After the magic comes a little-endian size of 0x0000FFFF, 65535 bytes, and three bytes of
  // payload. Placed behind the first frame, it hides the two frames after it: the call still
  // succeeds, with one entry.
  const uint8_t skip[] = {0x5A, 0x2A, 0x4D, 0x18, 0xFF, 0xFF, 0x00, 0x00, 1, 2, 3};
  runaway.insert(runaway.begin() + static_cast<long>(table[0].compressed_size), std::begin(skip), std::end(skip));
  ASSERT_TRUE(BlendInflate_zstd_frames(runaway.data(), runaway.size(), UINT64_MAX, &table, &total, &error));
  EXPECT_EQ(table.size(), 1u);

  // A file that starts with a skippable frame is not taken for zstd by the
  // open; the frame table itself skips it.
  Bytes leading(std::begin(skip), std::begin(skip) + 4);
  // Reuses the four magic bytes with a size of 4 and four payload bytes, so the first real frame
  // starts at offset 12.
  leading.insert(leading.end(), {4, 0, 0, 0, 9, 9, 9, 9});
  leading.insert(leading.end(), frames.begin(), frames.end());
  ASSERT_TRUE(BlendInflate_zstd_frames(leading.data(), leading.size(), UINT64_MAX, &table, &total, &error));
  EXPECT_EQ(table.size(), 3u);
  const std::filesystem::path tmp = std::filesystem::temp_directory_path() / ("brim_blend_skippable_first_" + std::to_string(brim::Os_process_id()) + ".blend");
  // The temporary stream is closed at the end of this statement, so the bytes are flushed before
  // the open below reads the file.
  std::ofstream(tmp, std::ios::binary).write(reinterpret_cast<const char*>(leading.data()), leading.size());
  BlendFile file;
  EXPECT_FALSE(BlendFile_open(&file, tmp.string().c_str(), options_with(1), &error));
  EXPECT_EQ(file.compression, 0u);
  EXPECT_EQ(error, "blend: not a .blend file");
  BlendFile_release(&file);
  std::filesystem::remove(tmp);
}

TEST(BlendZstd, FailureMessages) {
  const Bytes frames = read_all(blend_test::fixture("le8_frames.blend"));
  const Bytes stream = read_all(blend_test::fixture("le8_stream.blend"));
  const uint64_t plain = read_all(blend_test::fixture("le8.blend")).size();
  Bytes corrupt = frames;
  corrupt[frames.size() / 2] ^= 0x5A;  // inside the second frame's blocks
  Bytes bad_magic = frames;
  bad_magic.insert(bad_magic.end(), {0x11, 0x22, 0x33, 0x44, 0, 0, 0, 0});
  Bytes truncated(frames.begin(), frames.begin() + static_cast<long>(frames.size() - 5));
  Bytes header_error = {0x28, 0xB5, 0x2F, 0xFD, 0x08, 0, 0, 0};  // reserved bit set
  // 2^63 + 2^63 is 2^64, which is 0 in 64 bits. With the limit at UINT64_MAX a plain sum would
  // pass as 0 bytes, so the overflow itself has to be noticed.
  Bytes wrapping = claiming_frame(uint64_t{1} << 63);
  const Bytes second = claiming_frame(uint64_t{1} << 63);
  wrapping.insert(wrapping.end(), second.begin(), second.end());
  struct Case {
    const char* name;
    Bytes input;
    uint64_t limit;
    std::string message;
  };
  // A limit of 0 means the default here. "Src size is incorrect" and "Unsupported frame parameter"
  // are zstd's own error texts, so these two cases depend on the library's wording. The pool and
  // the single thread must give the same message.
  const std::vector<Case> cases = {
      {"corrupted frame", corrupt, 0, "zstd: frame decode failed (corrupt or truncated file)"},
      {"bad magic after the frames", bad_magic, 0, "zstd: bad frame magic"},
      {"frame cut short", truncated, 0, "zstd: Src size is incorrect"},
      // zstd's frame-size query sees a bad header first and names it.
      {"reserved header bit", header_error, 0, "zstd: Unsupported frame parameter"},
      {"no frames", {0x50, 0x2A, 0x4D, 0x18, 0, 0, 0, 0}, 0, "zstd: no frames"},
      {"frames over the limit", frames, plain - 1, "zstd: inflated size exceeds limit"},
      {"stream over the limit", stream, plain - 1, "zstd: inflated size exceeds limit"},
      {"sizes that wrap to 0", wrapping, UINT64_MAX, "zstd: inflated size exceeds limit"},
  };
  for (const Case& c : cases) {
    for (uint32_t parallel : {0u, 1u}) {
      SCOPED_TRACE(c.name);
      const Inflated r = zstd(c.input, options_with(parallel, c.limit));
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, c.message);
    }
  }
  // A total equal to the limit is accepted.
  EXPECT_TRUE(zstd(frames, options_with(1, plain)).ok);
}

TEST(BlendZstd, UnallocatableTargetIsAnError) {
  // An explicit limit above the machine lets the claim through; the
  // allocation then fails as a value.
  const Inflated r = zstd(claiming_frame(uint64_t{1} << 62), options_with(1, UINT64_MAX));
  EXPECT_FALSE(r.ok);
  // This message, and not the one about the limit, shows that the claim got as far as the
  // allocation.
  EXPECT_EQ(r.error, "zstd: out of memory");
}

TEST(BlendReadOptions, DefaultLimitFollowsTheMachine) {
  const uint64_t physical = brim::Os_physical_memory_bytes();
  // If the query gave 0, the expected minimum below would be 0 too, and the comparison could pass
  // for the wrong reason.
  ASSERT_GT(physical, 0u);
  BlendReadOptions o;
  BlendReadOptions_init(&o);
  EXPECT_EQ(o.max_inflated_bytes, std::min(physical, kBlendInflateCeiling));
  EXPECT_EQ(o.parallel, 1u);
  EXPECT_EQ(o.allow_mapping, 1u);
#if defined(__linux__)
  // /proc/meminfo's total leaves out what the kernel keeps for itself.
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  meminfo >> key >> kib;
  ASSERT_EQ(key, "MemTotal:");
  EXPECT_GE(physical, kib * 1024);
  // The upper bound is ten percent above MemTotal: 1,000,000 KiB are 1,024,000,000 bytes, which
  // allows up to 1,126,400,000.
  EXPECT_LE(physical, kib * 1024 / 10 * 11);
#endif
}

TEST(BlendGzip, MembersHeadersAndFailures) {
  const Bytes plain = read_all(blend_test::fixture("le8.blend"));
  const Bytes members = read_all(blend_test::fixture("le8_members.blend"));
  Inflated r = gzip(members);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.bytes, plain);  // two members, the first with FNAME and FCOMMENT

  Bytes trailing = members;
  trailing.insert(trailing.end(), 40, 0x77);  // not another member: ignored
  r = gzip(trailing);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.bytes, plain);

  Bytes bad_crc = members;
  // A member ends with a 4-byte CRC-32 and a 4-byte length, so size - 5 is the last byte of the
  // CRC. The call is expected to succeed even with this byte changed.
  bad_crc[bad_crc.size() - 5] ^= 0xFF;  // the last member's CRC-32
  EXPECT_TRUE(gzip(bad_crc).ok);

  Bytes method = members;
  method[2] = 7;
  // The cut at 60 and the offsets 40 and 41 below must fall inside the first member's deflate
  // data. They depend on the length of the fixture's name and comment, so a new fixture may need
  // other numbers.
  Bytes cut(members.begin(), members.begin() + 60);
  cut.resize(cut.size() + 0);
  Bytes corrupt = members;
  corrupt[40] = 0xFF;
  corrupt[41] = 0xFF;
  // Flag 4 announces an extra field, here 65535 bytes long with six bytes left. The input has 18
  // bytes because 17 are already refused as "no data".
  Bytes extra = {0x1F, 0x8B, 8, 4, 0, 0, 0, 0, 0, 3, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
  // Flag 8 announces a name that ends with a zero byte; the 20 letters added below contain none.
  Bytes names_to_end = {0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 3};
  names_to_end.resize(30, 'n');
  struct Case {
    const char* name;
    Bytes input;
    uint64_t limit;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"17 bytes", Bytes(members.begin(), members.begin() + 17), 1 << 20, "gzip: no data"},
      {"not gzip", Bytes(40, 0x33), 1 << 20, "gzip: no data"},
      {"method", method, 1 << 20, "gzip: unsupported method"},
      {"cut in the deflate data", cut, 1 << 20, "gzip: truncated stream"},
      {"corrupt deflate data", corrupt, 1 << 20, "gzip: corrupt deflate stream"},
      {"extra field past the end", extra, 1 << 20, "gzip: truncated header"},
      {"name runs to the end", names_to_end, 1 << 20, "gzip: truncated header"},
      {"over the limit", members, 100, "gzip: inflated size exceeds limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r = gzip(c.input, c.limit);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.message);
  }
}

TEST(BlendGzip, OpenReadsMembers) {
  BlendFile file;
  std::string error;
  const std::string path = blend_test::fixture("le8_members.blend");
  BlendReadOptions o;
  BlendReadOptions_init(&o);
  ASSERT_TRUE(BlendFile_open(&file, path.c_str(), o, &error)) << error;
  // gzip is 1 where zstd is 2. The data_bytes check below counts inflated bytes, not the size on
  // disk.
  EXPECT_EQ(file.compression, 1u);
  EXPECT_EQ(file.version, 405);
  EXPECT_EQ(file.data_bytes, read_all(blend_test::fixture("le8.blend")).size());
  BlendFile_release(&file);
}
