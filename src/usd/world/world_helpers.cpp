// Small helpers every reader of the build shares: stage-to-world matrices,
// texts, heap copies, walk-node marks and the network's pools.
#include <cmath>
#include <cstring>

#include "runtime/attributes/attributes.h"
#include "runtime/fileio/fileio.h"
#include "runtime/heap/heap.h"
#include "runtime/math/math.h"
#include "usd/world/world.h"

namespace brim {

namespace {
// Below this determinant a matrix counts as singular.
constexpr double kSingularDeterminant = 1e-300;
}  // namespace

// Scales just the translation row by unit_scale and leaves the axes as they are, so points put
// through the result must be scaled by unit_scale themselves, as BrimUsdWorld_emit_curve_point
// does.
void BrimUsdWorld_to_world_space(const BrimUsdWorldContext* context, const double m[16], double out[16]) {
  double scaled[16];
  // Working on a copy lets m and out be the same array.
  std::memcpy(scaled, m, sizeof scaled);
  const double s = context ? context->unit_scale : 1.0;
  for (int c = 0; c < 3; ++c) scaled[12 + c] *= s;
  if (context && context->z_up) {
    // With points as rows this sends (x, y, z) to (x, z, -y): a stage point at height z = 3 ends
    // at y = 3.
    static const double kZUpToYUp[16] = {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1};
    Mat4d_multiply(out, scaled, kZUpToYUp);
  } else {
    std::memcpy(out, scaled, sizeof scaled);
  }
}

bool Mat4d_inverse(const double m[16], double out[16]) {
  double inverse[16];
  const double det = Mat4d_cofactor_inverse(m, inverse);
  // Written as a negated >= so that a NaN determinant also lands here. The identity is written to
  // out, so a caller that ignores the result still gets a usable matrix.
  if (!(std::fabs(det) >= kSingularDeterminant)) {
    for (int i = 0; i < 16; ++i) out[i] = (i % 5 == 0) ? 1.0 : 0.0;
    return false;
  }
  std::memcpy(out, inverse, sizeof inverse);
  return true;
}

void Mat4d_to_float(const double m[16], float out[16]) {
  for (int i = 0; i < 16; ++i) out[i] = float(m[i]);
}

// Changes the 26 ASCII letters alone, so the bytes of multi-byte UTF-8 characters pass through as
// they are.
std::string BrimUsdText_to_lower(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

uint64_t BrimUsdText_name_hash(const char* text) { return Attribute_name_hash(text); }

std::string BrimUsdPath_join_strings(const std::string& base, const std::string& relative) {
  if (base.empty()) return relative;
  char buffer[kBrimPathBytes];
  if (BrimPath_join(base.c_str(), relative.c_str(), buffer, sizeof buffer)) return buffer;
  // Reached when the join reports failure; this plain join has no length limit.
  return base + "/" + relative;
}

void BrimUsdMaterialWork_init(BrimUsdMaterialWork* record) {
  if (record) *record = BrimUsdMaterialWork{};
}

// The caller owns the block and releases it with Heap_free; null means the allocation failed.
char* BrimUsdWorld_heap_string(const std::string& text) {
  char* out = static_cast<char*>(Heap_alloc(text.size() + 1));
  if (!out) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

// Marks this one node; build_nodes later spreads the mark to its ancestors. An index of -1 or past
// the end is ignored.
void BrimUsdWorld_keep_walk_node(BrimUsdWorldContext* context, int32_t walk_node) {
  if (!context || walk_node < 0 || size_t(walk_node) >= context->walk_nodes.size()) return;
  context->walk_nodes[size_t(walk_node)].keep = 1;
}

void BrimUsdShaderNetwork_init(BrimUsdShaderNetwork* network) {
  if (!network) return;
  *network = BrimUsdShaderNetwork{};
  // Must follow the assignment above, which replaces the map together with its load factor and
  // buckets.
  network->prim_nodes.max_load_factor(1.0f);
  network->prim_nodes.rehash(8);
}

// The text returned is the pool's own copy, so it does not depend on the argument's lifetime.
const char* BrimUsdStringPool_add(BrimUsdShaderNetwork* network, const std::string& text) {
  network->strings.push_back(text);
  return network->strings.back().c_str();
}

const float* BrimUsdValuePool_add(BrimUsdShaderNetwork* network, std::vector<float> values) {
  network->values.push_back(std::move(values));
  return network->values.back().data();
}

}  // namespace brim
