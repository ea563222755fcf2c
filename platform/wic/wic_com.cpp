// The stand-in's COM side: per-thread initialisation counts, the factory,
// and reference-counted decoders, frames, scalers and converters over
// whole bitmaps.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/wic/wic.h"
#include "platform/wic/wic_internal.h"

using wic_standin::Bitmap;
using wic_standin::Container;

const GUID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID CLSID_WICImagingFactory2 = {0x317d06e8, 0x5f24, 0x433d, {0xbd, 0xf7, 0x79, 0xce, 0x68, 0xd8, 0xab, 0xc2}};
const GUID IID_IWICImagingFactory = {0xec5ec8a9, 0xc395, 0x4314, {0x9c, 0x77, 0x54, 0xd7, 0xa9, 0x35, 0xff, 0x70}};
const GUID GUID_WICPixelFormat32bppRGBA = {0xf5c7ad2d, 0x6a8d, 0x43dd, {0xa7, 0xa8, 0xa2, 0x99, 0x35, 0x26, 0x1a, 0xe9}};
const GUID GUID_WICPixelFormat64bppRGBA = {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x16}};
const GUID GUID_WICPixelFormat24bppBGR = {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0c}};
const GUID GUID_WICPixelFormat24bppRGB = {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0d}};
const GUID GUID_WICPixelFormat32bppBGRA = {0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0f}};
const GUID GUID_WICPixelFormat8bppY = {0x91b4db54, 0x2df9, 0x42f0, {0xb4, 0x49, 0x29, 0x09, 0xbb, 0x3d, 0xf8, 0x8e}};
const GUID GUID_WICPixelFormat8bppCb = {0x1339f224, 0x6bfe, 0x4c3e, {0x93, 0x02, 0xe4, 0xf3, 0xa6, 0xd0, 0xca, 0x2a}};
const GUID GUID_WICPixelFormat8bppCr = {0xb8145053, 0x2116, 0x49f0, {0x88, 0x35, 0xed, 0x84, 0x4b, 0x20, 0x5c, 0x51}};

namespace {

// Each thread counts for itself: CoInitializeEx raises this, CoUninitialize lowers it, and
// CoCreateInstance refuses at 0 unless the single-threaded flag is set.
thread_local int t_init_count = 0;
// While set, CoInitializeEx fails with RPC_E_CHANGED_MODE and counts nothing, yet CoCreateInstance
// works even with a count of 0.
thread_local bool t_single_threaded = false;

// Reference counting and QueryInterface for IUnknown and the object's own
// interface; derived objects add their extra interfaces.
template <class Interface>
class Object : public Interface {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Any other id ends in E_NOINTERFACE with *out already null, so a subclass must test its own
    // ids before delegating here.
    if (iid == IID_IUnknown) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The result is kept in a local because the object, refs_ included, is gone once delete runs.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  // A new object starts with one reference that belongs to its creator, which is why the factory
  // functions hand objects out without calling AddRef.
  std::atomic<ULONG> refs_{1};
};

// Every source of the stand-in can hand over its whole bitmap.
class BitmapSource {
 public:
  virtual ~BitmapSource() = default;
  // The pointer refers to storage inside the source, so it must not be used after the source is
  // released. Null means there are no pixels to give.
  virtual const Bitmap* Whole() = 0;
};

// The COM interface and BitmapSource are unrelated bases of the same object, so only dynamic_cast
// can cross from one to the other. A source of some other class gives null, which the Initialize
// methods turn into E_INVALIDARG.
BitmapSource* As_source(IWICBitmapSource* s) { return s ? dynamic_cast<BitmapSource*>(s) : nullptr; }

HRESULT Copy_rows(const Bitmap& b, const WICRect* rect, UINT stride, UINT size, BYTE* buffer) {
  if (!buffer) return E_INVALIDARG;
  // A null rect asks for the whole bitmap.
  WICRect r = rect ? *rect : WICRect{0, 0, static_cast<INT>(b.width), static_cast<INT>(b.height)};
  // Negative values are ruled out first, so the casts to uint64_t keep their value and the 64-bit
  // sums cannot wrap.
  if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 || uint64_t(r.X) + uint64_t(r.Width) > b.width ||
      uint64_t(r.Y) + uint64_t(r.Height) > b.height)
    return E_INVALIDARG;
  const uint64_t row = uint64_t(r.Width) * b.pixel_bytes();
  // The last row needs only its own bytes, not a full stride: 10 RGBA8 pixels by 3 rows at stride
  // 64 need 64 * 2 + 40 = 168 bytes. Testing r.Height first keeps Height - 1 from wrapping on an
  // empty rectangle.
  if (stride < row || (r.Height && uint64_t{stride} * (uint64_t(r.Height) - 1) + row > size)) return E_INVALIDARG;
  for (INT y = 0; y < r.Height; ++y)
    std::memcpy(buffer + uint64_t{stride} * uint64_t(y),
                &b.pixels[((uint64_t(r.Y) + uint64_t(y)) * b.width + uint64_t(r.X)) * b.pixel_bytes()], row);
  return S_OK;
}

// Sources that hold one bitmap once initialised.
template <class Interface>
class HeldSource : public Object<Interface>, public BitmapSource {
 public:
  HRESULT GetSize(UINT* w, UINT* h) override {
    if (!w || !h) return E_INVALIDARG;
    if (!ready_) return WINCODEC_ERR_NOTINITIALIZED;
    *w = held_.width;
    *h = held_.height;
    return S_OK;
  }
  HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) override {
    if (!ready_) return WINCODEC_ERR_NOTINITIALIZED;
    return Copy_rows(held_, rect, stride, size, buffer);
  }
  // Null until initialised, so a scaler or converter chained onto an unready source fails in its
  // own Initialize.
  const Bitmap* Whole() override { return ready_ ? &held_ : nullptr; }

 protected:
  Bitmap held_;
  // Set only after held_ has been filled; until then GetSize and CopyPixels here answer
  // WINCODEC_ERR_NOTINITIALIZED.
  bool ready_ = false;
};

class Scaler : public HeldSource<IWICBitmapScaler> {
 public:
  // The scaling runs here rather than in CopyPixels, and the result is stored in held_. No
  // reference to the source is kept, so the caller may release it afterwards. Given a JPEG frame,
  // Whole() triggers its full-size decode.
  HRESULT Initialize(IWICBitmapSource* source, UINT w, UINT h, WICBitmapInterpolationMode mode) override {
    BitmapSource* s = As_source(source);
    const Bitmap* in = s ? s->Whole() : nullptr;
    if (!in || mode != WICBitmapInterpolationModeFant || !w || !h) return E_INVALIDARG;
    if (!wic_standin::Area_scale(*in, w, h, &held_)) return E_FAIL;
    ready_ = true;
    return S_OK;
  }
};

class Converter : public HeldSource<IWICFormatConverter> {
 public:
  HRESULT Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID format, WICBitmapDitherType,
                     IWICPalette*, double, WICBitmapPaletteType) override {
    BitmapSource* s = As_source(source);
    const Bitmap* in = s ? s->Whole() : nullptr;
    if (!in) return E_INVALIDARG;
    // The two accepted targets differ only in sample depth, so one flag carries the choice to
    // Convert. Dither, palette and threshold arguments are ignored.
    const bool deep = format == GUID_WICPixelFormat64bppRGBA;
    if (!deep && format != GUID_WICPixelFormat32bppRGBA) return WINCODEC_ERR_COMPONENTNOTFOUND;
    wic_standin::Convert(*in, deep, &held_);
    ready_ = true;
    return S_OK;
  }
};

// Frame 0 of a file. JPEG frames decode when pixels are first asked for
// and offer the decoder's scaling as a source transform.
class Frame : public HeldSource<IWICBitmapFrameDecode>, public IWICBitmapSourceTransform {
 public:
  // For JPEG, decoded arrives empty and w and h come from the header, so ready_ stays false until
  // Whole() decodes. The other kinds arrive with their pixels and are ready at once.
  Frame(std::vector<uint8_t> file, Container kind, Bitmap decoded, uint32_t w, uint32_t h)
      : file_(std::move(file)), kind_(kind), w_(w), h_(h) {
    held_ = std::move(decoded);
    ready_ = kind_ != Container::kJpeg;
  }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // Only JPEG frames admit to the transform interface, so a caller learns from E_NOINTERFACE
    // that it must scale the full bitmap itself.
    if (out && kind_ == Container::kJpeg && iid == IID_IWICBitmapSourceTransform) {
      *out = static_cast<IWICBitmapSourceTransform*>(this);
      AddRef();
      return S_OK;
    }
    return HeldSource::QueryInterface(iid, out);
  }
  // Frame inherits reference counting through two interfaces; these overrides send both to the
  // single counter in Object.
  ULONG AddRef() override { return HeldSource::AddRef(); }
  ULONG Release() override { return HeldSource::Release(); }
  // Replaces the held version so that a JPEG reports its full size before any pixel is decoded.
  HRESULT GetSize(UINT* w, UINT* h) override {
    if (!w || !h) return E_INVALIDARG;
    *w = w_;
    *h = h_;
    return S_OK;
  }
  HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT size, BYTE* buffer) override {
    // Whole() is called for its side effect, the first JPEG decode. A failure there is reported as
    // a bad image instead of an uninitialised object.
    if (!Whole()) return WINCODEC_ERR_BADIMAGE;
    return HeldSource::CopyPixels(rect, stride, size, buffer);
  }
  const Bitmap* Whole() override {
    // A successful decode is kept for later calls; after a failed one ready_ stays false and the
    // next call tries again.
    if (!ready_ && kind_ == Container::kJpeg) ready_ = wic_standin::Jpeg_decode(file_, 1, &held_);
    return ready_ ? &held_ : nullptr;
  }

  // IWICBitmapSourceTransform: sizes at 1/1, 1/2, 1/4 and 1/8.
  HRESULT CopyPixels(const WICRect* rect, UINT w, UINT h, WICPixelFormatGUID* format, WICBitmapTransformOptions t,
                     UINT stride, UINT size, BYTE* buffer) override {
    if (t != WICBitmapTransformRotate0) return E_INVALIDARG;
    if (format && *format != GUID_WICPixelFormat32bppRGBA) return WINCODEC_ERR_COMPONENTNOTFOUND;
    // The size must be exactly one of the four native ones, so callers pass what GetClosestSize
    // returned.
    const uint32_t denom = Denominator_for(w, h);
    if (!denom) return E_INVALIDARG;
    // Decoded afresh on each call and dropped afterwards; held_ is neither used nor filled. The
    // rectangle is therefore in the scaled image's coordinates.
    Bitmap scaled;
    if (!wic_standin::Jpeg_decode(file_, denom, &scaled)) return WINCODEC_ERR_BADIMAGE;
    return Copy_rows(scaled, rect, stride, size, buffer);
  }
  HRESULT GetClosestSize(UINT* w, UINT* h) override {
    if (!w || !h) return E_INVALIDARG;
    // The smallest native size still covering the request on both sides.
    uint32_t denom = 1;
    // Sizes shrink as d grows, so the last match is the smallest. For a 1000x600 frame and a
    // 200x150 request, 1/2 and 1/4 (250x150) cover it but 1/8 (125x75) does not, so 250x150 is
    // returned. A request larger than the frame leaves denom at 1.
    for (uint32_t d : {2u, 4u, 8u})
      if (Scaled(w_, d) >= *w && Scaled(h_, d) >= *h) denom = d;
    *w = Scaled(w_, denom);
    *h = Scaled(h_, denom);
    return S_OK;
  }
  HRESULT GetClosestPixelFormat(WICPixelFormatGUID* format) override {
    if (!format) return E_INVALIDARG;
    *format = GUID_WICPixelFormat32bppRGBA;
    return S_OK;
  }
  HRESULT DoesSupportTransform(WICBitmapTransformOptions t, BOOL* supported) override {
    if (!supported) return E_INVALIDARG;
    *supported = t == WICBitmapTransformRotate0;
    return S_OK;
  }

 private:
  // Rounds up as the JPEG decoder does, so 1001 at 1/8 gives 1008 / 8 = 126. The two must agree,
  // or an accepted size would differ from the decoded bitmap's.
  static uint32_t Scaled(uint32_t side, uint32_t denom) { return (side + denom - 1) / denom; }
  // Tiny frames can have equal sizes at several denominators; the least reduced one then wins. 0
  // means no native size matches.
  uint32_t Denominator_for(uint32_t w, uint32_t h) const {
    for (uint32_t d : {1u, 2u, 4u, 8u})
      if (Scaled(w_, d) == w && Scaled(h_, d) == h) return d;
    return 0;
  }
  // Kept for the frame's lifetime because each scaled JPEG decode starts again from the file
  // bytes.
  std::vector<uint8_t> file_;
  Container kind_;
  uint32_t w_, h_;
};

class Decoder : public Object<IWICBitmapDecoder> {
 public:
  // Takes over the creator's reference without adding one; the destructor gives it back.
  explicit Decoder(Frame* frame) : frame_(frame) {}
  ~Decoder() override { frame_->Release(); }
  HRESULT GetFrame(UINT index, IWICBitmapFrameDecode** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (index != 0) return E_INVALIDARG;
    // The caller gets a reference of its own, so the frame may outlive the decoder.
    frame_->AddRef();
    *out = frame_;
    return S_OK;
  }

 private:
  Frame* frame_;
};

bool Read_file(const char* path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + n);
  // A short read can mean end of file or an error, and the stream must be asked before it is
  // closed. An empty file counts as read and is later turned down by Sniff.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

class Factory : public Object<IWICImagingFactory> {
 public:
  HRESULT CreateDecoderFromFilename(LPCWSTR path, const GUID*, DWORD access, WICDecodeOptions,
                                    IWICBitmapDecoder** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!path || !(access & GENERIC_READ)) return E_INVALIDARG;
    std::vector<uint8_t> file;
    if (!Read_file(path, &file)) return static_cast<HRESULT>(0x80070002u);  // file not found
    const Container kind = wic_standin::Sniff(file);
    Bitmap decoded;
    uint32_t w = 0, h = 0;
    bool ok = false;
    switch (kind) {
      // Only the header is parsed here, so damaged JPEG pixel data shows up later, when pixels are
      // requested. PNG and WebP are decoded in full and fail at this point.
      case Container::kJpeg: ok = wic_standin::Jpeg_size(file, &w, &h); break;
      case Container::kPng: ok = wic_standin::Png_decode(file, &decoded); break;
      case Container::kWebp: ok = wic_standin::Webp_decode(file, &decoded); break;
      case Container::kNone: return WINCODEC_ERR_COMPONENTNOTFOUND;
    }
    if (!ok) return WINCODEC_ERR_BADIMAGE;
    if (kind != Container::kJpeg) w = decoded.width, h = decoded.height;
    auto* frame = new (std::nothrow) Frame(std::move(file), kind, std::move(decoded), w, h);
    if (!frame) return E_OUTOFMEMORY;
    auto* decoder = new (std::nothrow) Decoder(frame);
    if (!decoder) {
      // No decoder exists to own the frame's first reference, so it is dropped here.
      frame->Release();
      return E_OUTOFMEMORY;
    }
    *out = decoder;
    return S_OK;
  }
  HRESULT CreateFormatConverter(IWICFormatConverter** out) override { return Make<Converter>(out); }
  HRESULT CreateBitmapScaler(IWICBitmapScaler** out) override { return Make<Scaler>(out); }

 private:
  template <class T, class I>
  static HRESULT Make(I** out) {
    if (!out) return E_INVALIDARG;
    *out = new (std::nothrow) T();
    return *out ? S_OK : E_OUTOFMEMORY;
  }
};

}  // namespace

HRESULT CoInitializeEx(void*, DWORD flags) {
  if (t_single_threaded) return RPC_E_CHANGED_MODE;
  if (flags != COINIT_MULTITHREADED) return E_INVALIDARG;
  // The first call on a thread gives S_OK and later ones S_FALSE; both count and need a matching
  // CoUninitialize.
  return t_init_count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  if (t_init_count > 0) --t_init_count;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (t_init_count == 0 && !t_single_threaded) return static_cast<HRESULT>(0x800401F0u);  // not initialised
  // Aggregation through an outer object is not supported, and the one class served here is the
  // imaging factory.
  if (outer || !(context & CLSCTX_INPROC_SERVER) || clsid != CLSID_WICImagingFactory2) return E_NOINTERFACE;
  if (iid != IID_IWICImagingFactory) return E_NOINTERFACE;
  auto* f = new (std::nothrow) Factory();
  if (!f) return E_OUTOFMEMORY;
  *out = static_cast<IWICImagingFactory*>(f);
  return S_OK;
}

void WicStandIn_set_single_threaded_apartment(bool on) { t_single_threaded = on; }
