// Reading and writing weight files, into caller buffers or new packs.
#include <cstdio>
#include <cstring>

#include "ml/packs/packs.h"
#include "ml/vec/vec.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

constexpr char kMagic[8] = {'B', 'R', 'M', 'M', 'L', 'W', '0', '1'};
constexpr int64_t kHeaderBytes = 12;

// Closes the stream on every way out.
struct Stream {
  FILE* f;
  explicit Stream(FILE* file) : f(file) {}
  ~Stream() {
    if (f) Os_stdio_close(f);
  }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
};

uint32_t Le32(const uint8_t* b) {
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// The magic and the count; false when either is wrong (count 0 included).
bool ReadHeader(FILE* f, uint32_t* count) {
  uint8_t head[kHeaderBytes];
  if (Os_stdio_read(f, head, sizeof head) != sizeof head) return false;
  if (std::memcmp(head, kMagic, sizeof kMagic) != 0) return false;
  *count = Le32(head + 8);
  return *count >= 1;
}

// Values are little-endian on disk and in memory on every supported target.
bool ReadValues(FILE* f, float* dst, uint32_t count) {
  const size_t bytes = static_cast<size_t>(count) * sizeof(float);
  return Os_stdio_read(f, dst, bytes) == bytes;
}

}  // namespace

int32_t ML_weights_save(const char* path, const float* values, int32_t count) {
  if (!path || !values || count <= 0) return 1;
  Stream s(Os_stdio_open(path, "wb"));
  if (!s.f) return 1;
  uint8_t head[kHeaderBytes];
  std::memcpy(head, kMagic, sizeof kMagic);
  const uint32_t c = static_cast<uint32_t>(count);
  for (int i = 0; i < 4; ++i) head[8 + i] = static_cast<uint8_t>(c >> (8 * i));
  const size_t bytes = static_cast<size_t>(count) * sizeof(float);
  if (Os_stdio_write(s.f, head, sizeof head) != sizeof head) return 1;
  if (Os_stdio_write(s.f, values, bytes) != bytes) return 1;
  FILE* f = s.f;
  s.f = nullptr;
  return Os_stdio_close(f) ? 0 : 1;
}

int32_t ML_weights_load(const char* path, float* buffer, int32_t capacity, int32_t* count_out) {
  if (!path || !buffer || capacity <= 0) return 1;
  Stream s(Os_stdio_open(path, "rb"));
  if (!s.f) return 1;
  uint32_t count = 0;
  if (!ReadHeader(s.f, &count) || count > static_cast<uint32_t>(capacity)) return 1;
  if (!ReadValues(s.f, buffer, count)) return 1;
  if (count_out) *count_out = static_cast<int32_t>(count);
  return 0;
}

int32_t ML_pack_load(VevuvezMLPack** pack_out, const char* path) {
  if (!pack_out || !path) return 1;
  *pack_out = nullptr;
  Stream s(Os_stdio_open(path, "rb"));
  if (!s.f) return 1;
  uint32_t count = 0;
  if (!ReadHeader(s.f, &count) || count > static_cast<uint32_t>(INT32_MAX)) return 1;
  // The file must hold every value it announces before any memory is asked
  // for: a 12-byte file must not be able to request gigabytes.
  if (!Os_stdio_seek(s.f, 0, SEEK_END)) return 1;
  const int64_t size = Os_stdio_tell(s.f);
  if (size < 0 || (size - kHeaderBytes) / static_cast<int64_t>(sizeof(float)) < static_cast<int64_t>(count)) return 1;
  if (!Os_stdio_seek(s.f, kHeaderBytes, SEEK_SET)) return 1;
  auto* pack = static_cast<VevuvezMLPack*>(ml_scratch_calloc(1, sizeof(VevuvezMLPack)));
  if (!pack) return 1;
  pack->values = static_cast<float*>(ml_scratch_alloc(static_cast<size_t>(count) * sizeof(float)));
  if (!pack->values || !ReadValues(s.f, pack->values, count)) {
    ML_pack_free(pack);
    return 1;
  }
  pack->count = count;
  *pack_out = pack;
  return 0;
}

int32_t ML_pack_count(const VevuvezMLPack* pack) { return pack ? static_cast<int32_t>(pack->count) : 0; }

float* ML_pack_data(const VevuvezMLPack* pack) { return pack ? pack->values : nullptr; }

void ML_pack_free(VevuvezMLPack* pack) {
  if (!pack) return;
  ml_scratch_free(pack->values);
  ml_scratch_free(pack);
}

}  // namespace brim
