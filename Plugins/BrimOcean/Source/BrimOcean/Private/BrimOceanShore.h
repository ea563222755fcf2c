// The shore map's render-thread half and the block the game thread hands it.
#pragma once

#include "CoreMinimal.h"
#include "RenderGraphBuilder.h"
#include "TextureResource.h"

#include "BrimOceanRenderState.h"

// Lengths in metres, world space.
struct FBrimOceanShoreParams
{
	int32 Size = 0;
	float Texel = 0.0f;
	FVector2f Origin;
	FVector2f CaptureCenter;
	float CaptureWidth = 0.0f;
	float CaptureZ = 0.0f;
	float SeaLevel = 0.0f;
	float Smoothing = 0.0f;
	float Omega = 0.0f;
	int32 TauIterations = 0;
	bool bInPlace = false;
	bool bShiftValid = false;
	FIntPoint Shift;
};

// Edge of the shore targets: the power of two at or above the resolution,
// within [64, 2048].
int32 BrimOceanShoreTargetSize(int32 Resolution);

// Builds and executes the graph "BrimOceanShore": captured depth to the
// four channels of the shore map. Render thread.
void AddShorePasses(FRHICommandListImmediate& RHICmdList, FBrimOceanRenderState& State,
	FTextureRenderTargetResource* DepthResource, FTextureRenderTargetResource* MapResource,
	const FBrimOceanShoreParams& Params);
