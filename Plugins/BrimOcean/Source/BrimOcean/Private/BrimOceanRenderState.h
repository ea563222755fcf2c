// GPU state of one ocean kept across frames and shared with the render
// thread; the simulation passes give it its members.
#pragma once

#include "CoreMinimal.h"

class FBrimOceanRenderState
{
public:
	uint32 SpectrumHash = 0;
};
