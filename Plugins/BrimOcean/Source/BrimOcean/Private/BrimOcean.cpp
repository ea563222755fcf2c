// The ocean actor's construction, components, clock getters and the focus
// component's bounds; the registration of the plugin's classes.
#include "BrimOcean.h"

#include "BrimOceanRenderState.h"

namespace
{
constexpr const TCHAR* BrimOceanPackage = TEXT("/Script/BrimOcean");
constexpr float UnderwaterPriority = 1000.0f;

// Registered at load time, as the engine expects of a module's classes.
const FStandInClassRegistrar RegisterOcean(TEXT("ABrimOcean"), BrimOceanPackage);
// Each registrar does its work in its constructor during static initialisation, before any engine
// code calls into the module. The object itself is not read again.
const FStandInClassRegistrar RegisterFocus(TEXT("UBrimOceanFocusComponent"), BrimOceanPackage);
const FStandInClassRegistrar RegisterLibrary(TEXT("UBrimOceanEditorLibrary"), BrimOceanPackage);

// Fills the table of native function names during static initialisation. The keys must match the
// class names given to the registrars above, and assigning a list replaces one already stored
// under that key.
struct FRegisterNatives
{
	FRegisterNatives()
	{
		StandIn_registered_natives()["ABrimOcean"] = {"ExportTargets", "GetCascadeStats", "GetLastFoamStepCount",
			"GetSignificantWaveHeight", "GetSimulationSteps", "GetSimulationTime", "RecaptureShore", "RefreshMaterial",
			"RefreshSettings", "ResetSimulation", "SetSimulationTime"};
		StandIn_registered_natives()["UBrimOceanEditorLibrary"] = {"EnsureStartupContent", "FailCurrentAutomationTest",
			"GetStartupContentDirectory", "MaterialHasWorldPositionOffset", "SetMaterialParameters"};
	}
} const RegisterNatives;
}

UBrimOceanFocusComponent::UBrimOceanFocusComponent()
{
	PrimaryComponentTick.bCanEverTick = false;
	PrimaryComponentTick.bStartWithTickEnabled = false;
	// The component serves editor framing only, so it never ticks, collides or generates overlaps.
	bIsEditorOnly = true;
	SetCollisionEnabled(ECollisionEnabled::NoCollision);
	SetGenerateOverlapEvents(false);
	// Invisible in game, yet pickable in the editor: Focus frames it.
	bHiddenInGame = true;
	bSelectable = true;
	bUseAsOccluder = false;
}

FBoxSphereBounds UBrimOceanFocusComponent::CalcBounds(const FTransform& LocalToWorld) const
{
	// Extent is a half-size, so the box is symmetric about the component's origin.
	const FBox Box(FVector(0.0, 0.0, 0.0) - Extent, Extent);
	// The radius is the length of Extent, the distance to a corner, so the sphere encloses the
	// box: an Extent of (3, 4, 0) gives 5.
	const FSphere Sphere(FVector(0.0, 0.0, 0.0), Extent.Size());
	return FBoxSphereBounds(Box, Sphere).TransformBy(LocalToWorld);
}

// Creates the components with their fixed settings. The mesh must come first, because it becomes
// the root that the others attach to.
ABrimOcean::ABrimOcean()
{
	PrimaryActorTick.bCanEverTick = true;
	PrimaryActorTick.bStartWithTickEnabled = true;

	OceanMesh = CreateDefaultSubobject<UStaticMeshComponent>(TEXT("OceanMesh"));
	RootComponent = OceanMesh;
	OceanMesh->SetCollisionEnabled(ECollisionEnabled::NoCollision);
	// The grid follows the camera and is drawn by its material alone.
	OceanMesh->CastShadow = false;
	OceanMesh->bCastDynamicShadow = false;
	OceanMesh->bAffectDynamicIndirectLighting = false;
	OceanMesh->bAffectDistanceFieldLighting = false;
	OceanMesh->bReceivesDecals = false;
	OceanMesh->bUseAsOccluder = false;
	OceanMesh->bNeverDistanceCull = true;

	// The reference count is thread-safe because the render thread may hold this state while the
	// actor lets go of it.
	RenderState = MakeShared<FBrimOceanRenderState, ESPMode::ThreadSafe>();

	ShoreCapture = CreateDefaultSubobject<USceneCaptureComponent2D>(TEXT("ShoreCapture"));
	ShoreCapture->SetupAttachment(RootComponent);
	// With an absolute transform the capture keeps its own world placement when the actor is
	// moved, rotated or scaled.
	ShoreCapture->SetUsingAbsoluteLocation(true);
	ShoreCapture->SetUsingAbsoluteRotation(true);
	ShoreCapture->SetUsingAbsoluteScale(true);
	ShoreCapture->ProjectionType = ECameraProjectionMode::Orthographic;
	ShoreCapture->bAutoCalculateOrthoPlanes = false;
	ShoreCapture->CaptureSource = SCS_SceneDepth;
	// Neither frames nor movement trigger a capture, so the depth is refreshed only when code asks
	// for it.
	ShoreCapture->bCaptureEveryFrame = false;
	ShoreCapture->bCaptureOnMovement = false;
	ShoreCapture->bAlwaysPersistRenderingState = false;
	ShoreCapture->bUpdateOrthoPlanes = false;
	// Depth only: nothing that shades, tints or overlays the scene.
	for (const TCHAR* Flag : {TEXT("Atmosphere"), TEXT("Fog"), TEXT("PostProcessing"), TEXT("Lighting"),
			 TEXT("Translucency"), TEXT("Particles"), TEXT("Decals"), TEXT("SkyLighting")})
	{
		ShoreCapture->ShowFlags.SetFlag(Flag, false);
	}

	UnderwaterVolume = CreateDefaultSubobject<UPostProcessComponent>(TEXT("UnderwaterVolume"));
	UnderwaterVolume->SetupAttachment(RootComponent);
	// An unbound volume affects the view wherever the camera is, so bEnabled alone decides whether
	// it shows. It starts switched off.
	UnderwaterVolume->bUnbound = true;
	UnderwaterVolume->bEnabled = false;
	UnderwaterVolume->Priority = UnderwaterPriority;
	UnderwaterVolume->BlendWeight = 1.0f;

#if WITH_EDITORONLY_DATA
	FocusBounds = CreateEditorOnlyDefaultSubobject<UBrimOceanFocusComponent>(TEXT("FocusBounds"));
	// Editor-only subobjects are not created in every run, so the pointer may be null even in
	// builds with editor data.
	if (FocusBounds)
	{
		FocusBounds->SetupAttachment(RootComponent);
	}
#endif
}

// Returns one vector per cascade: patch size in X, height variance in Y, slope variance in Z.
TArray<FVector> ABrimOcean::GetCascadeStats() const
{
	TArray<FVector> Stats;
	for (int32 C = 0; C < 3; ++C)
	{
		Stats.Add(FVector(CascadePatchSize[C], CascadeHeightVariance[C], CascadeSlopeVariance[C]));
	}
	return Stats;
}

int32 ABrimOcean::GetLastFoamStepCount() const
{
	return LastFoamStepCount;
}

// Uses the usual estimate of four standard deviations of the surface height. Variances of
// independent cascades add, so 0.04 + 0.15 + 0.06 = 0.25 gives 4 x 0.5 = 2.
float ABrimOcean::GetSignificantWaveHeight() const
{
	const float Variance = CascadeHeightVariance[0] + CascadeHeightVariance[1] + CascadeHeightVariance[2];
	return 4.0f * FMath::Sqrt(Variance);
}

int32 ABrimOcean::GetSimulationSteps() const
{
	return SimulationSteps;
}

float ABrimOcean::GetSimulationTime() const
{
	// The clock is kept in double so that small steps still register after a long run. Only the
	// returned copy is narrowed.
	return static_cast<float>(SimTime);
}

void ABrimOcean::SetSimulationTime(float Seconds)
{
	SimTime = static_cast<double>(Seconds);
	// Both clocks move together, so the jump does not look like elapsed time between the previous
	// and the current state.
	PrevSimTime = SimTime;
}
