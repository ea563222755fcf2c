// Helpers the USD asset import's steps share: cancellation, text copies and
// the paths of world nodes and stage prims.
#include <string>

#include "io/usd_import/usd_import.h"
#include "usd/stage_api/stage_api.h"

namespace brim {

namespace {

// Paths fit here almost always; a longer one is asked for again at its
// full length.
constexpr uint64_t kPathFirstBuffer = 1024;

template <typename Ask>
std::string WholePath(Ask ask) {
  char buffer[kPathFirstBuffer];
  buffer[0] = '\0';
  const uint64_t full = ask(buffer, kPathFirstBuffer);
  if (full < kPathFirstBuffer) return std::string(buffer, full);
  std::string text(full + 1, '\0');
  const uint64_t again = ask(text.data(), full + 1);
  text.resize(again < full ? again : full);
  return text;
}

}  // namespace

int ObjectsIO_cancelled(const ObjectsIOReadOptions* options) {
  return options && options->cancel && options->cancel(options->user_data) != 0 ? 1 : 0;
}

char* ObjectsIO_cstring_dup(const char* text) { return ObjectsIO_string_dup(text); }

std::string ObjectsIO_usd_node_path(const BrimUsdWorld* world, int32_t node) {
  if (!world || node < 0 || uint64_t(node) >= BrimUsdWorld_node_count(world)) return {};
  return WholePath([&](char* buffer, uint64_t capacity) {
    return BrimUsdWorld_node_path(world, uint64_t(node), buffer, capacity);
  });
}

std::string ObjectsIO_usd_prim_path(const brimusd::Stage* stage, int32_t prim) {
  if (!stage) return {};
  return WholePath([&](char* buffer, uint64_t capacity) { return BrimUsdStage_prim_path(stage, prim, buffer, capacity); });
}

}  // namespace brim
