// Writers lowered or finished in the prims tests: a scratch folder per
// test, a layer of the test's own to lower into, and lookups of prim
// records and properties by path and name.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/os/os.h"
#include "support/scratch_cleanup.h"
#include "usd/writer/writer.h"
#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_lowering.h"

namespace brim_usdw {

inline ::testing::Environment* const kPrimsScratchCleanup = brim::test::RemoveScratchAtExit(
    ::testing::TempDir(), "usdw_prims_" + std::to_string(brim::Os_process_id()) + "_");

inline std::string PrimsFolder(const std::string& name) {
  std::string dir = ::testing::TempDir() + "usdw_prims_" + std::to_string(brim::Os_process_id()) + "_" + name;
  for (char& c : dir)
    if (c == '\\') c = '/';
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

inline BrimUsdWriterOptions PrimsOptions() {
  BrimUsdWriterOptions o;
  BrimUsdWriter_options_init(&o);
  o.format = 1;
  return o;
}

// A writer's prims lowered into a layer of the test's own, with a root
// prim "Root" like the main layer's.
struct LoweredLayer {
  Lowering lowering;
  Layer layer;

  explicit LoweredLayer(BrimUsdWriter* w, const std::string& directory = "/out") {
    BrimUsdWriter_prepare_lowering(w, &lowering, "/Root");
    layer.directory = directory;
    layer.root_index = layer.add_prim_spec(0, "Root", "Xform", 0);
    layer.material_prims.assign(w->materials.size(), -1);
    BrimUsdWriter_lower_children(&lowering, &layer, layer.root_index, 0);
  }

  const PrimSpec* prim(const std::string& path) const {
    for (const PrimSpec& s : layer.prims)
      if (s.path == path) return &s;
    return nullptr;
  }

  // Child names of a prim, joined by spaces.
  std::string children(const std::string& path) const {
    const PrimSpec* s = prim(path);
    if (!s) return "<none>";
    std::string out;
    for (const int32_t c : s->children) out += (out.empty() ? "" : " ") + layer.prims[static_cast<size_t>(c)].name;
    return out;
  }

  // Property names in order, joined by spaces.
  std::string properties(const std::string& path) const {
    const PrimSpec* s = prim(path);
    if (!s) return "<none>";
    std::string out;
    for (const Property& p : s->properties) out += (out.empty() ? "" : " ") + p.name;
    return out;
  }

  const Property* property(const std::string& path, const std::string& name) const {
    const PrimSpec* s = prim(path);
    if (!s) return nullptr;
    for (const Property& p : s->properties)
      if (p.name == name) return &p;
    return nullptr;
  }

  // Elements of a pool array as floats (crate layout of floats or ints).
  std::vector<float> floats(const Property* p) const {
    std::vector<float> out;
    if (!p || p->value.kind != ValueKind::Array) return out;
    const ArraySource& a = layer.arrays[static_cast<size_t>(p->value.array)];
    for (uint64_t i = 0; i < a.count; ++i) {
      float e[4];
      BrimUsdWriter_fetch_components(a, i, e);
      out.insert(out.end(), e, e + a.components);
    }
    return out;
  }

  std::vector<int32_t> ints(const Property* p) const {
    std::vector<int32_t> out;
    if (!p || p->value.kind != ValueKind::Array) return out;
    const ArraySource& a = layer.arrays[static_cast<size_t>(p->value.array)];
    out.resize(a.count);
    BrimUsdWriter_copy_array_range(a, 0, a.count, out.data());
    return out;
  }

  // A quath array decoded from its half bits.
  std::vector<float> halves(const Property* p) const {
    std::vector<float> out;
    if (!p || p->value.kind != ValueKind::Array) return out;
    const ArraySource& a = layer.arrays[static_cast<size_t>(p->value.array)];
    std::vector<uint16_t> bits(a.count * 4);
    BrimUsdWriter_copy_array_range(a, 0, a.count, bits.data());
    for (const uint16_t h : bits) {
      const int e = h >> 10 & 31, m = h & 1023;
      const double v = e == 0 ? std::ldexp(m, -24) : std::ldexp(1024 + m, e - 25);
      out.push_back(static_cast<float>(h & 0x8000 ? -v : v));
    }
    return out;
  }
};

}  // namespace brim_usdw
