// The sixteen global compute shaders of the ocean: seven for the simulation,
// nine for the shore map. Each has one permutation and binds its parameters
// only through its FParameters, as root parameters.
#pragma once

#include "CoreMinimal.h"
#include "GlobalShader.h"
#include "ShaderParameterStruct.h"

// The shore-map grid every shore shader starts with: texels per side, texel
// size and the world position of the grid's corner.
#define BRIMOCEAN_SHORE_GRID_PARAMETERS() \
	SHADER_PARAMETER(int32, Size)         \
	SHADER_PARAMETER(float, Texel)        \
	SHADER_PARAMETER(FVector2f, Origin)

// Every ocean shader needs SM5 or above; ES3.1 platforms get none.
inline bool BrimOceanShouldCompile(const FGlobalShaderPermutationParameters& Parameters)
{
	// The platform must have an entry in the data-driven table before its feature level is looked
	// up, so this check comes first.
	check(FDataDrivenShaderPlatformInfo::IsValid(Parameters.Platform));
	// Feature levels are ordered, so the comparison admits SM5 and everything above it, SM6
	// included.
	return FDataDrivenShaderPlatformInfo::GetMaxFeatureLevel(Parameters.Platform) >= ERHIFeatureLevel::SM5;
}

// No texture is read here, so the result follows from the scalar parameters and Seed alone. One
// dispatch fills one OutH0 for one PatchSize and one KLow to KHigh pair, while
// FBrimOceanRenderState keeps three such targets.
class FBrimOceanInitCS : public FGlobalShader
{
	DECLARE_GLOBAL_SHADER(FBrimOceanInitCS);
	SHADER_USE_PARAMETER_STRUCT(FBrimOceanInitCS, FGlobalShader);

	// The member names are the binding names: each must match a global in the shader source, so a
	// rename has to be made on both sides. The RDG entries also declare how the pass uses a
	// texture, from which the graph derives pass order, barriers and culling.
	BEGIN_SHADER_PARAMETER_STRUCT(FParameters, )
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float4>, OutH0)
		SHADER_PARAMETER(float, PatchSize)
		SHADER_PARAMETER(float, KLow)
		SHADER_PARAMETER(float, KHigh)
		SHADER_PARAMETER(float, WindSpeed)
		SHADER_PARAMETER(float, WindAngle)
		SHADER_PARAMETER(float, FetchMeters)
		SHADER_PARAMETER(float, Spread)
		SHADER_PARAMETER(float, ShortFade)
		SHADER_PARAMETER(float, HeightScale)
		SHADER_PARAMETER(float, SwellHs)
		SHADER_PARAMETER(float, SwellK)
		SHADER_PARAMETER(float, SwellAngle)
		SHADER_PARAMETER(float, SwellWidth)
		SHADER_PARAMETER(float, SwellNorm)
		SHADER_PARAMETER(uint32, Seed)
	END_SHADER_PARAMETER_STRUCT()

	static bool ShouldCompilePermutation(const FGlobalShaderPermutationParameters& Parameters)
	{
		// A false result keeps the shader out of the global shader map for that platform, so a
		// pass must not ask for it there.
		return BrimOceanShouldCompile(Parameters);
	}
};

// Reads a spectrum and writes two targets in one dispatch. No output of an earlier dispatch is
// bound, so apart from H0 the result depends only on PatchSize and Time, and a skipped frame
// leaves no error behind.
class FBrimOceanEvolveCS : public FGlobalShader
{
	DECLARE_GLOBAL_SHADER(FBrimOceanEvolveCS);
	SHADER_USE_PARAMETER_STRUCT(FBrimOceanEvolveCS, FGlobalShader);

	BEGIN_SHADER_PARAMETER_STRUCT(FParameters, )
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float4>, H0)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float4>, OutT0)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float4>, OutT1)
		SHADER_PARAMETER(float, PatchSize)
		SHADER_PARAMETER(float, Time)
	END_SHADER_PARAMETER_STRUCT()

	static bool ShouldCompilePermutation(const FGlobalShaderPermutationParameters& Parameters)
	{
		return BrimOceanShouldCompile(Parameters);
	}
};

// Transforms a pair of textures at once. Input and output are separate bindings because a pass
// can't read a texture as a shader resource while writing it as a UAV, so a chain of these passes
// has to alternate between two pairs.
class FBrimOceanFFTCS : public FGlobalShader
{
	DECLARE_GLOBAL_SHADER(FBrimOceanFFTCS);
	SHADER_USE_PARAMETER_STRUCT(FBrimOceanFFTCS, FGlobalShader);

	// bColumns is a uint32 because shader parameter structs don't accept bool. It is set per
	// dispatch, so rows and columns take separate passes.
	BEGIN_SHADER_PARAMETER_STRUCT(FParameters, )
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float4>, FFTIn0)
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float4>, FFTIn1)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float4>, FFTOut0)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float4>, FFTOut1)
		SHADER_PARAMETER(uint32, bColumns)
	END_SHADER_PARAMETER_STRUCT()

	static bool ShouldCompilePermutation(const FGlobalShaderPermutationParameters& Parameters)
	{
		return BrimOceanShouldCompile(Parameters);
	}
};

// Reads the two textures together and writes three results, of which OutScore has a single channel
// and the type that FBrimOceanFoamCS expects for InScore. Lambda is declared in both classes, and
// setting it here does not carry over to the foam pass.
class FBrimOceanAssembleCS : public FGlobalShader
{
	DECLARE_GLOBAL_SHADER(FBrimOceanAssembleCS);
	SHADER_USE_PARAMETER_STRUCT(FBrimOceanAssembleCS, FGlobalShader);

	BEGIN_SHADER_PARAMETER_STRUCT(FParameters, )
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float4>, InT0)
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float4>, InT1)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float>, OutScore)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float4>, OutDisp)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float4>, OutDeriv)
		SHADER_PARAMETER(float, Lambda)
		SHADER_PARAMETER(float, FoamSigmaJ)
		SHADER_PARAMETER(float, FoamSigmaH)
		SHADER_PARAMETER(float, FoamCrest)
		SHADER_PARAMETER(float, FoamNorm)
	END_SHADER_PARAMETER_STRUCT()

	static bool ShouldCompilePermutation(const FGlobalShaderPermutationParameters& Parameters)
	{
		return BrimOceanShouldCompile(Parameters);
	}
};

// FoamIn and FoamOut are distinct textures, so the foam of one step is input to the next and the
// two must not be the same resource. The state's Foam targets carry it between frames, and
// DeltaTime tells the shader how much time the step covers.
class FBrimOceanFoamCS : public FGlobalShader
{
	DECLARE_GLOBAL_SHADER(FBrimOceanFoamCS);
	SHADER_USE_PARAMETER_STRUCT(FBrimOceanFoamCS, FGlobalShader);

	BEGIN_SHADER_PARAMETER_STRUCT(FParameters, )
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float4>, InT0)
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float4>, InT1)
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float>, InScore)
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float4>, FoamIn)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float4>, FoamOut)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float4>, OutMom)
		SHADER_PARAMETER(float, Lambda)
		SHADER_PARAMETER(float, DeltaTime)
		SHADER_PARAMETER(float, FoamDecay)
		SHADER_PARAMETER(float, FoamThreshold)
		SHADER_PARAMETER(float, FoamTexelMeters)
		SHADER_PARAMETER(float, FoamDrift)
		SHADER_PARAMETER(float, WindAngle)
	END_SHADER_PARAMETER_STRUCT()

	static bool ShouldCompilePermutation(const FGlobalShaderPermutationParameters& Parameters)
	{
		return BrimOceanShouldCompile(Parameters);
	}
};

// Src is bound as an SRV and not as a whole texture, which lets the caller select a single mip.
// Source and destination can then be two mips of one texture.
class FBrimOceanDownsampleCS : public FGlobalShader
{
	DECLARE_GLOBAL_SHADER(FBrimOceanDownsampleCS);
	SHADER_USE_PARAMETER_STRUCT(FBrimOceanDownsampleCS, FGlobalShader);

	BEGIN_SHADER_PARAMETER_STRUCT(FParameters, )
		SHADER_PARAMETER_RDG_TEXTURE_SRV(Texture2D<float4>, Src)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float4>, Dst)
		SHADER_PARAMETER(FIntPoint, DstSize)
	END_SHADER_PARAMETER_STRUCT()

	static bool ShouldCompilePermutation(const FGlobalShaderPermutationParameters& Parameters)
	{
		return BrimOceanShouldCompile(Parameters);
	}
};

// Handles three sources in one dispatch and writes two targets for each, A, B and C staying
// separate throughout. The six UAVs fit within the eight that SM5 guarantees to a compute shader.
// Only the size of the second set is passed in.
class FBrimOceanDownsample2CS : public FGlobalShader
{
	DECLARE_GLOBAL_SHADER(FBrimOceanDownsample2CS);
	SHADER_USE_PARAMETER_STRUCT(FBrimOceanDownsample2CS, FGlobalShader);

	BEGIN_SHADER_PARAMETER_STRUCT(FParameters, )
		SHADER_PARAMETER_RDG_TEXTURE_SRV(Texture2D<float4>, SrcA)
		SHADER_PARAMETER_RDG_TEXTURE_SRV(Texture2D<float4>, SrcB)
		SHADER_PARAMETER_RDG_TEXTURE_SRV(Texture2D<float4>, SrcC)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float4>, DstA1)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float4>, DstB1)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float4>, DstC1)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float4>, DstA2)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float4>, DstB2)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float4>, DstC2)
		SHADER_PARAMETER(FIntPoint, Dst2Size)
	END_SHADER_PARAMETER_STRUCT()

	static bool ShouldCompilePermutation(const FGlobalShaderPermutationParameters& Parameters)
	{
		return BrimOceanShouldCompile(Parameters);
	}
};

// First pass of the shore chain. The capture is described by its centre and width, the grid by its
// corner and texel size. UpdateShore derives both from one square: a centre at 0 and a width of
// 512 m give an Origin of -256 m on each axis.
class FBrimOceanShoreDepthCS : public FGlobalShader
{
	DECLARE_GLOBAL_SHADER(FBrimOceanShoreDepthCS);
	SHADER_USE_PARAMETER_STRUCT(FBrimOceanShoreDepthCS, FGlobalShader);

	// The macro adds Size, Texel and Origin, which FShoreGraph::Add fills in for every shore pass.
	// A shore struct without them would not compile there, and a caller sets only the remaining
	// members.
	BEGIN_SHADER_PARAMETER_STRUCT(FParameters, )
		BRIMOCEAN_SHORE_GRID_PARAMETERS()
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float4>, CaptureDepth)
		SHADER_PARAMETER(FVector2f, CaptureCenter)
		SHADER_PARAMETER(float, CaptureWidth)
		SHADER_PARAMETER(float, CaptureZ)
		SHADER_PARAMETER(float, SeaLevel)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float>, OutDepth)
	END_SHADER_PARAMETER_STRUCT()

	static bool ShouldCompilePermutation(const FGlobalShaderPermutationParameters& Parameters)
	{
		return BrimOceanShouldCompile(Parameters);
	}
};

// Turns the lightly smoothed depth into the starting field of the jump flood. The two-channel
// output matches the PF_G32R32F format of the seed textures.
class FBrimOceanShoreSeedCS : public FGlobalShader
{
	DECLARE_GLOBAL_SHADER(FBrimOceanShoreSeedCS);
	SHADER_USE_PARAMETER_STRUCT(FBrimOceanShoreSeedCS, FGlobalShader);

	BEGIN_SHADER_PARAMETER_STRUCT(FParameters, )
		BRIMOCEAN_SHORE_GRID_PARAMETERS()
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float>, InDepth)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float2>, OutSeed)
	END_SHADER_PARAMETER_STRUCT()

	static bool ShouldCompilePermutation(const FGlobalShaderPermutationParameters& Parameters)
	{
		return BrimOceanShouldCompile(Parameters);
	}
};

// One step of the flood. AddShorePasses runs it repeatedly with a shrinking Step, each run reading
// the seeds that the previous one wrote.
class FBrimOceanShoreJumpFloodCS : public FGlobalShader
{
	DECLARE_GLOBAL_SHADER(FBrimOceanShoreJumpFloodCS);
	SHADER_USE_PARAMETER_STRUCT(FBrimOceanShoreJumpFloodCS, FGlobalShader);

	// Step counts texels, not metres. It starts at half the grid for a power-of-two Size and ends
	// at 1.
	BEGIN_SHADER_PARAMETER_STRUCT(FParameters, )
		BRIMOCEAN_SHORE_GRID_PARAMETERS()
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float2>, InSeed)
		SHADER_PARAMETER(int32, Step)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float2>, OutSeed)
	END_SHADER_PARAMETER_STRUCT()

	static bool ShouldCompilePermutation(const FGlobalShaderPermutationParameters& Parameters)
	{
		return BrimOceanShouldCompile(Parameters);
	}
};

// Takes the flood's final seeds together with the same smoothed depth that produced the first
// ones. Binding another depth here would let the seeds and the depth disagree about where the
// shoreline runs.
class FBrimOceanShoreDistanceCS : public FGlobalShader
{
	DECLARE_GLOBAL_SHADER(FBrimOceanShoreDistanceCS);
	SHADER_USE_PARAMETER_STRUCT(FBrimOceanShoreDistanceCS, FGlobalShader);

	BEGIN_SHADER_PARAMETER_STRUCT(FParameters, )
		BRIMOCEAN_SHORE_GRID_PARAMETERS()
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float2>, InSeed)
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float>, InDepth)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float>, OutDistance)
	END_SHADER_PARAMETER_STRUCT()

	static bool ShouldCompilePermutation(const FGlobalShaderPermutationParameters& Parameters)
	{
		return BrimOceanShouldCompile(Parameters);
	}
};

// Blurs a single-channel field along one axis per dispatch, so a full blur needs two. The same
// shader serves the light depth smoothing, the distance field and the broad depth blur, which
// differ only in their parameters.
class FBrimOceanShoreBlurCS : public FGlobalShader
{
	DECLARE_GLOBAL_SHADER(FBrimOceanShoreBlurCS);
	SHADER_USE_PARAMETER_STRUCT(FBrimOceanShoreBlurCS, FGlobalShader);

	// BlurSigma is in texels, so callers convert from metres first. BlurAxis is (1, 0) or (0, 1).
	BEGIN_SHADER_PARAMETER_STRUCT(FParameters, )
		BRIMOCEAN_SHORE_GRID_PARAMETERS()
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float>, InField)
		SHADER_PARAMETER(FIntPoint, BlurAxis)
		SHADER_PARAMETER(float, BlurSigma)
		SHADER_PARAMETER(float, KeepExact)
		SHADER_PARAMETER(float, ClampMax)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float>, OutField)
	END_SHADER_PARAMETER_STRUCT()

	static bool ShouldCompilePermutation(const FGlobalShaderPermutationParameters& Parameters)
	{
		return BrimOceanShouldCompile(Parameters);
	}
};

// Writes a travel-time estimate that needs no history. It runs on every update, because a warm
// start also reads it, as InInit.
class FBrimOceanShoreTauInitCS : public FGlobalShader
{
	DECLARE_GLOBAL_SHADER(FBrimOceanShoreTauInitCS);
	SHADER_USE_PARAMETER_STRUCT(FBrimOceanShoreTauInitCS, FGlobalShader);

	BEGIN_SHADER_PARAMETER_STRUCT(FParameters, )
		BRIMOCEAN_SHORE_GRID_PARAMETERS()
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float>, InSmooth)
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float>, InDepth)
		SHADER_PARAMETER(float, Omega)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float>, OutTau)
	END_SHADER_PARAMETER_STRUCT()

	static bool ShouldCompilePermutation(const FGlobalShaderPermutationParameters& Parameters)
	{
		return BrimOceanShouldCompile(Parameters);
	}
};

// One iteration of the travel-time solve. InTau and OutTau swap roles between iterations, while
// InDepth and Omega stay the same for the whole run.
class FBrimOceanShoreTauStepCS : public FGlobalShader
{
	DECLARE_GLOBAL_SHADER(FBrimOceanShoreTauStepCS);
	SHADER_USE_PARAMETER_STRUCT(FBrimOceanShoreTauStepCS, FGlobalShader);

	BEGIN_SHADER_PARAMETER_STRUCT(FParameters, )
		BRIMOCEAN_SHORE_GRID_PARAMETERS()
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float>, InTau)
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float>, InDepth)
		SHADER_PARAMETER(float, Omega)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float>, OutTau)
	END_SHADER_PARAMETER_STRUCT()

	static bool ShouldCompilePermutation(const FGlobalShaderPermutationParameters& Parameters)
	{
		return BrimOceanShouldCompile(Parameters);
	}
};

// Carries the last run's travel times over to a grid that may have moved. Shift is the new origin
// minus the old one in texels, so with a Shift of (32, 0) new texel 10 covers the ground of old
// texel 42. Near an edge that can fall outside the old grid, and InInit is bound alongside the
// history.
class FBrimOceanShoreTauShiftCS : public FGlobalShader
{
	DECLARE_GLOBAL_SHADER(FBrimOceanShoreTauShiftCS);
	SHADER_USE_PARAMETER_STRUCT(FBrimOceanShoreTauShiftCS, FGlobalShader);

	BEGIN_SHADER_PARAMETER_STRUCT(FParameters, )
		BRIMOCEAN_SHORE_GRID_PARAMETERS()
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float>, InInit)
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float>, InTau)
		SHADER_PARAMETER(FIntPoint, Shift)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float>, OutTau)
	END_SHADER_PARAMETER_STRUCT()

	static bool ShouldCompilePermutation(const FGlobalShaderPermutationParameters& Parameters)
	{
		return BrimOceanShouldCompile(Parameters);
	}
};

// Last pass of the chain. It packs four single-channel fields into one four-channel target, and is
// the only shore pass that writes a texture living outside the graph.
class FBrimOceanShoreAssembleCS : public FGlobalShader
{
	DECLARE_GLOBAL_SHADER(FBrimOceanShoreAssembleCS);
	SHADER_USE_PARAMETER_STRUCT(FBrimOceanShoreAssembleCS, FGlobalShader);

	BEGIN_SHADER_PARAMETER_STRUCT(FParameters, )
		BRIMOCEAN_SHORE_GRID_PARAMETERS()
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float>, InTau)
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float>, InDepth)
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float>, InSmooth)
		SHADER_PARAMETER_RDG_TEXTURE(Texture2D<float>, InBlurDepth)
		SHADER_PARAMETER_RDG_TEXTURE_UAV(RWTexture2D<float4>, OutShore)
	END_SHADER_PARAMETER_STRUCT()

	static bool ShouldCompilePermutation(const FGlobalShaderPermutationParameters& Parameters)
	{
		return BrimOceanShouldCompile(Parameters);
	}
};
