// The ocean plugin's reflected classes: the ocean actor, the component that
// Focus frames in the editor, and the editor function library.
#pragma once

#include "CoreMinimal.h"
#include "Components/PrimitiveComponent.h"
#include "Components/PostProcessComponent.h"
#include "Components/SceneCaptureComponent2D.h"
#include "Components/StaticMeshComponent.h"
#include "GameFramework/Actor.h"
#include "Kismet/BlueprintFunctionLibrary.h"

// Holds the settings of a sea, the objects made from them at run time and the simulation state
// that links the two. Editable properties are the inputs; the transient ones beside them are not
// saved, so a loaded ocean has to make its targets and material instances again. Results per
// cascade sit in parallel arrays of three, which the statistics getters read back. The clock is
// kept in double and handed out as float. A second component class supplies only bounds for the
// editor, and a static library serves editor scripts.
class FBrimOceanRenderState;
class FBrimOceanViewExtension;

// Carries a bounding box and nothing else: it does not tick, collide or raise overlaps, and it is
// marked editor-only.
UCLASS(ClassGroup = "Rendering", hidecategories = (Object, LOD, Physics, Collision, Rendering, Mobility, Activation, Cooking, Tags, AssetUserData, Navigation, HLOD, Mobility, VirtualTexture, Trigger))
class BRIMOCEAN_API UBrimOceanFocusComponent : public UPrimitiveComponent
{
	GENERATED_BODY()

public:
	UBrimOceanFocusComponent();

	// Half size in cm, not full size: the default reaches 100 m to each side and 2 m up and down,
	// so the box is 200 m by 200 m by 4 m.
	UPROPERTY(Transient, VisibleInstanceOnly, Category = "Ocean")
	FVector Extent = FVector(10000.0, 10000.0, 200.0);

	// The engine caches the result, so a new Extent shows only after the component's bounds are
	// updated. At identity the defaults give a sphere radius of sqrt(2 * 10000^2 + 200^2), about
	// 14143.55 cm.
	virtual FBoxSphereBounds CalcBounds(const FTransform& LocalToWorld) const override;
};

// The clamp limits in the property metadata bind values entered in the editor only. Blueprint or
// C++ can store values outside them, so code that divides by a setting or sizes memory from it
// cannot rely on the metadata.
UCLASS(hidecategories = (Input, Collision, Replication, HLOD, Physics, Networking, Cooking, DataLayers, WorldPartition, LevelInstance))
class BRIMOCEAN_API ABrimOcean : public AActor
{
	GENERATED_BODY()

public:
	ABrimOcean();

	// Root of the actor; the shore capture, the underwater volume and the focus component are
	// attached to it.
	UPROPERTY(VisibleAnywhere, BlueprintReadOnly, Category = "Ocean", meta = (EditInline))
	UStaticMeshComponent* OceanMesh = nullptr;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Ocean")
	UMaterialInterface* OceanMaterial = nullptr;

	// UIMax bounds only the slider, so a larger number can still be typed. The field is greyed out
	// while bInfinite is set.
	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Ocean", meta = (ClampMin = "1", UIMax = "5000", EditCondition = "!bInfinite"))
	float Size = 300.0f;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Ocean")
	bool bInfinite = false;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Waves", meta = (ClampMin = "0.5", UIMax = "30"))
	float WindSpeed = 9.0f;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Waves")
	float WindDirection = 0.0f;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Waves", meta = (ClampMin = "1", UIMax = "2000"))
	float Fetch = 300.0f;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Waves", meta = (ClampMin = "0", UIMax = "4"))
	float WaveScale = 1.0f;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Waves", meta = (ClampMin = "0", UIMax = "2"))
	float Choppiness = 1.0f;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Waves", meta = (ClampMin = "0", ClampMax = "1"))
	float Spread = 0.85f;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Waves", meta = (ClampMin = "0", UIMax = "3"))
	float TimeScale = 1.0f;

	// Interp exposes this flag and the time below to Sequencer, so a cinematic can key the sea's
	// clock.
	UPROPERTY(EditAnywhere, BlueprintReadWrite, Interp, Category = "Simulation")
	bool bUseSimulationTime = false;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Interp, Category = "Simulation", meta = (EditCondition = "bUseSimulationTime"))
	float SimulationTime = 0.0f;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, AdvancedDisplay, Category = "Simulation", meta = (ClampMin = "0.01", ClampMax = "0.2"))
	float FoamStep = 1.0f / 30.0f;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Underwater")
	UMaterialInterface* UnderwaterMaterial = nullptr;

	UPROPERTY(VisibleAnywhere, AdvancedDisplay, Category = "Underwater", meta = (EditInline))
	UPostProcessComponent* UnderwaterVolume = nullptr;

	UPROPERTY(VisibleInstanceOnly, Transient, AdvancedDisplay, Category = "Underwater")
	UMaterialInstanceDynamic* UnderwaterInstance = nullptr;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Underwater")
	UMaterialInterface* UnderwaterOverlayMaterial = nullptr;

	UPROPERTY(VisibleInstanceOnly, Transient, AdvancedDisplay, Category = "Underwater")
	UMaterialInstanceDynamic* UnderwaterOverlayInstance = nullptr;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Waterline", meta = (ClampMin = "0", ClampMax = "0.5", UIMax = "0.3"))
	float LensPortDistance = 0.2f;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Waves", meta = (ClampMin = "0", UIMax = "0.5"))
	float ShortWaveFade = 0.03f;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Waves")
	int32 Seed = 1;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Swell", meta = (ClampMin = "0", UIMax = "6"))
	float SwellHeight = 0.8f;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Swell", meta = (ClampMin = "10", UIMax = "400"))
	float SwellLength = 150.0f;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Swell")
	float SwellDirection = 30.0f;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Foam", meta = (ClampMin = "0", ClampMax = "1"))
	float Whitecaps = 0.5f;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Foam", meta = (ClampMin = "0.1", UIMax = "20"))
	float FoamPersistence = 5.0f;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Shore")
	bool bShoreWaves = false;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Shore", meta = (ClampMin = "0", UIMax = "4"))
	float SurfHeight = 1.0f;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Shore", meta = (ClampMin = "0.5", UIMax = "20"))
	float GroundCeiling = 1.0f;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Shore")
	bool bLandClip = true;

	// An element added in the details panel starts as None, and a reference to a destroyed actor
	// is cleared, so readers have to expect null entries.
	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Shore")
	TArray<AActor*> ShoreIgnore;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, Category = "Shore", meta = (ClampMin = "3", UIMax = "20"))
	float SurfPeriod = 9.0f;

	// With the default resolution of 512, one texel covers 768 / 512 = 1.5 units of this length;
	// raising the area alone coarsens the map.
	UPROPERTY(EditAnywhere, BlueprintReadWrite, AdvancedDisplay, Category = "Shore", meta = (ClampMin = "64", UIMax = "4096"))
	float ShoreArea = 768.0f;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, AdvancedDisplay, Category = "Shore", meta = (ClampMin = "64", ClampMax = "2048"))
	int32 ShoreResolution = 512;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, AdvancedDisplay, Category = "Shore", meta = (ClampMin = "0", UIMax = "40"))
	float ShoreSmoothing = 6.0f;

	UPROPERTY(EditAnywhere, BlueprintReadWrite, AdvancedDisplay, Category = "Simulation", meta = (ClampMin = "0", UIMax = "0.1"))
	float FixedDeltaTime = 0.0f;

	// One patch size in metres per cascade, X to Z from large to small. The default ratios, 257 /
	// 41 = 6.27 and 41 / 7.3 = 5.62, are not whole numbers, so the repeats of one patch do not
	// line up with those of the next.
	UPROPERTY(EditAnywhere, BlueprintReadWrite, AdvancedDisplay, Category = "Simulation")
	FVector CascadeSizes = FVector(257.0, 41.0, 7.3);

	// Four targets per cascade, in the order Disp, DispPrev, Deriv, Mom, so the index is cascade *
	// 4 + kind: element 6 is Deriv of cascade 1. The dump takes its file names from this order.
	// The reflected array also keeps the targets from being garbage collected.
	UPROPERTY(VisibleInstanceOnly, Transient, AdvancedDisplay, Category = "Simulation")
	TArray<UTextureRenderTarget2D*> Targets;

	UPROPERTY(VisibleInstanceOnly, Transient, AdvancedDisplay, Category = "Simulation")
	UMaterialInstanceDynamic* MaterialInstance = nullptr;

#if WITH_EDITORONLY_DATA
	// Exists only in builds with editor-only data, so code that names it needs the same guard. It
	// can also be null there, when the constructor ran without editor data.
	UPROPERTY(meta = (EditInline))
	UBrimOceanFocusComponent* FocusBounds = nullptr;
#endif

	// Set up to take orthographic scene depth on demand, not every frame or on movement. Its
	// transform is absolute although it is attached, so moving the ocean does not move it.
	UPROPERTY(VisibleAnywhere, AdvancedDisplay, Category = "Shore", meta = (EditInline))
	USceneCaptureComponent2D* ShoreCapture = nullptr;

	UPROPERTY(VisibleInstanceOnly, Transient, AdvancedDisplay, Category = "Shore")
	UTextureRenderTarget2D* ShoreDepth = nullptr;

	UPROPERTY(VisibleInstanceOnly, Transient, AdvancedDisplay, Category = "Shore")
	UTextureRenderTarget2D* ShoreMap = nullptr;

	// Pending render commands are flushed before the read. A target that fails makes the result
	// false but the remaining ones are still written; a shore map that cannot be read is skipped
	// without changing the result.
	UFUNCTION(BlueprintCallable, Category = "Ocean|Debug", meta = (ToolTip = "Writes every simulation target (mip 0) as raw float32 RGBA files into Directory."))
	bool ExportTargets(const FString& Directory);

	// Always three rows, all zero before the first step. The patch size comes from the simulation
	// state, not from CascadeSizes.
	UFUNCTION(BlueprintPure, Category = "Ocean|Debug", meta = (ToolTip = "Per cascade: patch size (m), expected height variance (m2), expected slope variance."))
	TArray<FVector> GetCascadeStats() const;

	UFUNCTION(BlueprintPure, Category = "Ocean|Debug", meta = (ToolTip = "Foam steps submitted by the last evaluation."))
	int32 GetLastFoamStepCount() const;

	// Four times the square root of the summed height variances. For 0.2, 0.01 and 0.0003 m2 that
	// is 4 * sqrt(0.2103), about 1.834 m.
	UFUNCTION(BlueprintPure, Category = "Ocean", meta = (ToolTip = "Expected significant wave height of the spectrum in use (m)."))
	float GetSignificantWaveHeight() const;

	UFUNCTION(BlueprintPure, Category = "Ocean", meta = (ToolTip = "Simulation steps taken so far."))
	int32 GetSimulationSteps() const;

	// Narrowed from the double clock, so long times lose detail: above 16777216 s neighbouring
	// floats are 2 s apart.
	UFUNCTION(BlueprintPure, Category = "Ocean")
	float GetSimulationTime() const;

	UFUNCTION(BlueprintCallable, CallInEditor, Category = "Shore", meta = (ToolTip = "Captures the sea floor around the camera again."))
	void RecaptureShore();

	UFUNCTION(BlueprintCallable, Category = "Ocean", meta = (ToolTip = "Recreates the dynamic material instance of the ocean material."))
	void RefreshMaterial();

	// Assigning properties from code does not raise PostEditChangeProperty, so a caller that sets
	// several in a row ends with one call to this.
	UFUNCTION(BlueprintCallable, Category = "Ocean|Editor", meta = (ToolTip = "Publishes a batch of edits without rebuilding components."))
	void RefreshSettings(bool bShoreChanged);

	UFUNCTION(BlueprintCallable, CallInEditor, Category = "Ocean", meta = (ToolTip = "Restarts the spectrum and the foam."))
	void ResetSimulation();

	// Moves both the current and the previous time to the new value, so no interval is left
	// between them.
	UFUNCTION(BlueprintCallable, Category = "Ocean", meta = (ToolTip = "Sets the sea's clock; foam is rebuilt for the new time by the next step."))
	void SetSimulationTime(float Seconds);

	virtual void BeginDestroy() override;
#if WITH_EDITOR
	virtual void PostEditChangeProperty(FPropertyChangedEvent& PropertyChangedEvent) override;
#endif
	virtual void EndPlay(EEndPlayReason EndPlayReason) override;
	virtual void Tick(float DeltaSeconds) override;
	// Lets the sea run in editor viewports without a play session.
	virtual bool ShouldTickIfViewportsOnly() const override { return true; }
	virtual void PostRegisterAllComponents() override;
	virtual void OnConstruction(const FTransform& Transform) override;

private:
	// Reflected although private, so the garbage collector sees the reference.
	UPROPERTY(Transient)
	UMaterial* AppliedBaseMaterial = nullptr;

	void ApplyMaterial();
	// Both pointers are taken by reference, so one function can serve the underwater pair and the
	// overlay pair and write the results back into the actor's own fields.
	void ApplyUnderwaterMaterial(UMaterialInterface*& Material, UMaterialInstanceDynamic*& Instance, const TCHAR* DefaultPath);
	void EnsureTargets();
	void EnsureShoreTargets();
	void OnSceneActorChanged(AActor* Actor);
	void OnScenePropertyChanged(UObject* Object, FPropertyChangedEvent& Event);
	void UpdateFocusBounds();
	void Simulate(float DeltaTime);
	void UpdateShore();
	void UpdateUnderwater();

	// Each handle is the key needed to remove its own binding from the editor's delegates, so it
	// has to be kept for as long as the binding lives.
	FDelegateHandle SceneActorMovedHandle;
	FDelegateHandle SceneActorAddedHandle;
	FDelegateHandle SceneActorDeletedHandle;
	FDelegateHandle ScenePropertyChangedHandle;
	// Weak on purpose of lifetime: membership does not keep an actor alive, so an entry may no
	// longer resolve when it is read.
	TSet<TWeakObjectPtr<AActor>> ShoreActors;
	// Starts true, so a new ocean counts its shore as out of date.
	bool bShoreDirty = true;
	// The thread-safe mode makes the reference count atomic, which lets game and render threads
	// each hold a reference.
	TSharedPtr<FBrimOceanRenderState, ESPMode::ThreadSafe> RenderState;
	// Null in a newly constructed actor. The extension points back through a weak pointer, so the
	// two do not keep each other alive.
	TSharedPtr<FBrimOceanViewExtension, ESPMode::ThreadSafe> ViewExtension;
	uint32 SpectrumHash = 0;
	uint32 FoamKeyHash = 0;
	uint32 FrameParamsHash = 0;
	bool bFrameParamsRepeated = false;
	double SimTime = 0.0;
	double PrevSimTime = 0.0;
	int32 SimulationSteps = 0;
	int32 LastFoamStepCount = 0;
	// This array and the four below share the cascade as index. Height variance is in m2 and may
	// be summed over cascades, which is how the significant wave height is formed.
	float CascadeHeightVariance[3] = {0.0f, 0.0f, 0.0f};
	float CascadeSlopeVariance[3] = {0.0f, 0.0f, 0.0f};
	float CascadeFirstMoment[3] = {0.0f, 0.0f, 0.0f};
	float CascadeSwellNorm[3] = {0.0f, 0.0f, 0.0f};
	float CascadePatchSize[3] = {0.0f, 0.0f, 0.0f};
	float PeakWavelength = 0.0f;
	int64 LastFoamStepIndex = 0;
	bool bFoamValid = false;
	FVector2D ShoreCaptureCenter = FVector2D(0.0, 0.0);
	double ShoreCaptureSize = 0.0;
	// Its first three channels are written into the trailer of the shore dump. Blue starts at 1,
	// not 0.
	FLinearColor ShoreRegion = FLinearColor(0.0f, 0.0f, 1.0f, 0.0f);
	// Far in the past, so the first time difference taken against it is huge.
	double LastShoreCaptureTime = -1e9;
	bool bShoreValid = false;
	bool bShoreCapturePending = false;
	bool bShoreRecaptureInPlace = false;
	float ShoreCaptureZ = 0.0f;
	float ShoreSeaLevel = 0.0f;

	// Tests read the non-reflected state through this friend.
	friend struct FBrimOceanTestAccess;
};

UCLASS()
class BRIMOCEAN_API UBrimOceanEditorLibrary : public UBlueprintFunctionLibrary
{
	GENERATED_BODY()

public:
	UFUNCTION(BlueprintCallable, Category = "Ocean|Editor", meta = (DevelopmentOnly))
	static TArray<FString> EnsureStartupContent();

	UFUNCTION(BlueprintCallable, Category = "Ocean|Editor", meta = (DevelopmentOnly))
	static void FailCurrentAutomationTest(const FString& Message);

	UFUNCTION(BlueprintPure, Category = "Ocean|Editor", meta = (DevelopmentOnly))
	static FString GetStartupContentDirectory();

	UFUNCTION(BlueprintPure, Category = "Ocean|Editor", meta = (DevelopmentOnly))
	static bool MaterialHasWorldPositionOffset(UMaterial* Material);

	// Scalars and vectors are keyed by parameter name; an empty map simply names nothing to set.
	UFUNCTION(BlueprintCallable, Category = "Ocean|Editor", meta = (DevelopmentOnly))
	static bool SetMaterialParameters(UMaterialInstanceConstant* Instance, const TMap<FName, float>& Scalars, const TMap<FName, FLinearColor>& Vectors);
};
