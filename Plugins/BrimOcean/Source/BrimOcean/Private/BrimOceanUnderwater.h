// The underwater view of one ocean: the scene view extension that moves the
// near plane of cameras at the waterline to the lens port.
#pragma once

#include "CoreMinimal.h"
#include "SceneView.h"
#include "SceneViewExtension.h"

class ABrimOcean;

// Half height (cm) of the band around the sea level in which a camera counts
// as near the water, for a significant wave height Hs (m).
double BrimOceanWaterlineBand(float SignificantWaveHeight);

class FBrimOceanViewExtension : public FWorldSceneViewExtension
{
public:
	FBrimOceanViewExtension(const FAutoRegister& AutoRegister, ABrimOcean* InOcean);
	void SetupView(FSceneViewFamily& InViewFamily, FSceneView& InView) override;

private:
	TWeakObjectPtr<ABrimOcean> Ocean;
};

TSharedPtr<FBrimOceanViewExtension, ESPMode::ThreadSafe> MakeViewExtension(ABrimOcean* Ocean);
