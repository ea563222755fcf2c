// The simulation's render-thread side: the command the game thread hands
// over, the passes of one frame and the mip chains of the targets.
#pragma once

#include "CoreMinimal.h"
#include "RenderGraphBuilder.h"
#include "TextureResource.h"

#include "BrimOceanRenderState.h"
#include "BrimOceanSpectrum.h"

// The four kinds of simulation target per cascade, at index 4c + k.
constexpr int32 BrimOceanTargetsPerCascade = 4;
constexpr int32 BrimOceanTargetCount = 3 * BrimOceanTargetsPerCascade;
inline constexpr const TCHAR* BrimOceanTargetKinds[BrimOceanTargetsPerCascade] = {
	TEXT("Disp"), TEXT("DispPrev"), TEXT("Deriv"), TEXT("Mom")};

// Sea and foam times wrap here (four hours).
constexpr double BrimOceanTimeWrap = 14400.0;

// What "BrimOceanSimulate" carries to the render thread, by value.
struct FBrimOceanSimulateCommand
{
	TSharedPtr<FBrimOceanRenderState, ESPMode::ThreadSafe> RenderState;
	FBrimOceanFrameParams Frame;
	TArray<FTextureRenderTargetResource*> Resources;
	bool bReinitSpectrum = false;
	bool bResetFoam = false;
	TArray<FBrimOceanFoamStep> FoamSteps;
};

// Whether this process renders at all: no "nullrhi" switch (read once per
// process), no commandlet without commandlet rendering, no dedicated server.
bool BrimOceanRenderingAvailable();

// Builds and executes the graph "BrimOcean" of one frame. Render thread.
void AddSimulationPasses(FRHICommandListImmediate& RHICmdList, FBrimOceanRenderState& State,
	const FBrimOceanFrameParams& Frame, const TArray<FTextureRenderTargetResource*>& Resources, bool bReinitSpectrum,
	bool bResetFoam, const TArray<FBrimOceanFoamStep>& FoamSteps);

// Downsamples one cascade's Disp, Deriv and Mom from level 0 into every
// smaller level, folding two levels into one pass where the sizes allow.
// Only records passes.
void AddMipChainPasses(FRDGBuilder& GraphBuilder, FGlobalShaderMap* ShaderMap, FRDGTextureRef Disp,
	FRDGTextureRef Deriv, FRDGTextureRef Mom);
