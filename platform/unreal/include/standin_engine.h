// Objects, actors, components, modules and the editor services the ocean
// plugin calls; services are recorders that tests inspect and prime.
#pragma once

#include "standin_core.h"

class UObject;
class UClass {
public:
  explicit UClass(const char* name) : Name(name) {}
  const char* Name;
};

// A class registered with the stand-in at load time (name and package).
struct FStandInClassRecord {
  std::string Name;
  std::string Package;
};
std::vector<FStandInClassRecord>& StandIn_registered_classes();
struct FStandInClassRegistrar {
  FStandInClassRegistrar(const char* Name, const char* Package) {
    StandIn_registered_classes().push_back({Name, Package});
  }
};
// Native functions registered by name per class.
std::map<std::string, std::vector<std::string>>& StandIn_registered_natives();

enum class EObjectFlags : uint32 { RF_NoFlags = 0 };

class UObject {
public:
  UObject();
  virtual ~UObject() = default;
  virtual void BeginDestroy() {}
  FName GetFName() const { return Name; }
  UObject* GetOuter() const { return Outer; }
  bool IsEditorOnly() const { return bIsEditorOnlySubobject; }

  // Subobjects made in a constructor are owned by this object and listed in
  // creation order. An editor-only subobject is absent where editor data is
  // stripped (StandIn_set_editor_data(false)).
  template <typename T>
  T* CreateDefaultSubobject(const FName& SubName) { return static_cast<T*>(AddSubobject(new T(), SubName, false)); }
  template <typename T>
  T* CreateEditorOnlyDefaultSubobject(const FName& SubName) {
    if (!StandIn_editor_data()) return nullptr;
    return static_cast<T*>(AddSubobject(new T(), SubName, true));
  }
  const std::vector<UObject*>& GetSubobjects() const;
  static bool StandIn_editor_data();
  static void StandIn_set_editor_data(bool on);

  FName Name;
  UObject* Outer = nullptr;
  bool bIsEditorOnlySubobject = false;

private:
  UObject* AddSubobject(UObject* o, const FName& n, bool editorOnly);
  std::vector<std::unique_ptr<UObject>> Owned;
  mutable std::vector<UObject*> Views;
};

template <typename T>
T* NewObject(UObject* Outer = nullptr) {
  T* o = new T();
  o->Outer = Outer;
  return o;
}

class FObjectInitializer {};

struct FPropertyChangedEvent {
  FName PropertyName;
  FName GetPropertyName() const { return PropertyName; }
};

class UMaterialInterface : public UObject {};
class UMaterial : public UMaterialInterface {};
class UMaterialInstance : public UMaterialInterface {};
class UMaterialInstanceDynamic : public UMaterialInstance {};
class UMaterialInstanceConstant : public UMaterialInstance {};
class UTexture : public UObject {};
class UTextureRenderTarget2D : public UTexture {};
class UStaticMesh : public UObject {};
class UWorld : public UObject {
public:
  bool IsGameWorld() const { return bGame; }
  bool bGame = false;
};

namespace ECollisionEnabled { enum Type : uint8 { NoCollision, QueryOnly, PhysicsOnly, QueryAndPhysics }; }
enum ESceneCaptureSource : uint8 { SCS_SceneColorHDR, SCS_SceneDepth, SCS_DeviceDepth };
namespace ECameraProjectionMode { enum Type : uint8 { Perspective, Orthographic }; }
enum class EComponentMobility : uint8 { Static, Stationary, Movable };

class UActorComponent : public UObject {
public:
  struct FTick { bool bCanEverTick = false; bool bStartWithTickEnabled = false; } PrimaryComponentTick;
};

class USceneComponent : public UActorComponent {
public:
  void SetupAttachment(USceneComponent* Parent) { AttachParent = Parent; }
  USceneComponent* GetAttachParent() const { return AttachParent; }
  void SetUsingAbsoluteLocation(bool b) { bAbsoluteLocation = b; }
  void SetUsingAbsoluteRotation(bool b) { bAbsoluteRotation = b; }
  void SetUsingAbsoluteScale(bool b) { bAbsoluteScale = b; }
  virtual FBoxSphereBounds CalcBounds(const FTransform& LocalToWorld) const {
    return FBoxSphereBounds(LocalToWorld.GetTranslation(), FVector(0, 0, 0), 0);
  }
  USceneComponent* AttachParent = nullptr;
  bool bAbsoluteLocation = false, bAbsoluteRotation = false, bAbsoluteScale = false;
  bool bVisible = true;
  bool bHiddenInGame = false;
};

class UPrimitiveComponent : public USceneComponent {
public:
  void SetCollisionEnabled(ECollisionEnabled::Type t) { CollisionEnabled = t; }
  ECollisionEnabled::Type GetCollisionEnabled() const { return CollisionEnabled; }
  void SetGenerateOverlapEvents(bool b) { bGenerateOverlapEvents = b; }
  bool GetGenerateOverlapEvents() const { return bGenerateOverlapEvents; }
  ECollisionEnabled::Type CollisionEnabled = ECollisionEnabled::QueryAndPhysics;
  bool bGenerateOverlapEvents = true;
  bool CastShadow = true;
  bool bCastDynamicShadow = true;
  bool bAffectDynamicIndirectLighting = true;
  bool bAffectDistanceFieldLighting = true;
  bool bReceivesDecals = true;
  bool bRenderCustomDepth = false;
  bool bNeverDistanceCull = false;
  bool bUseAsOccluder = true;
  bool bSelectable = true;
  bool bIsEditorOnly = false;
};

class UStaticMeshComponent : public UPrimitiveComponent {
public:
  UStaticMesh* StaticMesh = nullptr;
};

struct FEngineShowFlags {
  std::map<std::string, bool> Flags;
  void SetFlag(const char* Name, bool On) { Flags[Name] = On; }
};

class USceneCaptureComponent2D : public USceneComponent {
public:
  ECameraProjectionMode::Type ProjectionType = ECameraProjectionMode::Perspective;
  bool bAutoCalculateOrthoPlanes = true;
  ESceneCaptureSource CaptureSource = SCS_SceneColorHDR;
  bool bCaptureEveryFrame = true;
  bool bCaptureOnMovement = true;
  bool bAlwaysPersistRenderingState = false;
  bool bUpdateOrthoPlanes = true;
  float OrthoWidth = 512;
  UTextureRenderTarget2D* TextureTarget = nullptr;
  FEngineShowFlags ShowFlags;
};

struct FPostProcessSettings {};
class UPostProcessComponent : public USceneComponent {
public:
  bool bUnbound = false;
  bool bEnabled = true;
  float Priority = 0;
  float BlendWeight = 1;
  FPostProcessSettings Settings;
};

enum class EEndPlayReason : uint8 { Destroyed, LevelTransition, EndPlayInEditor, RemovedFromWorld, Quit };
namespace EEndPlayReason_ { }

struct FActorTickFunction {
  bool bCanEverTick = false;
  bool bStartWithTickEnabled = false;
};

class AActor : public UObject {
public:
  virtual void PostEditChangeProperty(FPropertyChangedEvent&) {}
  virtual void EndPlay(EEndPlayReason) {}
  virtual void Tick(float) {}
  virtual bool ShouldTickIfViewportsOnly() const { return false; }
  virtual void PostRegisterAllComponents() {}
  virtual void OnConstruction(const FTransform&) {}
  USceneComponent* GetRootComponent() const { return RootComponent; }
  UWorld* GetWorld() const { return World; }
  FTransform GetActorTransform() const { return ActorTransform; }
  FActorTickFunction PrimaryActorTick;
  USceneComponent* RootComponent = nullptr;
  UWorld* World = nullptr;
  FTransform ActorTransform;
};

class UBlueprintFunctionLibrary : public UObject {};

struct FDelegateHandle {
  uint64 Id = 0;
  bool IsValid() const { return Id != 0; }
  void Reset() { Id = 0; }
};
template <typename T>
using TWeakObjectPtr = T*;

// ---- modules ---------------------------------------------------------------
class IModuleInterface {
public:
  virtual ~IModuleInterface() = default;
  virtual void StartupModule() {}
  virtual void ShutdownModule() {}
  virtual bool SupportsDynamicReloading() { return true; }
  virtual bool SupportsAutomaticShutdown() { return true; }
  virtual bool IsGameModule() const { return false; }
};
using FStandInModuleFactory = IModuleInterface* (*)();
std::map<std::string, FStandInModuleFactory>& StandIn_module_factories();
struct FStandInModuleRegistrar {
  FStandInModuleRegistrar(const char* Name, FStandInModuleFactory F) { StandIn_module_factories()[Name] = F; }
};
#define IMPLEMENT_MODULE(Class, Name)                                            \
  extern "C" void ThisIsAnUnrealEngineModule() {}                              \
  static IModuleInterface* StandIn_make_##Name() { return new Class(); }         \
  static FStandInModuleRegistrar StandIn_module_##Name(#Name, &StandIn_make_##Name);

// ---- plugin manager --------------------------------------------------------
class IPlugin {
public:
  virtual ~IPlugin() = default;
  virtual FString GetBaseDir() const = 0;
  virtual FString GetName() const = 0;
};
class IPluginManager {
public:
  static IPluginManager& Get();
  TSharedPtr<IPlugin> FindPlugin(const FString& Name);
  // Tests install the plugins the manager knows (name -> base directory).
  void StandIn_set_plugin(const FString& Name, const FString& BaseDir);
  void StandIn_clear();
private:
  std::map<std::string, std::string> Plugins;
};

// ---- console ---------------------------------------------------------------
class UWorld;
class IConsoleObject {
public:
  virtual ~IConsoleObject() = default;
  virtual class IConsoleCommand* AsCommand() { return nullptr; }
};
class IConsoleCommand : public IConsoleObject {
public:
  IConsoleCommand* AsCommand() override { return this; }
  virtual bool Execute(const TArray<FString>& Args, UWorld* World, FOutputDevice& Out) = 0;
};
// Commands registered by tests record each execution (name, arguments).
struct FStandInCommandCall {
  std::string Name;
  std::vector<std::string> Args;
  UWorld* World;
  FOutputDevice* Out;
};
class IConsoleManager {
public:
  static IConsoleManager& Get();
  IConsoleObject* FindConsoleObject(const TCHAR* Name) const;
  void StandIn_add_command(const FString& Name);
  void StandIn_add_variable(const FString& Name);  // an object that is no command
  void StandIn_clear();
  std::vector<FStandInCommandCall> Calls;
private:
  std::map<std::string, std::unique_ptr<IConsoleObject>> Objects;
};

// ---- derived-data cache ----------------------------------------------------
class FDerivedDataCacheInterface {
public:
  int32 StandIn_times_requested = 0;
};
FDerivedDataCacheInterface& GetDerivedDataCacheRef();

// ---- shader directories ----------------------------------------------------
void AddShaderSourceDirectoryMapping(const FString& VirtualPath, const FString& RealPath);
std::vector<std::pair<std::string, std::string>>& StandIn_shader_mappings();

// Clears every recorder above (log, calls, plugins, commands, mappings).
void StandIn_reset();
