// Render commands, render targets and the render graph. Commands are queued
// and run when a test (or FlushRenderingCommands) drains the queue; a graph
// records its textures and passes and, when executed, hands the record to
// StandIn_graphs(). Nothing is drawn: passes are recorded, never run.
#pragma once

#include "standin_engine.h"
#include "standin_shader.h"

// ---- half floats ------------------------------------------------------------
struct FFloat16 {
  uint16 Encoded = 0;
};
struct FFloat16Color {
  FFloat16 R, G, B, A;
};

// ---- formats and RHI textures ----------------------------------------------
enum EPixelFormat : uint8 { PF_Unknown, PF_A32B32G32R32F, PF_FloatRGBA, PF_R32_FLOAT, PF_G32R32F };
enum ETextureRenderTargetFormat : uint8 { RTF_R8, RTF_R16f, RTF_R32f, RTF_RGBA8, RTF_RGBA16f, RTF_RGBA32f };
enum TextureAddress : uint8 { TA_Wrap, TA_Clamp, TA_Mirror };
enum class ETextureCreateFlags : uint32 { None = 0, ShaderResource = 1, UAV = 2, RenderTargetable = 4 };
inline ETextureCreateFlags operator|(ETextureCreateFlags a, ETextureCreateFlags b) {
  return static_cast<ETextureCreateFlags>(static_cast<uint32>(a) | static_cast<uint32>(b));
}
#define TexCreate_ShaderResource ETextureCreateFlags::ShaderResource
#define TexCreate_UAV ETextureCreateFlags::UAV
enum class EClearBinding : uint8 { ENoneBound, EColorBound };
struct FClearValueBinding {
  FLinearColor Color;
  static const FClearValueBinding Black;
};
enum class ERHIAccess : uint32 { Unknown = 0, SRVMask = 1 };

struct FIntVector {
  int32 X = 0, Y = 0, Z = 0;
  bool operator==(const FIntVector&) const = default;
};
struct FVector4f {
  float X = 0, Y = 0, Z = 0, W = 0;
};

struct FRDGTextureDesc {
  FIntPoint Extent;
  EPixelFormat Format = PF_Unknown;
  ETextureCreateFlags Flags = ETextureCreateFlags::None;
  FClearValueBinding ClearValue;
  int32 NumMips = 1;
  int32 NumSamples = 1;
  static FRDGTextureDesc Create2D(FIntPoint Extent, EPixelFormat Format, FClearValueBinding Clear,
                                  ETextureCreateFlags Flags, uint8 NumMips = 1, uint8 NumSamples = 1) {
    return {Extent, Format, Flags, Clear, NumMips, NumSamples};
  }
};

// A GPU texture: its description and an identity tests can compare.
class FRHITexture {
public:
  FRDGTextureDesc Desc;
  std::string Name;
  FIntPoint GetSizeXY() const { return Desc.Extent; }
  int32 GetNumMips() const { return Desc.NumMips; }
};

// A texture kept by the render-target pool between graphs.
class IPooledRenderTarget {
public:
  FRDGTextureDesc Desc;
  std::string Name;
  std::shared_ptr<FRHITexture> Texture;
  const FRDGTextureDesc& GetDesc() const { return Desc; }
};
template <typename T>
class TRefCountPtr {
public:
  TRefCountPtr() = default;
  TRefCountPtr(std::shared_ptr<T> p) : P(std::move(p)) {}
  bool IsValid() const { return P != nullptr; }
  T* GetReference() const { return P.get(); }
  T* operator->() const { return P.get(); }
  void SafeRelease() { P.reset(); }
  bool operator==(const TRefCountPtr& o) const { return P == o.P; }
  const std::shared_ptr<T>& StandIn_shared() const { return P; }
private:
  std::shared_ptr<T> P;
};
// Wraps an RHI texture as a pooled target, as the engine does for render
// targets the graph does not own.
TRefCountPtr<IPooledRenderTarget> CreateRenderTarget(FRHITexture* Texture, const TCHAR* Name);

// ---- render targets (game-thread objects) ----------------------------------
struct FReadSurfaceDataFlags {};
class UTextureRenderTarget2D;
// The resource of a render target: its RHI texture and its level-0 pixels
// (what a read-back returns; tests may write them).
class FTextureRenderTargetResource {
public:
  FRHITexture* GetRenderTargetTexture() const { return Texture.get(); }
  bool ReadFloat16Pixels(TArray<FFloat16Color>& OutData, FReadSurfaceDataFlags Flags = {});
  std::shared_ptr<FRHITexture> Texture;
  std::vector<FFloat16Color> Pixels;
  bool bStandInReadFails = false;
};

class UTextureRenderTarget : public UTexture {
public:
  FTextureRenderTargetResource* GameThread_GetRenderTargetResource() { return Resource.get(); }
  std::unique_ptr<FTextureRenderTargetResource> Resource;
};
class UTextureRenderTarget2D : public UTextureRenderTarget {
public:
  void InitAutoFormat(uint32 InSizeX, uint32 InSizeY) {
    SizeX = static_cast<int32>(InSizeX);
    SizeY = static_cast<int32>(InSizeY);
  }
  // Builds the resource from the settings (cleared to ClearColor).
  void UpdateResourceImmediate(bool bClearRenderTarget = true);
  int32 GetNumMips() const;
  ETextureRenderTargetFormat RenderTargetFormat = RTF_RGBA16f;
  int32 SizeX = 1, SizeY = 1;
  bool bCanCreateUAV = false;
  bool bForceLinearGamma = false;
  bool bAutoGenerateMips = false;
  TextureAddress AddressX = TA_Wrap, AddressY = TA_Wrap;
  TextureAddress MipsAddressU = TA_Wrap, MipsAddressV = TA_Wrap;
  FLinearColor ClearColor = FLinearColor(0, 1, 0, 1);
  int32 StandIn_resource_updates = 0;
};

// ---- render commands --------------------------------------------------------
class FRHICommandListImmediate {};
struct FStandInRenderCommand {
  std::string Name;
  std::function<void(FRHICommandListImmediate&)> Body;
};
// Every command enqueued so far, by name (in order); cleared by StandIn_reset.
std::vector<std::string>& StandIn_enqueued_commands();
std::vector<FStandInRenderCommand>& StandIn_render_queue();
// Runs the queued commands in submission order on the calling thread.
void StandIn_drain_render_commands();
void FlushRenderingCommands();
struct FStandInRenderCommandEnqueuer {
  const char* Name;
  template <typename F>
  void operator()(F&& Body) {
    StandIn_enqueued_commands().push_back(Name);
    StandIn_render_queue().push_back({Name, std::forward<F>(Body)});
  }
};
#define ENQUEUE_RENDER_COMMAND(Type) FStandInRenderCommandEnqueuer{#Type}
#define DECLARE_CYCLE_STAT(Name, Stat, Group)
#define STATGROUP_RenderThreadCommands

// ---- the render graph --------------------------------------------------------
class FRDGTexture {
public:
  std::string Name;
  FRDGTextureDesc Desc;
  bool bExternal = false;
};
class FRDGTextureSRV {
public:
  FRDGTexture* Texture = nullptr;
  int32 MipLevel = 0;
};
class FRDGTextureUAV {
public:
  FRDGTexture* Texture = nullptr;
  int32 MipLevel = 0;
};
struct FRDGTextureSRVDesc {
  FRDGTexture* Texture = nullptr;
  int32 MipLevel = 0;
  static FRDGTextureSRVDesc CreateForMipLevel(FRDGTexture* T, int32 Mip) { return {T, Mip}; }
};
struct FRDGTextureUAVDesc {
  FRDGTexture* Texture = nullptr;
  int32 MipLevel = 0;
  FRDGTextureUAVDesc(FRDGTexture* T, int32 Mip = 0) : Texture(T), MipLevel(Mip) {}
};
struct FRDGEventName {
  std::string Text;
};
FRDGEventName StandIn_event_name(const char* Fmt, ...) __attribute__((format(printf, 1, 2)));
#define RDG_EVENT_NAME(Fmt, ...) StandIn_event_name(Fmt, ##__VA_ARGS__)
enum class ERDGPassFlags : uint8 { None, Compute, Raster, Copy };

struct FRHICopyTextureInfo {
  int32 NumMips = 1;
};

class FGlobalShaderMap {};
FGlobalShaderMap* GetGlobalShaderMap(ERHIFeatureLevel Level);
extern ERHIFeatureLevel GMaxRHIFeatureLevel;
extern EShaderPlatform GMaxRHIShaderPlatform;
template <typename T>
class TShaderMapRef {
public:
  explicit TShaderMapRef(FGlobalShaderMap* Map) : ShaderMap(Map) {}
  FGlobalShaderMap* ShaderMap;
};

// One recorded step of a graph: a compute pass (shader, groups and the
// values of its parameters as text), a clear, a copy, an extraction or a
// final access.
struct FStandInPassRecord {
  std::string Kind;  // "Compute", "Clear", "Copy", "Extract", "AccessFinal"
  std::string Name;
  std::string Shader;
  FIntVector Groups;
  std::vector<std::pair<std::string, std::string>> Parameters;
  // The value of a parameter as text ("" when absent): numbers as %.9g,
  // vectors as "x,y", textures by name, views as "name@mip".
  std::string Param(const std::string& Key) const;
};
struct FStandInGraphRecord {
  std::string Name;
  std::vector<std::string> CreatedTextures;     // names in creation order
  std::vector<std::string> RegisteredTextures;  // external ones
  std::vector<FStandInPassRecord> Passes;
  // The names of the compute passes (clears, copies and the rest left out).
  std::vector<std::string> ComputeNames() const;
};
std::vector<FStandInGraphRecord>& StandIn_graphs();

class FRDGBuilder {
public:
  FRDGBuilder(FRHICommandListImmediate& CmdList, FRDGEventName Name = {}, int32 Flags = 0);
  ~FRDGBuilder();
  FRDGBuilder(const FRDGBuilder&) = delete;
  FRDGBuilder& operator=(const FRDGBuilder&) = delete;

  FRDGTextureRef CreateTexture(const FRDGTextureDesc& Desc, const TCHAR* Name);
  FRDGTextureRef RegisterExternalTexture(const TRefCountPtr<IPooledRenderTarget>& Target, const TCHAR* Name = nullptr);
  FRDGTextureUAVRef CreateUAV(FRDGTextureRef Texture) { return CreateUAV(FRDGTextureUAVDesc(Texture)); }
  FRDGTextureUAVRef CreateUAV(const FRDGTextureUAVDesc& Desc);
  FRDGTextureSRVRef CreateSRV(const FRDGTextureSRVDesc& Desc);
  template <typename T>
  T* AllocParameters() {
    std::vector<FStandInMemberAddress> Addresses;
    StandIn_address_sink() = &Addresses;
    T* P = new T();
    StandIn_address_sink() = nullptr;
    Keep(std::shared_ptr<void>(P, [](void* v) { delete static_cast<T*>(v); }), P, std::move(Addresses));
    return P;
  }
  void QueueTextureExtraction(FRDGTextureRef Texture, TRefCountPtr<IPooledRenderTarget>* OutTarget);
  void SetTextureAccessFinal(FRDGTextureRef Texture, ERHIAccess Access);
  void Execute();

  // Recording entries of the pass helpers below.
  void StandIn_add_compute(const FRDGEventName& Name, const char* Shader, const void* Parameters, FIntVector Groups);
  void StandIn_add(FStandInPassRecord Record) { Record_.Passes.push_back(std::move(Record)); }

private:
  void Keep(std::shared_ptr<void> Block, const void* Key, std::vector<FStandInMemberAddress> Addresses);
  FStandInGraphRecord Record_;
  std::vector<std::unique_ptr<FRDGTexture>> Textures;
  std::vector<std::unique_ptr<FRDGTextureSRV>> Srvs;
  std::vector<std::unique_ptr<FRDGTextureUAV>> Uavs;
  std::vector<std::shared_ptr<void>> Blocks;
  std::map<const void*, std::vector<FStandInMemberAddress>> Layouts;
  std::vector<std::pair<FRDGTexture*, TRefCountPtr<IPooledRenderTarget>*>> Extractions;
  std::map<FRDGTexture*, TRefCountPtr<IPooledRenderTarget>> External;
  bool bExecuted = false;
};

struct FComputeShaderUtils {
  template <typename TShader, typename TParams>
  static void AddPass(FRDGBuilder& Graph, FRDGEventName Name, ERDGPassFlags, const TShaderMapRef<TShader>&,
                      TParams* Parameters, FIntVector Groups) {
    Graph.StandIn_add_compute(Name, TShader::StandIn_type_name, Parameters, Groups);
  }
};
void AddClearUAVPass(FRDGBuilder& Graph, FRDGTextureUAVRef Uav, const FVector4f& Value);
void AddCopyTexturePass(FRDGBuilder& Graph, FRDGTextureRef Src, FRDGTextureRef Dst, const FRHICopyTextureInfo& Info);

// ---- views and view extensions ------------------------------------------------
// Row-major 4x4 as the engine stores it (row 3 holds the translation terms).
struct FMatrix {
  double M[4][4] = {};
};
struct FViewMatrices {
  FMatrix ProjectionMatrix;
  bool IsPerspectiveProjection() const { return ProjectionMatrix.M[3][3] < 1.0; }
};
class FSceneView {
public:
  // Takes a new projection: the unadjusted copy and the matrices both follow.
  void UpdateProjectionMatrix(const FMatrix& NewProjectionMatrix) {
    ProjectionMatrixUnadjustedForRHI = NewProjectionMatrix;
    ViewMatrices.ProjectionMatrix = NewProjectionMatrix;
    ++StandIn_projection_updates;
  }
  FVector ViewLocation;
  float NearClippingDistance = 10.0f;
  FViewMatrices ViewMatrices;
  FMatrix ProjectionMatrixUnadjustedForRHI;
  bool bIsSceneCapture = false;
  int32 StandIn_projection_updates = 0;
};
class FSceneViewFamily {
public:
  FEngineShowFlags EngineShowFlags;
};
class ISceneViewExtension {
public:
  virtual ~ISceneViewExtension() = default;
  virtual void SetupViewFamily(FSceneViewFamily&) {}
  virtual void SetupView(FSceneViewFamily&, FSceneView&) {}
  virtual void BeginRenderViewFamily(FSceneViewFamily&) {}
};
struct FAutoRegister {};
class FSceneViewExtensionBase : public ISceneViewExtension {
public:
  explicit FSceneViewExtensionBase(const FAutoRegister&) {}
};
// Asked only for views of its world.
class FWorldSceneViewExtension : public FSceneViewExtensionBase {
public:
  FWorldSceneViewExtension(const FAutoRegister& A, UWorld* InWorld) : FSceneViewExtensionBase(A), World(InWorld) {}
  UWorld* GetWorld() const { return World; }
private:
  UWorld* World;
};
template <typename T>
using TSharedRef = std::shared_ptr<T>;
struct FSceneViewExtensions {
  template <typename T, typename... A>
  static std::shared_ptr<T> NewExtension(A&&... Args) {
    auto E = std::make_shared<T>(FAutoRegister{}, std::forward<A>(Args)...);
    RegisterExtension(E);
    return E;
  }
  static void RegisterExtension(const std::shared_ptr<ISceneViewExtension>& Extension);
  // Registered extensions, held weakly as the engine does.
  static std::vector<std::weak_ptr<ISceneViewExtension>>& StandIn_registered();
};
