// Paths MaterialX reads for Blender images: packed files written once to a
// cache folder under a content-derived name, UDIM tile numbers turned into
// the "<UDIM>" token, and colour-space names.
#include <cctype>
#include <cstring>

#include "blend/shader_image/shader_image.h"
#include "runtime/fileio/fileio.h"

namespace brim_blend {

namespace {

constexpr uint64_t kHashStart = 0x14650fb0739d0383ull;
constexpr uint64_t kHashMultiplier = 0x100000001b3ull;
constexpr uint64_t kHashStretch = 65536;
constexpr uint32_t kTiledSource = 6;
constexpr int32_t kFirstTile = 1001;

uint64_t Hash_bytes(uint64_t h, const uint8_t* p, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= kHashMultiplier;
  }
  return h;
}

std::string_view File_name_part(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

int32_t Tile_number(int32_t tile) { return tile == 0 ? kFirstTile : tile; }

// The cache file at `path` already holds exactly these bytes.
bool Holds_bytes(const std::string& path, const uint8_t* data, uint64_t size) {
  uint64_t on_disk = 0;
  if (!brim::BrimPath_file_size(path.c_str(), &on_disk) || on_disk != size) return false;
  if (size == 0) return true;
  brim::BrimFileMap map;
  brim::BrimFileIO_map_init(&map);
  if (!brim::BrimFileIO_map_readonly(path.c_str(), &map)) return false;
  const bool same = map.size == size && std::memcmp(map.data, data, size) == 0;
  brim::BrimFileIO_unmap(&map);
  return same;
}

// Replaces the first four-digit group starting with "10" in the file-name
// part (bounded by non-digits) with "<UDIM>".
std::string With_udim_token(std::string p) {
  const size_t cut = p.find_last_of("/\\");
  const size_t start = cut == std::string::npos ? 0 : cut + 1;
  auto digit = [&](size_t i) { return std::isdigit(static_cast<unsigned char>(p[i])) != 0; };
  for (size_t i = start; i + 4 <= p.size(); ++i) {
    if (p[i] != '1' || p[i + 1] != '0' || !digit(i + 2) || !digit(i + 3)) continue;
    if (i > 0 && digit(i - 1)) continue;
    if (i + 4 < p.size() && digit(i + 4)) continue;
    p.replace(i, 4, "<UDIM>");
    break;
  }
  return p;
}

}  // namespace

uint64_t BlendImage_packed_hash(const uint8_t* data, uint64_t size) {
  uint8_t size_bytes[8];
  for (int i = 0; i < 8; ++i) size_bytes[i] = static_cast<uint8_t>(size >> (8 * i));
  uint64_t h = Hash_bytes(kHashStart, size_bytes, 8);
  h = Hash_bytes(h, data, size < kHashStretch ? size : kHashStretch);
  if (size > kHashStretch) h = Hash_bytes(h, data + (size - kHashStretch), kHashStretch);
  return h;
}

std::string BlendImage_write_packed(const BlendImage& image, int32_t packed_index, std::string_view cache_folder) {
  if (packed_index < 0 || static_cast<size_t>(packed_index) >= image.packed.size() || cache_folder.empty()) return {};
  const BlendPackedFile& pf = image.packed[packed_index];
  const uint8_t* data = pf.data;
  const uint64_t size = pf.size > 0 && data ? static_cast<uint64_t>(pf.size) : 0;

  std::string name(File_name_part(pf.path.empty() ? std::string_view(image.filepath) : std::string_view(pf.path)));
  if (name.empty()) name = image.name;
  if (name.find('.') == std::string::npos) {
    if (size > 8 && data[0] == 0x89 && data[1] == 'P') name += ".png";
    else if (size >= 4 && data[0] == 0xFF && data[1] == 0xD8) name += ".jpg";
    else if (size >= 5 && data[0] == 'v' && data[1] == '/') name += ".exr";
    else name += ".bin";
  }
  for (char& c : name)
    if (std::strchr(":\"*<>?|", c) && c != '\0') c = '_';
  if (image.source == kTiledSource) {
    const size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    const size_t tile_dot = stem.rfind('.');
    if (tile_dot != std::string::npos && stem.size() - tile_dot - 1 == 4) stem.resize(tile_dot);
    name = stem + "." + std::to_string(Tile_number(pf.tile)) + ext;
  }

  // The tiles of a tiled image share the first tile's prefix: MaterialX
  // finds the others by putting each tile number in place of "<UDIM>".
  uint64_t hash = BlendImage_packed_hash(data, size);
  if (image.source == kTiledSource && image.packed.size() > 1 && packed_index > 0) {
    const BlendPackedFile& first = image.packed[0];
    hash = BlendImage_packed_hash(first.data, first.size > 0 && first.data ? static_cast<uint64_t>(first.size) : 0);
  }
  char prefix[9];
  std::snprintf(prefix, sizeof prefix, "%08x", static_cast<uint32_t>(hash));
  std::string path(cache_folder);
  path += '/';
  path += prefix;
  path += '_';
  path += name;

  // A link planted in the file's place would send the bytes elsewhere (or
  // vouch for another file's bytes): the write fails instead.
  if (brim::BrimPath_is_link(path.c_str())) return {};
  // The name only samples the bytes, so an existing file is reused only when
  // it holds every one of them.
  if (Holds_bytes(path, data, size)) return path;
  const std::string folder(cache_folder);
  if (!brim::BrimPath_create_directories(folder.c_str())) return {};
  if (!brim::BrimFileIO_write_file(path.c_str(), data, static_cast<size_t>(size))) return {};
  return path;
}

std::string BlendImage_resolve_path(const BlendImage& image, std::string_view cache_folder) {
  const bool tiled = image.source == kTiledSource;
  if (!image.packed.empty()) {
    std::string p0 = BlendImage_write_packed(image, 0, cache_folder);
    if (!p0.empty()) {
      if (tiled && image.packed.size() > 1) {
        for (size_t i = 1; i < image.packed.size(); ++i) (void)BlendImage_write_packed(image, static_cast<int32_t>(i), cache_folder);
        const std::string tile = "." + std::to_string(Tile_number(image.packed[0].tile)) + ".";
        const size_t at = p0.rfind(tile);
        if (at != std::string::npos) p0.replace(at, tile.size(), ".<UDIM>.");
      }
      return p0;
    }
  }
  std::string p = image.resolved_path;
  if (tiled && p.find("<UDIM>") == std::string::npos && p.find("<UVTILE>") == std::string::npos) p = With_udim_token(p);
  return p;
}

std::string BlendColorspace_to_mtlx(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  struct Row {
    const char* blender;
    const char* mtlx;
  };
  static constexpr Row kRows[] = {
      {"", "srgb_texture"}, {"srgb", "srgb_texture"}, {"srgb gamma", "srgb_texture"},
      {"filmic srgb", "srgb_texture"}, {"agx base srgb", "srgb_texture"}, {"khronos pbr neutral srgb", "srgb_texture"},
      {"acescg", "acescg"}, {"linear acescg", "acescg"},
      {"aces2065-1", "aces2065-1"}, {"linear aces", "aces2065-1"},
      {"display p3", "srgb_displayp3"}, {"srgb displayp3", "srgb_displayp3"},
      {"linear display p3", "lin_displayp3"},
  };
  for (const Row& r : kRows)
    if (lower == r.blender) return r.mtlx;
  return "lin_rec709";
}

}  // namespace brim_blend
