// Point instancers: one PointInstancer for a group of Instance prims, with
// per-instance positions, half orientations, prototype indices and scales
// when any member is scaled, and a Prototypes scope of Xforms referencing
// the prototypes. Members whose matrix is not translation, rotation and
// scale are handed back to be written as native instances.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "usd/writer/writer_layer.h"
#include "usd/writer/writer_lowering.h"

namespace brim_usdw {

namespace {

// Turns a group of placed prototypes into one PointInstancer. Each matrix is converted to the
// layer's axes and split by BrimUsdWriter_decompose_matrix; one that cannot be split goes to the
// leftovers, the rest are gathered into parallel arrays. The prototype prims are then added in
// order of first use, and the arrays and relationship targets are attached last. That order is
// what protoIndices refers to, so it must be the same in both places.
constexpr double kMinScale = 1e-20;
constexpr double kMaxShearDot = 1e-4;
constexpr double kProjectiveTolerance = 1e-9;
constexpr float kUnitScaleTolerance = 1e-6f;

}  // namespace

// Expects row vectors: the rows of the upper 3x3 are the scaled axes and m[12] to m[14] the
// translation. The quaternion comes out as x, y, z, w. The outputs are written only when the
// result is true.
bool BrimUsdWriter_decompose_matrix(const double* m, float* translation, float* quaternion, float* scales) {
  double s[3];
  for (int r = 0; r < 3; ++r) {
    s[r] = std::sqrt(m[r * 4] * m[r * 4] + m[r * 4 + 1] * m[r * 4 + 1] + m[r * 4 + 2] * m[r * 4 + 2]);
    // Written as a negated comparison so that a NaN length is refused as well; a near-zero one
    // would spoil the division below.
    if (!(s[r] >= kMinScale)) return false;
  }
  const double det = m[0] * (m[5] * m[10] - m[6] * m[9]) - m[1] * (m[4] * m[10] - m[6] * m[8]) +
                     m[2] * (m[4] * m[9] - m[5] * m[8]);
  // A quaternion cannot hold a mirror, so the reflection goes into the x scale. For diag(2, -3, 4)
  // the scales become -2, 3, 4 and the remaining rotation is diag(-1, -1, 1), a half turn about z.
  if (det < 0) s[0] = -s[0];
  double R[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) R[r][c] = m[r * 4 + c] / s[r];
  for (int a = 0; a < 3; ++a) {
    for (int b = a + 1; b < 3; ++b) {
      const double dot = R[a][0] * R[b][0] + R[a][1] * R[b][1] + R[a][2] * R[b][2];
      // The rows have unit length here, so the dot product is the cosine of the angle between
      // them; 1e-4 allows about 0.006 degrees off square.
      if (!(std::fabs(dot) <= kMaxShearDot)) return false;
    }
  }
  if (m[3] != 0 || m[7] != 0 || m[11] != 0 || !(std::fabs(m[15] - 1.0) <= kProjectiveTolerance)) return false;
  double x, y, z, w;
  const double trace = R[0][0] + R[1][1] + R[2][2];
  // Each branch solves first for a component known to be large, which keeps the divisor t near 2
  // or above. A quarter turn about z has trace 1, so t = 2.828 and w = z = 0.7071.
  if (trace > 0) {
    const double t = 2 * std::sqrt(trace + 1);
    w = t / 4;
    x = (R[1][2] - R[2][1]) / t;
    y = (R[2][0] - R[0][2]) / t;
    z = (R[0][1] - R[1][0]) / t;
  } else if (R[0][0] > R[1][1] && R[0][0] > R[2][2]) {
    const double t = 2 * std::sqrt(1 + R[0][0] - R[1][1] - R[2][2]);
    x = t / 4;
    w = (R[1][2] - R[2][1]) / t;
    y = (R[0][1] + R[1][0]) / t;
    z = (R[2][0] + R[0][2]) / t;
  } else if (R[1][1] > R[2][2]) {
    const double t = 2 * std::sqrt(1 + R[1][1] - R[0][0] - R[2][2]);
    y = t / 4;
    w = (R[2][0] - R[0][2]) / t;
    x = (R[0][1] + R[1][0]) / t;
    z = (R[1][2] + R[2][1]) / t;
  } else {
    const double t = 2 * std::sqrt(1 + R[2][2] - R[0][0] - R[1][1]);
    z = t / 4;
    w = (R[0][1] - R[1][0]) / t;
    x = (R[2][0] + R[0][2]) / t;
    y = (R[1][2] + R[2][1]) / t;
  }
  // The shear tolerance lets slightly skewed axes through, so the length may be a little off one.
  const double n = std::sqrt(x * x + y * y + z * z + w * w);
  quaternion[0] = static_cast<float>(x / n);
  quaternion[1] = static_cast<float>(y / n);
  quaternion[2] = static_cast<float>(z / n);
  quaternion[3] = static_cast<float>(w / n);
  for (int i = 0; i < 3; ++i) {
    translation[i] = static_cast<float>(m[12 + i]);
    scales[i] = static_cast<float>(s[i]);
  }
  return true;
}

// prototypes and transforms run in parallel, one entry per member. leftovers receives positions
// within this group, not prim numbers.
void BrimUsdWriter_lower_point_instancer(Lowering* l, Layer* layer, int32_t parent_index, const std::string& name,
                                         const std::vector<uint32_t>& prototypes,
                                         const std::vector<const float*>& transforms, std::vector<uint32_t>* leftovers) {
  std::vector<uint32_t> list;  // distinct prototypes in order of first use
  std::unordered_map<uint32_t, int32_t> position;
  std::vector<int32_t> indices;
  std::vector<float> positions, orientations, scales;
  bool scaled = false;
  for (uint32_t i = 0; i < prototypes.size(); ++i) {
    double m[16];
    BrimUsdWriter_convert_matrix(l, transforms[i], 0, m);
    float t[3], q[4], s[3];
    if (!BrimUsdWriter_decompose_matrix(m, t, q, s)) {
      // Refused before anything is appended, so the four arrays keep one entry per accepted
      // member.
      leftovers->push_back(i);
      continue;
    }
    // Prototypes 7, 9, 7 give the list 7, 9 and the indices 0, 1, 0.
    auto it = position.find(prototypes[i]);
    if (it == position.end()) {
      it = position.emplace(prototypes[i], static_cast<int32_t>(list.size())).first;
      list.push_back(prototypes[i]);
    }
    indices.push_back(it->second);
    positions.insert(positions.end(), t, t + 3);
    orientations.insert(orientations.end(), q, q + 4);
    scales.insert(scales.end(), s, s + 3);
    // One scaled member is enough to write scales for the whole group, since the array needs an
    // entry per instance.
    for (const float x : s) scaled = scaled || std::fabs(x - 1.0f) > kUnitScaleTolerance;
  }
  // When every member was refused, no prim is added at all.
  if (indices.empty()) return;
  const int32_t instancer = layer->add_prim_spec(parent_index, name, "PointInstancer", 0);
  const int32_t scope = layer->add_prim_spec(instancer, "Prototypes", "Scope", 0);
  std::vector<std::string> names, paths;
  for (const uint32_t p : list) {
    const std::string& base = l->writer->prims[p].name;
    std::string n = base;
    // Two prototypes may share a name but not a path, so "tree", "tree" become "tree", "tree_1".
    for (uint64_t k = 1; std::find(names.begin(), names.end(), n) != names.end(); ++k) n = base + "_" + std::to_string(k);
    names.push_back(n);
    const int32_t x = layer->add_prim_spec(scope, n, "Xform", 0);
    BrimUsdWriter_add_prototype_arc(l, layer, x, p, false);
    paths.push_back(layer->prims[static_cast<size_t>(x)].path);
  }
  const int32_t o = layer->add_quath_array(orientations);
  const int32_t t = layer->add_float_array(std::move(positions), 3, 24);
  const int32_t ix = layer->add_int_array(std::move(indices));
  // Taken after the last prim was added, so the reference stays good while the properties are set.
  PrimSpec& s = layer->prims[static_cast<size_t>(instancer)];
  s.add_array_property("orientations", "quath[]", o, false);
  s.add_array_property("positions", "point3f[]", t, false);
  s.add_array_property("protoIndices", "int[]", ix, false);
  if (scaled) {
    const int32_t sc = layer->add_float_array(std::move(scales), 3, 24);
    layer->prims[static_cast<size_t>(instancer)].add_array_property("scales", "float3[]", sc, false);
  }
  for (const std::string& path : paths) layer->prims[static_cast<size_t>(instancer)].add_relationship_target("prototypes", path);
  ++l->point_instancers;
}

}  // namespace brim_usdw
