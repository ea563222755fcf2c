// The EXR writer: a fixed header, then 16-row ZIP chunks made one per task
// (byte halves split, predictor, deflate at level 1, kept raw when that
// does not shrink them) and laid out behind their offset table.
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "image/exr/exr.h"
#include "runtime/parallel/parallel.h"

namespace brim {

namespace {
// The format's ZIP compression groups 16 scanlines per chunk, so this value is tied to the kExrZip
// written in the header.
constexpr uint32_t kExrChunkRows = 16;
constexpr int kExrZipLevel = 1;
// Channel order of the file (alphabetical) as PixelSource channels.
constexpr uint32_t kExrWriteOrder[4] = {3, 2, 1, 0};
// Must stay parallel to kExrWriteOrder: the header lists the names in this order and Encode_chunk
// writes the samples in the other's, so changing one alone would swap colours.
constexpr const char* kExrWriteNames[4] = {"A", "B", "G", "R"};

// Appends v low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put_float(std::vector<uint8_t>& out, float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  Put32(out, b);
}
// An attribute is its name and type, each with the terminating zero (hence strlen + 1), then the
// byte count of the value and the value itself.
void Attribute(std::vector<uint8_t>& out, const char* name, const char* type, const std::vector<uint8_t>& value) {
  out.insert(out.end(), name, name + std::strlen(name) + 1);
  out.insert(out.end(), type, type + std::strlen(type) + 1);
  Put32(out, static_cast<uint32_t>(value.size()));
  out.insert(out.end(), value.begin(), value.end());
}

// Both sides must be at least 1, because the windows store width - 1 and height - 1.
std::vector<uint8_t> Header(uint32_t width, uint32_t height, int32_t pixel_type) {
  std::vector<uint8_t> out;
  Put32(out, 20000630);
  Put32(out, 2);
  std::vector<uint8_t> channels;
  for (const char* name : kExrWriteNames) {
    channels.insert(channels.end(), name, name + std::strlen(name) + 1);
    Put32(channels, static_cast<uint32_t>(pixel_type));
    Put32(channels, 0);  // linear flag and reserved bytes
    Put32(channels, 1);
    Put32(channels, 1);
  }
  // A zero byte in place of a channel name ends the list; the one pushed before the return ends
  // the attributes in the same way.
  channels.push_back(0);
  Attribute(out, "channels", "chlist", channels);
  Attribute(out, "compression", "compression", {kExrZip});
  std::vector<uint8_t> box;
  // Corners are inclusive: 1920 x 1080 is written as 0, 0, 1919, 1079.
  for (uint32_t v : {0u, 0u, width - 1, height - 1}) Put32(box, v);
  Attribute(out, "dataWindow", "box2i", box);
  Attribute(out, "displayWindow", "box2i", box);
  Attribute(out, "lineOrder", "lineOrder", {0});
  std::vector<uint8_t> one;
  Put_float(one, 1.0f);
  Attribute(out, "pixelAspectRatio", "float", one);
  std::vector<uint8_t> centre;
  Put_float(centre, 0.0f);
  Put_float(centre, 0.0f);
  Attribute(out, "screenWindowCenter", "v2f", centre);
  Attribute(out, "screenWindowWidth", "float", one);
  out.push_back(0);
  return out;
}

// Chunk c: its record (y, stored size, bytes) in out.
void Encode_chunk(const PixelSource& s, bool half, uint64_t c, std::vector<uint8_t>& raw, std::vector<uint8_t>& split,
                  std::vector<uint8_t>& out) {
  const uint32_t y0 = static_cast<uint32_t>(c * kExrChunkRows);
  // The last chunk may be short: with 20 rows, chunk 0 covers rows 0 to 15 and chunk 1 rows 16 to
  // 19.
  const uint32_t y1 = std::min(s.height, y0 + kExrChunkRows);
  const uint64_t sample = half ? 2 : 4;
  const uint64_t n = uint64_t{y1 - y0} * 4 * s.width * sample;
  raw.resize(n);
  uint8_t* p = raw.data();
  // Within a row the samples are planar: all of A, then all of B, G and R, as the format wants
  // them.
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t ch : kExrWriteOrder)
      for (uint32_t x = 0; x < s.width; ++x) {
        const float v = PixelSource_sample(s, ch, x, y);
        if (half) {
          const uint16_t h = Exr_float_to_half(v);
          p[0] = static_cast<uint8_t>(h);
          p[1] = static_cast<uint8_t>(h >> 8);
        } else {
          std::memcpy(p, &v, 4);
        }
        p += sample;
      }
  split.resize(n);
  // Even-numbered bytes go to the first half and odd-numbered ones to the second, so a b c d
  // becomes a c b d. This puts the similar high bytes of neighbouring samples together, which
  // helps deflate.
  const uint64_t second = (n + 1) / 2;
  for (uint64_t k = 0; k < n / 2; ++k) {
    split[k] = raw[2 * k];
    split[second + k] = raw[2 * k + 1];
  }
  if (n % 2) split[n / 2] = raw[n - 1];
  // Each byte becomes its difference from the one before, plus 128: 10 12 11 turns into 10 130
  // 127. The loop runs backwards so that split[i - 1] still holds its original value when it is
  // used.
  for (uint64_t i = n - 1; i >= 1; --i) split[i] = static_cast<uint8_t>(split[i] - split[i - 1] + 128);
  // compressBound gives the worst case, so compress2 has room enough. packed goes in as the
  // capacity and comes back as the size used; the first 8 bytes stay free for the record's y and
  // size.
  uLongf packed = compressBound(static_cast<uLong>(n));
  out.resize(8 + packed);
  if (compress2(out.data() + 8, &packed, split.data(), static_cast<uLong>(n), kExrZipLevel) != Z_OK)
    throw std::runtime_error("EXR ZIP compression failed");
  uint64_t stored = packed;
  // A reader takes a chunk whose stored size equals its unpacked size as uncompressed and does not
  // undo the split or the predictor. So a tie must go this way too, and the bytes copied are those
  // of raw, not split.
  if (stored >= n) {
    std::memcpy(out.data() + 8, raw.data(), n);
    stored = n;
  }
  out.resize(8 + stored);
  // Filled in last, because the stored size is known only now.
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<uint8_t>(y0 >> (8 * i));
    out[4 + i] = static_cast<uint8_t>(stored >> (8 * i));
  }
}

}  // namespace

std::vector<uint8_t> Exr_encode(const PixelSource& s, int32_t depth) {
  if (depth != 16 && depth != 32) throw std::runtime_error("EXR depth must be 16 (half) or 32 (float)");
  const bool half = depth == 16;
  std::vector<uint8_t> file = Header(s.width, s.height, half ? kExrHalf : kExrFloat);
  // Rounds up: 33 rows give (33 + 15) / 16 = 3 chunks.
  const uint64_t chunks = (uint64_t{s.height} + kExrChunkRows - 1) / kExrChunkRows;
  std::vector<std::vector<uint8_t>> records(chunks);
  std::atomic<bool> failed{false};
  Parallel_for(0, chunks, 1, [&](uint32_t, uint64_t lo, uint64_t hi) {
    try {
      std::vector<uint8_t> raw, split;
      // Tasks share no output: each writes only the records of its own range, and the two scratch
      // buffers are reused from chunk to chunk inside it.
      for (uint64_t c = lo; c < hi; ++c) Encode_chunk(s, half, c, raw, split, records[c]);
    } catch (...) {
      // An exception is kept inside the task and only noted here; the caller's thread throws once
      // after the loop.
      failed.store(true, std::memory_order_relaxed);
    }
  });
  if (failed.load()) throw std::runtime_error("EXR block encoding failed");
  uint64_t total = file.size() + 8 * chunks;
  for (const auto& r : records) total += r.size();
  const uint64_t table = file.size();
  file.resize(table + 8 * chunks);
  // Room for the whole file is taken at once, so the inserts below do not reallocate.
  file.reserve(total);
  // Offsets count from the start of the file and the first chunk follows the table: a 300-byte
  // header with 2 chunks puts the table at 300 and chunk 0 at 316.
  uint64_t offset = table + 8 * chunks;
  for (uint64_t c = 0; c < chunks; ++c) {
    for (int i = 0; i < 8; ++i) file[table + 8 * c + i] = static_cast<uint8_t>(offset >> (8 * i));
    offset += records[c].size();
  }
  for (auto& r : records) {
    file.insert(file.end(), r.begin(), r.end());
    // Swapping with an empty vector releases the record's memory as soon as it is copied; clear()
    // would keep the capacity.
    std::vector<uint8_t>().swap(r);
  }
  return file;
}

int Image_write_exr(const Image* image, const char* path, uint32_t bits) {
  // The first callback builds the pixel source and the second encodes it; a depth other than 16 or
  // 32 makes the second one throw.
  return PixelSource_write_file(
      "Image_write_exr", path, [&] { return PixelSource_from_image(image); },
      [&](const PixelSource& s) { return Exr_encode(s, static_cast<int32_t>(bits)); });
}

int Image_write_exr_pixels(const char* path, const void* pixels, uint32_t width, uint32_t height, uint32_t layout,
                           uint32_t type, int32_t flip, uint32_t bits) {
  return PixelSource_write_file(
      "Image_write_exr", path, [&] { return PixelSource_from_pixels(pixels, width, height, layout, type, flip != 0); },
      [&](const PixelSource& s) { return Exr_encode(s, static_cast<int32_t>(bits)); });
}

}  // namespace brim
