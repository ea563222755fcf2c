// The texture registry of one write: the distinct images with their
// package names, and the transcoding to PNG through the cache beside each
// source.
// Only src/usd/writer/*.cpp, its tests and its benchmarks include this.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace brim_usdw {

struct Layer;  // usd/writer/writer_layer.h

// The distinct images of one write with their package names; one per
// finishing call, filled on its thread only.
struct TextureRegistry {
  bool package = false;        // usdz output that stores its textures
  bool png_jpeg_only = false;  // restricted targets
  bool transcode = false;
  std::vector<std::string> sources;        // absolute; after transcoding the cached PNG
  std::vector<std::string> package_names;  // "textures/" + name
  std::vector<uint8_t> transcode_flags;
  // The PNG made by transcoding, kept so the package never depends on the
  // cache file having been written; empty when the source is used as is
  // or a fresh cache file was reused.
  std::vector<std::vector<uint8_t>> png_bytes;
  std::unordered_map<std::string, int32_t> index_of_path;  // -1: refused
  std::unordered_set<std::string> used_names;
};

// The texture index of an image, or -1 when it is not used (empty, missing,
// or of a format that may not be used and may not be transcoded). A refused
// path stays refused for the whole write.
int32_t BrimUsdWriter_register_texture(TextureRegistry* registry, const char* path);
bool BrimUsdWriter_texture_usable(const TextureRegistry& registry, const std::string& path);
bool BrimUsdWriter_texture_transcodable(const std::string& path);
// Flagged textures become PNG: reused from ".brimusd_cache" beside the
// source when not older than it, else decoded and encoded (a grey 1 x 1
// placeholder with a line on stderr when decoding fails). Never fails.
void BrimUsdWriter_transcode_textures(TextureRegistry* registry, bool serial);

struct TranscodeJob {
  std::string source;
  std::string cache;
  uint8_t done = 0;
  std::vector<uint8_t> png;  // encoded here; empty when the cache was reused
};
void BrimUsdWriter_transcode_textures_range(TranscodeJob* jobs, uint64_t first, uint64_t end);

// The asset path a layer writes for a texture (registering it), or "".
std::string BrimUsdWriter_texture_file_reference(TextureRegistry* registry, const Layer& layer,
                                                 const std::string& source);

}  // namespace brim_usdw
