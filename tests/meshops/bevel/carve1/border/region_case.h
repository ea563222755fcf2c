// Crafted carve lines and piece arrays over small grids for the border
// steps: each kept piece a whole input face, stops at input points.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "../carve_fixture.h"
#include "meshops/bevel/carve1/carve1.h"
#include "meshops/bevel/carve1/carve1_border.h"
#include "meshops/bevel/carve1/carve1_border_regions.h"
#include "runtime/heap/heap.h"

namespace brim::test {

template <typename T>
T* heap_copy(const std::vector<T>& v) {
  T* p = static_cast<T*>(Heap_alloc_array(v.empty() ? 1 : v.size(), sizeof(T)));
  for (size_t i = 0; i < v.size(); ++i) p[i] = v[i];
  return p;
}

struct Line {
  std::vector<uint32_t> points;
  bool rail = true;
};

// A grid of nx x ny quads, the carve lines as segments of stops at input
// points, and one kept piece per listed face (all its corners, kind 0).
struct RegionCase {
  test::CarveMesh m;
  CarveBorder b{};
  ~RegionCase() { CarveBorder_free(&b); }

  void build(uint32_t nx, uint32_t ny, const std::vector<Line>& lines, const std::vector<uint32_t>& faces) {
    test::Mesh_grid(m.mesh.get(), nx, ny, false);
    ASSERT_TRUE(m.prepare());
    CarveState* c = m.c;
    std::vector<CarveSegment> segs;
    std::vector<CarveStop> stops;
    for (const Line& l : lines) {
      CarveSegment g{};
      g.first_stop = stops.size();
      g.stop_count = l.points.size();
      g.span = l.rail ? 0 : kBevelNone;
      for (uint32_t p : l.points) {
        CarveStop st{};
        st.location = m.point(p);
        st.point = p;
        st.via_face = st.via_edge = -1;
        st.fwd = Vec3d_length(Vec3d_sub(m.at(p), m.at(l.points[0])));
        stops.push_back(st);
      }
      segs.push_back(g);
    }
    c->segments = heap_copy(segs);
    c->segment_count = c->segment_capacity = segs.size();
    c->stops = heap_copy(stops);
    c->stop_count = c->stop_capacity = stops.size();
    std::vector<uint32_t> first, count, face_of;
    std::vector<uint8_t> label;
    std::vector<CarveCorner> corners;
    for (uint32_t f : faces) {
      first.push_back(corners.size());
      const uint32_t lo = m.s.face_offsets[f], hi = m.s.face_offsets[f + 1];
      for (uint32_t k = lo; k < hi; ++k) corners.push_back(CarveCorner{m.s.corner_points[k], f, k, 0.0f, 0});
      count.push_back(hi - lo);
      label.push_back(1);
      face_of.push_back(f);
    }
    c->piece_first_corner = heap_copy(first);
    c->piece_corner_count = heap_copy(count);
    c->piece_label = heap_copy(label);
    c->piece_face = heap_copy(face_of);
    c->piece_corners = heap_copy(corners);
    c->piece_count = c->piece_capacity = faces.size();
    c->piece_corner_total = c->piece_corner_capacity = corners.size();
    // Face tables: a listed face is cut into its pieces, the others are
    // untouched band faces (label 2).
    std::vector<uint32_t> face_first(m.s.mesh_face_count, kBevelNone), face_count(m.s.mesh_face_count, 0);
    std::vector<uint8_t> face_label(m.s.mesh_face_count, 2);
    for (uint32_t i = 0; i < faces.size(); ++i) {
      if (face_first[faces[i]] == kBevelNone) face_first[faces[i]] = i;
      ++face_count[faces[i]];
      face_label[faces[i]] = 1;
    }
    c->face_first_piece = heap_copy(face_first);
    c->face_piece_count = heap_copy(face_count);
    c->face_label = heap_copy(face_label);
  }
  int32_t run() { return CarveBorder_regions(&m.s, m.c, &b); }
  std::vector<uint32_t> kinds() const { return std::vector<uint32_t>(b.region_kind, b.region_kind + b.region_count); }
  std::vector<uint32_t> loop_lengths() const {
    std::vector<uint32_t> out;
    for (uint32_t l = 0; l < b.loop_count; ++l) out.push_back(b.loop_offsets[l + 1] - b.loop_offsets[l]);
    return out;
  }
};

}  // namespace brim::test
