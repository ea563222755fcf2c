// Global compute shaders and their parameter structs. A parameter struct's
// members are real members; each also records (name, kind, shader-side type)
// so that a struct can list its members in declaration order.
#pragma once

#include "standin_core.h"

// A parameter struct built with these macros is an ordinary C++ struct in which each member is
// followed by a small recorder, so constructing the struct reports its members to whichever sinks
// are set at that moment. One sink gathers the declared layout and is set by the struct's own
// StandIn_members; the other gathers addresses inside one live instance and is set by the render
// graph's AllocParameters. Shader classes get their type name from one macro and enter a registry
// through another, whose entries hold function pointers so that filters, defines and member lists
// can be queried later without a shader object.
class FRDGTexture;
class FRDGTextureSRV;
class FRDGTextureUAV;
using FRDGTextureRef = FRDGTexture*;
using FRDGTextureSRVRef = FRDGTextureSRV*;
using FRDGTextureUAVRef = FRDGTextureUAV*;

struct FShaderParameterMember {
  std::string Name;
  std::string Kind;        // "RDGTexture", "RDGTextureSRV", "RDGTextureUAV", or the C++ scalar type
  std::string ShaderType;  // as the shader file declares it
  bool operator==(const FShaderParameterMember&) const = default;
};
// Returns the pointer by reference so that callers switch recording on and off by assignment;
// while it is null, constructing a parameter struct lists nothing here.
std::vector<FShaderParameterMember>*& StandIn_member_sink();
// Where each member of one parameter struct lives, so that a recorded pass
// can read the values it was given (set while the render graph allocates it).
struct FStandInMemberAddress {
  std::string Name;
  std::string Kind;
  // Points into the constructed instance itself, so it can be read only while that instance lives.
  const void* Address;
};
std::vector<FStandInMemberAddress>*& StandIn_address_sink();
struct FStandInMemberRecorder {
  // Only fresh construction records: copying a parameter struct uses the recorder's implicit copy
  // constructor, which touches neither sink.
  FStandInMemberRecorder(const char* Name, const char* Kind, const char* ShaderType, const void* Address) {
    if (StandIn_member_sink()) StandIn_member_sink()->push_back({Name, Kind, ShaderType});
    if (StandIn_address_sink()) StandIn_address_sink()->push_back({Name, Kind, Address});
  }
};

// The primary template has no definition, so SHADER_PARAMETER with a type that lacks a
// specialisation fails to compile instead of recording a wrong type.
template <typename T> struct TStandInShaderType;
template <> struct TStandInShaderType<float> { static constexpr const char* Kind = "float"; static constexpr const char* Hlsl = "float"; };
template <> struct TStandInShaderType<int32> { static constexpr const char* Kind = "int32"; static constexpr const char* Hlsl = "int"; };
template <> struct TStandInShaderType<uint32> { static constexpr const char* Kind = "uint32"; static constexpr const char* Hlsl = "uint"; };
template <> struct TStandInShaderType<FVector2f> { static constexpr const char* Kind = "FVector2f"; static constexpr const char* Hlsl = "float2"; };
template <> struct TStandInShaderType<FIntPoint> { static constexpr const char* Kind = "FIntPoint"; static constexpr const char* Hlsl = "int2"; };

// StandIn_members constructs a throwaway Probe while the sink points at a local list, then clears
// the sink before that list goes away. Members float A and FIntPoint B give {A, float, float} and
// {B, FIntPoint, int2}. The struct stays open until END_SHADER_PARAMETER_STRUCT closes it.
#define BEGIN_SHADER_PARAMETER_STRUCT(StructName, Api)                         \
  struct StructName {                                                          \
    using StandInSelf = StructName;                                            \
    static constexpr const char* StandIn_struct_name = #StructName;            \
    static std::vector<FShaderParameterMember> StandIn_members() {             \
      std::vector<FShaderParameterMember> List;                                \
      StandIn_member_sink() = &List;                                           \
      { StandInSelf Probe; (void)Probe; }                                      \
      StandIn_member_sink() = nullptr;                                         \
      return List;                                                             \
    }
#define END_SHADER_PARAMETER_STRUCT() };

// Members initialise in declaration order, so the value is already zero or null when its recorder
// runs, and the list follows the order in the source.
#define STANDIN_SHADER_MEMBER(Type, Name, Kind, ShaderType) \
  Type Name{};                                              \
  [[no_unique_address]] FStandInMemberRecorder StandInRecord_##Name{#Name, Kind, ShaderType, &Name};
#define SHADER_PARAMETER(Type, Name) \
  STANDIN_SHADER_MEMBER(Type, Name, TStandInShaderType<Type>::Kind, TStandInShaderType<Type>::Hlsl)
#define SHADER_PARAMETER_RDG_TEXTURE(ShaderType, Name) STANDIN_SHADER_MEMBER(FRDGTexture*, Name, "RDGTexture", #ShaderType)
#define SHADER_PARAMETER_RDG_TEXTURE_SRV(ShaderType, Name) STANDIN_SHADER_MEMBER(FRDGTextureSRV*, Name, "RDGTextureSRV", #ShaderType)
#define SHADER_PARAMETER_RDG_TEXTURE_UAV(ShaderType, Name) STANDIN_SHADER_MEMBER(FRDGTextureUAV*, Name, "RDGTextureUAV", #ShaderType)

// ---- platforms -------------------------------------------------------------
enum class ERHIFeatureLevel : uint8 { ES3_1, SM5, SM6 };
// SP_NumPlatforms must stay last, because IsValid accepts every value below it.
enum EShaderPlatform : uint16 { SP_PCD3D_SM5, SP_PCD3D_SM6, SP_VULKAN_SM5, SP_METAL_SM5, SP_VULKAN_ES3_1_ANDROID, SP_METAL_ES3_1_IOS, SP_NumPlatforms };
enum EShaderFrequency : uint8 { SF_Vertex, SF_Pixel, SF_Compute };
struct FDataDrivenShaderPlatformInfo {
  static bool IsValid(EShaderPlatform Platform) { return Platform < SP_NumPlatforms; }
  static ERHIFeatureLevel GetMaxFeatureLevel(EShaderPlatform Platform);
};
bool IsFeatureLevelSupported(EShaderPlatform Platform, ERHIFeatureLevel Level);

struct FShaderPermutationParameters {
  EShaderPlatform Platform;
  int32 PermutationId = 0;
};
using FGlobalShaderPermutationParameters = FShaderPermutationParameters;

class FShaderCompilerEnvironment {
public:
  std::map<std::string, std::string> Defines;
  void SetDefine(const char* Name, const char* Value) { Defines[Name] = Value; }
};

class FGlobalShader {
public:
  // A shader that declares its own FPermutationDomain hides this one; otherwise it is registered
  // with a single permutation.
  class FPermutationDomain {
  public:
    static constexpr int32 PermutationCount = 1;
  };
  // Static, not virtual: a derived class replaces it by hiding the name, and
  // IMPLEMENT_GLOBAL_SHADER picks up the right one through &Class::.
  static bool ShouldCompilePermutation(const FGlobalShaderPermutationParameters&) { return true; }
  static void ModifyCompilationEnvironment(const FGlobalShaderPermutationParameters& P, FShaderCompilerEnvironment&) {
    checkf(P.PermutationId == 0, "Invalid shader permutation id %i.", P.PermutationId);
  }
};

// Shader types entered at static initialisation, as the engine lists them.
struct FStandInShaderType {
  std::string Name;
  std::string SourcePath;
  std::string EntryPoint;
  EShaderFrequency Frequency;
  int32 PermutationCount;
  std::string StructName;
  bool (*ShouldCompile)(const FGlobalShaderPermutationParameters&);
  void (*ModifyEnvironment)(const FGlobalShaderPermutationParameters&, FShaderCompilerEnvironment&);
  std::vector<FShaderParameterMember> (*Members)();
};
std::vector<FStandInShaderType>& StandIn_shader_types();
struct FStandInShaderRegistrar {
  explicit FStandInShaderRegistrar(const FStandInShaderType& T);
};

// Leaves the class in public access for whatever follows. FComputeShaderUtils::AddPass reads
// StandIn_type_name to label the recorded pass.
#define DECLARE_GLOBAL_SHADER(Class) \
 public:                             \
  using ShaderClass = Class;         \
  static constexpr const char* StandIn_type_name = #Class;
#define SHADER_USE_PARAMETER_STRUCT(Class, Base) \
  Class() = default;
// Defines one static registrar named after the class, so Class has to be a plain identifier, and
// it needs a nested FParameters made with the struct macros above.
#define IMPLEMENT_GLOBAL_SHADER(Class, Path, Entry, Frequency)                                          \
  static FStandInShaderRegistrar StandInShader_##Class(FStandInShaderType{                               \
      #Class, Path, Entry, Frequency, Class::FPermutationDomain::PermutationCount,                      \
      Class::FParameters::StandIn_struct_name, &Class::ShouldCompilePermutation,                        \
      &Class::ModifyCompilationEnvironment, &Class::FParameters::StandIn_members});
