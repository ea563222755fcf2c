// The PSD header walk: signature, sizes, the skipped sections, the single
// layer of the shape this library writes, and the composite's compression.
#include <cstring>
#include <stdexcept>

#include "image/psd/psd.h"

namespace brim {

namespace {
// Walks the file front to back and returns a PsdInfo whose pointers lead into the caller's buffer,
// so that buffer must outlive it. The fixed header is read by index after size checks. From there
// a ByteCursor steps through the sections, and every length is checked against the bytes left. A
// layer of another shape makes Psd_parse_layer_info return false, which leaves the composite to be
// used, while running out of bytes throws and fails the whole read.
constexpr uint32_t kPsdMaxSide = 30000;
// Two side limits give two messages: a side of 40000 exceeds the decode budget, while 31000 passes
// this limit and is then refused as invalid dimensions.
constexpr uint32_t kPsdBudgetSide = 32768;
constexpr uint32_t kPsdMaxChannels = 56;
constexpr uint64_t kPsdHeaderBytes = 26;

[[noreturn]] void Truncated() { throw std::runtime_error("truncated image"); }

inline uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The single layer as this library writes it: false for any other shape.
bool Psd_parse_layer_info(const uint8_t* data, uint64_t size, PsdInfo* info) {
  // info is written only after every check has passed, so returning false leaves it as it was.
  ByteCursor c{data, size};
  // The count is signed: 0xFFFF reads as -1 and is accepted, a plain 1 is not.
  if (static_cast<int16_t>(ByteCursor_read_u16(&c)) != -1 || info->color_mode != 3) return false;
  const int32_t top = static_cast<int32_t>(ByteCursor_read_u32(&c));
  const int32_t left = static_cast<int32_t>(ByteCursor_read_u32(&c));
  const int32_t bottom = static_cast<int32_t>(ByteCursor_read_u32(&c));
  const int32_t right = static_cast<int32_t>(ByteCursor_read_u32(&c));
  if (top != 0 || left != 0 || bottom != static_cast<int32_t>(info->height) ||
      right != static_cast<int32_t>(info->width))
    return false;
  if (ByteCursor_read_u16(&c) != 4) return false;
  int32_t ids[4];
  uint32_t lengths[4];
  bool seen[4] = {};
  for (int i = 0; i < 4; ++i) {
    ids[i] = static_cast<int16_t>(ByteCursor_read_u16(&c));
    // The length includes the 2-byte compression field, so the minimum of 2 keeps d[0], d[1] and
    // the later subtraction of 2 in range.
    lengths[i] = ByteCursor_read_u32(&c);
    if (ids[i] < -1 || ids[i] > 2 || lengths[i] < 2) return false;
    // Id -1 is alpha and goes to slot 3. Four records without a repeated slot must fill all four.
    const int slot = ids[i] < 0 ? 3 : ids[i];
    if (seen[slot]) return false;
    seen[slot] = true;
  }
  const uint8_t* blend = ByteCursor_take(&c, 12);
  if (std::memcmp(blend, "8BIMnorm", 8) != 0 || blend[8] != 255 || blend[9] != 0 || blend[10] != 0) return false;
  const uint32_t extra_size = ByteCursor_read_u32(&c);
  if (extra_size == 0) Truncated();
  ByteCursor extra{ByteCursor_take(&c, extra_size), extra_size};
  // Both lengths must be zero: a layer with mask data or blending ranges is not the accepted
  // shape.
  if (ByteCursor_read_u32(&extra) != 0 || ByteCursor_read_u32(&extra) != 0) return false;
  const uint32_t name_length = *ByteCursor_take(&extra, 1);
  ByteCursor_take(&extra, name_length);
  // The length byte and the name are padded together to a multiple of 4: a 5-letter name takes 6
  // bytes and needs 2 more. Anything beyond that padding refuses the layer.
  const uint64_t fill = (4 - (1 + name_length) % 4) % 4;
  if (extra.remaining != fill) return false;
  PsdLayerChannel channels[4];
  // Channel data follows in record order, not slot order, so it is collected by i and mapped
  // through ids at the end.
  for (int i = 0; i < 4; ++i) {
    const uint8_t* d = ByteCursor_take(&c, lengths[i]);
    const uint32_t compression = (uint32_t{d[0]} << 8) | d[1];
    if (compression > 1) return false;
    // The reader keeps one packed flag for all four channels, so they must agree.
    if (i > 0 && compression != channels[0].compression) return false;
    channels[i] = PsdLayerChannel{d + 2, lengths[i] - 2u, compression};
  }
  for (int i = 0; i < 4; ++i) info->layer[ids[i] < 0 ? 3 : ids[i]] = channels[i];
  return true;
}
}  // namespace

const uint8_t* ByteCursor_take(ByteCursor* cursor, uint64_t n) {
  // Comparing before moving means a huge n can't push the pointer past the end, and a throw leaves
  // the cursor unmoved.
  if (cursor->remaining < n) Truncated();
  const uint8_t* at = cursor->p;
  cursor->p += n;
  cursor->remaining -= n;
  return at;
}

uint16_t ByteCursor_read_u16(ByteCursor* cursor) {
  const uint8_t* p = ByteCursor_take(cursor, 2);
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t ByteCursor_read_u32(ByteCursor* cursor) { return Be32(ByteCursor_take(cursor, 4)); }

PsdInfo Psd_parse_header(const uint8_t* data, uint64_t size) {
  // Size checks are staged so that a short file with a wrong signature is reported as not a PSD,
  // not as truncated.
  if (size < 4) Truncated();
  if (std::memcmp(data, "8BPS", 4) != 0) throw std::runtime_error("expected a PSD file (PSB is not PSD)");
  if (size < 6) Truncated();
  if (data[4] != 0 || data[5] != 1) throw std::runtime_error("expected a PSD file (PSB is not PSD)");
  if (size < 12) Truncated();
  for (int i = 6; i < 12; ++i)
    if (data[i] != 0) throw std::runtime_error("invalid reserved header bytes");
  if (size < kPsdHeaderBytes) Truncated();
  PsdInfo info{};
  info.channels = (uint32_t{data[12]} << 8) | data[13];
  info.height = Be32(data + 14);
  info.width = Be32(data + 18);
  info.depth = (uint32_t{data[22]} << 8) | data[23];
  info.color_mode = (uint32_t{data[24]} << 8) | data[25];
  if (info.width == 0 || info.height == 0 || info.width > kPsdBudgetSide || info.height > kPsdBudgetSide ||
      uint64_t{info.width} * info.height > kImageDecodePixelBudget)
    throw std::runtime_error("image dimensions exceed decode budget");
  if (info.width > kPsdMaxSide || info.height > kPsdMaxSide || info.channels < 1 || info.channels > kPsdMaxChannels)
    throw std::runtime_error("invalid PSD dimensions or channels");
  if (info.depth != 8 && info.depth != 16 && info.depth != 32)
    throw std::runtime_error("PSD depth must be 8, 16 or 32");
  const uint32_t colour_channels = info.color_mode == 1 ? 1 : info.color_mode == 3 ? 3 : 0;
  if (colour_channels == 0 || info.channels < colour_channels)
    throw std::runtime_error("PSD requires RGB or grayscale composite data");

  ByteCursor c{data + kPsdHeaderBytes, size - kPsdHeaderBytes};
  // Each section is a length and its bytes; the length is read before the outer take runs.
  for (int section = 0; section < 2; ++section) ByteCursor_take(&c, ByteCursor_read_u32(&c));
  const uint32_t layers_size = ByteCursor_read_u32(&c);
  // The layer section gets its own cursor, so a bad length inside it can't reach the composite,
  // and c already stands behind it.
  ByteCursor layers{ByteCursor_take(&c, layers_size), layers_size};
  if (layers_size > 0 && layers_size < 4) Truncated();
  bool found = false;
  if (layers_size >= 4) {
    const uint32_t info_size = ByteCursor_read_u32(&layers);
    const uint8_t* layer_info = ByteCursor_take(&layers, info_size);
    if (info_size != 0) found = Psd_parse_layer_info(layer_info, info_size, &info);
    ByteCursor_take(&layers, ByteCursor_read_u32(&layers));
    // At depth 16 or 32 the layer may sit in a tagged block instead. At depth 8 blocks are only
    // stepped over.
    const char* wanted = info.depth == 16 ? "8BIMLr16" : info.depth == 32 ? "8BIMLr32" : nullptr;
    while (layers.remaining >= 12 && !found) {
      const uint8_t* key = ByteCursor_take(&layers, 8);
      const uint32_t block_size = ByteCursor_read_u32(&layers);
      const uint8_t* block = ByteCursor_take(&layers, block_size);
      if (wanted && std::memcmp(key, wanted, 8) == 0) found = Psd_parse_layer_info(block, block_size, &info);
      // Blocks are padded to 4 bytes: a size of 10 skips 2 more.
      ByteCursor_take(&layers, (4 - block_size % 4) % 4);
    }
  }
  if (!found)
    for (PsdLayerChannel& l : info.layer) l = PsdLayerChannel{};
  info.compression = ByteCursor_read_u16(&c);
  if (info.compression > 3) throw std::runtime_error("unsupported PSD compression");
  info.image_data = c.p;
  info.image_size = c.remaining;
  return info;
}

}  // namespace brim
