// The PSD writer: one pass of straight rows for the layer, one of rows
// matted over white for the composite, each row packed or copied into a
// fixed slot on the pool, then the file assembled in channel order.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "image/psd/psd.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
// Turns a PixelSource into the bytes of a whole PSD file held in memory. Psd_encode first learns
// whether the source is opaque, which fixes the channel count and whether a layer is written at
// all, then picks one row format for the whole file. Encode_pass fills a PsdRows in parallel, and
// Layer_info and the final assembly read the rows back in order on one thread. Slot size, channel
// count and the packed flag must be the same for a pass and for the code that reads its rows.
constexpr uint32_t kPsdWriteMaxSide = 30000;
constexpr uint64_t kPsdRasterBudget = 0x7FFFFFFF;
// Packed row sizes are stored with Put16, so a row whose worst case passes 65535 bytes is not
// packed. At 16 bits the widest row still fits: 60000 bytes plus 469 is 60469.
constexpr uint64_t kPsdSlotLimit = 65535;
constexpr uint64_t kPsdRowGrainBytes = 65536;
constexpr uint32_t kPsdSampleRows = 8;
constexpr uint32_t kPsdSampleWidth = 256;
constexpr uint64_t kPsdPackRun = 128;

inline uint32_t Quantise(float v, uint32_t max) {
  // The negated test also sends NaN to 0, so it never reaches the integer cast. Between the ends
  // the result rounds to nearest: 0.5 with max 255 is 127.5 + 0.5, giving 128.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return max;
  return static_cast<uint32_t>(v * static_cast<float>(max) + 0.5f);
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
void Set32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Samples x0 .. x0 + count - 1 of channel ch at image row y as stored
// bytes; matte puts the colour over white by its alpha.
void Encode_samples(const PixelSource& s, uint32_t depth, uint32_t ch, uint32_t y, uint32_t x0, uint32_t count,
                    bool matte, uint8_t* out) {
  const bool bytes_in = s.type == kPixelU8 && depth == 8;
  // Only the three colour channels are matted; alpha is stored as it is in both passes.
  const bool matted = matte && ch < 3;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t x = x0 + i;
    if (bytes_in) {
      uint32_t c = PixelSource_byte(s, ch, x, y);
      if (matted) {
        const uint32_t a = PixelSource_byte(s, 3, x, y);
        // Adding 127 rounds the division: c = 200 with a = 128 gives 25727 / 255 = 100, then 100 +
        // 127 = 227. Alpha 0 skips the blend, so a fully transparent pixel keeps its straight
        // colour where the formula would give 255.
        if (a != 0) c = (c * a + 127) / 255 + 255 - a;
      }
      out[i] = static_cast<uint8_t>(c);
      continue;
    }
    const float v = PixelSource_sample(s, ch, x, y);
    if (depth == 32) {
      // Float output is neither clamped nor rounded, so samples below 0 or above 1 survive.
      float f = v;
      if (matted) {
        const float a = PixelSource_sample(s, 3, x, y);
        if (a != 0.0f) f = v * a + (1.0f - a);
      }
      uint32_t bits;
      std::memcpy(&bits, &f, sizeof bits);
      Set32(out + 4 * uint64_t{i}, bits);
      continue;
    }
    const uint32_t max = depth == 8 ? 255 : 65535;
    uint32_t l = Quantise(v, max);
    if (matted) {
      const uint32_t o = Quantise(PixelSource_sample(s, 3, x, y), max);
      // Colour and alpha are both quantised before the blend, so it works on the same integers
      // that are stored. Adding max before subtracting o keeps the unsigned sum from passing below
      // zero.
      if (o != 0) l = max + (l * uint64_t{o} + max / 2) / max - o;
    }
    if (depth == 8) {
      out[i] = static_cast<uint8_t>(l);
    } else {
      out[2 * uint64_t{i}] = static_cast<uint8_t>(l >> 8);
      out[2 * uint64_t{i} + 1] = static_cast<uint8_t>(l);
    }
  }
}

// Every row of one pass in its slot, with its stored size.
struct PsdRows {
  std::vector<uint8_t> slots;
  std::vector<uint32_t> sizes;
};

// Row r belongs to channel r / height and image row r % height, and owns the bytes from r * slot
// on. Since a worker touches only its own rows' slots and sizes, no locking is needed. The slot
// must hold the worst case of a packed row, or row_bytes when unpacked.
void Encode_pass(const PixelSource& s, uint32_t depth, uint32_t channels, bool packed, uint64_t slot, bool matte,
                 const char* failure, PsdRows* rows) {
  const uint64_t height = s.height, row_bytes = uint64_t{s.width} * depth / 8;
  const uint64_t count = uint64_t{channels} * height;
  rows->slots.assign(count * slot, 0);
  rows->sizes.assign(count, 0);
  std::atomic<bool> failed{false};
  // Rows are grouped into chunks of about 64 KiB: 1000-byte rows go 65 at a time, and rows above
  // 65536 bytes go singly. row_bytes is a divisor here, so the width must not be zero.
  const uint64_t grain = std::max<uint64_t>(1, kPsdRowGrainBytes / row_bytes);
  Parallel_for(0, count, grain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    try {
      // The scratch row is needed only for packing; unpacked rows are encoded straight into their
      // slot. Its allocation may throw, so it sits inside the try.
      std::vector<uint8_t> raw(packed ? row_bytes : 0);
      for (uint64_t r = lo; r < hi; ++r) {
        const uint32_t ch = static_cast<uint32_t>(r / height), y = static_cast<uint32_t>(r % height);
        uint8_t* dst = rows->slots.data() + r * slot;
        if (packed) {
          Encode_samples(s, depth, ch, y, 0, s.width, matte, raw.data());
          rows->sizes[r] = static_cast<uint32_t>(PackBits_encode(raw.data(), row_bytes, dst));
        } else {
          Encode_samples(s, depth, ch, y, 0, s.width, matte, dst);
          rows->sizes[r] = static_cast<uint32_t>(row_bytes);
        }
      }
    } catch (...) {
      // An exception is reduced to a flag here and raised again on the calling thread once the
      // loop is over, with the text the caller chose.
      failed.store(true, std::memory_order_relaxed);
    }
  });
  if (failed.load()) throw std::runtime_error(failure);
}

// Copies only the used bytes of each slot, so the slack behind a packed row never reaches the
// file.
void Append_rows(std::vector<uint8_t>& out, const PsdRows& rows, uint64_t first, uint64_t count, uint64_t slot) {
  for (uint64_t r = first; r < first + count; ++r) {
    const uint8_t* p = rows.slots.data() + r * slot;
    out.insert(out.end(), p, p + rows.sizes[r]);
  }
}

// The layer info of the single layer (its length made even).
std::vector<uint8_t> Layer_info(const PixelSource& s, const PsdRows& rows, bool packed, uint64_t slot) {
  const uint64_t height = s.height;
  std::vector<uint8_t> out;
  Put16(out, 0xFFFF);  // -1: the first alpha channel is the merged transparency
  // The layer's rectangle as top, left, bottom and right: it covers the whole canvas.
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, s.height);
  Put32(out, s.width);
  Put16(out, 4);
  static constexpr int16_t kIds[4] = {0, 1, 2, -1};
  // Rows are read for four channels, so they must come from a pass made with channels = 4.
  for (uint32_t ch = 0; ch < 4; ++ch) {
    // A channel's length covers its 2-byte compression code, the 2-byte size of each row when
    // packed, and the row data. With 100 packed rows that is 202 bytes plus the rows.
    uint64_t length = 2 + (packed ? 2 * height : 0);
    for (uint64_t r = ch * height; r < (ch + 1) * height; ++r) length += rows.sizes[r];
    Put16(out, static_cast<uint16_t>(kIds[ch]));
    Put32(out, static_cast<uint32_t>(length));
  }
  const uint8_t blend[12] = {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm', 255, 0, 0, 0};
  out.insert(out.end(), blend, blend + 12);
  // The 16 bytes that follow are an empty mask (4), empty blending ranges (4) and the name (8): a
  // length byte and five letters, padded to a multiple of four.
  Put32(out, 16);
  Put32(out, 0);
  Put32(out, 0);
  const uint8_t name[8] = {5, 'I', 'm', 'a', 'g', 'e', 0, 0};
  out.insert(out.end(), name, name + 8);
  for (uint32_t ch = 0; ch < 4; ++ch) {
    // Each layer channel carries its own compression code and size table, unlike the composite,
    // which has one of each for all channels.
    Put16(out, packed ? 1 : 0);
    if (packed)
      for (uint64_t r = ch * height; r < (ch + 1) * height; ++r) Put16(out, rows.sizes[r]);
    Append_rows(out, rows, ch * height, height, slot);
  }
  if (out.size() % 2) out.push_back(0);
  return out;
}

// Decides between a three-channel file without a layer and a four-channel file with one. Float
// alpha must equal 1 exactly, so NaN or a value above 1 also counts as not opaque.
bool Source_opaque(const PixelSource& s) {
  if (!s.alpha) return true;
  std::atomic<bool> opaque{true};
  Parallel_for(0, s.height, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    // The shared flag lets the other workers stop at their next row once one has found a
    // translucent pixel.
    for (uint64_t y = lo; y < hi && opaque.load(std::memory_order_relaxed); ++y)
      for (uint32_t x = 0; x < s.width; ++x) {
        const bool one = s.type == kPixelU8 ? PixelSource_byte(s, 3, x, static_cast<uint32_t>(y)) == 255
                                            : PixelSource_sample(s, 3, x, static_cast<uint32_t>(y)) == 1.0f;
        if (!one) {
          opaque.store(false, std::memory_order_relaxed);
          break;
        }
      }
  });
  return opaque.load();
}
}  // namespace

// The output needs room for length plus one byte per started 128 bytes, the cost of a row with no
// runs. Bytes 9 9 9 1 2 2 3 become 254 9 for the run, then 3 1 2 2 3 for the literal. An empty row
// gives 0 bytes.
uint64_t PackBits_encode(const uint8_t* row, uint64_t length, uint8_t* out) {
  uint64_t p = 0, o = 0;
  const auto run_at = [&](uint64_t i) {
    uint64_t n = 1;
    while (i + n < length && n < kPsdPackRun && row[i + n] == row[i]) ++n;
    return n;
  };
  while (p < length) {
    const uint64_t run = run_at(p);
    if (run >= 3) {
      // A run's header is 1 - run as a signed byte: 5 gives -4, stored as 252, and the longest
      // run, 128, gives -127, stored as 129.
      out[o++] = static_cast<uint8_t>(1 - static_cast<int64_t>(run));
      out[o++] = row[p];
      p += run;
      continue;
    }
    uint64_t n = 0;
    while (p + n < length && n < kPsdPackRun) {
      // Only a run of three or more ends a literal. A pair would take two bytes as a run as well,
      // and splitting the literal for it could add a header.
      if (n > 0 && run_at(p + n) >= 3) break;
      ++n;
    }
    out[o++] = static_cast<uint8_t>(n - 1);
    std::memcpy(out + o, row + p, n);
    o += n;
    p += n;
  }
  return o;
}

// Estimates the gain from at most 8 rows of at most 256 samples per channel. It measures the
// straight rows only, and its answer also governs the matted pass.
bool Psd_rle_pays_off(const PixelSource& s, int32_t depth, uint32_t channels) {
  if (depth == 32) return false;
  const uint32_t samples = std::min(s.height, kPsdSampleRows);
  const uint32_t q = std::min(s.width, kPsdSampleWidth);
  const uint64_t raw_bytes = uint64_t{q} * depth / 8;
  std::vector<uint8_t> raw(raw_bytes), packed(raw_bytes + (raw_bytes + 127) / 128);
  uint64_t packed_total = 0, raw_total = 0;
  for (uint32_t i = 0; i < samples; ++i) {
    // Rows spread from first to last while the window slides from left to right. For 1000 x 100
    // pixels, y runs 0, 14, 28 up to 99 and x0 runs 0, 106 up to 744.
    const uint32_t y = samples > 1 ? static_cast<uint32_t>(uint64_t{s.height - 1} * i / (samples - 1)) : 0;
    const uint32_t x0 = samples > 1 ? static_cast<uint32_t>(uint64_t{s.width - q} * i / (samples - 1)) : 0;
    for (uint32_t ch = 0; ch < channels; ++ch) {
      Encode_samples(s, static_cast<uint32_t>(depth), ch, y, x0, q, false, raw.data());
      // The extra 2 is the row's entry in the size table.
      packed_total += PackBits_encode(raw.data(), raw_bytes, packed.data()) + 2;
      raw_total += raw_bytes;
    }
  }
  // Packing must save more than 5 percent: of 6144 raw bytes, 5836 packed ones pass and 5837 do
  // not.
  return packed_total * 20 < raw_total * 19;
}

std::vector<uint8_t> Psd_encode(const PixelSource& s, int32_t depth_in) {
  if (depth_in != 8 && depth_in != 16 && depth_in != 32) throw std::runtime_error("PSD depth must be 8, 16 or 32");
  const uint32_t depth = static_cast<uint32_t>(depth_in);
  if (s.width > kPsdWriteMaxSide || s.height > kPsdWriteMaxSide)
    throw std::runtime_error("PSD dimensions exceed 30000");
  // The opacity scan comes before the budget check because the bytes per pixel depend on it.
  const bool opaque = Source_opaque(s);
  const uint32_t channels = opaque ? 3 : 4;
  // An opaque file stores three channels once, any other stores four channels twice, hence 3 or 8
  // samples per pixel. At depth 8 with alpha the limit is 268435455 pixels.
  if (kPsdRasterBudget / ((opaque ? 3 : 8) * depth / 8) < uint64_t{s.width} * s.height)
    throw std::runtime_error("PSD exceeds 2 GiB raster budget");
  const uint64_t row_bytes = uint64_t{s.width} * depth / 8;
  const uint64_t packed_slot = row_bytes + (row_bytes + 127) / 128;
  const bool packed = packed_slot <= kPsdSlotLimit && Psd_rle_pays_off(s, depth_in, channels);
  const uint64_t slot = packed ? packed_slot : row_bytes;
  const uint64_t height = s.height;

  PsdRows straight;
  Encode_pass(s, depth, channels, packed, slot, false, "PSD row encoding failed", &straight);
  std::vector<uint8_t> layers;
  PsdRows matted;
  if (!opaque) {
    const std::vector<uint8_t> info = Layer_info(s, straight, packed, slot);
    if (depth == 8) {
      // At depth 8 the layer info sits directly in the section, followed by a zero length for the
      // global mask.
      Put32(layers, static_cast<uint32_t>(info.size()));
      layers.insert(layers.end(), info.begin(), info.end());
      Put32(layers, 0);
    } else {
      // Deeper files leave the plain layer info and the global mask empty and carry the same info
      // in a tagged block, whose key names the depth.
      Put32(layers, 0);
      Put32(layers, 0);
      const char* key = depth == 16 ? "8BIMLr16" : "8BIMLr32";
      layers.insert(layers.end(), key, key + 8);
      Put32(layers, static_cast<uint32_t>(info.size()));
      layers.insert(layers.end(), info.begin(), info.end());
      while (layers.size() % 4) layers.push_back(0);
    }
    Encode_pass(s, depth, channels, packed, slot, true, "PSD preview encoding failed", &matted);
  }
  // An opaque image looks the same over white, so its single pass serves as the composite and
  // matted stays empty.
  const PsdRows& composite = opaque ? straight : matted;

  std::vector<uint8_t> out;
  const uint8_t signature[12] = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  out.insert(out.end(), signature, signature + 12);
  Put16(out, channels);
  Put32(out, s.height);
  Put32(out, s.width);
  Put16(out, depth);
  // Colour mode 3 is RGB. The two zero lengths after the header are the empty colour mode data and
  // image resources; the layer section's length is also 0 for an opaque image.
  Put16(out, 3);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, static_cast<uint32_t>(layers.size()));
  out.insert(out.end(), layers.begin(), layers.end());
  Put16(out, packed ? 1 : 0);
  const uint64_t rows = uint64_t{channels} * height;
  // The sizes of all rows in all channels come first, then all the row data.
  if (packed)
    for (uint64_t r = 0; r < rows; ++r) Put16(out, composite.sizes[r]);
  Append_rows(out, composite, 0, rows, slot);
  return out;
}

int Image_write_psd(const Image* image, const char* path, uint32_t bits) {
  // The bit depth is checked in Psd_encode, not here; a value too large for int32_t turns negative
  // and is refused there as well.
  return PixelSource_write_file(
      "Image_write_psd", path, [&] { return PixelSource_from_image(image); },
      [&](const PixelSource& s) { return Psd_encode(s, static_cast<int32_t>(bits)); });
}

int Image_write_psd_pixels(const char* path, const void* pixels, uint32_t width, uint32_t height, uint32_t layout,
                           uint32_t type, int32_t flip, uint32_t bits) {
  return PixelSource_write_file(
      "Image_write_psd", path, [&] { return PixelSource_from_pixels(pixels, width, height, layout, type, flip != 0); },
      [&](const PixelSource& s) { return Psd_encode(s, static_cast<int32_t>(bits)); });
}

}  // namespace brim
