// Registration of the shore-map shaders with their source and entry points.
#include "BrimOceanShaders.h"

// The path is a virtual shader path and the third argument the entry point in that source. Both
// are plain strings to the C++ compiler, so a mismatch shows up only when the shaders are
// compiled.
IMPLEMENT_GLOBAL_SHADER(FBrimOceanShoreDepthCS, "/Plugin/BrimOcean/Private/BrimOceanShore.usf", "DepthCS", SF_Compute);
IMPLEMENT_GLOBAL_SHADER(FBrimOceanShoreSeedCS, "/Plugin/BrimOcean/Private/BrimOceanShore.usf", "SeedCS", SF_Compute);
IMPLEMENT_GLOBAL_SHADER(FBrimOceanShoreJumpFloodCS, "/Plugin/BrimOcean/Private/BrimOceanShore.usf", "JumpFloodCS", SF_Compute);
IMPLEMENT_GLOBAL_SHADER(FBrimOceanShoreDistanceCS, "/Plugin/BrimOcean/Private/BrimOceanShore.usf", "DistanceCS", SF_Compute);
// One entry point serves all eight blur dispatches of a shore run.
IMPLEMENT_GLOBAL_SHADER(FBrimOceanShoreBlurCS, "/Plugin/BrimOcean/Private/BrimOceanShore.usf", "BlurCS", SF_Compute);
IMPLEMENT_GLOBAL_SHADER(FBrimOceanShoreTauInitCS, "/Plugin/BrimOcean/Private/BrimOceanShore.usf", "TauInitCS", SF_Compute);
IMPLEMENT_GLOBAL_SHADER(FBrimOceanShoreTauStepCS, "/Plugin/BrimOcean/Private/BrimOceanShore.usf", "TauStepCS", SF_Compute);
IMPLEMENT_GLOBAL_SHADER(FBrimOceanShoreTauShiftCS, "/Plugin/BrimOcean/Private/BrimOceanShore.usf", "TauShiftCS", SF_Compute);
// The entry point carries Shore in its name, unlike the others, so it can't be derived from the
// class name.
IMPLEMENT_GLOBAL_SHADER(FBrimOceanShoreAssembleCS, "/Plugin/BrimOcean/Private/BrimOceanShore.usf", "AssembleShoreCS", SF_Compute);
