// A digest of a bevelled mesh for the bevel benchmarks' --digest modes: FNV-1a
// over the bytes of its points, normals, uvs and colors (while flagged), face
// offsets, corners, corner flags and every attribute entry (name hash, type,
// domain, count, data), so a speed change can show that it keeps every bit.
// Its own byte hash rather than the engine's Geometry_hash: that one picks a
// processor-specific routine and is comparable only inside one process,
// while these digests are compared between builds and runs.
#pragma once

#include <cstdint>
#include <cstdio>

#include "geometry/record/geometry.h"
#include "meshops/bevel/bevel.h"
#include "runtime/attributes/attributes.h"
#include "runtime/parallel/parallel.h"

namespace bevel_bench {

inline uint64_t Geometry_digest(const brim::Geometry* g) {
  uint64_t h = 1469598103934665603ull;
  auto bytes = [&](const void* p, uint64_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (uint64_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  };
  auto vectors = [&](const brim::VectorArray& v) {
    bytes(&v.count, sizeof(v.count));
    bytes(v.x.data, sizeof(float) * v.count);
    bytes(v.y.data, sizeof(float) * v.count);
    bytes(v.z.data, sizeof(float) * v.count);
  };
  vectors(g->positions);
  if (g->has_normals) vectors(g->normals);
  if (g->has_uvs) vectors(g->uvs);
  if (g->has_colors) vectors(g->colors);
  bytes(&g->face_offsets.count, sizeof(uint64_t));
  bytes(g->face_offsets.data, sizeof(int32_t) * g->face_offsets.count);
  bytes(&g->corner_points.count, sizeof(uint64_t));
  bytes(g->corner_points.data, sizeof(int32_t) * g->corner_points.count);
  bytes(&g->corner_flags.count, sizeof(uint64_t));
  bytes(g->corner_flags.data, sizeof(int32_t) * g->corner_flags.count);
  for (uint64_t k = 0; k < g->attributes.count; ++k) {
    const brim::AttributeEntry& e = g->attributes.entries[k];
    if (!e.name_hash) continue;
    bytes(&e.name_hash, sizeof(e.name_hash));
    bytes(&e.type, sizeof(e.type));
    bytes(&e.domain, sizeof(e.domain));
    bytes(&e.count, sizeof(e.count));
    bytes(e.data, e.count * brim::Attribute_element_size(e.type, e.components));
  }
  return h;
}

// Bevels a copy of g on one thread (serial) or on the pool and prints one
// line: label, threads, result, digest, points and faces. False when the
// copy cannot be made.
inline bool Print_case_digest(const brim::Geometry* g, const brim::IntArray* edges, const brim::BevelOptions& o,
                              int32_t mode, int32_t serial, const char* label) {
  const int32_t was = brim::Parallel_set_serial(serial);
  brim::Geometry copy;
  brim::Geometry_init(&copy);
  if (!brim::Geometry_copy(g, &copy)) {
    brim::Parallel_set_serial(was);
    return false;
  }
  const int32_t r = brim::Bevel_run(&copy, edges, &o, nullptr, nullptr, mode, 1.0, nullptr, nullptr);
  brim::Parallel_set_serial(was);
  std::printf("%s threads=%u result=%d digest=%016llx points=%llu faces=%llu\n", label,
              serial ? 1u : brim::Parallel_thread_count(), r, static_cast<unsigned long long>(Geometry_digest(&copy)),
              static_cast<unsigned long long>(copy.positions.count),
              static_cast<unsigned long long>(brim::Geometry_face_count(&copy)));
  std::fflush(stdout);
  brim::Geometry_free(&copy);
  return true;
}

}  // namespace bevel_bench
