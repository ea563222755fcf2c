// The texture registry: one entry per distinct image of a write, with its
// package name, and the transcoding of images a package may not hold as
// they are into PNG files cached beside each source.
#include <cstdio>
#include <cstring>

#include "image/dispatch/dispatch.h"
#include "image/png/png.h"
#include "image/record/image.h"
#include "materialx/stdlib/stdlib.h"
#include "runtime/fileio/fileio.h"
#include "usd/writer/writer_internal.h"
#include "usd/writer/writer_paths.h"
#include "usd/writer/writer_record.h"
#include "usd/writer/writer_textures.h"

namespace brim_usdw {

namespace {

// The cache names' own hash start, so they never collide with the bake
// cache's keys over the same paths.
constexpr uint64_t kCacheHashBasis = 0x14650fb0739d0383ull;
// The leading slash lets the folder name be appended straight to the parent path of a source.
constexpr const char* kCacheFolder = "/.brimusd_cache";
constexpr uint8_t kPlaceholderPixel[4] = {128, 128, 128, 255};

bool OneOf(const std::string& ext, std::initializer_list<const char*> list) {
  for (const char* e : list)
    if (ext == e) return true;
  return false;
}

struct RowContext {
  const uint8_t* pixels;
  uint64_t row_bytes;
};

// PNG bytes of packed RGBA8 rows; empty when encoding fails.
std::vector<uint8_t> EncodePng(const uint8_t* pixels, uint32_t width, uint32_t height) {
  // Widening before the multiply keeps the row size from wrapping in 32 bits at widths of 2^30 and
  // more.
  RowContext rc{pixels, uint64_t{width} * 4};
  brim::ImageByteBuffer file{};
  const brim::PngEncodeStatus status = brim::Png_encode_rows(
      width, height, 8,
      [](void* ctx, uint64_t y0, uint64_t y1, uint8_t* dst) {
        const RowContext& r = *static_cast<const RowContext*>(ctx);
        // Rows run from y0 up to but not including y1. Each is written as a filter byte of 0
        // (PNG's None) followed by its raw pixels, so a row of 2 pixels takes 1 + 8 = 9 bytes of
        // dst.
        for (uint64_t y = y0; y < y1; ++y) {
          *dst++ = 0;
          std::memcpy(dst, r.pixels + y * r.row_bytes, r.row_bytes);
          dst += r.row_bytes;
        }
      },
      &rc, &file);
  std::vector<uint8_t> out;
  // The bytes are copied out before the encoder's buffer is freed. On failure the result stays
  // empty, which the transcoding step tests for.
  if (status == brim::kPngEncodeOk) out.assign(file.data, file.data + file.size);
  brim::ImageByteBuffer_free(&file);
  return out;
}

}  // namespace

// The png_jpeg_only rule is tested first and wins over the package rule: .exr passes for a
// package, but not when png_jpeg_only is set as well. With neither flag set, any extension passes.
bool BrimUsdWriter_texture_usable(const TextureRegistry& r, const std::string& path) {
  const std::string ext = BrimUsdWriter_path_extension(path);
  if (r.png_jpeg_only) return OneOf(ext, {".png", ".jpg", ".jpeg"});
  if (r.package) return OneOf(ext, {".png", ".jpg", ".jpeg", ".exr", ".avif"});
  return true;
}

bool BrimUsdWriter_texture_transcodable(const std::string& path) {
  return OneOf(BrimUsdWriter_path_extension(path), {".dds", ".tga", ".bmp", ".tif", ".tiff", ".exr", ".hdr", ".psd",
                                                    ".gif", ".webp", ".avif", ".png", ".jpg", ".jpeg"});
}

// Returns the index shared by sources, transcode_flags, png_bytes and package_names, or -1 when
// the image cannot be used. The four vectors must grow together, as one index addresses them all.
int32_t BrimUsdWriter_register_texture(TextureRegistry* r, const char* path) {
  if (!path || !*path) return -1;
  const std::string p = BrimUsdWriter_absolute_path(path);
  const auto known = r->index_of_path.find(p);
  if (known != r->index_of_path.end()) return known->second;
  const bool exists = BrimUsdWriter_file_exists(p);
  uint8_t transcode = 0;
  if (exists && BrimUsdWriter_texture_usable(*r, p)) {
    transcode = 0;
  } else if (r->package && r->transcode && exists && BrimUsdWriter_texture_transcodable(p)) {
    transcode = 1;
  } else {
    // A refusal is remembered too, so asking again for the same path returns -1 without another
    // look at the disk.
    r->index_of_path.emplace(p, -1);
    return -1;
  }
  const auto index = static_cast<int32_t>(r->sources.size());
  r->sources.push_back(p);
  r->transcode_flags.push_back(transcode);
  r->png_bytes.emplace_back();
  const std::string ext = transcode ? ".png" : BrimUsdWriter_path_extension(p);
  const std::string base = BrimUsdWriter_sanitize_name(BrimUsdWriter_path_stem(p).c_str(), "tex");
  std::string name = "textures/" + base + ext;
  // Two sources with the same stem and extension need distinct package names: the first gets
  // textures/wood.png, the next textures/wood_1.png, then textures/wood_2.png.
  for (uint64_t k = 1; r->used_names.count(name); ++k) name = "textures/" + base + "_" + std::to_string(k) + ext;
  r->used_names.insert(name);
  r->package_names.push_back(name);
  r->index_of_path.emplace(p, index);
  return index;
}

void BrimUsdWriter_transcode_textures_range(TranscodeJob* jobs, uint64_t first, uint64_t end) {
  for (uint64_t i = first; i < end; ++i) {
    TranscodeJob& job = jobs[i];
    const int64_t cached = BrimUsdWriter_file_mtime(job.cache);
    // A cache file at least as new as its source is reused. The job then ends with done set and
    // png empty, so the caller switches to the cache path.
    if (BrimUsdWriter_file_exists(job.cache) && cached >= BrimUsdWriter_file_mtime(job.source)) {
      job.done = 1;
      continue;
    }
    uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0, channels = 0;
    // Four channels are asked for because EncodePng reads 4 bytes per pixel.
    if (brim::Image_load_u8(job.source.c_str(), 4, 0, &pixels, &width, &height, &channels)) {
      job.png = EncodePng(pixels, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
      brim::Image_free_pixels(pixels);
    }
    if (job.png.empty()) {
      job.png = EncodePng(kPlaceholderPixel, 1, 1);
      std::fprintf(stderr, "[brimusd] texture %s could not be transcoded; packaged a placeholder\n",
                   job.source.c_str());
    }
    // The bytes are kept whether or not the cache takes them: a read-only
    // or full texture folder must not put the source's bytes under a .png
    // name in the package.
    job.done = !job.png.empty() && brim::BrimFileIO_write_file(job.cache.c_str(), job.png.data(), job.png.size());
  }
}

// Call this once, after the textures are registered: the flags stay set while sources come to name
// cache files, so a second call would take those files as sources.
void BrimUsdWriter_transcode_textures(TextureRegistry* r, bool serial) {
  std::vector<TranscodeJob> jobs;
  std::vector<size_t> indices;
  for (size_t i = 0; i < r->sources.size(); ++i) {
    if (!r->transcode_flags[i]) continue;
    const std::string& s = r->sources[i];
    uint64_t h = brim::Mtlx_fnv1a(s.data(), s.size(), kCacheHashBasis);
    // Folding the high half into the low half lets all 64 hash bits affect the 8 hex digits. The
    // digits keep sources with equal stems in one folder apart, such as a.tga and a.bmp.
    const auto key = static_cast<uint32_t>(h ^ (h >> 32));
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", key);
    const std::string dir = BrimUsdWriter_path_parent(s) + kCacheFolder;
    BrimUsdWriter_create_directory(dir);
    TranscodeJob& job = jobs.emplace_back();
    job.source = s;
    job.cache = dir + "/" + BrimUsdWriter_sanitize_name(BrimUsdWriter_path_stem(s).c_str(), "tex") + "_" + hex + ".png";
    indices.push_back(i);
  }
  if (jobs.empty()) return;
  BrimUsdWriter_parallel_range(jobs.size(), 1, serial, jobs.data(), [](void* c, uint64_t first, uint64_t end) {
    BrimUsdWriter_transcode_textures_range(static_cast<TranscodeJob*>(c), first, end);
  });
  for (size_t j = 0; j < jobs.size(); ++j) {
    const size_t i = indices[j];
    // The source path changes only when the cache file is there. Otherwise it still names the
    // original image, and the PNG bytes moved on the next line are what the package must take.
    if (jobs[j].done) r->sources[i] = jobs[j].cache;
    r->png_bytes[i] = std::move(jobs[j].png);
  }
}

}  // namespace brim_usdw
