// The EXR header walk: magic, version flags, the three attributes the
// reader needs, and the channels' image slots.
#include <cstring>
#include <stdexcept>

#include "image/exr/exr.h"

namespace brim {

namespace {
constexpr uint32_t kExrMagic = 20000630;
// This flag and the next two are valid but outside the own decoder: they clear own_reader and do
// not fail the parse.
constexpr uint32_t kExrTiledBit = 1u << 9;
constexpr uint32_t kExrNonImageBit = 1u << 11;
constexpr uint32_t kExrMultipartBit = 1u << 12;
// Bits 13 and up make the header fail. Bits 8 and 10 are in none of these masks and pass without
// effect.
constexpr uint32_t kExrUnknownBits = 0xFFFFE000u;
constexpr uint64_t kExrMaxNameBytes = 256;
constexpr size_t kExrMaxChannels = 64;
// Largest difference between the window's ends; as both ends are inclusive, it stands for 32768
// pixels.
constexpr int64_t kExrMaxSpan = 32767;
constexpr uint64_t kExrMaxSide = 32768;

// Being marked noreturn lets Read_name end in a call to it without returning a value.
[[noreturn]] void Fail(const char* reason) { throw std::runtime_error(reason); }

// Built byte by byte, so neither the alignment of the pointer nor the host's byte order matters.
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// A NUL-terminated name starting at `at`, its NUL within the next 256
// bytes and inside the data; `at` moves past the NUL.
std::string Read_name(const uint8_t* data, uint64_t size, uint64_t* at) {
  // The NUL counts towards the limit, so a name has at most 255 characters. Callers keep *at
  // within size, and the new position stays within it too, which keeps their later size - at from
  // wrapping.
  const uint64_t limit = std::min(size, *at + kExrMaxNameBytes);
  for (uint64_t i = *at; i < limit; ++i)
    if (data[i] == 0) {
      std::string name(reinterpret_cast<const char*>(data + *at), i - *at);
      *at = i + 1;
      return name;
    }
  Fail("invalid EXR attribute name");
}

// Each entry is a name, then 16 bytes: the pixel type, four bytes that are not read, and the x and
// y sampling. An empty name ends the list.
void Parse_channels(const uint8_t* value, uint64_t size, ExrHeader* header) {
  uint64_t at = 0;
  while (at < size && value[at] != 0) {
    std::string name = Read_name(value, size, &at);
    if (size - at < 16) Fail("truncated image");
    const int32_t type = static_cast<int32_t>(Le32(value + at));
    const int32_t xs = static_cast<int32_t>(Le32(value + at + 8));
    const int32_t ys = static_cast<int32_t>(Le32(value + at + 12));
    at += 16;
    // The count is tested before the channel is added, so the list holds at most 64.
    if (type < kExrUint || type > kExrFloat || header->channels.size() >= kExrMaxChannels)
      Fail("unsupported EXR channel type or count");
    // Subsampled channels have fewer samples than the row arithmetic assumes, so such a file goes
    // to tinyexr.
    if (xs != 1 || ys != 1) header->own_reader = false;
    // The slot stays at -1 for now because Assign_slots has to see the complete list before it can
    // choose a layer.
    header->channels.push_back(ExrChannel{std::move(name), type, -1});
  }
  // The closing NUL must be the last byte of the value. The same test catches a list that ran out
  // without one, as `at` then equals size.
  if (header->channels.empty() || at + 1 != size) Fail("empty EXR channel list");
}

bool Ends_with(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Chooses which channels feed the image. Plain R or Y wins; without either, the first channel
// ending in ".R" names the layer, so "diffuse.R" sets the prefix "diffuse." and "diffuse.G"
// becomes green. Channels that match nothing keep -1 and are passed over in decoding.
void Assign_slots(ExrHeader* header) {
  std::vector<ExrChannel>& list = header->channels;
  std::string prefix;
  bool plain = false;
  for (const ExrChannel& c : list) plain = plain || c.name == "R" || c.name == "Y";
  if (!plain)
    for (const ExrChannel& c : list)
      if (Ends_with(c.name, ".R")) {
        prefix = c.name.substr(0, c.name.size() - 1);
        break;
      }
  static const char* const kSlots[4] = {"R", "G", "B", "A"};
  for (ExrChannel& c : list) {
    c.slot = -1;
    for (int32_t s = 0; s < 4 && c.slot < 0; ++s)
      if (c.name == prefix + kSlots[s]) c.slot = s;
    // A lone channel of some other name is shown as grey: a single "Z" gets slot 4, while a single
    // "G" already has slot 1.
    if (c.slot < 0 && (c.name == prefix + "Y" || list.size() == 1)) c.slot = 4;
  }
  bool colour = false;
  for (const ExrChannel& c : list) colour = colour || c.slot == 0 || c.slot == 1 || c.slot == 2 || c.slot == 4;
  // Several channels with no colour among them are left to tinyexr, as the own decoder would have
  // at most alpha to write.
  if (list.size() >= 2 && !colour) header->own_reader = false;
}
}  // namespace

// Attributes may come in any order, and unknown ones are stepped over by their size. own_reader
// starts from the version flags and is only ever cleared after that, so one unsupported feature is
// enough to send the file to tinyexr.
ExrHeader Exr_parse_header(const uint8_t* data, uint64_t size) {
  if (size < 4) Fail("truncated image");
  // Tested with just four bytes present, so a short file of another kind is reported as bad magic
  // and not as truncated.
  if (Le32(data) != kExrMagic) Fail("invalid EXR magic");
  if (size < 8) Fail("truncated image");
  const uint32_t version = Le32(data + 4);
  if ((version & 0xFFu) != 2 || (version & kExrUnknownBits)) Fail("unsupported EXR version");
  // The braces zero the fields; bytes_per_scanline is summed up from that zero at the end.
  ExrHeader header{};
  header.own_reader = !(version & (kExrTiledBit | kExrNonImageBit | kExrMultipartBit));
  bool have_window = false, have_compression = false, have_channels = false;
  uint64_t at = 8;
  while (true) {
    if (at >= size) Fail("truncated image");
    // An empty attribute name ends the header, and the offset table starts at the byte after it.
    if (data[at] == 0) {
      ++at;
      break;
    }
    const std::string name = Read_name(data, size, &at);
    const std::string type = Read_name(data, size, &at);
    if (size - at < 4) Fail("truncated image");
    const uint32_t value_size = Le32(data + at);
    at += 4;
    // Compared with what is left, not as at + value_size, so that no sum can pass the end
    // unnoticed. It bounds the reads of the value below.
    if (value_size > size - at) Fail("truncated image");
    const uint8_t* value = data + at;
    if (name == "dataWindow") {
      if (type != "box2i" || value_size != 16 || have_window) Fail("invalid EXR data window");
      have_window = true;
      // Held in 64 bits so that the differences of extreme i32 corners do not overflow.
      const int64_t x0 = static_cast<int32_t>(Le32(value)), y0 = static_cast<int32_t>(Le32(value + 4));
      const int64_t x1 = static_cast<int32_t>(Le32(value + 8)), y1 = static_cast<int32_t>(Le32(value + 12));
      if (x1 < x0 || y1 < y0 || x1 - x0 > kExrMaxSpan || y1 - y0 > kExrMaxSpan) Fail("invalid EXR dimensions");
      const uint64_t w = static_cast<uint64_t>(x1 - x0 + 1), h = static_cast<uint64_t>(y1 - y0 + 1);
      if (w > kExrMaxSide || h > kExrMaxSide || w * h > kImageDecodePixelBudget)
        Fail("image dimensions exceed decode budget");
      header.width = static_cast<uint32_t>(w);
      header.height = static_cast<uint32_t>(h);
      header.xmin = static_cast<int32_t>(x0);
      header.ymin = static_cast<int32_t>(y0);
    } else if (name == "compression") {
      if (type != "compression" || value_size != 1 || have_compression) Fail("invalid EXR compression attribute");
      have_compression = true;
      header.compression = value[0];
      if (header.compression > kExrZip) header.own_reader = false;
    } else if (name == "channels") {
      if (type != "chlist" || have_channels) Fail("invalid EXR channels attribute");
      have_channels = true;
      Parse_channels(value, value_size, &header);
    }
    // Advances by the stated size for known and unknown attributes alike.
    at += value_size;
  }
  if (!have_window || !have_compression || !have_channels) Fail("missing required EXR attributes");
  header.header_size = at;
  Assign_slots(&header);
  // Ignored channels count as well, since their bytes are in the file. At width 100, one half and
  // three float channels make 100 * (2 + 4 + 4 + 4) = 1400 bytes.
  for (const ExrChannel& c : header.channels)
    header.bytes_per_scanline += uint64_t{header.width} * (c.pixel_type == kExrHalf ? 2 : 4);
  return header;
}

}  // namespace brim
