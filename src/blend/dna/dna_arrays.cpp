#include <cstdint>

#include "blend/dna/dna.h"
#include "blend/views/views.h"

namespace brim_blend {
namespace {

template <class T>
bool read_elements(const BlendFile* file, const View& view, uint64_t n, uint64_t k, DnaArray<T>* array) {
  if (!view.valid() || !file) return false;
  uint64_t total = 0, bytes = 0;
  if (__builtin_mul_overflow(n, k, &total) || __builtin_mul_overflow(total, sizeof(T), &bytes)) return false;
  if (view.size < bytes) return false;
  // Swapped bytes, and elements a crafted file did not align, are copied.
  if (file->big_endian || reinterpret_cast<uintptr_t>(view.data) % alignof(T) != 0) {
    std::vector<T> copy;
    try {
      copy.resize(static_cast<size_t>(total));
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!BlendFile_copy_array(file, view, 0, copy.data(), sizeof(T), total)) return false;
    DnaArray_adopt(array, std::move(copy));
    return true;
  }
  BlendFile_note_access(file, view.block, sizeof(T));
  array->owned.clear();
  array->data = reinterpret_cast<const T*>(view.data);
  array->count = total;
  return true;
}

template <class T>
void adopt(DnaArray<T>* array, std::vector<T>&& values) {
  array->owned = std::move(values);
  array->count = array->owned.size();
  array->data = array->owned.empty() ? nullptr : array->owned.data();
}

}  // namespace

void BlendFile_note_access(const BlendFile* file, uint32_t block, uint32_t width) {
  if (!file || block == kBlendNoBlock || file->access_log.empty()) return;
  std::lock_guard<std::mutex> lock(file->access_mutex);
  if (block < file->access_log.size()) file->access_log[block] = static_cast<uint8_t>(width);
}

void DnaArray_adopt(DnaBytes* array, std::vector<uint8_t>&& values) { adopt(array, std::move(values)); }
void DnaArray_adopt(DnaShorts* array, std::vector<uint16_t>&& values) { adopt(array, std::move(values)); }
void DnaArray_adopt(DnaWords* array, std::vector<uint32_t>&& values) { adopt(array, std::move(values)); }

bool BlendImport_read_bytes(BlendImporter*, const BlendFile* file, const View& view, uint64_t n, uint64_t k,
                            DnaBytes* array) {
  // One-byte elements need no swap, yet a big-endian file still gets a copy,
  // so that every array of such a file is owned alike.
  return read_elements(file, view, n, k, array);
}

bool BlendImport_read_shorts(BlendImporter*, const BlendFile* file, const View& view, uint64_t n, uint64_t k,
                             DnaShorts* array) {
  return read_elements(file, view, n, k, array);
}

bool BlendImport_read_words(BlendImporter*, const BlendFile* file, const View& view, uint64_t n, uint64_t k,
                            DnaWords* array) {
  return read_elements(file, view, n, k, array);
}

}  // namespace brim_blend
