// Feature edges by sharp flag, dihedral angle and held boundary, the
// dangling-line pruning and the vertex kinds.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "quad/quad_features/quad_features.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

constexpr double kPi = 3.14159265358979323846;
// A round takes one edge from each free end, so a tail longer than 8 edges is shortened but
// survives, while an unflagged line with two free ends disappears at up to 16 edges.
constexpr uint32_t kPruneRounds = 8;
constexpr float kCornerTurnDegrees = 35.0f;
constexpr uint32_t kWalkSteps = 1024;
// Counts the half-edges visited, not the feature ones found, so features beyond the first 128
// around a vertex are not reported.
constexpr uint32_t kWalkKeep = 128;

struct P3 {
  float x, y, z;
};

P3 Point(const QuadRemeshMesh* m, uint32_t v) {
  return {m->mesh.positions.x.data[v], m->mesh.positions.y.data[v], m->mesh.positions.z.data[v]};
}

}  // namespace

void QuadRemesh_free_features(QuadRemeshFeatures* f) {
  if (!f) return;
  Heap_free(f->edge_flags);
  Heap_free(f->vertex_kind);
  Heap_free(f->vertex_valence);
  std::memset(f, 0, sizeof(*f));
}

// Turns around the vertex in one direction: from an outgoing half-edge to the previous one in its
// face, then to that one's twin, which is outgoing again. On an open boundary the start must be
// the outgoing half-edge without a twin, or part of the fan is missed. The return value may exceed
// capacity, so callers must not read past what they passed in.
uint32_t QuadRemesh_feature_halfedges_at(const QuadRemeshMesh* mesh, const uint8_t* edge_flags, uint32_t vertex,
                                         uint32_t* out, uint32_t capacity) {
  if (!mesh || !edge_flags || vertex >= mesh->vertex_count) return 0;
  const uint32_t start = mesh->vertex_halfedge[vertex];
  if (start == kQuadNone) return 0;
  uint32_t found = 0, kept = 0;
  auto take = [&](uint32_t h) {
    if (kept >= kWalkKeep) return;
    ++kept;
    if (!edge_flags[h]) return;
    if (found < capacity) out[found] = h;
    ++found;
  };
  uint32_t h = start;
  for (uint32_t step = 0; step < kWalkSteps; ++step) {
    take(h);
    const uint32_t p = mesh->halfedges[h].prev;
    const uint32_t t = mesh->halfedges[p].twin;
    if (t == kQuadNone) {
      // This incoming half-edge has no outgoing twin, so its edge would otherwise never be seen.
      take(p);
      break;
    }
    h = t;
    if (h == start) break;
  }
  return found;
}

uint32_t QuadRemesh_detect_features(const QuadRemeshMesh* mesh, const Geometry* input,
                                    const QuadRemeshOptions* options, QuadRemeshBudget* budget,
                                    QuadRemeshFeatures* f) {
  (void)input;
  (void)budget;
  if (!mesh || !options || !f) return kQuadInvalid;
  std::memset(f, 0, sizeof(*f));
  const uint32_t nh = mesh->halfedge_count, nv = mesh->vertex_count, nt = mesh->triangle_count;
  // Sizes are at least one, so that a null pointer always means a failed allocation, even for an
  // empty mesh.
  f->edge_flags = static_cast<uint8_t*>(Heap_calloc(nh ? nh : 1, 1));
  f->vertex_kind = static_cast<uint8_t*>(Heap_calloc(nv ? nv : 1, 1));
  f->vertex_valence = static_cast<uint8_t*>(Heap_calloc(nv ? nv : 1, 1));
  float* normals = static_cast<float*>(Heap_alloc_array(3ull * (nt ? nt : 1), sizeof(float)));
  if (!f->edge_flags || !f->vertex_kind || !f->vertex_valence || !normals) {
    Heap_free(normals);
    QuadRemesh_free_features(f);
    return kQuadNoMemory;
  }
  f->vertex_count = nv;
  f->halfedge_count = nh;
  const uint32_t* corners = reinterpret_cast<const uint32_t*>(mesh->mesh.corner_points.data);
  for (uint32_t t = 0; t < nt; ++t) {
    const P3 a = Point(mesh, corners[3 * t]), b = Point(mesh, corners[3 * t + 1]), c = Point(mesh, corners[3 * t + 2]);
    const float ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z, vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
    float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    const float len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (len > 0.0f) {
      nx /= len;
      ny /= len;
      nz /= len;
    } else {
      // A triangle without area gets a fixed unit normal, which keeps the dot products below free
      // of NaN.
      nx = 0.0f;
      ny = 1.0f;
      nz = 0.0f;
    }
    normals[3 * t] = nx;
    normals[3 * t + 1] = ny;
    normals[3 * t + 2] = nz;
  }
  // Only valid for a half-edge with a twin; both callers rule out boundary half-edges first.
  auto dot = [&](uint32_t h) {
    const uint32_t a = mesh->halfedges[h].face, b = mesh->halfedges[mesh->halfedges[h].twin].face;
    return normals[3 * a] * normals[3 * b] + normals[3 * a + 1] * normals[3 * b + 1] +
           normals[3 * a + 2] * normals[3 * b + 2];
  };

  float crease = options->crease_angle > 0.0f ? options->crease_angle : kQuadDefaultCrease;
  const bool detect = options->detect_features != 0;
  const bool sharp = detect && mesh->mesh.corner_flags.count == nh && nh > 0;
  const int32_t* sharp_flags = mesh->mesh.corner_flags.data;

  // Only the sharpest eighth of the interior edges may pass the angle test.
  if (detect) {
    // Rounded down to match the whole-degree buckets: a crease of 30.7 compares with cos 30.
    // Flatter edges land in bucket 0 without an arc cosine.
    const double w = std::cos(std::floor(crease) * kPi / 180.0);
    uint32_t buckets[181] = {};
    uint32_t interior = 0;
    for (uint32_t h = 0; h < nh; ++h) {
      const uint32_t t = mesh->halfedges[h].twin;
      // Visits each interior edge once, from its lower-numbered half-edge.
      if (t == kQuadNone || t < h) continue;
      ++interior;
      const double d = dot(h);
      int b = 0;
      if (!(d > w)) {
        const double dc = d < -1.0 ? -1.0 : (d > 1.0 ? 1.0 : d);
        b = static_cast<int>(std::acos(dc) * 180.0 / kPi);
        b = b < 0 ? 0 : (b > 180 ? 180 : b);
      }
      ++buckets[b];
    }
    uint64_t sum = 0;
    for (int b = 180; b >= 0; --b) {
      sum += buckets[b];
      // Finds the first bucket, going down from 180, that overruns the eighth, and lifts the
      // crease just above it. With 800 interior edges, 90 edges above bucket 45 and 20 in it give
      // 110 > 100, so the crease becomes 46. The crease is only ever raised.
      if (sum > interior / 8) {
        if (static_cast<float>(b + 1) > crease) crease = static_cast<float>(b + 1);
        break;
      }
    }
  }
  // The lifted crease can reach 181, where the cosine would start to grow again; -2 is below any
  // dot product of unit normals, so no edge passes by angle.
  const double test = crease <= 180.0f ? std::cos(crease * kPi / 180.0) : -2.0;

  auto add_valence = [&](uint32_t v, int delta) {
    int x = f->vertex_valence[v] + delta;
    f->vertex_valence[v] = static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x));
  };
  for (uint32_t h = 0; h < nh; ++h) {
    const uint32_t t = mesh->halfedges[h].twin;
    bool feature = false;
    // Held boundaries are features even when detection is off.
    if (t == kQuadNone) {
      feature = options->free_boundary == 0;
    } else if (t >= h && detect) {
      feature = (sharp && (sharp_flags[h] != 0 || sharp_flags[t] != 0)) || dot(h) <= test;
      // Sets the twin's flag here because the loop skips the edge when it reaches the twin; the
      // count and valences therefore grow once per edge.
      if (feature) f->edge_flags[t] = 1;
    }
    if (!feature) continue;
    f->edge_flags[h] = 1;
    ++f->edge_count;
    add_valence(mesh->halfedges[h].vertex, 1);
    add_valence(mesh->halfedges[mesh->halfedges[h].next].vertex, 1);
  }

  // Dangling lines lose one edge from each free end per round: the ends
  // are judged by the valences the round starts with, so the result does
  // not hang on the order of the half-edges.
  std::vector<uint8_t> start_valence(nv);
  for (uint32_t round = 0; round < kPruneRounds; ++round) {
    bool changed = false;
    std::copy(f->vertex_valence, f->vertex_valence + nv, start_valence.begin());
    for (uint32_t h = 0; h < nh; ++h) {
      const uint32_t t = mesh->halfedges[h].twin;
      // Boundary edges are never pruned, and neither are edges with a sharp flag while detection
      // is on.
      if (t == kQuadNone || t < h || !f->edge_flags[h]) continue;
      if (sharp && (sharp_flags[h] != 0 || sharp_flags[t] != 0)) continue;
      const uint32_t a = mesh->halfedges[h].vertex, b = mesh->halfedges[mesh->halfedges[h].next].vertex;
      if (start_valence[a] != 1 && start_valence[b] != 1) continue;
      f->edge_flags[h] = 0;
      f->edge_flags[t] = 0;
      add_valence(a, -1);
      add_valence(b, -1);
      if (f->edge_count > 0) --f->edge_count;
      changed = true;
    }
    if (!changed) break;
  }

  for (uint32_t v = 0; v < nv; ++v) {
    const uint32_t val = f->vertex_valence[v];
    // Stays 3 for line ends, for three or more meeting lines, and for valence 2 when the walk
    // finds fewer than two feature half-edges.
    uint8_t kind = 3;
    if (val == 0) {
      kind = 0;
    } else if (val == 2) {
      uint32_t hs[2];
      if (QuadRemesh_feature_halfedges_at(mesh, f->edge_flags, v, hs, 2) >= 2) {
        // The walk can return an incoming boundary half-edge, whose far end is its own start
        // vertex instead of the next one.
        auto far_end = [&](uint32_t h) {
          return mesh->halfedges[h].vertex == v ? mesh->halfedges[mesh->halfedges[h].next].vertex
                                                : mesh->halfedges[h].vertex;
        };
        const P3 p = Point(mesh, v), a = Point(mesh, far_end(hs[0])), b = Point(mesh, far_end(hs[1]));
        const double ax = a.x - p.x, ay = a.y - p.y, az = a.z - p.z, bx = b.x - p.x, by = b.y - p.y, bz = b.z - p.z;
        const double la = std::sqrt(ax * ax + ay * ay + az * az), lb = std::sqrt(bx * bx + by * by + bz * bz);
        // A zero-length edge has no direction, so the line counts as straight and the vertex gets
        // kind 1.
        double theta = 180.0;
        if (la > 0.0 && lb > 0.0) {
          double c = (ax * bx + ay * by + az * bz) / (la * lb);
          c = c < -1.0 ? -1.0 : (c > 1.0 ? 1.0 : c);
          theta = std::acos(c) * 180.0 / kPi;
        }
        // Edges meeting at 140 degrees turn by 40 and make a corner; at 150 degrees the turn is 30
        // and the vertex stays on the line.
        kind = 180.0 - theta > kCornerTurnDegrees ? 2 : 1;
      }
    }
    f->vertex_kind[v] = kind;
    if (kind >= 2) ++f->corner_count;
  }
  Heap_free(normals);
  return kQuadOk;
}

}  // namespace brim
