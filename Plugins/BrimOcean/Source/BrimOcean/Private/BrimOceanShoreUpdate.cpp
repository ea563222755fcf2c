// The shore map's game-thread half: when to capture the sea floor again,
// the capture itself, the hand-over of a finished capture to the render
// thread and the material parameters of the map.
#include "BrimOcean.h"

#include "BrimOceanShore.h"

namespace
{
constexpr double FixedRegionMargin = 1.08;
constexpr double FixedRegionLimit = 1.25;
constexpr double MinRegionMeters = 32.0;
constexpr double SnapDivisions = 16.0;
constexpr double FixedModeMoveLimit = 1.0;       // cm
constexpr double CameraModeMoveShare = 0.2;      // of the edge
constexpr double SizeChangeLimit = 1.0;          // cm
constexpr double RefreshAge = 30.0;              // s
constexpr double DirtyAge = 0.1;                 // s
constexpr float WarmStartEdgeTolerance = 0.01f;  // m
constexpr float MinGroundCeiling = 0.5f;
constexpr float ShoreClearDepth = 10000.0f;

// Returns true only when the slot received a new target. A target that already has the right edge
// and format is kept along with its contents.
bool EnsureShoreTarget(ABrimOcean* Owner, UTextureRenderTarget2D*& Slot, const TCHAR* Name,
	ETextureRenderTargetFormat Format, bool bUAV, int32 Edge)
{
	if (Slot && Slot->SizeX == Edge && Slot->RenderTargetFormat == Format)
	{
		return false;
	}
	UTextureRenderTarget2D* Target = NewObject<UTextureRenderTarget2D>(Owner, FName(Name), RF_Transient);
	// These properties shape the resource and have to be set before it is created below.
	Target->RenderTargetFormat = Format;
	Target->bCanCreateUAV = bUAV;
	Target->bForceLinearGamma = true;
	Target->AddressX = TA_Clamp;
	Target->AddressY = TA_Clamp;
	// The immediate update clears the target to this colour, so it holds a defined depth before
	// the first capture.
	Target->ClearColor = FLinearColor(ShoreClearDepth, ShoreClearDepth, 0.0f, 0.0f);
	Target->InitAutoFormat(Edge, Edge);
	Target->UpdateResourceImmediate(true);
	Slot = Target;
	return true;
}

// Rounds halves upwards on both sides of zero: 2.5 gives 3 and -2.5 gives -2.
int32 RoundHalfUp(double V)
{
	return static_cast<int32>(std::floor(V + 0.5));
}
}

void ABrimOcean::EnsureShoreTargets()
{
	const int32 Edge = BrimOceanShoreTargetSize(ShoreResolution);
	// Both calls are made before the test, since a direct || would skip the second target whenever
	// the first was replaced.
	const bool bDepth = EnsureShoreTarget(this, ShoreDepth, TEXT("BrimOcean_ShoreDepth"), RTF_R32f, false, Edge);
	const bool bMap = EnsureShoreTarget(this, ShoreMap, TEXT("BrimOcean_ShoreMap"), RTF_RGBA16f, true, Edge);
	if (bDepth || bMap)
	{
		// A new target holds only its clear colour, so the map can't count as valid.
		bShoreValid = false;
		ApplyMaterial();
	}
}

// Works in two phases: one update requests a capture, the next hands it to the render thread. The
// hand-over must come before the new request, because it relies on the centre, size and heights
// stored for the finished capture, which a new request overwrites.
void ABrimOcean::UpdateShore()
{
	if (!MaterialInstance)
	{
		return;
	}
	const float Damping = MaterialInstance->K2_GetScalarParameterValue(TEXT("ShoreDamping"));
	const bool bNeeded = bShoreWaves || Damping > 0.0f || bLandClip;
	if (!bNeeded || !ShoreCapture)
	{
		// Switching off also drops a pending capture, and the zero in ShoreRegion.A prevents a
		// warm start from an outdated region later.
		MaterialInstance->SetScalarParameterValue(TEXT("ShoreValid"), 0.0f);
		bShoreValid = false;
		bShoreCapturePending = false;
		ShoreRegion.A = 0.0f;
		return;
	}
	EnsureShoreTargets();

	const UWorld* World = GetWorld();
	const FVector Camera = World && !World->ViewLocationsRenderedLastFrame.empty()
		? World->ViewLocationsRenderedLastFrame[0]
		: GetActorLocation();
	const USceneComponent* Root = GetRootComponent();
	const double YawRad = (Root ? Root->GetComponentRotation().Yaw : 0.0) * (UE_PI / 180.0);

	const FVector ActorLocation = GetActorLocation();
	// Edge in metres of the axis-aligned square around the rotated ocean, plus the margin: a Size
	// of 200 at 45 degrees gives 200 * 1.414 * 1.08, about 305.
	const double Fitted = Size * (FMath::Abs(std::cos(YawRad)) + FMath::Abs(std::sin(YawRad))) * FixedRegionMargin;
	// A finite ocean may exceed ShoreArea by a quarter before the region follows the camera
	// instead: with 400 m, up to 500 m.
	const bool bFixed = !bInfinite && Fitted <= ShoreArea * FixedRegionLimit;
	FVector2D Center;
	double Edge;
	if (bFixed)
	{
		Center = FVector2D(ActorLocation.X, ActorLocation.Y);
		Edge = FMath::Max(Fitted, MinRegionMeters) * 100.0;
	}
	else
	{
		Edge = FMath::Max(static_cast<double>(ShoreArea), MinRegionMeters) * 100.0;
		const double Grid = Edge / SnapDivisions;
		// Rounds to the nearest multiple of a sixteenth of the edge. With an edge of 51200 cm the
		// grid is 3200 cm, and 5000 becomes 6400.
		auto Snap = [&](double C) { return std::floor((C + Edge / (2.0 * SnapDivisions)) / Grid) * Grid; };
		Center = FVector2D(Snap(Camera.X), Snap(Camera.Y));
	}

	const double Now = FPlatformTime::Seconds();
	if (bShoreCapturePending)
	{
		bShoreCapturePending = false;
		const int32 N = ShoreMap->SizeX;
		FBrimOceanShoreParams Params;
		Params.Size = N;
		Params.Texel = static_cast<float>(ShoreCaptureSize / 100.0 / N);
		// Centimetres become metres and the edge is halved, hence 200: the origin is the corner,
		// not the centre.
		Params.Origin = FVector2f{static_cast<float>(ShoreCaptureCenter.X / 100.0 - ShoreCaptureSize / 200.0),
			static_cast<float>(ShoreCaptureCenter.Y / 100.0 - ShoreCaptureSize / 200.0)};
		Params.CaptureCenter =
			FVector2f{static_cast<float>(ShoreCaptureCenter.X / 100.0), static_cast<float>(ShoreCaptureCenter.Y / 100.0)};
		Params.CaptureWidth = static_cast<float>(ShoreCaptureSize / 100.0);
		Params.CaptureZ = ShoreCaptureZ * 0.01f;
		Params.SeaLevel = ShoreSeaLevel * 0.01f;
		Params.Smoothing = ShoreSmoothing;
		Params.Omega = 6.2831855f / FMath::Max(SurfPeriod, 1.0f);
		// Half the grid's edge in iterations, within limits: 512 texels give 256, 64 texels are
		// raised to 64, and 2048 texels stop at 512.
		Params.TauIterations = bShoreWaves ? FMath::Clamp(N / 2, 64, 512) : 0;
		Params.bInPlace = bShoreRecaptureInPlace;
		// ShoreRegion still describes the previous map here. Its travel times can be shifted only
		// if the covered width is the same, as otherwise the texels differ in size.
		if (!bShoreRecaptureInPlace && ShoreRegion.A > 0.0f &&
			FMath::Abs(ShoreRegion.B - Params.CaptureWidth) <= WarmStartEdgeTolerance)
		{
			// In camera mode a snap step is N / 16 whole texels, 32 for N = 512, so there the
			// rounding only removes floating-point error.
			Params.Shift = FIntPoint{RoundHalfUp((Params.Origin.X - ShoreRegion.R) / Params.Texel),
				RoundHalfUp((Params.Origin.Y - ShoreRegion.G) / Params.Texel)};
			// A shift of N or more on either axis leaves no overlap with the old grid.
			Params.bShiftValid = std::abs(Params.Shift.X) < N && std::abs(Params.Shift.Y) < N;
		}
		FTextureRenderTargetResource* DepthResource = ShoreDepth->GameThread_GetRenderTargetResource();
		FTextureRenderTargetResource* MapResource = ShoreMap->GameThread_GetRenderTargetResource();
		// The lambda copies this shared pointer, which keeps the state alive until the command has
		// run, even if the actor lets go of it first.
		TSharedPtr<FBrimOceanRenderState, ESPMode::ThreadSafe> State = RenderState;
		if (DepthResource && MapResource && State)
		{
			ENQUEUE_RENDER_COMMAND(BrimOceanShore)(
				[State, DepthResource, MapResource, Params](FRHICommandListImmediate& RHICmdList)
				{
					check(State);
					AddShorePasses(RHICmdList, *State, DepthResource, MapResource, Params);
				});
			// Written only after the shift has been computed from the old values. The alpha of 1
			// marks the region as usable for the next warm start.
			ShoreRegion = FLinearColor(Params.Origin.X, Params.Origin.Y, static_cast<float>(ShoreCaptureSize * 0.01), 1.0f);
			bShoreValid = true;
		}
	}

	// In camera mode the limit exceeds three snap steps (0.1875 of the edge) but not four (0.25),
	// so movement along one axis recaptures at the fourth step.
	const double MoveLimit = bFixed ? FixedModeMoveLimit : CameraModeMoveShare * Edge;
	const double Dx = ShoreCaptureCenter.X - Center.X;
	const double Dy = ShoreCaptureCenter.Y - Center.Y;
	const bool bMoved = !bShoreValid || FMath::Abs(Edge - ShoreCaptureSize) > SizeChangeLimit ||
		std::sqrt(Dx * Dx + Dy * Dy) > MoveLimit;
	const double Age = Now - LastShoreCaptureTime;
	bool bCapture = false;
	if (bMoved)
	{
		bShoreRecaptureInPlace = false;
		ShoreCaptureCenter = Center;
		ShoreCaptureSize = Edge;
		bCapture = true;
	}
	else if (Age > RefreshAge || (bShoreDirty && Age > DirtyAge))
	{
		// Centre and size keep their stored values, so the new depth lines up with the history
		// texel for texel.
		bShoreRecaptureInPlace = true;
		bCapture = true;
	}

	if (bCapture)
	{
		// The list is rebuilt for every capture so that changes to ShoreIgnore take effect. The
		// ocean hides itself, or its own surface would cover the sea floor.
		ShoreCapture->HiddenActors.clear();
		ShoreCapture->HiddenActors.Add(this);
		for (AActor* Ignored : ShoreIgnore)
		{
			if (IsValid(Ignored))
			{
				ShoreCapture->HiddenActors.Add(Ignored);
			}
		}
		ShoreCapture->TextureTarget = ShoreDepth;
		ShoreCapture->OrthoWidth = static_cast<float>(ShoreCaptureSize);
		const double CaptureZ = ActorLocation.Z + FMath::Max(GroundCeiling, MinGroundCeiling) * 100.0;
		ShoreCapture->SetWorldLocationAndRotation(
			FVector(ShoreCaptureCenter.X, ShoreCaptureCenter.Y, CaptureZ), FRotator(-90.0, 0.0, 0.0));
		// The capture is only queued here and rendered later, which is why the hand-over waits for
		// the next update.
		ShoreCapture->CaptureSceneDeferred();
		// The heights are stored with the request, so the hand-over uses those of the capture even
		// if the actor has moved since.
		ShoreCaptureZ = static_cast<float>(CaptureZ);
		ShoreSeaLevel = static_cast<float>(ActorLocation.Z);
		bShoreDirty = false;
		bShoreCapturePending = true;
		LastShoreCaptureTime = Now;
	}

	MaterialInstance->SetVectorParameterValue(TEXT("ShoreRegion"), ShoreRegion);
	MaterialInstance->SetScalarParameterValue(TEXT("ShoreValid"), bShoreValid ? 1.0f : 0.0f);
	MaterialInstance->SetScalarParameterValue(TEXT("SurfHeight"), bShoreWaves ? SurfHeight : 0.0f);
	MaterialInstance->SetScalarParameterValue(TEXT("SurfPeriod"), SurfPeriod);
}
