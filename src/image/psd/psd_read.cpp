// The PSD reader: row tables over the mapped file, rows decoded in parallel
// straight from it (ZIP composites inflated first), then the white matte
// of a composite with alpha undone.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "image/png/png.h"
#include "image/psd/psd.h"
#include "runtime/fileio/fileio.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
// Psd_decode turns each storage form into a RowTable, one pointer per channel row, so a single
// parallel loop can convert them all to float planes. The pointers lead into the file bytes or the
// inflated buffer, and both must live until that loop ends. Every row has its own destination, so
// the tasks share only the failed flag for writing. Errors travel as exceptions up to
// Image_read_psd_memory, which frees the image and sets the error text.
constexpr uint64_t kPsdRowBudgetBytes = uint64_t{1} << 32;
constexpr uint64_t kPsdRowGrainBytes = 65536;
constexpr uint64_t kPsdUnmatteGrain = 8192;

inline uint32_t Be16(const uint8_t* p) { return (uint32_t{p[0]} << 8) | p[1]; }

// Where each stored row starts and how many bytes it takes.
struct RowTable {
  // Rows lie channel after channel: row y of channel ch is entry ch * height + y.
  std::vector<const uint8_t*> start;
  std::vector<uint32_t> size;  // PackBits only
  bool packed = false;
};

// PackBits rows: a u16 count per row, then the rows back to back.
void Packed_rows(const uint8_t* data, uint64_t size, uint64_t rows, RowTable* table, const char* short_table,
                 const char* short_row) {
  // This also guarantees that at starts no higher than size, so size - at below can't wrap; the
  // check on n keeps it so.
  if (size < 2 * rows) throw std::runtime_error(short_table);
  table->packed = true;
  table->start.resize(rows);
  table->size.resize(rows);
  uint64_t at = 2 * rows;
  for (uint64_t r = 0; r < rows; ++r) {
    const uint32_t n = Be16(data + 2 * r);
    if (n > size - at) throw std::runtime_error(short_row);
    table->start[r] = data + at;
    table->size[r] = n;
    at += n;
  }
}

// Does no bounds check: the caller must have made sure that rows * row_bytes bytes are there.
void Raw_rows(const uint8_t* data, uint64_t rows, uint64_t row_bytes, RowTable* table) {
  table->start.resize(rows);
  for (uint64_t r = 0; r < rows; ++r) table->start[r] = data + r * row_bytes;
}

// Unpacks one PackBits row into exactly `length` bytes; false when the
// input or the output runs out or the row ends short.
bool PackBits_decode(const uint8_t* in, uint64_t in_size, uint8_t* out, uint64_t length) {
  uint64_t i = 0, o = 0;
  // Stops once the output is full, so input bytes left over in the row are ignored.
  while (o < length) {
    if (i >= in_size) return false;
    const int8_t header = static_cast<int8_t>(in[i++]);
    // -128 is a no-op that takes no data byte.
    if (header == -128) continue;
    if (header < 0) {
      // A header of -3 repeats the next byte 4 times; the largest run is 128.
      const uint64_t n = 1 - static_cast<int64_t>(header);
      if (i >= in_size || n > length - o) return false;
      std::memset(out + o, in[i++], n);
      o += n;
    } else {
      // A header of 2 copies the next 3 bytes as they are.
      const uint64_t n = static_cast<uint64_t>(header) + 1;
      if (n > in_size - i || n > length - o) return false;
      std::memcpy(out + o, in + i, n);
      i += n;
      o += n;
    }
  }
  return true;
}

// Undoes the ZIP predictor in place, row by row.
void Unpredict(uint8_t* rows, uint64_t count, uint64_t row_bytes, uint32_t width, uint32_t depth) {
  std::vector<uint8_t> planes(depth == 32 ? row_bytes : 0);
  for (uint64_t r = 0; r < count; ++r) {
    uint8_t* row = rows + r * row_bytes;
    if (depth == 16) {
      // 16-bit samples are summed as whole big-endian values modulo 65536, so carries cross the
      // byte boundary: 0x00FF then a difference of 0x0002 gives 0x0101.
      uint32_t sum = 0;
      for (uint32_t x = 0; x < width; ++x) {
        sum = (sum + Be16(row + 2 * x)) & 0xFFFFu;
        row[2 * x] = static_cast<uint8_t>(sum >> 8);
        row[2 * x + 1] = static_cast<uint8_t>(sum);
      }
      continue;
    }
    // Depths 8 and 32 are summed byte by byte modulo 256. At 32 the sum runs on across all four
    // byte planes, so it must finish before they are interleaved.
    for (uint64_t i = 1; i < row_bytes; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - 1]);
    if (depth == 32) {
      // Byte plane k holds byte k of every sample, most significant first.
      std::memcpy(planes.data(), row, row_bytes);
      for (uint32_t x = 0; x < width; ++x)
        for (uint32_t k = 0; k < 4; ++k) row[4 * x + k] = planes[uint64_t{k} * width + x];
    }
  }
}

inline float Sample(const uint8_t* p, uint32_t depth) {
  if (depth == 8) return static_cast<float>(*p) * kImageU8Scale;
  if (depth == 16) return static_cast<float>(Be16(p)) * kImageU16Scale;
  // 32-bit samples are big-endian floats taken bit for bit, without scaling or clamping.
  const uint32_t bits = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}
}  // namespace

void Image_unmatte_white_range(void* ctx, uint32_t, uint64_t lo, uint64_t hi) {
  Image* image = static_cast<Image*>(ctx);
  float* planes[3] = {image->rgb.x.data, image->rgb.y.data, image->rgb.z.data};
  const float* alpha = image->alpha.data;
  for (uint64_t i = lo; i < hi; ++i) {
    const float a = alpha[i];
    // Written as a negated test so that a NaN alpha is skipped too, along with zero and negative
    // ones.
    if (!(a > 0.0f)) continue;
    // With alpha 0.5, a stored 0.75 becomes (0.5 + 0.75 - 1) / 0.5 = 0.5, the colour that gives
    // 0.75 over white.
    for (float* p : planes) p[i] = (a + p[i] - 1.0f) / a;
  }
}

int Psd_decode(const uint8_t* data, uint64_t size, Image* image) {
  if (!data || !image) throw std::runtime_error("null image");
  const PsdInfo info = Psd_parse_header(data, size);
  // The header walk fills all four layer slots or none, so the first one answers for all.
  const bool from_layer = info.layer[0].data != nullptr;
  const uint64_t width = info.width, height = info.height;
  // Counts every channel of the composite, even those not decoded, because the PackBits table and
  // the raw data cover them all.
  const uint64_t rows = height * info.channels;
  const uint64_t row_bytes = width * info.depth / 8;
  if (rows * row_bytes > kPsdRowBudgetBytes) throw std::runtime_error("PSD exceeds decode budget");
  const uint32_t colour = info.color_mode == 1 ? 1 : 3;

  RowTable table;
  ImageByteBuffer inflated{};
  // Frees the inflated buffer on every way out, including the throws below.
  struct Release {
    ImageByteBuffer* b;
    ~Release() { ImageByteBuffer_free(b); }
  } release{&inflated};
  uint32_t used_channels;
  if (from_layer) {
    // The composite's pixels aren't used here, but a PackBits or raw one that is cut short still
    // fails the file. The table built for that check is then dropped.
    if (info.compression == 1) {
      Packed_rows(info.image_data, info.image_size, rows, &table, "truncated PSD preview row table",
                  "truncated PSD preview row");
    } else if (info.compression == 0 && info.image_size < rows * row_bytes) {
      throw std::runtime_error("truncated PSD preview");
    }
    table = RowTable{};
    const uint32_t compression = info.layer[0].compression;
    table.start.resize(4 * height);
    table.size.resize(4 * height);
    table.packed = compression == 1;
    for (uint32_t ch = 0; ch < 4; ++ch) {
      const PsdLayerChannel& l = info.layer[ch];
      if (!l.data || l.compression != compression) throw std::runtime_error("inconsistent PSD raster channels");
      RowTable one;
      if (table.packed) {
        Packed_rows(l.data, l.size, height, &one, "truncated PSD layer row table", "truncated PSD layer row");
      } else {
        if (l.size < height * row_bytes) throw std::runtime_error("truncated PSD layer pixels");
        Raw_rows(l.data, height, row_bytes, &one);
      }
      std::copy(one.start.begin(), one.start.end(), table.start.begin() + ch * height);
      if (table.packed) std::copy(one.size.begin(), one.size.end(), table.size.begin() + ch * height);
    }
    used_channels = 4;
  } else {
    if (info.compression == 1) {
      Packed_rows(info.image_data, info.image_size, rows, &table, "truncated PSD row table",
                  "truncated PSD PackBits row");
    } else if (info.compression >= 2) {
      if (!Png_inflate(info.image_data, info.image_size, rows * row_bytes, &inflated))
        throw std::runtime_error("invalid PSD ZIP stream");
      // Must run before the rows are sampled; the prediction starts afresh on each row of each
      // channel.
      if (info.compression == 3) Unpredict(inflated.data, rows, row_bytes, info.width, info.depth);
      Raw_rows(inflated.data, rows, row_bytes, &table);
    } else {
      if (info.image_size < rows * row_bytes) throw std::runtime_error("truncated PSD pixels");
      Raw_rows(info.image_data, rows, row_bytes, &table);
    }
    // Colour plus at most one alpha: an RGB file with 5 channels decodes 4, and the rest are
    // ignored.
    used_channels = std::min(info.channels, colour + 1);
  }

  const float black[3] = {0.0f, 0.0f, 0.0f};
  if (!Image_resize(image, info.width, info.height, black, 1.0f))
    throw std::runtime_error("image allocation failed");
  float* planes[4] = {image->rgb.x.data, image->rgb.y.data, image->rgb.z.data, image->alpha.data};
  const bool grey = colour == 1;
  std::atomic<bool> failed{false};
  // About 64 KiB of samples per task: rows of 4000 bytes go 16 at a time, and rows over 65536
  // bytes one at a time.
  const uint64_t grain = std::max<uint64_t>(1, kPsdRowGrainBytes / std::max<uint64_t>(row_bytes, 1));
  Parallel_for(0, uint64_t{used_channels} * height, grain, [&](uint32_t, uint64_t lo, uint64_t hi) {
    std::vector<uint8_t> scratch;
    try {
      if (table.packed) scratch.resize(row_bytes);
      for (uint64_t r = lo; r < hi; ++r) {
        // With height 100, r = 250 is row 50 of channel 2.
        const uint64_t ch = r / height, y = r % height;
        const uint8_t* row = table.start[r];
        if (table.packed) {
          if (!PackBits_decode(row, table.size[r], scratch.data(), row_bytes)) {
            // Relaxed order is enough, since the flag guards no other data and is read after the
            // loop. The remaining rows still decode, but the whole result is then refused.
            failed.store(true, std::memory_order_relaxed);
            continue;
          }
          row = scratch.data();
        }
        const uint32_t step = info.depth / 8;
        // The channel after the colours is alpha, so in a grey file channel 1 goes to plane 3, not
        // to green.
        float* dst = planes[ch == colour ? 3 : ch] + y * width;
        for (uint64_t x = 0; x < width; ++x) dst[x] = Sample(row + x * step, info.depth);
        // Grey fills green and blue from the red row just written; the alpha row must not be
        // copied.
        if (grey && ch == 0) {
          std::memcpy(planes[1] + y * width, dst, width * sizeof(float));
          std::memcpy(planes[2] + y * width, dst, width * sizeof(float));
        }
      }
    } catch (...) {
      failed.store(true, std::memory_order_relaxed);
    }
  });
  if (failed.load()) throw std::runtime_error("invalid PSD PackBits stream");
  // Layer colour is already straight, so only a composite with alpha needs this. It waits for the
  // whole row loop because a pixel's colour and alpha are decoded in different tasks.
  if (!from_layer && info.channels > colour)
    Parallel_for(0, width * height, kPsdUnmatteGrain, Image_unmatte_white_range, image);
  image->channels = from_layer ? 4 : std::min(info.channels, colour + 1);
  image->bits = info.depth;
  return 1;
}

int Image_read_psd_memory(const uint8_t* data, uint64_t size, Image* image) {
  try {
    return Psd_decode(data, size, image);
  } catch (const std::exception& e) {
    // A failure may come after the planes were resized and partly filled, so the image is released
    // instead of being left half decoded.
    Image_free(image);
    return Image_set_exception_error("Image_read_psd", e);
  }
}

int Image_read_psd(const char* path, Image* image) {
  BrimFileMap map;
  BrimFileIO_map_init(&map);
  if (!path || !BrimFileIO_map_readonly(path, &map)) {
    Image_free(image);
    return Image_set_exception_error("Image_read_psd", std::runtime_error("cannot open image"));
  }
  // An empty file maps to no data at all; it is a truncated header, not a null one.
  static const uint8_t kNothing = 0;
  const uint8_t* bytes = map.data ? reinterpret_cast<const uint8_t*>(map.data) : &kNothing;
  const int ok = Image_read_psd_memory(bytes, map.size, image);
  // The mapping must stay until decoding is over, as the row tables point into it. Decode errors
  // come back as 0, not as exceptions, so this line is reached for them too.
  BrimFileIO_unmap(&map);
  return ok;
}

}  // namespace brim
