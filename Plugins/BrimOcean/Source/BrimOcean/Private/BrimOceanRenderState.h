// GPU state of one ocean kept across frames and shared with the render
// thread: the initial spectra, the latest foam and the shore travel-time
// history. Only the render thread touches it after creation.
#pragma once

#include "CoreMinimal.h"
#include "RenderGraphResources.h"

class FBrimOceanRenderState
{
public:
	// Declared so that destruction releases ShoreHistory, then Foam, then H0.
	TRefCountPtr<IPooledRenderTarget> H0[3];
	TRefCountPtr<IPooledRenderTarget> Foam[3];
	TRefCountPtr<IPooledRenderTarget> ShoreHistory;
};
