// The underwater post-process switch and its parameters, and the lens-port
// near plane of cameras at the waterline.
#include "BrimOceanUnderwater.h"

#include "BrimOcean.h"

namespace
{
// Handles cameras near or under the sea surface. A band above sea level, widening with wave
// height, drives both halves: SetupView moves a view's near plane out to the lens port inside it,
// and UpdateUnderwater enables the post-process volume for views below its top. UpdateUnderwater
// also copies the surface material's parameters, so both materials describe the same sea.
constexpr double BandPerMeterHs = 150.0;
constexpr double CalmBand = 200.0;

// A surface parameter that the underwater materials should follow has to be listed here or among
// the vectors.
constexpr const TCHAR* CopiedScalars[] = {TEXT("Cascade0"), TEXT("Cascade1"), TEXT("Cascade2"), TEXT("SeaTime"),
	TEXT("Clarity"), TEXT("OceanSize"), TEXT("OceanYaw"), TEXT("Infinite"), TEXT("Caustics"), TEXT("UnderwaterFog"),
	TEXT("UnderwaterLight"), TEXT("LightShafts"), TEXT("ShaftLength"), TEXT("UnderwaterCaustics"),
	TEXT("UnderwaterParticles"), TEXT("WaterlineWidth"), TEXT("WaterlineDarkness"), TEXT("WaterlineDistortion"),
	TEXT("SeaHs"), TEXT("ShoreValid"), TEXT("ShoreDamping"), TEXT("SurfHeight"), TEXT("SurfPeriod")};
constexpr const TCHAR* CopiedVectors[] = {
	TEXT("WaterColor"), TEXT("ShallowTint"), TEXT("SSSColor"), TEXT("UnderwaterTint"), TEXT("ShoreRegion")};
}

// In centimetres: a wave height of 2 m gives 500, or 5 m to either side of sea level.
double BrimOceanWaterlineBand(float SignificantWaveHeight)
{
	return BandPerMeterHs * SignificantWaveHeight + CalmBand;
}

// InOcean must not be null, as its world is read here to bind the extension to that world.
FBrimOceanViewExtension::FBrimOceanViewExtension(const FAutoRegister& AutoRegister, ABrimOcean* InOcean)
	: FWorldSceneViewExtension(AutoRegister, InOcean->GetWorld()), Ocean(InOcean)
{
}

void FBrimOceanViewExtension::SetupView(FSceneViewFamily& InViewFamily, FSceneView& InView)
{
	ABrimOcean* Actor = Ocean.Get();
	if (!Actor || Actor->IsPendingKillPending())
	{
		return;
	}
	if (!Actor->UnderwaterMaterial || !(Actor->LensPortDistance > 0.0f))
	{
		return;
	}
	if (InView.bIsSceneCapture || !InView.ViewMatrices.IsPerspectiveProjection() ||
		!InViewFamily.EngineShowFlags.PostProcessing)
	{
		return;
	}
	const FVector SeaLevel = Actor->GetActorLocation();
	// The negated comparison also turns away a NaN height.
	if (!(FMath::Abs(InView.ViewLocation.Z - SeaLevel.Z) <= BrimOceanWaterlineBand(Actor->GetSignificantWaveHeight())))
	{
		return;
	}
	if (!Actor->bInfinite)
	{
		// Undoes only the rotation, so the square's edges are tested in its own axes. Size is in
		// metres, and 50 converts half of it to centimetres.
		const FVector Local = Actor->GetActorTransform().GetRotation().UnrotateVector(InView.ViewLocation - SeaLevel);
		if (FMath::Max(FMath::Abs(Local.X), FMath::Abs(Local.Y)) > Actor->Size * 50.0)
		{
			return;
		}
	}
	// Only ever moves the near plane outwards, never closer than the view already had it.
	const double Near = FMath::Max(Actor->LensPortDistance * 100.0, static_cast<double>(InView.NearClippingDistance));
	FMatrix P = InView.ProjectionMatrixUnadjustedForRHI;
	// Reversed depth: row 2 and 3 of the third column carry near and far.
	if (P.M[2][2] != 0.0)
	{
		// Recovers the far distance from the matrix: near 10 and far 1000 store -0.0101 and
		// 10.101, whose ratio gives 1000. A far plane at or inside the new near plane leaves the
		// view untouched.
		const double Far = -P.M[3][2] / P.M[2][2];
		if (Far <= Near)
		{
			return;
		}
		P.M[2][2] = Near / (Near - Far);
		P.M[3][2] = -Far * Near / (Near - Far);
	}
	else
	{
		// A zero in M[2][2] means an infinite far plane, where the near distance stands alone in
		// this term.
		P.M[3][2] = Near;
	}
	InView.NearClippingDistance = static_cast<float>(Near);
	InView.UpdateProjectionMatrix(P);
}

TSharedPtr<FBrimOceanViewExtension, ESPMode::ThreadSafe> MakeViewExtension(ABrimOcean* Ocean)
{
	return FSceneViewExtensions::NewExtension<FBrimOceanViewExtension>(Ocean);
}

// Copies whatever MaterialInstance holds at the time of the call, so calling it ahead of Simulate
// would pass on the previous step's SeaTime.
void ABrimOcean::UpdateUnderwater()
{
	if (!UnderwaterVolume)
	{
		return;
	}
	if (!UnderwaterInstance || !MaterialInstance)
	{
		UnderwaterVolume->bEnabled = false;
		return;
	}
	const double Limit = GetActorLocation().Z + BrimOceanWaterlineBand(GetSignificantWaveHeight());
	bool bNear = false;
	if (const UWorld* World = GetWorld())
	{
		for (const FVector& Location : World->ViewLocationsRenderedLastFrame)
		{
			// Tests only the upper limit, so a view at any depth counts as near, and one such view
			// is enough.
			bNear = bNear || Location.Z < Limit;
		}
	}
	UnderwaterVolume->bEnabled = bNear;
	if (!bNear)
	{
		return;
	}
	// Centimetres to metres.
	const FVector Origin = GetActorLocation() * 0.01;
	for (UMaterialInstanceDynamic* Instance : {UnderwaterInstance, UnderwaterOverlayInstance})
	{
		if (!Instance)
		{
			continue;
		}
		for (const TCHAR* Name : CopiedScalars)
		{
			Instance->SetScalarParameterValue(Name, MaterialInstance->K2_GetScalarParameterValue(Name));
		}
		for (const TCHAR* Name : CopiedVectors)
		{
			Instance->SetVectorParameterValue(Name, MaterialInstance->K2_GetVectorParameterValue(Name));
		}
		Instance->SetVectorParameterValue(TEXT("OceanOrigin"),
			FLinearColor(static_cast<float>(Origin.X), static_cast<float>(Origin.Y), static_cast<float>(Origin.Z), 0.0f));
		Instance->SetTextureParameterValue(TEXT("ShoreMap"), ShoreMap);
	}
}
