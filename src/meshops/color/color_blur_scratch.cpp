// The per-thread second buffer of the channel blurs.
#include "meshops/color/color.h"
#include "runtime/heap/heap.h"
#include "runtime/os/os.h"

namespace brim {

namespace {

struct BlurScratch {
  float* buffer = nullptr;
  uint64_t stride = 0;     // floats per channel
  uint32_t channels = 0;   // channels the buffer holds
  ~BlurScratch() { Heap_free(buffer); }
};

}  // namespace

int32_t MeshOps_blur_scratch(uint64_t length, uint32_t channels, float* out[4]) {
  if (channels < 1 || channels > 4) return 0;
  BlurScratch* s = OsThreadObject<BlurScratch>::get();
  const bool fits = s->buffer && s->stride >= length && s->channels >= channels;
  if (!fits) {
    // The old contents are not needed, so no copy: free, then allocate.
    Heap_free(s->buffer);
    s->buffer = static_cast<float*>(Heap_alloc_array(length * channels, sizeof(float)));
    if (!s->buffer) {
      s->stride = 0;
      s->channels = 0;
      return 0;
    }
    s->stride = length;
    s->channels = channels;
  }
  for (uint32_t i = 0; i < 4; ++i) out[i] = i < channels ? s->buffer + i * s->stride : nullptr;
  return 1;
}

}  // namespace brim
