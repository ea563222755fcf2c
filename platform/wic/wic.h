// The imaging component's COM interfaces, as far as the system-codec decoder
// calls them. On Windows this is the system's own component; elsewhere a
// stand-in with the same names and call shapes decodes JPEG (libjpeg-turbo,
// with the decoder's 1/2, 1/4 and 1/8 scaling as its closest sizes), PNG
// (libpng) and WebP (libwebp), scales with an area filter where Fant
// interpolation is asked for, and converts to RGBA8 or RGBA16. The stand-in
// offers no planar transform. Objects are reference counted; Release frees
// them at zero.
#pragma once

#if defined(_WIN32)

#include <windows.h>
#include <wincodec.h>

#else

#include <cstdint>

using HRESULT = int32_t;
using UINT = uint32_t;
using INT = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using BOOL = int32_t;
using BYTE = uint8_t;
using LPCWSTR = const char*;  // the stand-in takes paths as UTF-8 bytes

struct GUID {
  uint32_t Data1;
  uint16_t Data2, Data3;
  uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;
using WICPixelFormatGUID = GUID;
using REFWICPixelFormatGUID = const GUID&;
inline bool operator==(const GUID& a, const GUID& b) {
  if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.Data4[i] != b.Data4[i]) return false;
  return true;
}
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
constexpr HRESULT WINCODEC_ERR_COMPONENTNOTFOUND = static_cast<HRESULT>(0x88982F50u);
constexpr HRESULT WINCODEC_ERR_BADIMAGE = static_cast<HRESULT>(0x88982F60u);
constexpr HRESULT WINCODEC_ERR_NOTINITIALIZED = static_cast<HRESULT>(0x88982F0Cu);
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)

constexpr DWORD COINIT_MULTITHREADED = 0;
constexpr DWORD CLSCTX_INPROC_SERVER = 1;
constexpr DWORD GENERIC_READ = 0x80000000u;

enum WICDecodeOptions { WICDecodeMetadataCacheOnDemand = 0, WICDecodeMetadataCacheOnLoad = 1 };
enum WICBitmapTransformOptions { WICBitmapTransformRotate0 = 0 };
enum WICBitmapInterpolationMode { WICBitmapInterpolationModeFant = 3 };
enum WICBitmapDitherType { WICBitmapDitherTypeNone = 0 };
enum WICBitmapPaletteType { WICBitmapPaletteTypeCustom = 0 };

struct WICRect {
  INT X, Y, Width, Height;
};

#define STDMETHODCALLTYPE

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual ~IUnknown() = default;
};
struct IWICPalette : IUnknown {};
struct IWICBitmapSource : IUnknown {
  virtual HRESULT GetSize(UINT* width, UINT* height) = 0;
  virtual HRESULT CopyPixels(const WICRect* rect, UINT stride, UINT buffer_size, BYTE* buffer) = 0;
};
struct IWICBitmapFrameDecode : IWICBitmapSource {};
struct IWICBitmapDecoder : IUnknown {
  virtual HRESULT GetFrame(UINT index, IWICBitmapFrameDecode** frame) = 0;
};
struct IWICBitmapScaler : IWICBitmapSource {
  virtual HRESULT Initialize(IWICBitmapSource* source, UINT width, UINT height, WICBitmapInterpolationMode mode) = 0;
};
struct IWICFormatConverter : IWICBitmapSource {
  virtual HRESULT Initialize(IWICBitmapSource* source, REFWICPixelFormatGUID format, WICBitmapDitherType dither,
                             IWICPalette* palette, double alpha_threshold, WICBitmapPaletteType palette_type) = 0;
};
struct IWICImagingFactory : IUnknown {
  virtual HRESULT CreateDecoderFromFilename(LPCWSTR path, const GUID* vendor, DWORD access,
                                            WICDecodeOptions options, IWICBitmapDecoder** decoder) = 0;
  virtual HRESULT CreateFormatConverter(IWICFormatConverter** converter) = 0;
  virtual HRESULT CreateBitmapScaler(IWICBitmapScaler** scaler) = 0;
};

extern const GUID CLSID_WICImagingFactory2;
extern const GUID IID_IUnknown;
extern const GUID IID_IWICImagingFactory;
extern const GUID GUID_WICPixelFormat32bppRGBA;
extern const GUID GUID_WICPixelFormat64bppRGBA;
extern const GUID GUID_WICPixelFormat24bppBGR;
extern const GUID GUID_WICPixelFormat24bppRGB;
extern const GUID GUID_WICPixelFormat32bppBGRA;
extern const GUID GUID_WICPixelFormat8bppY;
extern const GUID GUID_WICPixelFormat8bppCb;
extern const GUID GUID_WICPixelFormat8bppCr;

#endif  // _WIN32

// The codec-side reductions, which some toolchains' headers leave out
// (the stand-in declares them here too).
#if !defined(__IWICBitmapSourceTransform_INTERFACE_DEFINED__)
#define __IWICBitmapSourceTransform_INTERFACE_DEFINED__
struct IWICBitmapSourceTransform : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT width, UINT height,
                                               WICPixelFormatGUID* format, WICBitmapTransformOptions transform,
                                               UINT stride, UINT buffer_size, BYTE* buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* width, UINT* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform, BOOL* supported) = 0;
};
inline constexpr GUID IID_IWICBitmapSourceTransform = {
    0x3b16811b, 0x6a43, 0x4ec9, {0xb7, 0x13, 0x3d, 0x5a, 0x0c, 0x13, 0xb9, 0x40}};
#endif
#if !defined(__IWICPlanarBitmapSourceTransform_INTERFACE_DEFINED__)
#define __IWICPlanarBitmapSourceTransform_INTERFACE_DEFINED__
enum WICPlanarOptions { WICPlanarOptionsDefault = 0 };
struct WICBitmapPlaneDescription {
  WICPixelFormatGUID Format;
  UINT Width, Height;
};
struct WICBitmapPlane {
  WICPixelFormatGUID Format;
  BYTE* pbBuffer;
  UINT cbStride, cbBufferSize;
};
struct IWICPlanarBitmapSourceTransform : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE DoesSupportTransform(UINT* width, UINT* height,
                                                         WICBitmapTransformOptions transform,
                                                         WICPlanarOptions options, const WICPixelFormatGUID* formats,
                                                         WICBitmapPlaneDescription* planes, UINT count,
                                                         BOOL* supported) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT width, UINT height,
                                               WICBitmapTransformOptions transform, WICPlanarOptions options,
                                               const WICBitmapPlane* planes, UINT count) = 0;
};
inline constexpr GUID IID_IWICPlanarBitmapSourceTransform = {
    0x3aff9cce, 0xbe95, 0x4303, {0xb9, 0x27, 0xe7, 0xd1, 0x6f, 0xf4, 0xa6, 0x13}};
#endif


#if !defined(_WIN32)

// Per-thread initialisation counts as the platform keeps them: the first
// call of a thread returns S_OK, later ones S_FALSE, each to be balanced by
// CoUninitialize. Only the multithreaded apartment exists here.
HRESULT CoInitializeEx(void* reserved, DWORD flags);
void CoUninitialize();
// Only CLSID_WICImagingFactory2 with IID_IWICImagingFactory, and only on a
// thread that initialised COM.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);

// Test hook of the stand-in: initialisation calls on this thread answer as
// a thread of a single-threaded apartment does (RPC_E_CHANGED_MODE), as if
// another module had made it one.
void WicStandIn_set_single_threaded_apartment(bool on);

#endif
