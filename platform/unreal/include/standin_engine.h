// Objects, actors, components, modules and the editor services the ocean
// plugin calls; services are recorders that tests inspect and prime.
#pragma once

#include "standin_core.h"

// Models the engine's object system in plain memory, so that plugin code can run and be inspected
// without the engine. Objects form ownership trees: a constructor's subobjects and objects made by
// NewObject belong to their outer or to a global keeper, and callers hold borrowed raw pointers.
// Many setters only store into public fields, append to a list or raise a counter, and a test
// reads the result afterwards. Static registrars fill the class and module tables before main
// runs. Much of the state is process-wide, so one test's settings reach the next until
// StandIn_reset clears them.
class UObject;
class UClass {
public:
  // Stores the pointer and not a copy of the text, so the name must outlive the object, as a
  // string literal does.
  explicit UClass(const char* name) : Name(name) {}
  const char* Name;
};

// A class registered with the stand-in at load time (name and package).
struct FStandInClassRecord {
  std::string Name;
  std::string Package;
};
// Reached through a function because registrars in several source files run before main in no
// fixed order.
std::vector<FStandInClassRecord>& StandIn_registered_classes();
struct FStandInClassRegistrar {
  // Registration is a side effect of construction, so an instance at namespace scope is enough.
  // Both texts are copied into strings and must not be null. Nothing looks for duplicates:
  // registering the same name twice gives two records.
  FStandInClassRegistrar(const char* Name, const char* Package) {
    StandIn_registered_classes().push_back({Name, Package});
  }
};
// Native functions registered by name per class.
std::map<std::string, std::vector<std::string>>& StandIn_registered_natives();

// Each flag is a separate bit, so flags combine with | and a further one must take the next power
// of two, 8.
enum EObjectFlags : uint32 { RF_NoFlags = 0, RF_Transient = 1, RF_ClassDefaultObject = 2, RF_ArchetypeObject = 4 };

class UObject {
public:
  // Defined out of line, like the destructor, because UFunction is only forward-declared here and
  // destroying the unique_ptr list needs the complete type.
  UObject();
  // Virtual because owned objects are deleted through UObject pointers, and the derived destructor
  // has to run.
  virtual ~UObject();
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
    // Tested before the object is made, so with editor data off no constructor of T runs. Callers
    // must check the result for null before they set anything on it.
    if (!StandIn_editor_data()) return nullptr;
    // The downcast holds because AddSubobject is expected to hand back the same object it was
    // given.
    return static_cast<T*>(AddSubobject(new T(), SubName, true));
  }
  const std::vector<UObject*>& GetSubobjects() const;
  static bool StandIn_editor_data();
  static void StandIn_set_editor_data(bool on);

  // True when at least one requested bit is set, not only when all are. With Flags = 3 (transient
  // and class default), asking for 6 gives 3 & 6 = 2, hence true; asking for 0 gives false.
  bool HasAnyFlags(uint32 F) const { return (Flags & F) != 0; }
  // Reflected functions the object offers (tests add them) and the calls
  // made through ProcessEvent, each with a copy of its parameter block.
  class UFunction* FindFunction(FName FunctionName) const;
  // The block arrives without a length, and the function's ParmsSize is the only size at hand, so
  // it has to match the structure the caller passes.
  void ProcessEvent(class UFunction* Function, void* Parameters);
  std::vector<std::unique_ptr<class UFunction>> StandIn_functions;
  std::vector<std::pair<std::string, std::vector<uint8>>> StandIn_events;
  void MarkPackageDirty() { ++StandIn_package_dirty; }
  // Objects made at run time with this object as outer live as long as it.
  void StandIn_adopt(UObject* o);

  FName Name;
  UObject* Outer = nullptr;
  uint32 Flags = RF_NoFlags;
  bool bIsEditorOnlySubobject = false;
  // A counter and not a flag, so a test can tell one marking from several.
  int32 StandIn_package_dirty = 0;

private:
  UObject* AddSubobject(UObject* o, const FName& n, bool editorOnly);
  std::vector<std::unique_ptr<UObject>> Adopted;
  std::vector<std::unique_ptr<UObject>> Owned;
  // Non-owning pointers; mutable so that the const GetSubobjects can refill the list while
  // answering.
  mutable std::vector<UObject*> Views;
};

// A reflected function: its name, parameter block size and the offset of
// each boolean parameter in it.
class UFunction {
public:
  std::string Name;
  uint16 ParmsSize = 0;
  // Byte offsets from the start of the parameter block, so each must lie below ParmsSize. In a
  // block holding an int32 followed by a bool, the bool's offset is 4.
  std::vector<uint16> BoolParameterOffsets;
};

// An object without outer belongs to the stand-in until StandIn_reset.
void StandIn_keep_unowned(UObject* o);
template <typename T>
T* NewObject(UObject* Outer = nullptr, const FName& Name = NAME_None, uint32 Flags = RF_NoFlags) {
  // T needs a default constructor. Outer, name and flags are assigned only after it returns, so
  // code in the constructor still sees a null outer and RF_NoFlags.
  T* o = new T();
  o->Outer = Outer;
  o->Name = Name;
  o->Flags = Flags;
  // Ownership passes on here in both cases. The pointer returned is borrowed, and deleting it
  // would free the object twice.
  if (Outer) Outer->StandIn_adopt(o); else StandIn_keep_unowned(o);
  return o;
}

class FObjectInitializer {};

// Assets by object path; tests install them (not owned) and read the loads.
enum ELoadFlags : uint32 { LOAD_None = 0, LOAD_NoWarn = 1, LOAD_Quiet = 2 };
struct FStandInLoadRequest {
  std::string Path;
  uint32 Flags;
};
UObject* StandIn_load_object(const TCHAR* Path, uint32 LoadFlags);
void StandIn_set_asset(const FString& Path, UObject* Object);
std::vector<FStandInLoadRequest>& StandIn_load_requests();
template <typename T>
T* LoadObject(UObject* Outer, const TCHAR* Name, const TCHAR* Filename = nullptr, uint32 LoadFlags = LOAD_None) {
  (void)Outer;
  (void)Filename;
  // The dynamic cast also gives null when an object is found but has another type, such as a
  // texture requested as a material. A null result therefore does not prove that the path is
  // empty.
  return dynamic_cast<T*>(StandIn_load_object(Name, LoadFlags));
}

struct FPropertyChangedEvent {
  FName PropertyName;
  FName GetPropertyName() const { return PropertyName; }
};

class UMaterial;
class UTexture : public UObject {};
class UTextureRenderTarget2D;
class UMaterialInterface : public UObject {
public:
  // Null is the answer for an interface with no material behind it. A material overrides this to
  // return itself, and an instance passes the question to its parent.
  virtual UMaterial* GetBaseMaterial() { return nullptr; }
};
class UMaterialExpression : public UObject {};
struct FExpressionInput {
  // Null while nothing is connected to the input.
  UMaterialExpression* Expression = nullptr;
};
enum EMaterialProperty : uint8 { MP_EmissiveColor, MP_BaseColor, MP_WorldPositionOffset };
class UMaterial : public UMaterialInterface {
public:
  UMaterial* GetBaseMaterial() override { return this; }
  // Gives null for properties other than world position offset, and for that one too when the flag
  // below is off, so callers must test the pointer before reading Expression. The pointer leads
  // into this material, and a change made through it is a change to the material.
  FExpressionInput* GetExpressionInputForProperty(EMaterialProperty P) {
    return P == MP_WorldPositionOffset && bStandInHasWorldPositionOffsetInput ? &WorldPositionOffset : nullptr;
  }
  FExpressionInput WorldPositionOffset;
  bool bStandInHasWorldPositionOffsetInput = true;
};
// A parameter write as the instance received it: kind ("Scalar", "Vector",
// "Texture"), name and value.
struct FStandInParameterWrite {
  std::string Kind;
  std::string Name;
  // Kind decides which of the three value fields carries the write; the other two say nothing
  // about it.
  float Scalar = 0;
  FLinearColor Vector;
  UTexture* Texture = nullptr;
};
class UMaterialInstance : public UMaterialInterface {
public:
  // Climbs the parent chain by recursion: an instance of an instance of a material yields that
  // material. A chain that ends in a null parent yields null. The chain must not loop, since
  // nothing else stops the climb.
  UMaterial* GetBaseMaterial() override { return Parent ? Parent->GetBaseMaterial() : nullptr; }
  UMaterialInterface* Parent = nullptr;
  std::map<std::string, float> Scalars;
  std::map<std::string, FLinearColor> Vectors;
  std::map<std::string, UTexture*> Textures;
  // The maps above hold one value per name, whereas this list has room for repeated writes and
  // their order.
  std::vector<FStandInParameterWrite> Writes;
};
class UMaterialInstanceDynamic : public UMaterialInstance {
public:
  static UMaterialInstanceDynamic* Create(UMaterialInterface* ParentMaterial, UObject* InOuter, FName Name = NAME_None);
  void SetScalarParameterValue(FName Name, float Value);
  void SetVectorParameterValue(FName Name, const FLinearColor& Value);
  void SetTextureParameterValue(FName Name, UTexture* Value);
  // 0 (and black) for a parameter the material does not have.
  float K2_GetScalarParameterValue(FName Name);
  FLinearColor K2_GetVectorParameterValue(FName Name);
};
enum class EMaterialParameterAssociation : uint8 { LayerParameter, BlendParameter, GlobalParameter };
struct FMaterialParameterInfo {
  FName Name;
  EMaterialParameterAssociation Association = EMaterialParameterAssociation::GlobalParameter;
  int32 Index = -1;
  // Deliberately usable as a conversion: a bare FName passed where this type is expected becomes a
  // global parameter with index -1.
  FMaterialParameterInfo(FName N, EMaterialParameterAssociation A = EMaterialParameterAssociation::GlobalParameter, int32 I = -1)
      : Name(N), Association(A), Index(I) {}
};
class UMaterialInstanceConstant : public UMaterialInstance {
public:
  bool GetScalarParameterValue(const FMaterialParameterInfo& Info, float& Out, bool bOveriddenOnly = false) const;
  bool GetVectorParameterValue(const FMaterialParameterInfo& Info, FLinearColor& Out, bool bOveriddenOnly = false) const;
  void SetScalarParameterValueEditorOnly(const FMaterialParameterInfo& Info, float Value);
  void SetVectorParameterValueEditorOnly(const FMaterialParameterInfo& Info, FLinearColor Value);
  // The three edit calls append to one shared list, so a test can check their order as well as
  // their presence. The argument is ignored and the answer is true.
  bool Modify(bool bAlwaysMarkDirty = true) { StandIn_edits.push_back("Modify"); return true; }
  void PreEditChange(void*) { StandIn_edits.push_back("PreEditChange"); }
  void PostEditChange() { StandIn_edits.push_back("PostEditChange"); }
  std::vector<std::string> StandIn_edits;
};
class UStaticMesh : public UObject {};
class UWorld : public UObject {
public:
  bool IsGameWorld() const { return bGame; }
  double GetTimeSeconds() const { return TimeSeconds; }
  bool bGame = false;
  // In seconds. It is a plain field, so the world's time stands still between assignments.
  double TimeSeconds = 0;
  // Where the world was seen from in the last frame (cm).
  TArray<FVector> ViewLocationsRenderedLastFrame;
};

// A live object that is not being destroyed.
bool StandIn_object_alive(const UObject* Object);
bool IsValid(const UObject* Object);

// ---- process switches and the clock ------------------------------------------
struct FCommandLine {
  static const TCHAR* Get();
};
struct FParse {
  // True when Stream carries "-Param" (case ignored) as a whole switch.
  static bool Param(const TCHAR* Stream, const TCHAR* Param);
};
extern bool GIsRunningCommandlet;
extern bool GAllowCommandletRendering;
bool IsRunningDedicatedServer();
struct FPlatformTime {
  static double Seconds();
};
// Test hooks: the command line, the dedicated-server answer and the clock.
void StandIn_set_command_line(const char* Line);
void StandIn_set_dedicated_server(bool On);
void StandIn_set_seconds(double Seconds);

namespace ECollisionEnabled { enum Type : uint8 { NoCollision, QueryOnly, PhysicsOnly, QueryAndPhysics }; }
enum ESceneCaptureSource : uint8 { SCS_SceneColorHDR, SCS_SceneDepth, SCS_DeviceDepth };
namespace ECameraProjectionMode { enum Type : uint8 { Perspective, Orthographic }; }
enum class EComponentMobility : uint8 { Static, Stationary, Movable };

class AActor;
class UActorComponent : public UObject {
public:
  AActor* GetOwner() const { return Owner; }
  AActor* Owner = nullptr;
  // Both switches start off, so a component that wants to tick has to ask for it in its
  // constructor.
  struct FTick { bool bCanEverTick = false; bool bStartWithTickEnabled = false; } PrimaryComponentTick;
};

class USceneComponent : public UActorComponent {
public:
  void SetupAttachment(USceneComponent* Parent) { AttachParent = Parent; }
  USceneComponent* GetAttachParent() const { return AttachParent; }
  // The three absolute switches are only remembered; setting one does not alter ComponentToWorld.
  void SetUsingAbsoluteLocation(bool b) { bAbsoluteLocation = b; }
  void SetUsingAbsoluteRotation(bool b) { bAbsoluteRotation = b; }
  void SetUsingAbsoluteScale(bool b) { bAbsoluteScale = b; }
  // The default is a point: a component at (100, 0, 0) gets that origin with zero extent and zero
  // radius. An override must return world-space bounds, because UpdateBounds stores the result as
  // it is.
  virtual FBoxSphereBounds CalcBounds(const FTransform& LocalToWorld) const {
    return FBoxSphereBounds(LocalToWorld.GetTranslation(), FVector(0, 0, 0), 0);
  }
  FVector GetComponentLocation() const { return ComponentToWorld.GetTranslation(); }
  FRotator GetComponentRotation() const;
  FTransform GetComponentTransform() const { return ComponentToWorld; }
  // Recomputes Bounds from CalcBounds at the component's placement.
  void UpdateBounds() { Bounds = CalcBounds(ComponentToWorld); ++StandIn_bounds_updates; }
  FBoxSphereBounds Bounds;
  // Counts every call, including those that leave Bounds the same.
  int32 StandIn_bounds_updates = 0;
  // World placement, stored and not composed from AttachParent. Attaching a component or moving
  // its parent leaves this value alone.
  FTransform ComponentToWorld;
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
  // Collision, overlaps, shadows, indirect lighting, decals, occlusion and selection all start
  // switched on. A component meant to stay out of them has to turn each one off.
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
  // Null stands both for an index outside the list, negative ones included, and for a slot that
  // exists but is empty.
  UMaterialInterface* GetMaterial(int32 Index) const {
    return Index >= 0 && Index < static_cast<int32>(Materials.size()) ? Materials[Index] : nullptr;
  }
  void SetMaterial(int32 Index, UMaterialInterface* M) {
    // Leaves before the counter below, so a rejected index does not count as a call.
    if (Index < 0) return;
    // Grows just far enough and fills the gap with null: setting slot 2 on an empty list gives
    // three slots, with 0 and 1 null. The list does not shrink, even when null is assigned.
    if (Materials.size() <= static_cast<size_t>(Index)) Materials.resize(Index + 1, nullptr);
    Materials[Index] = M;
    // Also counts setting the material already in place, which lets a test notice redundant calls.
    ++StandIn_set_material_calls;
  }
  UStaticMesh* StaticMesh = nullptr;
  std::vector<UMaterialInterface*> Materials;
  int32 StandIn_set_material_calls = 0;
};

struct FEngineShowFlags {
  uint32 PostProcessing = 1;
  std::map<std::string, bool> Flags;
  // Accepts any name without checking it. The map is separate from the PostProcessing field, so
  // setting a flag of that name here leaves the field as it was.
  void SetFlag(const char* Name, bool On) { Flags[Name] = On; }
};

class USceneCaptureComponent2D : public USceneComponent {
public:
  ECameraProjectionMode::Type ProjectionType = ECameraProjectionMode::Perspective;
  bool bAutoCalculateOrthoPlanes = true;
  ESceneCaptureSource CaptureSource = SCS_SceneColorHDR;
  // Both automatic triggers start on. Code that wants a capture only when it calls
  // CaptureSceneDeferred has to clear this one and the next.
  bool bCaptureEveryFrame = true;
  bool bCaptureOnMovement = true;
  bool bAlwaysPersistRenderingState = false;
  bool bUpdateOrthoPlanes = true;
  float OrthoWidth = 512;
  UTextureRenderTarget2D* TextureTarget = nullptr;
  FEngineShowFlags ShowFlags;
  TArray<AActor*> HiddenActors;
  void SetWorldLocationAndRotation(const FVector& Location, const FRotator& Rotation) {
    // Carries the present scale over, since a transform built without it would reset the scale.
    // Bounds stay as they were until UpdateBounds is called.
    ComponentToWorld = FTransform(Rotation.Quaternion(), Location, ComponentToWorld.GetScale3D());
  }
  // A capture with the next rendering of the world: counted, not drawn.
  void CaptureSceneDeferred() { ++StandIn_deferred_captures; }
  int32 StandIn_deferred_captures = 0;
};

struct FWeightedBlendable {
  // At the default of 0 a blendable contributes nothing, so an entry needs a weight as well as an
  // object.
  float Weight = 0;
  UObject* Object = nullptr;
};
struct FWeightedBlendables {
  TArray<FWeightedBlendable> Array;
};
struct FPostProcessSettings {
  FWeightedBlendables WeightedBlendables;
};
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
  // Nothing in this class calls the hooks below. A test drives the actor's life by calling them
  // itself, in the order it wants to try.
  virtual void PostEditChangeProperty(FPropertyChangedEvent&) {}
  virtual void EndPlay(EEndPlayReason) {}
  virtual void Tick(float) {}
  // False keeps an actor from ticking in editor viewports outside play; an actor that animates
  // there must override it.
  virtual bool ShouldTickIfViewportsOnly() const { return false; }
  virtual void PostRegisterAllComponents() {}
  virtual void OnConstruction(const FTransform&) {}
  USceneComponent* GetRootComponent() const { return RootComponent; }
  UWorld* GetWorld() const { return World; }
  // The root component's placement when there is one.
  FTransform GetActorTransform() const { return RootComponent ? RootComponent->ComponentToWorld : ActorTransform; }
  // Goes through GetActorTransform, as does the scale, so both follow the root component as soon
  // as there is one.
  FVector GetActorLocation() const { return GetActorTransform().GetTranslation(); }
  FVector GetActorScale3D() const { return GetActorTransform().GetScale3D(); }
  FRotator GetActorRotation() const;
  // The components' box (tests set it; invalid when the actor has none).
  FBox GetComponentsBoundingBox(bool bNonColliding = false, bool bIncludeFromChildActors = false) const {
    (void)bNonColliding;
    (void)bIncludeFromChildActors;
    // The box is returned as the test set it; neither argument filters anything.
    return StandIn_bounds;
  }
  bool IsPendingKillPending() const { return bStandInBeingDestroyed; }
  FBox StandIn_bounds;
  bool bStandInBeingDestroyed = false;
  FActorTickFunction PrimaryActorTick;
  // A borrowed pointer; the component has to be kept alive elsewhere, normally as a subobject of
  // the actor.
  USceneComponent* RootComponent = nullptr;
  UWorld* World = nullptr;
  // Used only while RootComponent is null; once a root is set, changes here no longer show in
  // GetActorTransform.
  FTransform ActorTransform;
};

class UBlueprintFunctionLibrary : public UObject {};

struct FDelegateHandle {
  // Zero is reserved for a handle that is bound to nothing, so real ids must be nonzero.
  uint64 Id = 0;
  bool IsValid() const { return Id != 0; }
  // Forgets the id but does not unbind. Call Remove on the delegate first, because afterwards the
  // id needed to find the binding is gone.
  void Reset() { Id = 0; }
};
// One source of ids serves every instantiation of the delegate template, so handles from different
// delegates can be told apart.
uint64 StandIn_next_delegate_id();
// A notification as a callable list: bound functions in binding order.
template <typename... Args>
class TMulticastDelegate {
public:
  template <typename O, typename M>
  FDelegateHandle AddUObject(O* Object, M Method) {
    FDelegateHandle H{StandIn_next_delegate_id()};
    // Captures the raw object pointer and does not check it when called. The object must remove
    // its binding before it is destroyed.
    Bindings.push_back({H.Id, [Object, Method](Args... a) { (Object->*Method)(a...); }});
    return H;
  }
  // False means that no binding has this id, for instance because the handle was reset or already
  // removed, so a second removal does no harm.
  bool Remove(FDelegateHandle H) {
    for (size_t i = 0; i < Bindings.size(); ++i)
      if (Bindings[i].first == H.Id) {
        // Erasing shifts the later bindings down and keeps their order. Returning at once avoids
        // carrying on with an index that now points at the next binding.
        Bindings.erase(Bindings.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
      }
    return false;
  }
  void Broadcast(Args... a) const {
    // Iterates over a copy so that a handler may bind or remove during the broadcast without
    // disturbing the loop. Changes take effect from the next broadcast: if the first of two
    // handlers removes the second, the second still runs this time.
    auto copy = Bindings;
    for (auto& b : copy) b.second(a...);
  }
  int32 StandIn_count() const { return static_cast<int32>(Bindings.size()); }
  void StandIn_clear() { Bindings.clear(); }
private:
  std::vector<std::pair<uint64, std::function<void(Args...)>>> Bindings;
};

// A weak object pointer: resolves while the object is alive (objects note
// their end in the stand-in's registry of live objects).
bool StandIn_object_alive(const UObject* Object);
template <typename T>
class TWeakObjectPtr {
public:
  TWeakObjectPtr() = default;
  TWeakObjectPtr(T* o) : P(o) {}
  // Asks the registry on each call, so the answer can change between two calls. Fetch the pointer
  // once, test it, then use that copy.
  T* Get() const { return P && StandIn_object_alive(P) ? P : nullptr; }
  bool IsValid() const { return Get() != nullptr; }
  // Orders by stored address, not by whether the object is alive. A key in a sorted container thus
  // keeps its place after its object dies; comparing the results of Get would change the order
  // under the container.
  bool operator<(const TWeakObjectPtr& o) const { return P < o.P; }
  // Also compares addresses: two pointers to different dead objects stay unequal, although Get
  // returns null for both.
  bool operator==(const TWeakObjectPtr& o) const { return P == o.P; }
private:
  T* P = nullptr;
};

// The editor engine's actor notifications and the object-property one.
class UEditorEngine : public UObject {
public:
  TMulticastDelegate<AActor*>& OnActorMoved() { return ActorMoved; }
  TMulticastDelegate<AActor*>& OnLevelActorAdded() { return ActorAdded; }
  TMulticastDelegate<AActor*>& OnLevelActorDeleted() { return ActorDeleted; }
  // Public so that a test can broadcast directly and count the bindings left after a shutdown.
  TMulticastDelegate<AActor*> ActorMoved, ActorAdded, ActorDeleted;
};
// Null until a test installs an engine with StandIn_set_engine(true).
extern UEditorEngine* GEngine;
void StandIn_set_engine(bool On);
struct FCoreUObjectDelegates {
  // Static, so it can be bound while GEngine is null, unlike the three actor notifications, which
  // need an engine.
  static TMulticastDelegate<UObject*, FPropertyChangedEvent&> OnObjectPropertyChanged;
};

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
// Each factory returns a new module as a raw pointer, so whoever calls it takes over ownership.
std::map<std::string, FStandInModuleFactory>& StandIn_module_factories();
struct FStandInModuleRegistrar {
  // A later registration under the same name replaces the earlier one, unlike the class table,
  // which keeps both.
  FStandInModuleRegistrar(const char* Name, FStandInModuleFactory F) { StandIn_module_factories()[Name] = F; }
};
// Name must be a bare identifier, since it is both turned into a string and pasted into
// identifiers. IMPLEMENT_MODULE(FFoo, Bar) registers a factory under "Bar" that returns a new
// FFoo. The extern "C" function has the same name in each use, so only one use can be linked into
// a binary.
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
  // Lets a caller tell a command from a variable without a cast: the base answers null and
  // commands return themselves. Test the result before calling Execute.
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
  // World and Out are kept as bare pointers. They serve for comparison with what the caller
  // passed; an output device local to the caller may be gone by the time the record is read.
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
  // Commands and variables share this map, so a name stands for one object at a time. The map owns
  // the objects, and a pointer to one must not be used after its entry is cleared.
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
// Pairs of virtual path and real path, in that order. A list and not a map, so it has room for the
// same virtual path more than once.
std::vector<std::pair<std::string, std::string>>& StandIn_shader_mappings();

// Clears every recorder above (log, calls, plugins, commands, mappings),
// the render queue and graph records, the switches, the clock and the
// objects made without outer.
void StandIn_reset();
void StandIn_reset_render();
void StandIn_reset_files();
