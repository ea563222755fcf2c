// The EXR tests' outside reference, built on OpenEXR (tests only, Linux):
//   openexr_oracle write <dir>     writes the fixture files that OpenEXR
//                                  itself compresses (see make_exr_fixtures.sh)
//   openexr_oracle read <file> <out> float|half <c0> <c1> ...
//                                  reads the named channels through OpenEXR
//                                  (a name of "-" reads nothing: 0, or 1 for
//                                  the fourth) and writes u32 width, u32
//                                  height, then per pixel per channel a u32:
//                                  the float's bits, or the half's bits
//   openexr_oracle tohalf <in> <out>   u32 floats to u32 half bits by Imath
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfThreading.h>
#include <half.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

float Value(int x, int y, int c) {
  // Smooth runs (RLE and ZIP find repeats), wide ranges and a few special
  // half values.
  if ((x + y) % 7 == 0 && c == 0) return -1.5f;
  if (x == 3 && y == 2) return c == 1 ? 65504.0f : 6.1e-5f;
  if (x == 4 && y == 2) return c == 2 ? 5.96e-8f : -0.0f;
  if (y > 10 && x < 8) return 0.25f * static_cast<float>(c);
  return std::sin(0.37f * static_cast<float>(x) + 0.91f * static_cast<float>(y) + 1.3f * static_cast<float>(c)) *
         (c == 3 ? 1.0f : 3.0f);
}

void Write(const std::string& path, int x0, int y0, int x1, int y1, Imf::Compression compression,
           const std::vector<std::pair<std::string, Imf::PixelType>>& channels) {
  Imf::Header header(Imath::Box2i(Imath::V2i(x0, y0), Imath::V2i(x1, y1)),
                     Imath::Box2i(Imath::V2i(x0, y0), Imath::V2i(x1, y1)));
  header.compression() = compression;
  for (const auto& [name, type] : channels) header.channels().insert(name, Imf::Channel(type));
  const int w = x1 - x0 + 1, h = y1 - y0 + 1;
  std::vector<std::vector<half>> halves(channels.size());
  std::vector<std::vector<float>> floats(channels.size());
  std::vector<std::vector<uint32_t>> uints(channels.size());
  Imf::FrameBuffer fb;
  for (size_t c = 0; c < channels.size(); ++c) {
    halves[c].resize(size_t(w) * h);
    floats[c].resize(size_t(w) * h);
    uints[c].resize(size_t(w) * h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        floats[c][size_t(y) * w + x] = Value(x, y, int(c));
        halves[c][size_t(y) * w + x] = half(Value(x, y, int(c)));
        // Large counts too, past what a float holds exactly.
        uints[c][size_t(y) * w + x] = uint32_t(x) * 1000003u + uint32_t(y) * 16777259u;
      }
    const Imf::PixelType type = channels[c].second;
    char* base = type == Imf::HALF   ? reinterpret_cast<char*>(halves[c].data())
                 : type == Imf::UINT ? reinterpret_cast<char*>(uints[c].data())
                                     : reinterpret_cast<char*>(floats[c].data());
    const size_t elem = type == Imf::HALF ? sizeof(half) : 4;
    base -= (ptrdiff_t(y0) * w + x0) * ptrdiff_t(elem);
    fb.insert(channels[c].first, Imf::Slice(type, base, elem, elem * w));
  }
  Imf::OutputFile file(path.c_str(), header);
  file.setFrameBuffer(fb);
  file.writePixels(h);
}

int Write_all(const std::string& dir) {
  const std::vector<std::pair<std::string, Imf::PixelType>> rgba = {
      {"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}, {"A", Imf::HALF}};
  Write(dir + "/rgba_none.exr", 0, 0, 20, 18, Imf::NO_COMPRESSION, rgba);
  Write(dir + "/rgba_rle.exr", 0, 0, 20, 18, Imf::RLE_COMPRESSION, rgba);
  Write(dir + "/rgba_zips.exr", 0, 0, 20, 18, Imf::ZIPS_COMPRESSION, rgba);
  Write(dir + "/rgba_zip.exr", 0, 0, 20, 34, Imf::ZIP_COMPRESSION, rgba);
  Write(dir + "/rgba_piz.exr", 0, 0, 20, 18, Imf::PIZ_COMPRESSION, rgba);
  Write(dir + "/bgr_float_zip.exr", 0, 0, 12, 20, Imf::ZIP_COMPRESSION,
        {{"B", Imf::FLOAT}, {"G", Imf::FLOAT}, {"R", Imf::FLOAT}});
  Write(dir + "/window.exr", -5, -5, 4, 4, Imf::ZIP_COMPRESSION, rgba);
  Write(dir + "/layers.exr", 0, 0, 9, 6, Imf::ZIPS_COMPRESSION,
        {{"diffuse.B", Imf::HALF}, {"diffuse.G", Imf::HALF}, {"diffuse.R", Imf::HALF}, {"specular.R", Imf::HALF}});
  Write(dir + "/layers_and_r.exr", 0, 0, 9, 6, Imf::ZIPS_COMPRESSION,
        {{"diffuse.B", Imf::HALF}, {"diffuse.G", Imf::HALF}, {"diffuse.R", Imf::HALF}, {"R", Imf::FLOAT}});
  Write(dir + "/z_only.exr", 0, 0, 9, 6, Imf::RLE_COMPRESSION, {{"Z", Imf::FLOAT}});
  Write(dir + "/uint_zips.exr", 0, 0, 9, 6, Imf::ZIPS_COMPRESSION,
        {{"R", Imf::UINT}, {"G", Imf::HALF}, {"B", Imf::FLOAT}});
  Write(dir + "/z_depth.exr", 0, 0, 9, 6, Imf::ZIP_COMPRESSION, {{"Z", Imf::FLOAT}, {"depth", Imf::HALF}});
  return 0;
}

int Read(int argc, char** argv) {
  Imf::InputFile file(argv[2]);
  const Imath::Box2i dw = file.header().dataWindow();
  const int w = dw.max.x - dw.min.x + 1, h = dw.max.y - dw.min.y + 1;
  const bool as_half = std::strcmp(argv[4], "half") == 0;
  const int n = argc - 5;
  std::vector<std::vector<uint32_t>> out(n, std::vector<uint32_t>(size_t(w) * h));
  std::vector<std::vector<half>> halves(n, std::vector<half>(size_t(w) * h));
  std::vector<std::vector<float>> floats(n, std::vector<float>(size_t(w) * h));
  Imf::FrameBuffer fb;
  for (int c = 0; c < n; ++c) {
    const char* name = argv[5 + c];
    const double fill = c == 3 ? 1.0 : 0.0;
    const size_t elem = as_half ? sizeof(half) : sizeof(float);
    char* base = as_half ? reinterpret_cast<char*>(halves[c].data()) : reinterpret_cast<char*>(floats[c].data());
    base -= (ptrdiff_t(dw.min.y) * w + dw.min.x) * ptrdiff_t(elem);
    // "-" names a channel no file has, so the slice takes its fill.
    fb.insert(std::strcmp(name, "-") == 0 ? "__absent__" : name,
              Imf::Slice(as_half ? Imf::HALF : Imf::FLOAT, base, elem, elem * w, 1, 1, fill));
  }
  file.setFrameBuffer(fb);
  file.readPixels(dw.min.y, dw.max.y);
  FILE* f = std::fopen(argv[3], "wb");
  if (!f) return 1;
  const uint32_t size[2] = {uint32_t(w), uint32_t(h)};
  std::fwrite(size, 4, 2, f);
  for (size_t i = 0; i < size_t(w) * h; ++i)
    for (int c = 0; c < n; ++c) {
      uint32_t v;
      if (as_half) {
        v = halves[c][i].bits();
      } else {
        std::memcpy(&v, &floats[c][i], 4);
      }
      std::fwrite(&v, 4, 1, f);
    }
  std::fclose(f);
  return 0;
}

int To_half(const char* in, const char* out) {
  FILE* f = std::fopen(in, "rb");
  if (!f) return 1;
  std::vector<uint32_t> v;
  uint32_t x;
  while (std::fread(&x, 4, 1, f) == 1) v.push_back(x);
  std::fclose(f);
  FILE* g = std::fopen(out, "wb");
  if (!g) return 1;
  for (uint32_t bits : v) {
    float fl;
    std::memcpy(&fl, &bits, 4);
    const uint32_t h = half(fl).bits();
    std::fwrite(&h, 4, 1, g);
  }
  std::fclose(g);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::strcmp(argv[1], "write") == 0) return Write_all(argv[2]);
    if (argc >= 6 && std::strcmp(argv[1], "read") == 0) return Read(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], "tohalf") == 0) return To_half(argv[2], argv[3]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "openexr_oracle: %s\n", e.what());
    return 2;
  }
  std::fprintf(stderr, "usage: openexr_oracle write DIR | read FILE OUT float|half NAMES... | tohalf IN OUT\n");
  return 2;
}
