// Radiance RGBE files to an Image: the header lines, the resolution line
// (numbers read with an overflow check, the size held to the decode budget
// before anything is allocated), then flat or run-length scanlines.
#include <cmath>
#include <cstring>

#include "image/hdr/hdr.h"
#include "runtime/heap/heap.h"

namespace brim {

namespace {

constexpr uint64_t kHdrResolutionLineMax = 127;

// One text line from pos: [begin, end) without "\r\n"; pos moves past "\n".
struct Line {
  const char* begin;
  uint64_t length;
};
Line Next_line(const char* data, uint64_t size, uint64_t* pos) {
  const uint64_t start = *pos;
  // A last line without a newline ends at size. Once pos has reached size, each further call
  // returns an empty line, which is what stops the header loop in Hdr_decode.
  uint64_t end = start;
  while (end < size && data[end] != '\n') ++end;
  *pos = end < size ? end + 1 : size;
  uint64_t length = end - start;
  if (length > 0 && data[start + length - 1] == '\r') --length;
  return Line{data + start, length};
}

inline bool Is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A decimal u32 after optional blanks and an optional '+'; false on no
// digits or a value past 2^32 - 1.
bool Read_u32(const char* text, uint64_t length, uint64_t* at, uint32_t* value) {
  // Works on a copy of the position, so a failed read leaves *at and *value as they were.
  uint64_t i = *at;
  while (i < length && Is_space(text[i])) ++i;
  if (i < length && text[i] == '+') ++i;
  const uint64_t first = i;
  uint64_t v = 0;
  while (i < length && text[i] >= '0' && text[i] <= '9') {
    v = v * 10 + static_cast<uint64_t>(text[i] - '0');
    // Tested after each digit, so v is below 2^32 before the next multiplication and cannot
    // overflow 64 bits. 4294967295 passes; 4294967296 fails on its last digit.
    if (v > 0xFFFFFFFFu) return false;
    ++i;
  }
  // first lies behind the '+', so a lone sign is rejected too.
  if (i == first) return false;
  *at = i;
  *value = static_cast<uint32_t>(v);
  return true;
}

// A sign character and an axis letter.
bool Read_axis(const char* text, uint64_t length, uint64_t* at, char* axis) {
  uint64_t i = *at;
  while (i < length && Is_space(text[i])) ++i;
  // i never passes length, so the subtraction cannot wrap. The sign at text[i] is skipped without
  // being looked at.
  if (length - i < 2) return false;
  *axis = text[i + 1];
  *at = i + 2;
  return true;
}

inline char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Fills one component of a run-length row; null on success, else the message.
const char* Read_rle_component(const uint8_t* data, uint64_t size, uint64_t* pos, uint8_t* row, uint32_t width,
                               uint32_t component) {
  uint32_t x = 0;
  while (x < width) {
    if (*pos >= size) return "Image_read_hdr: truncated RLE data";
    uint32_t count = data[(*pos)++];
    // A count above 128 is a run: 131 7 means three bytes of 7. A count of 128 is still a literal,
    // of 128 bytes.
    if (count > 128) {
      count -= 128;
      // Runs may not cross the end of the row, which keeps the writes inside row; x < width holds
      // here, so width - x is at least 1.
      if (count > width - x || *pos >= size) return "Image_read_hdr: invalid RLE run";
      const uint8_t v = data[(*pos)++];
      for (uint32_t i = 0; i < count; ++i) row[4 * (x + i) + component] = v;
    } else {
      // *pos is never past size, so size - *pos cannot wrap.
      if (count == 0 || count > width - x || count > size - *pos) return "Image_read_hdr: invalid RLE literal";
      for (uint32_t i = 0; i < count; ++i) row[4 * (x + i) + component] = data[*pos + i];
      *pos += count;
    }
    x += count;
  }
  return nullptr;
}

// Returns null on success, a message on failure, or "" when the function that failed is relied on
// to have set its own. A failure midway leaves the image partly filled; Image_read_hdr_memory
// empties it.
const char* Hdr_decode(const uint8_t* bytes, uint64_t size, Image* image) {
  const char* text = reinterpret_cast<const char*>(bytes);
  uint64_t pos = 0;
  const Line first = Next_line(text, size, &pos);
  if (first.length < 2 || first.begin[0] != '#' || first.begin[1] != '?') return "Image_read_hdr: invalid header";
  // Skips the header's lines, whatever they say, up to the first empty one. If there is none, pos
  // reaches size, the resolution line comes out empty and Read_axis fails.
  while (pos < size && Next_line(text, size, &pos).length != 0) {
  }
  Line res = Next_line(text, size, &pos);
  // An overlong line is cut, not refused.
  if (res.length > kHdrResolutionLineMax) res.length = kHdrResolutionLineMax;
  char axis1 = 0, axis2 = 0;
  uint32_t n1 = 0, n2 = 0;
  uint64_t at = 0;
  // "-Y 480 +X 640" gives y, 480, x, 640. Text after the second number is ignored.
  if (!Read_axis(res.begin, res.length, &at, &axis1) || !Read_u32(res.begin, res.length, &at, &n1) ||
      !Read_axis(res.begin, res.length, &at, &axis2) || !Read_u32(res.begin, res.length, &at, &n2))
    return "Image_read_hdr: bad resolution line";
  axis1 = Lower(axis1), axis2 = Lower(axis2);
  uint32_t width, height;
  if (axis1 == 'y' && axis2 == 'x') {
    height = n1, width = n2;
  } else if (axis1 == 'x' && axis2 == 'y') {
    // Only the meaning of the two numbers changes; the data is still read as height rows of width
    // pixels.
    width = n1, height = n2;
  } else {
    return "Image_read_hdr: unsupported axis order";
  }
  if (width == 0 || height == 0) return "Image_read_hdr: invalid dimensions";
  if (!Image_check_decode_budget(width, height, "Image_read_hdr")) return "";
  const float black[3] = {0.0f, 0.0f, 0.0f};
  if (!Image_resize(image, width, height, black, 1.0f)) return "";
  uint8_t* row = static_cast<uint8_t*>(Heap_alloc(uint64_t{width} * 4));
  if (!row) return "Image_read_hdr: allocation failed";
  // Frees the row buffer on each of the returns below, including those in the middle of the pixel
  // data.
  struct RowScope {
    uint8_t* row;
    ~RowScope() { Heap_free(row); }
  } scope{row};
  for (uint32_t y = 0; y < height; ++y) {
    if (size - pos < 4) return "Image_read_hdr: truncated scanline";
    const uint8_t* p = bytes + pos;
    // A run-length row starts with 2, 2 and its width, high byte first: 2 2 7 128 stands for 7 *
    // 256 + 128 = 1920. Anything else is taken as flat pixels.
    if (width >= kHdrRleMinWidth && width <= kHdrRleMaxWidth && p[0] == 2 && p[1] == 2 && p[2] < 128) {
      if ((uint32_t{p[2]} << 8 | p[3]) != width) return "Image_read_hdr: bad scanline width";
      pos += 4;
      // The four components are stored one after another, each for the full width. They are
      // interleaved into row, so both branches leave the same layout for the conversion below.
      for (uint32_t c = 0; c < 4; ++c)
        if (const char* message = Read_rle_component(bytes, size, &pos, row, width, c)) return message;
    } else {
      if (size - pos < uint64_t{width} * 4) return "Image_read_hdr: truncated flat data";
      std::memcpy(row, p, uint64_t{width} * 4);
      pos += uint64_t{width} * 4;
    }
    const uint64_t base = uint64_t{y} * width;
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* q = row + 4 * uint64_t{x};
      float f = 0.0f;
      // 136 is the exponent bias of 128 plus 8 for the division of the byte by 256. The pixel 128
      // 64 0 129 has f = 2^-7 and gives 1.0, 0.5, 0. An exponent byte of 0 means black.
      if (q[3] != 0) f = static_cast<float>(std::ldexp(1.0, int{q[3]} - 136));
      image->rgb.x.data[base + x] = q[0] * f;
      image->rgb.y.data[base + x] = q[1] * f;
      image->rgb.z.data[base + x] = q[2] * f;
    }
  }
  image->channels = 3;
  image->bits = 32;
  return nullptr;
}

}  // namespace

int Image_read_hdr_memory(const uint8_t* bytes, uint64_t size, Image* image) {
  if (!image) return 0;
  Image_free(image);
  // Null bytes count as size 0 and fail the signature test.
  const char* message = Hdr_decode(bytes, bytes ? size : 0, image);
  if (!message) return 1;
  // The empty text means the message is set already.
  if (message[0]) Image_set_error(message);
  Image_free(image);
  return 0;
}

int Image_read_hdr(const char* path, Image* image) {
  return Image_read_file_with(path, image, Image_read_hdr_memory, "Image_read_hdr: failed to open file");
}

}  // namespace brim
