// Registration of the simulation shaders with their source and entry points.
#include "BrimOceanShaders.h"

// Binds seven compute shader classes to entry points of one shared source, BrimOceanSim.usf. The
// entry names are plain strings that the C++ compiler does not check, so a function renamed in the
// shader source must be renamed here too for its shader to compile.
IMPLEMENT_GLOBAL_SHADER(FBrimOceanInitCS, "/Plugin/BrimOcean/Private/BrimOceanSim.usf", "InitSpectrumCS", SF_Compute);
IMPLEMENT_GLOBAL_SHADER(FBrimOceanEvolveCS, "/Plugin/BrimOcean/Private/BrimOceanSim.usf", "EvolveCS", SF_Compute);
IMPLEMENT_GLOBAL_SHADER(FBrimOceanFFTCS, "/Plugin/BrimOcean/Private/BrimOceanSim.usf", "FFTCS", SF_Compute);
IMPLEMENT_GLOBAL_SHADER(FBrimOceanAssembleCS, "/Plugin/BrimOcean/Private/BrimOceanSim.usf", "AssembleCS", SF_Compute);
IMPLEMENT_GLOBAL_SHADER(FBrimOceanFoamCS, "/Plugin/BrimOcean/Private/BrimOceanSim.usf", "FoamCS", SF_Compute);
IMPLEMENT_GLOBAL_SHADER(FBrimOceanDownsampleCS, "/Plugin/BrimOcean/Private/BrimOceanSim.usf", "DownsampleCS", SF_Compute);
IMPLEMENT_GLOBAL_SHADER(FBrimOceanDownsample2CS, "/Plugin/BrimOcean/Private/BrimOceanSim.usf", "Downsample2CS", SF_Compute);
