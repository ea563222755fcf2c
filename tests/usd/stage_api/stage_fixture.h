// Stages opened through the interface in tests: small layers written to a
// folder, an owner that closes the stage, short readers of values by path
// and name, and a stored zip writer for packages of an exact size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/fileio/fileio.h"
#include "runtime/os/os.h"
#include "usd/crate_values/crate_values.h"
#include "usd/open/open.h"
#include "usd/stage_api/stage_api.h"
#include "support/scratch_cleanup.h"

namespace brim {

inline std::string stage_testdata(const std::string& name) { return std::string(BRIM_USD_TESTDATA) + "/" + name; }

// This process's folders go when its tests have run.
inline ::testing::Environment* const kStageScratchCleanup =
    test::RemoveScratchAtExit(testing::TempDir(), "usd_stage_" + std::to_string(Os_process_id()) + "_");

struct StageFolder {
  std::string root;
  explicit StageFolder(const std::string& name)
      : root(BrimUsdPath_normalize((testing::TempDir() + "usd_stage_" + std::to_string(Os_process_id()) + "_" + name).c_str()) + "/") {
    EXPECT_EQ(BrimPath_create_directories(root.c_str()), 1);
  }
  std::string put(const std::string& name, const std::string& text) const {
    const std::string path = root + name;
    EXPECT_EQ(BrimPath_create_directories(BrimUsdPath_dirname(path).c_str()), 1);
    EXPECT_EQ(BrimFileIO_write_file(path.c_str(), text.data(), text.size()), 1);
    return path;
  }
};

// An opened stage, closed when the owner goes.
struct OpenStage {
  brimusd::Stage* stage = nullptr;
  int result = 0;
  explicit OpenStage(const std::string& path, const BrimUsdStageOptions* options = nullptr) {
    result = BrimUsdStage_open(path.c_str(), options, &stage);
  }
  ~OpenStage() { BrimUsdStage_close(stage); }
  OpenStage(const OpenStage&) = delete;
  OpenStage& operator=(const OpenStage&) = delete;

  int32_t prim(const char* path) const { return BrimUsdStage_find_prim(stage, path); }
  uint32_t token(const char* text) const { return BrimUsdStage_find_token(stage, text); }
  std::string text(uint32_t token) const { return BrimUsdStage_token_text(stage, token); }
  // The attribute's value at time (flags as the interface takes them).
  bool read(const char* prim_path, const char* name, double time, BrimUsdValue* out, int flags = 0) const {
    return BrimUsdStage_read_attribute(stage, prim(prim_path), token(name), time, flags, out) == 1;
  }
  std::vector<double> doubles(const char* prim_path, const char* name, double time, int flags = 0) const {
    BrimUsdValue v;
    if (!read(prim_path, name, time, &v, flags)) return {};
    std::vector<double> out(4096);
    out.resize(BrimUsdValue_to_doubles(&v, out.data(), out.size()));
    return out;
  }
  std::string path_of(int32_t prim) const {
    char buffer[1024];
    BrimUsdStage_prim_path(stage, prim, buffer, sizeof buffer);
    return buffer;
  }
};

inline BrimUsdStageOptions stage_options(uint32_t threading_mode = 0, uint32_t flags = 0) {
  BrimUsdStageOptions o;
  BrimUsdStageOptions_init(&o);
  o.threading_mode = threading_mode;
  o.flags = flags;
  return o;
}

// A zip archive of stored members (no compression), exactly as large as
// the members make it: 30 + name bytes before each member, 46 + name bytes
// per member in the central directory and 22 bytes of end record.
struct StoredZip {
  struct Member {
    std::string name;
    std::string data;
  };
  std::vector<Member> members;

  static uint64_t overhead(const std::string& name) { return 30 + 46 + 2 * uint64_t(name.size()); }

  std::string bytes() const {
    std::string out, directory;
    auto u16 = [](std::string* s, uint32_t v) {
      s->push_back(char(v & 0xFF));
      s->push_back(char((v >> 8) & 0xFF));
    };
    auto u32 = [&](std::string* s, uint32_t v) {
      u16(s, v & 0xFFFF);
      u16(s, v >> 16);
    };
    for (const Member& m : members) {
      const uint32_t crc = crc32(m.data);
      const uint32_t offset = uint32_t(out.size());
      u32(&out, 0x04034b50);
      u16(&out, 20);
      u16(&out, 0);
      u16(&out, 0);  // stored
      u16(&out, 0);
      u16(&out, 0x21);
      u32(&out, crc);
      u32(&out, uint32_t(m.data.size()));
      u32(&out, uint32_t(m.data.size()));
      u16(&out, uint32_t(m.name.size()));
      u16(&out, 0);
      out += m.name;
      out += m.data;
      u32(&directory, 0x02014b50);
      u16(&directory, 20);
      u16(&directory, 20);
      u16(&directory, 0);
      u16(&directory, 0);
      u16(&directory, 0);
      u16(&directory, 0x21);
      u32(&directory, crc);
      u32(&directory, uint32_t(m.data.size()));
      u32(&directory, uint32_t(m.data.size()));
      u16(&directory, uint32_t(m.name.size()));
      u16(&directory, 0);
      u16(&directory, 0);
      u16(&directory, 0);
      u16(&directory, 0);
      u32(&directory, 0);
      u32(&directory, offset);
      directory += m.name;
    }
    const uint32_t directory_offset = uint32_t(out.size());
    out += directory;
    u32(&out, 0x06054b50);
    u16(&out, 0);
    u16(&out, 0);
    u16(&out, uint32_t(members.size()));
    u16(&out, uint32_t(members.size()));
    u32(&out, uint32_t(directory.size()));
    u32(&out, directory_offset);
    u16(&out, 0);
    return out;
  }

  static uint32_t crc32(const std::string& data) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : data) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
  }
};

// A usdz package of exactly `size` bytes: a small usda root layer and one
// padding member that fills the rest.
inline std::string package_of_size(const StageFolder& folder, const std::string& name, uint64_t size,
                                   uint32_t prims = 0) {
  StoredZip zip;
  std::string root = "#usda 1.0\n(\n    metersPerUnit = 1\n)\n\ndef Xform \"World\"\n{\n";
  for (uint32_t i = 0; i < prims; ++i)
    root += "    def Mesh \"m" + std::to_string(i) + "\"\n    {\n        float3[] points = [(0, 1, 2), (3, 4, 5)]\n    }\n";
  root += "}\n";
  zip.members.push_back({"root.usda", root});
  uint64_t used = 22;
  for (const auto& m : zip.members) used += StoredZip::overhead(m.name) + m.data.size();
  const std::string pad = "pad.bin";
  used += StoredZip::overhead(pad);
  EXPECT_GE(size, used);
  zip.members.push_back({pad, std::string(size_t(size - used), '\x5a')});
  const std::string bytes = zip.bytes();
  EXPECT_EQ(bytes.size(), size);
  return folder.put(name, bytes);
}

}  // namespace brim
