// The actor between construction and destruction: construction and
// registration, the tick, property edits, the editor's scene notifications
// that ask for a new shore map, the small public operations and teardown.
#include "BrimOcean.h"

#include "BrimOceanSimulation.h"
#include "BrimOceanUnderwater.h"

namespace
{
constexpr double InfiniteFocusHalfSize = 10000.0;
constexpr double FocusHalfHeight = 200.0;
// Keeps a zero or tiny actor scale from dividing by zero or blowing up the extent.
constexpr double MinFocusScale = 0.001;
constexpr double BelowWaterLimit = 5000.0;
constexpr float MinGroundCeiling = 0.5f;
constexpr uint16 MaxFocusOptOutBlock = 16;

// Class defaults and archetypes are not placed in a level, so they take no part in scene events or
// rendering.
bool IsTemplate(const UObject* Object)
{
	return Object->HasAnyFlags(RF_ClassDefaultObject | RF_ArchetypeObject);
}

double ScaleDivisor(double Scale)
{
	return FMath::Max(FMath::Abs(Scale), MinFocusScale);
}
}

// EnsureTargets goes before ApplyMaterial, which binds whatever targets exist at that moment.
void ABrimOcean::OnConstruction(const FTransform& Transform)
{
	AActor::OnConstruction(Transform);
	EnsureTargets();
	ApplyMaterial();
	UpdateFocusBounds();
}

// Can run more than once for one actor, as the editor re-registers components after edits. The
// view extension and the delegates are therefore guarded against being set up twice.
void ABrimOcean::PostRegisterAllComponents()
{
	AActor::PostRegisterAllComponents();
	if (!ViewExtension && GetWorld() && !IsTemplate(this))
	{
		ViewExtension = MakeViewExtension(this);
	}
	if (OceanMesh)
	{
		// The grid's bounds follow the camera far away; keep them out of Focus.
		if (UFunction* OptOut = OceanMesh->FindFunction(TEXT("SetIgnoreBoundsForEditorFocus")))
		{
			// The function is found by name and called with a raw parameter block. The size limit
			// keeps the call within Block, and the offset check ensures there is a bool to set.
			if (OptOut->ParmsSize > 0 && OptOut->ParmsSize <= MaxFocusOptOutBlock && !OptOut->BoolParameterOffsets.empty())
			{
				uint8 Block[MaxFocusOptOutBlock] = {};
				Block[OptOut->BoolParameterOffsets.front()] = 1;
				OceanMesh->ProcessEvent(OptOut, Block);
			}
		}
	}
	UpdateFocusBounds();
	// The first handle stands for all four, since they are bound together here.
	if (GEngine && !IsTemplate(this) && !SceneActorMovedHandle.IsValid())
	{
		SceneActorMovedHandle = GEngine->OnActorMoved().AddUObject(this, &ABrimOcean::OnSceneActorChanged);
		SceneActorAddedHandle = GEngine->OnLevelActorAdded().AddUObject(this, &ABrimOcean::OnSceneActorChanged);
		SceneActorDeletedHandle = GEngine->OnLevelActorDeleted().AddUObject(this, &ABrimOcean::OnSceneActorChanged);
		ScenePropertyChangedHandle =
			FCoreUObjectDelegates::OnObjectPropertyChanged.AddUObject(this, &ABrimOcean::OnScenePropertyChanged);
	}
}

// Simulate runs even without rendering; the shore and underwater updates need it and are skipped
// then.
void ABrimOcean::Tick(float DeltaSeconds)
{
	AActor::Tick(DeltaSeconds);
	Simulate(DeltaSeconds);
	if (BrimOceanRenderingAvailable())
	{
		UpdateShore();
		UpdateUnderwater();
	}
}

#if WITH_EDITOR
// Any property may affect the targets, material, bounds or shore, so all are brought up to date
// without looking at which one changed.
void ABrimOcean::PostEditChangeProperty(FPropertyChangedEvent& PropertyChangedEvent)
{
	AActor::PostEditChangeProperty(PropertyChangedEvent);
	EnsureTargets();
	ApplyMaterial();
	UpdateFocusBounds();
	bShoreDirty = true;
}
#endif

// Releases the view extension and all four subscriptions. Resetting the handles lets a later
// registration subscribe again and leaves BeginDestroy nothing to remove.
void ABrimOcean::EndPlay(EEndPlayReason EndPlayReason)
{
	ViewExtension.reset();
	if (GEngine)
	{
		GEngine->OnActorMoved().Remove(SceneActorMovedHandle);
		GEngine->OnLevelActorAdded().Remove(SceneActorAddedHandle);
		GEngine->OnLevelActorDeleted().Remove(SceneActorDeletedHandle);
	}
	FCoreUObjectDelegates::OnObjectPropertyChanged.Remove(ScenePropertyChangedHandle);
	SceneActorMovedHandle.Reset();
	SceneActorAddedHandle.Reset();
	SceneActorDeletedHandle.Reset();
	ScenePropertyChangedHandle.Reset();
	AActor::EndPlay(EndPlayReason);
}

// Covers actors destroyed without EndPlay, as happens to actors in an editor world that never
// played. Only handles that are still valid are removed.
void ABrimOcean::BeginDestroy()
{
	ViewExtension.reset();
	if (GEngine && SceneActorMovedHandle.IsValid())
	{
		GEngine->OnActorMoved().Remove(SceneActorMovedHandle);
		if (SceneActorAddedHandle.IsValid())
		{
			GEngine->OnLevelActorAdded().Remove(SceneActorAddedHandle);
		}
		if (SceneActorDeletedHandle.IsValid())
		{
			GEngine->OnLevelActorDeleted().Remove(SceneActorDeletedHandle);
		}
		SceneActorMovedHandle.Reset();
	}
	if (ScenePropertyChangedHandle.IsValid())
	{
		FCoreUObjectDelegates::OnObjectPropertyChanged.Remove(ScenePropertyChangedHandle);
		ScenePropertyChangedHandle.Reset();
	}
	// Gives up this actor's reference only; the state lives on while someone else holds one.
	RenderState.reset();
	AActor::BeginDestroy();
}

// Only marks the map as stale. No capture happens in this call, so several requests in a row cost
// no more than one.
void ABrimOcean::RecaptureShore()
{
	bShoreDirty = true;
}

void ABrimOcean::RefreshMaterial()
{
	// ApplyMaterial keeps an instance that still matches its parent, so clearing the pointer is
	// what forces a new one.
	MaterialInstance = nullptr;
	ApplyMaterial();
}

void ABrimOcean::RefreshSettings(bool bShoreChanged)
{
	UpdateFocusBounds();
	if (bShoreChanged)
	{
		bShoreDirty = true;
	}
	MarkPackageDirty();
}

void ABrimOcean::ResetSimulation()
{
	// Clears the markers and the clock only; no texture is touched and no pass is queued here.
	SpectrumHash = 0;
	SimTime = 0.0;
	bFoamValid = false;
}

void ABrimOcean::UpdateFocusBounds()
{
#if WITH_EDITORONLY_DATA
	if (!FocusBounds)
	{
		return;
	}
	// Size times 50 is the half-size in engine units: a Size of 200 gives 10000, and anything
	// below 1 counts as 1, giving 50.
	const double Half = bInfinite ? InfiniteFocusHalfSize : FMath::Max(Size, 1.0f) * 50.0;
	const FVector Scale = GetActorScale3D();
	// The bounds are later transformed by the component's world transform, which includes the
	// actor's scale. Dividing first cancels it: at scale 2 a half-size of 10000 is stored as 5000
	// and comes out as 10000 again.
	FocusBounds->Extent =
		FVector(Half / ScaleDivisor(Scale.X), Half / ScaleDivisor(Scale.Y), FocusHalfHeight / ScaleDivisor(Scale.Z));
	// Changing Extent does not refresh the cached bounds by itself.
	FocusBounds->UpdateBounds();
#endif
}

// Reduces a change on any object to the actor it belongs to. Objects that are neither actors nor
// owned components are ignored.
void ABrimOcean::OnScenePropertyChanged(UObject* Object, FPropertyChangedEvent& Event)
{
	(void)Event;
	if (!Object)
	{
		return;
	}
	AActor* Subject = dynamic_cast<AActor*>(Object);
	if (!Subject)
	{
		const UActorComponent* Component = dynamic_cast<UActorComponent*>(Object);
		if (!Component)
		{
			return;
		}
		Subject = Component->GetOwner();
		if (!Subject)
		{
			return;
		}
	}
	// The ocean's own edits are handled in PostEditChangeProperty.
	if (Subject == this || IsTemplate(Subject))
	{
		return;
	}
	OnSceneActorChanged(Subject);
}

// Marks the shore map stale when an actor enters, changes within or leaves the captured region.
// ShoreActors remembers who was last inside, since an actor that has moved away can no longer be
// recognised by its current box.
void ABrimOcean::OnSceneActorChanged(AActor* Actor)
{
	if (!Actor || Actor == this || Actor->GetWorld() != GetWorld())
	{
		return;
	}
	// The first argument includes components without collision, as they can still show up in the
	// depth capture.
	const FBox Box = Actor->GetComponentsBoundingBox(true, false);
	// Removed up front and put back below only if the actor is still relevant; the erase count
	// tells whether it was known.
	const bool bWasKnown = ShoreActors.erase(TWeakObjectPtr<AActor>(Actor)) != 0;
	if (!Box.IsValid)
	{
		bShoreDirty = bShoreDirty || bWasKnown;
		return;
	}
	const double Half = ShoreCaptureSize / 2.0;
	const double Cx = ShoreCaptureCenter.X;
	const double Cy = ShoreCaptureCenter.Y;
	const USceneComponent* Root = GetRootComponent();
	const double Z0 = Root ? Root->GetComponentLocation().Z : 0.0;
	const bool bInside = Box.Max.X > Cx - Half && Box.Min.X < Cx + Half && Box.Max.Y > Cy - Half && Box.Min.Y < Cy + Half;
	// The actor matters only if it reaches below the ceiling and above the depth limit. With the
	// root at Z 0 and a GroundCeiling of 0.2, the minimum of 0.5 applies, so the ceiling is 50 and
	// the floor -5000.
	const bool bNearWater =
		Box.Min.Z < Z0 + FMath::Max(GroundCeiling, MinGroundCeiling) * 100.0 && Box.Max.Z > Z0 - BelowWaterLimit;
	if (bInside && bNearWater)
	{
		bShoreDirty = true;
		ShoreActors.insert(TWeakObjectPtr<AActor>(Actor));
	}
	else if (bWasKnown)
	{
		bShoreDirty = true;
	}
}
