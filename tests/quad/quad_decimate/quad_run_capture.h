// Keeps a copy of the input the quad remesh driver hands its builder, so
// that the builder's own stages can be run again on exactly that input.
#pragma once

#include <cstdint>
#include <vector>

#include "quad/quad_builder/quad_builder.h"
#include "quad/quad_entry/quad_entry.h"

namespace brim {

struct QuadRunCapture {
  std::vector<float> positions;
  std::vector<uint32_t> triangles;
  std::vector<uint8_t> corner_features, vertex_kinds;
  QuadRemeshRunInput input{};  // its arrays point into the vectors above
  bool taken = false;
};

inline QuadRunCapture& QuadRunCapture_slot() {
  static QuadRunCapture* slot = new QuadRunCapture;
  return *slot;
}

// The builder installed while capturing: copies its input, then runs the
// default builder on it.
inline uint32_t QuadRunCapture_builder(const QuadRemeshRunInput* in, QuadBuilderOutput* out) {
  QuadRunCapture& c = QuadRunCapture_slot();
  c.positions.assign(in->positions, in->positions + 3ull * in->vertex_count);
  c.triangles.assign(in->triangles, in->triangles + 3ull * in->triangle_count);
  if (in->corner_features) c.corner_features.assign(in->corner_features, in->corner_features + 3ull * in->triangle_count);
  else c.corner_features.clear();
  if (in->vertex_kinds) c.vertex_kinds.assign(in->vertex_kinds, in->vertex_kinds + in->vertex_count);
  else c.vertex_kinds.clear();
  c.input = *in;
  c.input.positions = c.positions.data();
  c.input.triangles = c.triangles.data();
  c.input.corner_features = in->corner_features ? c.corner_features.data() : nullptr;
  c.input.vertex_kinds = in->vertex_kinds ? c.vertex_kinds.data() : nullptr;
  c.taken = true;
  return QuadBuilder_execute(in, out);
}

// Installs the capturing builder for the scope's life.
struct QuadRunCaptureScope {
  QuadRunCaptureScope() {
    QuadRunCapture_slot().taken = false;
    QuadRemesh_set_builder(&QuadRunCapture_builder);
  }
  ~QuadRunCaptureScope() { QuadRemesh_set_builder(nullptr); }
  QuadRunCaptureScope(const QuadRunCaptureScope&) = delete;
  QuadRunCaptureScope& operator=(const QuadRunCaptureScope&) = delete;
};

}  // namespace brim
