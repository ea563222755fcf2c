// Bodies of the render stand-in: the command queue, render-target resources
// and the recording render graph.
#include <standin_render.h>

#include <cstdarg>

const FClearValueBinding FClearValueBinding::Black{FLinearColor(0, 0, 0, 0)};
ERHIFeatureLevel GMaxRHIFeatureLevel = ERHIFeatureLevel::SM5;
EShaderPlatform GMaxRHIShaderPlatform = SP_PCD3D_SM5;

// Each thread has its own pointer, null at first. It's returned by reference so that callers can
// set and clear the pointer itself.
std::vector<FStandInMemberAddress>*& StandIn_address_sink() {
  thread_local std::vector<FStandInMemberAddress>* sink = nullptr;
  return sink;
}

FGlobalShaderMap* GetGlobalShaderMap(ERHIFeatureLevel) {
  static FGlobalShaderMap map;
  return &map;
}

// Texture must not be null, since its description is copied here. The empty deleter means the
// wrapper can't keep the texture alive: its P->Texture dangles once the owning resource is gone.
TRefCountPtr<IPooledRenderTarget> CreateRenderTarget(FRHITexture* Texture, const TCHAR* Name) {
  auto P = std::make_shared<IPooledRenderTarget>();
  P->Desc = Texture->Desc;
  P->Name = Name ? Name : "";
  // The wrapper does not own the texture; the render target's resource does.
  P->Texture = std::shared_ptr<FRHITexture>(Texture, [](FRHITexture*) {});
  return TRefCountPtr<IPooledRenderTarget>(P);
}

// ---- render targets ----------------------------------------------------------------
int32 UTextureRenderTarget2D::GetNumMips() const {
  if (!bAutoGenerateMips) return 1;
  int32 Mips = 1;
  // Counts the halvings of the longer edge down to 1, plus the full-size level: 1920x1080 goes
  // 1920, 960, 480 ... 3, 1 and gives 11 mips.
  for (int32 Edge = std::max(SizeX, SizeY); Edge > 1; Edge >>= 1) ++Mips;
  return Mips;
}

// Builds a whole new resource from the current size and format, with pixels for the top level
// only. Earlier pixel contents aren't carried over.
void UTextureRenderTarget2D::UpdateResourceImmediate(bool) {
  ++StandIn_resource_updates;
  auto R = std::make_unique<FTextureRenderTargetResource>();
  R->Texture = std::make_shared<FRHITexture>();
  R->Texture->Name = Name.ToString().Std();
  R->Texture->Desc.Extent = {SizeX, SizeY};
  R->Texture->Desc.NumMips = GetNumMips();
  // Formats other than RTF_R32f are all treated as half-float RGBA.
  R->Texture->Desc.Format = RenderTargetFormat == RTF_R32f ? PF_R32_FLOAT : PF_FloatRGBA;
  R->Pixels.assign(static_cast<size_t>(SizeX) * static_cast<size_t>(SizeY), FFloat16Color{});
  // Installed only once it's filled. Code that held on to the previous resource must fetch
  // Resource again after an update.
  Resource = std::move(R);
}

bool FTextureRenderTargetResource::ReadFloat16Pixels(TArray<FFloat16Color>& OutData, FReadSurfaceDataFlags) {
  // Lets a test exercise the caller's failure path; OutData is then left as it was.
  if (bStandInReadFails) return false;
  OutData.assign(Pixels.begin(), Pixels.end());
  return true;
}

// ---- render commands -----------------------------------------------------------------
std::vector<std::string>& StandIn_enqueued_commands() {
  static std::vector<std::string> v;
  return v;
}
std::vector<FStandInRenderCommand>& StandIn_render_queue() {
  static std::vector<FStandInRenderCommand> v;
  return v;
}
// Runs the queued commands on the calling thread in the order they were queued. The log in
// StandIn_enqueued_commands is separate and survives a drain.
void StandIn_drain_render_commands() {
  // A command may enqueue another; it runs after the ones already queued.
  for (size_t i = 0; i < StandIn_render_queue().size(); ++i) {
    FRHICommandListImmediate CmdList;
    // The body is moved out before it runs because a command that enqueues another can make the
    // vector reallocate, which would destroy the callable while it's executing. The index and the
    // size reread on each turn serve the same purpose.
    auto Body = std::move(StandIn_render_queue()[i].Body);
    Body(CmdList);
  }
  StandIn_render_queue().clear();
}
void FlushRenderingCommands() { StandIn_drain_render_commands(); }

// ---- render graph ------------------------------------------------------------------
std::vector<FStandInGraphRecord>& StandIn_graphs() {
  static std::vector<FStandInGraphRecord> v;
  return v;
}
// Commands still waiting are dropped without being run.
void StandIn_reset_render() {
  StandIn_enqueued_commands().clear();
  StandIn_render_queue().clear();
  StandIn_graphs().clear();
  FSceneViewExtensions::StandIn_registered().clear();
}

FRDGEventName StandIn_event_name(const char* Fmt, ...) {
  va_list ap;
  va_start(ap, Fmt);
  char Buffer[256];
  // Names longer than 255 characters are cut, as vsnprintf keeps room for the terminator.
  std::vsnprintf(Buffer, sizeof Buffer, Fmt, ap);
  va_end(ap);
  return {Buffer};
}

// The first match is returned. An absent key gives an empty string, which can't be told from a
// parameter whose text is empty.
std::string FStandInPassRecord::Param(const std::string& Key) const {
  for (const auto& [K, V] : Parameters)
    if (K == Key) return V;
  return "";
}
// Lists compute passes in the order they were added; clears, copies, extractions and final-access
// entries are left out.
std::vector<std::string> FStandInGraphRecord::ComputeNames() const {
  std::vector<std::string> Names;
  for (const FStandInPassRecord& P : Passes)
    if (P.Kind == "Compute") Names.push_back(P.Name);
  return Names;
}

FRDGBuilder::FRDGBuilder(FRHICommandListImmediate&, FRDGEventName Name, int32) { Record_.Name = Name.Text; }
FRDGBuilder::~FRDGBuilder() = default;

FRDGTextureRef FRDGBuilder::CreateTexture(const FRDGTextureDesc& Desc, const TCHAR* Name) {
  auto T = std::make_unique<FRDGTexture>();
  T->Name = Name ? Name : "";
  T->Desc = Desc;
  Record_.CreatedTextures.push_back(T->Name);
  // Each texture is a separate heap object owned by the builder, so the returned pointer stays
  // good when the vector grows, but not beyond the builder's life.
  Textures.push_back(std::move(T));
  return Textures.back().get();
}

FRDGTextureRef FRDGBuilder::RegisterExternalTexture(const TRefCountPtr<IPooledRenderTarget>& Target, const TCHAR* Name) {
  check(Target.IsValid());
  auto T = std::make_unique<FRDGTexture>();
  T->Name = Name ? Name : Target->Name;
  T->Desc = Target->Desc;
  T->bExternal = true;
  Record_.RegisteredTextures.push_back(T->Name);
  // Remembers which target the graph texture came from, so that Execute can hand the same target
  // back on extraction. The key stays valid after the move below, which transfers ownership and
  // not the object.
  External[T.get()] = Target;
  Textures.push_back(std::move(T));
  return Textures.back().get();
}

FRDGTextureUAVRef FRDGBuilder::CreateUAV(const FRDGTextureUAVDesc& Desc) {
  // Mip levels count from zero: a texture with 11 mips accepts 0 to 10.
  check(Desc.Texture && Desc.MipLevel < Desc.Texture->Desc.NumMips);
  Uavs.push_back(std::make_unique<FRDGTextureUAV>(FRDGTextureUAV{Desc.Texture, Desc.MipLevel}));
  return Uavs.back().get();
}

FRDGTextureSRVRef FRDGBuilder::CreateSRV(const FRDGTextureSRVDesc& Desc) {
  check(Desc.Texture && Desc.MipLevel < Desc.Texture->Desc.NumMips);
  Srvs.push_back(std::make_unique<FRDGTextureSRV>(FRDGTextureSRV{Desc.Texture, Desc.MipLevel}));
  return Srvs.back().get();
}

// Holding the block keeps the parameter memory alive, so the member addresses stored beside it can
// still be read. Key must be the pointer that is later passed to StandIn_add_compute as
// Parameters.
void FRDGBuilder::Keep(std::shared_ptr<void> Block, const void* Key, std::vector<FStandInMemberAddress> Addresses) {
  Blocks.push_back(std::move(Block));
  Layouts[Key] = std::move(Addresses);
}

namespace {
// Turns one parameter member into text. Kind alone decides how the untyped address is read, so it
// must name the member's real type; a kind not listed gives "?".
std::string value_text(const FStandInMemberAddress& M) {
  char B[96];
  const std::string& K = M.Kind;
  if (K == "float") {
    // Nine significant digits tell any two floats apart, so 0.1f prints as 0.100000001.
    std::snprintf(B, sizeof B, "%.9g", static_cast<double>(*static_cast<const float*>(M.Address)));
  } else if (K == "int32") {
    std::snprintf(B, sizeof B, "%d", *static_cast<const int32*>(M.Address));
  } else if (K == "uint32") {
    std::snprintf(B, sizeof B, "%u", *static_cast<const uint32*>(M.Address));
  } else if (K == "FVector2f") {
    const auto* V = static_cast<const FVector2f*>(M.Address);
    std::snprintf(B, sizeof B, "%.9g,%.9g", static_cast<double>(V->X), static_cast<double>(V->Y));
  } else if (K == "FIntPoint") {
    const auto* V = static_cast<const FIntPoint*>(M.Address);
    std::snprintf(B, sizeof B, "%d,%d", V->X, V->Y);
  } else if (K == "RDGTexture") {
    // For the three resource kinds the member is itself a pointer, so the address is one level
    // further out. A null resource is written as "null"; a view is written as texture name and
    // mip, such as Blur@2.
    const FRDGTexture* T = *static_cast<FRDGTexture* const*>(M.Address);
    return T ? T->Name : "null";
  } else if (K == "RDGTextureSRV") {
    const FRDGTextureSRV* V = *static_cast<FRDGTextureSRV* const*>(M.Address);
    return V ? V->Texture->Name + "@" + std::to_string(V->MipLevel) : "null";
  } else if (K == "RDGTextureUAV") {
    const FRDGTextureUAV* V = *static_cast<FRDGTextureUAV* const*>(M.Address);
    return V ? V->Texture->Name + "@" + std::to_string(V->MipLevel) : "null";
  } else {
    return "?";
  }
  return B;
}
}  // namespace

void FRDGBuilder::StandIn_add_compute(const FRDGEventName& Name, const char* Shader, const void* Parameters,
                                      FIntVector Groups) {
  auto It = Layouts.find(Parameters);
  check(It != Layouts.end());  // parameters must come from AllocParameters
  FStandInPassRecord R{"Compute", Name.Text, Shader, Groups, {}};
  // Values are turned into text now, so changing the parameter block after this call doesn't alter
  // the recorded pass.
  for (const FStandInMemberAddress& M : It->second) R.Parameters.emplace_back(M.Name, value_text(M));
  Record_.Passes.push_back(std::move(R));
}

void FRDGBuilder::QueueTextureExtraction(FRDGTextureRef Texture, TRefCountPtr<IPooledRenderTarget>* OutTarget) {
  check(Texture && OutTarget);
  // OutTarget is only written in Execute, so what it points to must live until then. The entry
  // below marks where in the pass order the extraction was asked for.
  Extractions.emplace_back(Texture, OutTarget);
  Record_.Passes.push_back({"Extract", Texture->Name, "", {}, {}});
}

// Records that a final access was set and for which texture; the access itself isn't kept.
void FRDGBuilder::SetTextureAccessFinal(FRDGTextureRef Texture, ERHIAccess) {
  Record_.Passes.push_back({"AccessFinal", Texture->Name, "", {}, {}});
}

// Carries out no passes: it fills the extraction targets and publishes the record. It may run only
// once per builder.
void FRDGBuilder::Execute() {
  check(!bExecuted);
  bExecuted = true;
  for (auto& [Texture, Out] : Extractions) {
    auto It = External.find(Texture);
    // A registered texture yields the very target it was registered with, so the caller sees the
    // same object and not a copy.
    if (It != External.end()) {
      *Out = It->second;
      continue;
    }
    // A texture made in the graph gets a new target with its own texture object, carrying over
    // description and name.
    auto P = std::make_shared<IPooledRenderTarget>();
    P->Desc = Texture->Desc;
    P->Name = Texture->Name;
    P->Texture = std::make_shared<FRHITexture>();
    P->Texture->Desc = Texture->Desc;
    P->Texture->Name = Texture->Name;
    *Out = TRefCountPtr<IPooledRenderTarget>(P);
  }
  // Moves the record out, so passes added later don't reach the published graph. A builder that is
  // never executed leaves no entry.
  StandIn_graphs().push_back(std::move(Record_));
}

void AddClearUAVPass(FRDGBuilder& Graph, FRDGTextureUAVRef Uav, const FVector4f& V) {
  char B[96];
  std::snprintf(B, sizeof B, "%.9g,%.9g,%.9g,%.9g", V.X, V.Y, V.Z, V.W);
  // The clear value is kept as text, so clearing to opaque black reads "0,0,0,1".
  Graph.StandIn_add({"Clear", Uav->Texture->Name, "", {}, {{"Value", B}}});
}

void AddCopyTexturePass(FRDGBuilder& Graph, FRDGTextureRef Src, FRDGTextureRef Dst, const FRHICopyTextureInfo& Info) {
  Graph.StandIn_add({"Copy", Src->Name + "->" + Dst->Name, "", {}, {{"NumMips", std::to_string(Info.NumMips)}}});
}

// ---- view extensions -------------------------------------------------------------
std::vector<std::weak_ptr<ISceneViewExtension>>& FSceneViewExtensions::StandIn_registered() {
  static std::vector<std::weak_ptr<ISceneViewExtension>> v;
  return v;
}
void FSceneViewExtensions::RegisterExtension(const std::shared_ptr<ISceneViewExtension>& Extension) {
  // Only a weak pointer is stored: registering doesn't keep the extension alive, so the caller
  // must hold it. Entries of destroyed extensions stay in the list until StandIn_reset_render, and
  // readers must lock each one and check the result.
  StandIn_registered().push_back(Extension);
}
